#include "firmware/gost_key_file.h"

#include <QFile>
#include <QString>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/private_file.h"

namespace quorvalix {
namespace {

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict hexadecimal: every character must be a digit (unlike the lenient record readers).
bool ParseHex(const std::string& text, uint8_t* out, size_t bytes) {
    if (text.size() != 2 * bytes) return false;
    for (size_t i = 0; i < bytes; ++i) {
        const int hi = Nibble(text[2 * i]), lo = Nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

}  // namespace

TGostKeyFile::~TGostKeyFile() {
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(key.data());
    for (size_t i = 0; i < sizeof key; ++i)
        p[i] = 0;
}

TGostKeyFile LoadGostKeyFile(const std::string& fileName) {
    if (auto problem = platform::CheckPrivateFile(fileName)) throw std::runtime_error(*problem);
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(fileName + ": " + file.errorString().toStdString());
    const QByteArray data = file.readAll();
    const auto bad = [&] {
        return std::runtime_error(
            fileName + ": not a key file (expected {\"key\": [8 words], \"table\": \"128 hex digits\"})");
    };
    const nlohmann::json doc = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw bad();
    const auto key = doc.find("key");
    const auto table = doc.find("table");
    if (key == doc.end() || !key->is_array() || key->size() != 8 || table == doc.end() || !table->is_string())
        throw bad();
    TGostKeyFile result;
    for (size_t i = 0; i < 8; ++i) {
        const auto& word = (*key)[i];
        uint8_t bytes[4];
        if (!word.is_string() || !ParseHex(word.get<std::string>(), bytes, 4)) throw bad();
        result.key[i] =
            uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    }
    if (!ParseHex(table->get<std::string>(), result.table.data(), 64)) throw bad();
    return result;
}

}  // namespace quorvalix
