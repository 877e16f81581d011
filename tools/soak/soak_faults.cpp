#include "tools/soak/soak_faults.h"

#include <array>
#include <functional>

#include "devices/velto_devices_at32.h"

namespace quorvalix::soak {
namespace {

// The simulator's options that aim a fault at one request: the K-th update block (0-based).
QStringList AtBlock(uint32_t k) {
    return {"--fault-code",  QString::number(AT32_REQUEST_SERVICE),
            "--fault-index", QString::number(AT32_SERVICE_WRITE_OTA),
            "--fault-skip",  QString::number(k),
            "--fault-count", "1"};
}

QStringList AtRequest(uint8_t code, uint16_t index) {
    return {"--fault-code",         QString::number(code), "--fault-index",
            QString::number(index), "--fault-count",       "1"};
}

int Uniform(std::mt19937& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

using TMaker = std::function<TSoakFault(std::mt19937&, uint32_t blocks, uint32_t timeoutMs)>;

using update::TUpdateFailure;

const TSoakExpectation kSuccess{};
const TSoakExpectation kWriteTimeout{false, TUpdateFailure::Write, VR_TIMEOUT};
const TSoakExpectation kWriteFailed{false, TUpdateFailure::Write, VR_FAILED};

const std::array<TMaker, 9> kMakers{
    // No fault: the update must succeed.
    [](std::mt19937&, uint32_t, uint32_t) {
        return TSoakFault{"none", "none", {}, kSuccess};
    },
    // A block that is never answered times out.
    [](std::mt19937& rng, uint32_t blocks, uint32_t) {
        const auto k = uint32_t(Uniform(rng, 0, int(blocks) - 1));
        return TSoakFault{"drop", "drop block " + std::to_string(k), AtBlock(k) << "--drop", kWriteTimeout};
    },
    // A late answer within the time-out is only slow.
    [](std::mt19937& rng, uint32_t blocks, uint32_t timeoutMs) {
        const auto k = uint32_t(Uniform(rng, 0, int(blocks) - 1));
        const int ms = Uniform(rng, 1, int(timeoutMs) / 4);
        return TSoakFault{"delay", "delay block " + std::to_string(k) + " by " + std::to_string(ms) + " ms",
                          AtBlock(k) << "--delay" << QString::number(ms), kSuccess};
    },
    // One later than the time-out is a time-out.
    [](std::mt19937& rng, uint32_t blocks, uint32_t timeoutMs) {
        const auto k = uint32_t(Uniform(rng, 0, int(blocks) - 1));
        const int ms = int(timeoutMs) + Uniform(rng, 200, 600);
        return TSoakFault{"late", "delay block " + std::to_string(k) + " by " + std::to_string(ms) + " ms",
                          AtBlock(k) << "--delay" << QString::number(ms), kWriteTimeout};
    },
    // The target drops the stream link on receipt of block K (1-based).
    [](std::mt19937& rng, uint32_t blocks, uint32_t) {
        const int k = Uniform(rng, 1, int(blocks));
        return TSoakFault{"close",
                          "close after block " + std::to_string(k),
                          {"--close-after-blocks", QString::number(k)},
                          kWriteFailed};
    },
    // The version read that confirms the update (the second one: the first is the startup's)
    // answers with more bytes than asked: the read fails on its length.
    [](std::mt19937& rng, uint32_t, uint32_t) {
        const int extra = Uniform(rng, 1, 64);
        QStringList args{"--fault-code",   QString::number(AT32_REQUEST_VERSION),
                         "--fault-skip",   "1",
                         "--fault-count",  "1",
                         "--wrong-length", QString::number(extra)};
        return TSoakFault{"wrong-length",
                          "confirming version read " + std::to_string(extra) + " bytes long",
                          args,
                          {false, TUpdateFailure::VersionUnreadable, VR_BUFFER_TOO_SMALL}};
    },
    // A packet of type 0 breaks the stream: what is buffered with it is thrown away, the answer
    // too, so the block times out.
    [](std::mt19937& rng, uint32_t blocks, uint32_t) {
        const auto k = uint32_t(Uniform(rng, 0, int(blocks) - 1));
        return TSoakFault{"bad-type", "packet type 0 ahead of block " + std::to_string(k),
                          AtBlock(k) << "--bad-type"
                                     << "0",
                          kWriteTimeout};
    },
    // The answer of a block comes again later; the host must not take it for another answer's.
    [](std::mt19937& rng, uint32_t blocks, uint32_t) {
        const auto k = uint32_t(Uniform(rng, 0, int(blocks) - 2));
        const int ms = Uniform(rng, 0, 50);
        return TSoakFault{
            "late-duplicate",
            "block " + std::to_string(k) + " answered again " + std::to_string(ms) + " ms later",
            AtBlock(k) << "--late-duplicate" << QString::number(ms), kSuccess};
    },
    // The target refuses a block or the start of the update.
    [](std::mt19937& rng, uint32_t blocks, uint32_t) {
        if (Uniform(rng, 0, 1) == 0)
            return TSoakFault{"refusal",
                              "begin refused",
                              AtRequest(AT32_REQUEST_SERVICE, AT32_SERVICE_BEGIN_OTA) << "--fault-status"
                                                                                      << "-1",
                              {false, TUpdateFailure::Begin, VR_FAILED}};
        const auto k = uint32_t(Uniform(rng, 0, int(blocks) - 1));
        return TSoakFault{"refusal", "block " + std::to_string(k) + " refused",
                          AtBlock(k) << "--fault-status"
                                     << "-1",
                          kWriteFailed};
    },
};

}  // namespace

TSoakFault RandomFault(std::mt19937& rng, uint32_t blocks, uint32_t requestTimeoutMs) {
    return kMakers[size_t(Uniform(rng, 0, int(kMakers.size()) - 1))](rng, blocks, requestTimeoutMs);
}

}  // namespace quorvalix::soak
