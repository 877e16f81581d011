// Feeds arbitrary bytes, in pieces of arbitrary size, to the USB packet cutter and checks that
// every packet it cuts is whole and that the FIFO only ever shrinks by what was cut.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "usb/velto_devices_usb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvalix;
    TFifo fifo;
    fifo.SetSize(1024);
    bool sync = true;
    size_t pos = 0;
    while (pos < size) {
        const size_t piece = std::min<size_t>(size - pos, 1 + data[pos] % 97);
        fifo.Write(data + pos, int32_t(piece));
        pos += piece;
        TVeltoDevicePhyFifoPacketHeader header;
        std::vector<uint8_t> packet;
        for (;;) {
            const int32_t before = fifo.Count();
            if (!CutUsbPacket(fifo, sync, header, packet)) break;
            if (packet.size() != header.wPacketSize) std::abort();
            if (fifo.Count() != before - int32_t(8 + packet.size())) std::abort();
        }
    }
    return 0;
}
