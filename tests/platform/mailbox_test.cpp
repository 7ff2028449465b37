#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/mailbox.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

TEST(Mailbox, FunctionsFromManyThreadsRunOnItsThreadInTheOrderEachThreadPosted) {
    Mailbox mailbox;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> ran{0};
    bool offThread = false;
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kThreads; ++sender) {
        senders.emplace_back([&, sender] {
            for (int i = 0; i < kEach; ++i) {
                mailbox.post([&, sender, i] {
                    offThread = offThread || QThread::currentThread() != mailbox.thread();
                    seen[static_cast<size_t>(sender)].push_back(i);
                    ++ran;
                });
            }
        });
    }
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(waitUntil([&] { return ran == kThreads * kEach; }));
    EXPECT_FALSE(offThread);
    for (const auto& numbers : seen) {
        ASSERT_EQ(numbers.size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(numbers[static_cast<size_t>(i)], i);
    }
}

TEST(Mailbox, PostAndWaitReturnsOnceTheFunctionRanOnTheMailboxThread) {
    EventThread thread;
    Mailbox mailbox;
    mailbox.moveToThread(&thread);
    thread.start();
    QThread* ranOn = nullptr;
    int value = 0;
    mailbox.postAndWait([&] {
        ranOn = QThread::currentThread();
        value = 7;
    });
    EXPECT_EQ(ranOn, &thread);
    EXPECT_EQ(value, 7);
    // On the mailbox's own thread it runs at once instead of waiting for itself.
    bool nestedRan = false;
    mailbox.postAndWait([&] { mailbox.postAndWait([&] { nestedRan = true; }); });
    EXPECT_TRUE(nestedRan);
    thread.quitAndWait();
}

// A function that waits in an event loop of its own for a later one.
TEST(Mailbox, ALaterFunctionRunsInsideANestedEventLoopAndNothingRunsTwice) {
    Mailbox mailbox;
    std::vector<int> order;
    mailbox.post([&] {
        order.push_back(1);
        mailbox.post([&] { order.push_back(3); });
        QEventLoop loop;
        mailbox.post([&] { loop.quit(); });
        loop.exec();
        order.push_back(2);
    });
    mailbox.post([&] { order.push_back(4); });
    ASSERT_TRUE(waitUntil([&] { return order.size() == 4; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 4, 3, 2}));
}

TEST(Mailbox, WhatIsStillQueuedWhenItIsDeletedIsDroppedAndAFunctionMayDeleteIt) {
    auto mailbox = std::make_unique<Mailbox>();
    bool ran = false;
    mailbox->post([&] { ran = true; });
    mailbox.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);

    auto* owner = new Mailbox;
    bool after = false;
    owner->post([owner] { delete owner; });
    owner->post([&] { after = true; });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(after);
}

}  // namespace
