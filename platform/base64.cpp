#include "platform/base64.h"

#include <QByteArray>
#include <algorithm>
#include <array>

namespace quorvalix::platform {
namespace {

constexpr size_t kLineChars = 76;

constexpr int8_t kInvalid = -1;
constexpr int8_t kSpace = -2;
constexpr int8_t kPad = -3;

}  // namespace

std::string EncodeBase64Lines(std::span<const uint8_t> data, FinalLineBreak finalBreak) {
    const QByteArray encoded =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()))
            .toBase64();
    const size_t n = size_t(encoded.size());
    std::string out;
    out.reserve(n + (n / kLineChars + 1) * 2);
    for (size_t pos = 0; pos < n; pos += kLineChars) {
        const size_t len = std::min(kLineChars, n - pos);
        out.append(encoded.constData() + pos, len);
        const bool last = pos + len >= n;
        if (!last || (finalBreak == FinalLineBreak::AfterFullLastLine && len == kLineChars)) out += "\r\n";
    }
    return out;
}

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
    // One pass over the text with a 256-entry table: the carried firmware document is a quarter of
    // a megabyte of Base64 read at every start, so no per-character allocation or second copy.
    static constexpr auto kTable = [] {
        std::array<int8_t, 256> t{};
        t.fill(kInvalid);
        constexpr std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t i = 0; i < alphabet.size(); ++i)
            t[uint8_t(alphabet[i])] = int8_t(i);
        for (char c : {'\r', '\n', ' ', '\t'})
            t[uint8_t(c)] = kSpace;
        t[uint8_t('=')] = kPad;
        return t;
    }();

    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;  // bits of the current 4-character group
    int filled = 0;      // characters in the current group
    int padding = 0;     // '=' seen; only data-free characters may follow
    for (const char ch : text) {
        const int8_t v = kTable[uint8_t(ch)];
        if (v >= 0) {
            if (padding) return std::nullopt;
            group = group << 6 | uint32_t(v);
            if (++filled == 4) {
                out.push_back(uint8_t(group >> 16));
                out.push_back(uint8_t(group >> 8));
                out.push_back(uint8_t(group));
                group = 0;
                filled = 0;
            }
        } else if (v == kPad) {
            // "xx==" or "xxx=": padding only completes a group of two or three characters.
            if (filled + padding < 2 || ++padding + filled > 4) return std::nullopt;
        } else if (v == kInvalid) {
            return std::nullopt;
        }
    }
    if (padding) {
        if (filled + padding != 4) return std::nullopt;
        group <<= 6 * padding;
        out.push_back(uint8_t(group >> 16));
        if (filled == 3) out.push_back(uint8_t(group >> 8));
    } else if (filled != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace quorvalix::platform
