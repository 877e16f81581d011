#pragma once

// The range engine: runs a match on every lane at once. One lane per target (kept by serial), one
// link per lane on a thread of its own (lane_link.h), the start list, the officer's steps, every
// shot scored on its lane's face and written to the results store before anyone is told of it,
// the ranking per event, and the target's own session log read back wherever the live shots may
// have missed something (a link that came back, a relay that stopped, a program restarted).
//
// Rule for front ends, as for the update engine: the engine prints nothing and shows nothing.
// Everything comes out through OnChange on the thread that owns the engine, so the command line,
// the window and the web board drive one and the same engine.

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/velto_types.h"
#include "net/velto_net.h"
#include "range/lane_link.h"
#include "range/range_event.h"
#include "range/ranking.h"
#include "range/results_store.h"
#include "range/start_list.h"
#include "shots/shot_book.h"

namespace quorvalix::range {

enum class TLamps { Unknown, Off, Red, Green };

// One lane as the front ends show it.
struct TLaneView {
    int lane = 0;
    // The target: none for a lane that only the start list names.
    std::optional<TSerialNum> serial;
    uint32_t hostAddress = 0;
    uint16_t tcpPort = 0;
    std::optional<TLinkState> link;                     // none without a target
    std::chrono::steady_clock::time_point awaySince{};  // when the link went (Connecting, Reconnecting)
    std::string reason;                                 // why it is down or refused
    int firmware = 0;
    TLamps lamps = TLamps::Unknown;

    std::optional<TStartEntry> entry;
    const TRangeEvent* event = nullptr;
    const TTargetFaceBase* face = nullptr;

    TShotBook book;  // every shot of the match on this lane, sighting shots too
    TEntryScore score;
    int rank = 0;  // 0: not ranked (no entry, or an unknown event)
    int relay = 0;
    int phase = 0;
    bool sighting = true;  // the mode of the last shot

    // The last step's outcome on this lane.
    bool lastStepOk = true;
    std::string lastStepReason;

    // Seconds the link has been away (0 while live or without a target).
    double AwaySeconds() const;
    std::string Address() const;
};

struct TLaneResult {
    int lane = 0;
    bool ok = false;
    std::string reason;  // why it failed
    std::string status;  // the status name of the failed request, when one failed
};

// One officer's step over a set of lanes: complete once every lane answered.
struct TStepOutcome {
    uint64_t id = 0;
    TRangeStep step = TRangeStep::Prepare;
    std::vector<TLaneResult> lanes;  // in lane order
    bool everyLane = false;          // sent to every lane (no lanes chosen)
    size_t pending = 0;
    bool Finished() const { return pending == 0; }
    bool AllOk() const;
};

// What happened, as the engine tells its front ends.
struct TRangeChange {
    enum class TKind {
        Lane,        // a lane's state changed (link, lamps, entry, scores)
        Shot,        // a new shot on a lane (after it was stored)
        Step,        // a step finished on every lane it went to
        Reconciled,  // a lane's shots were mended from the target's log (text says how)
        Note,        // anything else worth a line (text)
    };
    TKind kind = TKind::Note;
    int lane = 0;
    const TScoredShot* shot = nullptr;   // Shot: valid during the call only
    int64_t receivedNs = 0;              // Shot: when its link got it (steady clock)
    const TStepOutcome* step = nullptr;  // Step: valid during the call only
    std::string text;
};

struct TRangeSettings {
    TLaneLinkSettings link;
    QString matchName = QStringLiteral("match");
};

// Step names as the officer types them ("prepare", "lamps red"), and back.
std::optional<TRangeStep> StepFromName(std::string_view name);
const char* StepName(TRangeStep step);

// "1-10,12" -> {1..10, 12}; nullopt with error for anything else (lanes 1..kMaxLane).
std::optional<std::set<int>> ParseLaneSet(std::string_view text, std::string& error);

class TRangeEngine : public QObject {
  public:
    TRangeEngine(std::unique_ptr<TResultsStore> store, TRangeSettings settings, QObject* parent = nullptr);
    // Ends every link (joins the lane threads).
    ~TRangeEngine() override;

    // Takes up the open match of the store, if there is one: its start list, its lanes and their
    // targets, its shots, and its relay. Returns whether one was restored.
    bool Restore();

    // Sets the start list: a new match when none is open, else the open match's list (refused
    // while a relay runs).
    bool SetStartList(std::vector<TStartEntry> entries, QString& error);
    // A target found by discovery. Its lane is the one the match already keeps for its serial,
    // else the lane the target reports. Starts its link. false (with a note) when another target
    // already holds that lane.
    bool AddTarget(const TDiscoveredTarget& target);

    // Sends a step to the lanes given (empty: every lane with a target and, once a start list is
    // loaded, an entry). done is called once every lane has answered, after OnChange(Step).
    uint64_t RunStep(TRangeStep step, const std::set<int>& lanes = {},
                     std::function<void(const TStepOutcome&)> done = {});

    // Closes the match: no more shots are taken, and the next start list opens a new one.
    void CloseMatch();

    std::function<void(const TRangeChange&)> OnChange;

    const std::map<int, TLaneView>& Lanes() const { return fLanes; }
    const TLaneView* Lane(int lane) const;
    std::vector<TEventRanking> Ranking() const;
    std::optional<int64_t> MatchId() const { return fMatchId; }
    int Relay() const { return fRelay; }
    bool RelayRunning() const { return fRelayRunning; }
    TResultsStore& Store() { return *fStore; }
    // Steps sent and not yet finished.
    size_t StepsPending() const { return fSteps.size(); }

  private:
    void OnReport(int lane, const TLinkReport& report);
    void OnShot(TLaneView& lane, const TVeltoShotInfo& shot, int64_t receivedNs);
    void OnStepDone(TLaneView& lane, const TLinkReport& report);
    void FinishStep(uint64_t id);
    // Adds the log's shots of the running (or last) relay that the store lacks.
    void MergeLog(TLaneView& lane, const TLaneLog& log);
    // After a stop: the log wins over what arrived live.
    void ReconcileAfterStop(TLaneView& lane, const TLaneLog& log);
    void ReloadShots(TLaneView& lane);
    void Rescore(TLaneView& lane);
    // Ranks every lane again and tells of each lane whose rank moved, and of lane changed (0: none).
    void Rerank(int changed = 0);
    void SetEntry(TLaneView& lane, const TStartEntry* entry);
    TStoredShot Stored(const TLaneView& lane, TScoredShot scored, TShotSource source) const;
    TLaneView& LaneAt(int lane);
    void Emit(TRangeChange::TKind kind, int lane, std::string text = {});
    bool EnsureMatch(QString& error);

    std::unique_ptr<TResultsStore> fStore;
    const TRangeSettings fSettings;
    std::optional<int64_t> fMatchId;
    std::vector<TStartEntry> fEntries;
    int fRelay = 0;
    bool fRelayRunning = false;
    std::map<int, TLaneView> fLanes;
    std::map<int, std::unique_ptr<TLaneLink>> fLinks;
    std::map<uint64_t, TStepOutcome> fSteps;
    std::map<uint64_t, std::function<void(const TStepOutcome&)>> fStepDone;
    uint64_t fNextStep = 1;
};

}  // namespace quorvalix::range
