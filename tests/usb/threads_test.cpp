#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/usb/usb_fakes.h"
#include "usb/mylib_threads.h"

namespace quorvalix {
namespace {

using test::PumpUntil;

// A worker whose body is the test's, with the hand-overs made public.
class TTestThread : public CThread {
  public:
    std::function<void(TTestThread&)> body;
    using CThread::PostCall;
    using CThread::SyncCall;
    ~TTestThread() override {
        if (Started() && !Finished()) {
            Stop();
            Wait();
        }
    }

  protected:
    uint32_t Execute() override {
        if (body) body(*this);
        return 0;
    }
};

TEST(CThread, HandOversRunOnTheCreatingThreadInOrder) {
    TTestThread t;
    std::vector<int> order;
    std::vector<std::thread::id> where;
    std::atomic<bool> syncReturned{false};
    std::atomic<bool> returnedAfterRun{false};
    t.body = [&](TTestThread& self) {
        self.PostCall(1, 0, [&](uint32_t a, uint32_t) {
            order.push_back(int(a));
            where.push_back(std::this_thread::get_id());
        });
        self.PostCall(2, 0, [&](uint32_t a, uint32_t) {
            order.push_back(int(a));
            where.push_back(std::this_thread::get_id());
        });
        self.SyncCall(3, 7, [&](uint32_t a, uint32_t b) {
            order.push_back(int(a + b));
            where.push_back(std::this_thread::get_id());
        });
        returnedAfterRun = order.size() == 3;  // the worker went on only after the call had run
        syncReturned = true;
    };
    t.Resume();
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 3; }));
    t.Wait();
    EXPECT_TRUE(returnedAfterRun);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 10}));
    for (auto id : where)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(CThread, AfterStopNothingIsHandedOver) {
    TTestThread t;
    std::atomic<intptr_t> syncResult{-1};
    std::atomic<int> postResult{-1};
    bool ran = false;
    t.body = [&](TTestThread& self) {
        while (!self.Stopped())
            std::this_thread::yield();
        syncResult = self.SyncCall(0, 0, [&](uint32_t, uint32_t) { ran = true; });
        postResult = self.PostCall(0, 0, [&](uint32_t, uint32_t) { ran = true; }) ? 1 : 0;
    };
    t.Resume();
    t.Stop();
    t.Wait();
    QCoreApplication::processEvents();
    EXPECT_EQ(syncResult, 0);
    EXPECT_EQ(postResult, 0);
    EXPECT_FALSE(ran);
}

// The creating thread waits without running its event loop: the worker's synchronous call is
// served by Wait, so the worker can finish; the queued call is dropped and never runs.
TEST(CThread, WaitServesSynchronousCallsAndDropsQueuedOnes) {
    TTestThread t;
    bool queuedRan = false;
    bool syncRan = false;
    t.body = [&](TTestThread& self) {
        self.PostCall(0, 0, [&](uint32_t, uint32_t) { queuedRan = true; });
        self.SyncCall(0, 0, [&](uint32_t, uint32_t) { syncRan = true; });
    };
    t.Resume();
    t.Wait();
    EXPECT_TRUE(syncRan);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(queuedRan);
}

TEST(CThread, StopResumesAThreadSuspendedTwice) {
    TTestThread t;
    std::atomic<bool> ran{false};
    t.body = [&](TTestThread&) { ran = true; };
    t.Suspend();
    EXPECT_EQ(t.SuspendCount(), 2);
    EXPECT_FALSE(t.Started());
    t.Stop();
    EXPECT_EQ(t.SuspendCount(), 0);
    EXPECT_TRUE(t.Stopped());
    t.Wait();
    EXPECT_TRUE(ran);
}

TEST(CThread, AFailingHandOverEndsQuietly) {
    TTestThread t;
    std::atomic<bool> after{false};
    t.body = [&](TTestThread& self) {
        self.SyncCall(0, 0, [](uint32_t, uint32_t) { throw std::runtime_error("handler failed"); });
        after = true;
    };
    t.Resume();
    t.Wait();
    EXPECT_TRUE(after);
}

TEST(CThread, OnTerminateRunsOnTheWorker) {
    TTestThread t;
    std::thread::id terminatedOn;
    t.SetOnTerminate([&](CThread* sender) {
        EXPECT_EQ(sender, &t);
        terminatedOn = std::this_thread::get_id();
    });
    t.Resume();
    t.Wait();
    EXPECT_NE(terminatedOn, std::thread::id{});
    EXPECT_NE(terminatedOn, std::this_thread::get_id());
}

// A handler of the worker's own synchronous call stops and waits for that worker (a device
// closed from its data handler): no deadlock, and the worker ends.
TEST(CThread, WaitFromInsideTheWorkersOwnCallDoesNotDeadlock) {
    auto t = std::make_unique<TTestThread>();
    std::atomic<bool> done{false};
    int deliveries = 0;
    t->body = [&](TTestThread& self) {
        while (!self.Stopped()) {
            self.SyncCall(0, 0, [&](uint32_t, uint32_t) {
                ++deliveries;
                t->Stop();
                t->Wait();
                t.reset();  // destroyed from inside its own hand-over
                done = true;
            });
        }
    };
    t->Resume();
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    EXPECT_EQ(deliveries, 1);
    QCoreApplication::processEvents();  // the deferred clean-up of the hand-over receiver
}

// Two owner threads, each with its own event loop and its own worker: every hand-over runs on
// the thread that created the worker. Plain threads that Qt adopts, joined at the end, so that a
// thread checker sees every end (QThread::wait waits inside Qt, where it cannot look).
TEST(CThread, EachWorkerHandsOverToItsOwnCreator) {
    struct TOwner {
        std::thread::id id;
        std::thread::id ranOn;
    };
    TOwner owners[2];
    std::vector<std::thread> threads;
    for (auto& owner : owners) {
        threads.emplace_back([&owner] {
            owner.id = std::this_thread::get_id();
            TTestThread t;
            std::thread::id ranOn;
            t.body = [&](TTestThread& self) {
                self.SyncCall(0, 0, [&](uint32_t, uint32_t) { ranOn = std::this_thread::get_id(); });
            };
            t.Resume();
            PumpUntil([&] { return ranOn != std::thread::id{}; });
            t.Wait();
            owner.ranOn = ranOn;
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (auto& owner : owners)
        EXPECT_EQ(owner.ranOn, owner.id);
}

}  // namespace
}  // namespace quorvalix
