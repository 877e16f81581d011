/*
 * Keeps a board server in step with a range engine. The constructor sends the whole state first.
 * After that, Forward pushes each changed lane at once and only marks the ranking as stale. Two
 * timers do the rest: one sends the ranking every 250 ms if it is stale, and one resends every
 * away lane each second. Every send goes through the server's SetLane and SetResults, on the one
 * thread that owns engine, server and feed.
 */
#include "board/board_feed.h"

#include "range/range_json.h"

namespace quorvalix::board {

using range::TRangeChange;

// Sending every lane and the ranking here means the server holds a complete state before the first
// change arrives.
TBoardFeed::TBoardFeed(range::TRangeEngine& engine, TBoardServer& server, QObject* parent)
    : QObject(parent), fEngine(engine), fServer(server) {
    for (const auto& [number, lane] : engine.Lanes())
        SendLane(number);
    SendResults();
    fResults.setInterval(250);
    // The timer coalesces bursts: ten shots within 250 ms mark the ranking dirty ten times but
    // send it once, at the next tick.
    connect(&fResults, &QTimer::timeout, this, [this] {
        if (fResultsDirty) SendResults();
    });
    fResults.start();
    fAway.setInterval(1000);
    connect(&fAway, &QTimer::timeout, this, [this] { SendAwayLanes(); });
    fAway.start();
}

// Lane changes are sent whole at once and also dirty the ranking; Step and Note never reach the
// board.
void TBoardFeed::Forward(const TRangeChange& change) {
    switch (change.kind) {
    case TRangeChange::TKind::Lane:
        SendLane(change.lane);
        fResultsDirty = true;
        break;
    case TRangeChange::TKind::Shot:
    case TRangeChange::TKind::Reconciled:
        // The lane change that follows carries the shot itself.
        fResultsDirty = true;
        break;
    case TRangeChange::TKind::Step:
    case TRangeChange::TKind::Note:
        break;
    }
}

void TBoardFeed::SendLane(int number) {
    // A lane number the engine no longer knows (null view) sends nothing.
    if (const range::TLaneView* lane = fEngine.Lane(number)) fServer.SetLane(nlohmann::json(range::LaneJson(*lane)));
}

void TBoardFeed::SendResults() {
    // Cleared before sending, so a change forwarded after this point dirties it again for the next
    // tick.
    fResultsDirty = false;
    const auto rankings = fEngine.Ranking();
    fServer.SetResults(nlohmann::json(range::RankingJson(rankings)));
}

void TBoardFeed::SendAwayLanes() {
    // Only lanes that have a serial and a known link state other than Live are resent; lanes with
    // no link state at all are skipped.
    for (const auto& [number, lane] : fEngine.Lanes())
        if (lane.serial && lane.link && *lane.link != range::TLinkState::Live) SendLane(number);
}

}  // namespace quorvalix::board
