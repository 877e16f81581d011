#include "usb/mylib_threads.h"

#include <QMetaObject>

namespace quorvalix {

namespace {
std::atomic<uint32_t> gNextThreadId{1};
}

// Everything the owner thread's event loop may still touch after the object is gone: queued
// event-loop calls hold a reference, so a call that destroys the thread object from inside a
// hand-over returns into live memory.
struct CThread::TState {
    struct TCall {
        TCallKind kind;
        uint32_t A;
        uint32_t B;
        TThreadMethod method;
        bool done = false;  // synchronous calls: run or dropped, the worker may go on
    };

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<TCall>> calls;
    std::shared_ptr<TCall> running;  // the synchronous call being run on the owner thread
    int serving = 0;                 // calls being run on the owner thread (nesting depth)
    int suspendCount = 1;
    bool started = false;
    bool finished = false;
    bool dropAll = false;
    std::thread::id owner;
    QObject* wnd = nullptr;  // the hand-over receiver, living on the owner thread

    // A failure inside a handed-over call ends that call only; the result is 0 either way.
    static intptr_t HandleThreadMessage(TCall& call) {
        try {
            if (call.method) call.method(call.A, call.B);
        } catch (...) {
        }
        return 0;
    }

    // Runs one call taken from the queue with the lock held; the lock is released meanwhile.
    void RunLocked(std::unique_lock<std::mutex>& lk, const std::shared_ptr<TCall>& call) {
        if (call->kind == kSyncCall) running = call;
        ++serving;
        lk.unlock();
        HandleThreadMessage(*call);
        lk.lock();
        --serving;
        if (running == call) running.reset();
        call->done = true;
        changed.notify_all();
    }

    // Called by the owner thread's event loop, once per hand-over.
    void ServeOne() {
        std::unique_lock lk(lock);
        if (calls.empty()) return;  // already served or dropped by Wait
        auto call = calls.front();
        calls.pop_front();
        RunLocked(lk, call);
    }

    void Notify(const std::shared_ptr<TState>& self) {
        QMetaObject::invokeMethod(
            wnd, [self] { self->ServeOne(); }, Qt::QueuedConnection);
    }
};

CThread::CThread() : fState(std::make_shared<TState>()), fID(gNextThreadId++) {
    fState->owner = std::this_thread::get_id();
    fState->wnd = new QObject();
}

CThread::~CThread() {
    {
        std::lock_guard lk(fState->lock);
        fState->dropAll = true;
        for (auto& call : fState->calls)
            call->done = true;
        fState->calls.clear();
        fState->suspendCount = 0;
        fState->changed.notify_all();
    }
    if (fThread.joinable()) {
        fStopped = true;
        fThread.join();
    }
    std::lock_guard lk(fState->lock);
    // Destroyed from inside one of its own hand-overs: the receiver is still on the stack.
    if (fState->serving > 0)
        fState->wnd->deleteLater();
    else
        delete fState->wnd;
    fState->wnd = nullptr;
}

void CThread::Resume() {
    std::lock_guard lk(fState->lock);
    if (fState->suspendCount > 0) --fState->suspendCount;
    if (fState->suspendCount == 0 && !fState->started && !fState->dropAll) {
        fState->started = true;
        fThread = std::thread(&CThread::ThreadBody, this);
    }
    fState->changed.notify_all();
}

void CThread::Suspend() {
    std::lock_guard lk(fState->lock);
    ++fState->suspendCount;
}

void CThread::Stop() {
    while (SuspendCount() > 0)
        Resume();
    fStopped = true;
}

int CThread::SuspendCount() const {
    std::lock_guard lk(fState->lock);
    return fState->suspendCount;
}

bool CThread::Started() const {
    std::lock_guard lk(fState->lock);
    return fState->started;
}

bool CThread::Finished() const {
    std::lock_guard lk(fState->lock);
    return fState->finished;
}

void CThread::Wait() {
    std::unique_lock lk(fState->lock);
    if (!fState->started) return;
    if (std::this_thread::get_id() == fState->owner) {
        if (fState->running) {  // Wait from inside this worker's own synchronous call
            fState->running->done = true;
            fState->running.reset();
            fState->changed.notify_all();
        }
        for (;;) {
            if (!fState->calls.empty()) {
                auto call = fState->calls.front();
                fState->calls.pop_front();
                if (call->kind == kSyncCall) {
                    fState->RunLocked(lk, call);
                } else {
                    call->done = true;  // queued calls still waiting are dropped unrun
                }
                continue;
            }
            if (fState->finished) break;
            fState->changed.wait(lk);
        }
    } else {
        fState->changed.wait(lk, [this] { return fState->finished; });
    }
    lk.unlock();
    if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
}

void CThread::CheckSuspended() {
    std::unique_lock lk(fState->lock);
    fState->changed.wait(lk, [this] { return fState->suspendCount == 0 || fState->dropAll; });
}

intptr_t CThread::SyncCall(uint32_t A, uint32_t B, TThreadMethod Method) {
    if (Stopped()) return 0;
    CheckSuspended();
    auto call = std::make_shared<TState::TCall>(TState::TCall{kSyncCall, A, B, std::move(Method)});
    if (std::this_thread::get_id() == fState->owner) return TState::HandleThreadMessage(*call);
    std::unique_lock lk(fState->lock);
    if (fState->dropAll) return 0;
    fState->calls.push_back(call);
    fState->changed.notify_all();  // a Wait on the owner thread serves it
    fState->Notify(fState);        // the owner's event loop serves it
    fState->changed.wait(lk, [&] { return call->done; });
    return 0;
}

bool CThread::PostCall(uint32_t A, uint32_t B, TThreadMethod Method) {
    if (Stopped()) return false;
    CheckSuspended();
    auto call = std::make_shared<TState::TCall>(TState::TCall{kQueuedCall, A, B, std::move(Method)});
    std::lock_guard lk(fState->lock);
    if (fState->dropAll) return false;
    fState->calls.push_back(call);
    fState->changed.notify_all();
    fState->Notify(fState);
    return true;
}

void CThread::ThreadBody() {
    try {
        Execute();
    } catch (...) {
        // A worker that throws ends like one that returns.
    }
    if (fOnTerminate) {
        try {
            fOnTerminate(this);
        } catch (...) {
        }
    }
    std::lock_guard lk(fState->lock);
    fState->finished = true;
    fState->changed.notify_all();
}

}  // namespace quorvalix
