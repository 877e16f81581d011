// Scores and ranking: series of ten, totals in points and tenths, inner tens; sighting shots and
// shots past the event's number never count; ties decided by inner tens and by the last series
// backwards in whole-point events, by tenths in decimal events, and shared ranks for the rest.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "range/ranking.h"

namespace quorvalix::range {
namespace {

// A shot with the given result, as a face scored it.
TScoredShot Scored(int result10, bool innerTen = false, bool sighting = false) {
    // The result is set directly from result10 rather than scored from a position, so the zero
    // coordinates play no part; X carries the inner-ten flag.
    TScoredShot s;
    s.shot.Valid = true;
    s.shot.X = s.shot.Y = 0;
    s.shot.Sighting = sighting;
    s.result = TShotResultRec::Create(result10);
    s.result.X = innerTen ? 1 : 0;
    return s;
}

// A valid shot flagged as a miss, with a default result. In the score below it counts as a shot
// and as a miss but adds no points.
TScoredShot Missed() {
    TScoredShot s;
    s.shot.Valid = true;
    s.shot.Miss = true;
    return s;
}

// A shot on a real face, at a distance from the centre that is exact in binary.
TScoredShot OnFace(const char* tag, float r, bool sighting = false) {
    // The shot lies on the Y axis at r from the centre and is scored by the named face. That face
    // must exist, because its lookup is dereferenced.
    TVeltoShotInfo shot;
    shot.Valid = true;
    shot.X = 0;
    shot.Y = r;
    shot.Sighting = sighting;
    return ScoreShot(*FindTargetFace(tag), shot);
}

TEST(EntryScore, CountsMatchShotsBySeriesOfTen) {
    const TRangeEvent twelveShots{.code = "T12", .face = "AR10", .distance = 10, .matchShots = 12};
    const std::vector<TScoredShot> shots = {
        Scored(109, true, true),  // sighting
        Scored(105, true),
        Missed(),
        Scored(95),
        Scored(100),
        Scored(100),
        Scored(100),
        Scored(100),
        Scored(100),
        Scored(100),
        Scored(100),
        Scored(109, true, true),  // a sighting shot between match shots changes nothing
        Scored(109, true),
        Scored(90),
        Scored(100),  // one shot too many
    };
    // Traced: the first ten match shots are 10.5, a miss, 9.5 and seven tens, which gives 89
    // points or 900 tenths. Then 10.9 and 9.0 give 19 or 199. Whole points truncate each shot, so
    // the total is 108 while the tenths add to 1099. Both inner tens are match shots, the two
    // sighting 10.9s count nowhere, and the thirteenth match shot is only counted as extra.
    EXPECT_EQ(ScoreEntry(twelveShots, shots), (TEntryScore{.series = {89, 19},
                                                           .series10 = {900, 199},
                                                           .total = 108,
                                                           .total10 = 1099,
                                                           .innerTens = 2,
                                                           .shots = 12,
                                                           .misses = 1,
                                                           .extraShots = 1}));
    // No shots at all gives the default, all-zero score.
    EXPECT_EQ(ScoreEntry(twelveShots, {}), TEntryScore{});
}

// Ten shots in whole points adding up to `points`, the first `innerTens` of its tens marked inner.
std::vector<TScoredShot> Series(int points, int innerTens = 0) {
    std::vector<TScoredShot> shots;
    for (int i = 0; i < kShotsPerSeries; ++i) {
        // The points are spread as evenly as possible, with the extra points going to the first
        // shots. For example, 95 gives five tens followed by five nines, and 0 gives ten zeros.
        const int whole = points / kShotsPerSeries + (i < points % kShotsPerSeries ? 1 : 0);
        // innerTens is a copy that is spent one per ten until it runs out, so only the first tens
        // become inner.
        const bool inner = whole == 10 && innerTens > 0;
        innerTens -= inner ? 1 : 0;
        shots.push_back(Scored(whole * 10, inner));
    }
    return shots;
}

struct TShooter {
    const char* bib;
    std::vector<int> series;
    int innerTens = 0;
    int sightingShots = 0;  // tens before the match, which must not count
};

std::vector<TEntryShots> Entries(const std::vector<TShooter>& shooters, const char* event) {
    std::vector<TEntryShots> entries;
    for (const TShooter& s : shooters) {
        TEntryShots e{
            .entry = {.lane = int(entries.size()) + 1, .bib = s.bib, .name = s.bib, .event = event}};
        for (int i = 0; i < s.sightingShots; ++i)
            e.shots.push_back(Scored(109, true, true));
        // One inner-ten budget runs across all series. A shooter with innerTens 5 and series {95,
        // 96} spends all five on the first series' five tens and has none left for the second.
        int innerTens = s.innerTens;
        for (int points : s.series) {
            const std::vector<TScoredShot> series = Series(points, innerTens);
            for (const TScoredShot& shot : series)
                innerTens -= shot.result.X;
            e.shots.insert(e.shots.end(), series.begin(), series.end());
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

using TRanks = std::vector<std::pair<std::string, int>>;  // bib and rank, best first

TRanks Ranks(const TEventRanking& ranking) {
    TRanks ranks;
    for (const TRankedEntry& e : ranking.entries)
        ranks.emplace_back(e.entry.bib, e.rank);
    return ranks;
}

TEST(Ranking, WholePointEventsBreakTiesByInnerTensThenLastSeriesBackwards) {
    struct Case {
        const char* name;
        std::vector<TShooter> shooters;
        TRanks ranks;
    };
    // Traced cases, part one. In "inner tens decide", both total 191 and B's three inner tens beat
    // A's two. In "then the last series", both make 194 with one inner ten each, and B's last 98
    // beats 96.
    const Case cases[] = {
        {.name = "total first",
         .shooters = {{.bib = "A", .series = {95, 96}, .innerTens = 5}, {.bib = "B", .series = {96, 96}}},
         .ranks = {{"B", 1}, {"A", 2}}},
        {.name = "inner tens decide a tied total",
         .shooters = {{.bib = "A", .series = {95, 96}, .innerTens = 2},
                      {.bib = "B", .series = {96, 95}, .innerTens = 3}},
         .ranks = {{"B", 1}, {"A", 2}}},
        {.name = "then the last series",
         .shooters = {{.bib = "A", .series = {98, 96}, .innerTens = 1},
                      {.bib = "B", .series = {96, 98}, .innerTens = 1}},
         .ranks = {{"B", 1}, {"A", 2}}},
        {.name = "the series before the last when the last ties",
         .shooters = {{.bib = "A", .series = {95, 97, 96}}, {.bib = "B", .series = {97, 95, 96}}},
         .ranks = {{"A", 1}, {"B", 2}}},
        {.name = "a series not shot yet counts as nothing",
         .shooters = {{.bib = "A", .series = {90, 90}}, {.bib = "B", .series = {80, 100, 0}}},
         .ranks = {{"B", 1}, {"A", 2}}},
        {.name = "remaining ties share a rank and the next rank skips",
         .shooters = {{.bib = "A", .series = {94, 95}},
                      {.bib = "B", .series = {97, 96}},
                      {.bib = "C", .series = {95, 95}},
                      {.bib = "D", .series = {95, 95}},
                      {.bib = "E", .series = {94, 96}}},
         .ranks = {{"B", 1}, {"E", 2}, {"C", 3}, {"D", 3}, {"A", 5}}},
        {.name = "sighting shots never count",
         .shooters = {{.bib = "A", .series = {95, 95}, .sightingShots = 10},
                      {.bib = "B", .series = {95, 95}}},
         .ranks = {{"A", 1}, {"B", 1}}},
    };
    // Traced cases, part two. In "a series not shot yet", A's missing third series counts as 0
    // against B's 0, so series two decides, 100 against 90. In the shared-rank case, E, C and D
    // all make 190. E's last series of 96 puts it ahead, C and D share 3, and A gets 5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every shooter enters AP60, so exactly one ranking comes back.
        const std::vector<TEventRanking> rankings = RankEvents(Entries(c.shooters, "AP60"));
        ASSERT_EQ(rankings.size(), 1u);
        EXPECT_EQ(rankings[0].event, FindRangeEvent("AP60"));
        EXPECT_EQ(Ranks(rankings[0]), c.ranks);
    }
}

// The same shots on the air rifle face ranked in tenths (AR60) and in whole points (AR40).
TEST(Ranking, DecimalEventsRankByTenthsThenInnerTens) {
    // r = 0: 10.9 inner; r = 1.25: 10.5 inner; r = 2.5: 10.0; r = 3.75: 9.5; r = 5: 9.0.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::vector<float>>> shooters;  // bib, distances from the centre
        TRanks decimal;
        TRanks whole;
    };
    const Case cases[] = {
        {.name = "tenths against whole points",
         .shooters = {{"A", {2.5f, 2.5f, 2.5f}}, {"B", {0, 0, 5}}},
         .decimal = {{"B", 1}, {"A", 2}},  // 30.8 against 30.0
         .whole = {{"A", 1}, {"B", 2}}},   // 30 against 29
        {.name = "inner tens decide equal tenths",
         .shooters = {{"A", {2.5f, 2.5f}}, {"B", {1.25f, 3.75f}}},
         .decimal = {{"B", 1}, {"A", 2}},  // 20.0 each, one inner ten against none
         .whole = {{"A", 1}, {"B", 2}}},   // 20 against 19
        {.name = "equal tenths and inner tens share a rank",
         .shooters = {{"A", {1.25f, 3.75f}}, {"B", {3.75f, 1.25f}}, {"C", {5, 5}}},
         .decimal = {{"A", 1}, {"B", 1}, {"C", 3}},
         .whole = {{"A", 1}, {"B", 1}, {"C", 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TEntryShots> entries;
        // Each shooter enters both events with the same shots, on lane numbers that continue
        // across both events, so only the event's way of scoring differs.
        for (const char* event : {"AR60", "AR40"}) {
            for (const auto& [bib, distances] : c.shooters) {
                TEntryShots e{
                    .entry = {.lane = int(entries.size()) + 1, .bib = bib, .name = bib, .event = event}};
                e.shots.push_back(OnFace("AR10", 0, true));  // a sighting ten that never counts
                for (float r : distances)
                    e.shots.push_back(OnFace("AR10", r));
                entries.push_back(std::move(e));
            }
        }
        const std::vector<TEventRanking> rankings = RankEvents(entries);
        // The checks below expect AR60's ranking first, then AR40's.
        ASSERT_EQ(rankings.size(), 2u);
        EXPECT_EQ(rankings[0].event->code, "AR60");
        EXPECT_EQ(Ranks(rankings[0]), c.decimal);
        EXPECT_EQ(rankings[1].event->code, "AR40");
        EXPECT_EQ(Ranks(rankings[1]), c.whole);
    }
}

TEST(Ranking, RanksEachEventApartInTableOrder) {
    std::vector<TEntryShots> entries =
        Entries({{.bib = "P1", .series = {90}}, {.bib = "P2", .series = {91}}}, "AP60");
    // The rifle entry is written in lower case and put in front of the pistol entries. It still
    // joins AR60, and that ranking comes first.
    for (TEntryShots& e : Entries({{.bib = "R1", .series = {99}}}, "ar60"))
        entries.insert(entries.begin(), e);
    // XX99 is a code the event table lacks, so its entry gets no ranking and only two rankings
    // come back.
    entries.push_back(Entries({{.bib = "X", .series = {100}}}, "XX99")[0]);

    const std::vector<TEventRanking> rankings = RankEvents(entries);
    ASSERT_EQ(rankings.size(), 2u);
    EXPECT_EQ(rankings[0].event->code, "AR60");
    EXPECT_EQ(Ranks(rankings[0]), (TRanks{{"R1", 1}}));
    EXPECT_EQ(rankings[1].event->code, "AP60");
    EXPECT_EQ(Ranks(rankings[1]), (TRanks{{"P2", 1}, {"P1", 2}}));
    // P2 leads with 91 points from its single series of 91.
    EXPECT_EQ(rankings[1].entries[0].score.total, 91);
}

}  // namespace
}  // namespace quorvalix::range
