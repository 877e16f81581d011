#pragma once

// The shots of one target scored on one face: the list the target view and the command line
// show, with series of ten, totals and inner tens, and the shots read back from a session log.
// Plain value types, no threads: the owner calls everything from its own thread.

#include <optional>
#include <string>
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
    int first = 0;  // index into the shots this series was made from
    int count = 0;
    int result10 = 0;  // sum of the results in tenths
};

struct TShotTotals {
    std::vector<TSeries> series;
    int result10 = 0;  // all match shots, tenths
    int innerTens = 0;
    int matchShots = 0;
    int sightingShots = 0;
    int misses = 0;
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

// The growing list of one target's shots and the face they are scored on.
class TShotBook {
  public:
    explicit TShotBook(const TTargetFaceBase* face = nullptr);

    const TTargetFaceBase* Face() const { return fFace; }
    // Rescores every shot on the new face (null: shots stay unscored).
    void SetFace(const TTargetFaceBase* face);
    // Appends one shot and returns it scored.
    const TScoredShot& Add(const TVeltoShotInfo& shot);
    void Replace(const std::vector<TVeltoShotInfo>& shots);
    void Clear() { fShots.clear(); }
    const std::vector<TScoredShot>& Shots() const { return fShots; }

    // The relay and phase pairs in the order they first appear.
    std::vector<TRelayPhase> RelayPhases() const;
    // The shots of one relay and phase (all of them for nullopt).
    std::vector<TScoredShot> Select(const std::optional<TRelayPhase>& which) const;

  private:
    const TTargetFaceBase* fFace;
    std::vector<TScoredShot> fShots;
};

// Series of ten match shots (sighting shots and misses counted apart), totals and inner tens.
TShotTotals Totals(const std::vector<TScoredShot>& shots);

// The shots of a session log with relay, phase, sighting and indexes as the log's counters give
// them at each shot. The log itself is left untouched (a copy is walked).
std::vector<TVeltoShotInfo> ShotsFromSession(const TPiroxSession& log);

}  // namespace quorvalix
