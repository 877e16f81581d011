#include "firmware/text_file.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <stdexcept>

namespace quorvalix {

std::string DecodeText(std::string bytes) {
    auto starts = [&](std::string_view bom) { return std::string_view(bytes).substr(0, bom.size()) == bom; };
    if (starts("\xEF\xBB\xBF")) return bytes.substr(3);
    if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        std::u16string units;
        units.reserve(bytes.size() / 2);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto lo = uint8_t(bytes[i + (little ? 0 : 1)]), hi = uint8_t(bytes[i + (little ? 1 : 0)]);
            units.push_back(char16_t(lo | (hi << 8)));
        }
        return QString::fromUtf16(units.data(), qsizetype(units.size())).toStdString();
    }
    // Plain ASCII (the usual case, and every document this system writes) needs no conversion.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) < 0x80; })) return bytes;
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size())).toStdString();
}

std::string ReadTextFile(const std::string& fileName) {
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(fileName + ": " + file.errorString().toStdString());
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(fileName + ": " + file.errorString().toStdString());
    return DecodeText(data.toStdString());
}

}  // namespace quorvalix
