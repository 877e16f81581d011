// The controller family's requests as a target answers them: identity, versions, time, network
// settings, access levels with the challenge and response, factory writes and the update with a
// real check of the received image.

#include <cstring>
#include <random>

#include "base/mylib_strings.h"
#include "devices/access_keys.h"
#include "firmware/gost_key_file.h"
#include "firmware/mylib_md5.h"
#include "tools/sim/sim_core.h"

namespace quorvalix::sim {
namespace {

// A read answered with a record: the host must ask for exactly its size.
template <class T>
TSimAnswer ReadRecord(const TSimRequest& r, const T& record) {
    // Every read of a record must ask for exactly the record's size. For example, a GetInfo read
    // with a wLength one byte short of sizeof(TVeltoNetDeviceInfo) gets status -1, and the two
    // sizes are written in the note instead of the record being cut or padded.
    if (r.header.wLength != sizeof(T)) {
        TSimAnswer a = TSimAnswer::Status(-1);
        a.note =
            "read of " + std::to_string(r.header.wLength) + " bytes, expected " + std::to_string(sizeof(T));
        return a;
    }
    return TSimAnswer::Record(record);
}

// The data of a write as a record: false when its length differs.
template <class T>
bool WriteData(const TSimRequest& r, T& record) {
    // The length must match exactly; on a mismatch the record is left as it was, so callers may
    // keep the target's own field as the destination.
    if (r.data.size() != sizeof(T)) return false;
    std::memcpy(&record, r.data.data(), sizeof(T));
    return true;
}

TSimAnswer Refused(const std::string& note) {
    TSimAnswer a = TSimAnswer::Status(-1);
    a.note = note;
    return a;
}

// A single generator for the whole process, seeded once from std::random_device. All targets draw
// from it, so challenges differ from run to run and do not follow any target's shooter seed.
uint32_t NewChallenge() {
    static std::mt19937 generator{std::random_device{}()};
    return generator();
}

// ---- Identity, versions, time, network -----------------------------------------------------------

const TSimHandlerRegistration kSerial{
    AT32_REQUEST_SERIAL, -1, "Serial", [](const TSimRequest& r) {
        TSimTarget& t = *r.target;
        // A read returns the 8-byte serial. A write of 8 bytes sets only the serial, while a write
        // of 16 bytes sets the serial and then the device key from its second half. Any other
        // length is refused and changes nothing.
        if (r.header.IsInput()) return ReadRecord(r, t.serial);
        if (r.data.size() == 8) {
            std::memcpy(&t.serial, r.data.data(), 8);
            return TSimAnswer::Status(0);
        }
        if (r.data.size() == 16) {
            std::memcpy(&t.serial, r.data.data(), 8);
            std::memcpy(&t.deviceKey, r.data.data() + 8, 8);
            return TSimAnswer::Status(0);
        }
        return Refused("serial write of " + std::to_string(r.data.size()) + " bytes");
    }};

const TSimHandlerRegistration kLocked{AT32_REQUEST_LOCKED, -1, "GetLocked", [](const TSimRequest& r) {
                                          // The lock flag goes out as a single byte, 1 or 0, so
                                          // the host must read exactly one byte.
                                          return ReadRecord(r, uint8_t(r.target->locked ? 1 : 0));
                                      }};

const TSimHandlerRegistration kVersion{
    AT32_REQUEST_VERSION, -1, "GetVersion", [](const TSimRequest& r) {
        return ReadRecord(r, TVeltoNetDeviceVersionInfo{r.target->versionFW, r.target->versionHW});
    }};

const TSimHandlerRegistration kProtocol{
    AT32_REQUEST_PROTOCOL_VERSION, -1, "GetProtocolVersion",
    [](const TSimRequest& r) { return ReadRecord(r, r.target->protocol); }};

const TSimHandlerRegistration kInfo{AT32_REQUEST_INFO, -1, "GetInfo", [](const TSimRequest& r) {
                                        const TSimTarget& t = *r.target;
                                        TVeltoNetDeviceInfo info;
                                        info.Serial = t.serial;
                                        info.idVendor = t.idVendor;
                                        info.idProduct = t.idProduct;
                                        // Version and ProtocolVersion take the same values that
                                        // GetVersion and GetProtocolVersion return, so every way
                                        // of asking gives one answer.
                                        info.Version = {t.versionFW, t.versionHW};
                                        info.ProtocolVersion = t.protocol;
                                        info.Date = t.createDate;
                                        info.RandomMac = t.randomMac;
                                        info.MacAddress = t.mac;
                                        return ReadRecord(r, info);
                                    }};

const TSimHandlerRegistration kTime{AT32_REQUEST_TIME, -1, "Time", [](const TSimRequest& r) {
                                        // A write replaces the whole stored time record; it is not
                                        // advanced afterwards, so later reads return the last
                                        // value written.
                                        if (r.header.IsInput()) return ReadRecord(r, r.target->time);
                                        return WriteData(r, r.target->time) ? TSimAnswer::Status(0)
                                                                            : Refused("time of wrong length");
                                    }};

const TSimHandlerRegistration kNetworkConfig{
    AT32_REQUEST_NETWORK_CONFIG, 0, "NetworkConfig", [](const TSimRequest& r) {
        if (r.header.IsInput()) return ReadRecord(r, r.target->network);
        return WriteData(r, r.target->network) ? TSimAnswer::Status(0)
                                               : Refused("network config of wrong length");
    }};

const TSimHandlerRegistration kReconnect{AT32_REQUEST_NETWORK_CONFIG, AT32_NETWORK_RECONNECT,
                                         "ReconnectNetwork",
                                         [](const TSimRequest&) { return TSimAnswer::Status(0); }};

const TSimHandlerRegistration kReboot{AT32_REQUEST_REBOOT, -1, "Reboot", [](const TSimRequest&) {
                                          TSimAnswer a = TSimAnswer::Status(0);
                                          a.closeAfter = true;  // a restarting target drops its stream link
                                          return a;
                                      }};

const TSimHandlerRegistration kConnectionInfo{AT32_REQUEST_CONNECTION_INFO, -1, "GetConnectionInfo",
                                              [](const TSimRequest& r) {
                                                  const TSimTarget& t = *r.target;
                                                  TVeltoAT32ConnectionInfo info;
                                                  // Most fields mirror the target's state.
                                                  // NetConnected and the IP address and subnet are
                                                  // fixed values, converted with HostToNet32 so they
                                                  // go out in network byte order.
                                                  info.MacType = t.randomMac;
                                                  info.Mac = t.mac;
                                                  info.NetConnected = 1;
                                                  info.Ip = HostToNet32(0x7F000001);
                                                  info.Subnet = HostToNet32(0xFF000000);
                                                  info.UdpPort = t.udpPort;
                                                  info.TcpPort = t.tcpPort;
                                                  info.ClientConnected = t.clientConnected ? 1 : 0;
                                                  info.ClientIp = t.clientIp;
                                                  info.ClientPort = t.clientPort;
                                                  return ReadRecord(r, info);
                                              }};

const TSimHandlerRegistration kPing{AT32_REQUEST_PING, -1, "Ping",
                                    [](const TSimRequest&) { return TSimAnswer::Status(0); }};

// ---- Access levels -------------------------------------------------------------------------------

const TSimHandlerRegistration kAccess{
    AT32_REQUEST_ACCESS_LEVEL, -1, "AccessLevel", [](const TSimRequest& r) {
        TSimTarget& t = *r.target;
        // The level comes from the low byte of wValue. Smaller numbers grant more: 0 is root, and
        // BeginOta below refuses any level above 96.
        const uint8_t level = uint8_t(r.header.wValue);
        if (r.header.IsInput()) {  // challenge
            // A challenge is issued only for a 4-byte read and only when a key exists for the
            // level. A new challenge for the same level overwrites the one still open, so only the
            // latest can be answered.
            if (r.header.wLength != 4) return Refused("challenge read of wrong length");
            if (ChooseAccessLevelKey(t.accessKeys, level) == nullptr) return Refused("no key for this level");
            const uint32_t challenge = NewChallenge();
            t.challenges[level] = challenge;
            return TSimAnswer::Record(challenge);
        }
        // With no data the level is only ever lowered in privilege, to a number at least the
        // current one. For example, at 96 a request for 128 sets 128, but a request for 32 leaves
        // 96 and still answers status 0.
        if (r.header.wLength == 0) {  // lowering needs no proof
            if (level >= t.accessLevel) t.accessLevel = level;
            return TSimAnswer::Status(0);
        }
        if (r.data.size() == 4) {  // response to the challenge
            // The response must match the TEA response computed from the last challenge for this
            // level, under the key ChooseAccessLevelKey picks for it. A response with no challenge
            // open, or for a level without a key, is refused without touching the level.
            auto challenge = t.challenges.find(level);
            const TVeltoAccessLevelKey* key = ChooseAccessLevelKey(t.accessKeys, level);
            if (challenge == t.challenges.end() || key == nullptr) return Refused("no challenge open");
            uint32_t response;
            std::memcpy(&response, r.data.data(), 4);
            const bool good = response == TEAResponse(challenge->second, key->Key);
            t.challenges.erase(challenge);  // one try per challenge
            if (!good) return Refused("wrong response");
            t.accessLevel = level;
            return TSimAnswer::Status(0);
        }
        if (r.data.size() == 8 && level == 0) {  // root: the device key enciphered with the level-0 key
            const TVeltoAccessLevelKey* key = ChooseAccessLevelKey(t.accessKeys, 0);
            if (key == nullptr) return Refused("no root key");
            // The 8-byte device key is copied as two 32-bit words, enciphered in place with the
            // level-0 key and compared byte for byte with the 8 bytes the host sent.
            std::array<uint32_t, 2> expected;
            std::memcpy(expected.data(), &t.deviceKey, 8);
            TEAEncrypt(expected, key->Key);
            if (std::memcmp(expected.data(), r.data.data(), 8) != 0) return Refused("wrong root proof");
            t.accessLevel = 0;
            return TSimAnswer::Status(0);
        }
        return Refused("access request of unexpected form");
    }};

// ---- Factory writes and the update ---------------------------------------------------------------

const TSimHandlerRegistration kCryptKeys{AT32_REQUEST_SERVICE, AT32_SERVICE_WRITE_CRYPT_KEYS,
                                         "WriteCryptKeys", [](const TSimRequest& r) {
                                             // One write sets both the device key and the firmware
                                             // key. The firmware table is not part of this record,
                                             // so an image can only be checked once a table has
                                             // been loaded from --firmware-key.
                                             TVeltoAT32CryptKeys keys;
                                             if (!WriteData(r, keys))
                                                 return Refused("crypt keys of wrong length");
                                             r.target->deviceKey = keys.Key;
                                             r.target->firmwareKey = keys.GOST_Key;
                                             return TSimAnswer::Status(0);
                                         }};

const TSimHandlerRegistration kDeviceData{AT32_REQUEST_SERVICE, AT32_SERVICE_WRITE_DEVICE_DATA,
                                          "WriteDeviceData", [](const TSimRequest& r) {
                                              TVeltoAT32DeviceData data;
                                              if (!WriteData(r, data))
                                                  return Refused("device data of wrong length");
                                              TSimTarget& t = *r.target;
                                              // The serial and device key are copied raw from the
                                              // record's byte arrays. createDate, the ids and the
                                              // hardware version follow, and the firmware version
                                              // is left as it is.
                                              std::memcpy(&t.serial, data.SerialNumber.data(), 8);
                                              std::memcpy(&t.deviceKey, data.DeviceKey.data(), 8);
                                              t.createDate = data.tsCreationDate;
                                              t.idVendor = data.idVendor;
                                              t.idProduct = data.idProduct;
                                              t.versionHW = data.wVersionHW;
                                              t.firmwareKey = data.GOST_key;
                                              return TSimAnswer::Status(0);
                                          }};

const TSimHandlerRegistration kBeginOta{AT32_REQUEST_SERVICE, AT32_SERVICE_BEGIN_OTA, "BeginOta",
                                        [](const TSimRequest& r) {
                                            TSimTarget& t = *r.target;
                                            // Refused only when all three hold: the option is set,
                                            // the firmware is 4 or later, and the granted level
                                            // number is above 96. For example, level 128 is
                                            // refused while 96 or 0 may begin.
                                            if (t.beginNeedsAccess && t.versionFW >= 4 && t.accessLevel > 96)
                                                return Refused("access level 96 needed");
                                            // Beginning again drops any image already received, so
                                            // an update interrupted midway starts over from offset
                                            // 0. otaResult reads as not set until EndOta decides
                                            // it.
                                            t.otaActive = true;
                                            t.otaImage.clear();
                                            t.otaBlocks = 0;
                                            t.otaResult = {0, OTA_RESULT_NOT_SET};  // under way
                                            return TSimAnswer::Status(0);
                                        }};

const TSimHandlerRegistration kWriteOta{
    AT32_REQUEST_SERVICE, AT32_SERVICE_WRITE_OTA, "WriteOta", [](const TSimRequest& r) {
        TSimTarget& t = *r.target;
        if (!t.otaActive) return Refused("no update under way");
        TVeltoAT32OtaBlockHeader block;
        // Each block is a TVeltoAT32OtaBlockHeader followed by its data. Its Size must equal the
        // bytes after the header, and its Address must equal the bytes received so far, so blocks
        // arrive in order with no gap or overlap. For example, after 512 bytes the next block must
        // say Address 512.
        if (r.data.size() < sizeof block) return Refused("block without its header");
        std::memcpy(&block, r.data.data(), sizeof block);
        if (block.Size != r.data.size() - sizeof block) return Refused("block size differs from its data");
        if (block.Address != t.otaImage.size()) return Refused("block not at the next offset");
        // The total may reach TVeltoAT32Firmware::kImageSize but not exceed it. A block that would
        // overflow is refused and nothing of it is kept.
        if (t.otaImage.size() + block.Size > TVeltoAT32Firmware::kImageSize)
            return Refused("image too large");
        t.otaImage.insert(t.otaImage.end(), r.data.begin() + sizeof block, r.data.end());
        ++t.otaBlocks;
        return TSimAnswer::Status(0);
    }};

// The target's check of a received image; the outcome code of the update.
uint32_t VerifyImage(const TSimTarget& t, const TVeltoAT32OtaEnd& end, std::string& note) {
    const std::vector<uint8_t>& image = t.otaImage;
    // The checks run in a fixed order and the first failure decides the code: key, size, imito,
    // MD5, descriptor identity, then the target's own identity.
    if (!t.firmwareKey || !t.firmwareTable) {
        note = "no firmware key";
        return OTA_RESULT_HARDWARE_ERROR;
    }
    // The image must reach at least the end of the descriptor and consist of whole 8-byte blocks,
    // since the imito and the deciphering below work on 8-byte blocks.
    if (image.size() < TVeltoAT32Firmware::kDescriptorEnd || image.size() % 8 != 0) {
        note = "image of " + std::to_string(image.size()) + " bytes";
        return OTA_RESULT_CODE_ERROR;
    }
    TGOSTCrypt crypt;
    crypt.SetKey(*t.firmwareKey);
    crypt.SetTable(*t.firmwareTable);
    TGOSTDataBlock imito;
    // The imito is computed over the enciphered image as received and must equal the checksum from
    // EndOta before anything is deciphered.
    crypt.Imito(image.data(), uint32_t(image.size()), imito);
    if (!(imito == end.Checksum)) {
        note = "imito differs from the checksum";
        return OTA_RESULT_VERIFICATION_ERROR;
    }
    std::vector<uint8_t> plain(image.size());
    // Deciphering uses the synchro sent in EndOta and writes into a separate buffer, leaving
    // otaImage enciphered.
    crypt.SetSynchro(end.Synchro);
    crypt.DecryptBuffer(image.data(), plain.data(), uint32_t(plain.size()));
    constexpr size_t kDigest = TVeltoAT32Firmware::kDigestOffset;
    TMD5Context ctx;
    MD5Init(ctx);
    // The MD5 covers the whole plain image except the 16 digest bytes at kDigestOffset, which hold
    // the stored digest itself.
    MD5Update(ctx, plain.data(), uint32_t(kDigest));
    MD5Update(ctx, plain.data() + kDigest + 16, uint32_t(plain.size() - kDigest - 16));
    TMD5 digest;
    MD5Final(digest, ctx);
    TMD5 stored;
    std::memcpy(stored.v.data(), plain.data() + kDigest, 16);
    if (!digest.IsEqualTo(stored)) {
        note = "MD5 differs from the descriptor";
        return OTA_RESULT_VERIFICATION_ERROR;
    }
    uint16_t ids[4];
    // Four 16-bit ids follow the digest in the descriptor: vendor, product, hardware version and
    // firmware version. All four must match what EndOta announced.
    std::memcpy(ids, plain.data() + kDigest + 16, sizeof ids);
    if (ids[0] != end.idVendor || ids[1] != end.idProduct || ids[2] != end.wVersionHW ||
        ids[3] != end.wVersionFW) {
        note = "identity differs from the descriptor";
        return OTA_RESULT_BAD_ATTRIBUTE;
    }
    // The announced image must also fit this target's vendor, product and hardware. The firmware
    // version is not compared, since an update may change it.
    if (end.idVendor != t.idVendor || end.idProduct != t.idProduct || end.wVersionHW != t.versionHW) {
        note = "image made for another device";
        return OTA_RESULT_BAD_ATTRIBUTE;
    }
    return OTA_RESULT_SUCCESS;
}

const TSimHandlerRegistration kEndOta{
    AT32_REQUEST_SERVICE, AT32_SERVICE_END_OTA, "EndOta", [](const TSimRequest& r) {
        TSimTarget& t = *r.target;
        if (!t.otaActive) return Refused("no update under way");
        TVeltoAT32OtaEnd end;
        if (!WriteData(r, end)) return Refused("end of wrong length");
        // The update ends before the check and the image is dropped whatever the outcome. After a
        // failure the host must send BeginOta and every block again.
        t.otaActive = false;
        std::string note;
        const uint32_t result = VerifyImage(t, end, note);
        t.otaImage.clear();
        if (result != OTA_RESULT_SUCCESS) {
            // A failed check is stored as status OTA_STATUS_FAILED_1 with the check's result code,
            // and the request is refused with the check's note.
            t.otaResult = {OTA_STATUS_FAILED_1, result};
            return Refused(note);
        }
        // The answer is "accepted" in every case: what the
        // target says after its restart is the real outcome.
        switch (t.restart) {
            case TSimTarget::TRestart::Updated:
                t.otaResult = {OTA_STATUS_IDLE, OTA_RESULT_SUCCESS};
                // Only the Updated mode takes the new firmware version. The other two modes keep
                // the old version and differ only in the stored outcome.
                t.versionFW = end.wVersionFW;
                break;
            case TSimTarget::TRestart::FailedOutcome:
                t.otaResult = {OTA_STATUS_IDLE, OTA_RESULT_VERIFICATION_ERROR};
                break;
            case TSimTarget::TRestart::OldVersion:
                t.otaResult = {OTA_STATUS_IDLE, OTA_RESULT_NOT_SET};
                break;
        }
        // Called after versionFW and otaResult are set, so the callback sees the state the target
        // restarts with.
        if (t.onRestart) t.onRestart(t);
        TSimAnswer a = TSimAnswer::Status(0);
        a.closeAfter = true;  // the target restarts into the new image
        a.note = "image verified";
        return a;
    }};

const TSimHandlerRegistration kOtaResult{
    AT32_REQUEST_SERVICE, AT32_SERVICE_GET_OTA_RESULT, "GetOtaResult",
    [](const TSimRequest& r) { return ReadRecord(r, r.target->otaResult); }};

// ---- Options -------------------------------------------------------------------------------------

const TSimOptionRegistration kOptions{
    [](QCommandLineParser& p) {
        // Options are added once to the parser. The apply function below then runs once per
        // target, so each option value is parsed again for each target.
        p.addOption({"device-key", "Device key as 1-2-3-4-5-6-7-8.", "key"});
        p.addOption({"locked", "Report the device as locked."});
        p.addOption({"keys", "Access-level key file (shared with the host).", "file"});
        p.addOption({"firmware-key", "Key file with which update images are deciphered.", "file"});
        p.addOption({"ota-result", "Stored outcome of the previous update: STATUS:RESULT in hex.", "s:r"});
        p.addOption({"begin-needs-access",
                     "From firmware 4 on, refuse to begin an update without access level 96 or better."});
        p.addOption({"after-restart",
                     "What the target reports after it accepted an image and restarted: updated (the "
                     "default), failed-outcome (old version, stored outcome \"verification error\") or "
                     "old-version (old version, outcome not set).",
                     "how"});
    },
    [](const QCommandLineParser& p, TSimTarget& t, std::string& error) {
        // The keys are the same on every target; the particular behaviours of an update and the
        // lock belong to the first target only, as when it alone served the links.
        const bool first = t.index == 0;
        // The device key applies to every target. A value that FromStr cannot parse fails the
        // whole option pass with this error.
        if (p.isSet("device-key") && !t.deviceKey.FromStr(p.value("device-key").toStdString())) {
            error = "bad --device-key";
            return false;
        }
        // Assigned on every target rather than only when set, so every target after the first ends
        // up unlocked and not needing access, even if the option is given.
        t.locked = first && p.isSet("locked");
        t.beginNeedsAccess = first && p.isSet("begin-needs-access");
        if (first && p.isSet("after-restart")) {
            static const std::map<QString, TSimTarget::TRestart> kRestarts = {
                {"updated", TSimTarget::TRestart::Updated},
                {"failed-outcome", TSimTarget::TRestart::FailedOutcome},
                {"old-version", TSimTarget::TRestart::OldVersion}};
            // The name must match one of the three keys exactly, case included. Anything else is
            // an error, and without the option the target keeps TRestart::Updated.
            const auto it = kRestarts.find(p.value("after-restart"));
            if (it == kRestarts.end()) {
                error = "--after-restart takes updated, failed-outcome or old-version";
                return false;
            }
            t.restart = it->second;
        }
        if (p.isSet("keys")) {
            // The key file is loaded again for each target, and each target gets its own copy of
            // the keys. A load error stops the option pass with the loader's message.
            TAccessKeysLoad load = LoadAccessKeysFile(p.value("keys").toStdString());
            if (load.error) {
                error = *load.error;
                return false;
            }
            t.accessKeys = std::move(load.keys);
        }
        if (p.isSet("firmware-key")) {
            try {
                // LoadGostKeyFile reports failure by throwing, and the exception's text becomes
                // the option error. A loaded file sets both the key and the table that VerifyImage
                // requires.
                TGostKeyFile key = LoadGostKeyFile(p.value("firmware-key").toStdString());
                t.firmwareKey = key.key;
                t.firmwareTable = key.table;
            } catch (const std::exception& e) {
                error = e.what();
                return false;
            }
        }
        if (first && p.isSet("ota-result")) {
            // Exactly two hex fields separated by a colon are accepted. For example, "2:A" gives
            // status 2 and result 10, while "2" or "1:2:3" leaves a flag false and is rejected.
            const QStringList parts = p.value("ota-result").split(':');
            bool ok1 = false, ok2 = false;
            if (parts.size() == 2) {
                t.otaResult.dwStatus = parts[0].toUInt(&ok1, 16);
                t.otaResult.dwResult = parts[1].toUInt(&ok2, 16);
            }
            if (!ok1 || !ok2) {
                error = "bad --ota-result";
                return false;
            }
        }
        return true;
    }};

}  // namespace
}  // namespace quorvalix::sim
