#pragma once

// The shooter at one simulated target: while the target's relay runs it fires at a steady pace,
// each shot drawn from a normal spread around a centre (some of them misses), as a sighting or a
// match shot as the target was told; it pushes each shot as a JSON shot and saves it to the
// session log when saving is on. Runs on the main thread, one timer per target.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <random>

#include "tools/sim/sim_core.h"

namespace quorvalix::sim {

struct TShooterOptions {
    int everyMs = 0;       // the pace; 0: off until "shoot on" (then once a second)
    float x = 0, y = 0;    // centre of the group, mm
    float spread = 8;      // standard deviation of the group in each axis, mm
    double missShare = 0;  // share of misses, 0..1
    uint64_t seed = 0;     // this target's seed
};

// Whether the target's relay runs for its shooter: started (the Start request, or RelayStart until
// RelayStop) and, on firmware with lamps, the green lamp on.
bool RelayRunning(TSimTarget& target);

class TSimShooter : public QObject {
  public:
    // Sets target.shooter to itself for its lifetime.
    TSimShooter(TSimTarget& target, TShooterOptions options);
    ~TSimShooter() override;

    // "shoot on|off": the shooter fires while the relay runs, or never.
    void SetEnabled(bool enabled);
    // Looks at the relay and the lamps again: starts firing (the first shot at a random moment
    // within one interval, so that many targets do not fire together) or stops.
    void Update();

  private:
    void Fire();
    int IntervalMs() const;

    TSimTarget& fTarget;
    TShooterOptions fOptions;
    bool fEnabled;
    std::mt19937_64 fRandom;
    QTimer fTimer;
    // Shots not saved to the log (saving off) since the last session command: their indexes go
    // on from the log's counters, which only saved shots move.
    uint32_t fUnsaved = 0;
    uint32_t fSessionCommandsSeen = 0;
};

}  // namespace quorvalix::sim
