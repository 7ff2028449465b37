#include "survey/quality.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

#include "survey/measurement.h"

namespace norvik {

namespace {

QString metres(double value) { return QString::number(value, 'f', 2); }
QString percent(double share) { return QString::number(share * 100, 'f', 0); }

// A moment of a track as the logs show it (Beijing time, as recorded).
QString clockText(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000), Qt::UTC)
        .addSecs(8 * 3600)
        .toString(QStringLiteral("HH:mm:ss"));
}

struct ValidFloat {
    int run;
    double startDistance;
    double velocity;
};

}  // namespace

std::vector<MeasurementWarning> qualityWarnings(const Measurement& measurement, const MeasurementResult& result) {
    std::vector<MeasurementWarning> warnings;
    std::vector<ValidFloat> valid;
    for (std::size_t i = 0; i < result.floats.size(); ++i) {
        const FloatRun& run = result.floats[i];
        if (run.valid) valid.push_back({static_cast<int>(i), *run.startDistance, *run.velocity});
    }
    std::sort(valid.begin(), valid.end(),
              [](const ValidFloat& a, const ValidFloat& b) { return a.startDistance < b.startDistance; });
    const bool hasProfile = result.profile.size() >= 2;
    const double firstEdge = hasProfile ? result.profile.front().startDistance : 0;
    const double secondEdge = hasProfile ? result.profile.back().startDistance : 0;
    const double width = secondEdge - firstEdge;

    if (!valid.empty() && static_cast<int>(valid.size()) < kFewestFloats) {
        warnings.push_back({warning::fewFloats,
                            QStringLiteral("有效浮标只有 %1 个，少于 %2 个：流速沿断面的分布难以确定")
                                .arg(valid.size())
                                .arg(kFewestFloats),
                            -1, std::nullopt});
    }

    if (!valid.empty() && width > 0) {
        std::vector<double> stops{firstEdge};
        for (const ValidFloat& run : valid) stops.push_back(std::clamp(run.startDistance, firstEdge, secondEdge));
        stops.push_back(secondEdge);
        for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
            const double gap = stops[i + 1] - stops[i];
            // Positions count to the centimetre: a fifth of the width exactly is no gap.
            if (gap > kWidestFloatGap * width + 0.005) {
                const bool edge = i == 0 || i + 2 == stops.size();
                warnings.push_back({warning::floatGap,
                                    QStringLiteral("起点距 %1–%2 米之间 %3 米（水面宽的 %4%）没有浮标%5")
                                        .arg(metres(stops[i]), metres(stops[i + 1]), metres(gap), percent(gap / width),
                                             edge ? QStringLiteral("，岸边一段的流速只是推测") : QString()),
                                    -1, (stops[i] + stops[i + 1]) / 2});
            }
        }
    }

    for (const ValidFloat& run : valid) {
        const double travel = *result.floats[run.run].travelTime;
        if (travel < kShortestTravel) {
            warnings.push_back({warning::shortTravel,
                                QStringLiteral("%1：上下断面之间的历时 %2 秒，短于 %3 秒，计时的误差大")
                                    .arg(runLabel(result.floats[run.run]), QString::number(travel, 'f', 1))
                                    .arg(kShortestTravel),
                                run.run, run.startDistance});
        }
    }

    // Each float against the curve through the others, where it has
    // neighbours on both sides to draw that curve between.
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const double at = valid[i].startDistance;
        std::vector<FloatVelocity> others;
        bool before = false, after = false;
        for (std::size_t k = 0; k < valid.size(); ++k) {
            if (valid[k].startDistance == at) continue;
            others.push_back({valid[k].startDistance, valid[k].velocity});
            before = before || valid[k].startDistance < at;
            after = after || valid[k].startDistance > at;
        }
        if (!before || !after) continue;
        const Interpolation interpolation = measurement.options.method == EdgeMethod::Legacy
                                                ? Interpolation::Linear
                                                : measurement.options.interpolation;
        const double expected = SurfaceVelocityCurve(others, interpolation).at(at);
        if (expected > 0 && std::fabs(valid[i].velocity - expected) > kFloatOutlier * expected) {
            warnings.push_back({warning::floatOutlier,
                                QStringLiteral("%1：流速 %2 米/秒，与相邻浮标连成的曲线（%3 米/秒）相差 %4%")
                                    .arg(runLabel(result.floats[valid[i].run]),
                                         QString::number(valid[i].velocity, 'f', 3), QString::number(expected, 'f', 3),
                                         percent(std::fabs(valid[i].velocity - expected) / expected)),
                                valid[i].run, at});
        }
    }

    for (std::size_t i = 0; i < result.floats.size(); ++i) {
        const FloatRun& run = result.floats[i];
        if (run.outlierTimes.empty()) continue;
        QStringList moments;
        for (const double time : run.outlierTimes) moments << clockText(time);
        warnings.push_back({warning::fixOutlier,
                            QStringLiteral("%1：过断面途中剔除了 %2 个跳变的定位点（%3）")
                                .arg(runLabel(run))
                                .arg(run.outlierTimes.size())
                                .arg(moments.join(QStringLiteral("、"))),
                            static_cast<int>(i), run.startDistance});
    }

    if (hasProfile) {
        const WaterEdge* edges[] = {&measurement.firstEdge, &measurement.secondEdge};
        const Vertical* ends[] = {&result.profile.front(), &result.profile.back()};
        const QString banks[] = {QStringLiteral("起点岸"), QStringLiteral("对岸")};
        for (int side = 0; side < 2; ++side) {
            // Depths count to the centimetre, as a sounder gives them.
            if (edges[side]->startDistance || !(std::round(ends[side]->depth * 100) / 100 > kShallowEdge)) continue;
            warnings.push_back({warning::edgeNotReached,
                                QStringLiteral("%1的水边没有测到：断面这一端（起点距 %2 米）水深 %3 米，深于 %4 米；"
                                               "请量出水边的起点距和水深填入")
                                    .arg(banks[side], metres(ends[side]->startDistance), metres(ends[side]->depth))
                                    .arg(kShallowEdge),
                                -1, ends[side]->startDistance});
        }
    }

    for (std::size_t i = 0; i < result.floats.size(); ++i) {
        const FloatRun& run = result.floats[i];
        if (!run.valid || !run.beyondProfile) continue;
        warnings.push_back({warning::floatBeyondProfile,
                            QStringLiteral("%1：过中断面处（起点距 %2 米）在测得的断面（%3–%4 米）以外，流速照常计入")
                                .arg(runLabel(run), metres(*run.startDistance), metres(firstEdge), metres(secondEdge)),
                            static_cast<int>(i), run.startDistance});
    }

    const SoundingRows& rows = result.crossSection.rows;
    if (rows.total > 0 && rows.dropped() > kMostRowsDropped * rows.total) {
        QStringList why;
        if (rows.unread) why << QStringLiteral("无法读取 %1 行").arg(rows.unread);
        if (rows.withoutDepth) why << QStringLiteral("没有水深 %1 行").arg(rows.withoutDepth);
        if (rows.refusedDepth) why << QStringLiteral("水深为负或不是数 %1 行").arg(rows.refusedDepth);
        if (rows.outsideBand) {
            why << QStringLiteral("离中断面超过带宽 %1 米 %2 行").arg(metres(result.crossSection.band)).arg(rows.outsideBand);
        }
        warnings.push_back({warning::rowsDropped,
                            QStringLiteral("%1 %2 行中有 %3 行（%4%）没有用上：%5")
                                .arg(measurement.useTable ? QStringLiteral("断面表") : QStringLiteral("测深记录"))
                                .arg(rows.total)
                                .arg(rows.dropped())
                                .arg(percent(double(rows.dropped()) / rows.total))
                                .arg(why.join(QStringLiteral("，"))),
                            -1, std::nullopt});
    }

    if (hasProfile && width > 0) {
        // A sounded vertical stands for its bin, so neighbouring bins leave no
        // gap; a typed row or a water edge stands for its own point.
        const double halfBin = measurement.useTable ? 0 : measurement.bin / 2;
        const std::size_t last = result.profile.size() - 1;
        for (std::size_t i = 0; i < last; ++i) {
            const bool fromEdge = i == 0 && measurement.firstEdge.startDistance;
            const bool toEdge = i + 1 == last && measurement.secondEdge.startDistance;
            const double a = result.profile[i].startDistance + (fromEdge ? 0 : halfBin);
            const double b = result.profile[i + 1].startDistance - (toEdge ? 0 : halfBin);
            if (b - a > kWidestDepthGap * width) {
                warnings.push_back({warning::depthGap,
                                    QStringLiteral("起点距 %1–%2 米之间 %3 米（水面宽的 %4%）没有测到水深，这里的断面是连线推得的")
                                        .arg(metres(result.profile[i].startDistance),
                                             metres(result.profile[i + 1].startDistance), metres(b - a),
                                             percent((b - a) / width)),
                                    -1, (result.profile[i].startDistance + result.profile[i + 1].startDistance) / 2});
            }
        }
    }
    return warnings;
}

}  // namespace norvik
