// The idioms of the lowest layer: the hand-over from a worker to the owner thread, the life
// token, and the helper that calls a user's handler.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/call_handler.h"
#include "platform/hand_over.h"
#include "platform/life_token.h"
#include "tests/common/event_support.h"
#include "tests/common/watchdog.h"

namespace quorvalix::platform {
namespace {

using test::App;
using test::Pump;
using test::WaitFor;

// ---- THandOver ---------------------------------------------------------------------------------

TEST(HandOver, CallsRunOnTheOwnerThreadInOrderAndSendWaits) {
    App();
    test::TWatchdog watchdog("HandOver.CallsRunOnTheOwnerThreadInOrderAndSendWaits");
    THandOver handOver;
    std::vector<int> order;
    bool allOnOwner = true;
    const auto owner = std::this_thread::get_id();
    std::atomic<bool> sendSawItsCall{false};
    std::thread worker([&] {
        EXPECT_FALSE(handOver.OnOwnerThread());
        handOver.Post([&] {
            order.push_back(1);
            allOnOwner &= std::this_thread::get_id() == owner;
        });
        EXPECT_TRUE(handOver.Send([&] {
            order.push_back(2);
            allOnOwner &= std::this_thread::get_id() == owner;
        }));
        sendSawItsCall = order.size() == 2;  // read after Send returned: the call has run
        handOver.Finish();
    });
    EXPECT_TRUE(WaitFor([&] { return handOver.Finished(); }));
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(allOnOwner);
    EXPECT_TRUE(sendSawItsCall);
    EXPECT_EQ(handOver.SendCount(), 1);
}

TEST(HandOver, SendOnTheOwnerThreadRunsAtOnce) {
    App();
    THandOver handOver;
    bool ran = false;
    EXPECT_TRUE(handOver.Send([&] { ran = true; }));
    EXPECT_TRUE(ran);
    handOver.Cancel();
    EXPECT_FALSE(handOver.Send([&] { ran = false; }));
    EXPECT_TRUE(ran);
}

// The owner cancels without ever running its loop: the waiting worker is released, its call
// never runs, and nothing is accepted afterwards.
TEST(HandOver, CancelReleasesAWaitingWorkerAndDropsItsCall) {
    App();
    test::TWatchdog watchdog("HandOver.CancelReleasesAWaitingWorkerAndDropsItsCall");
    bool ran = false;
    std::atomic<int> sendResult{-1}, postResult{-1};
    {
        THandOver handOver;
        std::thread worker([&] {
            sendResult = handOver.Send([&] { ran = true; }) ? 1 : 0;
            postResult = handOver.Post([&] { ran = true; }) ? 1 : 0;
        });
        while (handOver.SendCount() == 0)
            std::this_thread::yield();
        handOver.Cancel();
        worker.join();
        EXPECT_TRUE(handOver.Cancelled());
    }
    Pump(20);  // the queued events die with the hand-over
    EXPECT_FALSE(ran);
    EXPECT_EQ(sendResult, 0);
    EXPECT_EQ(postResult, 0);
}

// A call that destroys its own hand-over (a handler that frees the socket or device): the worker
// is released, and the call returns into live memory.
TEST(HandOver, MayBeDestroyedFromInsideItsOwnCall) {
    App();
    test::TWatchdog watchdog("HandOver.MayBeDestroyedFromInsideItsOwnCall");
    auto handOver = std::make_unique<THandOver>();
    std::atomic<bool> released{false};
    bool ran = false;
    std::thread worker([&, raw = handOver.get()] {
        raw->Send([&] {
            handOver.reset();
            ran = true;
        });
        released = true;
    });
    EXPECT_TRUE(WaitFor([&] { return released.load(); }));
    worker.join();
    Pump(20);  // the deferred free of the event receiver
    EXPECT_TRUE(ran);
    EXPECT_EQ(handOver, nullptr);
}

// The owner waits for the worker without running its loop: Sends are served meanwhile, Posts
// still waiting are dropped; from inside the worker's own Send the worker is released first.
TEST(HandOver, ServeUntilFinishedServesSendsAndDropsPosts) {
    App();
    test::TWatchdog watchdog("HandOver.ServeUntilFinishedServesSendsAndDropsPosts");
    THandOver handOver;
    bool posted = false;
    int sends = 0;
    std::thread worker([&] {
        handOver.Post([&] { posted = true; });
        handOver.Send([&] {
            ++sends;
            handOver.ServeUntilFinished();  // waits for this very worker from inside its call
        });
        handOver.Send([&] { ++sends; });
        handOver.Finish();
    });
    handOver.ServeUntilFinished();
    worker.join();
    Pump(20);
    EXPECT_FALSE(posted);
    EXPECT_EQ(sends, 2);
}

// ---- TLifeToken --------------------------------------------------------------------------------

struct TWithToken {
    TLifeToken life;
};

TEST(LifeToken, AWatchSeesItsObjectDieAndCopiesHaveTokensOfTheirOwn) {
    auto object = std::make_unique<TWithToken>();
    const auto watch = object->life.Watch();
    EXPECT_TRUE(watch);
    auto copy = std::make_unique<TWithToken>(*object);
    const auto copyWatch = copy->life.Watch();
    copy.reset();
    EXPECT_FALSE(copyWatch);
    EXPECT_TRUE(watch);
    object.reset();
    EXPECT_FALSE(watch);
}

// ---- CallHandler -------------------------------------------------------------------------------

struct THandlerCase {
    const char* name;
    std::function<void(int&, int)> handler;
    bool ran;
    int value;  // what the handler left in its first argument
};

class CallHandlerCases : public ::testing::TestWithParam<THandlerCase> {};

TEST_P(CallHandlerCases, CallsSetHandlersAndSwallowsWhatTheyThrow) {
    const THandlerCase& c = GetParam();
    int value = 0;
    EXPECT_EQ(CallHandler("test handler", c.handler, value, 7), c.ran);
    EXPECT_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallHandlerCases,
    ::testing::Values(THandlerCase{.name = "Empty", .handler = nullptr, .ran = false, .value = 0},
                      THandlerCase{
                          .name = "Runs", .handler = [](int& v, int a) { v = a; }, .ran = true, .value = 7},
                      THandlerCase{.name = "ThrowsStdException",
                                   .handler =
                                       [](int& v, int) {
                                           v = 1;
                                           throw std::runtime_error("no");
                                       },
                                   .ran = false,
                                   .value = 1},
                      THandlerCase{.name = "ThrowsAnythingElse",
                                   .handler =
                                       [](int& v, int) {
                                           v = 2;
                                           throw 42;
                                       },
                                   .ran = false,
                                   .value = 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A handler that clears the very std::function it was called through keeps running safely.
TEST(CallHandler, AHandlerMayClearItself) {
    std::function<void(int)> handler;
    std::string captured = "a capture long enough to live on the heap, not in the small buffer";
    std::string seen;
    handler = [&, captured](int) {
        handler = nullptr;
        seen = captured;
    };
    EXPECT_TRUE(CallHandler("self-clearing handler", handler, 1));
    EXPECT_EQ(seen, captured);
    EXPECT_FALSE(handler);
    // A lambda has no empty state and is always called.
    int calls = 0;
    EXPECT_TRUE(CallHandler("lambda", [&] { ++calls; }));
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quorvalix::platform
