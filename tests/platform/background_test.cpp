#include <QThread>

#include <gtest/gtest.h>

#include <memory>

#include "platform/background.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

TEST(Background, WorkRunsOffTheInterfaceThreadAndItsResultComesBackOnIt) {
    QObject receiver;
    QThread* workThread = nullptr;
    QThread* doneThread = nullptr;
    int result = 0;
    runInBackground(
        &receiver,
        [&workThread] {
            workThread = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            doneThread = QThread::currentThread();
            result = value;
        });
    ASSERT_TRUE(waitUntil([&] { return result != 0; }));
    EXPECT_EQ(result, 42);
    EXPECT_NE(workThread, QThread::currentThread());
    EXPECT_EQ(doneThread, QThread::currentThread());
}

TEST(Background, AResultForAReceiverThatIsGoneIsDropped) {
    auto receiver = std::make_unique<QObject>();
    std::atomic<bool> release{false};
    std::atomic<bool> worked{false};
    bool delivered = false;
    runInBackground(
        receiver.get(),
        [&] {
            while (!release) QThread::msleep(1);
            worked = true;
            return 1;
        },
        [&](int) { delivered = true; });
    receiver.reset();
    release = true;
    ASSERT_TRUE(waitUntil([&] { return worked.load(); }));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}

}  // namespace
