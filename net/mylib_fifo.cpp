#include "net/mylib_fifo.h"

#include <algorithm>
#include <cstring>

namespace quorvalix {
namespace {

// memcpy with a null pointer is undefined even for zero bytes (an empty FIFO has no storage).
void CopyBytes(uint8_t* dst, const uint8_t* src, int32_t n) {
    if (n > 0) std::memcpy(dst, src, size_t(n));
}

}  // namespace

TFifo::TFifo() {
    SetSize(1024);
}

void TFifo::SetSize(int32_t value) {
    fSize = std::max(value, 0);
    fBuffer.assign(size_t(fSize), 0);
    fHead = fTail = fCount = 0;
}

int32_t TFifo::Write(const void* buffer, int32_t nCount) {
    if (nCount <= 0) return 0;
    if (nCount > Avail()) ++fOverflows;
    // Bytes beyond the free space are dropped rather than written over unread data.
    const int32_t n = std::min(nCount, fSize - fCount);
    const auto* src = static_cast<const uint8_t*>(buffer);
    const int32_t first = std::min(n, fSize - fTail);
    CopyBytes(fBuffer.data() + fTail, src, first);
    CopyBytes(fBuffer.data(), src + first, n - first);
    fTail = (fTail + n) % std::max(fSize, 1);
    fCount += n;
    return n;
}

int32_t TFifo::Peek(void* buffer, int32_t nCount) const {
    const int32_t n = std::clamp(nCount, 0, fCount);
    auto* dst = static_cast<uint8_t*>(buffer);
    const int32_t first = std::min(n, fSize - fHead);
    CopyBytes(dst, fBuffer.data() + fHead, first);
    CopyBytes(dst + first, fBuffer.data(), n - first);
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
