#pragma once

// The library's worker-thread base: a worker that hands calls to the thread owning its object.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/hand_over.h"
#include "platform/mutex.h"

namespace quorvalix {

class CThread;

// Raised with the thread object as Sender.
using TThreadNotification = std::function<void(CThread* Sender)>;

// Base of the library's worker threads. A subclass supplies Execute, which runs on a new
// operating-system thread once Resume has been called. The worker hands calls to the thread that
// created the object (its owner thread) synchronously (SyncCall: the worker waits until the call
// has run) or queued (PostCall: the worker goes on), through platform::THandOver. Calls reach the
// owner thread through its Qt event loop, or through Wait, which serves synchronous calls while
// it waits for the worker.
class CThread {
  public:
    // The method handed over; it receives the two arguments of the call.
    using TThreadMethod = std::function<void(uint32_t A, uint32_t B)>;

    CThread();
    // Neither stops nor waits: a subclass stops its worker in its own destructor. A worker still
    // running here is flagged stopped and joined, with every hand-over dropped, so that the object
    // never outlives its thread.
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Lowers the suspend count; the thread starts when it first reaches 0.
    void Resume();
    // Raises the suspend count. A thread cannot be frozen from outside portably, so a running worker
    // pauses at its next hand-over (SyncCall, PostCall) or CheckSuspended.
    void Suspend();
    // Resumes the thread fully, then sets Stopped. Does not wait; subclasses wake the worker first.
    virtual void Stop();
    // Waits until the worker has ended. On the owner thread, synchronous calls of the worker are
    // served meanwhile and queued calls not yet run are dropped. Called from inside a synchronous
    // call of this very worker (a handler that closes the device), that call is released first so
    // that the worker can end.
    void Wait();

    bool Stopped() const { return fStopped.load(); }
    uint32_t ID() const { return fID; }
    int SuspendCount() const;
    bool Started() const;
    bool Finished() const;

    const TThreadNotification& OnStop() const { return fOnStop; }
    void SetOnStop(TThreadNotification value) { fOnStop = std::move(value); }
    const TThreadNotification& OnTerminate() const { return fOnTerminate; }
    void SetOnTerminate(TThreadNotification value) { fOnTerminate = std::move(value); }

  protected:
    enum TCallKind : uint32_t { kSyncCall = 1, kQueuedCall = 3 };

    virtual uint32_t Execute() = 0;
    // Hands the call to the owner thread and waits until it has run (or was dropped); returns 0.
    // Returns 0 without a call when Stopped. On the owner thread itself the method runs at once.
    virtual intptr_t SyncCall(uint32_t A, uint32_t B, TThreadMethod Method);
    // Queues the call on the owner thread; false when Stopped.
    virtual bool PostCall(uint32_t A, uint32_t B, TThreadMethod Method);
    // Blocks the worker while the thread is suspended (see Suspend).
    void CheckSuspended();

  private:
    void ThreadBody();

    mutable platform::TMutex fLock;
    platform::TCondition fChanged;
    int fSuspendCount QX_GUARDED_BY(fLock) = 1;
    bool fStarted QX_GUARDED_BY(fLock) = false;
    bool fDropAll QX_GUARDED_BY(fLock) = false;  // being destroyed: the worker never pauses again
    platform::THandOver fHandOver;
    std::thread fThread;
    uint32_t fID = 0;
    std::atomic<bool> fStopped{false};
    TThreadNotification fOnStop;
    TThreadNotification fOnTerminate;
};

}  // namespace quorvalix
