#pragma once

// The shots of one target scored on one face: the list the target view and the command line
// show, with series of ten, totals and inner tens, and the shots read back from a session log.
// Plain value types, no threads: the owner calls everything from its own thread.

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/velto_shot_info.h"
#include "faces/velto_lib.h"

namespace quorvalix {

class TPiroxSession;

// One shot with what the face makes of it.
struct TScoredShot {
    TVeltoShotInfo shot;
    TShotResultRec result;   // all zero for a miss
    std::string resultText;  // the face's own text ("9.7", "A"); empty for a miss
    int direction = 0;       // nDirection, 0 for a miss
    // A miss is listed but has no hole: the target reported one, or gave no usable position.
    bool Miss() const;
};

// Match shots grouped by ten, in the order they came.
struct TSeries {
    int count = 0;
    int result10 = 0;  // sum of the results in tenths
    friend bool operator==(const TSeries&, const TSeries&) = default;
};

// Series of ten match shots (sighting shots and misses counted apart), totals and inner tens.
struct TShotTotals {
    std::vector<TSeries> series;
    int result10 = 0;  // all match shots, tenths
    int innerTens = 0;
    int matchShots = 0;
    int sightingShots = 0;
    int misses = 0;

    // Counts in the next shot, in the order the shots came: what came before is never walked
    // again.
    void Add(const TScoredShot& shot);
    friend bool operator==(const TShotTotals&, const TShotTotals&) = default;
};

// A relay and phase pair as the shots carry them.
struct TRelayPhase {
    int relay = 0;
    int phase = 0;
    friend bool operator==(const TRelayPhase&, const TRelayPhase&) = default;
};

inline constexpr int kShotsPerSeries = 10;

// Faces whose results carry an inner-ten mark.
bool HasInnerTen(const TTargetFaceBase& face);

// Scores one shot on the face.
TScoredShot ScoreShot(const TTargetFaceBase& face, const TVeltoShotInfo& shot);

// The growing list of one target's shots and the face they are scored on. Adding a shot costs the
// same however many came before: the totals of every relay and phase, and of all shots, grow with
// each shot instead of being counted again.
class TShotBook {
  public:
    explicit TShotBook(const TTargetFaceBase* face = nullptr);

    const TTargetFaceBase* Face() const { return fFace; }
    // Rescores every shot on the new face (null: shots stay unscored).
    void SetFace(const TTargetFaceBase* face);
    // The shot as this book's face scores it (unscored without a face).
    TScoredShot Score(const TVeltoShotInfo& shot) const;
    // Appends one shot and returns it scored.
    const TScoredShot& Add(const TVeltoShotInfo& shot);
    // Appends a shot that Score gave already, so that a caller who needed the score first does
    // not score it twice.
    const TScoredShot& Add(TScoredShot scored);
    void Replace(const std::vector<TVeltoShotInfo>& shots);
    void Clear();
    const std::vector<TScoredShot>& Shots() const { return fShots; }

    // The relay and phase pairs in the order they first appear.
    const std::vector<TRelayPhase>& RelayPhases() const { return fRelayPhases; }
    // The shots of one relay and phase (all of them for nullopt).
    std::vector<TScoredShot> Select(const std::optional<TRelayPhase>& which) const;
    // What Totals(Select(which)) gives, kept up to date shot by shot.
    const TShotTotals& TotalsOf(const std::optional<TRelayPhase>& which) const;

  private:
    // The shots of one relay and phase: where they are in fShots, and their totals.
    struct TPhaseShots {
        std::vector<size_t> index;
        TShotTotals totals;
    };
    static uint64_t Key(const TRelayPhase& rp);
    // Files the last shot of fShots under its relay and phase and into the totals.
    void Count();

    const TTargetFaceBase* fFace;
    std::vector<TScoredShot> fShots;
    TShotTotals fTotals;
    std::vector<TRelayPhase> fRelayPhases;
    std::vector<TPhaseShots> fPhases;                  // in the order of fRelayPhases
    std::unordered_map<uint64_t, size_t> fPhaseIndex;  // Key(relay and phase) -> fPhases index
};

// Series of ten match shots (sighting shots and misses counted apart), totals and inner tens.
TShotTotals Totals(std::span<const TScoredShot> shots);

// The shots of a session log with relay, phase, sighting and indexes as the log's counters give
// them at each shot. The log itself is left untouched (a copy is walked).
std::vector<TVeltoShotInfo> ShotsFromSession(const TPiroxSession& log);

}  // namespace quorvalix
