#pragma once

// Device identifiers: serial numbers with their text forms, wireless serial numbers, device keys
// and protocol versions. Plain values; parse operations report failure by their result.

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvalix {

static_assert(std::endian::native == std::endian::little,
              "wire records and identifier views assume a little-endian host");

// The integer reading used by the decimal text forms: optional sign, then decimal digits, or
// "$" / "0x" followed by hexadecimal digits (either case). The whole text must be read and the
// value must fit 32 bits (hexadecimal up to FFFFFFFF, read as the signed bit pattern).
std::optional<int32_t> ReadInteger(std::string_view s);

#pragma pack(push, 1)

// A wireless device's serial: model code and 16-bit serial. Packed: wSerial may be misaligned, so
// copy it (e.g. +ws.wSerial) rather than binding a reference to it.
struct TWirelessSerialNum {
    uint8_t bModel = 0;
    uint16_t wSerial = 0;

    static TWirelessSerialNum Create(uint8_t model, uint16_t serial) { return {model, serial}; }

    // "M01", "01", ... for the known model codes, "" for any other.
    std::string ModelSubStr() const;
    // "WS-M02-1234"; just the serial in decimal when the model is unknown.
    std::string ToStr() const;
    // Reads "WS-<model>-<serial>" (the first two characters are not examined). An unknown model
    // text keeps bModel; the serial is the low 16 bits of at most 5 characters.
    bool FromStr(std::string_view s);
    // "VELTO_WS" + serial low byte, serial high byte, model, as hex pairs.
    std::string ToSsid() const;
    // The 5-character barcode text.
    std::string Code128() const;
    bool FromCode128(std::string_view code);

    friend bool operator==(const TWirelessSerialNum&, const TWirelessSerialNum&) = default;
};

#pragma pack(pop)
static_assert(sizeof(TWirelessSerialNum) == 3);

// An 8-byte serial number. b holds the bytes; w, l and q read them as little-endian words.
struct TSerialNum {
    std::array<uint8_t, 8> b{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    uint16_t w(size_t i) const { return uint16_t(b[2 * i] | b[2 * i + 1] << 8); }
    uint32_t l(size_t i) const;
    uint64_t q() const;
    void SetW(size_t i, uint16_t v);
    void SetL(size_t i, uint32_t v);
    void SetQ(uint64_t v);

    static TSerialNum Create(std::string_view s);  // a cleared value read with FromStr

    void Clear() { b.fill(0xFF); }
    bool IsEmpty() const;
    bool IsOk() const;
    bool IsWireless() const;
    bool IsSsid() const;
    void Wireless(uint8_t bModel, uint16_t wSerial);
    void Wireless(const TWirelessSerialNum& ws) { Wireless(ws.bModel, ws.wSerial); }
    TWirelessSerialNum GetWireless() const { return {b[2], w(0)}; }

    bool SameAs(const TSerialNum& sn) const { return b == sn.b; }
    bool SameAs(std::string_view s) const { return SameAs(Create(s)); }
    // -1, 0 or +1, ordering by b0 first as unsigned bytes.
    int32_t CompareTo(const TSerialNum& sn) const;

    std::string ToHex() const;
    // Exactly 16 upper-case hex digits; the bytes are stored whenever the text has that form,
    // and the result is IsOk() of the new value.
    bool FromHex(std::string_view hex);
    std::string ToSsid() const;
    bool FromSsid(std::string_view s);
    std::string ToStr() const;
    bool FromStr(std::string_view s);
    std::string Code128() const;
    bool FromCode128(std::string_view code);

    friend bool operator==(const TSerialNum&, const TSerialNum&) = default;
};
static_assert(sizeof(TSerialNum) == 8);

// An 8-byte device key; all bytes 0xFF means no key. Views as in TSerialNum.
struct TDeviceKey {
    std::array<uint8_t, 8> b{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    uint16_t w(size_t i) const { return uint16_t(b[2 * i] | b[2 * i + 1] << 8); }
    uint32_t l(size_t i) const;
    uint64_t q() const;
    const std::array<uint8_t, 8>& c() const { return b; }

    static TDeviceKey Empty() { return {}; }
    static TDeviceKey Create(std::string_view s);  // an empty key read with FromStr

    void Clear() { b.fill(0xFF); }
    bool IsEmpty() const;
    bool IsOk() const;
    bool SameAs(const TDeviceKey& k) const { return b == k.b; }
    // "1-2-3-4-5-6-7-8"
    std::string ToStr() const;
    bool FromStr(std::string_view s);

    friend bool operator==(const TDeviceKey&, const TDeviceKey&) = default;
};
static_assert(sizeof(TDeviceKey) == 8);

// Major at offset 0, Minor at offset 2 (naturally aligned, no packing needed).
struct TProtocolVersion {
    uint16_t Major = 0;
    uint16_t Minor = 0;

    uint32_t Value() const { return uint32_t(Major) | uint32_t(Minor) << 16; }
    void SetValue(uint32_t v) {
        Major = uint16_t(v);
        Minor = uint16_t(v >> 16);
    }
    friend bool operator==(const TProtocolVersion&, const TProtocolVersion&) = default;
};
static_assert(sizeof(TProtocolVersion) == 4);

}  // namespace quorvalix
