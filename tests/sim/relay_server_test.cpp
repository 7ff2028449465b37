#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace norvik::testing;

namespace {

// The relay as the tests run it under ThreadSanitizer: inside the test, on a
// thread of its own, deleted when the test stops it.
TEST(RelayServer, StoppedWithAClientConnectedItClosesTheConnection) {
    RelayProcess relay(RelayProcess::Mode::InProcess);
    ASSERT_TRUE(relay.start());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, relay.port());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(relay.waitForLog(QStringLiteral("open #1")));
    relay.stop();
    EXPECT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
}

}  // namespace
