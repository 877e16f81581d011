#pragma once

// Handing work from a worker thread to the thread that owns an object: the one mechanism behind
// the datagram socket's receive thread and the USB workers.

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace quorvalix::platform {

struct THandOverState;

// Created on the owner thread (the thread that owns the worker's object and runs its Qt event
// loop). A worker hands calls over with Send (it waits until the call has run) or Post (it goes
// on). Calls run on the owner thread, in order, from its event loop, or from ServeUntilFinished
// when the owner waits for the worker without running its loop.
//
// Lifetime: the owner Cancels before it stops and joins the worker; from then on nothing more
// runs and no worker waits. The hand-over may be destroyed from inside one of its own calls (a
// handler that destroys the socket or device): its queued events refer only to state that lives
// on until they have run.
class THandOver {
  public:
    using TCall = std::function<void()>;

    THandOver();
    // Cancels. Destroy it on the owner thread, after the worker has been joined.
    ~THandOver();
    THandOver(const THandOver&) = delete;
    THandOver& operator=(const THandOver&) = delete;

    // Worker: runs call on the owner thread and waits until it has run or been dropped; on the
    // owner thread itself it runs at once. False when the hand-over is cancelled (the call was
    // dropped, or the owner cancelled while it ran).
    bool Send(TCall call);
    // Worker: queues call for the owner thread and goes on; false when cancelled.
    bool Post(TCall call);

    // Owner: drops the calls not yet run, releases a worker whose call is running now, and
    // refuses every later call. Idempotent.
    void Cancel();
    // Worker: it hands over nothing more (its thread is about to end).
    void Finish();
    // Owner: waits for Finish while it runs the Sends that arrive meanwhile and drops the Posts
    // not yet run. Called from inside a Send's own call, that worker is released first, so that
    // it can end.
    void ServeUntilFinished();
    // Any thread but the owner: blocks until Finish.
    void WaitFinished();

    bool Finished() const;
    bool Cancelled() const;
    bool OnOwnerThread() const { return std::this_thread::get_id() == fOwner; }
    // Sends queued so far (diagnostics and tests).
    int32_t SendCount() const;

  private:
    std::thread::id fOwner;
    std::shared_ptr<THandOverState> fState;
};

}  // namespace quorvalix::platform
