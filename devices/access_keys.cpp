#include "devices/access_keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <map>

#include "firmware/secret_json.h"
#include "platform/mutex.h"
#include "platform/private_file.h"
#include "platform/wipe.h"

namespace quorvalix {

namespace {

// One key word: exactly 8 hexadecimal digits.
std::optional<uint32_t> ParseKeyWord(const TSecretJson& value) {
    if (!value.is_string()) return std::nullopt;
    const TSecretString& text = value.get_ref<const TSecretString&>();
    if (text.size() != 8) return std::nullopt;
    uint32_t word = 0;
    for (char c : text) {
        int digit = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
        if (digit < 0) return std::nullopt;
        word = word << 4 | uint32_t(digit);
    }
    return word;
}

// Each key file is read once per program: every target device made for a discovery answer asks
// for the keys, and forged answers would otherwise cost a file read each. Keyed by path, so that
// a caller that names another file gets that one; a file changed while the program runs is not
// read again. The command line reads from one thread per device, hence the lock.
struct TKeyFileCache {
    platform::TMutex mutex;
    std::map<std::string, TAccessKeysLoad> loads QX_GUARDED_BY(mutex);
};

TKeyFileCache& KeyFileCache() {
    static TKeyFileCache cache;
    return cache;
}

}  // namespace

std::optional<std::string> ParseAccessKeys(const std::string& text, std::vector<TVeltoAccessLevelKey>& keys) {
    platform::Wipe(keys);  // what the vector held before
    keys.clear();
    // The document, and the parser's buffers, are wiped as they are freed.
    const TSecretJson doc = TSecretJson::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return "not a JSON object";
    auto list = doc.find("keys");
    if (list == doc.end() || !list->is_array()) return "no \"keys\" array";
    // Reserved, so that growing leaves no freed copy behind; wiped when a later entry is refused.
    std::vector<TVeltoAccessLevelKey> result;
    result.reserve(list->size());
    const platform::TWipeOnExit wipeResult(result);
    for (size_t i = 0; i < list->size(); ++i) {
        const auto& entry = (*list)[i];
        const std::string where = "entry " + std::to_string(i);
        if (!entry.is_object()) return where + " is not an object";
        auto level = entry.find("level");
        if (level == entry.end() || !level->is_number_integer() || level->get<int64_t>() < 0 ||
            level->get<int64_t>() > 255)
            return where + ": \"level\" must be a whole number from 0 to 255";
        auto key = entry.find("key");
        if (key == entry.end() || !key->is_array() || key->size() != 4)
            return where + ": \"key\" must be an array of four words";
        TVeltoAccessLevelKey item;
        item.Level = uint8_t(level->get<int64_t>());
        for (size_t w = 0; w < 4; ++w) {
            auto word = ParseKeyWord((*key)[w]);
            // The message names the position only, never the value.
            if (!word) return where + ": key word " + std::to_string(w) + " is not 8 hexadecimal digits";
            item.Key[w] = *word;
        }
        result.push_back(item);
    }
    keys = std::move(result);
    return std::nullopt;
}

std::pair<std::string, bool> LocateAccessKeysFile(const std::string& commandLinePath) {
    if (!commandLinePath.empty()) return {commandLinePath, true};
    QByteArray env = qgetenv(kAccessKeysEnvironment);
    if (!env.isEmpty()) return {env.toStdString(), true};
    QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + "/.config";
    return {(config + "/quorvalix/access-keys.json").toStdString(), false};
}

namespace {

TAccessKeysLoad ReadAccessKeysFile(const std::string& path) {
    TAccessKeysLoad load;
    load.path = path;
    if (auto problem = platform::CheckPrivateFile(path)) {
        load.error = *problem;
        return load;
    }
    // Unbuffered: the text goes straight into the array that is wiped, not through Qt's buffer.
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        load.error = path + ": " + file.errorString().toStdString();
        return load;
    }
    QByteArray bytes = file.readAll();
    const platform::TWipeOnExit wipeBytes(bytes);
    std::string text = bytes.toStdString();
    const platform::TWipeOnExit wipeText(text);
    if (auto problem = ParseAccessKeys(text, load.keys)) load.error = path + ": " + *problem;
    return load;
}

}  // namespace

TAccessKeysLoad LoadAccessKeysFile(const std::string& path) {
    TKeyFileCache& cache = KeyFileCache();
    // Held while the file is read: threads that ask at once read it once between them.
    platform::TMutexLock lock(cache.mutex);
    auto it = cache.loads.find(path);
    if (it == cache.loads.end()) it = cache.loads.emplace(path, ReadAccessKeysFile(path)).first;
    return it->second;
}

TAccessKeysLoad LoadAccessKeys(const std::string& commandLinePath) {
    auto [path, named] = LocateAccessKeysFile(commandLinePath);
    if (!named && !QFileInfo::exists(QString::fromStdString(path))) return {};
    return LoadAccessKeysFile(path);
}

}  // namespace quorvalix
