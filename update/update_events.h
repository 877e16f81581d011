#pragma once

// The states of one target's update and the event that reports each of them. An event carries
// everything a recorder needs (who, which image, how far, which attempt, what the target said),
// so that a history or a display can subscribe without knowing the engine's insides.

#include <cstdint>
#include <optional>
#include <string>

#include "base/velto_types.h"
#include "devices/velto_devices_at32.h"

namespace quorvalix::update {

// queued -> connecting -> checking -> updating -> restarting -> verifying -> done, with failed,
// skipped and cancelled as the other ends. A retry goes back to connecting with the next attempt.
enum class TUpdateState : uint8_t {
    Queued,
    Connecting,
    Checking,
    Updating,
    Restarting,
    Verifying,
    Done,
    Failed,
    Skipped,
    Cancelled,
};
inline constexpr bool IsFinal(TUpdateState s) {
    return s >= TUpdateState::Done;
}
// "queued", "connecting", ... "cancelled".
const char* StateName(TUpdateState state);

// Why an update failed; the front ends word it in their own language.
enum class TUpdateFailure : uint8_t {
    None,
    Connect,            // the stream link could not be made
    StartupInfo,        // the link came up but the startup requests went unanswered
    VersionUnreadable,  // the firmware version could not be read
    AccessRefused,      // level 96 not granted to a target that needs it
    Begin,              // the begin request failed
    Write,              // a block was refused or its link ended
    Verify,             // the target refused the image at its end, or reported so after restarting
    NoComeback,         // the target did not come back after the restart
    WrongVersion,       // it came back running another version than the image's
    WrongTarget,        // another serial number answers at the chosen target's address
    OutOfStep,          // a request went unanswered, or an answer came unasked, on the link to use
    Internal,
};
// "none", "connect", "startup-info", ... "internal": for logs and machine-read output.
const char* FailureName(TUpdateFailure failure);
// Link failures (the link broke or never came up, or a request went unanswered) may be retried; a
// refusal by the target over a working link (its word on the image or on access) never is.
bool IsRetryable(TUpdateFailure failure, bool linkLost);

enum class TUpdateSkip : uint8_t { None, UpToDate, OtherHardware, Newer };

// A target as the caller names it: its address, and what discovery knew of it (if anything). With
// a serial number the update goes only to the target that reports that serial on the link; without
// one, to whichever target answers at the address.
struct TUpdateTarget {
    std::string address;       // "tcp://127.0.0.1:5000"
    uint32_t hostAddress = 0;  // host order
    uint16_t port = 0;
    std::optional<TSerialNum> serial;
    std::optional<uint16_t> lane;
    std::optional<uint16_t> hardware;
    std::optional<uint16_t> firmware;
};

// One state change of one target's update.
struct TUpdateEvent {
    TUpdateState state = TUpdateState::Queued;
    TUpdateTarget target;
    // The image.
    uint16_t imageVersion = 0;
    uint16_t imageHardware = 0;
    std::string imageMd5;
    std::string imageSource;
    int attempt = 0;  // 1 for the first; 0 while queued
    // As the target reported them on this attempt's link (none before it was read).
    std::optional<uint16_t> hardware;
    std::optional<uint16_t> firmwareBefore;
    std::optional<uint16_t> firmwareAfter;  // read after the restart
    uint16_t blockSize = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesTotal = 0;
    int percent = 0;            // bytesSent of bytesTotal, halves to even
    double seconds = 0;         // since this target's update began (its first attempt)
    double bytesPerSecond = 0;  // while updating: the average since the blocks began to flow
    std::optional<TVeltoAT32OtaResult> otaResult;  // read after the restart
    // failed / skipped / cancelled: why, in the engine's words, and the failed request's status.
    TUpdateFailure failure = TUpdateFailure::None;
    TUpdateSkip skip = TUpdateSkip::None;
    std::string reason;
    std::string statusName;
    bool willRetry = false;  // failed on a link failure: another attempt follows after a pause
};

}  // namespace quorvalix::update
