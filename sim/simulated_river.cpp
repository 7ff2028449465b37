#include "sim/simulated_river.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <GeographicLib/AzimuthalEquidistant.hpp>
#include <GeographicLib/Geodesic.hpp>

#include "measure/number_text.h"

namespace norvik {

namespace {

constexpr int kIntegrationSteps = 20000;

double radians(double degrees) { return degrees * std::numbers::pi / 180; }

std::optional<std::vector<double>> numbers(const QStringList& words) {
    std::vector<double> values;
    for (const QString& word : words) {
        const auto value = decimalNumber(word);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

}  // namespace

bool SimulatedRiver::setOption(const QString& name, const QString& value) {
    const QStringList words = value.simplified().split(u' ', Qt::SkipEmptyParts);
    if (name == u"river") {
        if (words.isEmpty() || words[0] == u"off") {
            profile_.clear();
            return true;
        }
        if ((words[0] == u"rectangular" || words[0] == u"triangular") && words.size() == 3) {
            const auto sizes = numbers(words.mid(1));
            if (!sizes || (*sizes)[0] <= 0 || (*sizes)[1] <= 0) return false;
            const double width = (*sizes)[0], depth = (*sizes)[1];
            profile_ = words[0] == u"rectangular"
                           ? std::vector<std::pair<double, double>>{{0, depth}, {width, depth}}
                           : std::vector<std::pair<double, double>>{{0, 0}, {width / 2, depth}, {width, 0}};
            return true;
        }
        if (words[0] == u"table" && words.size() == 2) {
            std::vector<std::pair<double, double>> table;
            for (const QString& pair : words[1].split(u',')) {
                const auto yd = numbers(pair.split(u':'));
                if (!yd || yd->size() != 2 || (*yd)[1] < 0) return false;
                if (!table.empty() && (*yd)[0] <= table.back().first) return false;
                table.emplace_back((*yd)[0], (*yd)[1]);
            }
            if (table.size() < 2) return false;
            const double first = table.front().first;
            for (auto& point : table) point.first -= first;
            profile_ = std::move(table);
            return true;
        }
        return false;
    }
    if (name == u"river-velocity") {
        const auto values = numbers(words);
        if (!values || values->empty() || values->size() > 2 || (*values)[0] < 0) return false;
        if (values->size() == 2 && (*values)[1] <= 0) return false;
        centreVelocity_ = (*values)[0];
        if (values->size() == 2) bankExponent_ = (*values)[1];
        return true;
    }
    if (name == u"river-run") {
        if (words.size() == 1 && words[0] == u"sounding") {
            sounding_ = true;
            return true;
        }
        if (words.size() >= 2 && words.size() <= 3 && words[0] == u"float") {
            const auto values = numbers(words.mid(1));
            if (!values || (values->size() == 2 && (*values)[1] < 0)) return false;
            sounding_ = false;
            floatY_ = (*values)[0];
            floatRelease_ = values->size() == 2 ? (*values)[1] : kDefaultRelease;
            return true;
        }
        return false;
    }
    if (name == u"river-carry" || name == u"river-return") {
        if (words.isEmpty() || words.size() > 2 || (words[0] != u"on" && words[0] != u"off")) return false;
        const bool on = words[0] == u"on";
        std::optional<double> amount;
        if (words.size() == 2) {
            if (!on) return false;
            const auto values = numbers(words.mid(1));
            if (!values || !((*values)[0] > 0) || (*values)[0] > 1000) return false;
            amount = (*values)[0];
        }
        if (name == u"river-carry") {
            carry_ = on;
            carrySpeed_ = amount.value_or(kDefaultCarrySpeed);
        } else {
            returns_ = on;
            returnAt_ = amount;
        }
        return true;
    }
    if (name == u"river-sounding-drift") {
        const auto values = numbers(words);
        if (!values || values->size() != 1 || (*values)[0] < 0 || (*values)[0] > 1000) return false;
        soundingDrift_ = (*values)[0];
        return true;
    }
    if (name == u"river-noise") {
        const auto values = numbers(words);
        if (!values || values->size() != 1 || (*values)[0] < 0) return false;
        noise_ = (*values)[0];
        return true;
    }
    return false;
}

double SimulatedRiver::width() const { return profile_.empty() ? 0 : profile_.back().first; }

double SimulatedRiver::depthAt(double y) const {
    if (profile_.empty() || y < 0 || y > width()) return 0;
    const auto after = std::upper_bound(profile_.begin(), profile_.end(), y,
                                        [](double value, const auto& point) { return value < point.first; });
    if (after == profile_.end()) return profile_.back().second;
    const auto before = after - 1;
    const double fraction = (y - before->first) / (after->first - before->first);
    return before->second + fraction * (after->second - before->second);
}

double SimulatedRiver::surfaceVelocityAt(double y) const {
    const double w = width();
    if (w <= 0 || y <= 0 || y >= w) return 0;
    return centreVelocity_ * std::pow(4 * y * (w - y) / (w * w), bankExponent_);
}

double SimulatedRiver::area() const {
    double sum = 0;
    for (std::size_t i = 0; i + 1 < profile_.size(); ++i) {
        sum += (profile_[i].second + profile_[i + 1].second) / 2 * (profile_[i + 1].first - profile_[i].first);
    }
    return sum;
}

// The midpoint rule on a fine grid; the integrand is continuous and the
// error far below the tolerances anyone checks the discharge against.
double SimulatedRiver::trueDischarge() const {
    const double w = width();
    if (w <= 0) return 0;
    const double step = w / kIntegrationSteps;
    double sum = 0;
    for (int i = 0; i < kIntegrationSteps; ++i) {
        const double y = (i + 0.5) * step;
        sum += surfaceVelocityAt(y) * depthAt(y);
    }
    return meanToSurfaceRatio() * sum * step;
}

std::vector<SimulatedRiver::Place> SimulatedRiver::carryPath() const {
    if (!carry_) return {{-floatRelease_, floatY_}};
    return {runFrom_, {runFrom_.x, kBankPath}, {-floatRelease_, kBankPath}, {-floatRelease_, floatY_}};
}

std::vector<SimulatedRiver::Place> SimulatedRiver::returnPath() const {
    return {{pickup(), floatY_}, {pickup(), kBankPath}, {-floatRelease_, kBankPath}};
}

namespace {

double pathLength(const std::vector<SimulatedRiver::Place>& path) {
    double length = 0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        length += std::hypot(path[i + 1].x - path[i].x, path[i + 1].y - path[i].y);
    }
    return length;
}

// The place `distance` metres along a path; its end beyond it.
SimulatedRiver::Place alongPath(const std::vector<SimulatedRiver::Place>& path, double distance) {
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const double leg = std::hypot(path[i + 1].x - path[i].x, path[i + 1].y - path[i].y);
        if (distance <= leg && leg > 0) {
            const double fraction = distance / leg;
            return {path[i].x + fraction * (path[i + 1].x - path[i].x), path[i].y + fraction * (path[i + 1].y - path[i].y)};
        }
        distance -= leg;
    }
    return path.back();
}

}  // namespace

SimulatedRiver::Place SimulatedRiver::placeAt(double seconds) const {
    if (sounding_) {
        const double y = std::clamp(kSoundingSpeed * seconds, 0.0, width());
        return {width() > 0 ? soundingDrift_ * y / width() : 0, y};
    }
    const std::vector<Place> carried = carryPath();
    const double carrying = pathLength(carried) / carrySpeed_;
    if (seconds < carrying) return alongPath(carried, seconds * carrySpeed_);
    const double velocity = surfaceVelocityAt(floatY_);
    const double drifting = seconds - carrying;
    const Place drifted{-floatRelease_ + velocity * drifting, floatY_};
    if (!returns_ || velocity <= 0 || drifted.x < pickup()) return drifted;
    const double back = drifting - (floatRelease_ + pickup()) / velocity;
    return alongPath(returnPath(), back * carrySpeed_);
}

std::optional<double> SimulatedRiver::runDuration() const {
    if (sounding_) return width() / kSoundingSpeed;
    const double velocity = surfaceVelocityAt(floatY_);
    if (!returns_ || velocity <= 0) return std::nullopt;
    return pathLength(carryPath()) / carrySpeed_ + (floatRelease_ + pickup()) / velocity +
           pathLength(returnPath()) / carrySpeed_;
}

std::pair<double, double> SimulatedRiver::latitudeLongitude(Place place) {
    const double flow = radians(kFlowBearingDegrees);
    // Across the channel from the first bank is the flow's bearing plus 90°:
    // the first bank is the left one, looking downstream.
    const double across = flow + std::numbers::pi / 2;
    const double north = place.x * std::cos(flow) + place.y * std::cos(across);
    const double east = place.x * std::sin(flow) + place.y * std::sin(across);
    // Metres on the ground: the ellipsoid's azimuthal equidistant plane at the
    // origin, exact in distance from it and within millimetres across a river.
    static const GeographicLib::AzimuthalEquidistant plane(GeographicLib::Geodesic::WGS84());
    double latitude = 0, longitude = 0, azimuth = 0, scale = 0;
    plane.Reverse(kOriginLatitude, kOriginLongitude, east, north, latitude, longitude, azimuth, scale);
    return {latitude, longitude};
}

QString SimulatedRiver::middleSectionText() const {
    const auto [latitude1, longitude1] = latitudeLongitude({0, 0});
    const auto [latitude2, longitude2] = latitudeLongitude({0, width()});
    return QStringLiteral("%1,%2,%3,%4")
        .arg(latitude1, 0, 'f', 7)
        .arg(longitude1, 0, 'f', 7)
        .arg(latitude2, 0, 'f', 7)
        .arg(longitude2, 0, 'f', 7);
}

QString SimulatedRiver::report() const {
    if (!enabled()) return QStringLiteral("river off");
    return QStringLiteral("river middle %1 width %2 area %3 discharge %4 mean/surface %5")
        .arg(middleSectionText())
        .arg(width(), 0, 'f', 3)
        .arg(area(), 0, 'f', 3)
        .arg(trueDischarge(), 0, 'f', 4)
        .arg(meanToSurfaceRatio(), 0, 'f', 4);
}

}  // namespace norvik
