#pragma once

// A thread of its own for the history, for an owner (a window) whose thread must never wait on
// the file: another program may hold it for seconds. Jobs run in the order they were queued, on
// the thread's own connection; a job hands results back with ToOwner, which runs them on the
// owner thread from its event loop (platform::THandOver::Post).
//
// Created, fed and destroyed on its owner thread. The destructor first cancels the hand-over (no
// call reaches the owner after it), then finishes or drops the jobs still queued, as the owner
// chose, and joins the thread.

#include <deque>
#include <functional>
#include <thread>

#include "platform/hand_over.h"
#include "platform/mutex.h"

namespace quorvalix::history {

class THistoryConnection;
class THistoryStore;

class THistoryThread {
  public:
    using TJob = std::function<void(THistoryConnection&)>;
    // What happens to the jobs still queued when the thread is destroyed.
    enum class TAtEnd { Finish, Drop };

    // The store must outlive the thread.
    THistoryThread(THistoryStore& store, TAtEnd atEnd);
    ~THistoryThread();
    THistoryThread(const THistoryThread&) = delete;
    THistoryThread& operator=(const THistoryThread&) = delete;

    void Queue(TJob job);
    // From a job: runs call on the owner thread (dropped once the thread is being destroyed).
    void ToOwner(std::function<void()> call) { fHandOver.Post(std::move(call)); }
    // Blocks until every job queued so far has run (tests).
    void Flush();

  private:
    void Run();

    THistoryStore& fStore;
    const TAtEnd fAtEnd;
    platform::THandOver fHandOver;
    platform::TMutex fLock;
    platform::TCondition fChanged;
    std::deque<TJob> fQueue QX_GUARDED_BY(fLock);
    bool fBusy QX_GUARDED_BY(fLock) = false;
    bool fStop QX_GUARDED_BY(fLock) = false;
    std::thread fThread;  // last: it starts once everything above is ready
};

}  // namespace quorvalix::history
