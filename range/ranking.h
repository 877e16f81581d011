#pragma once

// Scores of the entries of a start list and their ranking per event: series of ten, totals in
// whole points and in tenths, inner tens, and the tie rules. Pure functions over plain values.

#include <compare>
#include <span>
#include <string>
#include <vector>

#include "range/range_event.h"
#include "range/start_list.h"
#include "shots/shot_book.h"

namespace quorvalix::range {

struct TEntryScore {
    std::vector<int> series;    // whole points of each series of ten in order (the last may be short)
    std::vector<int> series10;  // the same series in tenths
    int total = 0;              // whole points
    int total10 = 0;            // tenths
    int innerTens = 0;
    int shots = 0;  // match shots counted, misses included
    int misses = 0;
    int extraShots = 0;  // match shots beyond the event's number: listed apart, never counted
    friend bool operator==(const TEntryScore&, const TEntryScore&) = default;
};

// Scores one entry's shots, as scored on its face, in the order they were fired. Sighting shots
// never count; of the match shots, the first event.matchShots count, a miss as nothing.
TEntryScore ScoreEntry(const TRangeEvent& event, std::span<const TScoredShot> shots);

// Which of two scores of the event ranks ahead (greater: a ahead; equal: a tie that shares a rank).
// Whole-point events: the total, then inner tens, then the last series, the one before, and so
// on (a series not shot yet counts as nothing). Events in tenths: the total in tenths, then inner
// tens.
std::strong_ordering CompareScores(const TRangeEvent& event, const TEntryScore& a, const TEntryScore& b);

struct TEntryShots {
    TStartEntry entry;
    std::vector<TScoredShot> shots;
};

struct TRankedEntry {
    TStartEntry entry;
    TEntryScore score;
    int rank = 0;  // 1 for the best; tied entries share a rank and the next rank skips (1, 2, 2, 4)
};

struct TEventRanking {
    const TRangeEvent* event = nullptr;
    std::vector<TRankedEntry> entries;  // best first; tied entries in the order they were given
};

// The ranking of every event that has entries, in the order of the event table. Entries whose
// event code is not in the table have no ranking to be in and are left out.
std::vector<TEventRanking> RankEvents(std::span<const TEntryShots> entries);
// The same for entries already scored (their rank is ignored): a live board scores each entry
// as its shots come and ranks the scores.
std::vector<TEventRanking> RankScores(std::span<const TRankedEntry> scored);

}  // namespace quorvalix::range
