#pragma once

// The electronic target's own state in pirox-sim, one per simulated target: what its requests
// (sim_pirox.cpp) and its shooter (shooter.cpp) read and change.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "devices/pirox_calibration.h"
#include "devices/pirox_session.h"
#include "devices/velto_devices_pirox.h"

namespace quorvalix::sim {

enum class TShotFormat { Binary, Json };

// How a target's session log is made on first use (most targets of a large process never need
// theirs, and each takes its whole memory).
struct TSessionSetup {
    uint32_t memorySize = kPiroxSessionMemorySize;
    uint32_t prefilledShots = 0;  // a relay with this many sighting and match shots
    bool saveShots = false;       // saving shots to the session is on from the start
};

struct TPiroxState {
    uint16_t lane = 1;
    uint16_t brightness = 50;
    bool green = false;
    bool red = false;
    bool started = false;  // by the Start request, until Stop or RelayStop
    std::map<uint16_t, uint16_t> modes{
        {PIROX_MODE_SEND_RAW_DATA, 0}, {PIROX_MODE_SEND_RESULT, 1}, {PIROX_MODE_LEGACY_FORMAT, 0}};
    uint16_t keepAliveMs = 1000;
    std::vector<TFPoint> sensors{{-40, 60}, {40, 60}, {0, -70}};
    float plateAngle = 15.f;
    std::vector<TVeltoPiroxCalibrationPoint> calibration;  // the working list
    std::vector<TVeltoPiroxCalibrationPoint> storedCalibration;
    TSessionSetup sessionSetup;
    std::unique_ptr<TPiroxSession> log;  // made on first use: SessionLog()
    // The length the target reports for its log when an item's size was spoiled: the length it
    // had before, as a target whose memory wore after the writing would (the walk itself stops
    // at the spoiled item). Or any length a hostile target announces (--announce-session-size).
    std::optional<uint32_t> reportedLogSize;
    uint32_t shotIndex = 0;  // of the shots pushed on command or at --shot-interval
    TShotFormat shotFormat = TShotFormat::Binary;
    // Counts the session commands taken (requests and console): a shooter's count of shots not
    // saved to the log starts again at each.
    uint32_t sessionCommands = 0;
};

// The target's session log, made on first use from its setup.
TPiroxSession& SessionLog(TPiroxState& state);

}  // namespace quorvalix::sim
