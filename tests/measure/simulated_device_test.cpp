#include "sim/simulated_device.h"

#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "measure/echo_targets.h"
#include "measure/geo_distance.h"
#include "measure/gps_decode.h"
#include "measure/measure_error.h"
#include "measure/track_metrics.h"
#include "decoded_fix.h"
#include "support/test_support.h"

namespace norvik {
namespace {

using testing::DecodedFix;
using testing::ManualClock;
using testing::decodeFix;

// The device under test with everything it sends, parsed, in order.
struct Bench {
    ManualClock clock{QDateTime(QDate(2024, 5, 1), QTime(4, 35, 20))};
    std::vector<QByteArray> sent;
    SimulatedDevice device{QStringLiteral("NV-0001"), [this](const QByteArray& bytes) { sent.push_back(bytes); }, 7,
                           &clock};

    nlohmann::ordered_json message(size_t index) const { return nlohmann::ordered_json::parse(sent.at(index)); }
    QString context(size_t index) const { return QString::fromStdString(message(index)["context"].get<std::string>()); }
    std::string ext(size_t index) const { return message(index).value("ext", ""); }
    size_t count(const std::string& ext) const {
        size_t n = 0;
        for (size_t i = 0; i < sent.size(); ++i) n += this->ext(i) == ext;
        return n;
    }
    QStringList contexts(const std::string& ext) const {
        QStringList texts;
        for (size_t i = 0; i < sent.size(); ++i) {
            if (this->ext(i) == ext) texts << context(i);
        }
        return texts;
    }
    void tick(int seconds = 1) { clock.moment = clock.moment.addSecs(seconds); }
};

TEST(SimulatedDevice, BeepIsAnInformationLine) {
    Bench bench;
    ASSERT_TRUE(bench.device.handleCommand("beep", ""));
    ASSERT_EQ(bench.sent.size(), 1u);
    EXPECT_EQ(QString::fromUtf8(bench.sent[0]), QStringLiteral(R"({"action":"info","context":"设备 NV-0001 蜂鸣"})"));
}

TEST(SimulatedDevice, PowerIsVoltageAndSignalWithTheVoltageDroppingOverTime) {
    Bench bench;
    ASSERT_TRUE(bench.device.handleCommand("power", ""));
    bench.tick(3 * 3600);
    ASSERT_TRUE(bench.device.handleCommand("power", ""));
    ASSERT_EQ(bench.sent.size(), 2u);

    EXPECT_TRUE(bench.sent[0].startsWith(R"({"action":"trans","ext":"power","context":")")) << bench.sent[0].data();
    const QRegularExpression form(QStringLiteral(R"(^(\d\.\d\d)@(\d{1,2})$)"));
    const auto first = form.match(bench.context(0));
    const auto later = form.match(bench.context(1));
    ASSERT_TRUE(first.hasMatch()) << bench.context(0).toStdString();
    ASSERT_TRUE(later.hasMatch()) << bench.context(1).toStdString();
    EXPECT_LT(later.captured(1).toDouble(), first.captured(1).toDouble());
    EXPECT_GE(later.captured(1).toDouble(), 3.3);
}

TEST(SimulatedDevice, StartWorkSendsAFixAndAnEchoReadingAtOnce) {
    Bench bench;
    ASSERT_TRUE(bench.device.handleCommand("startWork", "1"));
    EXPECT_TRUE(bench.device.isWorking());
    ASSERT_EQ(bench.sent.size(), 2u);
    EXPECT_TRUE(bench.sent[0].startsWith(R"({"action":"trans","ext":"gps","context":")")) << bench.sent[0].data();
    EXPECT_TRUE(bench.sent[1].startsWith(R"({"action":"trans","ext":"water","context":")")) << bench.sent[1].data();

    const DecodedFix fix = decodeFix(bench.context(0), bench.clock);
    ASSERT_TRUE(fix.decoded) << bench.context(0).toStdString();
    EXPECT_EQ(fix.time.time(), bench.clock.now().toUTC().time());
    EXPECT_EQ(fix.wd_dir, "N");
    EXPECT_EQ(fix.jd_dir, "E");
    EXPECT_LT(GetDistance(fix.wd, fix.jd, "36.6653", "117.3962"), 1.0);
    const QRegularExpression nineFields(
        QStringLiteral(R"(^\d{6}\.00,\d{4}\.\d{5},N,\d{5}\.\d{5},E,1,\d\d,\d\.\d,\d+\.\d$)"));
    EXPECT_TRUE(nineFields.match(bench.context(0)).hasMatch()) << bench.context(0).toStdString();
}

TEST(SimulatedDevice, FixesDriftAboutOneMetreASecondAlongAMeanderingCourse) {
    Bench bench;
    bench.device.handleCommand("startWork", "1");
    for (int second = 0; second < 600; ++second) {
        bench.tick();
        bench.device.sendPosition();
    }
    const QStringList texts = bench.contexts("gps");
    ASSERT_EQ(texts.size(), 601);

    TrackMetrics metrics;
    DecodedFix previous = decodeFix(texts[0], bench.clock);
    ASSERT_TRUE(previous.decoded);
    const DecodedFix start = previous;
    metrics.startTrack(previous.time);
    double path = 0;
    for (int i = 1; i < texts.size(); ++i) {
        // Decoded with the clock at its final date; only the times of day differ.
        const DecodedFix fix = decodeFix(texts[i], bench.clock);
        ASSERT_TRUE(fix.decoded) << texts[i].toStdString();
        ASSERT_EQ(metrics.advance(fix.time), 1) << texts[i].toStdString();
        const double step = GetDistance(fix.wd, fix.jd, previous.wd, previous.jd);
        EXPECT_GT(step, 0.6) << i;
        EXPECT_LT(step, 1.4) << i;
        path += step;
        previous = fix;
    }
    EXPECT_NEAR(path / 600, 1.0, 0.1);
    const double straight = GetDistance(previous.wd, previous.jd, start.wd, start.jd);
    EXPECT_LT(straight, 0.995 * path) << "the course bends";
    EXPECT_GT(straight, 0.6 * path) << "the course goes somewhere";
}

TEST(SimulatedDevice, EchoRangesAreOrderedAndChangeSmoothly) {
    Bench bench;
    std::optional<EchoTargets> previous;
    const auto range = [](const std::optional<double>& value) { return value.value_or(-1); };
    double lowest = 1e9, highest = 0;
    for (int second = 0; second < 300; ++second) {
        bench.device.sendEchoReading();
        const QString text = bench.contexts("water").back();
        ASSERT_GE(text.size(), 22);
        const EchoTargets targets = decodeEchoTargets(text);
        ASSERT_TRUE(targets.nearest && targets.strongest && targets.farthest) << text.toStdString();
        EXPECT_LT(*targets.nearest, *targets.strongest) << text.toStdString();
        EXPECT_LT(*targets.strongest, *targets.farthest) << text.toStdString();
        if (previous) {
            EXPECT_LT(std::abs(*targets.strongest - range(previous->strongest)), 0.5);
            EXPECT_LT(std::abs(*targets.nearest - range(previous->nearest)), 0.5);
            EXPECT_LT(std::abs(*targets.farthest - range(previous->farthest)), 1.0);
        }
        lowest = std::min(lowest, *targets.strongest);
        highest = std::max(highest, *targets.strongest);
        previous = targets;
        bench.tick();
    }
    EXPECT_GT(highest - lowest, 1.0) << "the depth varies";
}

TEST(SimulatedDevice, TimersSendUntilStopWork) {
    Bench bench;
    bench.device.setSecondLengthMs(5);
    ASSERT_TRUE(bench.device.handleCommand("startWork", "2"));
    EXPECT_EQ(bench.device.positionIntervalMs(), 10);
    ASSERT_TRUE(testing::waitUntil([&] { return bench.count("gps") >= 4 && bench.count("water") >= 4; }));

    ASSERT_TRUE(bench.device.handleCommand("stopWork", ""));
    EXPECT_FALSE(bench.device.isWorking());
    EXPECT_EQ(bench.device.positionIntervalMs(), 0);
    const size_t stoppedAt = bench.sent.size();
    QTest::qWait(60);
    EXPECT_EQ(bench.sent.size(), stoppedAt);
}

TEST(SimulatedDevice, RejectsUnknownCommandsAndBadPeriods) {
    Bench bench;
    for (const auto& [context, ext] : std::vector<std::pair<QString, QString>>{
             {"startWork", "0"}, {"startWork", "-1"}, {"startWork", "abc"}, {"startWork", ""}, {"startWork", "1.5"},
             {"startWork", "86401"}, {"startwork", "1"}, {"reboot", ""}}) {
        EXPECT_FALSE(bench.device.handleCommand(context, ext)) << context.toStdString() << " " << ext.toStdString();
    }
    EXPECT_FALSE(bench.device.isWorking());
    EXPECT_TRUE(bench.sent.empty());
    EXPECT_TRUE(bench.device.handleCommand("stopWork", "")) << "stopping a stopped device is fine";
    EXPECT_TRUE(bench.sent.empty());
}

TEST(SimulatedDeviceDrill, RateReplacesThePeriod) {
    Bench bench;
    bench.device.handleCommand("startWork", "5");
    EXPECT_EQ(bench.device.positionIntervalMs(), 5000);
    EXPECT_TRUE(bench.device.setOption("rate", "20"));
    EXPECT_EQ(bench.device.positionIntervalMs(), 50);
    EXPECT_FALSE(bench.device.setOption("rate", "fast"));
    EXPECT_FALSE(bench.device.setOption("rate", "1001"));
    EXPECT_EQ(bench.device.positionIntervalMs(), 50);
    EXPECT_TRUE(bench.device.setOption("rate", "0"));
    EXPECT_EQ(bench.device.positionIntervalMs(), 5000);
}

TEST(SimulatedDeviceDrill, SameSecondRepeatsEachFixWithinItsSecond) {
    Bench bench;
    ASSERT_TRUE(bench.device.setOption("samesecond", "on"));
    bench.device.sendPosition();
    const QStringList texts = bench.contexts("gps");
    ASSERT_EQ(texts.size(), 2);

    const DecodedFix first = decodeFix(texts[0], bench.clock);
    const DecodedFix repeat = decodeFix(texts[1], bench.clock);
    ASSERT_TRUE(first.decoded && repeat.decoded);
    TrackMetrics metrics;
    metrics.startTrack(first.time);
    EXPECT_EQ(metrics.advance(repeat.time), 0);
}

TEST(SimulatedDeviceDrill, NoFixSendsPositionsThatMeanNoPosition) {
    Bench bench;
    ASSERT_TRUE(bench.device.setOption("nofix", "1"));
    bench.device.sendPosition();
    const DecodedFix fix = decodeFix(bench.contexts("gps").front(), bench.clock);
    EXPECT_FALSE(fix.decoded);
    EXPECT_EQ(fix.labelInfo, QStringLiteral("卫星数：00,状态:0"));

    ASSERT_TRUE(bench.device.setOption("nofix", "off"));
    bench.device.sendPosition();
    EXPECT_TRUE(decodeFix(bench.contexts("gps").back(), bench.clock).decoded);
}

struct HemisphereCase {
    const char* value;
    const char* wd_dir;
    const char* jd_dir;
};

void PrintTo(const HemisphereCase& c, std::ostream* os) { *os << "\"" << c.value << "\""; }

class HemisphereDrill : public ::testing::TestWithParam<HemisphereCase> {};

TEST_P(HemisphereDrill, ChangesOnlyTheLetters) {
    const auto& c = GetParam();
    Bench bench;
    ASSERT_TRUE(bench.device.setOption("hemisphere", c.value));
    bench.device.sendPosition();
    const DecodedFix fix = decodeFix(bench.contexts("gps").front(), bench.clock);
    ASSERT_TRUE(fix.decoded);
    EXPECT_EQ(fix.wd_dir, c.wd_dir);
    EXPECT_EQ(fix.jd_dir, c.jd_dir);
    EXPECT_LT(GetDistance(fix.wd, fix.jd, "36.6653", "117.3962"), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HemisphereDrill,
                         ::testing::Values(HemisphereCase{"S", "S", "E"}, HemisphereCase{"W", "N", "W"},
                                           HemisphereCase{"SW", "S", "W"}, HemisphereCase{"", "N", "E"}));

TEST(SimulatedDeviceDrill, RejectsUnknownOptionsAndValues) {
    Bench bench;
    EXPECT_FALSE(bench.device.setOption("hemisphere", "NS"));
    EXPECT_FALSE(bench.device.setOption("hemisphere", "X"));
    EXPECT_FALSE(bench.device.setOption("nofix", "maybe"));
    EXPECT_FALSE(bench.device.setOption("malformed", "bogus"));
    EXPECT_FALSE(bench.device.setOption("turbo", "on"));
    bench.device.sendPosition();
    EXPECT_TRUE(decodeFix(bench.contexts("gps").front(), bench.clock).decoded) << "nothing changed";
}

enum class Outcome { False, Error };

struct MalformedCase {
    const char* value;
    std::vector<Outcome> positions;  // the outcomes of successive fixes
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << "\"" << c.value << "\""; }

class MalformedDrill : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDrill, PositionsFailTheWayTheyClaim) {
    const auto& c = GetParam();
    Bench bench;
    ASSERT_TRUE(bench.device.setOption("malformed", c.value));
    for (size_t i = 0; i < c.positions.size(); ++i) {
        bench.tick();
        bench.device.sendPosition();
        const QString text = bench.contexts("gps").back();
        if (c.positions[i] == Outcome::False) {
            const DecodedFix fix = decodeFix(text, bench.clock);
            EXPECT_FALSE(fix.decoded) << text.toStdString();
            EXPECT_TRUE(fix.labelInfo.isEmpty()) << "too few fields: " << text.toStdString();
        } else {
            EXPECT_THROW(decodeFix(text, bench.clock), MeasureError) << text.toStdString();
        }
    }
    bench.device.sendEchoReading();
    EXPECT_NO_THROW(decodeEchoTargets(bench.contexts("water").back())) << "echo readings stay whole";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDrill,
    ::testing::Values(MalformedCase{"fields", {Outcome::False, Outcome::False}},
                      MalformedCase{"time", {Outcome::Error, Outcome::Error}},
                      MalformedCase{"coordinate", {Outcome::Error, Outcome::Error}},
                      MalformedCase{"fields+time,coordinate",
                                    {Outcome::False, Outcome::Error, Outcome::Error, Outcome::False}}));

TEST(SimulatedDeviceDrill, MalformedEchoIsNotHexadecimal) {
    Bench bench;
    ASSERT_TRUE(bench.device.setOption("malformed", "echo"));
    bench.device.sendEchoReading();
    const QString text = bench.contexts("water").back();
    EXPECT_TRUE(text.startsWith("ZZ"));
    EXPECT_THROW(decodeEchoTargets(text), MeasureError);
    bench.device.sendPosition();
    EXPECT_TRUE(decodeFix(bench.contexts("gps").back(), bench.clock).decoded) << "positions stay whole";

    ASSERT_TRUE(bench.device.setOption("malformed", "off"));
    bench.device.sendEchoReading();
    EXPECT_NO_THROW(decodeEchoTargets(bench.contexts("water").back()));
}

TEST(SimulatedDeviceDrill, AllMalformedBreaksPositionsAndEchoes) {
    Bench bench;
    ASSERT_TRUE(bench.device.setOption("malformed", "on"));
    bench.device.sendPosition();
    EXPECT_FALSE(decodeFix(bench.contexts("gps").back(), bench.clock).decoded);
    bench.device.sendEchoReading();
    EXPECT_THROW(decodeEchoTargets(bench.contexts("water").back()), MeasureError);
}

TEST(SimulatedDeviceDrill, TimeScaleRunsTheDevicesClockFasterWithoutAJump) {
    Bench bench;
    auto fixTime = [&] {
        bench.device.sendPosition();
        return QTime::fromString(bench.contexts("gps").back().left(6), QStringLiteral("hhmmss"));
    };
    const QTime start = fixTime();
    ASSERT_TRUE(bench.device.setOption("time-scale", "20"));
    EXPECT_EQ(fixTime(), start) << "setting the scale does not move the clock";
    ASSERT_TRUE(bench.device.handleCommand("startWork", "1"));
    EXPECT_EQ(bench.device.positionIntervalMs(), 50);
    bench.tick(3);
    EXPECT_EQ(start.secsTo(fixTime()), 60);
    // A run on the river goes as fast: a float at 1.2 m/s covers 72 m in 3 s.
    ASSERT_TRUE(bench.device.setOption("river", "rectangular 40 3"));
    ASSERT_TRUE(bench.device.setOption("river-velocity", "1.2 0.5"));
    ASSERT_TRUE(bench.device.setOption("river-noise", "0"));
    ASSERT_TRUE(bench.device.setOption("river-run", "float 20 40"));
    bench.tick(3);
    bench.device.sendPosition();
    const DecodedFix fix = decodeFix(bench.contexts("gps").back(), bench.clock);
    const auto [latitude, longitude] = SimulatedRiver::latitudeLongitude({32, 20});
    EXPECT_LT(GetDistance(QString::number(latitude, 'f', 8), QString::number(longitude, 'f', 8), fix.wd, fix.jd), 0.2);

    ASSERT_TRUE(bench.device.setOption("time-scale", "off"));
    EXPECT_EQ(bench.device.positionIntervalMs(), 1000);
    const QTime before = fixTime();
    bench.tick(2);
    EXPECT_EQ(before.secsTo(fixTime()), 2);
    for (const char* bad : {"0", "0.5", "1001", "fast"}) EXPECT_FALSE(bench.device.setOption("time-scale", bad)) << bad;
}

TEST(SimulatedDeviceDrill, ShortEchoLacksOnlyTheFarthestRange) {
    Bench bench;
    ASSERT_TRUE(bench.device.setOption("short-echo", "on"));
    bench.device.sendEchoReading();
    const QString text = bench.contexts("water").back();
    EXPECT_LT(text.size(), 22);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]+$")).match(text).hasMatch()) << text.toStdString();
    const EchoTargets targets = decodeEchoTargets(text);
    EXPECT_TRUE(targets.nearest && targets.strongest);
    EXPECT_FALSE(targets.farthest.has_value());
}

}  // namespace
}  // namespace norvik
