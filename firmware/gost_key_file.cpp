#include "firmware/gost_key_file.h"

#include <QFile>
#include <QString>
#include <stdexcept>
#include <string_view>

#include "firmware/secret_json.h"
#include "platform/private_file.h"
#include "platform/wipe.h"

namespace quorvalix {
namespace {

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict hexadecimal: every character must be a digit (unlike the lenient record readers).
bool ParseHex(std::string_view text, uint8_t* out, size_t bytes) {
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
    platform::Wipe(key.data(), sizeof key);
    platform::Wipe(table.data(), sizeof table);
}

TGostKeyFile LoadGostKeyFile(const std::string& fileName) {
    if (auto problem = platform::CheckPrivateFile(fileName)) throw std::runtime_error(*problem);
    // Unbuffered: the text goes straight into the array that is wiped, not through Qt's buffer.
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw std::runtime_error(fileName + ": " + file.errorString().toStdString());
    // The file's text, the parsed document and the words taken from it are all wiped, on every
    // way out: only the returned key and table hold the key material afterwards.
    QByteArray data = file.readAll();
    const platform::TWipeOnExit wipeText(data);
    const auto bad = [&] {
        return std::runtime_error(
            fileName + ": not a key file (expected {\"key\": [8 words], \"table\": \"128 hex digits\"})");
    };
    const TSecretJson doc = TSecretJson::parse(data.begin(), data.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw bad();
    const auto key = doc.find("key");
    const auto table = doc.find("table");
    if (key == doc.end() || !key->is_array() || key->size() != 8 || table == doc.end() || !table->is_string())
        throw bad();
    TGostKeyFile result;
    uint8_t bytes[4];
    for (size_t i = 0; i < 8; ++i) {
        const auto& word = (*key)[i];
        if (!word.is_string() || !ParseHex(word.get_ref<const TSecretString&>(), bytes, 4)) {
            platform::Wipe(bytes, sizeof bytes);
            throw bad();
        }
        result.key[i] =
            uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    }
    platform::Wipe(bytes, sizeof bytes);
    if (!ParseHex(table->get_ref<const TSecretString&>(), result.table.data(), 64)) throw bad();
    return result;
}

}  // namespace quorvalix
