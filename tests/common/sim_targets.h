#pragma once

// The targets a pirox-sim process announces on its "listening" line (its "links": serial, lane,
// firmware and stream port of each), as discovery would give them; for the tests and benchmarks
// that hand simulated targets to a range straight away.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/velto_net.h"

namespace quorvalix::test {

inline std::vector<TDiscoveredTarget> SimTargets(const nlohmann::json& listening) {
    std::vector<TDiscoveredTarget> out;
    if (!listening.contains("links") || !listening["links"].is_array()) return out;
    for (const nlohmann::json& t : listening["links"]) {
        TDiscoveredTarget target;
        target.Serial.FromHex(t.value("serial", std::string()));
        target.Ip = 0x7F000001;  // the simulators of tests and benchmarks listen on loopback
        target.TcpPort = t.value("tcp", uint16_t(0));
        target.UdpPort = t.value("udp", uint16_t(0));
        target.Lane = t.value("lane", uint16_t(0));
        target.VersionFW = t.value("fw", uint16_t(0));
        out.push_back(target);
    }
    return out;
}

}  // namespace quorvalix::test
