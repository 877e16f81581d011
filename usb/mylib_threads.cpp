#include "usb/mylib_threads.h"

#include "platform/call_handler.h"

namespace quorvalix {

namespace {
std::atomic<uint32_t> gNextThreadId{1};
}

using platform::TMutexLock;

CThread::CThread() : fID(gNextThreadId++) {}

CThread::~CThread() {
    {
        TMutexLock lock(fLock);
        fDropAll = true;
        fSuspendCount = 0;
    }
    fChanged.notify_all();
    // Every hand-over still waiting is dropped and a worker inside one is released, so the join
    // below cannot wait for this thread (also when the object is destroyed from inside one of
    // its own calls).
    fHandOver.Cancel();
    if (fThread.joinable()) {
        fStopped = true;
        fThread.join();
    }
}

void CThread::Resume() {
    {
        TMutexLock lock(fLock);
        if (fSuspendCount > 0) --fSuspendCount;
        if (fSuspendCount == 0 && !fStarted && !fDropAll) {
            fStarted = true;
            fThread = std::thread(&CThread::ThreadBody, this);
        }
    }
    fChanged.notify_all();
}

void CThread::Suspend() {
    TMutexLock lock(fLock);
    ++fSuspendCount;
}

void CThread::Stop() {
    while (SuspendCount() > 0)
        Resume();
    fStopped = true;
}

int CThread::SuspendCount() const {
    TMutexLock lock(fLock);
    return fSuspendCount;
}

bool CThread::Started() const {
    TMutexLock lock(fLock);
    return fStarted;
}

bool CThread::Finished() const {
    return fHandOver.Finished();
}

void CThread::Wait() {
    if (!Started()) return;
    if (fHandOver.OnOwnerThread())
        fHandOver.ServeUntilFinished();
    else
        fHandOver.WaitFinished();
    if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
}

void CThread::CheckSuspended() {
    TMutexLock lock(fLock);
    fChanged.Wait(lock, [this]() QX_REQUIRES(fLock) { return fSuspendCount == 0 || fDropAll; });
}

intptr_t CThread::SyncCall(uint32_t A, uint32_t B, TThreadMethod Method) {
    if (Stopped()) return 0;
    CheckSuspended();
    // A failure inside a handed-over call ends that call only; the result is 0 either way.
    fHandOver.Send(
        [A, B, method = std::move(Method)] { platform::CallHandler("CThread: call", method, A, B); });
    return 0;
}

bool CThread::PostCall(uint32_t A, uint32_t B, TThreadMethod Method) {
    if (Stopped()) return false;
    CheckSuspended();
    return fHandOver.Post(
        [A, B, method = std::move(Method)] { platform::CallHandler("CThread: queued call", method, A, B); });
}

void CThread::ThreadBody() {
    try {
        Execute();
    } catch (...) {
        // A worker that throws ends like one that returns.
    }
    platform::CallHandler("CThread: end handler", fOnTerminate, this);
    fHandOver.Finish();
}

}  // namespace quorvalix
