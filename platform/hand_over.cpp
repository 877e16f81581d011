#include "platform/hand_over.h"

#include <QMetaObject>
#include <QObject>
#include <deque>

#include "platform/mutex.h"

namespace quorvalix::platform {

struct TItem {
    THandOver::TCall call;
    bool send = false;  // the worker waits for it
    bool done = false;  // under THandOverState::mutex: run or dropped, a waiting worker may go on
};

// Everything a queued event of the owner's loop touches. The receiver holds it, so it outlives the
// hand-over when that is destroyed from inside one of its own calls.
struct THandOverState {
    TMutex mutex;
    TCondition changed;
    std::deque<std::shared_ptr<TItem>> queue QX_GUARDED_BY(mutex);
    std::shared_ptr<TItem> running QX_GUARDED_BY(mutex);  // the Send whose call runs now
    int serving QX_GUARDED_BY(mutex) = 0;                 // calls running now (nesting depth)
    bool cancelled QX_GUARDED_BY(mutex) = false;
    bool finished QX_GUARDED_BY(mutex) = false;
    int32_t sends QX_GUARDED_BY(mutex) = 0;
    // Receives the queued events on the owner thread; freed by the hand-over's destructor.
    QObject* receiver = nullptr;
    // Asks the owner's loop for one ServeOne. The event carries nothing and is made and freed
    // inside Qt: every byte that crosses threads goes through the queue above, under our own lock.
    // (A queued functor would cross under Qt's event-queue lock instead, which a thread checker
    // built into our code cannot see.)
    void Wake() QX_REQUIRES(mutex) { QMetaObject::invokeMethod(receiver, "ServeOne", Qt::QueuedConnection); }

    // Takes the next call and marks it running; null when the queue is empty.
    std::shared_ptr<TItem> Take() QX_REQUIRES(mutex) {
        if (queue.empty()) return nullptr;
        auto item = std::move(queue.front());
        queue.pop_front();
        ++serving;
        if (item->send) running = item;
        return item;
    }

    // Runs a taken call without the lock; a call's failure ends that call only (callers wrap
    // their user handlers in CallHandler, so only their own faults arrive here).
    void Run(const std::shared_ptr<TItem>& item) QX_EXCLUDES(mutex) {
        try {
            if (item->call) item->call();
        } catch (...) {
        }
        {
            TMutexLock lock(mutex);
            --serving;
            if (running == item) running.reset();
            item->done = true;
        }
        changed.notify_all();
    }

    // One queued event of the owner's loop: the call it was queued for may already have been
    // served by ServeUntilFinished or dropped; then the queue is empty or holds a later one.
    void ServeOne() QX_EXCLUDES(mutex) {
        std::shared_ptr<TItem> item;
        {
            TMutexLock lock(mutex);
            item = Take();
        }
        if (item) Run(item);
    }
};

// Lives on the owner thread and keeps the state alive for its queued events.
class THandOverReceiver : public QObject {
    Q_OBJECT
  public:
    explicit THandOverReceiver(std::shared_ptr<THandOverState> state) : fState(std::move(state)) {}
    Q_INVOKABLE void ServeOne() { fState->ServeOne(); }

  private:
    const std::shared_ptr<THandOverState> fState;
};

THandOver::THandOver() : fOwner(std::this_thread::get_id()), fState(std::make_shared<THandOverState>()) {
    fState->receiver = new THandOverReceiver(fState);
}

THandOver::~THandOver() {
    Cancel();
    TMutexLock lock(fState->mutex);
    // Destroyed from inside one of its own calls: the event that runs it is still on the stack.
    if (fState->serving > 0)
        fState->receiver->deleteLater();
    else
        delete fState->receiver;
    fState->receiver = nullptr;
}

// Send and Post hold the state themselves: the hand-over may be destroyed by the very call they
// wait for, and they must not read it afterwards.
bool THandOver::Send(TCall call) {
    auto item = std::make_shared<TItem>(TItem{std::move(call), true});
    if (OnOwnerThread()) {
        if (Cancelled()) return false;
        try {
            if (item->call) item->call();
        } catch (...) {
        }
        return true;
    }
    const std::shared_ptr<THandOverState> state = fState;
    TMutexLock lock(state->mutex);
    if (state->cancelled) return false;
    state->queue.push_back(item);
    ++state->sends;
    state->changed.notify_all();  // a ServeUntilFinished on the owner thread runs it
    state->Wake();
    state->changed.Wait(lock, [&]() QX_REQUIRES(state->mutex) { return item->done; });
    return !state->cancelled;
}

bool THandOver::Post(TCall call) {
    auto item = std::make_shared<TItem>(TItem{std::move(call), false});
    const std::shared_ptr<THandOverState> state = fState;
    TMutexLock lock(state->mutex);
    if (state->cancelled) return false;
    state->queue.push_back(std::move(item));
    state->changed.notify_all();
    state->Wake();
    return true;
}

void THandOver::Cancel() {
    {
        TMutexLock lock(fState->mutex);
        fState->cancelled = true;
        for (auto& item : fState->queue)
            item->done = true;
        fState->queue.clear();
        if (fState->running) fState->running->done = true;
    }
    fState->changed.notify_all();
}

void THandOver::Finish() {
    {
        TMutexLock lock(fState->mutex);
        fState->finished = true;
    }
    fState->changed.notify_all();
}

void THandOver::ServeUntilFinished() {
    const std::shared_ptr<THandOverState> state = fState;  // a served call may destroy the hand-over
    {
        TMutexLock lock(state->mutex);
        if (state->running) {  // waiting from inside the worker's own Send
            state->running->done = true;
            state->running.reset();
        }
    }
    state->changed.notify_all();
    for (;;) {
        std::shared_ptr<TItem> item;
        {
            TMutexLock lock(state->mutex);
            state->changed.Wait(
                lock, [&]() QX_REQUIRES(state->mutex) { return !state->queue.empty() || state->finished; });
            // Posts still waiting are dropped unrun: the owner no longer expects them.
            while (!state->queue.empty() && !state->queue.front()->send) {
                state->queue.front()->done = true;
                state->queue.pop_front();
            }
            if (state->queue.empty()) {
                if (state->finished) return;
                continue;
            }
            item = state->Take();
        }
        state->Run(item);
    }
}

void THandOver::WaitFinished() {
    const std::shared_ptr<THandOverState> state = fState;
    TMutexLock lock(state->mutex);
    state->changed.Wait(lock, [&]() QX_REQUIRES(state->mutex) { return state->finished; });
}

bool THandOver::Finished() const {
    TMutexLock lock(fState->mutex);
    return fState->finished;
}

bool THandOver::Cancelled() const {
    TMutexLock lock(fState->mutex);
    return fState->cancelled;
}

int32_t THandOver::SendCount() const {
    TMutexLock lock(fState->mutex);
    return fState->sends;
}

}  // namespace quorvalix::platform

#include "hand_over.moc"
