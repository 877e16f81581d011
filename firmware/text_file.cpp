#include "firmware/text_file.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <stdexcept>

namespace quorvalix {
namespace {

bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) < 0x80; });
}

std::string FromLatin1(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size())).toStdString();
}

bool StartsWith(std::string_view bytes, std::string_view bom) {
    return bytes.substr(0, bom.size()) == bom;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE", kUtf16BeBom = "\xFE\xFF";
constexpr qint64 kBlockSize = 1 << 20;

}  // namespace

std::string DecodeText(std::string bytes) {
    if (StartsWith(bytes, kUtf8Bom)) return bytes.substr(3);
    if (StartsWith(bytes, kUtf16LeBom) || StartsWith(bytes, kUtf16BeBom)) {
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
    if (IsAscii(bytes)) return bytes;
    return FromLatin1(bytes);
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

TTextLineReader::TTextLineReader(const std::string& fileName)
    : fName(fileName), fFile(std::make_unique<QFile>(QString::fromStdString(fileName))) {
    if (!fFile->open(QIODevice::ReadOnly)) Fail();
    const QByteArray start = fFile->peek(3);
    const std::string_view head(start.constData(), size_t(start.size()));
    if (StartsWith(head, kUtf16LeBom) || StartsWith(head, kUtf16BeBom)) {
        const QByteArray data = fFile->readAll();
        if (fFile->error() != QFileDevice::NoError) Fail();
        fBlock = DecodeText(data.toStdString());
        fWhole = true;
    } else if (StartsWith(head, kUtf8Bom)) {
        fFile->skip(qint64(kUtf8Bom.size()));
    } else {
        // Latin-1 turns each byte into its own UTF-8 sequence, so block by block gives the same
        // text as the whole file at once.
        fLatin1 = true;
    }
}

TTextLineReader::~TTextLineReader() = default;

void TTextLineReader::Fail() const {
    throw std::runtime_error(fName + ": " + fFile->errorString().toStdString());
}

bool TTextLineReader::Fill() {
    if (fWhole) return false;
    fBlock.resize(size_t(kBlockSize));
    const qint64 got = fFile->read(fBlock.data(), kBlockSize);
    if (got < 0) Fail();
    fBlock.resize(size_t(got));
    fAt = 0;
    if (fLatin1 && !IsAscii(fBlock)) fBlock = FromLatin1(fBlock);
    return got > 0;
}

bool TTextLineReader::Next(std::string_view& line) {
    if (fLineOut) {
        fLine.clear();
        fLineOut = false;
    }
    for (;;) {
        if (fAt == fBlock.size() && !Fill()) {
            if (fLine.empty()) return false;
            line = fLine;
            fLineOut = true;
            return true;
        }
        if (fSkipLF) {
            fSkipLF = false;
            if (fBlock[fAt] == '\n') {
                ++fAt;
                continue;
            }
        }
        // A plain scan: find_first_of looks each character up in the set through memchr.
        const auto stop = std::find_if(fBlock.begin() + std::ptrdiff_t(fAt), fBlock.end(),
                                       [](char c) { return c == '\r' || c == '\n'; });
        const size_t end = stop == fBlock.end() ? std::string::npos : size_t(stop - fBlock.begin());
        if (end == std::string::npos) {
            fLine.append(fBlock, fAt);
            fAt = fBlock.size();
            continue;
        }
        if (fLine.empty()) {
            line = std::string_view(fBlock).substr(fAt, end - fAt);
        } else {
            fLine.append(fBlock, fAt, end - fAt);
            line = fLine;
            fLineOut = true;
        }
        fAt = end + 1;
        if (fBlock[end] == '\r') {
            if (fAt < fBlock.size()) {
                if (fBlock[fAt] == '\n') ++fAt;
            } else {
                fSkipLF = true;
            }
        }
        return true;
    }
}

}  // namespace quorvalix
