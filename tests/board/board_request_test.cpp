// The board's request rules and its spectator data: routes, the feed's resume parameters, what
// the state passes on of the engine's objects and when a returning viewer can catch up.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board/board_request.h"
#include "board/board_state.h"

namespace quorvalix::board {
namespace {

using nlohmann::json;

// Defaults describe an accepted GET of the page with no resume point. Each case sets only what
// differs.
struct TRequestCase {
    const char* name;
    bool get = true;
    std::string path;
    std::string query;
    int status = 200;
    EBoardRoute route = EBoardRoute::Page;
    std::optional<TBoardResume> resume;
};

// ParseBoardRequest takes the method as a GET flag, and the path and query separately.
TEST(BoardRequest, RoutesMethodsAndResumeParameters) {
    // The table encodes these rules. A target over kMaxBoardTargetLength gets 414 even before the
    // method is checked, and any non-GET gets 405 before its path is looked at. On /ws, run and
    // since must come together and once each, in either order, with no other names; empty pairs
    // between ampersands are skipped. since is a plain decimal that fits 64 bits unsigned. run is
    // lower-case hex, and 33 characters are refused. A query on a static file is ignored.
    const TRequestCase cases[] = {
        {.name = "page", .path = "/"},
        {.name = "page by name", .path = "/index.html"},
        {.name = "script", .path = "/board.js", .route = EBoardRoute::Script},
        {.name = "style, cache query ignored",
         .path = "/board.css",
         .query = "v=2",
         .route = EBoardRoute::Style},
        {.name = "lanes", .path = "/api/lanes", .route = EBoardRoute::Lanes},
        {.name = "results", .path = "/api/results", .route = EBoardRoute::Results},
        {.name = "faces", .path = "/api/faces", .route = EBoardRoute::Faces},
        {.name = "feed", .path = "/ws", .route = EBoardRoute::Feed},
        {.name = "feed resumes",
         .path = "/ws",
         .query = "run=0a9f&since=17",
         .route = EBoardRoute::Feed,
         .resume = TBoardResume{"0a9f", 17}},
        {.name = "largest since",
         .path = "/ws",
         .query = "since=18446744073709551615&run=1",
         .route = EBoardRoute::Feed,
         .resume = TBoardResume{"1", 18446744073709551615u}},
        {.name = "empty pairs skipped", .path = "/ws", .query = "&&", .route = EBoardRoute::Feed},
        {.name = "post", .get = false, .path = "/api/lanes", .status = 405},
        {.name = "post to unknown path is still read-only", .get = false, .path = "/x", .status = 405},
        {.name = "unknown api", .path = "/api/nothing", .status = 404},
        {.name = "climbing out", .path = "/../etc/passwd", .status = 404},
        {.name = "encoded climbing", .path = "/%2e%2e/etc/passwd", .status = 404},
        {.name = "a file by name", .path = "/etc/passwd", .status = 404},
        {.name = "trailing slash", .path = "/api/lanes/", .status = 404},
        {.name = "empty path", .path = "", .status = 404},
        {.name = "since past 2^64",
         .path = "/ws",
         .query = "run=1&since=18446744073709551616",
         .status = 400},
        {.name = "negative since", .path = "/ws", .query = "run=1&since=-1", .status = 400},
        {.name = "signed since", .path = "/ws", .query = "run=1&since=+1", .status = 400},
        {.name = "since with blank", .path = "/ws", .query = "run=1&since=1%20", .status = 400},
        {.name = "empty since", .path = "/ws", .query = "run=1&since=", .status = 400},
        {.name = "since alone", .path = "/ws", .query = "since=3", .status = 400},
        {.name = "run alone", .path = "/ws", .query = "run=3", .status = 400},
        {.name = "run not hex", .path = "/ws", .query = "run=xyz&since=3", .status = 400},
        {.name = "run upper case", .path = "/ws", .query = "run=AB&since=3", .status = 400},
        {.name = "run too long",
         .path = "/ws",
         .query = "run=" + std::string(33, 'a') + "&since=3",
         .status = 400},
        {.name = "repeated since", .path = "/ws", .query = "run=1&since=3&since=4", .status = 400},
        {.name = "unknown parameter", .path = "/ws", .query = "run=1&since=3&x=1", .status = 400},
        {.name = "target too long",
         .path = "/",
         .query = std::string(kMaxBoardTargetLength, 'a'),
         .status = 414},
        {.name = "too long beats the method",
         .get = false,
         .path = "/" + std::string(kMaxBoardTargetLength, 'a'),
         .status = 414},
    };
    for (const TRequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The query is passed without its leading question mark.
        const TBoardRequest r = ParseBoardRequest(c.get, c.path, c.query);
        EXPECT_EQ(r.status, c.status) << r.error;
        // Error text is present exactly when the status is not 200, and it is printed if the
        // status check fails.
        EXPECT_EQ(r.error.empty(), c.status == 200);
        // Route and resume mean something only for an accepted request.
        if (c.status != 200) continue;
        EXPECT_EQ(r.route, c.route);
        // resume is empty when no query was given, and also when the query held only empty pairs.
        EXPECT_EQ(r.resume, c.resume);
    }
}

// An engine-side lane carrying fields the contract does not pass on: serial, address, decimal of
// the wrong type, key inside lastShot, and a string inside shots. The name parameter lets a test
// make the same lane differ.
json Lane(int n, std::string name = "Иванова Анна") {
    return {{"lane", n},
            {"serial", "0011223344556677"},
            {"address", "192.168.1.20"},
            {"link", "live"},
            {"name", std::move(name)},
            {"fired", 2},
            {"decimal", "yes"},  // of the wrong type
            {"lastShot", {{"x", 1.2}, {"y", -0.5}, {"score", "10.4"}, {"sighting", false}, {"key", "k"}}},
            {"shots", json::array({{{"x", 0}, {"y", 0}, {"score", "10.9"}, {"miss", false}}, "not a shot"})}};
}

TEST(BoardState, PassesOnlyTheContractsFields) {
    // The output keeps lane, link, name, fired, lastShot and shots. It drops unlisted keys at each
    // level, drops a field whose type is wrong, and drops array elements that are not shot
    // objects.
    const json lane = SpectatorLane(Lane(3));
    EXPECT_EQ(lane,
              json({{"lane", 3},
                    {"link", "live"},
                    {"name", "Иванова Анна"},
                    {"fired", 2},
                    {"lastShot", {{"x", 1.2}, {"y", -0.5}, {"score", "10.4"}, {"sighting", false}}},
                    {"shots", json::array({{{"x", 0}, {"y", 0}, {"score", "10.9"}, {"miss", false}}})}}));
    // A lane is refused as null unless lane is an integer in range: 0 and 1000 fail, and so do the
    // string "3", the number 2.5, null, and an object without lane.
    for (const json& bad : {json(nullptr), json({{"name", "x"}}), json({{"lane", 0}}), json({{"lane", 1000}}),
                            json({{"lane", "3"}}), json({{"lane", 2.5}})})
        EXPECT_TRUE(SpectatorLane(bad).is_null()) << bad.dump();

    // In results, only event and entries survive in an event, and only rank, lane and series in an
    // entry. The number 7 inside series is dropped because series keeps only strings.
    const json results = SpectatorResults(
        {{"events",
          {{{"event", "AR60"},
            {"secret", 1},
            {"entries", {{{"rank", 1}, {"lane", 3}, {"series", {"99.5", 7}}, {"serial", "0011"}}}}}}},
         {"history", "x"}});
    EXPECT_EQ(
        results,
        json({{"events",
               {{{"event", "AR60"}, {"entries", {{{"rank", 1}, {"lane", 3}, {"series", {"99.5"}}}}}}}}}));
    // Input that is not an object still yields an empty events list, not null.
    EXPECT_EQ(SpectatorResults("junk"), json({{"events", json::array()}}));
}

TEST(BoardState, NumbersChangesAndSkipsRepeats) {
    // Run id "ab" with the default ring. Changes are numbered from 1 upward.
    TBoardState state("ab", {});
    // A change is sent as compact JSON with type, seq, and the lane as SpectatorLane gives it.
    EXPECT_EQ(state.SetLane(Lane(2)).value(),
              R"({"type":"lane","seq":1,"lane":)" + SpectatorLane(Lane(2)).dump() + "}");
    // An unchanged lane, a lane without a number, and removing a lane that is not held all return
    // nothing and use up no number.
    EXPECT_FALSE(state.SetLane(Lane(2)));  // nothing new
    EXPECT_FALSE(state.SetLane(json{{"name", "no lane"}}));
    EXPECT_FALSE(state.RemoveLane(9));
    // Removing a lane takes the next number, 2, and the message carries only the lane number.
    EXPECT_EQ(state.RemoveLane(2).value(), R"({"type":"remove","seq":2,"lane":2})");
    EXPECT_TRUE(state.SetResults({{"events", json::array({{{"event", "AP60"}}})}}));
    // One lane set, one removal and one results change give 3.
    EXPECT_EQ(state.Sequence(), 3u);
    // Lanes come in lane order whatever order they were set in; invalid UTF-8 is replaced.
    state.SetLane(Lane(7));
    // These two calls take seq 4 and 5, so the snapshot's seq is 5: the number of the last change.
    state.SetLane(Lane(1, "bad \xff byte"));
    const json snapshot = json::parse(state.Snapshot());
    EXPECT_EQ(snapshot["type"], "snapshot");
    EXPECT_EQ(snapshot["run"], "ab");
    EXPECT_EQ(snapshot["seq"], 5);
    ASSERT_EQ(snapshot["lanes"].size(), 2u);
    // Lane 2 was removed, so two lanes remain, and lane 1 comes first although it was set after
    // lane 7.
    EXPECT_EQ(snapshot["lanes"][0]["lane"], 1);
    // The invalid byte becomes U+FFFD, whose UTF-8 encoding is EF BF BD.
    EXPECT_EQ(snapshot["lanes"][0]["name"], "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(snapshot["results"]["events"][0]["event"], "AP60");
    EXPECT_EQ(json::parse(state.LanesDocument())["lanes"].size(), 2u);
    // The results document also carries the current sequence number.
    EXPECT_EQ(json::parse(state.ResultsDocument())["seq"], 5);
}

TEST(BoardState, CatchesUpFromTheRingOrAsksForASnapshot) {
    // The ring keeps 4 changes. The ten lanes take seq 1 to 10, so seq 7 to 10 are still held.
    TBoardState state("ab", {.changes = 4});
    for (int i = 1; i <= 10; ++i)
        state.SetLane(Lane(i));
    struct TCase {
        const char* name;
        std::string run;
        uint64_t since;
        std::optional<std::vector<uint64_t>> seqs;  // nullopt: a snapshot
    };
    // Since 10 gives an empty list, not a snapshot. Since 6 needs 7 to 10, all held. Since 5 needs
    // 6, which is gone. Since 0 needs changes from 1 onward. Since 11 is beyond the current
    // number. Another run never catches up, whatever its number.
    const TCase cases[] = {
        {"up to date", "ab", 10, std::vector<uint64_t>{}},
        {"one missed", "ab", 9, std::vector<uint64_t>{10}},
        {"oldest kept is next", "ab", 6, std::vector<uint64_t>{7, 8, 9, 10}},
        {"one too old", "ab", 5, std::nullopt},
        {"from the start", "ab", 0, std::nullopt},
        {"from the future", "ab", 11, std::nullopt},
        {"another run", "cd", 9, std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // nullopt means the viewer needs a snapshot. A value holds pointers to the stored message
        // texts.
        const auto changes = state.ChangesSince(c.run, c.since);
        ASSERT_EQ(changes.has_value(), c.seqs.has_value());
        if (!changes) continue;
        std::vector<uint64_t> seqs;
        for (const std::string* m : *changes)
            seqs.push_back(json::parse(*m)["seq"].get<uint64_t>());
        EXPECT_EQ(seqs, *c.seqs);
    }
}

TEST(BoardState, SnapshotWhenCatchingUpWouldSendMore) {
    TBoardState state("ab", {});
    // Lanes 1 and 2 take seq 1 and 2. The three renames of lane 1 take seq 3, 4 and 5.
    state.SetLane(Lane(1));
    state.SetLane(Lane(2));
    for (int i = 0; i < 3; ++i)
        state.SetLane(Lane(1, "shooter " + std::to_string(i)));
    // One change of lane 1 is less than the snapshot's two lanes; three are more.
    EXPECT_EQ(state.ChangesSince("ab", 4).value().size(), 1u);
    // Since 2 would mean seq 3, 4 and 5, each about one lane's size, so more bytes than a snapshot
    // of two lanes.
    EXPECT_FALSE(state.ChangesSince("ab", 2));
}

TEST(BoardState, RingIsBoundedByBytes) {
    // The ring holds up to 1000 changes but at most 3000 bytes. Every call is a change: a lane
    // recurs 50 calls later, and 50 % 26 is 24, so its name letter differs. That gives seq 1 to
    // 100.
    TBoardState state("ab", {.changes = 1000, .bytes = 3000});
    for (int i = 1; i <= 100; ++i)
        state.SetLane(Lane(i % 50 + 1, std::string(500, 'a' + i % 26)));
    // Each message is over 500 bytes: at most five fit, and the viewer 10 changes behind resyncs
    // (ten changes would still be smaller than the snapshot of 50 lanes).
    EXPECT_FALSE(state.ChangesSince("ab", 90));
    // Since 98 needs only seq 99 and 100, which are still held.
    const auto recent = state.ChangesSince("ab", 98);
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->size(), 2u);
}

}  // namespace
}  // namespace quorvalix::board
