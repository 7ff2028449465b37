#include "survey/position_track.h"

#include "record/position_log_reader.h"
#include "survey/survey_error.h"

namespace norvik {

RecordedTrack trackFromPositionLog(const QString& path, const Settings& settings) {
    const PositionLogContents contents = readPositionLog(path, settings);
    if (!contents.outcome)
        throw SurveyError(QStringLiteral("无法读取位置记录 %1：%2").arg(path, contents.outcome.error));
    RecordedTrack track;
    track.source = path;
    for (const PositionLogRecord& record : contents.records) {
        if (!record.valid) continue;
        track.fixes.push_back(
            {record.utcTime.toMSecsSinceEpoch() / 1000.0, {record.latitude, record.longitude}, record.depth});
    }
    if (track.fixes.empty()) throw SurveyError(QStringLiteral("位置记录 %1 中没有可读的定位行").arg(path));
    return track;
}

}  // namespace norvik
