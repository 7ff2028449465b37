#include "sim/simulated_device.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "measure/number_text.h"

namespace norvik {

namespace {

// The client measures on a sphere of this radius, so a drift of 1 m/s here
// reads as 1 m/s there.
constexpr double kEarthRadiusMetres = 6378137.0;
constexpr double kStartHeading = 65.0 * std::numbers::pi / 180.0;
constexpr double kMeanSpeed = 1.0;
constexpr double kLongestStepSeconds = 600;
constexpr int kLongestPeriodSeconds = 86400;
constexpr int kHighestRate = 1000;
constexpr double kHighestTimeScale = 1000;

std::optional<bool> switchValue(const QString& value) {
    const QString word = value.trimmed().toLower();
    if (word == u"on" || word == u"1" || word == u"true" || word == u"yes") return true;
    if (word.isEmpty() || word == u"off" || word == u"0" || word == u"false" || word == u"no") return false;
    return std::nullopt;
}

// Degrees as ddmm.mmmmm (or dddmm.mmmmm), rounded on the last minute digit
// so that 59.999999' never prints as 60.
QString degreesAndMinutes(double degrees, int degreeDigits) {
    constexpr qint64 kUnitsPerMinute = 100000;
    constexpr qint64 kUnitsPerDegree = 60 * kUnitsPerMinute;
    const qint64 units = std::llround(std::fabs(degrees) * kUnitsPerDegree);
    return QStringLiteral("%1%2.%3")
        .arg(units / kUnitsPerDegree, degreeDigits, 10, QChar(u'0'))
        .arg(units % kUnitsPerDegree / kUnitsPerMinute, 2, 10, QChar(u'0'))
        .arg(units % kUnitsPerMinute, 5, 10, QChar(u'0'));
}

int centimetres(double metres) { return static_cast<int>(std::clamp<long>(std::lround(metres * 100), 0, 0xFFFF)); }

double wave(double seconds, double period, double phase = 0) {
    return std::sin(2 * std::numbers::pi * seconds / period + phase);
}

}  // namespace

SimulatedDevice::SimulatedDevice(QString deviceId, Sink sink, std::optional<quint32> seed, const Clock* clock,
                                 QObject* parent)
    : QObject(parent),
      deviceId_(std::move(deviceId)),
      sink_(std::move(sink)),
      clock_(clock ? clock : &systemClock_),
      deviceClock_(*clock_),
      random_(seed ? *seed : std::random_device{}()),
      createdAt_(deviceClock_.now()) {
    connect(&positionTimer_, &QTimer::timeout, this, &SimulatedDevice::sendPosition);
    connect(&echoTimer_, &QTimer::timeout, this, &SimulatedDevice::sendEchoReading);
}

bool SimulatedDevice::handleCommand(const QString& context, const QString& ext) {
    if (context == u"startWork") {
        const auto period = decimalInteger(ext);
        if (!period || *period < 1 || *period > kLongestPeriodSeconds) return false;
        startWork(*period);
    } else if (context == u"stopWork") {
        stopWork();
    } else if (context == u"beep") {
        send("info", nullptr, QStringLiteral("设备 %1 蜂鸣").arg(deviceId_));
    } else if (context == u"power") {
        const double minutes = createdAt_.secsTo(deviceClock_.now()) / 60.0;
        const double voltage = std::max(3.30, 4.15 - 0.001 * minutes);
        signal_ = std::clamp(signal_ + static_cast<int>(std::lround(noise(2))), 12, 31);
        send("trans", "power", QStringLiteral("%1@%2").arg(voltage, 0, 'f', 2).arg(signal_));
    } else {
        return false;
    }
    return true;
}

QDateTime ScaledClock::now() const {
    const QDateTime base = base_.now();
    if (!baseOrigin_.isValid()) return base;
    return origin_.addMSecs(std::llround(static_cast<double>(baseOrigin_.msecsTo(base)) * scale_));
}

void ScaledClock::setScale(double scale) {
    origin_ = now();
    baseOrigin_ = base_.now();
    scale_ = scale;
}

bool SimulatedDevice::setOption(const QString& name, const QString& value) {
    if (name == u"time-scale") {
        const QString word = value.trimmed().toLower();
        double scale = 1;
        if (!word.isEmpty() && word != u"off") {
            const auto number = decimalNumber(word);
            if (!number || *number < 1 || *number > kHighestTimeScale) return false;
            scale = *number;
        }
        deviceClock_.setScale(scale);
        setSecondLengthMs(static_cast<int>(std::lround(1000 / scale)));
        return true;
    }
    if (name.startsWith(u"river")) {
        const SimulatedRiver::Place here = currentPlace();
        if (!river_.setOption(name, value)) return false;
        if (name == u"river" || name == u"river-run") beginRun(here);
        return true;
    }
    if (name == u"rate") {
        const QString word = value.trimmed().toLower();
        int rate = 0;
        if (!word.isEmpty() && word != u"off") {
            const auto number = decimalInteger(word);
            if (!number || *number < 0 || *number > kHighestRate) return false;
            rate = *number;
        }
        rate_ = rate;
        if (working_) restartTimers();
        return true;
    }
    if (name == u"hemisphere") {
        const QString letters = value.trimmed().toUpper();
        if (letters == u"OFF") {
            south_ = west_ = false;
            return true;
        }
        const bool valid =
            std::all_of(letters.begin(), letters.end(), [](QChar c) { return QStringView(u"NSEW").contains(c); });
        if (!valid || (letters.contains(u'N') && letters.contains(u'S')) ||
            (letters.contains(u'E') && letters.contains(u'W'))) {
            return false;
        }
        south_ = letters.contains(u'S');
        west_ = letters.contains(u'W');
        return true;
    }
    if (name == u"malformed") {
        if (const auto on = switchValue(value)) {
            malformed_ = *on ? Fields | Time | Coordinate | Echo : 0;
            malformedTurn_ = 0;
            return true;
        }
        unsigned kinds = 0;
        const QStringList words = value.trimmed().toLower().replace(u'+', u',').split(u',');
        for (const QString& word : words) {
            const QString kind = word.trimmed();
            if (kind == u"all") kinds |= Fields | Time | Coordinate | Echo;
            else if (kind == u"fields") kinds |= Fields;
            else if (kind == u"time") kinds |= Time;
            else if (kind == u"coordinate") kinds |= Coordinate;
            else if (kind == u"echo") kinds |= Echo;
            else return false;
        }
        malformed_ = kinds;
        malformedTurn_ = 0;
        return true;
    }
    bool* flag = name == u"samesecond"   ? &sameSecond_
                 : name == u"nofix"      ? &noFix_
                 : name == u"short-echo" ? &shortEcho_
                                         : nullptr;
    if (!flag) return false;
    const auto on = switchValue(value);
    if (!on) return false;
    *flag = *on;
    return true;
}

int SimulatedDevice::positionIntervalMs() const {
    if (!working_) return 0;
    if (rate_ > 0) return std::max(1, secondLengthMs_ / rate_);
    return periodSeconds_ * secondLengthMs_;
}

void SimulatedDevice::setSecondLengthMs(int milliseconds) {
    secondLengthMs_ = std::max(1, milliseconds);
    if (working_) restartTimers();
}

SimulatedRiver::Place SimulatedDevice::currentPlace() const {
    if (!river_.enabled() || !runStart_.isValid()) return riverPlace_;
    return river_.placeAt(runStart_.msecsTo(deviceClock_.now()) / 1000.0);
}

void SimulatedDevice::beginRun(SimulatedRiver::Place from) {
    // A run that carries its float there begins where the device is.
    riverPlace_ = from;
    runStart_ = deviceClock_.now();
    river_.beginRun(from);
}

void SimulatedDevice::startWork(int periodSeconds) {
    periodSeconds_ = periodSeconds;
    if (!working_) lastMove_ = deviceClock_.now();
    beginRun(currentPlace());
    working_ = true;
    restartTimers();
    sendPosition();
    sendEchoReading();
}

void SimulatedDevice::stopWork() {
    working_ = false;
    positionTimer_.stop();
    echoTimer_.stop();
}

void SimulatedDevice::restartTimers() {
    positionTimer_.start(positionIntervalMs());
    echoTimer_.start(secondLengthMs_);
}

void SimulatedDevice::sendPosition() {
    const QDateTime now = deviceClock_.now();
    moveTo(now);
    const QString text = positionText(now);
    send("trans", "gps", text);
    if (sameSecond_) send("trans", "gps", text);
}

void SimulatedDevice::sendEchoReading() { send("trans", "water", echoText(deviceClock_.now())); }

double SimulatedDevice::noise(double spread) { return std::normal_distribution<double>(0.0, spread)(random_); }

void SimulatedDevice::moveTo(const QDateTime& now) {
    if (river_.enabled()) {
        const auto place = river_.placeAt(runStart_.msecsTo(now) / 1000.0);
        auto [latitude, longitude] = SimulatedRiver::latitudeLongitude(place);
        const double spread = river_.noiseSpread();
        latitude += noise(spread) / kEarthRadiusMetres * 180 / std::numbers::pi;
        longitude += noise(spread) / (kEarthRadiusMetres * std::cos(latitude * std::numbers::pi / 180)) * 180 /
                     std::numbers::pi;
        latitude_ = latitude;
        longitude_ = longitude;
        lastMove_ = now;
        return;
    }
    if (!lastMove_.isValid()) lastMove_ = now;
    const double seconds = std::clamp(lastMove_.msecsTo(now) / 1000.0, 0.0, kLongestStepSeconds);
    lastMove_ = now;
    if (seconds <= 0) return;

    // A river bends gently: the heading swings on two wavelengths of course.
    const double heading = kStartHeading + 0.5 * wave(courseMetres_, 600) + 0.15 * wave(courseMetres_, 170, 1);
    const double speed = std::clamp(kMeanSpeed + noise(0.05), 0.8, 1.2);
    const double metres = speed * seconds;
    const double north = metres * std::cos(heading);
    const double east = metres * std::sin(heading);
    latitude_ += north / kEarthRadiusMetres * 180 / std::numbers::pi;
    longitude_ += east / (kEarthRadiusMetres * std::cos(latitude_ * std::numbers::pi / 180)) * 180 / std::numbers::pi;
    courseMetres_ += metres;
}

QString SimulatedDevice::positionText(const QDateTime& now) {
    const QString time = now.toUTC().time().toString(QStringLiteral("hhmmss")) + QStringLiteral(".00");
    const QString latitudeLetter = south_ ? QStringLiteral("S") : QStringLiteral("N");
    const QString longitudeLetter = west_ ? QStringLiteral("W") : QStringLiteral("E");
    satellites_ = std::clamp(satellites_ + static_cast<int>(std::lround(noise(0.4))), 6, 12);
    const double hdop = std::clamp(0.9 + noise(0.1), 0.6, 1.5);
    const double altitude = 545.4 + noise(0.2);

    QStringList fields{time,
                       degreesAndMinutes(latitude_, 2),
                       latitudeLetter,
                       degreesAndMinutes(longitude_, 3),
                       longitudeLetter,
                       QStringLiteral("1"),
                       QStringLiteral("%1").arg(satellites_, 2, 10, QChar(u'0')),
                       QString::number(hdop, 'f', 1),
                       QString::number(altitude, 'f', 1)};
    if (noFix_) {
        fields[1] = QStringLiteral("0000.0000");
        fields[3] = QStringLiteral("00000.0000");
        fields[5] = QStringLiteral("0");
        fields[6] = QStringLiteral("00");
        fields[7] = QStringLiteral("99.9");
        fields[8] = QStringLiteral("0.0");
    }

    const unsigned positionKinds = malformed_ & (Fields | Time | Coordinate);
    if (positionKinds != 0) {
        unsigned kind = 0;
        while (kind == 0) {
            const unsigned candidate = 1u << (malformedTurn_++ % 3);
            if (positionKinds & candidate) kind = candidate;
        }
        if (kind == Fields) fields = fields.mid(0, 6);
        if (kind == Time) fields[0] = QStringLiteral("250000.00");
        if (kind == Coordinate) fields[1] = QStringLiteral("12.5");
    }
    return fields.join(u',');
}

QString SimulatedDevice::echoText(const QDateTime& now) {
    // A bottom that rises and falls smoothly, a target in the water above it
    // and the second bottom echo at twice the depth: nearest < strongest < farthest.
    const double t = createdAt_.msecsTo(now) / 1000.0;
    const double bottom =
        river_.enabled()
            ? std::max(0.05, river_.depthAt(river_.placeAt(runStart_.msecsTo(now) / 1000.0).y) + noise(0.02))
            : 6.0 + 2.5 * wave(t, 300) + 0.6 * wave(t, 47, 1);
    const double nearest = 0.45 * bottom + 0.3 * wave(t, 23);
    const double farthest = 2 * bottom + 0.2 * wave(t, 31);
    const int strengthNear = 0x0180 + static_cast<int>(std::lround(40 * wave(t, 13)));
    const int strengthBottom = 0x0F00 + static_cast<int>(std::lround(200 * wave(t, 17)));

    QByteArray block(12, '\0');
    auto put16 = [&block](int index, int value) {
        block[index] = static_cast<char>((value >> 8) & 0xFF);
        block[index + 1] = static_cast<char>(value & 0xFF);
    };
    block[0] = static_cast<char>(0xAA);
    put16(1, centimetres(nearest));
    put16(3, strengthNear);
    put16(5, centimetres(bottom));
    put16(7, strengthBottom);
    put16(9, centimetres(farthest));
    int sum = 0;
    for (int i = 0; i < 11; ++i) sum += static_cast<unsigned char>(block[i]);
    block[11] = static_cast<char>(sum & 0xFF);

    QString text = QString::fromLatin1(block.toHex().toUpper());
    if (shortEcho_) text.truncate(20);
    if (malformed_ & Echo) text.replace(0, 2, QStringLiteral("ZZ"));
    return text;
}

void SimulatedDevice::send(const char* action, const char* ext, const QString& context) {
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["action"] = action;
    if (ext) message["ext"] = ext;
    message["context"] = context.toStdString();
    const std::string text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (sink_) sink_(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace norvik
