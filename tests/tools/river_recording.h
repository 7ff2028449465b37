#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

#include "platform/services.h"
#include "sim/simulated_device.h"
#include "support/test_support.h"

namespace norvik::testing {

// The simulated device on its river, recorded as the window records it: each
// position text decoded, the latest echo reading's strongest target as the
// depth, the rows built by the position log's own row function and written
// in GBK with CR LF. One echo reading and one fix a second of a manual clock.
class RiverRecorder {
public:
    explicit RiverRecorder(quint32 seed);

    SimulatedDevice& device() { return device_; }
    const SimulatedRiver& river() const { return device_.river(); }

    // Starts the device's work (once), plays the current run for `seconds`
    // and writes it as one position log. False when the file cannot be written.
    bool record(int seconds, const QString& path);

private:
    ManualClock clock_;
    Services services_;
    std::vector<QByteArray> messages_;
    SimulatedDevice device_;
    bool working_ = false;
};

// The logs of one measurement on a simulated river 40 m wide with sloping
// banks, its surface fastest in the middle (1.2 m/s), GNSS noise 0.5 m, as
// one GPS float gives them: one sounding crossing that drifts 12 m
// downstream, and ten floats released every 4 m from 2 m to 38 m of 起点距,
// 40 m above the middle section, each log beginning where the last one left
// the device, the float carried to its release point, drifting until 40 m
// below the middle section and carried back upstream.
struct RiverLogs {
    QString sounding;
    QStringList floats;
    QString middle;  // "lat1,lon1,lat2,lon2", the first bank first
    double trueDischarge = 0;
    double meanToSurfaceRatio = 0;
};
// False when a log cannot be written into `folder`.
bool recordRiverMeasurement(const QString& folder, RiverLogs& logs);

}  // namespace norvik::testing
