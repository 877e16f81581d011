#include "net/velto_net.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/mylib_strings.h"

namespace quorvalix {

std::string MAC_ADDRESS::ToString() const {
    std::string s;
    for (int i = 0; i < 6; ++i) {
        if (i) s += ':';
        s += ByteToHex(b[i]);
    }
    return s;
}

std::optional<uint16_t> DiscoveryWord(const nlohmann::json& json, const char* key) {
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find(key);
    if (it == json.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v <= 0xFFFF) return uint16_t(v);
    } else if (it->is_number_integer()) {
        const int64_t v = it->get<int64_t>();
        if (v >= 0 && v <= 0xFFFF) return uint16_t(v);
    }
    return std::nullopt;
}

std::optional<uint32_t> DiscoveryIp(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find("Ip");
    if (it == json.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    uint32_t address = 0;
    if (!text.empty() && !ParseIPv4(text, address)) return std::nullopt;
    return address;
}

std::optional<TSerialNum> DiscoverySerial(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find("Serial");
    if (it == json.end() || !it->is_string()) return std::nullopt;
    const std::string& hex = it->get_ref<const std::string&>();
    if (hex.size() != 16 || !std::all_of(hex.begin(), hex.end(), IsHexDigit)) return std::nullopt;
    TSerialNum serial;
    // FromHex's result is not used: it also rejects valid short wired numbers (bytes 4..7 FF).
    serial.FromHex(hex);
    return serial;
}

TDiscoveryKind DiscoveryKind(const nlohmann::json& json) {
    const auto vid = DiscoveryWord(json, "VID");
    const auto pid = DiscoveryWord(json, "PID");
    if (!vid || !pid) return TDiscoveryKind::Malformed;
    return *vid == kPiroxVendorId && *pid == kPiroxProductId ? TDiscoveryKind::Target
                                                             : TDiscoveryKind::Foreign;
}

std::optional<TDiscoveredTarget> ReadDiscoveryAnswer(std::string_view text) {
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || DiscoveryKind(json) != TDiscoveryKind::Target) return std::nullopt;
    TDiscoveredTarget t;
    const auto serial = DiscoverySerial(json);
    const auto ip = DiscoveryIp(json);
    const auto tcp = DiscoveryWord(json, "TcpPort"), udp = DiscoveryWord(json, "UdpPort");
    const auto hw = DiscoveryWord(json, "HW"), fw = DiscoveryWord(json, "FW");
    if (!serial || !ip || !tcp || !udp || !hw || !fw) return std::nullopt;
    t.Serial = *serial;
    t.Ip = *ip;
    t.TcpPort = *tcp;
    t.UdpPort = *udp;
    t.VersionHW = *hw;
    t.VersionFW = *fw;
    t.Lane = DiscoveryWord(json, "Lane").value_or(0);
    const auto busy = json.find("Busy");
    t.Busy = busy != json.end() && busy->is_number() && busy->get<double>() != 0;
    return t;
}

}  // namespace quorvalix
