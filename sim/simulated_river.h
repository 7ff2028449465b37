#pragma once

#include <QString>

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
//              second at 0.5 m/s, its sounder reading the depth below it;
//   float y x  a float released y metres from the first bank, x metres
//              upstream of the middle section, drifting with the surface.
// Every fix carries Gaussian GNSS noise of the chosen spread.
//
// Options (setOption), each independent of the others:
//   "river"           "off", "rectangular W D", "triangular W D" (depth D at
//                     the centre) or "table y:d,y:d,…" (y from the first bank,
//                     increasing; the banks are the first and last y);
//   "river-velocity"  "U" or "U p": surface velocity at the centre in m/s and
//                     the bank exponent p (default 1 m/s and 0.5);
//   "river-run"       "sounding" or "float y [x]" (x defaults to 40);
//   "river-noise"     GNSS noise spread in metres (default 0.5).
class SimulatedRiver {
public:
    static constexpr double kOriginLatitude = 36.6653;
    static constexpr double kOriginLongitude = 117.3962;
    static constexpr double kFlowBearingDegrees = 160;
    static constexpr double kSoundingSpeed = 0.5;
    static constexpr double kDefaultRelease = 40;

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
    // Where the current run is, without noise, a given time after it began.
    Place placeAt(double seconds) const;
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
};

}  // namespace norvik
