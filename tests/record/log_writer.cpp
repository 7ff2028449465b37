// Writes position rows until it is killed, reporting each row once the log
// has returned from writing it.
#include <QDateTime>

#include <cstdio>

#include "platform/clock.h"
#include "record/measurement_log.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    norvik::SystemClock clock;
    norvik::Services services;
    services.clock = &clock;
    services.appDir = QString::fromLocal8Bit(argv[1]);
    norvik::MeasurementLog log(services);
    log.setStrLogFileName(QStringLiteral("20240501_12352000"));
    const QDateTime fixTime(QDate(2024, 5, 1), QTime(10, 0, 0));
    for (qint32 row = 0;; ++row) {
        if (!log.log_to_file(fixTime, "117.396230", "36.665327", "E", "N", 1.5, row, true, "", "", "")) return 1;
        std::printf("%d\n", row);
        std::fflush(stdout);
    }
}
