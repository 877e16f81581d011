#pragma once

// Passes a range engine's changes to a board server: a lane that changed is sent whole, the
// ranking at most four times a second (one shot can move every rank), and lanes whose link is
// away once a second, so that their seconds away count on the page.

#include <QObject>
#include <QTimer>

#include "board/board_server.h"
#include "range/range_engine.h"

namespace quorvalix::board {

class TBoardFeed : public QObject {
  public:
    // Sends the engine's whole state now. Both must outlive the feed; the owner thread of all three
    // is the same.
    TBoardFeed(range::TRangeEngine& engine, TBoardServer& server, QObject* parent = nullptr);

    // The front end calls this from the engine's OnChange handler, for every change.
    void Forward(const range::TRangeChange& change);

  private:
    void SendLane(int lane);
    void SendResults();
    void SendAwayLanes();

    range::TRangeEngine& fEngine;
    TBoardServer& fServer;
    bool fResultsDirty = false;
    QTimer fResults;
    QTimer fAway;
};

}  // namespace quorvalix::board
