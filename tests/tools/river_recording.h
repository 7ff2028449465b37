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

}  // namespace norvik::testing
