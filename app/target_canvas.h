#pragma once

// The face with its holes, drawn for the screen: the face is drawn once into a pixmap at the
// screen's pixel density, holes are added to a second pixmap as they come, and a repaint only
// copies that pixmap and draws the highlighted last hole, however many shots there are.

#include <QPixmap>
#include <QPointF>
#include <QWidget>
#include <vector>

#include "shots/shot_book.h"

namespace quorvalix {

class TTargetCanvas : public QWidget {
    Q_OBJECT
  public:
    explicit TTargetCanvas(QWidget* parent = nullptr);

    // Redraws the face (and every hole) on the next repaint; null draws an empty canvas.
    void SetFace(const TTargetFaceBase* face);
    // Replaces the shots shown.
    void SetShots(std::vector<TScoredShot> shots);
    // Adds one shot; only the new hole and the last-shot highlight are drawn.
    void AddShot(const TScoredShot& shot);
    const std::vector<TScoredShot>& Shots() const { return fShots; }

    // Where a face position (mm) lands in widget coordinates, as the holes are drawn.
    QPointF PositionOf(double x, double y) const;
    // Draws the whole canvas (as paintEvent does) onto any paint device of the widget's size.
    void Render(QPainter& painter);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The face rectangle in device pixels for a canvas of that device size.
    static QRect FaceRect(QSize deviceSize);
    void BringCachesUpToDate(qreal dpr);
    int LastDrawable() const;
    // Schedules a repaint of the area a hole covers.
    void UpdateHoleArea(const TScoredShot& shot);

    const TTargetFaceBase* fFace = nullptr;
    std::vector<TScoredShot> fShots;
    QPixmap fFaceCache;   // the face alone, device pixels
    QPixmap fHolesCache;  // the face and the holes of fShots[0, fPainted)
    qreal fCacheDpr = 0;
    int fPainted = 0;  // shots drawn into fHolesCache (never the highlighted last one)
};

}  // namespace quorvalix
