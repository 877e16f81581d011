#pragma once

#include <cstdint>
#include <string>

namespace quorvalix {

// An IPv4 address in network byte order, as it travels on the wire.
using TIPAddress = uint32_t;

// An IPv4 socket address laid out like the system's: family, port and address in network byte
// order, then 8 zero bytes (16 bytes in all).
struct TNetEndpoint {
    uint16_t sin_family = 2;  // AF_INET
    uint16_t sin_port = 0;    // network byte order
    TIPAddress sin_addr = 0;  // network byte order
    uint8_t sin_zero[8] = {};

    // From host-order values (192.168.1.10 is 0xC0A8010A).
    static TNetEndpoint Make(uint32_t hostAddress, uint16_t hostPort);
    uint32_t HostAddress() const;
    uint16_t HostPort() const;
    // "a.b.c.d:port".
    std::string ToString() const;
    bool operator==(const TNetEndpoint& other) const {
        return sin_addr == other.sin_addr && sin_port == other.sin_port;
    }
};
static_assert(sizeof(TNetEndpoint) == 16);

// Network-order <-> host-order conversions of 32- and 16-bit values (the wire is big-endian here).
uint32_t NetToHost32(uint32_t v);
uint32_t HostToNet32(uint32_t v);
uint16_t NetToHost16(uint16_t v);
uint16_t HostToNet16(uint16_t v);

// "a.b.c.d" of a host-order address.
std::string IPv4ToString(uint32_t hostAddress);
// Strict numeric dotted quad ("10.0.0.1"): four decimal fields 0..255, no name lookup.
bool ParseIPv4(std::string_view text, uint32_t& hostAddress);

}  // namespace quorvalix
