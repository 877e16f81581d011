// Serial number and device key text readers: whatever they are given, they must not fault, and
// a successful read must survive its own text form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/mylib_strings.h"
#include "base/velto_types.h"

using namespace quorvalix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    TSerialNum sn;
    if (sn.FromHex(text) && sn.ToHex() != text) __builtin_trap();
    sn.FromSsid(text);
    if (sn.FromCode128(text)) {
        TSerialNum back;
        if (!sn.IsWireless() && (!back.FromCode128(sn.Code128()) || !back.SameAs(sn))) __builtin_trap();
    }
    if (sn.FromStr(text)) {
        (void)sn.ToStr();
        (void)sn.SameAs(text);
    }
    (void)TSerialNum::Create(text).ToSsid();

    TWirelessSerialNum ws;
    if (ws.FromStr(text)) (void)ws.ToStr();
    ws.FromCode128(text);

    TDeviceKey key;
    if (key.FromStr(text)) (void)key.ToStr();
    (void)ReadInteger(text);
    (void)HexToInt(text);
    return 0;
}
