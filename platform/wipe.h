#pragma once

// Wiping memory that held key material, so that no copy of a key outlives its use in freed
// memory: buffers, strings, and every block a container frees (TWipingAllocator).

#include <QByteArray>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvalix::platform {

// Zeroes the bytes; the compiler may not drop the stores as dead, even just before a free.
void Wipe(void* data, size_t size);

// Zeroes all of a string's or array's buffer, its spare capacity too (an earlier, longer content
// may linger there); the object keeps the same buffer, then as long as its capacity and all zero.
void Wipe(std::string& text);
void Wipe(QByteArray& bytes);
template <class T>
void Wipe(std::vector<T>& items) {
    static_assert(std::is_trivially_copyable_v<T>);
    items.resize(items.capacity());
    Wipe(items.data(), items.size() * sizeof(T));
}

// Wipes the object when the scope ends, also when it ends by an exception.
template <class T>
class TWipeOnExit {
  public:
    explicit TWipeOnExit(T& object) : fObject(object) {}
    ~TWipeOnExit() { Wipe(fObject); }
    TWipeOnExit(const TWipeOnExit&) = delete;
    TWipeOnExit& operator=(const TWipeOnExit&) = delete;

  private:
    T& fObject;
};

// An allocator that zeroes every block before it gives it back: a container or string built on
// it (a parsed key file) leaves nothing of its content behind, whatever it copied or reallocated.
template <class T>
struct TWipingAllocator {
    using value_type = T;
    TWipingAllocator() noexcept = default;
    template <class U>
    TWipingAllocator(const TWipingAllocator<U>&) noexcept {}
    T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* block, size_t count) noexcept {
        Wipe(block, count * sizeof(T));
        std::allocator<T>().deallocate(block, count);
    }
    template <class U>
    bool operator==(const TWipingAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace quorvalix::platform
