#pragma once

// The search that `discover` and `update --all` share: the scope options, and a search of a few
// seconds that returns the targets in the order of their first answer.

#include <QCommandLineParser>
#include <vector>

#include "net/velto_net.h"

namespace quorvalix::cli {

struct TDiscoveryScope {
    std::vector<uint32_t> broadcast;  // host order; empty: every interface and 255.255.255.255
    double seconds = 3;
    uint16_t port = kDiscoveryPort;
};

// --broadcast ADDR (repeatable), --seconds S, --port PORT.
void AddDiscoveryOptions(QCommandLineParser& parser);
// false after printing what is wrong.
bool ReadDiscoveryOptions(const QCommandLineParser& parser, TDiscoveryScope& scope);

// Searches for the scope's seconds; a later answer of the same serial replaces the values.
std::vector<TDiscoveredTarget> Discover(const TDiscoveryScope& scope);

}  // namespace quorvalix::cli
