#include "firmware/velto_at32_firmware.h"

#include <QFile>
#include <QSaveFile>
#include <QString>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "firmware/mylib_intel_hex.h"
#include "firmware/text_file.h"
#include "platform/base64.h"

namespace quorvalix {
namespace {

using nlohmann::json;

const json& Member(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) throw TVeltoAT32FirmwareError(std::string("Missing member \"") + name + "\"");
    return *it;
}

[[noreturn]] void WrongKind(const char* name, const char* kind) {
    throw TVeltoAT32FirmwareError(std::string("Member \"") + name + "\" is not " + kind);
}

const std::string& StringMember(const json& object, const char* name) {
    const json& value = Member(object, name);
    if (!value.is_string()) WrongKind(name, "a string");
    return value.get_ref<const std::string&>();
}

// A JSON integer in the signed 32-bit range, kept as its low 16 bits.
uint16_t Int32Member(const json& object, const char* name) {
    const json& value = Member(object, name);
    int64_t n;
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int32_t>::max())) WrongKind(name, "a 32-bit integer");
        n = int64_t(u);
    } else if (value.is_number_integer()) {
        n = value.get<int64_t>();
        if (n < std::numeric_limits<int32_t>::min()) WrongKind(name, "a 32-bit integer");
    } else {
        WrongKind(name, "a 32-bit integer");
    }
    return uint16_t(uint32_t(int32_t(n)) & 0xFFFF);
}

uint64_t UInt64Member(const json& object, const char* name) {
    const json& value = Member(object, name);
    if (!value.is_number_unsigned()) WrongKind(name, "an unsigned 64-bit integer");
    return value.get<uint64_t>();
}

std::vector<uint8_t> Base64Member(const json& object, const char* name) {
    auto bytes = platform::DecodeBase64(StringMember(object, name));
    if (!bytes) throw TVeltoAT32FirmwareError(std::string("Member \"") + name + "\" is not valid Base64");
    return std::move(*bytes);
}

// Compact JSON string with "/" written as "\/" and CR, LF as "\r", "\n".
void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (uint8_t(c) < 0x20) {
                    static const char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[uint8_t(c) >> 4];
                    out += kHex[c & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void WriteFileAtomically(const std::string& fileName, std::span<const uint8_t> data) {
    QSaveFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::WriteOnly))
        throw TVeltoAT32FirmwareError(fileName + ": " + file.errorString().toStdString());
    if (file.write(reinterpret_cast<const char*>(data.data()), qint64(data.size())) != qint64(data.size()) ||
        !file.commit())
        throw TVeltoAT32FirmwareError(fileName + ": " + file.errorString().toStdString());
}

}  // namespace

TVeltoAT32Firmware::~TVeltoAT32Firmware() {
    volatile uint8_t* key = reinterpret_cast<volatile uint8_t*>(fGostKey.data());
    for (size_t i = 0; i < sizeof fGostKey; ++i)
        key[i] = 0;
}

void TVeltoAT32Firmware::Clear() {
    fBinary.clear();
    fCryptedBinary.clear();
    fChecksum.Clear();
    fSynchro.Clear();
}

void TVeltoAT32Firmware::SetGostKey(const TGOSTKey& key, const TGOSTTable& table) {
    fGostKey = key;
    fGostTable = table;
}

void TVeltoAT32Firmware::RequireDescriptor(const char* operation) const {
    if (fBinary.size() < kDescriptorEnd)
        throw TVeltoAT32FirmwareError(std::string(operation) +
                                      ": the plain image is missing or shorter than " +
                                      std::to_string(kDescriptorEnd) + " bytes");
}

uint16_t TVeltoAT32Firmware::DescriptorWord(size_t offset) const {
    return uint16_t(fBinary[offset] | (fBinary[offset + 1] << 8));
}

void TVeltoAT32Firmware::LoadFromHex(const std::string& fileName) {
    TIntelHex hex;
    hex.LoadFile(fileName);  // errors pass on; nothing here has changed yet
    hex.SetBaseAddress(kFlashBase);
    hex.SetSize(kImageSize);
    Clear();
    fBinary = hex.Bytes();
    fMD5 = CalculateMD5();
    std::memcpy(fBinary.data() + kDigestOffset, fMD5.v.data(), 16);
    fVendor = DescriptorWord(528);
    fProduct = DescriptorWord(530);
    fVersionHW = DescriptorWord(532);
    fVersionFW = DescriptorWord(534);
}

void TVeltoAT32Firmware::Encrypt() {
    TGOSTCrypt crypt;
    crypt.SetKey(fGostKey);
    crypt.SetTable(fGostTable);
    fCryptedBinary.assign(fBinary.size(), 0);
    crypt.GenerateSynchro();
    crypt.EncryptBuffer(fBinary.data(), fCryptedBinary.data(), uint32_t(fBinary.size()));
    fSynchro = crypt.Synchro();
    crypt.Imito(fCryptedBinary.data(), uint32_t(fCryptedBinary.size()), fChecksum);
}

void TVeltoAT32Firmware::Decrypt() {
    TGOSTCrypt crypt;
    crypt.SetKey(fGostKey);
    crypt.SetTable(fGostTable);
    TGOSTDataBlock imito;
    crypt.Imito(fCryptedBinary.data(), uint32_t(fCryptedBinary.size()), imito);
    if (imito.a(0) != fChecksum.a(0) || imito.a(1) != fChecksum.a(1))
        throw TVeltoAT32FirmwareError("Invalid checksum");
    std::vector<uint8_t> plain(fCryptedBinary.size());
    crypt.SetSynchro(fSynchro);
    crypt.DecryptBuffer(fCryptedBinary.data(), plain.data(), uint32_t(plain.size()));
    fBinary = std::move(plain);
}

std::string TVeltoAT32Firmware::ToJsonText() const {
    RequireDescriptor("SaveToJson");
    TMD5 stored;
    std::memcpy(stored.v.data(), fBinary.data() + kDigestOffset, 16);
    const bool crypted = Crypted();
    const std::string base64 = platform::EncodeBase64Lines(crypted ? fCryptedBinary : fBinary);
    std::string out;
    out.reserve(base64.size() + base64.size() / 38 + 256);
    out += "{\"idVendor\":" + std::to_string(DescriptorWord(528));
    out += ",\"idProduct\":" + std::to_string(DescriptorWord(530));
    out += ",\"HardwareVersion\":" + std::to_string(DescriptorWord(532));
    out += ",\"FirmwareVersion\":" + std::to_string(DescriptorWord(534));
    out += ",\"MD5\":";
    AppendJsonString(out, stored.ToHex());
    out += crypted ? ",\"Crypted\":true" : ",\"Crypted\":false";
    if (crypted) {
        out += ",\"Checksum\":" + std::to_string(fChecksum.u64());
        out += ",\"Synchro\":" + std::to_string(fSynchro.u64());
    }
    out += ",\"Binary\":";
    AppendJsonString(out, base64);
    out += "}\r\n";
    return out;
}

void TVeltoAT32Firmware::SaveToJson(const std::string& fileName) const {
    const std::string text = ToJsonText();
    WriteFileAtomically(fileName, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void TVeltoAT32Firmware::LoadFromJson(const json& object) {
    Clear();
    if (!object.is_object()) throw TVeltoAT32FirmwareError("JSON document is not an object");
    fMD5.FromHex(StringMember(object, "MD5"));
    const json& cryptedValue = Member(object, "Crypted");
    if (!cryptedValue.is_boolean()) WrongKind("Crypted", "true or false");
    const bool crypted = cryptedValue.get<bool>();
    StringMember(object, "Binary");
    fVendor = Int32Member(object, "idVendor");
    fProduct = Int32Member(object, "idProduct");
    fVersionHW = Int32Member(object, "HardwareVersion");
    fVersionFW = Int32Member(object, "FirmwareVersion");
    if (crypted) {
        fCryptedBinary = Base64Member(object, "Binary");
        fChecksum.set_u64(UInt64Member(object, "Checksum"));
        fSynchro.set_u64(UInt64Member(object, "Synchro"));
    } else {
        fBinary = Base64Member(object, "Binary");
    }
}

void TVeltoAT32Firmware::LoadFromJsonText(std::string text) {
    const json document = json::parse(DecodeText(std::move(text)), nullptr, false);
    if (document.is_discarded()) throw TVeltoAT32FirmwareError("Invalid json format");
    LoadFromJson(document);
}

void TVeltoAT32Firmware::LoadFromJson(const std::string& fileName) {
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw TVeltoAT32FirmwareError(fileName + ": " + file.errorString().toStdString());
    const QByteArray data = file.readAll();
    LoadFromJsonText(data.toStdString());
}

void TVeltoAT32Firmware::LoadFromResourceJson(const std::string& resourceName) {
    QFile resource(QString::fromStdString(":/" + resourceName));
    if (!resource.open(QIODevice::ReadOnly))
        throw TVeltoAT32FirmwareError("Resource " + resourceName + " not found");
    const QByteArray data = resource.readAll();
    LoadFromJsonText(data.toStdString());
}

TMD5 TVeltoAT32Firmware::CalculateMD5() const {
    if (fBinary.size() < kDigestOffset + 16)
        throw TVeltoAT32FirmwareError("CalculateMD5: the plain image is missing or shorter than 528 bytes");
    TMD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, fBinary.data(), uint32_t(kDigestOffset));
    MD5Update(ctx, fBinary.data() + kDigestOffset + 16, uint32_t(fBinary.size() - kDigestOffset - 16));
    TMD5 digest;
    MD5Final(digest, ctx);
    return digest;
}

bool TVeltoAT32Firmware::CheckMD5() const {
    const TMD5 computed = CalculateMD5();
    TMD5 stored;
    std::memcpy(stored.v.data(), fBinary.data() + kDigestOffset, 16);
    return computed.IsEqualTo(stored);
}

void TVeltoAT32Firmware::SaveBin(const std::string& fileName) const {
    WriteFileAtomically(fileName, fBinary);
}

void TVeltoAT32Firmware::SaveToStream(std::ostream& stream) const {
    stream.write(reinterpret_cast<const char*>(fBinary.data()), std::streamsize(fBinary.size()));
}

void TVeltoAT32Firmware::SaveCryptedToStream(std::ostream& stream) const {
    stream.write(reinterpret_cast<const char*>(fCryptedBinary.data()),
                 std::streamsize(fCryptedBinary.size()));
}

}  // namespace quorvalix
