// The table of events.

#include "range/range_event.h"

#include <algorithm>
#include <array>

namespace quorvalix::range {
namespace {

// Rifle events on faces with tenths are ranked in tenths; pistol events, and the shorter rifle
// event clubs still shoot in whole points, are ranked in whole points.
constexpr std::array kEvents = {
    TRangeEvent{.code = "AR60",
                .name = "10 m air rifle, 60 shots",
                .nameRu = "Пневматическая винтовка 10 м, 60 выстрелов",
                .face = "AR10",
                .distance = 10,
                .matchShots = 60,
                .decimal = true},
    TRangeEvent{.code = "AR40",
                .name = "10 m air rifle, 40 shots",
                .nameRu = "Пневматическая винтовка 10 м, 40 выстрелов",
                .face = "AR10",
                .distance = 10,
                .matchShots = 40},
    TRangeEvent{.code = "AP60",
                .name = "10 m air pistol, 60 shots",
                .nameRu = "Пневматический пистолет 10 м, 60 выстрелов",
                .face = "AP10",
                .distance = 10,
                .matchShots = 60},
    TRangeEvent{.code = "AP40",
                .name = "10 m air pistol, 40 shots",
                .nameRu = "Пневматический пистолет 10 м, 40 выстрелов",
                .face = "AP10",
                .distance = 10,
                .matchShots = 40},
    TRangeEvent{.code = "PR60",
                .name = "50 m rifle prone, 60 shots",
                .nameRu = "Малокалиберная винтовка лёжа 50 м, 60 выстрелов",
                .face = "SBR50",
                .distance = 50,
                .matchShots = 60,
                .decimal = true},
    TRangeEvent{.code = "FP60",
                .name = "50 m pistol, 60 shots",
                .nameRu = "Произвольный пистолет 50 м, 60 выстрелов",
                .face = "SBP50",
                .distance = 50,
                .matchShots = 60},
    TRangeEvent{.code = "SP60",
                .name = "25 m pistol, 60 shots",
                .nameRu = "Пистолет 25 м, 60 выстрелов",
                .face = "SP25",
                .distance = 25,
                .matchShots = 60},
    TRangeEvent{.code = "RF60",
                .name = "25 m rapid fire pistol, 60 shots",
                .nameRu = "Скорострельный пистолет 25 м, 60 выстрелов",
                .face = "RFP25",
                .distance = 25,
                .matchShots = 60},
};

// Only the bytes 'a' to 'z' change; every other byte, including each byte of a UTF-8 sequence,
// passes through as it is, and no locale is consulted.
char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The four-iterator std::equal returns false when the lengths differ, so "AR6" or "AR600" never
// match "AR60", while "ar60" and "Ar60" do.
bool SameCode(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

}  // namespace

// The span views the static constexpr table, so it and any pointer taken from it stay valid for
// the whole run of the program.
std::span<const TRangeEvent> RangeEvents() {
    return kEvents;
}

// A linear search of the table, first match winning. The result points into the table itself, so
// callers may compare two results by address to tell whether two codes name the same event, as
// RankScores does.
const TRangeEvent* FindRangeEvent(std::string_view code) {
    const auto it = std::find_if(kEvents.begin(), kEvents.end(),
                                 [code](const TRangeEvent& e) { return SameCode(e.code, code); });
    return it == kEvents.end() ? nullptr : &*it;
}

}  // namespace quorvalix::range
