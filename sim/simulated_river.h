#pragma once

#include <QString>

#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace norvik {

// The river of the simulator's river mode: a straight channel whose first
// bank, on the middle section, lies where the simulated device starts, with
// the flow running at a fixed bearing. Across the channel, at distance y from
// the first bank (the 起点距), the depth follows the chosen shape and the
// surface velocity is U·(4·y·(W − y)/W²)^p, zero at both banks. Down each
// vertical the velocity follows the 1/7 power law, so the mean over the depth
// is 7/8 of the surface velocity everywhere.
//
// What the device does on the river, while working:
//   sounding   a boat crosses the middle section from the first bank to the
//              second at 0.5 m/s, its sounder reading the depth below it,
//              drifting downstream as it goes when told to;
//   float y x  a float released y metres from the first bank, x metres
//              upstream of the middle section, drifting with the surface;
//              when told to, first carried there from where the device was
//              (as one GPS float is between runs) and afterwards carried back
//              upstream.
// Carrying goes on foot along a path 3 m beyond the first bank (on land,
// beyond the middle section's bank point) and by boat straight across the
// river, parallel to the section lines. Every fix carries Gaussian GNSS
// noise of the chosen spread. Places are metres on the WGS-84 ellipsoid.
//
// Options (setOption), each independent of the others:
//   "river"           "off", "rectangular W D", "triangular W D" (depth D at
//                     the centre) or "table y:d,y:d,…" (y from the first bank,
//                     increasing; the banks are the first and last y);
//   "river-velocity"  "U" or "U p": surface velocity at the centre in m/s and
//                     the bank exponent p (default 1 m/s and 0.5);
//   "river-run"       "sounding" or "float y [x]" (x defaults to 40);
//   "river-noise"     GNSS noise spread in metres (default 0.5);
//   "river-carry"     "off" (default: a float run begins at its release
//                     point) or "on [v]": it begins where the device was and
//                     the float is carried to the release point at v m/s
//                     (default 1.2): across to the bank path, up it, and out
//                     across the river;
//   "river-return"    "off" (default) or "on [x]": once x metres below the
//                     middle section (default: the release distance), the
//                     float is carried back across to the bank path and up it
//                     to the release distance above the section, and stays there;
//   "river-sounding-drift"  metres the sounding boat drifts downstream
//                     while it crosses, in proportion to how far across it is
//                     (default 0).
class SimulatedRiver {
public:
    static constexpr double kOriginLatitude = 36.6653;
    static constexpr double kOriginLongitude = 117.3962;
    static constexpr double kFlowBearingDegrees = 160;
    static constexpr double kSoundingSpeed = 0.5;
    static constexpr double kDefaultRelease = 40;
    static constexpr double kDefaultCarrySpeed = 1.2;
    static constexpr double kBankPath = -3;  // metres from the first bank, on land

    // False, with nothing changed, for an unknown option or a value it cannot take.
    bool setOption(const QString& name, const QString& value);

    bool enabled() const { return !profile_.empty(); }
    double width() const;
    double depthAt(double y) const;            // 0 outside the banks
    double surfaceVelocityAt(double y) const;  // 0 outside the banks
    double meanToSurfaceRatio() const { return 7.0 / 8.0; }
    double area() const;
    double trueDischarge() const;

    struct Place {
        double x = 0;  // metres downstream of the middle section
        double y = 0;  // metres from the first bank
    };
    // A run begins (again) with the device at `from`.
    void beginRun(Place from) { runFrom_ = from; }
    // Where the current run is, without noise, a given time after it began.
    Place placeAt(double seconds) const;
    // Seconds from the run's beginning to its end: the far bank for a
    // sounding, the float back at its release distance when it returns;
    // none when it drifts on.
    std::optional<double> runDuration() const;
    bool isSounding() const { return sounding_; }

    // Decimal degrees of a place in the channel, signed.
    static std::pair<double, double> latitudeLongitude(Place place);
    // The middle section's bank points, "lat1,lon1,lat2,lon2", the first bank first.
    QString middleSectionText() const;
    // One line saying what the river is and its true discharge.
    QString report() const;

    double noiseSpread() const { return noise_; }

private:
    std::vector<std::pair<double, double>> profile_;  // (y, depth) with linear interpolation
    double centreVelocity_ = 1.0;
    double bankExponent_ = 0.5;
    bool sounding_ = true;
    double floatY_ = 0;
    double floatRelease_ = kDefaultRelease;
    double noise_ = 0.5;
    bool carry_ = false;
    double carrySpeed_ = kDefaultCarrySpeed;
    std::optional<double> returnAt_;  // metres below the middle section; none: no return
    bool returns_ = false;
    double soundingDrift_ = 0;
    Place runFrom_;

    // The carried legs as a path of places, from its start.
    std::vector<Place> carryPath() const;
    std::vector<Place> returnPath() const;
    double pickup() const { return returnAt_.value_or(floatRelease_); }
};

}  // namespace norvik
