#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/mutex.h"

namespace quorvalix {

// A byte ring buffer of fixed, settable capacity. It never locks, never allocates after
// SetSize and never reports an error: reads, peeks and skips move at most Count() bytes.
class TFifo {
  public:
    TFifo();
    virtual ~TFifo() = default;
    TFifo(const TFifo&) = delete;
    TFifo& operator=(const TFifo&) = delete;

    // Resizes and empties the storage; OverflowCount is kept.
    void SetSize(int32_t value);
    int32_t Size() const { return fSize; }
    int32_t Count() const { return fCount; }
    int32_t OverflowCount() const { return fOverflows; }
    const uint8_t* Buffer() const { return fBuffer.data(); }

    // Bytes a writer may add without counting an overflow (one byte of the capacity is held back).
    int32_t Avail() const { return fSize - fCount - 1; }

    // Appends nCount bytes and returns how many were stored: nCount whenever they fit into the
    // free space (Size() - Count()). A write of more than Avail() bytes counts one overflow. A write
    // of more than the free space stores only the bytes that fit and returns that smaller count:
    // unread bytes are never overwritten, so what is already queued stays intact and in order.
    int32_t Write(const void* buffer, int32_t nCount);
    // Moves up to nCount of the oldest bytes out; returns how many.
    int32_t Read(void* buffer, int32_t nCount);
    // Copies up to nCount of the oldest bytes without removing them; returns how many.
    int32_t Peek(void* buffer, int32_t nCount) const;
    // Drops up to nCount of the oldest bytes.
    void Skip(int32_t nCount);
    // Empties the FIFO and resets OverflowCount.
    void Clear();

  protected:
    std::vector<uint8_t> fBuffer;
    int32_t fHead = 0;
    int32_t fTail = 0;
    int32_t fSize = 0;
    int32_t fOverflows = 0;
    int32_t fCount = 0;

  private:
    void ResetIfEmpty();
};

// A TFifo with a recursive lock that users hold around a group of operations; the FIFO
// operations themselves do not take it. The FIFO is its own lock for the checked lock rules: a
// user marks what the lock covers with QX_GUARDED_BY(fifo) and holds it through TLockableFifo::TLock.
class QX_CAPABILITY("mutex") TLockableFifo : public TFifo {
  public:
    void Lock() QX_ACQUIRE() { fCriticalSection.lock(); }
    void Unlock() QX_RELEASE() { fCriticalSection.unlock(); }
    // For std::lock_guard / std::unique_lock.
    void lock() QX_ACQUIRE() { Lock(); }
    void unlock() QX_RELEASE() { Unlock(); }

    // Holds the FIFO's lock for its scope.
    class QX_SCOPED_CAPABILITY TLock {
      public:
        explicit TLock(TLockableFifo& fifo) QX_ACQUIRE(fifo) : fFifo(fifo) { fFifo.Lock(); }
        ~TLock() QX_RELEASE() { fFifo.Unlock(); }
        TLock(const TLock&) = delete;
        TLock& operator=(const TLock&) = delete;

      private:
        TLockableFifo& fFifo;
    };

  private:
    std::recursive_mutex fCriticalSection;
};

}  // namespace quorvalix
