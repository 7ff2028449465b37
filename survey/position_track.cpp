#include "survey/position_track.h"

#include <algorithm>

#include "survey/survey_error.h"

namespace norvik {

SurveyTrack trackFromPositionLog(const QString& path, const Settings& settings) {
    SurveyTrack track;
    track.source = path;
    const PositionLogReading reading = readPositionLog(path, settings, [&track](Fix&& fix) {
        if (!fix.valid) {
            track.unread.push_back({fix.line, QStringLiteral("定位无效（是否有效为“否”）")});
            return;
        }
        track.fixes.append(std::move(fix));
    });
    if (!reading.outcome)
        throw SurveyError(QStringLiteral("无法读取位置记录 %1：%2").arg(path, reading.outcome.error));
    for (const SkippedRow& row : reading.skipped) track.unread.push_back(row);
    std::sort(track.unread.begin(), track.unread.end(),
              [](const SkippedRow& a, const SkippedRow& b) { return a.line < b.line; });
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

SurveyTrack trackBetween(const Track& live, const QDateTime& from, const QDateTime& to, const QString& source) {
    const QDateTime first = std::min(from, to);
    const QDateTime last = std::max(from, to);
    SurveyTrack run;
    run.source = source;
    for (const Fix& fix : live) {
        if (!fix.positioned || !fix.utcTime.isValid() || fix.utcTime < first || fix.utcTime > last) continue;
        Fix kept = fix;
        kept.depth.reset();  // a float's run is its path; the sounder's depths are the sounding's
        run.fixes.append(std::move(kept));
    }
    if (run.fixes.size() < 2) throw SurveyError(QStringLiteral("两个标记之间的轨迹定位点少于两个"));
    return run;
}

}  // namespace norvik
