#include "platform/wipe.h"

#include <cstring>

namespace quorvalix::platform {

void Wipe(void* data, size_t size) {
    if (size == 0) return;
#if defined(__GLIBC__) || defined(__OpenBSD__) || defined(__FreeBSD__)
    ::explicit_bzero(data, size);
#else
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = 0;
#endif
}

void Wipe(std::string& text) {
    text.resize(text.capacity());
    Wipe(text.data(), text.size());
}

void Wipe(QByteArray& bytes) {
    // A buffer shared with another array is copied first (data() detaches), and only this
    // array's copy is wiped: key material is kept in one array, never shared.
    bytes.resize(bytes.capacity());
    Wipe(bytes.data(), size_t(bytes.size()));
}

}  // namespace quorvalix::platform
