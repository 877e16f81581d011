/*
 * Keeps one view per lane and turns what the lane links report into stored, scored and ranked
 * shots, telling the user side through OnChange. AddTarget gives a lane its serial and a
 * TLaneLink, whose reports come back on this thread through OnReport and are sorted into link
 * state, shots and step outcomes. Each shot is written to the results store before the lane's book
 * takes it, and ReloadShots rebuilds a lane's book from the store after any merge or replacement,
 * so the store's contents decide what a lane shows. RunStep sends one command to each chosen
 * lane's link and counts the pending answers; FinishStep runs once the last answer arrives, or at
 * once when no lane was sent anything. The relay number rises when a Sighting step starts and no
 * relay is running, and the relay stops only after a Stop sent to every lane.
 */
#include "range/range_engine.h"

#include <QTimer>
#include <algorithm>
#include <array>
#include <charconv>
#include <tuple>

#include "faces/velto_lib.h"
#include "platform/net_endpoint.h"
#include "platform/win_time.h"

namespace quorvalix::range {
namespace {

using Clock = std::chrono::steady_clock;

// Pairs a step with the text form that StepFromName reads and StepName prints.
struct TStepNameRow {
    TRangeStep step;
    const char* name;
};
// One row per TRangeStep value. A step left out here would make StepName return "?" and
// StepFromName unable to produce it.
constexpr std::array<TStepNameRow, 8> kStepNames{{{TRangeStep::Prepare, "prepare"},
                                                  {TRangeStep::Sighting, "sighting"},
                                                  {TRangeStep::Match, "match"},
                                                  {TRangeStep::NextPhase, "next"},
                                                  {TRangeStep::Stop, "stop"},
                                                  {TRangeStep::LampsRed, "lamps red"},
                                                  {TRangeStep::LampsGreen, "lamps green"},
                                                  {TRangeStep::LampsOff, "lamps off"}}};

// What tells one shot from another, live or read back from the log.
auto Identity(const TStoredShot& s) {
    // Compared whole, as a tuple, inside a std::set: two shots that agree on relay, phase,
    // sighting, index and time count as one shot, whatever score each was given.
    return std::make_tuple(s.relay, s.phase, s.sighting, s.index, s.time);
}

// Unknown when either lamp is missing, which is the case whenever the target did not report its
// lamps. Green wins if both are set: green=true, red=true gives Green, and false, false gives Off.
TLamps LampsOf(const std::optional<bool>& green, const std::optional<bool>& red) {
    if (!green || !red) return TLamps::Unknown;
    return *green ? TLamps::Green : *red ? TLamps::Red : TLamps::Off;
}

// Only an exact decimal number fits in 16 bits. "12" gives 12, "12a" fails because parsing stops
// before 'a', and "70000" is over 0xFFFF and fails. Because the type is unsigned, a sign is
// rejected.
std::optional<uint16_t> BibNumber(const std::string& bib) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(bib.data(), bib.data() + bib.size(), value);
    if (ec != std::errc() || end != bib.data() + bib.size() || value > 0xFFFF) return std::nullopt;
    return uint16_t(value);
}

}  // namespace

// Zero while no link exists or the link is live. Otherwise it counts from awaySince, which
// AddTarget sets and OnReport sets again when a live link drops.
double TLaneView::AwaySeconds() const {
    if (!link || *link == TLinkState::Live) return 0;
    return std::chrono::duration<double>(Clock::now() - awaySince).count();
}

// Empty until a target has been given to the lane, since the endpoint means nothing without one.
std::string TLaneView::Address() const {
    return serial ? TNetEndpoint::Make(hostAddress, tcpPort).ToString() : std::string();
}

// An outcome with no lanes counts as all ok.
bool TStepOutcome::AllOk() const {
    return std::all_of(lanes.begin(), lanes.end(), [](const TLaneResult& r) { return r.ok; });
}

std::optional<TRangeStep> StepFromName(std::string_view name) {
    for (const TStepNameRow& row : kStepNames)
        if (name == row.name) return row.step;
    return std::nullopt;
}

const char* StepName(TRangeStep step) {
    for (const TStepNameRow& row : kStepNames)
        if (row.step == step) return row.name;
    return "?";
}

// Reads comma-separated items, each a single lane or an ascending range "a-b" within 1..kMaxLane.
// For example, "1,3-5" gives {1,3,4,5}, and "2,1-3" gives {1,2,3} because the set merges repeats.
// "3-1" fails, an empty item as in "1,,2" fails, and a trailing comma in "1," is accepted.
std::optional<std::set<int>> ParseLaneSet(std::string_view text, std::string& error) {
    std::set<int> lanes;
    // The whole text must parse and be in range; "4x" or "0" fails.
    const auto number = [](std::string_view s, int& out) {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc() && end == s.data() + s.size() && out >= 1 && out <= kMaxLane;
    };
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        // The last item has no comma after it, so text becomes empty and the loop ends.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const size_t dash = part.find('-');
        int first = 0, last = 0;
        const bool ok =
            dash == std::string_view::npos
                ? number(part, first) && ((last = first), true)
                : number(part.substr(0, dash), first) && number(part.substr(dash + 1), last) && first <= last;
        if (!ok) {
            error = "not a lane or a range of lanes (1-" + std::to_string(kMaxLane) + "): \"" +
                    std::string(part) + "\"";
            return std::nullopt;
        }
        for (int lane = first; lane <= last; ++lane)
            lanes.insert(lane);
    }
    // This is reached only for empty input, because every item that parses adds at least one lane.
    if (lanes.empty()) {
        error = "no lanes given";
        return std::nullopt;
    }
    return lanes;
}

TRangeEngine::TRangeEngine(std::unique_ptr<TResultsStore> store, TRangeSettings settings, QObject* parent)
    : QObject(parent), fStore(std::move(store)), fSettings(std::move(settings)) {}

// OnChange is emptied first, so Emit and the direct OnChange calls do nothing for the rest of the
// teardown. The links are then destroyed, and each one joins its worker thread.
TRangeEngine::~TRangeEngine() {
    OnChange = {};
    fLinks.clear();
}

const TLaneView* TRangeEngine::Lane(int lane) const {
    const auto it = fLanes.find(lane);
    return it == fLanes.end() ? nullptr : &it->second;
}

// Creates the view on first use, so any lane number touched here gets an entry in fLanes.
TLaneView& TRangeEngine::LaneAt(int lane) {
    TLaneView& view = fLanes[lane];
    view.lane = lane;
    return view;
}

void TRangeEngine::Emit(TRangeChange::TKind kind, int lane, std::string text) {
    if (!OnChange) return;
    TRangeChange change;
    change.kind = kind;
    change.lane = lane;
    change.text = std::move(text);
    OnChange(change);
}

// Returns false when the store has no open match. Otherwise it rebuilds the relay state, entries,
// lane serials and shots from the store. No links are started here: the restored serials only make
// AddTarget keep each known target on its old lane.
bool TRangeEngine::Restore() {
    const auto match = fStore->OpenMatch();
    if (!match) return false;
    fMatchId = match->id;
    fRelay = match->relay;
    fRelayRunning = match->relayRunning;
    fEntries = fStore->Entries(match->id).value_or(std::vector<TStartEntry>{});
    for (const TStartEntry& e : fEntries)
        SetEntry(LaneAt(e.lane), &e);
    for (const TLaneTarget& t : fStore->LaneTargets(match->id).value_or(std::vector<TLaneTarget>{})) {
        TLaneView& lane = LaneAt(t.lane);
        TSerialNum serial;
        serial.FromHex(t.serial);
        lane.serial = serial;
    }
    for (auto& [number, lane] : fLanes)
        ReloadShots(lane);
    Rerank();
    Emit(TRangeChange::TKind::Note, 0,
         "restored match " + match->name + ", relay " + std::to_string(fRelay) +
             (fRelayRunning ? " (running)" : ""));
    return true;
}

// Creates the match lazily, the first time a start list, shot or step needs one. It also writes
// the lane targets already known, because AddTarget writes them only while a match exists.
bool TRangeEngine::EnsureMatch(QString& error) {
    if (fMatchId) return true;
    const auto id = fStore->CreateMatch(fSettings.matchName.toStdString(), fEntries);
    if (!id) {
        error = QStringLiteral("the results store cannot take a new match: %1").arg(fStore->LastError());
        return false;
    }
    fMatchId = *id;
    for (const auto& [number, lane] : fLanes)
        if (lane.serial) fStore->SetLaneTarget(*id, number, lane.serial->ToHex(), lane.Address());
    return true;
}

bool TRangeEngine::SetStartList(std::vector<TStartEntry> entries, QString& error) {
    // The list the restored match holds already (the program started again with the same file).
    if (fMatchId && entries == fEntries) return true;
    // Changing entries during a relay would move shots to other shooters while they are still
    // being fired.
    if (fRelayRunning) {
        error = QStringLiteral("a relay is running: stop it before the start list changes");
        return false;
    }
    fEntries = std::move(entries);
    if (fMatchId && !fStore->SetEntries(*fMatchId, fEntries)) {
        error = QStringLiteral("the results store did not take the start list");
        return false;
    }
    if (!EnsureMatch(error)) return false;
    // Every lane loses its entry first, so a lane left out of the new list keeps no stale shooter.
    for (auto& [number, lane] : fLanes)
        SetEntry(lane, nullptr);
    for (const TStartEntry& e : fEntries)
        SetEntry(LaneAt(e.lane), &e);
    for (auto& [number, lane] : fLanes) {
        ReloadShots(lane);
        Emit(TRangeChange::TKind::Lane, number);
    }
    Rerank();
    return true;
}

// Follows entry to event to face. An unknown event leaves both event and face null, and the book
// is then given a null face. The rank is reset, and the next Rerank sets it again.
void TRangeEngine::SetEntry(TLaneView& lane, const TStartEntry* entry) {
    lane.entry = entry ? std::optional<TStartEntry>(*entry) : std::nullopt;
    lane.event = entry ? FindRangeEvent(entry->event) : nullptr;
    lane.face = lane.event ? FindTargetFace(lane.event->face) : nullptr;
    lane.book.SetFace(lane.face);
    lane.rank = 0;
}

bool TRangeEngine::AddTarget(const TDiscoveredTarget& target) {
    // A target the match already knows keeps its lane, wherever it says it stands now.
    int number = target.Lane;
    // If the serial already holds a lane, that lane wins over the lane number the target reports.
    for (const auto& [n, lane] : fLanes)
        if (lane.serial && lane.serial->SameAs(target.Serial)) number = n;
    if (number < 1 || number > kMaxLane) {
        Emit(TRangeChange::TKind::Note, 0,
             "target " + target.Serial.ToHex() + " reports lane " + std::to_string(target.Lane) +
                 ": left out");
        return false;
    }
    TLaneView& lane = LaneAt(number);
    if (lane.serial && !lane.serial->SameAs(target.Serial)) {
        Emit(TRangeChange::TKind::Note, number,
             "lane " + std::to_string(number) + " is " + lane.serial->ToHex() + "'s; target " +
                 target.Serial.ToHex() + " that also reports it is left out");
        return false;
    }
    // A second discovery of the same target at the same endpoint is accepted and changes nothing;
    // a different endpoint is turned away.
    if (fLinks.count(number)) {
        if (lane.hostAddress == target.Ip && lane.tcpPort == target.TcpPort) return true;
        Emit(TRangeChange::TKind::Note, number,
             "target " + target.Serial.ToHex() + " answers at " +
                 TNetEndpoint::Make(target.Ip, target.TcpPort).ToString() + " too; lane " +
                 std::to_string(number) + " keeps " + lane.Address());
        return false;
    }
    lane.serial = target.Serial;
    lane.hostAddress = target.Ip;
    lane.tcpPort = target.TcpPort;
    lane.link = TLinkState::Connecting;
    lane.awaySince = Clock::now();
    lane.firmware = target.VersionFW;
    // Without a match this is written later, by EnsureMatch.
    if (fMatchId) fStore->SetLaneTarget(*fMatchId, number, target.Serial.ToHex(), lane.Address());
    // The lane number is captured, so each report reaches OnReport tagged with its lane. The
    // header states that the handler runs on the thread that created the link.
    fLinks[number] =
        std::make_unique<TLaneLink>(number, target.Serial, target.Ip, target.TcpPort, fSettings.link,
                                    [this, number](const TLinkReport& r) { OnReport(number, r); });
    Emit(TRangeChange::TKind::Lane, number);
    return true;
}

void TRangeEngine::OnReport(int number, const TLinkReport& report) {
    TLaneView& lane = LaneAt(number);
    switch (report.kind) {
        case TLinkReport::TKind::State: {
            // awaySince is reset only when a live link goes down. A lane that keeps failing to
            // connect therefore keeps counting from its first loss.
            const bool wasLive = lane.link == TLinkState::Live;
            lane.link = report.state;
            lane.reason = report.reason;
            if (report.state == TLinkState::Live) {
                lane.firmware = report.firmware;
                lane.lamps = LampsOf(report.green, report.red);
                // The log read during the connect fills in shots fired while the link was down.
                MergeLog(lane, report.log);
            } else if (wasLive) {
                lane.awaySince = Clock::now();
            }
            Emit(TRangeChange::TKind::Lane, number);
            break;
        }
        case TLinkReport::TKind::Shot:
            OnShot(lane, report.shot, report.receivedNs);
            break;
        case TLinkReport::TKind::StepDone:
            OnStepDone(lane, report);
            break;
    }
}

// Example: with relay 3 running, a shot reporting relay 0 is stored as relay 3.
TStoredShot TRangeEngine::Stored(const TLaneView& lane, TScoredShot scored, TShotSource source) const {
    // A record without a relay number (the binary form) belongs to the relay that runs.
    if (scored.shot.Relay == 0) scored.shot.Relay = fRelay;
    return StoredShot(lane.lane, lane.serial ? lane.serial->ToHex() : std::string(), scored, source);
}

void TRangeEngine::OnShot(TLaneView& lane, const TVeltoShotInfo& shot, int64_t receivedNs) {
    QString error;
    // A shot can arrive before any start list or step, so a match is created for it if none
    // exists.
    if (!EnsureMatch(error)) {
        Emit(TRangeChange::TKind::Note, lane.lane,
             "lane " + std::to_string(lane.lane) + ": " + error.toStdString());
        return;
    }
    TScoredShot scored = lane.book.Score(shot);
    const TStoredShot stored = Stored(lane, scored, TShotSource::Live);
    // The book keeps the same relay number the store was given.
    scored.shot.Relay = stored.relay;
    // Stored before anyone sees it: a shot the store already has (sent twice) is not shown again.
    const TAddResult added = fStore->AddShot(*fMatchId, stored);
    // A shot the store already holds changes nothing: the book, the score and the ranking stay as
    // they were.
    if (added == TAddResult::Known) return;
    if (added == TAddResult::Failed)
        Emit(TRangeChange::TKind::Note, lane.lane,
             "lane " + std::to_string(lane.lane) + ": a shot could not be stored; it is shown all the same");
    const TScoredShot& kept = lane.book.Add(std::move(scored));
    lane.relay = stored.relay;
    lane.phase = shot.Phase;
    lane.sighting = shot.Sighting;
    Rescore(lane);
    if (OnChange) {
        TRangeChange change;
        change.kind = TRangeChange::TKind::Shot;
        change.lane = lane.lane;
        change.shot = &kept;
        change.receivedNs = receivedNs;
        OnChange(change);
    }
    // Passing the lane makes Rerank tell this lane at least once, even if its rank did not move.
    Rerank(lane.lane);
}

// Does nothing while the log was not read, no match exists, or no relay has started yet (fRelay
// 0). Only the running relay's shots are offered to the store, and only newly added ones are
// counted. The lane is then rebuilt from the store, so merged shots fall into time order.
void TRangeEngine::MergeLog(TLaneView& lane, const TLaneLog& log) {
    if (!log.read || !fMatchId || fRelay == 0) return;
    int added = 0;
    for (const TVeltoShotInfo& shot : log.shots) {
        if (shot.Relay != fRelay) continue;
        const TScoredShot scored = lane.book.Score(shot);
        if (fStore->AddShot(*fMatchId, Stored(lane, scored, TShotSource::Log)) == TAddResult::Added) ++added;
    }
    if (added == 0) return;
    ReloadShots(lane);
    Rerank();
    Emit(TRangeChange::TKind::Reconciled, lane.lane,
         "lane " + std::to_string(lane.lane) + ": " + std::to_string(added) +
             (added == 1 ? " shot" : " shots") + " fired while the link was down read from the target's log");
}

// Compares shot identities between the log and the store for the running relay. Example: the log
// holds 10 shots and the store 9, all 9 matching, so onlyInLog is 1 and onlyLive is 0. The lane's
// relay shots are then replaced by the log's 10. When both counts are zero, nothing is written.
void TRangeEngine::ReconcileAfterStop(TLaneView& lane, const TLaneLog& log) {
    const std::string name = "lane " + std::to_string(lane.lane) + ": ";
    if (!log.read) {
        Emit(TRangeChange::TKind::Reconciled, lane.lane,
             name + "the target's log could not be read; the shots that arrived live stand");
        return;
    }
    std::vector<TStoredShot> fromLog;
    for (const TVeltoShotInfo& shot : log.shots) {
        if (shot.Relay != fRelay) continue;
        const TScoredShot scored = lane.book.Score(shot);
        fromLog.push_back(Stored(lane, scored, TShotSource::Log));
    }
    std::set<decltype(Identity(TStoredShot{}))> logKeys, liveKeys;
    for (const TStoredShot& s : fromLog)
        logKeys.insert(Identity(s));
    for (const TStoredShot& s : fStore->ShotsOf(*fMatchId, lane.lane).value_or(std::vector<TStoredShot>{}))
        if (s.relay == fRelay) liveKeys.insert(Identity(s));
    size_t onlyInLog = 0, onlyLive = 0;
    for (const auto& key : logKeys)
        onlyInLog += liveKeys.count(key) == 0;
    for (const auto& key : liveKeys)
        onlyLive += logKeys.count(key) == 0;
    if (onlyInLog == 0 && onlyLive == 0) return;
    fStore->ReplaceLaneShots(*fMatchId, lane.lane, fRelay, fromLog);
    ReloadShots(lane);
    Rerank();
    Emit(TRangeChange::TKind::Reconciled, lane.lane,
         name + "the target's log differs from the shots that arrived live (" + std::to_string(onlyInLog) +
             " only in the log, " + std::to_string(onlyLive) + " only live); the log's " +
             std::to_string(fromLog.size()) + " shots are kept");
}

// Without a match the book is emptied. Otherwise the book is rebuilt from the store, and the
// lane's relay, phase and sighting come from its latest shot by time. A stable sort keeps the
// store's order for shots with equal times.
void TRangeEngine::ReloadShots(TLaneView& lane) {
    if (!fMatchId) {
        lane.book.Clear();
        Rescore(lane);
        return;
    }
    std::vector<TStoredShot> stored =
        fStore->ShotsOf(*fMatchId, lane.lane).value_or(std::vector<TStoredShot>{});
    // In the order they were fired, whichever way they came in.
    std::stable_sort(stored.begin(), stored.end(),
                     [](const TStoredShot& a, const TStoredShot& b) { return a.time < b.time; });
    std::vector<TVeltoShotInfo> shots;
    shots.reserve(stored.size());
    for (const TStoredShot& s : stored)
        shots.push_back(ScoredShot(s).shot);
    lane.book.Replace(shots);
    if (!shots.empty()) {
        lane.relay = shots.back().Relay;
        lane.phase = shots.back().Phase;
        lane.sighting = shots.back().Sighting;
    }
    Rescore(lane);
    Emit(TRangeChange::TKind::Lane, lane.lane);
}

// A lane with no known event gets the default score.
void TRangeEngine::Rescore(TLaneView& lane) {
    lane.score = lane.event ? ScoreEntry(*lane.event, lane.book.Shots()) : TEntryScore{};
}

// Emits only for lanes whose rank moved. Passing changed = 0 names no particular lane to tell.
void TRangeEngine::Rerank(int changed) {
    bool changedTold = false;
    for (const TEventRanking& ranking : Ranking())
        for (const TRankedEntry& e : ranking.entries) {
            TLaneView& lane = LaneAt(e.entry.lane);
            if (lane.rank == e.rank) continue;
            lane.rank = e.rank;
            changedTold |= lane.lane == changed;
            Emit(TRangeChange::TKind::Lane, lane.lane);
        }
    // The lane that changed is told once, whether its rank moved or not.
    if (changed != 0 && !changedTold) Emit(TRangeChange::TKind::Lane, changed);
}

// Only lanes with an entry and a known event take part in the ranking.
std::vector<TEventRanking> TRangeEngine::Ranking() const {
    std::vector<TRankedEntry> scored;
    for (const auto& [number, lane] : fLanes)
        if (lane.entry && lane.event) scored.push_back({.entry = *lane.entry, .score = lane.score});
    return RankScores(scored);
}

// The outcome is registered under a fresh id before any command is sent, so every StepDone report
// can find it.
uint64_t TRangeEngine::RunStep(TRangeStep step, const std::set<int>& chosen,
                               std::function<void(const TStepOutcome&)> done) {
    const uint64_t id = fNextStep++;
    TStepOutcome& outcome = fSteps[id];
    outcome.id = id;
    outcome.step = step;
    if (done) fStepDone[id] = std::move(done);

    std::set<int> lanes = chosen;
    // An empty choice means every lane that has a target. When a start list exists, each such lane
    // must also have an entry.
    outcome.everyLane = chosen.empty();
    if (lanes.empty())
        for (const auto& [number, lane] : fLanes)
            if (lane.serial && (fEntries.empty() || lane.entry)) lanes.insert(number);

    // Refused here for every lane: a new session would wipe the log of the relay that runs.
    std::string refusedAll;
    // A new session would wipe the log of the relay that runs.
    if (step == TRangeStep::Prepare && fRelayRunning)
        refusedAll = "relay " + std::to_string(fRelay) + " is running: stop it first";
    QString error;
    if (refusedAll.empty() && !EnsureMatch(error)) refusedAll = error.toStdString();
    // The relay counter rises before the per-lane checks, so it rises even if every lane is then
    // refused. For example, 0 becomes 1 for the first Sighting of a match.
    if (refusedAll.empty() && step == TRangeStep::Sighting && !fRelayRunning) {
        ++fRelay;
        fRelayRunning = true;
        fStore->StartRelay(*fMatchId, fRelay);
        Emit(TRangeChange::TKind::Note, 0, "relay " + std::to_string(fRelay) + " starts");
    }

    for (const int number : lanes) {
        TLaneResult result{.lane = number};
        const TLaneView* lane = Lane(number);
        const auto link = fLinks.find(number);
        if (!refusedAll.empty()) {
            result.reason = refusedAll;
        } else if (!lane || link == fLinks.end()) {
            result.reason = "no target on this lane";
        } else if (step == TRangeStep::Prepare && !fEntries.empty() && !lane->event) {
            result.reason =
                lane->entry ? "unknown event " + lane->entry->event : "nobody shoots on this lane";
        } else {
            TLaneCommand command;
            command.stepId = id;
            command.step = step;
            // The relay is clamped to fit a byte; 300 would be sent as 255.
            command.relay = uint8_t(std::clamp(fRelay, 0, 255));
            if (lane->event) {
                command.faceTag = std::string(lane->event->face);
                // The event's distance is multiplied by 1000 for the command, so 18 becomes 18000.
                command.distanceMM = uint32_t(lane->event->distance) * 1000;
            }
            if (lane->entry) command.bib = BibNumber(lane->entry->bib);
            link->second->Run(std::move(command));
            ++outcome.pending;
        }
        outcome.lanes.push_back(std::move(result));
    }
    // When no lane was sent anything, the finish is queued on the event loop. The caller therefore
    // gets the id before done runs.
    if (outcome.pending == 0) QTimer::singleShot(0, this, [this, id] { FinishStep(id); });
    return id;
}

void TRangeEngine::OnStepDone(TLaneView& lane, const TLinkReport& report) {
    const auto it = fSteps.find(report.stepId);
    // A report whose step has already finished, or is unknown, is ignored.
    if (it == fSteps.end()) return;
    TStepOutcome& outcome = it->second;
    for (TLaneResult& r : outcome.lanes) {
        if (r.lane != lane.lane) continue;
        r.ok = report.ok;
        r.reason = report.reason;
        r.status = report.status;
    }
    --outcome.pending;
    lane.lastStepOk = report.ok;
    lane.lastStepReason = report.ok ? std::string() : report.reason;
    // Lamps are updated only when the report carries them. The worker fills them in only for
    // firmware with lamps.
    if (report.green) lane.lamps = LampsOf(report.green, report.red);
    // Only a successful Stop carries a freshly read log.
    if (outcome.step == TRangeStep::Stop && report.ok) ReconcileAfterStop(lane, report.log);
    Emit(TRangeChange::TKind::Lane, lane.lane);
    if (outcome.Finished()) FinishStep(report.stepId);
}

// The outcome is moved out and erased first, so a second FinishStep for the same id finds nothing
// and returns.
void TRangeEngine::FinishStep(uint64_t id) {
    const auto it = fSteps.find(id);
    if (it == fSteps.end()) return;
    TStepOutcome finished = std::move(it->second);
    fSteps.erase(it);
    // A stop for some lanes only leaves the relay running on the others.
    if (finished.step == TRangeStep::Stop && finished.everyLane && fRelayRunning && fMatchId) {
        fRelayRunning = false;
        fStore->StopRelay(*fMatchId, fRelay);
        Emit(TRangeChange::TKind::Note, 0, "relay " + std::to_string(fRelay) + " stopped");
    }
    // The callback is taken out of the map. It runs after OnChange has seen the finished step.
    auto done = fStepDone.extract(id);
    if (OnChange) {
        TRangeChange change;
        change.kind = TRangeChange::TKind::Step;
        change.step = &finished;
        OnChange(change);
    }
    if (!done.empty() && done.mapped()) done.mapped()(finished);
}

// Relay 0 makes the first Sighting after this start relay 1 again. Lane views and links are kept.
void TRangeEngine::CloseMatch() {
    if (fMatchId) fStore->CloseMatch(*fMatchId);
    fMatchId.reset();
    fRelay = 0;
    fRelayRunning = false;
}

}  // namespace quorvalix::range
