#pragma once

// The events a match can be shot in: which face, at what distance, how many match shots, whether
// sighting shots are allowed and whether the result is scored in tenths. A fixed table of common
// events, found by their short code ("AR60").

#include <span>
#include <string_view>

namespace quorvalix::range {

struct TRangeEvent {
    std::string_view code;    // short key, unique in the table ("AR60")
    std::string_view name;    // English name
    std::string_view nameRu;  // Russian name
    std::string_view face;    // tag of the face catalogue (faces/velto_lib.h)
    int distance = 0;         // metres
    int matchShots = 0;
    bool sighting = true;  // sighting shots are allowed before the match
    bool decimal = false;  // scored and ranked in tenths (10.9), else in whole points
};

// The events the program knows, in the order lists show them.
std::span<const TRangeEvent> RangeEvents();

// The event of a code, compared without regard to ASCII case; nullptr for an unknown code.
const TRangeEvent* FindRangeEvent(std::string_view code);

}  // namespace quorvalix::range
