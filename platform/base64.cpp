#include "platform/base64.h"

#include <QByteArray>
#include <algorithm>

namespace quorvalix::platform {
namespace {

constexpr size_t kLineChars = 76;

bool IsLineSpace(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

}  // namespace

std::string EncodeBase64Lines(std::span<const uint8_t> data, FinalLineBreak finalBreak) {
    const QByteArray encoded =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())).toBase64();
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
    QByteArray compact;
    compact.reserve(qsizetype(text.size()));
    for (char c : text)
        if (!IsLineSpace(c)) compact.append(c);
    if (compact.size() % 4 != 0) return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    const QByteArray& bytes = *result;
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace quorvalix::platform
