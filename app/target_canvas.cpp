// Cached drawing of a face and its holes.

#include "app/target_canvas.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "shots/shot_export.h"

namespace quorvalix {

namespace {
constexpr int kMargin = 4;  // logical pixels around the face
}

TTargetCanvas::TTargetCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName("TargetCanvas");
    setMinimumSize(200, 200);
    // Every pixel is painted from the caches: Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TTargetCanvas::SetFace(const TTargetFaceBase* face) {
    fFace = face;
    fCacheDpr = 0;  // both caches are redrawn
    update();
}

void TTargetCanvas::SetShots(std::vector<TScoredShot> shots) {
    fShots = std::move(shots);
    fPainted = 0;
    fHolesCache = QPixmap();
    update();
}

void TTargetCanvas::AddShot(const TScoredShot& shot) {
    // Only the new hole and the one that loses its highlight need repainting.
    const int previous = LastDrawable();
    fShots.push_back(shot);
    if (shot.Miss()) return;
    UpdateHoleArea(shot);
    if (previous >= 0) UpdateHoleArea(fShots[size_t(previous)]);
}

void TTargetCanvas::UpdateHoleArea(const TScoredShot& shot) {
    if (!fFace) return;
    const qreal dpr = devicePixelRatioF();
    double sx = 0, sy = 0;
    fFace->EffectiveScale(FaceRect(size() * dpr), sx, sy);
    // The hole, its highlight ring and the pens' widths, in widget pixels.
    const double reach = (fFace->Caliber() / 2 * std::max(sx, sy) + 8) / dpr;
    const QPointF c = PositionOf(shot.shot.X, shot.shot.Y);
    update(QRectF(c.x() - reach, c.y() - reach, 2 * reach, 2 * reach).toAlignedRect().adjusted(-1, -1, 1, 1));
}

QRect TTargetCanvas::FaceRect(QSize deviceSize) {
    return QRect(QPoint(0, 0), deviceSize).adjusted(kMargin, kMargin, -kMargin, -kMargin);
}

QPointF TTargetCanvas::PositionOf(double x, double y) const {
    if (!fFace) return {};
    const qreal dpr = devicePixelRatioF();
    const QRect rect = FaceRect(size() * dpr);
    double sx = 0, sy = 0;
    fFace->EffectiveScale(rect, sx, sy);
    // The same integer centre and rounding as the hole drawing.
    const int cx = (2 * rect.left() + rect.width()) / 2;
    const int cy = (2 * rect.top() + rect.height()) / 2;
    return QPointF(cx + std::nearbyint(sx * x), cy - std::nearbyint(sy * y)) / dpr;
}

int TTargetCanvas::LastDrawable() const {
    for (int i = int(fShots.size()) - 1; i >= 0; --i)
        if (!fShots[size_t(i)].Miss()) return i;
    return -1;
}

void TTargetCanvas::BringCachesUpToDate(qreal dpr) {
    const QSize deviceSize = size() * dpr;
    const QRect rect = FaceRect(deviceSize);
    if (fCacheDpr != dpr || fFaceCache.size() != deviceSize) {
        fFaceCache = QPixmap(deviceSize);
        fFaceCache.fill(palette().color(QPalette::Window));
        if (fFace && rect.isValid()) {
            QPainter p(&fFaceCache);
            fFace->DrawTarget(p, rect, 0, 0, Qt::black, Qt::white);
        }
        fCacheDpr = dpr;
        fHolesCache = QPixmap();
    }
    if (fHolesCache.isNull()) {
        fHolesCache = fFaceCache;
        fPainted = 0;
    }
    // Holes up to (not including) the last one go into the cache; the last is drawn on top.
    const int last = LastDrawable();
    if (fFace && last > fPainted) {
        QPainter p(&fHolesCache);
        PaintHoles(p, *fFace, rect, std::span(fShots).subspan(size_t(fPainted), size_t(last - fPainted)),
                   false);
        fPainted = last;
    }
}

void TTargetCanvas::Render(QPainter& painter) {
    const qreal dpr = devicePixelRatioF();
    BringCachesUpToDate(dpr);
    painter.save();
    // Work in device pixels: the caches and the holes line up pixel for pixel at any density.
    painter.scale(1 / dpr, 1 / dpr);
    painter.drawPixmap(0, 0, fHolesCache);
    const int last = LastDrawable();
    if (fFace && last >= 0) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        PaintHole(painter, *fFace, FaceRect(size() * dpr), fShots[size_t(last)], true);
    }
    painter.restore();
}

void TTargetCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Render(p);
}

void TTargetCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fCacheDpr = 0;
}

}  // namespace quorvalix
