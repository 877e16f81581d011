// The board's grid and its selection.

#include "app/range_board.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quorvalix {

namespace {

// Pixels around and between tiles. GridFor and Layout both subtract kGap*(count+1) on each axis,
// so they agree on the cell size.
constexpr int kGap = 4;
// Tiles read best a little wider than high: the face on the right, the texts on the left.
constexpr double kTileAspect = 1.25;

}  // namespace

TRangeBoard::TRangeBoard(QWidget* parent) : QWidget(parent) {
    setObjectName("RangeBoard");
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Tries every column count from 1 to n and keeps the one that gives the largest tile of the
// preferred shape. On a tie the fewer columns win, because only a strictly larger size replaces
// best. Example: 4 tiles in 420x200. One column gives 45. Two columns give cells of 204x94, so
// min(163.2, 94) = 94. Three give min(107.7, 94) = 94, a tie, so two columns are kept. Four give
// 80. The result is 2x2.
QSize TRangeBoard::GridFor(int n, QSize area) {
    if (n <= 0) return {0, 0};
    int bestColumns = 1;
    double best = -1;
    for (int columns = 1; columns <= n; ++columns) {
        const int rows = (n + columns - 1) / columns;
        const double w = double(area.width() - kGap * (columns + 1)) / columns;
        const double h = double(area.height() - kGap * (rows + 1)) / rows;
        // The largest tile of the preferred shape that fits the cell.
        const double size = std::min(w / kTileAspect, h);
        if (size > best) {
            best = size;
            bestColumns = columns;
        }
    }
    return {bestColumns, (n + bestColumns - 1) / bestColumns};
}

// Existing tiles are moved by lane number from fTiles into keep, so a lane that stays keeps its
// widget. Whatever is left in fTiles afterwards belongs to lanes the engine no longer has, and is
// deleted. With a null engine, keep stays empty and every tile goes.
void TRangeBoard::Sync(const range::TRangeEngine* engine) {
    fEngine = engine;
    std::map<int, TLaneTile*> keep;
    if (engine)
        for (const auto& [number, lane] : engine->Lanes()) {
            TLaneTile* tile = nullptr;
            if (auto it = fTiles.find(number); it != fTiles.end()) {
                tile = it->second;
                fTiles.erase(it);
            } else {
                tile = new TLaneTile(number, this);
                tile->OnClicked = [this](TLaneTile& t, Qt::KeyboardModifiers m) { Click(t.Lane(), m); };
                tile->OnDoubleClicked = [this](TLaneTile& t) {
                    if (OnOpenLane) OnOpenLane(t.Lane());
                };
                tile->show();
            }
            tile->Refresh(&lane);
            keep[number] = tile;
        }
    for (auto& [number, tile] : fTiles)
        delete tile;
    fTiles = std::move(keep);
    // Laid out again because the tile count may have changed the grid.
    Layout();
}

void TRangeBoard::LaneChanged(const range::TLaneView& lane) {
    const auto it = fTiles.find(lane.lane);
    // An unknown lane causes a full Sync from the stored engine, which creates its tile.
    if (it == fTiles.end()) return Sync(fEngine);  // a lane the board has not seen yet
    it->second->Refresh(&lane);
}

void TRangeBoard::TickAway() {
    if (!fEngine) return;
    for (const auto& [number, tile] : fTiles) {
        const range::TLaneView* lane = fEngine->Lane(number);
        // Only lanes with a known link state other than Live are refreshed. Live lanes, and lanes
        // with no link state, wait for LaneChanged.
        if (lane && lane->link && *lane->link != range::TLinkState::Live) tile->Refresh(lane);
    }
}

TLaneTile* TRangeBoard::Tile(int lane) const {
    const auto it = fTiles.find(lane);
    return it == fTiles.end() ? nullptr : it->second;
}

std::set<int> TRangeBoard::Selected() const {
    std::set<int> lanes;
    for (const auto& [number, tile] : fTiles)
        if (tile->Selected()) lanes.insert(number);
    return lanes;
}

void TRangeBoard::SetSelected(const std::set<int>& lanes) {
    for (const auto& [number, tile] : fTiles)
        tile->SetSelected(lanes.count(number) != 0);
    // Listeners are told even when the set did not change.
    if (OnSelectionChanged) OnSelectionChanged();
}

void TRangeBoard::Click(int lane, Qt::KeyboardModifiers modifiers) {
    std::set<int> lanes = Selected();
    if (modifiers & Qt::ControlModifier) {
        // erase returns 0 when the lane was not chosen, so Ctrl+click toggles that one lane.
        if (!lanes.erase(lane)) lanes.insert(lane);
    } else {
        // A click on the only chosen tile lets it go: back to every lane.
        lanes = lanes == std::set<int>{lane} ? std::set<int>{} : std::set<int>{lane};
    }
    SetSelected(lanes);
}

void TRangeBoard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Layout();
}

void TRangeBoard::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // WA_OpaquePaintEvent means Qt does not clear the background first, so the whole rectangle is
    // filled here. The gaps between tiles show this fill.
    p.fillRect(event->rect(), QColor(0x30, 0x34, 0x3A));
}

void TRangeBoard::Layout() {
    const QSize grid = GridFor(int(fTiles.size()), size());
    // No tiles means an empty grid and nothing to place.
    if (grid.isEmpty()) return;
    const double w = double(width() - kGap * (grid.width() + 1)) / grid.width();
    const double h = double(height() - kGap * (grid.height() + 1)) / grid.height();
    int i = 0;
    for (const auto& [number, tile] : fTiles) {
        // fTiles is a map, so tiles are placed in ascending lane order, row by row.
        const int column = i % grid.width(), row = i / grid.width();
        const int x = int(std::lround(kGap + column * (w + kGap)));
        const int y = int(std::lround(kGap + row * (h + kGap)));
        // Positions are rounded from fractional cell sizes, and each tile gets at least 1 pixel
        // even in a very small area.
        tile->setGeometry(x, y, std::max(1, int(w)), std::max(1, int(h)));
        ++i;
    }
}

}  // namespace quorvalix
