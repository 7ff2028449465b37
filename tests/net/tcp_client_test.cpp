#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

#include "net/message.h"
#include "net/tcp_client.h"
#include "test_support.h"

using namespace norvik;
using norvik::testing::RelayProcess;
using norvik::testing::waitUntil;

namespace {

constexpr int kCycleMs = 50;
constexpr int kInactivityMs = 100;

// A client wired like the login dialog wires it: one connection, the
// reconnect check in every maintenance cycle.
struct LinkFixture {
    explicit LinkFixture(quint16 port) : client(nullptr, kCycleMs) {
        client.setReceiveHandler([this](const Delivery& delivery) { deliveries.push_back(delivery); });
        client.setConnectedHandler([this](RemoteContext&) { ++connections; });
        client.open();
        context = client.add();
        context->setHost(QStringLiteral("localhost"));  // a name, resolved when connecting
        context->setPort(port);
        context->connectAsync();
        context->setAsyncCycleHandler([this](RemoteContext& connection) {
            reconnectCheck(connection, client, kInactivityMs);
        });
    }
    bool connected() { return waitUntil([&] { return context->state() == LinkState::Connected; }); }

    TcpClient client;
    RemoteContext* context = nullptr;
    std::vector<Delivery> deliveries;
    int connections = 0;
};

const QByteArray kDemoLogin =
    MessageBuilder::build("login", {{"name", "demo"}, {"passwd", "FE01CE2A7FBAC8FAFAED7C982A04E229"}, {"type", "ui"}});

TEST(TcpClient, ExchangesMessagesWithTheRelay) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    LinkFixture link(relay.port());
    ASSERT_TRUE(link.connected());
    EXPECT_TRUE(waitUntil([&] { return link.connections == 1; }));
    EXPECT_TRUE(link.context->send(kDemoLogin));
    ASSERT_TRUE(waitUntil([&] { return !link.deliveries.empty(); }));
    EXPECT_EQ(link.deliveries[0].bytes, QByteArray(R"({"action":"login","status":"OK"})"));
    EXPECT_TRUE(relay.waitForLog(QString::fromUtf8("recv #1 " + kDemoLogin)));
}

TEST(TcpClient, SendWhileNotConnectedReturnsFalseAndSendsNothing) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    relay.command(QStringLiteral("refuse 100000"));
    ASSERT_TRUE(relay.waitForLog(QStringLiteral("done refuse")));
    LinkFixture link(relay.port());
    EXPECT_FALSE(link.context->send(kDemoLogin));
    waitUntil([&] { return link.context->state() == LinkState::Disconnected; });
    EXPECT_FALSE(link.context->send(kDemoLogin));
    EXPECT_FALSE(relay.waitForLog(QStringLiteral("recv"), 300));
}

TEST(TcpClient, ServerDownAtStartConnectsWithinTwoCyclesOnceUp) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    relay.command(QStringLiteral("refuse 400"));
    ASSERT_TRUE(relay.waitForLog(QStringLiteral("done refuse")));
    LinkFixture link(relay.port());
    // A fixed window inside the refusal, not a wait for a condition.
    QTest::qWait(250);
    EXPECT_NE(link.context->state(), LinkState::Connected);
    EXPECT_EQ(link.connections, 0);
    EXPECT_TRUE(waitUntil([&] { return link.connections == 1; }, 400 + 2 * 2 * kCycleMs + 1000));
}

TEST(TcpClient, DroppedConnectionIsReconnectedByTheCycle) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    LinkFixture link(relay.port());
    ASSERT_TRUE(waitUntil([&] { return link.connections == 1; }));
    // The client is connected once the kernel accepts; the relay has a
    // session to drop only once it has taken the connection.
    ASSERT_TRUE(relay.waitForLog(QStringLiteral("open #1")));
    relay.command(QStringLiteral("drop"));
    EXPECT_TRUE(waitUntil([&] { return link.connections == 2; }));
    EXPECT_TRUE(link.context->send(kDemoLogin));
    EXPECT_TRUE(waitUntil([&] { return !link.deliveries.empty(); }));
}

TEST(TcpClient, TwoRepliesInOneWriteAndOneReplySplitArriveAsWholeMessages) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    LinkFixture link(relay.port());
    ASSERT_TRUE(link.connected());
    link.context->send(kDemoLogin);
    ASSERT_TRUE(waitUntil([&] { return link.deliveries.size() == 1; }));
    relay.command(QStringLiteral("coalesce on"));
    ASSERT_TRUE(relay.waitForLog(QStringLiteral("done coalesce")));
    link.context->send(MessageBuilder::build("hb", {{"type", "ui"}, {"uiname", "demo"}}));
    link.context->send(MessageBuilder::build("hb", {{"type", "ui"}, {"uiname", "demo"}}));
    ASSERT_TRUE(waitUntil([&] { return link.deliveries.size() == 3; }));
    relay.command(QStringLiteral("coalesce off"));
    relay.command(QStringLiteral("split on"));
    ASSERT_TRUE(relay.waitForLog(QStringLiteral("done split")));
    link.context->send(MessageBuilder::build("hb", {{"type", "ui"}, {"uiname", "demo"}}));
    ASSERT_TRUE(waitUntil([&] { return link.deliveries.size() == 4; }));
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(link.deliveries[i].bytes, QByteArray(R"({"action":"hb"})"));
        EXPECT_FALSE(link.deliveries[i].unparseable);
    }
}

TEST(TcpClient, MessagesAfterAMalformedOneArrive) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    LinkFixture link(relay.port());
    ASSERT_TRUE(link.connected());
    link.context->send(kDemoLogin);
    ASSERT_TRUE(waitUntil([&] { return link.deliveries.size() == 1; }));
    const QByteArray malformed = R"({"action":"info","context":"5" inch"})";
    const QByteArray first = R"({"action":"hb"})";
    const QByteArray second = R"({"action":"info","context":"after"})";
    relay.command(QString::fromUtf8("say " + malformed + first + second));
    ASSERT_TRUE(waitUntil([&] { return link.deliveries.size() == 4; }));
    EXPECT_EQ(link.deliveries[1].bytes, malformed);
    EXPECT_TRUE(link.deliveries[1].unparseable);
    EXPECT_EQ(link.deliveries[2].bytes, first);
    EXPECT_FALSE(link.deliveries[2].unparseable);
    EXPECT_EQ(link.deliveries[3].bytes, second);
    EXPECT_FALSE(link.deliveries[3].unparseable);
}

TEST(TcpClient, CloseShutsDownAndClears) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    LinkFixture link(relay.port());
    ASSERT_TRUE(link.connected());
    link.context->setAutoReConnect(false);
    link.context->close();
    EXPECT_TRUE(link.client.waitForContext(3000));
    EXPECT_TRUE(relay.waitForLog(QStringLiteral("close #1")));
    link.client.clearContexts();
    EXPECT_EQ(link.client.count(), 0);
    link.client.close(1000);
    EXPECT_FALSE(link.client.isActive());
}

}  // namespace
