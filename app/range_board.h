#pragma once

// The range board: one tile per lane in lane order, laid out to fill the area (as many columns
// as give the largest tiles), with the selection of tiles that the officer's steps can go to
// (click: that tile alone, Ctrl+click: add or remove it).

#include <QWidget>
#include <functional>
#include <map>
#include <set>

#include "app/range_tile.h"
#include "range/range_engine.h"

namespace quorvalix {

class TRangeBoard : public QWidget {
    Q_OBJECT
  public:
    explicit TRangeBoard(QWidget* parent = nullptr);

    // Makes the tiles those of the engine's lanes (new lanes get a tile, gone ones lose theirs)
    // and refreshes each; null removes every tile.
    void Sync(const range::TRangeEngine* engine);
    // One lane changed: only its tile is refreshed (and repainted).
    void LaneChanged(const range::TLaneView& lane);
    // Refreshes the tiles whose link is away (their seconds count on).
    void TickAway();

    TLaneTile* Tile(int lane) const;
    const std::map<int, TLaneTile*>& Tiles() const { return fTiles; }
    size_t Count() const { return fTiles.size(); }

    // The chosen lanes, ascending; empty: none chosen (a step then goes to every lane).
    std::set<int> Selected() const;
    void SetSelected(const std::set<int>& lanes);
    // Clicks as the mouse gives them (for tests too).
    void Click(int lane, Qt::KeyboardModifiers modifiers);

    std::function<void(int lane)> OnOpenLane;
    std::function<void()> OnSelectionChanged;

    // Columns and rows of the grid for n tiles in an area of that size.
    static QSize GridFor(int n, QSize area);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void Layout();

    std::map<int, TLaneTile*> fTiles;
    const range::TRangeEngine* fEngine = nullptr;
};

}  // namespace quorvalix
