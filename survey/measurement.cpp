#include "survey/measurement.h"

#include <QFileInfo>

#include <cmath>

#include "survey/measurement_check.h"
#include "survey/survey_error.h"

namespace norvik {

namespace {

constexpr double kEdgeTolerance = 0.005;  // metres

QString firstOf(std::initializer_list<QString> problems) {
    for (const QString& problem : problems) {
        if (!problem.isEmpty()) return problem;
    }
    return {};
}

QString trackProblem(const SurveyTrack& track, const QString& name) {
    for (std::size_t i = 0; i < track.fixes.size(); ++i) {
        const Fix& fix = track.fixes[i];
        const auto problemOf = [&fix](const QString& field) {
            return firstOf({numberProblem(fix.seconds(), field + QStringLiteral("时间")),
                            latitudeProblem(fix.latitude, field + QStringLiteral("纬度")),
                            longitudeProblem(fix.longitude, field + QStringLiteral("经度"))});
        };
        // Named only when wrong: this runs for every fix on every recomputation.
        if (problemOf(QString()).isEmpty()) continue;
        return problemOf(QStringLiteral("%1第 %2 个定位点的").arg(name).arg(i + 1));
    }
    return {};
}

// A water edge given on the middle line, and the two in their order.
QString edgesProblem(const Measurement& m, const SectionGeometry& section) {
    const WaterEdge* edges[] = {&m.firstEdge, &m.secondEdge};
    const QString names[] = {QStringLiteral("起点岸水边起点距"), QStringLiteral("对岸水边起点距")};
    for (int side = 0; side < 2; ++side) {
        const auto& at = edges[side]->startDistance;
        // Edges are measured to the centimetre: a hair beyond a bank point is on it.
        if (at && (*at < -kEdgeTolerance || *at > section.length() + kEdgeTolerance)) {
            return QStringLiteral("%1 %2 米在中断面以外：中断面从起点到终点长 %3 米")
                .arg(names[side], QString::number(*at, 'f', 2), QString::number(section.length(), 'f', 2));
        }
    }
    if (m.firstEdge.startDistance && m.secondEdge.startDistance &&
        !(*m.firstEdge.startDistance < *m.secondEdge.startDistance)) {
        return QStringLiteral("两岸水边的顺序反了：起点岸水边起点距（%1 米）应小于对岸水边起点距（%2 米）")
            .arg(QString::number(*m.firstEdge.startDistance, 'f', 2),
                 QString::number(*m.secondEdge.startDistance, 'f', 2));
    }
    return {};
}

}  // namespace

QString runLabel(const FloatRun& run) {
    const QString name = QFileInfo(run.source).fileName();
    return run.passages > 1 ? QStringLiteral("%1 第 %2 次").arg(name).arg(run.passage) : name;
}

QString measurementProblem(const Measurement& m) {
    QString problem = firstOf({
        latitudeProblem(m.section.first.latitude, QStringLiteral("起点纬度")),
        longitudeProblem(m.section.first.longitude, QStringLiteral("起点经度")),
        latitudeProblem(m.section.second.latitude, QStringLiteral("终点纬度")),
        longitudeProblem(m.section.second.longitude, QStringLiteral("终点经度")),
        lineDistanceProblem(m.section.upperDistance, QStringLiteral("上断面距离")),
        lineDistanceProblem(m.section.lowerDistance, QStringLiteral("下断面距离")),
        m.band ? bandProblem(*m.band, QStringLiteral("带宽")) : QString(),
        binProblem(m.bin, QStringLiteral("分组宽度")),
        m.firstEdge.startDistance ? edgeDistanceProblem(*m.firstEdge.startDistance, QStringLiteral("起点岸水边起点距"))
                                  : QString(),
        edgeDepthProblem(m.firstEdge.depth, QStringLiteral("起点岸水边水深")),
        m.secondEdge.startDistance ? edgeDistanceProblem(*m.secondEdge.startDistance, QStringLiteral("对岸水边起点距"))
                                   : QString(),
        edgeDepthProblem(m.secondEdge.depth, QStringLiteral("对岸水边水深")),
        coefficientProblem(m.options.floatCoefficient, QStringLiteral("浮标系数")),
        m.options.method == EdgeMethod::Legacy
            ? legacyEdgeCoefficientProblem(m.options.edgeCoefficient, QStringLiteral("边岸系数"))
            : firstOf({coefficientProblem(m.options.bankCoefficients[0], QStringLiteral("起点岸边岸系数")),
                       coefficientProblem(m.options.bankCoefficients[1], QStringLiteral("对岸边岸系数"))}),
        m.waterLevel ? numberProblem(*m.waterLevel, QStringLiteral("水位")) : QString(),
    });
    if (!problem.isEmpty()) return problem;
    if (m.correction.enabled) {
        problem = firstOf({numberProblem(m.correction.a, QStringLiteral("a")),
                           numberProblem(m.correction.b, QStringLiteral("b")),
                           numberProblem(m.correction.c, QStringLiteral("c"))});
        if (!problem.isEmpty()) return problem;
    }
    for (std::size_t i = 0; i < m.table.size(); ++i) {
        problem = numberProblem(m.table[i].startDistance, QStringLiteral("断面表第 %1 行的起点距").arg(i + 1));
        if (!problem.isEmpty()) return problem;
    }
    problem = trackProblem(m.sounding, QStringLiteral("测深记录"));
    for (std::size_t i = 0; problem.isEmpty() && i < m.floats.size(); ++i) {
        problem = trackProblem(m.floats[i], QStringLiteral("浮标 %1 ").arg(QFileInfo(m.floats[i].source).fileName()));
    }
    return problem;
}

MeasurementResult computeMeasurement(const Measurement& measurement) {
    MeasurementResult result;
    result.problem = measurementProblem(measurement);
    try {
        result.section.emplace(measurement.section,
                               SectionGeometry::downstreamSideOf(measurement.section, measurement.floats));
    } catch (const SurveyError& error) {
        if (result.problem.isEmpty()) result.problem = error.text();
        return result;
    }
    const SectionGeometry& section = *result.section;
    if (result.problem.isEmpty()) result.problem = edgesProblem(measurement, section);

    try {
        result.crossSection = measurement.useTable ? tableCrossSection(measurement.table)
                                                   : soundingCrossSection(measurement.sounding, section,
                                                                          measurement.band, measurement.bin);
        result.profile =
            profileBetweenEdges(result.crossSection.verticals, measurement.firstEdge, measurement.secondEdge);
    } catch (const SurveyError& error) {
        if (result.problem.isEmpty()) result.problem = error.text();
    }

    std::vector<FloatVelocity> velocities;
    const bool hasProfile = result.profile.size() >= 2;
    for (std::size_t i = 0; i < measurement.floats.size(); ++i) {
        for (FloatRun& run : measureFloatRuns(measurement.floats[i], static_cast<int>(i), section, measurement.correction)) {
            if (run.valid && !std::isfinite(*run.velocity)) {
                run.valid = false;
                run.reason = QStringLiteral("校正后的流速不是有限的数");
            }
            if (run.valid && hasProfile) {
                run.beyondProfile = *run.startDistance < result.profile.front().startDistance ||
                                    *run.startDistance > result.profile.back().startDistance;
            }
            if (run.valid) velocities.push_back({*run.startDistance, *run.velocity});
            result.floats.push_back(std::move(run));
        }
    }
    if (result.problem.isEmpty()) {
        if (!measurement.useTable && measurement.sounding.fixes.empty()) {
            result.problem = QStringLiteral("没有测深记录");
        } else if (!hasProfile) {
            result.problem = measurement.useTable ? QStringLiteral("断面表中的垂线少于两条")
                                                  : QStringLiteral("测深记录中离中断面足够近的水深点不足两组");
        } else if (velocities.empty()) {
            QStringList why;
            for (const FloatRun& run : result.floats) why << QStringLiteral("%1：%2").arg(runLabel(run), run.reason);
            result.problem = measurement.floats.empty()
                                 ? QStringLiteral("没有有效的浮标")
                                 : QStringLiteral("没有有效的浮标（%1）").arg(why.join(QStringLiteral("；")));
        }
    }
    if (result.problem.isEmpty()) {
        try {
            result.discharge = computeDischarge(result.profile, velocities, measurement.options);
        } catch (const SurveyError& error) {
            result.problem = error.text();
        }
    }
    result.warnings = qualityWarnings(measurement, result);
    if (result.discharge) result.uncertainty = estimateUncertainty(measurement, result);
    return result;
}

}  // namespace norvik
