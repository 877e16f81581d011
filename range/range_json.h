#pragma once

// The engine's state and changes as JSON: the lane and results objects that the command line's
// --json lines and the web board carry. One form for every reader, so a script and the board
// see the same fields.

#include <nlohmann/json.hpp>
#include <span>

#include "range/range_engine.h"
#include "range/results_text.h"

namespace quorvalix::range {

// One lane: its target and link, the shooter and event, and the current relay and phase's shots.
nlohmann::ordered_json LaneJson(const TLaneView& lane);
// The ranking of every event, live (the lanes a board shows: no match header).
nlohmann::ordered_json RankingJson(std::span<const TEventRanking> rankings);
// One step's outcome, lane by lane.
nlohmann::ordered_json StepJson(const TStepOutcome& step);
// A change as one line of `quorvalix-cli range --json`.
nlohmann::ordered_json ChangeJson(const TRangeChange& change, const TRangeEngine& engine);

const char* LinkStateName(TLinkState state);
const char* LampsName(TLamps lamps);

}  // namespace quorvalix::range
