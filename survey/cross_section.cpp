#include "survey/cross_section.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "survey/survey_error.h"

namespace norvik {

namespace {

constexpr double kLeastDefaultBand = 5;
// Bins are counted in a 64-bit integer; far below its range.
constexpr double kMostBins = 1e12;

void noteProblem(SoundingRows& rows, int line, const QString& reason) {
    if (static_cast<int>(rows.firstProblems.size()) < kNamedRowProblems) rows.firstProblems.push_back({line, reason});
}

}  // namespace

double defaultBand(const SectionGeometry& section) {
    const double nearer = std::min(section.lines().upperDistance, section.lines().lowerDistance);
    return std::max(kLeastDefaultBand, nearer / 2);
}

CrossSection soundingCrossSection(const SurveyTrack& sounding, const SectionGeometry& section,
                                  std::optional<double> band, double bin) {
    CrossSection result;
    result.band = band.value_or(defaultBand(section));
    if (!(result.band > 0) || !std::isfinite(result.band)) throw SurveyError(QStringLiteral("测深带宽必须是大于零的数"));
    if (!(bin > 0) || !std::isfinite(bin)) throw SurveyError(QStringLiteral("分组宽度必须是大于零的数"));
    SoundingRows& rows = result.rows;
    rows.unread = static_cast<int>(sounding.unread.size());
    for (const SkippedRow& row : sounding.unread) noteProblem(rows, row.line, row.reason);
    rows.total = rows.unread + static_cast<int>(sounding.fixes.size());

    struct Sum {
        double startDistance = 0;
        double depth = 0;
        double depthSquares = 0;
        int count = 0;
    };
    std::map<long long, Sum> bins;
    for (std::size_t i = 0; i < sounding.fixes.size(); ++i) {
        const Fix& fix = sounding.fixes[i];
        if (!fix.depth) {
            ++rows.withoutDepth;
            continue;
        }
        if (!std::isfinite(*fix.depth) || *fix.depth < 0) {
            ++rows.refusedDepth;
            noteProblem(rows, 0, QStringLiteral("第 %1 个定位点的水深 %2 不可用").arg(i + 1).arg(*fix.depth));
            continue;
        }
        const PlanePoint point = section.toPlane(fix);
        if (!(std::fabs(section.offset(point)) <= result.band)) {
            ++rows.outsideBand;
            continue;
        }
        const double startDistance = section.startDistance(point);
        const double index = std::floor(startDistance / bin);
        if (!(std::fabs(index) < kMostBins)) {
            throw SurveyError(QStringLiteral("分组宽度 %1 米太小，断面分不了这么多组").arg(bin));
        }
        Sum& sum = bins[static_cast<long long>(index)];
        sum.startDistance += startDistance;
        sum.depth += *fix.depth;
        sum.depthSquares += *fix.depth * *fix.depth;
        ++sum.count;
        ++rows.used;
    }
    result.verticals.reserve(bins.size());
    for (const auto& [index, sum] : bins) {
        const double mean = sum.depth / sum.count;
        const double variance = sum.count > 1 ? std::max(0.0, (sum.depthSquares - sum.count * mean * mean) / (sum.count - 1)) : 0;
        result.verticals.push_back({sum.startDistance / sum.count, mean, sum.count, std::sqrt(variance)});
    }
    return result;
}

CrossSection tableCrossSection(const std::vector<Vertical>& table) {
    CrossSection result;
    SoundingRows& rows = result.rows;
    rows.total = static_cast<int>(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Vertical& row = table[i];
        if (!std::isfinite(row.startDistance) || !std::isfinite(row.depth) || row.depth < 0) {
            ++rows.refusedDepth;
            noteProblem(rows, static_cast<int>(i + 1), QStringLiteral("水深 %1 不可用").arg(row.depth));
            continue;
        }
        result.verticals.push_back({row.startDistance, row.depth, 1, 0});
        ++rows.used;
    }
    std::stable_sort(result.verticals.begin(), result.verticals.end(),
                     [](const Vertical& a, const Vertical& b) { return a.startDistance < b.startDistance; });
    return result;
}

std::vector<Vertical> profileBetweenEdges(std::vector<Vertical> profile, const WaterEdge& firstEdge,
                                          const WaterEdge& secondEdge) {
    std::stable_sort(profile.begin(), profile.end(),
                     [](const Vertical& a, const Vertical& b) { return a.startDistance < b.startDistance; });
    if (firstEdge.startDistance) {
        std::erase_if(profile, [&](const Vertical& v) { return v.startDistance <= *firstEdge.startDistance; });
        profile.insert(profile.begin(), {*firstEdge.startDistance, firstEdge.depth, 1, 0});
    }
    if (secondEdge.startDistance) {
        std::erase_if(profile, [&](const Vertical& v) { return v.startDistance >= *secondEdge.startDistance; });
        profile.push_back({*secondEdge.startDistance, secondEdge.depth, 1, 0});
    }
    return profile;
}

}  // namespace norvik
