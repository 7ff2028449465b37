#pragma once

// Logs as recording writes them (GBK, CR LF, the position log's times 480
// minutes ahead of UTC), with what real ones hold: a first fix with no
// segment, a gap where the receiver lost its fix, a depth spike, and an echo
// log kept in the laptop's own time.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cmath>

#include "record/marks.h"
#include "record/measurement_log.h"
#include "record/text_file.h"

namespace norvik::testing {

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A moment of May 2024, in UTC.
inline QDateTime utcDay(int day, int hour, int minute = 0) {
    return QDateTime(QDate(2024, 5, day), QTime(hour, minute), Qt::UTC);
}

inline QString loggedTimeText(const QDateTime& moment) {
    // The default formats of Settings: yyyy/M/d and H:mm:ss.
    return moment.toString(QStringLiteral("yyyy/M/d H:mm:ss"));
}

struct PositionLogShape {
    QDateTime start;  // UTC of the first fix
    int rows = 60;
    double latitude = 37.7612;
    double longitude = 118.9531;
    double depth = 2.5;
};

// One fix a second heading north-east at about 1.5 m/s; 20 s missing after
// the first third, a 9 m spike in the middle.
inline bool writePositionLog(const QString& path, const PositionLogShape& shape) {
    QStringList lines{kPositionLogHeader};
    QDateTime previous;
    for (int i = 0, second = 0; i < shape.rows; ++i, ++second) {
        if (i == shape.rows / 3) second += 20;
        const QDateTime fix = shape.start.addSecs(second);
        const double latitude = shape.latitude + second * 0.00001;
        const double longitude = shape.longitude + second * 0.00001;
        const qint64 interval = previous.isValid() ? previous.secsTo(fix) : 0;
        const double distance = interval * 1.45;
        const double depth = i == shape.rows / 2 ? 9.0 : shape.depth + 0.01 * (i % 7);
        lines << QStringLiteral("%1,%2,N,%3,E,%4,%5,是,%6 m,1.45,")
                     .arg(loggedTimeText(fix.addSecs(480 * 60)))
                     .arg(latitude, 0, 'f', 6)
                     .arg(longitude, 0, 'f', 6)
                     .arg(distance, 0, 'f', 2)
                     .arg(interval)
                     .arg(depth, 0, 'f', 2);
        previous = fix;
    }
    return writeFile(path, encodeText(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"), TextEncoding::Ansi));
}

// Readings at the laptop's local time, one a second.
inline bool writeEchoLog(const QString& path, const QDateTime& startUtc, int rows) {
    QStringList lines{kEchoLogHeader};
    for (int i = 0; i < rows; ++i) {
        lines << QStringLiteral("%1,1.20,%2,6.80").arg(loggedTimeText(startUtc.addSecs(i).toLocalTime())).arg(2.4 + 0.1 * (i % 5), 0, 'f', 2);
    }
    return writeFile(path, encodeText(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"), TextEncoding::Ansi));
}

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under `folder`, at any depth.
inline QStringList filesUnder(const QString& folder) {
    QStringList files;
    const QDir directory(folder);
    for (const QFileInfo& entry : directory.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (entry.isDir()) {
            files << filesUnder(entry.absoluteFilePath());
        } else {
            files << entry.absoluteFilePath();
        }
    }
    return files;
}

}  // namespace norvik::testing
