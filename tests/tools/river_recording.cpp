#include "river_recording.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include "measure/echo_targets.h"
#include "measure/geo_distance.h"
#include "measure/gps_decode.h"
#include "net/codepage.h"
#include "record/measurement_log.h"

namespace norvik::testing {

RiverRecorder::RiverRecorder(quint32 seed)
    : device_(
          QStringLiteral("NV-0001"), [this](const QByteArray& message) { messages_.push_back(message); }, seed,
          &clock_) {
    services_.clock = &clock_;
}

bool RiverRecorder::record(int seconds, const QString& path) {
    messages_.clear();
    if (!working_) {
        device_.handleCommand(QStringLiteral("startWork"), QStringLiteral("1"));
        working_ = true;
    } else {
        device_.sendEchoReading();
        device_.sendPosition();
    }
    QString text = kPositionLogHeader + QStringLiteral("\r\n");
    QString depth;
    QString previousLatitude, previousLongitude;
    for (int second = 0; second <= seconds; ++second) {
        if (second > 0) {
            clock_.moment = clock_.moment.addSecs(1);
            device_.sendEchoReading();
            device_.sendPosition();
        }
        for (const QByteArray& bytes : std::exchange(messages_, {})) {
            const auto message = nlohmann::json::parse(bytes.begin(), bytes.end());
            const QString context = QString::fromStdString(message.at("context").get<std::string>());
            if (message.value("ext", "") == "water") {
                depth = decodeEchoTargets(context).strongestText;
                continue;
            }
            QDateTime fixTime;
            QString jd, wd, jd_dir, wd_dir, labelInfo;
            if (!decode_gps_info(context, clock_, fixTime, jd, wd, jd_dir, wd_dir, labelInfo)) continue;
            const double distance =
                previousLatitude.isEmpty() ? 0 : GetDistance(wd, jd, previousLatitude, previousLongitude);
            text +=
                positionRow(services_, fixTime, jd, wd, jd_dir, wd_dir, distance, previousLatitude.isEmpty() ? 0 : 1,
                            true, depth, QString::number(distance, 'f', 3), QString()) +
                QStringLiteral("\r\n");
            previousLatitude = wd;
            previousLongitude = jd;
        }
    }
    QFile file(path);
    const QByteArray bytes = codepage::toAnsi(text);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool recordRiverMeasurement(const QString& folder, RiverLogs& logs) {
    RiverRecorder recorder(20261216);
    SimulatedDevice& device = recorder.device();
    if (!device.setOption("river", "table 0:0,3:1.2,8:2.5,20:3.2,32:2.6,37:1.1,40:0") ||
        !device.setOption("river-velocity", "1.2 0.5") || !device.setOption("river-noise", "0.5") ||
        !device.setOption("river-sounding-drift", "12") || !device.setOption("river-carry", "on") ||
        !device.setOption("river-return", "on") || !device.setOption("river-run", "sounding")) {
        return false;
    }
    logs.sounding = folder + QStringLiteral("/20240501_12352000.csv");
    if (!recorder.record(84, logs.sounding)) return false;
    for (int y = 2; y <= 38; y += 4) {
        if (!device.setOption("river-run", QStringLiteral("float %1 40").arg(y))) return false;
        const QString path = folder + QStringLiteral("/浮标_%1.csv").arg(y);
        // From where the last run left the device, to the release point, down and back up again.
        if (!recorder.record(static_cast<int>(*recorder.river().runDuration()) + 5, path)) return false;
        logs.floats << path;
    }
    logs.middle = recorder.river().middleSectionText();
    logs.trueDischarge = recorder.river().trueDischarge();
    logs.meanToSurfaceRatio = recorder.river().meanToSurfaceRatio();
    return true;
}

}  // namespace norvik::testing
