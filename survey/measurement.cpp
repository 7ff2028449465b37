#include "survey/measurement.h"

#include "survey/survey_error.h"

namespace norvik {

MeasurementResult computeMeasurement(const Measurement& measurement) {
    MeasurementResult result;
    try {
        result.section.emplace(measurement.section,
                               SectionGeometry::downstreamSideOf(measurement.section, measurement.floats));
    } catch (const SurveyError& error) {
        result.problem = error.text();
        return result;
    }
    const SectionGeometry& section = *result.section;

    try {
        std::vector<Vertical> profile =
            measurement.useTable ? measurement.table
                                 : soundingProfile(measurement.sounding, section, measurement.band, measurement.bin);
        result.profile = profileBetweenEdges(std::move(profile), measurement.firstEdge, measurement.secondEdge);
    } catch (const SurveyError& error) {
        result.problem = error.text();
    }

    std::vector<FloatVelocity> velocities;
    for (const RecordedTrack& track : measurement.floats) {
        FloatRun run = measureFloatRun(track, section, measurement.correction);
        if (run.valid && result.profile.size() >= 2 &&
            (*run.startDistance < result.profile.front().startDistance ||
             *run.startDistance > result.profile.back().startDistance)) {
            run.valid = false;
            run.reason = QStringLiteral("过中断面处在水边以外");
        }
        if (run.valid) velocities.push_back({*run.startDistance, *run.velocity});
        result.floats.push_back(std::move(run));
    }
    if (!result.problem.isEmpty()) return result;
    if (!measurement.useTable && measurement.sounding.fixes.empty()) {
        result.problem = QStringLiteral("没有测深记录");
        return result;
    }
    if (result.profile.size() < 2) {
        result.problem = measurement.useTable ? QStringLiteral("断面表中的垂线少于两条")
                                              : QStringLiteral("测深记录中离中断面足够近的水深点不足两组");
        return result;
    }
    if (velocities.empty()) {
        result.problem = QStringLiteral("没有有效的浮标");
        return result;
    }
    try {
        result.discharge = computeDischarge(result.profile, velocities, measurement.options);
    } catch (const SurveyError& error) {
        result.problem = error.text();
    }
    return result;
}

}  // namespace norvik
