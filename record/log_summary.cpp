#include "record/log_summary.h"
#include "record/logged_time.h"

#include <QStringList>

#include <algorithm>

namespace norvik {

namespace {

constexpr size_t kSkippedRowsShown = 20;

QString durationText(qint64 seconds) {
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const qint64 rest = seconds % 60;
    if (hours > 0) return QStringLiteral("%1 小时 %2 分 %3 秒").arg(hours).arg(minutes).arg(rest);
    if (minutes > 0) return QStringLiteral("%1 分 %2 秒").arg(minutes).arg(rest);
    return QStringLiteral("%1 秒").arg(rest);
}

QString speedText(const std::optional<double>& speed) {
    return speed ? QString::number(*speed, 'f', 3) + QStringLiteral(" 米/秒") : QStringLiteral("无");
}

}  // namespace

LogSummary summarizeLog(const PositionLogContents& contents) {
    LogSummary summary;
    for (const Fix& fix : contents.track) {
        if (fix.source == FixSource::PositionLog) ++summary.readCount;
    }
    summary.rowCount = summary.readCount + static_cast<int>(contents.skipped.size());
    summary.skipped = contents.skipped;
    std::sort(summary.skipped.begin(), summary.skipped.end(),
              [](const SkippedRow& a, const SkippedRow& b) { return a.line < b.line; });

    qint64 movingSeconds = 0;
    for (const Fix& fix : contents.track) {
        // A replay's track holds lines of other layouts too; the log is its rows.
        if (fix.source != FixSource::PositionLog) continue;
        if (!summary.start || fix.utcTime < *summary.start) summary.start = fix.utcTime;
        if (!summary.end || fix.utcTime > *summary.end) summary.end = fix.utcTime;
        if (fix.depth) {
            summary.minDepth = std::min(summary.minDepth.value_or(*fix.depth), *fix.depth);
            summary.maxDepth = std::max(summary.maxDepth.value_or(*fix.depth), *fix.depth);
        }
        if (!fix.interval || *fix.interval <= 0) continue;
        summary.lengthMetres += fix.distance;
        movingSeconds += *fix.interval;
        const double segmentSpeed = fix.distance / *fix.interval;
        summary.maxSpeed = std::max(summary.maxSpeed.value_or(segmentSpeed), segmentSpeed);
    }
    if (summary.start) summary.durationSeconds = summary.start->secsTo(*summary.end);
    if (movingSeconds > 0) summary.meanSpeed = summary.lengthMetres / static_cast<double>(movingSeconds);
    return summary;
}

QString summaryText(const LogSummary& summary, const Services& services) {
    QStringList lines;
    if (summary.start) {
        lines << QStringLiteral("开始时间：%1").arg(services.dateTimeText(summary.start->addSecs(kLoggedTimeShiftSeconds)));
        lines << QStringLiteral("结束时间：%1").arg(services.dateTimeText(summary.end->addSecs(kLoggedTimeShiftSeconds)));
        lines << QStringLiteral("时长：%1").arg(durationText(summary.durationSeconds));
    } else {
        lines << QStringLiteral("没有可读取的数据行");
    }
    lines << QStringLiteral("航迹长度：%1 米").arg(QString::number(summary.lengthMetres, 'f', 2));
    lines << QStringLiteral("平均速度：%1").arg(speedText(summary.meanSpeed));
    lines << QStringLiteral("最大速度：%1").arg(speedText(summary.maxSpeed));
    if (summary.minDepth) {
        lines << QStringLiteral("水深范围：%1 – %2 米")
                     .arg(QString::number(*summary.minDepth, 'f', 2), QString::number(*summary.maxDepth, 'f', 2));
    } else {
        lines << QStringLiteral("水深范围：无水深数据");
    }
    lines << QStringLiteral("数据行数：%1（读取 %2 行，跳过 %3 行）")
                 .arg(summary.rowCount)
                 .arg(summary.readCount)
                 .arg(summary.skipped.size());
    for (size_t i = 0; i < summary.skipped.size() && i < kSkippedRowsShown; ++i) {
        lines << QStringLiteral("  第 %1 行：%2").arg(summary.skipped[i].line).arg(summary.skipped[i].reason);
    }
    if (summary.skipped.size() > kSkippedRowsShown) {
        lines << QStringLiteral("  …… 另有 %1 行被跳过").arg(summary.skipped.size() - kSkippedRowsShown);
    }
    return lines.join(u'\n');
}

}  // namespace norvik
