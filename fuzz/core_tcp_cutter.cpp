// The stream transport's packet cutter and the device's FIFO drain on arbitrary received bytes.
#include "fuzz/core_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quorvalix::fuzz::FeedAndDrain<quorvalix::TVeltoTcpPhyDevice>(data, size);
    return 0;
}
