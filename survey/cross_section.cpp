#include "survey/cross_section.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "survey/survey_error.h"

namespace norvik {

std::vector<Vertical> soundingProfile(const RecordedTrack& sounding, const SectionGeometry& section, double band,
                                      double bin) {
    if (!(band > 0)) throw SurveyError(QStringLiteral("测深带宽必须大于零"));
    if (!(bin > 0)) throw SurveyError(QStringLiteral("分组宽度必须大于零"));
    struct Sum {
        double startDistance = 0;
        double depth = 0;
        int count = 0;
    };
    std::map<long long, Sum> bins;
    for (const TrackFix& fix : sounding.fixes) {
        if (!fix.depth) continue;
        const PlanePoint point = section.toPlane(fix.position);
        if (std::fabs(section.offset(point)) > band) continue;
        const double startDistance = section.startDistance(point);
        Sum& sum = bins[static_cast<long long>(std::floor(startDistance / bin))];
        sum.startDistance += startDistance;
        sum.depth += *fix.depth;
        ++sum.count;
    }
    std::vector<Vertical> profile;
    profile.reserve(bins.size());
    for (const auto& [index, sum] : bins) profile.push_back({sum.startDistance / sum.count, sum.depth / sum.count});
    return profile;
}

std::vector<Vertical> profileBetweenEdges(std::vector<Vertical> profile, const WaterEdge& firstEdge,
                                          const WaterEdge& secondEdge) {
    std::stable_sort(profile.begin(), profile.end(),
                     [](const Vertical& a, const Vertical& b) { return a.startDistance < b.startDistance; });
    if (firstEdge.startDistance) {
        std::erase_if(profile, [&](const Vertical& v) { return v.startDistance <= *firstEdge.startDistance; });
        profile.insert(profile.begin(), {*firstEdge.startDistance, firstEdge.depth});
    }
    if (secondEdge.startDistance) {
        std::erase_if(profile, [&](const Vertical& v) { return v.startDistance >= *secondEdge.startDistance; });
        profile.push_back({*secondEdge.startDistance, secondEdge.depth});
    }
    return profile;
}

}  // namespace norvik
