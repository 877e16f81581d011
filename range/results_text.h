#pragma once

// Texts of scores shared by the results exports: series and totals in whole points, or in tenths
// ("104.3") where the event is scored in tenths.

#include <string>

#include "range/range_event.h"
#include "range/ranking.h"
#include "shots/shot_book.h"

namespace quorvalix::range {

// Series of ten of the event's match shots (the last one may be short).
inline int SeriesCount(const TRangeEvent& event) {
    return (event.matchShots + kShotsPerSeries - 1) / kShotsPerSeries;
}

inline std::string TenthsText(int tenths) {
    return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10);
}

inline std::string PointsText(const TRangeEvent& event, int points, int tenths) {
    return event.decimal ? TenthsText(tenths) : std::to_string(points);
}

inline std::string SeriesText(const TRangeEvent& event, const TEntryScore& score, size_t i) {
    return PointsText(event, score.series[i], score.series10[i]);
}

inline std::string TotalText(const TRangeEvent& event, const TEntryScore& score) {
    return PointsText(event, score.total, score.total10);
}

}  // namespace quorvalix::range
