// Linked into the test programs of the ThreadSanitizer build only (Linux).
//
// Qt starts a process with clone(CLONE_VM | CLONE_VFORK): the child runs on the parent's memory,
// and so on the starting thread's sanitizer state, until it calls exec. The sanitizer shipped with
// GCC 12 does not know that call; the child's library calls leave the starting thread ignored for
// good: its locks and atomics are no longer seen. From the first simulator a test starts, every
// hand-over from that thread to a worker looks unsynchronised (a false race), and a true race
// through it would go unseen. Here such a start becomes a copy-on-write fork, which is what Qt
// itself does where it cannot use vfork, so the child leaves the parent's state alone.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list rest;
    va_start(rest, arg);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);

    using TClone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = reinterpret_cast<TClone>(dlsym(RTLD_NEXT, "clone"));
    constexpr int kSharedChild = CLONE_VM | CLONE_VFORK;
    if ((flags & kSharedChild) == kSharedChild && !(flags & CLONE_THREAD)) flags &= ~kSharedChild;
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
