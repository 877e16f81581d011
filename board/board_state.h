#pragma once

// The board's data and its change feed, without sockets: the lanes and results as the range
// engine last gave them (only the fields a spectator may see), one sequence number per change,
// and a bounded ring of recent change messages from which a returning viewer catches up.
// Plain object of one thread (the board server's owner).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvalix::board {

// Lane numbers the board shows (as the start list allows).
constexpr int kMaxBoardLane = 999;

// Copies of the engine's objects with only the fields of the data contract, each of its type;
// everything else (a serial number, an address, a key, a field added later) stays out.
// Null for a lane without a lane number in 1..kMaxBoardLane.
nlohmann::json SpectatorLane(const nlohmann::json& lane);
nlohmann::json SpectatorResults(const nlohmann::json& results);

struct TBoardRingLimits {
    size_t changes = 4096;     // change messages kept for viewers that come back
    size_t bytes = 32u << 20;  // and their total size
};

class TBoardState {
  public:
    TBoardState(std::string run, TBoardRingLimits limits);

    // Each applies one change and returns its message for the viewers, or nullopt when nothing
    // changed (the same lane again, an unknown lane removed, a lane object without a lane).
    std::optional<std::string> SetLane(const nlohmann::json& lane);
    std::optional<std::string> RemoveLane(int lane);
    std::optional<std::string> SetResults(const nlohmann::json& results);

    // {"type":"snapshot","run":..,"seq":N,"lanes":[..],"results":{..}}, made once per state.
    const std::string& Snapshot();
    // The HTTP snapshots: {"run":..,"seq":N,"lanes":[..]} and {"run":..,"seq":N,"results":{..}}.
    std::string LanesDocument() const;
    std::string ResultsDocument() const;

    // The messages after change `since` of run `run`, oldest first (none when the viewer is up
    // to date); nullopt when the viewer needs a snapshot: another run, a number this run has
    // not reached, changes no longer kept, or changes larger than a snapshot (a viewer dropped
    // for a full queue would otherwise be dropped again while it catches up).
    std::optional<std::vector<const std::string*>> ChangesSince(const std::string& run, uint64_t since);

    uint64_t Sequence() const { return fSeq; }
    const std::string& Run() const { return fRun; }
    size_t LaneCount() const { return fLanes.size(); }

  private:
    std::string Record(std::string message);
    std::string LanesArray() const;

    struct TChange {
        uint64_t seq;
        std::string message;
    };
    std::string fRun;
    TBoardRingLimits fLimits;
    uint64_t fSeq = 0;
    std::map<int, nlohmann::json> fLanes;  // by lane number, the order the board shows
    nlohmann::json fResults;
    std::deque<TChange> fRing;
    size_t fRingBytes = 0;
    std::optional<std::string> fSnapshot;  // of the current state
};

}  // namespace quorvalix::board
