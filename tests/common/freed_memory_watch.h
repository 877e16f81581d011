#pragma once

// Looks into memory as it is freed, for tests that key material leaves no copy behind: while a
// TFreedMemoryWatch lives, every block given back through operator delete is searched for its
// texts. Include it in ONE source file of a test binary: it replaces that binary's operator new
// and delete (a header before each block keeps the block's size).

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalix::test {

class TFreedMemoryWatch {
  public:
    // Texts as views: the watch copies them before it starts (a temporary string freed later would
    // count itself).
    TFreedMemoryWatch(std::initializer_list<std::string_view> texts) : fTexts(texts.begin(), texts.end()) {
        gActive = this;
    }
    ~TFreedMemoryWatch() { gActive = nullptr; }
    TFreedMemoryWatch(const TFreedMemoryWatch&) = delete;
    TFreedMemoryWatch& operator=(const TFreedMemoryWatch&) = delete;

    // Freed blocks that held one of the texts so far.
    int BlocksHolding() const { return fHits; }

    static void Freed(const char* block, size_t size) {
        TFreedMemoryWatch* watch = gActive;
        if (!watch) return;
        for (const std::string& text : watch->fTexts)
            if (std::search(block, block + size, text.begin(), text.end()) != block + size) {
                ++watch->fHits;
                return;
            }
    }

  private:
    static inline std::atomic<TFreedMemoryWatch*> gActive = nullptr;
    const std::vector<std::string> fTexts;
    std::atomic<int> fHits = 0;
};

}  // namespace quorvalix::test

namespace {
constexpr size_t kFreedMemoryWatchHeader = 16;  // keeps malloc's alignment
}

void* operator new(size_t size) {
    auto* block = static_cast<char*>(std::malloc(size + kFreedMemoryWatchHeader));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = size;
    return block + kFreedMemoryWatchHeader;
}

void operator delete(void* pointer) noexcept {
    if (!pointer) return;
    char* block = static_cast<char*>(pointer) - kFreedMemoryWatchHeader;
    quorvalix::test::TFreedMemoryWatch::Freed(static_cast<char*>(pointer), *reinterpret_cast<size_t*>(block));
    std::free(block);
}

void operator delete(void* pointer, size_t) noexcept {
    ::operator delete(pointer);
}

// Every form that pairs with the two above, so that no block comes from another allocator (a
// sanitizer's runtime defines each form of its own): nothrow (std::stable_sort's buffer) and
// arrays.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](size_t size) {
    return ::operator new(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return ::operator new(size, std::nothrow);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    ::operator delete(pointer);
}

void operator delete[](void* pointer) noexcept {
    ::operator delete(pointer);
}

void operator delete[](void* pointer, size_t) noexcept {
    ::operator delete(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    ::operator delete(pointer);
}
