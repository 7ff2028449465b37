#include "sim/simulated_river.h"

#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>

#include <cmath>

#include "support/test_support.h"

namespace norvik {
namespace {

TEST(SimulatedRiver, TrueDischargeOfClosedForms) {
    // With the bank exponent 1 the surface velocity is a parabola whose mean
    // across the channel is 2/3 of the centre's; the mean down each vertical
    // is 7/8 of the surface.
    struct Case {
        const char* shape;
        double discharge;
        double area;
    };
    const Case cases[] = {
        {"rectangular 40 3", 7.0 / 8 * 1.2 * 2.0 / 3 * 40 * 3, 120},
        // ∫ 4y(W−y)/W² · depth over a triangle: 5/12 of W·D.
        {"triangular 40 4", 7.0 / 8 * 1.2 * 5.0 / 12 * 40 * 4, 80},
        {"table 10:2,50:2", 7.0 / 8 * 1.2 * 2.0 / 3 * 40 * 2, 80},
    };
    for (const Case& c : cases) {
        SimulatedRiver river;
        ASSERT_TRUE(river.setOption("river", c.shape)) << c.shape;
        ASSERT_TRUE(river.setOption("river-velocity", "1.2 1"));
        EXPECT_NEAR(river.width(), 40, 1e-12) << c.shape;
        EXPECT_NEAR(river.area(), c.area, 1e-9) << c.shape;
        EXPECT_NEAR(river.trueDischarge(), c.discharge, 1e-5 * c.discharge) << c.shape;
        EXPECT_EQ(river.surfaceVelocityAt(0), 0);
        EXPECT_EQ(river.surfaceVelocityAt(40), 0);
        EXPECT_NEAR(river.surfaceVelocityAt(20), 1.2, 1e-12);
    }
}

TEST(SimulatedRiver, RunsMoveAcrossOrDownTheChannel) {
    SimulatedRiver river;
    ASSERT_TRUE(river.setOption("river", "triangular 20 2"));
    ASSERT_TRUE(river.setOption("river-velocity", "1.5"));
    ASSERT_TRUE(river.setOption("river-run", "sounding"));
    EXPECT_EQ(river.placeAt(10).y, 5);
    EXPECT_EQ(river.placeAt(10).x, 0);
    EXPECT_EQ(river.placeAt(1000).y, 20);
    EXPECT_NEAR(river.depthAt(5), 1, 1e-12);

    ASSERT_TRUE(river.setOption("river-run", "float 5 30"));
    const double velocity = river.surfaceVelocityAt(5);
    EXPECT_NEAR(velocity, 1.5 * std::sqrt(0.75), 1e-12);
    EXPECT_NEAR(river.placeAt(0).x, -30, 1e-12);
    EXPECT_NEAR(river.placeAt(20).x, -30 + 20 * velocity, 1e-12);
    EXPECT_EQ(river.placeAt(20).y, 5);

    // Downstream is the flow's bearing, 160°: south and a little east.
    const auto [latitude0, longitude0] = SimulatedRiver::latitudeLongitude({0, 0});
    const auto [latitude1, longitude1] = SimulatedRiver::latitudeLongitude({100, 0});
    EXPECT_LT(latitude1, latitude0);
    EXPECT_GT(longitude1, longitude0);
    EXPECT_EQ(river.middleSectionText().split(',').size(), 4);
}

// As one GPS float is used: from where the device was, carried along the
// bank path (3 m beyond the first bank) to above the release point and out
// across to it, drifting down, and carried back up once far enough below.
TEST(SimulatedRiver, AFloatRunCanBeginAwayFromItsReleaseAndReturn) {
    SimulatedRiver river;
    ASSERT_TRUE(river.setOption("river", "rectangular 40 3"));
    ASSERT_TRUE(river.setOption("river-velocity", "1.2 0.5"));
    ASSERT_TRUE(river.setOption("river-run", "float 20 30"));
    ASSERT_TRUE(river.setOption("river-carry", "on 2"));
    ASSERT_TRUE(river.setOption("river-return", "on 25"));
    river.beginRun({35, 10});
    // Across to the bank path (13 m), up it (65 m), out to the release point (23 m), at 2 m/s.
    EXPECT_NEAR(river.placeAt(0).x, 35, 1e-12);
    EXPECT_NEAR(river.placeAt(6.5).y, -3, 1e-12);
    EXPECT_NEAR(river.placeAt(6.5 + 20).x, 35 - 40, 1e-12);
    EXPECT_NEAR(river.placeAt(6.5 + 32.5).x, -30, 1e-12);
    const double carried = (13 + 65 + 23) / 2.0;
    EXPECT_NEAR(river.placeAt(carried).y, 20, 1e-12);
    EXPECT_NEAR(river.placeAt(carried).x, -30, 1e-12);
    // Drifting at the surface velocity.
    EXPECT_NEAR(river.placeAt(carried + 10).x, -30 + 12, 1e-12);
    EXPECT_NEAR(river.placeAt(carried + 10).y, 20, 1e-12);
    // 25 m below the middle section it is taken across and up the bank path, and stays.
    const double drifted = carried + 55 / 1.2;
    EXPECT_NEAR(river.placeAt(drifted + 5).x, 25, 1e-9);
    EXPECT_NEAR(river.placeAt(drifted + 5).y, 10, 1e-9);
    ASSERT_TRUE(river.runDuration());
    EXPECT_NEAR(*river.runDuration(), drifted + (23 + 55) / 2.0, 1e-9);
    EXPECT_NEAR(river.placeAt(*river.runDuration() + 100).x, -30, 1e-9);
    EXPECT_NEAR(river.placeAt(*river.runDuration() + 100).y, -3, 1e-9);
    // Without the options, the run is what it was: from the release point on.
    ASSERT_TRUE(river.setOption("river-carry", "off"));
    ASSERT_TRUE(river.setOption("river-return", "off"));
    EXPECT_NEAR(river.placeAt(0).x, -30, 1e-12);
    EXPECT_NEAR(river.placeAt(1000).x, -30 + 1200, 1e-9);
    EXPECT_FALSE(river.runDuration());
}

TEST(SimulatedRiver, TheSoundingBoatDriftsWhileItCrosses) {
    SimulatedRiver river;
    ASSERT_TRUE(river.setOption("river", "rectangular 40 3"));
    ASSERT_TRUE(river.setOption("river-run", "sounding"));
    ASSERT_TRUE(river.setOption("river-sounding-drift", "12"));
    EXPECT_EQ(river.placeAt(0).x, 0);
    EXPECT_NEAR(river.placeAt(40).x, 6, 1e-12);
    EXPECT_NEAR(river.placeAt(80).x, 12, 1e-12);
    EXPECT_NEAR(river.placeAt(80).y, 40, 1e-12);
    EXPECT_NEAR(*river.runDuration(), 80, 1e-12);
}

// Places are metres on the WGS-84 ellipsoid, as GeographicLib measures them.
TEST(SimulatedRiver, PlacesAreMetresOnTheGround) {
    const GeographicLib::Geodesic& geodesic = GeographicLib::Geodesic::WGS84();
    const auto [latitude0, longitude0] = SimulatedRiver::latitudeLongitude({0, 0});
    for (const SimulatedRiver::Place place : {SimulatedRiver::Place{0, 40}, SimulatedRiver::Place{-50, 0},
                                              SimulatedRiver::Place{30, 20}}) {
        const auto [latitude, longitude] = SimulatedRiver::latitudeLongitude(place);
        double metres = 0;
        geodesic.Inverse(latitude0, longitude0, latitude, longitude, metres);
        EXPECT_NEAR(metres, std::hypot(place.x, place.y), 1e-6);
    }
}

TEST(SimulatedRiver, RefusesWhatItCannotTake) {
    SimulatedRiver river;
    const std::pair<const char*, const char*> bad[] = {
        {"river", "square 4 4"}, {"river", "rectangular 0 3"}, {"river", "rectangular 40"}, {"river", "table 0:1,0:2"},
        {"river", "table 0:1"},  {"river", "table 0:1,5:-2"},  {"river-velocity", "fast"},  {"river-velocity", "1 0"},
        {"river-run", "float"},  {"river-run", "float 3 -10"}, {"river-noise", "-1"},       {"riverbank", "on"},
        {"river-carry", "yes"},  {"river-carry", "on -1"},     {"river-carry", "off 2"},    {"river-return", "on x"},
        {"river-sounding-drift", "-3"},
    };
    for (const auto& [name, value] : bad) EXPECT_FALSE(river.setOption(name, value)) << name << " " << value;
    EXPECT_FALSE(river.enabled());
    ASSERT_TRUE(river.setOption("river", "rectangular 10 1"));
    EXPECT_TRUE(river.enabled());
    ASSERT_TRUE(river.setOption("river", "off"));
    EXPECT_FALSE(river.enabled());
    EXPECT_EQ(river.report(), "river off");
}

TEST(SimulatedRiver, TheRelayReportsItsRiverWhenToldOne) {
    testing::RelayProcess relay;
    ASSERT_TRUE(relay.start());
    relay.command("device river rectangular 40 3");
    relay.command("device river-velocity 1.2 1");
    ASSERT_TRUE(relay.waitForLog("discharge 84.0000"));
    const QStringList log = relay.log();
    const auto line =
        std::find_if(log.rbegin(), log.rend(), [](const QString& l) { return l.contains("discharge 84"); });
    EXPECT_TRUE(line->contains("width 40.000 area 120.000")) << line->toStdString();
    EXPECT_TRUE(line->contains("mean/surface 0.8750")) << line->toStdString();
}

}  // namespace
}  // namespace norvik
