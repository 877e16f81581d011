#pragma once

// A mutex whose lock rules clang checks (-Wthread-safety): fields that threads share are marked
// QX_GUARDED_BY(mutex), functions that expect the lock QX_REQUIRES(mutex). libstdc++'s std::mutex
// carries no annotations, so this thin wrapper adds them; with other compilers they vanish.

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QX_THREAD_ANNOTATION(x)
#endif

#define QX_CAPABILITY(x) QX_THREAD_ANNOTATION(capability(x))
#define QX_SCOPED_CAPABILITY QX_THREAD_ANNOTATION(scoped_lockable)
#define QX_GUARDED_BY(x) QX_THREAD_ANNOTATION(guarded_by(x))
#define QX_PT_GUARDED_BY(x) QX_THREAD_ANNOTATION(pt_guarded_by(x))
#define QX_REQUIRES(...) QX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QX_EXCLUDES(...) QX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QX_ACQUIRE(...) QX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QX_RELEASE(...) QX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QX_TRY_ACQUIRE(...) QX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QX_RETURN_CAPABILITY(x) QX_THREAD_ANNOTATION(lock_returned(x))
#define QX_NO_THREAD_SAFETY_ANALYSIS QX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace quorvalix::platform {

class QX_CAPABILITY("mutex") TMutex {
  public:
    TMutex() = default;
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    void lock() QX_ACQUIRE() { fMutex.lock(); }
    void unlock() QX_RELEASE() { fMutex.unlock(); }
    bool try_lock() QX_TRY_ACQUIRE(true) { return fMutex.try_lock(); }

  private:
    friend class TMutexLock;
    std::mutex fMutex;
};

// Holds a TMutex for its scope. Wait on a TCondition through it.
class QX_SCOPED_CAPABILITY TMutexLock {
  public:
    explicit TMutexLock(TMutex& mutex) QX_ACQUIRE(mutex) : fLock(mutex.fMutex) {}
    ~TMutexLock() QX_RELEASE() = default;
    TMutexLock(const TMutexLock&) = delete;
    TMutexLock& operator=(const TMutexLock&) = delete;

  private:
    friend class TCondition;
    std::unique_lock<std::mutex> fLock;
};

// A condition variable for TMutex. The analysis treats the lock as held throughout a wait, which
// is what the caller sees: the predicate and the code after the wait run under the lock.
class TCondition {
  public:
    void notify_one() noexcept { fCondition.notify_one(); }
    void notify_all() noexcept { fCondition.notify_all(); }

    template <typename Predicate>
    void Wait(TMutexLock& lock, Predicate ready) {
        fCondition.wait(lock.fLock, ready);
    }
    // False when the deadline passed with the predicate still false.
    template <typename Clock, typename Duration, typename Predicate>
    bool WaitUntil(TMutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                   Predicate ready) {
        return fCondition.wait_until(lock.fLock, deadline, ready);
    }
    template <typename Rep, typename Period, typename Predicate>
    bool WaitFor(TMutexLock& lock, const std::chrono::duration<Rep, Period>& timeout, Predicate ready) {
        return fCondition.wait_for(lock.fLock, timeout, ready);
    }

  private:
    std::condition_variable fCondition;
};

}  // namespace quorvalix::platform
