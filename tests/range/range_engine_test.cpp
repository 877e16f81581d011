// The range engine against independent simulated targets: a relay from a start list, a lane too
// old for relays, a link outage in the middle of a match, and the ranking as shots land.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <set>

#include "faces/velto_lib.h"
#include "platform/win_time.h"
#include "range/range_engine.h"
#include "tests/common/event_support.h"
#include "tests/common/sim_process.h"
#include "tests/common/sim_targets.h"

namespace quorvalix::range {
namespace {

using nlohmann::json;
using test::TSimProcess;
using test::WaitFor;

// The targets a simulator announces, from its first line.
std::vector<TDiscoveredTarget> SimTargets(TSimProcess& sim) {
    const auto listening = sim.Lines("event", "listening");
    return listening.empty() ? std::vector<TDiscoveredTarget>{} : test::SimTargets(listening.front());
}

// The requests that reached the simulator's target k, in order.
std::vector<std::string> RequestsOf(TSimProcess& sim, const TDiscoveredTarget& target, int k) {
    std::vector<std::string> names;
    for (const json& r : sim.Requests()) {
        const bool mine = (r.contains("serial") && r["serial"] == target.Serial.ToHex()) ||
                          (r.contains("target") && r["target"].is_number() && r["target"] == k);
        if (mine) names.push_back(r["name"].get<std::string>());
    }
    return names;
}

using TShotKey = std::tuple<int, int, bool, int, uint64_t>;

// The identity of a shot is built from the same five fields the simulator writes in its "fired"
// lines, so both sides can go into one std::set and be compared.
TShotKey KeyOf(const TVeltoShotInfo& s) {
    const auto ft = platform::SystemTimeToFileTime(s.Time);
    // Sighting and match shots are numbered separately, so the Sighting flag picks which index
    // goes into the key. A time that does not convert becomes 0 instead of failing.
    return {s.Relay, s.Phase, s.Sighting, s.Sighting ? s.IndexSighting : s.IndexMatch, ft ? ft->Value() : 0};
}

// Keeps the tail of the list from the first occurrence of first onwards, e.g. {"X",
// "StartNewSession", "Start"} gives {"StartNewSession", "Start"}. When first is absent, find
// returns end and the result is empty.
std::vector<std::string> From(const std::vector<std::string>& all, const std::string& first) {
    const auto it = std::find(all.begin(), all.end(), first);
    return {it, all.end()};
}

class RangeEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::App();
        // MakeEngine creates the store inside this folder, so an invalid folder must stop the test
        // here.
        ASSERT_TRUE(fDir.isValid());
    }

    bool StartSim(const QStringList& extra) {
        if (!fSim.Start(TSimProcess::LoopbackArgs() + extra)) return false;
        // A start counts only if the simulator announced at least one target.
        fTargets = SimTargets(fSim);
        return !fTargets.empty();
    }

    void MakeEngine() {
        QString error;
        // A fresh database file in this fixture's own temporary folder, so every test begins with
        // an empty store.
        auto store = TResultsStore::Open(ResultsPlace(fDir.filePath("range.sqlite")), error);
        ASSERT_TRUE(store) << error.toStdString();
        TRangeSettings settings;
        // The short reconnect backoff, 100 ms first and at most 500 ms, keeps the relink after the
        // simulated outage well inside the test's waits.
        settings.link.backoffFirst = std::chrono::milliseconds(100);
        settings.link.backoffMax = std::chrono::milliseconds(500);
        fEngine = std::make_unique<TRangeEngine>(std::move(store), settings);
        // Reconciliation texts are collected per lane: the relay test expects none, and the outage
        // test waits for them.
        fEngine->OnChange = [this](const TRangeChange& c) {
            if (c.kind == TRangeChange::TKind::Reconciled) fReconciled[c.lane].push_back(c.text);
            if (c.kind == TRangeChange::TKind::Shot) ++fShotEvents[c.lane];
        };
    }

    void AddAll() {
        for (const TDiscoveredTarget& t : fTargets)
            ASSERT_TRUE(fEngine->AddTarget(t));
        // Waits up to ten seconds until every lane with a serial has a Live link. Lanes whose
        // serial is unset do not hold the wait back.
        ASSERT_TRUE(WaitFor(
            [&] {
                return std::all_of(fEngine->Lanes().begin(), fEngine->Lanes().end(), [](const auto& l) {
                    return !l.second.serial || l.second.link == TLinkState::Live;
                });
            },
            10000));
    }

    // RunStep answers through a callback, so the outcome is polled for up to 15 s. On a timeout
    // the failure is recorded and an empty outcome is returned, so the caller's own checks still
    // run.
    TStepOutcome Step(TRangeStep step, const std::set<int>& lanes = {}) {
        std::optional<TStepOutcome> outcome;
        fEngine->RunStep(step, lanes, [&](const TStepOutcome& o) { outcome = o; });
        EXPECT_TRUE(WaitFor([&] { return outcome.has_value(); }, 15000)) << StepName(step);
        return outcome.value_or(TStepOutcome{});
    }

    // Dereferences without a check, so call it only for lanes the test knows exist.
    const TLaneView& LaneOf(int lane) { return *fEngine->Lane(lane); }

    // Counts every shot in the lane's book, sighting shots included, and tolerates the lane not
    // existing yet.
    bool WaitShots(int lane, size_t n, int ms = 5000) {
        return WaitFor([&] { return fEngine->Lane(lane) && fEngine->Lane(lane)->book.Shots().size() >= n; },
                       ms);
    }

    QTemporaryDir fDir;
    TSimProcess fSim;
    std::vector<TDiscoveredTarget> fTargets;
    std::unique_ptr<TRangeEngine> fEngine;
    std::map<int, std::vector<std::string>> fReconciled;
    std::map<int, int> fShotEvents;
};

// Lanes 1 to 8 get bibs "101" to "108". Lanes up to 4 shoot AR60 and the rest AP60, which is why
// the relay test scores them on AR10 and AP10 respectively.
std::vector<TStartEntry> EightEntries() {
    std::vector<TStartEntry> entries;
    for (int lane = 1; lane <= 8; ++lane)
        entries.push_back({lane, std::to_string(100 + lane), "Shooter " + std::to_string(lane), "Club",
                           lane <= 4 ? "AR60" : "AP60"});
    return entries;
}

TEST_F(RangeEngineTest, ARelayOnEightLanesRunsEveryStepInOrderAndScoresEachLaneOnItsFace) {
    ASSERT_TRUE(StartSim({"--count", "8", "--fw", "17"}));
    ASSERT_EQ(fTargets.size(), 8u);
    MakeEngine();
    QString error;
    ASSERT_TRUE(fEngine->SetStartList(EightEntries(), error)) << error.toStdString();
    AddAll();

    for (const TRangeStep step : {TRangeStep::Prepare, TRangeStep::Sighting}) {
        const TStepOutcome o = Step(step);
        EXPECT_TRUE(o.AllOk()) << StepName(step);
        EXPECT_EQ(o.lanes.size(), 8u);
    }
    // A sighting shot is shown but never counted.
    fSim.Command("@0 shot-json 0 0");
    ASSERT_TRUE(WaitShots(1, 1));
    EXPECT_TRUE(LaneOf(1).book.Shots().back().shot.Sighting);
    EXPECT_EQ(LaneOf(1).score.shots, 0);

    ASSERT_TRUE(Step(TRangeStep::Match).AllOk());
    // Lanes 5 and 6 (air pistol) tie on points; lane 5's ten is an inner ten.
    const TTargetFaceBase* pistol = FindTargetFace("AP10");
    ASSERT_NE(pistol, nullptr);
    // A centre shot on the pistol face is an inner ten, as lane 5's will be.
    ASSERT_EQ(ScoreShot(*pistol, TVeltoShotInfo{.Valid = true, .X = 0, .Y = 0}).result.X, 1);
    // At 5.5 from the centre the pistol face still gives 10 but no inner ten. Lanes 5 (0, 0) and 6
    // (5.5, 0) therefore tie on points, and only the inner ten separates them.
    const float outerTen = 5.5f;
    const TScoredShot outer = ScoreShot(*pistol, TVeltoShotInfo{.Valid = true, .X = outerTen, .Y = 0});
    ASSERT_EQ(outer.result.I, 10);
    ASSERT_EQ(outer.result.X, 0);
    const std::vector<std::pair<float, float>> shotsAt{{0, 0}, {3, -2},       {-6, 1}, {10, 10},
                                                       {0, 0}, {outerTen, 0}, {20, 0}, {1, 1}};
    // Target k gets shotsAt[k], and the shot shows up on lane k + 1.
    for (int k = 0; k < 8; ++k)
        fSim.Command("@" + std::to_string(k) + " shot-json " + std::to_string(shotsAt[k].first) + " " +
                     std::to_string(shotsAt[k].second));
    // Lane 1 already holds its sighting shot, so it needs two shots in its book.
    for (int lane = 1; lane <= 8; ++lane)
        ASSERT_TRUE(WaitShots(lane, lane == 1 ? 2 : 1)) << lane;

    for (int lane = 1; lane <= 8; ++lane) {
        const TLaneView& l = LaneOf(lane);
        const TTargetFaceBase* face = FindTargetFace(lane <= 4 ? "AR10" : "AP10");
        const auto [x, y] = shotsAt[lane - 1];
        // The expected result is the same coordinates scored independently on the lane's own face.
        // One counted shot on lane 1 proves the sighting shot stayed out of the score.
        const TScoredShot expected = ScoreShot(*face, TVeltoShotInfo{.Valid = true, .X = x, .Y = y});
        EXPECT_EQ(l.book.Shots().back().result, expected.result) << "lane " << lane;
        EXPECT_EQ(l.score.shots, 1) << lane;
        EXPECT_EQ(l.score.total10, expected.result.Result10()) << lane;
    }
    EXPECT_EQ(LaneOf(5).score.total, LaneOf(6).score.total);
    // The totals are equal, and the lower rank number goes to lane 5 for its inner ten.
    EXPECT_LT(LaneOf(5).rank, LaneOf(6).rank);

    ASSERT_TRUE(Step(TRangeStep::Stop).AllOk());
    EXPECT_FALSE(fEngine->RelayRunning());
    // The live shots and the targets' logs agree: nothing to mend.
    EXPECT_TRUE(fReconciled.empty()) << fReconciled.begin()->second.front();

    // These are the thirteen requests each target must receive, in this order, from
    // StartNewSession on across the steps of this test.
    const std::vector<std::string> expected{
        "StartNewSession", "SaveShotsToSession", "SetTarget", "SetBib",     "RelayStart", "SetMatch",
        "Start",           "Semaphores",         "SetMatch",  "Semaphores", "RelayStop",  "Stop",
        "GetSessionInfo"};
    for (int k = 0; k < 8; ++k) {
        // Requests before the first StartNewSession are dropped and anything after the thirteenth
        // is cut off, so only the steps' own requests are compared.
        std::vector<std::string> seen = From(RequestsOf(fSim, fTargets[k], k), "StartNewSession");
        seen.resize(std::min(seen.size(), expected.size()));
        EXPECT_EQ(seen, expected) << "target " << k;
    }
}

TEST_F(RangeEngineTest, ALaneAtFirmwareSixteenIsRefusedTheRelayWhileTheOthersCarryOn) {
    ASSERT_TRUE(StartSim({"--count", "3", "--fw", "17", "--fw", "17", "--fw", "16"}));
    ASSERT_EQ(fTargets.size(), 3u);
    MakeEngine();
    AddAll();
    ASSERT_TRUE(Step(TRangeStep::Prepare).AllOk());
    const TStepOutcome sighting = Step(TRangeStep::Sighting);
    ASSERT_EQ(sighting.lanes.size(), 3u);
    // Outcome lanes are read in target order, and the third one is the old target.
    EXPECT_TRUE(sighting.lanes[0].ok);
    EXPECT_TRUE(sighting.lanes[1].ok);
    EXPECT_FALSE(sighting.lanes[2].ok);
    EXPECT_EQ(sighting.lanes[2].reason, "needs firmware 17");
    EXPECT_EQ(sighting.lanes[2].status, "VR_NOT_SUPPORTED");
    // Nothing of the step went to the old target; the next step reaches every lane.
    const auto old = RequestsOf(fSim, fTargets[2], 2);
    // The refusal must come before any relay request is sent to the old target.
    EXPECT_EQ(std::count(old.begin(), old.end(), "RelayStart"), 0);
    EXPECT_EQ(std::count(old.begin(), old.end(), "Start"), 0);
    // Only the sighting step is refused; Match still succeeds on all three lanes.
    EXPECT_TRUE(Step(TRangeStep::Match).AllOk());
}

TEST_F(RangeEngineTest, AnOutageInTheMiddleOfTheMatchLosesNoShotAndDuplicatesNone) {
    ASSERT_TRUE(StartSim({"--count", "3", "--fw", "17", "--shoot-every", "150", "--seed", "7"}));
    MakeEngine();
    AddAll();
    ASSERT_TRUE(Step(TRangeStep::Prepare).AllOk());
    ASSERT_TRUE(Step(TRangeStep::Sighting).AllOk());
    ASSERT_TRUE(Step(TRangeStep::Match).AllOk());
    // Five shots come first, so the outage falls in the middle of the match.
    ASSERT_TRUE(WaitShots(2, 5));
    fSim.Command("@1 outage 2");
    ASSERT_TRUE(WaitFor([&] { return LaneOf(2).link != TLinkState::Live; }, 3000));
    // Back again: the shots fired meanwhile come from the target's log.
    ASSERT_TRUE(WaitFor([&] { return !fReconciled[2].empty(); }, 15000));
    EXPECT_EQ(LaneOf(2).link, TLinkState::Live);
    // The target count is read once, when WaitShots is called, so this waits for three shots
    // beyond reconciliation and shows live shots flow again.
    ASSERT_TRUE(WaitShots(2, LaneOf(2).book.Shots().size() + 3));
    ASSERT_TRUE(Step(TRangeStep::Stop).AllOk());
    test::Pump(300);

    // Every shot each target fired, once: the same identities as the simulator's log lines.
    for (int k = 0; k < 3; ++k) {
        // These are the shots target k really fired, taken from the simulator's own log and keyed
        // like KeyOf.
        std::set<TShotKey> fired;
        for (const json& line : fSim.Lines("event", "fired"))
            if (line.value("target", -1) == k)
                fired.insert({line["relay"].get<int>(), line["phase"].get<int>(),
                              line["sighting"].get<bool>(), line["index"].get<int>(),
                              line["filetime"].get<uint64_t>()});
        const TLaneView& lane = LaneOf(fTargets[k].Lane);
        std::set<TShotKey> seen;
        for (const TScoredShot& s : lane.book.Shots())
            seen.insert(KeyOf(s.shot));
        // The set collapses equal keys, so a size below the book's means some shot was stored
        // twice.
        EXPECT_EQ(seen.size(), lane.book.Shots().size()) << "a shot twice on lane " << lane.lane;
        // More than ten fired shots keeps the comparison from passing on a near-empty match.
        EXPECT_GT(fired.size(), 10u);
        // Equal sets mean no fired shot is missing from the book, and the book holds none the
        // target never fired.
        EXPECT_EQ(seen, fired) << "lane " << lane.lane;
    }
}

TEST(RangeLaneSet, ListsAndRanges) {
    std::string error;
    // Ranges include both ends and can mix with single lanes.
    EXPECT_EQ(ParseLaneSet("1-3,7", error), (std::set<int>{1, 2, 3, 7}));
    EXPECT_EQ(ParseLaneSet("12", error), (std::set<int>{12}));
    // Each bad input must fail and leave a message. The error is cleared first, so a message from
    // an earlier case cannot satisfy the check.
    for (const char* bad : {"", "0", "3-1", "1-", "a", "1,,2", "1000", "2-x"}) {
        error.clear();
        EXPECT_FALSE(ParseLaneSet(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(RangeSteps, NamesRoundTrip) {
    for (const TRangeStep step :
         {TRangeStep::Prepare, TRangeStep::Sighting, TRangeStep::Match, TRangeStep::NextPhase,
          TRangeStep::Stop, TRangeStep::LampsRed, TRangeStep::LampsGreen, TRangeStep::LampsOff})
        EXPECT_EQ(StepFromName(StepName(step)), step);
    // An unknown name gives nullopt rather than some default step.
    EXPECT_EQ(StepFromName("lamps blue"), std::nullopt);
}

}  // namespace
}  // namespace quorvalix::range
