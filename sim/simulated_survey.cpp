#include "sim/simulated_survey.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

#include "sim/simulated_river.h"

namespace norvik {

namespace {

double uniform(std::mt19937& random, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
}
int between(std::mt19937& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
double normal(std::mt19937& random, double spread) {
    return spread > 0 ? std::normal_distribution<double>(0, spread)(random) : 0;
}
bool chance(std::mt19937& random, double probability) { return uniform(random, 0, 1) < probability; }

GeoPoint geo(SimulatedRiver::Place place) {
    const auto [latitude, longitude] = SimulatedRiver::latitudeLongitude(place);
    return {latitude, longitude};
}

Fix fixAt(double seconds, SimulatedRiver::Place place, std::optional<double> depth) {
    const GeoPoint at = geo(place);
    return measurementFix(seconds, at.latitude, at.longitude, depth);
}

// The fixes of a path walked or drifted at a speed, one every `interval`
// seconds, each off by the GNSS noise.
class Recorder {
public:
    Recorder(std::mt19937& random, double noise, double interval) : random_(random), noise_(noise), interval_(interval) {}
    void moveTo(SimulatedRiver::Place to, double speed) {
        const double length = std::hypot(to.x - at_.x, to.y - at_.y);
        const double duration = length / speed;
        while (clock_ + interval_ <= elapsed_ + duration) {
            clock_ += interval_;
            const double fraction = (clock_ - elapsed_) / duration;
            fix({at_.x + fraction * (to.x - at_.x), at_.y + fraction * (to.y - at_.y)});
        }
        elapsed_ += duration;
        at_ = to;
    }
    double now() const { return elapsed_; }
    void start(SimulatedRiver::Place at) {
        at_ = at;
        fix(at);
    }
    void fix(SimulatedRiver::Place place, std::optional<double> depth = std::nullopt) {
        const SimulatedRiver::Place seen{place.x + normal(random_, noise_), place.y + normal(random_, noise_)};
        fixes.push_back(fixAt(clock_, seen, depth));
    }
    std::vector<Fix> fixes;

private:
    std::mt19937& random_;
    double noise_;
    double interval_;
    SimulatedRiver::Place at_;
    double clock_ = 0;
    double elapsed_ = 0;
};

}  // namespace

SimulatedSurvey simulateSurvey(std::mt19937& random) {
    SimulatedSurvey survey;
    Measurement& m = survey.measurement;

    // The river: a bed through a few points, sloping or steep at each bank.
    const double width = std::exp(uniform(random, std::log(10.0), std::log(150.0)));
    const double deepest = uniform(random, 0.5, 6);
    const double bankDepths[] = {chance(random, 0.25) ? uniform(random, 0.3, 0.5) * deepest : 0,
                                 chance(random, 0.25) ? uniform(random, 0.3, 0.5) * deepest : 0};
    QStringList bed{QStringLiteral("0:%1").arg(bankDepths[0])};
    const int points = between(random, 3, 8);
    for (int i = 1; i <= points; ++i) {
        const double y = width * (i + uniform(random, -0.3, 0.3)) / (points + 1);
        const double shape = std::pow(std::sin(M_PI * y / width), uniform(random, 0.3, 1.2));
        bed << QStringLiteral("%1:%2").arg(y).arg(std::max(0.05, deepest * shape * uniform(random, 0.7, 1.1)));
    }
    bed << QStringLiteral("%1:%2").arg(width).arg(bankDepths[1]);
    const double centreVelocity = std::exp(uniform(random, std::log(0.3), std::log(3.0)));
    const double exponent = uniform(random, 0.2, 0.8);
    SimulatedRiver river;
    river.setOption(QStringLiteral("river"), QStringLiteral("table ") + bed.join(u','));
    river.setOption(QStringLiteral("river-velocity"), QStringLiteral("%1 %2").arg(centreVelocity).arg(exponent));
    // The vertical velocity profile is the river's, not the simulator's 1/7 law.
    const double ratio = uniform(random, 0.80, 0.90);
    survey.trueDischarge = river.trueDischarge() / river.meanToSurfaceRatio() * ratio;

    const double noise = uniform(random, 0.2, 2.0);
    const double interval = chance(random, 0.7) ? 1 : between(random, 2, 5);
    const double lineDistance = std::clamp(uniform(random, 0.6, 1.5) * std::max(20.0, 40 * centreVelocity), 15.0, 100.0);
    m.section = {geo({0, 0}), geo({0, width}), lineDistance, lineDistance};
    m.options.floatCoefficient = 0.85;
    m.bin = std::max(1.0, std::round(width / 40));

    // The cross-section: a sounding that drifts and may start and stop short
    // of the edges, its sounder missing rows; or a typed table.
    const bool table = chance(random, 0.3);
    const double shortOf[] = {chance(random, 0.3) ? uniform(random, 0.5, 3) : 0,
                              chance(random, 0.3) ? uniform(random, 0.5, 3) : 0};
    if (table) {
        m.useTable = true;
        const int rows = between(random, 8, 30);
        for (int i = 0; i <= rows; ++i) {
            const double y = shortOf[0] + (width - shortOf[0] - shortOf[1]) * i / rows;
            m.table.push_back({y, std::max(0.0, river.depthAt(y) + normal(random, 0.02))});
        }
    } else {
        m.sounding.source = QStringLiteral("测深.csv");
        const double drift = uniform(random, 0, 15);
        const double missing = chance(random, 0.5) ? uniform(random, 0, 0.4) : 0;
        int line = 1;
        for (double y = shortOf[0]; y <= width - shortOf[1]; y += 0.5) {
            ++line;
            if (chance(random, missing)) {
                m.sounding.unread.push_back({line, QStringLiteral("水深“”不是数")});
                continue;
            }
            const double depth = std::max(0.05, river.depthAt(y) * (1 + normal(random, 0.01)) + normal(random, 0.02));
            const SimulatedRiver::Place place{drift * y / width, y};
            m.sounding.fixes.append(
                fixAt(y / 0.5, {place.x + normal(random, noise), place.y + normal(random, noise)}, depth));
        }
    }
    // Water edges measured by tape, to a decimetre.
    if (chance(random, 0.4)) {
        m.firstEdge = {std::fabs(normal(random, 0.1)), bankDepths[0]};
        m.secondEdge = {width - std::fabs(normal(random, 0.1)), bankDepths[1]};
    }

    // The floats: as many as the operator had time for, spread well or not.
    const int count = chance(random, 0.15) ? between(random, 1, 4) : between(random, 5, 20);
    survey.floats = count;
    const bool crowded = chance(random, 0.15);
    const double turbulence = uniform(random, 0.01, 0.06);
    SimulatedRiver::Place device{lineDistance + 10, -3};
    for (int i = 0; i < count; ++i) {
        const double spread = crowded ? 0.5 : 1.0;
        const double y = std::clamp(width * spread * (i + 0.5 + uniform(random, -0.3, 0.3)) / count, 0.3, width - 0.3);
        const double velocity = river.surfaceVelocityAt(y) * (1 + normal(random, turbulence));
        const double release = lineDistance + uniform(random, 5, 20);
        const double pickup = lineDistance + uniform(random, 5, 20);
        Recorder recorder(random, noise, interval);
        // From where the last one was picked up: to the bank path, up it, out to the release point.
        recorder.start(device);
        recorder.moveTo({device.x, -3}, 1.2);
        recorder.moveTo({-release, -3}, 1.2);
        recorder.moveTo({-release, y}, 1.2);
        const double released = recorder.now();
        const double drift = std::max(velocity, 0.05);
        recorder.moveTo({pickup, y}, drift);
        const double picked = recorder.now();
        recorder.moveTo({pickup, -3}, 1.2);
        device = {pickup, -3};
        // Now and then a fix during the drift 20 to 40 m off downstream.
        if (chance(random, 0.15)) {
            const double when = uniform(random, released, picked);
            for (Fix& fix : recorder.fixes) {
                if (fix.seconds() < when) continue;
                fix = fixAt(fix.seconds(), {-release + drift * (fix.seconds() - released) + uniform(random, 20, 40), y},
                            fix.depth);
                break;
            }
        }
        SurveyTrack track{QStringLiteral("浮标%1.csv").arg(i + 1), {}, {}};
        for (Fix& fix : recorder.fixes) track.fixes.append(std::move(fix));
        m.floats.push_back(std::move(track));
    }
    survey.description = QStringLiteral("宽 %1 米，最深 %2 米，中泓流速 %3 米/秒，浮标 %4 个%5，定位误差 %6 米，%7")
                             .arg(width, 0, 'f', 1)
                             .arg(deepest, 0, 'f', 1)
                             .arg(centreVelocity, 0, 'f', 2)
                             .arg(count)
                             .arg(crowded ? QStringLiteral("（只在半边）") : QString())
                             .arg(noise, 0, 'f', 1)
                             .arg(table ? QStringLiteral("断面表") : QStringLiteral("测深记录"));
    return survey;
}

}  // namespace norvik
