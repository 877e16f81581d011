/*
 * Reads and writes device identifiers. TSerialNum keeps eight bytes and has four text forms:
 * dash-separated decimal bytes, an SSID of four hex bytes, a wireless "WS-model-serial", and
 * Code128 characters. A wireless serial (model byte plus 16-bit number) is stored inside those
 * bytes, with a mark in b[3] and a zero upper word. TDeviceKey has the same bytes with the decimal
 * form only. ReadInteger is the number reader both decimal forms share.
 */
#include "base/velto_types.h"

#include <algorithm>
#include <cstring>

#include "base/mylib_strings.h"

namespace quorvalix {
namespace {

// Index order matters: the code of a model is its index.
constexpr std::array<std::string_view, 9> ModelTexts() {
    return {"M01", "01", "03", "M02", "02", "03V2", "05", "M02V2", "M02V3"};
}

// Six characters long: the SSID readers skip six characters, and fourteen is this prefix plus
// eight hex digits.
constexpr char kSsidPrefix[] = "VELTO_";
constexpr uint8_t kWirelessMark = 0x57;  // 'W'

// Unlike IsHexDigit, this also takes lower case; ReadInteger's base check rejects A-F in decimal
// text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Upper case only, so an SSID text with lower-case digits is refused.
bool AllHexDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), IsHexDigit);
}

uint8_t HexPair(std::string_view s, size_t pos) {
    return uint8_t(HexToInt(s.substr(pos, 2)));
}

bool NoneIsZeroOrFF(const uint8_t* p, size_t n) {
    return std::none_of(p, p + n, [](uint8_t v) { return v == 0x00 || v == 0xFF; });
}

// Bytes 1 to 8 give "1-2-3-4-5-6-7-8".
std::string DecimalBytes(const std::array<uint8_t, 8>& b) {
    std::string out;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i) out += '-';
        out += std::to_string(b[i]);
    }
    return out;
}

// Eight "-"-separated fields, the last one at most 3 characters; low 8 bits of each are stored as
// they are read, so bytes before a failing field stay stored.
bool ReadDecimalBytes(std::string_view s, std::array<uint8_t, 8>& b) {
    size_t pos = 0;
    for (size_t i = 0; i < 7; ++i) {
        const size_t dash = s.find('-', pos);
        // dash == pos refuses an empty field, as in "1--2".
        if (dash == std::string_view::npos || dash == pos) return false;
        // uint8_t keeps the low 8 bits, so "300" stores 44 and "-1" stores 255.
        const auto v = ReadInteger(s.substr(pos, dash - pos));
        if (!v) return false;
        b[i] = uint8_t(*v);
        pos = dash + 1;
    }
    // The last field is at most three characters, so "1-2-3-4-5-6-7-1234" reads 123 and ignores
    // the rest. The min keeps substr from throwing when pos is past the end.
    const auto v = ReadInteger(s.substr(std::min(pos, s.size()), 3));
    if (!v) return false;
    b[7] = uint8_t(*v);
    return true;
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p) {
    return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

// Only the low 6 bits are kept, offset by 0x20, so every character lies in 0x20..0x5F. Readers
// mask what Code128Value gives back.
char Code128Char(unsigned v) {
    return char(0x20 + (v & 0x3F));
}

uint8_t Code128Value(char c) {
    return uint8_t(uint8_t(c) - 0x20);
}

}  // namespace

// An optional sign comes first, then "$" or "0x" for hexadecimal. The value is summed in 64 bits
// and refused as soon as it passes 32 bits, so it cannot overflow. A prefix with no digits ("-",
// "$", "0x") gives nullopt.
std::optional<int32_t> ReadInteger(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        const int d = HexValue(c);
        if (d < 0 || d >= base) return std::nullopt;
        value = value * uint64_t(base) + uint64_t(d);
        if (value > 0xFFFF'FFFFull) return std::nullopt;
    }
    if (base == 10) {
        // A negative value may reach 0x80000000 so that INT32_MIN is read. Negating in 64 bits
        // avoids overflow.
        if (value > (negative ? 0x8000'0000ull : 0x7FFF'FFFFull)) return std::nullopt;
        return negative ? int32_t(-int64_t(value)) : int32_t(value);
    }
    const auto bits = uint32_t(value);
    // Hexadecimal takes any 32-bit pattern, and a minus negates it modulo 2^32: "-$1" and
    // "$FFFFFFFF" both give -1.
    return int32_t(negative ? 0u - bits : bits);
}

// ---- TWirelessSerialNum ----

std::string TWirelessSerialNum::ModelSubStr() const {
    constexpr auto texts = ModelTexts();
    // A model code beyond the table gives "", and ToStr then writes only the number.
    return bModel < texts.size() ? std::string(texts[bModel]) : std::string();
}

std::string TWirelessSerialNum::ToStr() const {
    const std::string model = ModelSubStr();
    // bModel 3 and wSerial 42 give "WS-M02-42".
    std::string out = model.empty() ? std::string() : "WS-" + model + "-";
    return out + std::to_string(wSerial);
}

bool TWirelessSerialNum::FromStr(std::string_view s) {
    // In "WS-M02-42" the second dash is sought from index 4, so the model is "M02" and the number
    // "42". The two leading characters are not checked here. A model text not in the table leaves
    // bModel unchanged. At most five digits are read, and uint16_t keeps the low 16 bits.
    if (s.size() < 3 || s[2] != '-') return false;
    const size_t second = s.find('-', 4);
    if (second == std::string_view::npos) return false;
    const std::string_view model = s.substr(3, second - 3);
    constexpr auto texts = ModelTexts();
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == model) bModel = uint8_t(i);
    }
    const auto v = ReadInteger(s.substr(second + 1, 5));
    if (!v) return false;
    wSerial = uint16_t(*v);
    return true;
}

std::string TWirelessSerialNum::ToSsid() const {
    // The number's low byte comes first: wSerial 0x1234 with bModel 3 gives "VELTO_WS341203".
    return std::string(kSsidPrefix) + "WS" + ByteToHex(uint8_t(wSerial)) + ByteToHex(uint8_t(wSerial >> 8)) +
           ByteToHex(bModel);
}

std::string TWirelessSerialNum::Code128() const {
    // Five characters: the model in two 4-bit halves, and the number in 6-, 6- and 4-bit pieces.
    // FromCode128 masks each piece the same way to rebuild the values.
    return {Code128Char(bModel & 15), Code128Char(bModel >> 4), Code128Char(wSerial & 63),
            Code128Char((wSerial >> 6) & 63), Code128Char(wSerial >> 12)};
}

bool TWirelessSerialNum::FromCode128(std::string_view code) {
    if (code.size() < 5) return false;
    uint8_t x[5];
    for (size_t i = 0; i < 5; ++i)
        x[i] = Code128Value(code[i]);
    bModel = uint8_t((x[0] & 15) + (x[1] & 15) * 16);
    wSerial = uint16_t((x[2] & 63) + (x[3] & 63) * 64 + (x[4] & 15) * 4096);
    return true;
}

// ---- TSerialNum ----

uint32_t TSerialNum::l(size_t i) const {
    return Le32(b.data() + 4 * i);
}
uint64_t TSerialNum::q() const {
    return Le64(b.data());
}

// Low byte first, so SetQ(v) followed by q() returns v.
void TSerialNum::SetW(size_t i, uint16_t v) {
    b[2 * i] = uint8_t(v);
    b[2 * i + 1] = uint8_t(v >> 8);
}

void TSerialNum::SetL(size_t i, uint32_t v) {
    SetW(2 * i, uint16_t(v));
    SetW(2 * i + 1, uint16_t(v >> 16));
}

void TSerialNum::SetQ(uint64_t v) {
    SetL(0, uint32_t(v));
    SetL(1, uint32_t(v >> 32));
}

// FromStr's result is not checked, so a failing text still gives a value, with any bytes stored
// before the failing field.
TSerialNum TSerialNum::Create(std::string_view s) {
    TSerialNum sn;
    sn.FromStr(s);
    return sn;
}

bool TSerialNum::IsEmpty() const {
    return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0xFF; });
}

// The wireless layout passes even though its upper bytes are zero; any other layout needs every
// byte to be neither 0x00 nor 0xFF.
bool TSerialNum::IsOk() const {
    return IsWireless() || NoneIsZeroOrFF(b.data(), 8);
}

bool TSerialNum::IsWireless() const {
    return b[3] == kWirelessMark && l(1) == 0;
}

bool TSerialNum::IsSsid() const {
    return l(1) == 0xFFFF'FFFFu && NoneIsZeroOrFF(b.data(), 4);
}

// b0..b1 hold the number little-endian, b2 the model, b3 the mark and b4..b7 zero, which is
// exactly what IsWireless tests.
void TSerialNum::Wireless(uint8_t bModel, uint16_t wSerial) {
    SetW(0, wSerial);
    b[2] = bModel;
    b[3] = kWirelessMark;
    SetL(1, 0);
}

// Bytes are compared from b[0], so the order is not the numeric order of the little-endian q().
int32_t TSerialNum::CompareTo(const TSerialNum& sn) const {
    for (size_t i = 0; i < b.size(); ++i) {
        if (b[i] != sn.b[i]) return b[i] < sn.b[i] ? -1 : 1;
    }
    return 0;
}

std::string TSerialNum::ToHex() const {
    std::string out;
    for (uint8_t v : b)
        out += ByteToHex(v);
    return out;
}

bool TSerialNum::FromHex(std::string_view hex) {
    // The bytes are written before IsOk runs, so a false return still leaves them changed.
    if (hex.size() != 16 || !AllHexDigits(hex)) return false;
    for (size_t i = 0; i < 8; ++i)
        b[i] = HexPair(hex, 2 * i);
    return IsOk();
}

// A non-wireless value uses only b0..b3: bytes 1, 2, 3, 4 give "VELTO_01020304".
std::string TSerialNum::ToSsid() const {
    if (IsWireless()) return GetWireless().ToSsid();
    std::string out = kSsidPrefix;
    for (size_t i = 0; i < 4; ++i)
        out += ByteToHex(b[i]);
    return out;
}

bool TSerialNum::FromSsid(std::string_view s) {
    if (s.size() != 14 || !s.starts_with(kSsidPrefix) || !AllHexDigits(s.substr(6))) return false;
    Clear();
    for (size_t i = 0; i < 4; ++i)
        b[i] = HexPair(s, 6 + 2 * i);
    return true;
}

std::string TSerialNum::ToStr() const {
    if (IsWireless()) return GetWireless().ToStr();
    if (IsSsid()) return ToSsid();
    return DecimalBytes(b);
}

bool TSerialNum::FromStr(std::string_view s) {
    if (s.starts_with("WS")) {
        TWirelessSerialNum ws{0xFF, 0xFFFF};
        if (!ws.FromStr(s)) return false;
        Wireless(ws);
        return true;
    }
    if (s.starts_with(kSsidPrefix)) {
        // Same text as FromSsid, but only b0..b3 change.
        if (s.size() != 14 || !AllHexDigits(s.substr(6))) return false;
        for (size_t i = 0; i < 4; ++i)
            b[i] = HexPair(s, 6 + 2 * i);
        // Filling the upper word with 0xFF makes IsSsid hold, so ToStr gives the same text back.
        SetL(1, 0xFFFF'FFFFu);
        return true;
    }
    return ReadDecimalBytes(s, b);
}

// Eleven characters. For each of b0..b2 and b3..b5, the low 6 bits of each byte go out, then one
// character that gathers the three top bit pairs. b6 and b7 follow the same way with a single
// gathered character.
std::string TSerialNum::Code128() const {
    if (IsWireless()) return GetWireless().Code128();
    std::string out;
    for (size_t g = 0; g < 2; ++g) {
        const uint8_t* p = b.data() + 3 * g;
        out += {Code128Char(p[0]), Code128Char(p[1]), Code128Char(p[2]),
                Code128Char((p[0] >> 6) | (p[1] >> 6) << 2 | (p[2] >> 6) << 4)};
    }
    out += {Code128Char(b[6]), Code128Char(b[7]), Code128Char((b[6] >> 6) | (b[7] >> 6) << 2)};
    return out;
}

bool TSerialNum::FromCode128(std::string_view code) {
    // At least eleven characters are needed, and any extra ones are ignored; the five-character
    // wireless form cannot be read here.
    if (code.size() < 11) return false;
    uint8_t x[11];
    for (size_t i = 0; i < 11; ++i)
        x[i] = Code128Value(code[i]);
    for (size_t g = 0; g < 2; ++g) {
        const uint8_t* p = x + 4 * g;
        // Each gathered bit pair goes back into bits 6..7: &3 times 64, &12 times 16, &48 times 4.
        b[3 * g + 0] = uint8_t(p[0] + (p[3] & 3) * 64);
        b[3 * g + 1] = uint8_t(p[1] + (p[3] & 12) * 16);
        b[3 * g + 2] = uint8_t(p[2] + (p[3] & 48) * 4);
    }
    b[6] = uint8_t(x[8] + (x[10] & 3) * 64);
    b[7] = uint8_t(x[9] + (x[10] & 12) * 16);
    return true;
}

// ---- TDeviceKey ----

uint32_t TDeviceKey::l(size_t i) const {
    return Le32(b.data() + 4 * i);
}
uint64_t TDeviceKey::q() const {
    return Le64(b.data());
}

TDeviceKey TDeviceKey::Create(std::string_view s) {
    TDeviceKey k;
    k.FromStr(s);
    return k;
}

bool TDeviceKey::IsEmpty() const {
    return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0xFF; });
}

// Unlike TSerialNum, there is no wireless exception here: all eight bytes must avoid 0x00 and
// 0xFF.
bool TDeviceKey::IsOk() const {
    return NoneIsZeroOrFF(b.data(), 8);
}

std::string TDeviceKey::ToStr() const {
    return DecimalBytes(b);
}

bool TDeviceKey::FromStr(std::string_view s) {
    return ReadDecimalBytes(s, b);
}

}  // namespace quorvalix
