#include "survey/float_passage.h"
#include "survey/median.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace norvik {

namespace {

// The steps around a fix that tell the track's own pace there.
constexpr std::ptrdiff_t kPaceWindow = 10;
// A step this many times the pace around it, and this much faster, is no
// movement of a float but a bad fix or a jump.
constexpr double kPaceFactor = 4;
constexpr double kPaceMargin = 2.5;  // m/s
constexpr double kPaceSpreads = 6;
// Fixes in a row that can be left out as one excursion of noise.
constexpr std::size_t kLongestExcursion = 3;
// Back and forth over a line within this much of it is noise, not a crossing
// back; capped at a fifth of the nearest line distance so that a float's
// passages between close lines are still told apart.
constexpr double kLineNoise = 5;

enum Line { Upper = 0, Middle = 1, Lower = 2 };

double distanceBetween(PlanePoint a, PlanePoint b) { return std::hypot(a.east - b.east, a.north - b.north); }

struct PlaneTrack {
    std::vector<PlanePoint> points;
    std::vector<double> times;
    std::vector<double> offsets;

    // Metres a second from fix a to fix b; a step back in time, or none, is
    // impossibly fast unless the fix did not move.
    double speed(std::size_t a, std::size_t b) const {
        const double distance = distanceBetween(points[a], points[b]);
        const double seconds = times[b] - times[a];
        if (!(seconds > 0)) return distance > 0 ? std::numeric_limits<double>::infinity() : 0;
        return distance / seconds;
    }
};

// The fastest plausible step out of each fix: far above the median pace of
// the steps around it, never above kImpossibleSpeed.
std::vector<double> paceLimits(const PlaneTrack& track) {
    const std::size_t steps = track.points.size() - 1;
    std::vector<double> speeds(steps);
    for (std::size_t i = 0; i < steps; ++i) speeds[i] = track.speed(i, i + 1);
    std::vector<double> limits(track.points.size(), kImpossibleSpeed);
    for (std::size_t i = 0; i < track.points.size(); ++i) {
        std::vector<double> around;
        const auto from = static_cast<std::ptrdiff_t>(i) - kPaceWindow;
        const auto to = static_cast<std::ptrdiff_t>(i) + kPaceWindow;
        for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(from, 0);
             k < std::min<std::ptrdiff_t>(to, static_cast<std::ptrdiff_t>(steps)); ++k) {
            if (std::isfinite(speeds[k])) around.push_back(speeds[k]);
        }
        const double pace = median(around);
        // The steps' own spread, from the fixes' noise: far beyond it is no noise.
        for (double& speed : around) speed = std::fabs(speed - pace);
        const double spread = 1.4826 * median(std::move(around));
        limits[i] = std::min(kImpossibleSpeed,
                             std::max({kPaceFactor * pace, pace + kPaceMargin, pace + kPaceSpreads * spread}));
    }
    return limits;
}

// Fixes that a step leads into and another leads out of at an impossible
// speed, while the track from before them to after them is plausible: a
// bad fix (or a few in a row), not a movement.
std::vector<bool> excursions(const PlaneTrack& track, const std::vector<double>& limits) {
    const std::size_t count = track.points.size();
    std::vector<bool> outlier(count, false);
    std::size_t anchor = 0;
    while (anchor + 2 < count) {
        const double limit = limits[anchor];
        std::size_t back = 0;
        if (track.speed(anchor, anchor + 1) > limit) {
            for (std::size_t end = anchor + 2; end < count && end <= anchor + kLongestExcursion + 1; ++end) {
                if (track.speed(end - 1, end) > limit && track.speed(anchor, end) <= limit) {
                    back = end;
                    break;
                }
            }
        }
        if (back == 0) {
            ++anchor;
            continue;
        }
        for (std::size_t i = anchor + 1; i < back; ++i) outlier[i] = true;
        anchor = back;
    }
    return outlier;
}

struct RawCrossing {
    LineCrossing crossing;
    std::size_t from = 0;  // the fixes of the step it lies on
    std::size_t to = 0;
};

// One crossing of a line as the passage logic sees it: every pass over the
// line between the last fix clearly on one side and the first clearly on the
// other, at their mean.
struct LineEvent {
    Line line = Upper;
    int direction = 1;  // +1 downstream, -1 upstream
    std::vector<RawCrossing> passes;
    LineCrossing mean;
};

// A fix on the line counts as downstream of it, so every change of side is
// one pass and the passes alternate.
bool downstreamOf(double offset, double line) { return offset >= line; }

RawCrossing passBetween(const PlaneTrack& track, const SectionGeometry& section, double line, std::size_t a,
                        std::size_t b) {
    const double before = track.offsets[a] - line;
    const double after = track.offsets[b] - line;
    const double fraction = before / (before - after);
    const PlanePoint point{track.points[a].east + fraction * (track.points[b].east - track.points[a].east),
                           track.points[a].north + fraction * (track.points[b].north - track.points[a].north)};
    LineCrossing crossing{track.times[a] + fraction * (track.times[b] - track.times[a]),
                          section.startDistance(point), point, a};
    return {crossing, a, b};
}

LineEvent eventOf(Line line, int direction, std::vector<RawCrossing> passes) {
    LineEvent event{line, direction, std::move(passes), {}};
    for (const RawCrossing& pass : event.passes) {
        event.mean.time += pass.crossing.time;
        event.mean.startDistance += pass.crossing.startDistance;
        event.mean.point.east += pass.crossing.point.east;
        event.mean.point.north += pass.crossing.point.north;
    }
    const double count = static_cast<double>(event.passes.size());
    event.mean.time /= count;
    event.mean.startDistance /= count;
    event.mean.point.east /= count;
    event.mean.point.north /= count;
    event.mean.segment = event.passes.front().from;
    return event;
}

// The crossings of one line along the kept fixes, with noise near the line
// folded into single crossings.
void addLineEvents(Line line, double offset, double noise, const PlaneTrack& track, const SectionGeometry& section,
                   const std::vector<std::size_t>& kept, std::vector<LineEvent>& events) {
    auto passesBetween = [&](std::size_t first, std::size_t last) {
        std::vector<RawCrossing> passes;
        for (std::size_t k = first; k < last; ++k) {
            const std::size_t a = kept[k], b = kept[k + 1];
            if (downstreamOf(track.offsets[a], offset) != downstreamOf(track.offsets[b], offset)) {
                passes.push_back(passBetween(track, section, offset, a, b));
            }
        }
        return passes;
    };
    // The side the track is on (-1 upstream, +1 downstream) and the last
    // kept fix clearly on it.
    int side = downstreamOf(track.offsets[kept.front()], offset) ? 1 : -1;
    std::size_t since = 0;
    for (std::size_t k = 1; k < kept.size(); ++k) {
        const double away = track.offsets[kept[k]] - offset;
        const int clearly = away < -noise ? -1 : away > noise ? 1 : 0;
        if (clearly == 0) continue;
        if (clearly != side) {
            auto passes = passesBetween(since, k);
            if (!passes.empty()) events.push_back(eventOf(line, clearly, std::move(passes)));
            side = clearly;
        }
        since = k;
    }
    // A track that ends just past the line has crossed it.
    const int last = downstreamOf(track.offsets[kept.back()], offset) ? 1 : -1;
    if (last != side) {
        auto passes = passesBetween(since, kept.size() - 1);
        if (!passes.empty()) events.push_back(eventOf(line, last, std::move(passes)));
    }
}

QString lineName(Line line) {
    switch (line) {
        case Upper: return QStringLiteral("上");
        case Middle: return QStringLiteral("中");
        case Lower: return QStringLiteral("下");
    }
    return {};
}

}  // namespace

std::vector<LineCrossing> lineCrossings(TrackView track, const SectionGeometry& section, double offset) {
    std::vector<LineCrossing> crossings;
    for (std::size_t i = 0; i + 1 < track.size(); ++i) {
        const Fix& from = track[i];
        const Fix& to = track[i + 1];
        const PlanePoint a = section.toPlane(from);
        const PlanePoint b = section.toPlane(to);
        const double before = section.offset(a) - offset;
        const double after = section.offset(b) - offset;
        if (!((before < 0 && after >= 0) || (before > 0 && after <= 0))) continue;
        const double fraction = before / (before - after);
        const PlanePoint point{a.east + fraction * (b.east - a.east), a.north + fraction * (b.north - a.north)};
        crossings.push_back(
            {from.seconds() + fraction * (to.seconds() - from.seconds()), section.startDistance(point), point, i});
    }
    return crossings;
}

TrackPassages findPassages(TrackView track, const SectionGeometry& section) {
    TrackPassages result;
    if (track.size() < 2) {
        result.reason = QStringLiteral("定位点少于两个");
        return result;
    }
    PlaneTrack plane;
    for (const Fix& fix : track) {
        plane.points.push_back(section.toPlane(fix));
        plane.times.push_back(fix.seconds());
        plane.offsets.push_back(section.offset(plane.points.back()));
    }
    const std::vector<double> limits = paceLimits(plane);
    const std::vector<bool> outlier = excursions(plane, limits);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < plane.points.size(); ++i) {
        if (!outlier[i]) kept.push_back(i);
    }

    double nearest = kLineNoise * 5;
    for (const double distance : {section.lines().upperDistance, section.lines().lowerDistance}) {
        if (distance > 0) nearest = std::min(nearest, distance);
    }
    const double noise = std::min(kLineNoise, nearest / 5);
    std::vector<LineEvent> events;
    addLineEvents(Upper, section.upperOffset(), noise, plane, section, kept, events);
    addLineEvents(Middle, 0, noise, plane, section, kept, events);
    addLineEvents(Lower, section.lowerOffset(), noise, plane, section, kept, events);
    // In time order; lines that coincide are crossed in the order of the drift.
    std::stable_sort(events.begin(), events.end(), [](const LineEvent& a, const LineEvent& b) {
        if (a.mean.time != b.mean.time) return a.mean.time < b.mean.time;
        return a.direction * static_cast<int>(a.line) < b.direction * static_cast<int>(b.line);
    });

    const LineEvent* upper = nullptr;
    const LineEvent* middle = nullptr;
    bool upperDown = false, lowerDown = false, turnedBack = false;
    int upstreamRun = 0;  // lines crossed upstream in a row, lower first
    bool upstreamPassage = false;
    for (const LineEvent& event : events) {
        if (event.direction < 0) {
            if (upper) turnedBack = true;
            upper = middle = nullptr;
            upstreamRun = static_cast<int>(event.line) == 2 - upstreamRun ? upstreamRun + 1 : event.line == Lower;
            if (upstreamRun == 3) upstreamPassage = true;
            continue;
        }
        upstreamRun = 0;
        if (event.line == Upper) {
            upperDown = true;
            upper = &event;
            middle = nullptr;
        } else if (event.line == Middle) {
            if (upper && !middle) {
                middle = &event;
            } else {
                upper = middle = nullptr;
            }
        } else {
            lowerDown = true;
            if (upper && middle) {
                FloatPassage passage;
                passage.upper = upper->mean;
                passage.middle = middle->mean;
                passage.lower = event.mean;
                passage.firstFix = upper->passes.front().from;
                passage.lastFix = event.passes.back().to;
                for (std::size_t i = passage.firstFix + 1; i < passage.lastFix; ++i) {
                    if (outlier[i]) passage.outliers.push_back(i);
                }
                for (const LineEvent* line : {upper, middle, &event}) {
                    for (const RawCrossing& pass : line->passes) {
                        const double speed = plane.speed(pass.from, pass.to);
                        if (passage.problem.isEmpty() && speed > limits[pass.from]) {
                            passage.problem =
                                QStringLiteral("过%1断面处是一次跳变（%2 米/秒），过断面的时刻无法确定")
                                    .arg(lineName(line->line))
                                    .arg(std::isfinite(speed) ? QString::number(speed, 'f', 1) : QStringLiteral("∞"));
                        }
                    }
                }
                const double across = passage.middle.startDistance;
                if (passage.problem.isEmpty() && (across < 0 || across > section.length())) {
                    passage.problem = QStringLiteral("过中断面处（起点距 %1 米）在中断面两端点以外")
                                          .arg(across, 0, 'f', 2);
                }
                // Along the kept fixes from the first pass of the upper line to the last of the lower.
                const LineCrossing& from = upper->passes.front().crossing;
                const LineCrossing& to = event.passes.back().crossing;
                const auto firstKept = std::upper_bound(kept.begin(), kept.end(), from.segment);
                const auto lastKept = std::upper_bound(kept.begin(), kept.end(), to.segment) - 1;
                if (firstKept > lastKept) {
                    passage.trackLength = distanceBetween(from.point, to.point);
                } else {
                    passage.trackLength = distanceBetween(from.point, plane.points[*firstKept]);
                    for (auto it = firstKept; it != lastKept; ++it) {
                        passage.trackLength += distanceBetween(plane.points[*it], plane.points[*(it + 1)]);
                    }
                    passage.trackLength += distanceBetween(plane.points[*lastKept], to.point);
                }
                result.passages.push_back(std::move(passage));
            }
            upper = middle = nullptr;
        }
    }
    if (!result.passages.empty()) return result;
    if (upstreamPassage) {
        result.reason = QStringLiteral("先过下断面后过上断面，与其他浮标的漂向相反");
    } else if (!upperDown && !lowerDown) {
        result.reason = QStringLiteral("未穿过上断面和下断面");
    } else if (turnedBack) {
        result.reason = QStringLiteral("过上断面后向上游折返，未穿过下断面");
    } else if (!upperDown) {
        result.reason = QStringLiteral("未穿过上断面");
    } else {
        result.reason = QStringLiteral("未穿过下断面");
    }
    return result;
}

struct PassageMemo {
    struct Entry {
        SectionLines lines;
        int side = 0;
        TrackPassages found;
    };
    static constexpr std::size_t kKept = 4;  // both sides tried, and a section typed back and forth
    std::mutex mutex;
    std::vector<Entry> entries;  // the newest last
};

std::shared_ptr<PassageMemo> newPassageMemo() { return std::make_shared<PassageMemo>(); }

namespace {

const PassageMemo::Entry* keptEntry(const PassageMemo& memo, const SectionGeometry& section) {
    for (const PassageMemo::Entry& entry : memo.entries) {
        if (entry.side == section.downstreamSide() && entry.lines == section.lines()) return &entry;
    }
    return nullptr;
}

}  // namespace

bool passagesKept(const SurveyTrack& track, const SectionGeometry& section) {
    if (!track.passageMemo) return false;
    const std::lock_guard lock(track.passageMemo->mutex);
    return keptEntry(*track.passageMemo, section) != nullptr;
}

TrackPassages passagesOf(const SurveyTrack& track, const SectionGeometry& section) {
    PassageMemo* memo = track.passageMemo.get();
    if (!memo) return findPassages(track.fixes.view(), section);
    {
        const std::lock_guard lock(memo->mutex);
        if (const PassageMemo::Entry* entry = keptEntry(*memo, section)) return entry->found;
    }
    TrackPassages found = findPassages(track.fixes.view(), section);
    const std::lock_guard lock(memo->mutex);
    if (memo->entries.size() == PassageMemo::kKept) memo->entries.erase(memo->entries.begin());
    memo->entries.push_back({section.lines(), section.downstreamSide(), found});
    return found;
}

}  // namespace norvik
