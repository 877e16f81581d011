#include "net/mylib_fifo.h"

#include <algorithm>
#include <cstring>

namespace quorvalix {

TFifo::TFifo() { SetSize(1024); }

void TFifo::SetSize(int32_t value) {
    fSize = std::max(value, 0);
    fBuffer.assign(size_t(fSize), 0);
    fHead = fTail = fCount = 0;
}

int32_t TFifo::Write(const void* buffer, int32_t nCount) {
    if (nCount <= 0) return nCount < 0 ? 0 : nCount;
    if (nCount > Avail()) ++fOverflows;
    // Bytes beyond the free space are dropped rather than written over unread data.
    const int32_t n = std::min(nCount, fSize - fCount);
    const auto* src = static_cast<const uint8_t*>(buffer);
    const int32_t first = std::min(n, fSize - fTail);
    std::memcpy(fBuffer.data() + fTail, src, size_t(first));
    std::memcpy(fBuffer.data(), src + first, size_t(n - first));
    fTail = (fTail + n) % std::max(fSize, 1);
    fCount += n;
    return nCount;
}

int32_t TFifo::Peek(void* buffer, int32_t nCount) const {
    const int32_t n = std::clamp(nCount, 0, fCount);
    auto* dst = static_cast<uint8_t*>(buffer);
    const int32_t first = std::min(n, fSize - fHead);
    std::memcpy(dst, fBuffer.data() + fHead, size_t(first));
    std::memcpy(dst + first, fBuffer.data(), size_t(n - first));
    return n;
}

int32_t TFifo::Read(void* buffer, int32_t nCount) {
    const int32_t n = Peek(buffer, nCount);
    Skip(n);
    return n;
}

void TFifo::Skip(int32_t nCount) {
    const int32_t n = std::clamp(nCount, 0, fCount);
    fHead += n;
    if (fHead >= fSize) fHead -= fSize;
    fCount -= n;
    ResetIfEmpty();
}

void TFifo::Clear() {
    fHead = fTail = fCount = 0;
    fOverflows = 0;
}

void TFifo::ResetIfEmpty() {
    if (fCount == 0) fHead = fTail = 0;
}

}  // namespace quorvalix
