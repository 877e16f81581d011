// FIFO operations driven by the input, checked against a plain model of the queue.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "net/mylib_fifo.h"

using namespace quorvalix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    TFifo fifo;
    const int32_t capacity = data[0] % 64;
    fifo.SetSize(capacity);
    std::deque<uint8_t> model;
    std::vector<uint8_t> buf(256);
    uint8_t next = 0;
    for (size_t i = 1; i + 1 < size; i += 2) {
        const int32_t n = data[i + 1] % 128;
        switch (data[i] % 5) {
            case 0: {
                for (int32_t k = 0; k < n; ++k)
                    buf[size_t(k)] = next++;
                const int32_t fit = std::min<int32_t>(n, capacity - int32_t(model.size()));
                if (fifo.Write(buf.data(), n) != fit) __builtin_trap();
                model.insert(model.end(), buf.begin(), buf.begin() + fit);
                break;
            }
            case 1:
            case 2: {
                const bool peek = data[i] % 5 == 2;
                const int32_t got = peek ? fifo.Peek(buf.data(), n) : fifo.Read(buf.data(), n);
                if (got != std::min<int32_t>(n, int32_t(model.size()))) __builtin_trap();
                if (!std::equal(buf.begin(), buf.begin() + got, model.begin())) __builtin_trap();
                if (!peek) model.erase(model.begin(), model.begin() + got);
                break;
            }
            case 3:
                fifo.Skip(n);
                model.erase(model.begin(), model.begin() + std::min<int32_t>(n, int32_t(model.size())));
                break;
            default:
                fifo.Clear();
                model.clear();
        }
        if (fifo.Count() != int32_t(model.size())) __builtin_trap();
    }
    return 0;
}
