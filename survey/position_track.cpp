#include "survey/position_track.h"

#include <algorithm>

#include "record/position_log_reader.h"
#include "survey/survey_error.h"

namespace norvik {

RecordedTrack trackFromPositionLog(const QString& path, const Settings& settings) {
    RecordedTrack track;
    track.source = path;
    const PositionLogReading reading = readPositionLog(path, settings, [&track](Fix&& fix) {
        if (!fix.valid) {
            track.unread.push_back({fix.line, QStringLiteral("定位无效（是否有效为“否”）")});
            return;
        }
        track.fixes.push_back({fix.seconds(), {fix.latitude, fix.longitude}, fix.depth});
    });
    if (!reading.outcome)
        throw SurveyError(QStringLiteral("无法读取位置记录 %1：%2").arg(path, reading.outcome.error));
    for (const SkippedRow& row : reading.skipped) track.unread.push_back({row.line, row.reason});
    std::sort(track.unread.begin(), track.unread.end(),
              [](const UnreadRow& a, const UnreadRow& b) { return a.line < b.line; });
    if (track.fixes.empty()) {
        throw SurveyError(QStringLiteral("位置记录 %1 中没有可读的定位行（%2 行都无法使用%3）")
                              .arg(path)
                              .arg(track.unread.size())
                              .arg(track.unread.empty() ? QString()
                                                        : QStringLiteral("，如第 %1 行：%2")
                                                              .arg(track.unread.front().line)
                                                              .arg(track.unread.front().reason)));
    }
    return track;
}

RecordedTrack trackBetween(const RecordedTrack& track, const QDateTime& from, const QDateTime& to,
                           const QString& source) {
    const double first = std::min(from, to).toMSecsSinceEpoch() / 1000.0;
    const double last = std::max(from, to).toMSecsSinceEpoch() / 1000.0;
    RecordedTrack run;
    run.source = source;
    for (const TrackFix& fix : track.fixes) {
        if (fix.time >= first && fix.time <= last) run.fixes.push_back(fix);
    }
    if (run.fixes.size() < 2) throw SurveyError(QStringLiteral("两个标记之间的轨迹定位点少于两个"));
    return run;
}

}  // namespace norvik
