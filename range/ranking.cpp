// Scores and ranking per event.

#include "range/ranking.h"

#include <algorithm>

namespace quorvalix::range {

// Walks the shots in order. Sighting shots are skipped, and once matchShots have counted, each
// further match shot only raises extraShots. A new series opens whenever the count is a multiple
// of kShotsPerSeries, so the first shot opens series one and the eleventh opens series two. For a
// 40-shot event and 43 match shots: four series, shots 40, extraShots 3.
TEntryScore ScoreEntry(const TRangeEvent& event, std::span<const TScoredShot> shots) {
    TEntryScore score;
    for (const TScoredShot& s : shots) {
        if (s.shot.Sighting) continue;
        if (score.shots == event.matchShots) {
            ++score.extraShots;
            continue;
        }
        if (score.shots % kShotsPerSeries == 0) {
            score.series.push_back(0);
            score.series10.push_back(0);
        }
        ++score.shots;
        // A miss carries an all-zero result, so it adds nothing but fills its place in the series.
        if (s.Miss()) ++score.misses;
        // A miss is scored from a default-built result, which carries all zeros, so it counts as a
        // shot and adds no points.
        const TShotResultRec& r = s.Miss() ? TShotResultRec{} : s.result;
        score.series.back() += r.I;
        score.series10.back() += r.Result10();
        score.total += r.I;
        score.total10 += r.Result10();
        score.innerTens += r.X;
    }
    return score;
}

// Events in tenths stop at inner tens; only whole-point events go on to compare series.
std::strong_ordering CompareScores(const TRangeEvent& event, const TEntryScore& a, const TEntryScore& b) {
    if (event.decimal) {
        if (const auto c = a.total10 <=> b.total10; c != 0) return c;
        return a.innerTens <=> b.innerTens;
    }
    if (const auto c = a.total <=> b.total; c != 0) return c;
    if (const auto c = a.innerTens <=> b.innerTens; c != 0) return c;
    const auto seriesAt = [](const TEntryScore& s, size_t i) {
        return i < s.series.size() ? s.series[i] : 0;
    };
    // Runs from the last series index down to 0 and does nothing when both lists are empty. For
    // equal totals and inner tens, {95, 97} beats {96, 96} at index 1, because 97 is greater than
    // 96.
    for (size_t i = std::max(a.series.size(), b.series.size()); i-- > 0;)
        if (const auto c = seriesAt(a, i) <=> seriesAt(b, i); c != 0) return c;
    return std::strong_ordering::equal;
}

// Events come in table order. An entry joins an event only when its code finds that very table
// row, so an entry with an unknown code joins none.
std::vector<TEventRanking> RankScores(std::span<const TRankedEntry> scored) {
    std::vector<TEventRanking> rankings;
    for (const TRangeEvent& event : RangeEvents()) {
        TEventRanking ranking{.event = &event};
        for (const TRankedEntry& e : scored)
            if (FindRangeEvent(e.entry.event) == &event)
                ranking.entries.push_back({.entry = e.entry, .score = e.score});
        if (ranking.entries.empty()) continue;
        // Sorting best first with a stable sort leaves tied entries in their input order.
        std::stable_sort(ranking.entries.begin(), ranking.entries.end(),
                         [&event](const TRankedEntry& a, const TRankedEntry& b) {
                             return CompareScores(event, a.score, b.score) > 0;
                         });
        for (size_t i = 0; i < ranking.entries.size(); ++i) {
            TRankedEntry& e = ranking.entries[i];
            const bool tied = i > 0 && CompareScores(event, e.score, ranking.entries[i - 1].score) == 0;
            // A tie takes the previous entry's rank, and the next entry takes its position: scores
            // 99, 98, 98, 97 at i = 0 to 3 get ranks 1, 2, 2 and 4.
            e.rank = tied ? ranking.entries[i - 1].rank : int(i) + 1;
        }
        rankings.push_back(std::move(ranking));
    }
    return rankings;
}

std::vector<TEventRanking> RankEvents(std::span<const TEntryShots> entries) {
    std::vector<TRankedEntry> scored;
    scored.reserve(entries.size());
    // Entries whose code is unknown are dropped here, before scoring, and RankScores looks each
    // code up again to group them.
    for (const TEntryShots& e : entries)
        if (const TRangeEvent* event = FindRangeEvent(e.entry.event))
            scored.push_back({.entry = e.entry, .score = ScoreEntry(*event, e.shots)});
    return RankScores(scored);
}

}  // namespace quorvalix::range
