#include "station/rating_points.h"

#include <QFile>
#include <QStringDecoder>

#include "measure/number_text.h"
#include "station/station_error.h"

namespace norvik {

std::vector<RatingPoint> readRatingPoints(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StationError(QStringLiteral("无法读取测点文件 %1：%2").arg(path, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw StationError(QStringLiteral("无法读取测点文件 %1：%2").arg(path, file.errorString()));
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) throw StationError(QStringLiteral("测点文件 %1 不是 UTF-8 文本").arg(path));
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);

    const QStringList lines = text.split(u'\n');
    qsizetype stageColumn = -1, dischargeColumn = -1, columns = 0;
    std::vector<RatingPoint> points;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty()) continue;
        const QStringList fields = line.split(u',');
        const QString where = QStringLiteral("测点文件 %1 第 %2 行").arg(path).arg(i + 1);
        if (columns == 0) {
            for (qsizetype c = 0; c < fields.size(); ++c) {
                const QString name = fields[c].trimmed();
                if (name.compare(u"H", Qt::CaseInsensitive) == 0) stageColumn = c;
                if (name.compare(u"Q", Qt::CaseInsensitive) == 0) dischargeColumn = c;
            }
            if (stageColumn < 0 || dischargeColumn < 0) {
                throw StationError(QStringLiteral("%1：表头要有 H 和 Q 两列（如“H,Q”）").arg(where));
            }
            columns = fields.size();
            continue;
        }
        if (fields.size() != columns) {
            throw StationError(QStringLiteral("%1：有 %2 列，表头有 %3 列").arg(where).arg(fields.size()).arg(columns));
        }
        const auto stage = decimalNumber(fields[stageColumn]);
        const auto discharge = decimalNumber(fields[dischargeColumn]);
        if (!stage) throw StationError(QStringLiteral("%1：水位“%2”不是数").arg(where, fields[stageColumn].trimmed()));
        if (!discharge) {
            throw StationError(QStringLiteral("%1：流量“%2”不是数").arg(where, fields[dischargeColumn].trimmed()));
        }
        points.push_back({*stage, *discharge, false, {}});
    }
    if (columns == 0) throw StationError(QStringLiteral("测点文件 %1 是空的").arg(path));
    return points;
}

}  // namespace norvik
