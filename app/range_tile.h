#pragma once

// One lane of the range board, painted by hand: lane, bib, name and club, the lane's face with the
// holes of the current relay and phase, the last shot, shots of the event's count, total, inner
// tens and rank; the link as a coloured edge, the lamps as a dot, a failed step as a red mark with
// its reason in the tooltip. Reads the engine's lane view; lives on the engine's thread.

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "range/range_engine.h"

namespace quorvalix {

// What a tile shows as text; the painting draws exactly these.
struct TTileTexts {
    QString lane, bib, name, club;
    QString last;   // the last shot's score ("10.4", "промах"); sighting shots marked
    QString shots;  // "12/60"
    QString total;  // "104" or "104.3"
    QString innerTens;
    QString rank;
    QString link;  // "на связи", "нет связи 4 с", ...
    friend bool operator==(const TTileTexts&, const TTileTexts&) = default;
};

TTileTexts TileTexts(const range::TLaneView& lane);

class TLaneTile : public QWidget {
    Q_OBJECT
  public:
    TLaneTile(int lane, QWidget* parent);

    int Lane() const { return fLane; }
    // Takes the lane's state again (the view stays owned by the engine and must outlive the
    // tile's next Refresh or paint) and schedules a repaint of this tile only.
    void Refresh(const range::TLaneView* view);
    const TTileTexts& Texts() const { return fTexts; }
    // The holes drawn (the current relay and phase; sighting shots until the match starts).
    size_t HolesShown() const { return fHoles.size(); }

    void SetSelected(bool selected);
    bool Selected() const { return fSelected; }
    // The outcome of the last step sent to this lane: a failure is marked, its reason is the
    // tooltip; nullopt clears the mark.
    void SetStepFailure(const std::optional<QString>& reason);
    bool StepFailed() const { return fStepFailure.has_value(); }

    std::function<void(TLaneTile&, Qt::KeyboardModifiers)> OnClicked;
    std::function<void(TLaneTile&)> OnDoubleClicked;
    // Called after each paint (measurements); empty in the program.
    std::function<void(TLaneTile&)> OnPainted;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    QRect FaceRect() const;
    void PaintFace(QPainter& p, const QRect& rect);
    void UpdateToolTip();

    const int fLane;
    const range::TLaneView* fView = nullptr;
    TTileTexts fTexts;
    std::vector<TScoredShot> fHoles;  // of the current relay and phase, in order
    bool fSelected = false;
    std::optional<QString> fStepFailure;
    // The face alone at the size it is drawn, so that a repaint only adds the holes.
    QPixmap fFaceCache;
    const TTargetFaceBase* fCachedFace = nullptr;
};

}  // namespace quorvalix
