#pragma once

// The faults a soak run puts into the simulator, each with the outcome an update must report for
// it: success where the link layer is expected to ride the fault out, otherwise the engine's
// failure and the status of the failed request.

#include <QStringList>
#include <cstdint>
#include <random>
#include <string>

#include "devices/velto_devices_common.h"
#include "update/update_events.h"

namespace quorvalix::soak {

struct TSoakExpectation {
    bool ok = true;
    update::TUpdateFailure failure = update::TUpdateFailure::None;
    TVeltoStatus status = VR_OK;  // of the failed request
};

struct TSoakFault {
    std::string name;    // the kind of fault, for the tally
    std::string detail;  // with its parameters, for the run's line
    QStringList simArgs;
    TSoakExpectation expect;
};

// A random fault (or none) for an update of `blocks` blocks; requestTimeoutMs is the host's
// request time-out, which decides whether a delay is a failure.
TSoakFault RandomFault(std::mt19937& rng, uint32_t blocks, uint32_t requestTimeoutMs);

}  // namespace quorvalix::soak
