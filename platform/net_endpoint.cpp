#include "platform/net_endpoint.h"

#include <bit>
#include <charconv>

namespace quorvalix {

uint32_t NetToHost32(uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
    return v;
}
uint32_t HostToNet32(uint32_t v) {
    return NetToHost32(v);
}
uint16_t NetToHost16(uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(v);
    return v;
}
uint16_t HostToNet16(uint16_t v) {
    return NetToHost16(v);
}

TNetEndpoint TNetEndpoint::Make(uint32_t hostAddress, uint16_t hostPort) {
    TNetEndpoint ep;
    ep.sin_addr = HostToNet32(hostAddress);
    ep.sin_port = HostToNet16(hostPort);
    return ep;
}

uint32_t TNetEndpoint::HostAddress() const {
    return NetToHost32(sin_addr);
}
uint16_t TNetEndpoint::HostPort() const {
    return NetToHost16(sin_port);
}

std::string TNetEndpoint::ToString() const {
    return IPv4ToString(HostAddress()) + ":" + std::to_string(HostPort());
}

std::string IPv4ToString(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

bool ParseIPv4(std::string_view text, uint32_t& hostAddress) {
    uint32_t result = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        // Digits only: no sign, no spaces, at most 3 digits.
        const char* start = p;
        while (p != end && *p >= '0' && *p <= '9' && p - start < 4)
            ++p;
        if (p == start || p - start > 3) return false;
        unsigned value = 0;
        std::from_chars(start, p, value);
        if (value > 255) return false;
        result = (result << 8) | value;
    }
    if (p != end) return false;
    hostAddress = result;
    return true;
}

}  // namespace quorvalix
