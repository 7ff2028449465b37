#include "survey/float_run.h"

namespace norvik {

std::vector<FloatRun> measureFloatRuns(const SurveyTrack& track, int trackIndex, const SectionGeometry& section,
                                       const FlowCorrection& correction) {
    const TrackPassages found = passagesOf(track, section);
    std::vector<FloatRun> runs;
    if (found.passages.empty()) {
        FloatRun run;
        run.source = track.source;
        run.track = trackIndex;
        run.reason = found.reason;
        if (!track.fixes.empty()) {
            run.lastFix = track.fixes.size() - 1;
            run.firstFixTime = track.fixes.front().seconds();
            run.lastFixTime = track.fixes.back().seconds();
        }
        runs.push_back(std::move(run));
        return runs;
    }
    for (std::size_t i = 0; i < found.passages.size(); ++i) {
        const FloatPassage& passage = found.passages[i];
        FloatRun run;
        run.source = track.source;
        run.track = trackIndex;
        run.passage = static_cast<int>(i + 1);
        run.passages = static_cast<int>(found.passages.size());
        run.upperTime = passage.upper.time;
        run.lowerTime = passage.lower.time;
        run.startDistance = passage.middle.startDistance;
        run.travelTime = passage.lower.time - passage.upper.time;
        run.trackLength = passage.trackLength;
        run.firstFix = passage.firstFix;
        run.lastFix = passage.lastFix;
        run.firstFixTime = track.fixes[passage.firstFix].seconds();
        run.lastFixTime = track.fixes[passage.lastFix].seconds();
        for (const std::size_t outlier : passage.outliers) run.outlierTimes.push_back(track.fixes[outlier].seconds());
        if (!passage.problem.isEmpty()) {
            run.reason = passage.problem;
        } else if (!(*run.travelTime > 0)) {
            run.reason = QStringLiteral("上下断面之间的历时为零");
        } else {
            run.measuredVelocity = (section.lowerOffset() - section.upperOffset()) / *run.travelTime;
            run.velocity = correction.apply(*run.measuredVelocity);
            run.valid = true;
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

}  // namespace norvik
