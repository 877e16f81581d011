#pragma once

// Pieces shared by the electronic-target tests: a target model for the in-process peer (answers
// the startup reads, keeps a session log and serves it in pieces), and packet builders.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <map>
#include <string>

#include "devices/access_keys.h"
#include "devices/velto_devices_pirox.h"
#include "tests/devices/device_test_support.h"

namespace quorvalix::test {

template <class T>
Bytes RecordBytes(const T& record) {
    Bytes b(sizeof record);
    std::memcpy(b.data(), &record, sizeof record);
    return b;
}

inline Bytes TextBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A data or event packet pushed by the target on the given link.
inline Bytes PushedPacket(TLink link, uint8_t packetType, uint8_t attribute, std::span<const uint8_t> data) {
    VENDOR_REQUEST echo;
    echo.bRequest = attribute;  // the attribute travels where an answer carries its request code
    return AnswerBytes(link, echo, 0, data, packetType);
}

inline Bytes BinaryShotRecord(uint16_t index, uint8_t flags, uint32_t unixTime, float x, float y) {
    Bytes b(16, 0);
    std::memcpy(b.data(), &index, 2);
    b[2] = flags;
    std::memcpy(b.data() + 4, &unixTime, 4);
    std::memcpy(b.data() + 8, &x, 4);
    std::memcpy(b.data() + 12, &y, 4);
    return b;
}

// A scripted target behind the fake peer. Requests it does not model get a zero-filled answer of
// the asked length; `override` can take over any request.
struct TTargetModel {
    uint16_t fw = 17;
    uint16_t lane = 4;
    uint16_t brightness = 70;
    uint8_t saveShots = 0;
    TPiroxSession log{kPiroxSessionMemorySize,
                      platform::GUID{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}},
                      FILETIME::FromValue(133'500'000'000'000'000ull)};
    std::function<std::optional<std::vector<Bytes>>(const TPeerRequest&)> override;

    std::vector<Bytes> Respond(TFakePeer& peer, const TPeerRequest& r) {
        if (override)
            if (auto answer = override(r)) return *answer;
        const VENDOR_REQUEST& h = r.header;
        auto ok = [&](Bytes data) { return std::vector<Bytes>{peer.Answer(r, 0, data)}; };
        auto word = [&](uint16_t v) { return ok(Bytes{uint8_t(v), uint8_t(v >> 8)}); };
        if (h.bRequest == AT32_REQUEST_INFO) {
            TVeltoNetDeviceInfo info;
            info.Version.VersionFW = fw;
            info.Version.VersionHW = 2;
            info.idVendor = 0x1224;
            return ok(RecordBytes(info));
        }
        if (h.bRequest == PIROX_REQUEST_LANE && h.IsInput()) return word(lane);
        if (h.bRequest == PIROX_REQUEST_BRIGHTNESS && h.IsInput()) return word(brightness);
        if (h.bRequest == PIROX_REQUEST_SESSION && h.wIndex == 3 && h.IsInput()) return ok(Bytes{saveShots});
        if (h.bRequest == PIROX_REQUEST_SESSION && h.wIndex == 0) {
            const TUserPiroxSessionInfo info{log.Uuid(), log.Time(), log.BinarySize()};
            return ok(RecordBytes(info));
        }
        if (h.bRequest == PIROX_REQUEST_SESSION && h.wIndex == 2) {
            Bytes piece(h.wLength);
            piece.resize(log.GetBinaryData(piece, uint32_t(h.wValue) * kPiroxSessionOffsetUnit));
            return ok(piece);
        }
        return ok(Bytes(h.IsInput() ? h.wLength : 0, 0));
    }
};

// Points the access-key lookup at a private copy of the test key file for the life of the object.
class TTestKeyFile {
  public:
    TTestKeyFile() {
        QFile source(QString(QUORVALIX_SOURCE_DIR) + "/tests/data/pirox-access-keys.json");
        source.open(QIODevice::ReadOnly);
        path_ = fDir.filePath("keys.json");
        QFile copy(path_);
        copy.open(QIODevice::WriteOnly);
        copy.write(source.readAll());
        copy.close();
        copy.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        qputenv(kAccessKeysEnvironment, path_.toLocal8Bit());
    }
    ~TTestKeyFile() { qputenv(kAccessKeysEnvironment, fDir.filePath("none.json").toLocal8Bit()); }

  private:
    QTemporaryDir fDir;
    QString path_;
};

}  // namespace quorvalix::test
