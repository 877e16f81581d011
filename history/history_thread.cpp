/*
 * Runs queued jobs in order on one thread that owns the connection they share; Queue, Flush, the
 * loop and the destructor coordinate through one lock and one condition.
 */
#include "history/history_thread.h"

#include "history/history_store.h"

namespace quorvalix::history {

THistoryThread::THistoryThread(THistoryStore& store, TAtEnd atEnd)
    : fStore(store), fAtEnd(atEnd), fThread([this] { Run(); }) {}

THistoryThread::~THistoryThread() {
    fHandOver.Cancel();
    {
        platform::TMutexLock lock(fLock);
        fStop = true;
    }
    fChanged.notify_all();
    fThread.join();
}

void THistoryThread::Queue(TJob job) {
    {
        platform::TMutexLock lock(fLock);
        fQueue.push_back(std::move(job));
    }
    fChanged.notify_all();
}

void THistoryThread::Flush() {
    platform::TMutexLock lock(fLock);
    // A job already taken from the queue is still running, so an empty queue alone does not mean
    // every job is done; fBusy covers that job.
    fChanged.Wait(lock, [this]() QX_REQUIRES(fLock) { return fQueue.empty() && !fBusy; });
}

void THistoryThread::Run() {
    // A Qt SQL connection belongs to the thread that opened it: this one's lives here.
    THistoryConnection connection(fStore);
    for (;;) {
        TJob job;
        {
            platform::TMutexLock lock(fLock);
            fChanged.Wait(lock, [this]() QX_REQUIRES(fLock) { return fStop || !fQueue.empty(); });
            // With Finish, stop ends the loop only once the queue is empty: three jobs still
            // queued at destruction all run first.
            if (fStop && (fAtEnd == TAtEnd::Drop || fQueue.empty())) break;
            job = std::move(fQueue.front());
            fQueue.pop_front();
            fBusy = true;
        }
        // Runs outside the lock, so Queue never waits on the file.
        job(connection);
        {
            platform::TMutexLock lock(fLock);
            fBusy = false;
        }
        fChanged.notify_all();
    }
    fHandOver.Finish();
}

}  // namespace quorvalix::history
