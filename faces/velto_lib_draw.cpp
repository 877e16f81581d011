// Drawing of the target faces with QPainter.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

#include "faces/velto_lib.h"

namespace quorvalix {
namespace {

// Integer rounding half to even that stays defined for any double.
int RoundEven(double v) {
    return static_cast<int>(std::nearbyint(std::clamp(v, -1e9, 1e9)));
}

// Face millimetres to device pixels: the face centre at the rectangle's centre, y upwards.
struct FaceMap {
    double cx, cy, sx, sy;
    FaceMap(const QRect& r, double sx_, double sy_)
        : cx((2 * r.left() + r.width()) / 2), cy((2 * r.top() + r.height()) / 2), sx(sx_), sy(sy_) {}
    QPointF P(double x, double y) const { return {cx + sx * x, cy - sy * y}; }
    QTransform T() const { return QTransform(sx, 0, 0, -sy, cx, cy); }
    QRectF Circle(double dia, double x = 0, double y = 0) const {
        return {cx + sx * (x - dia / 2), cy - sy * (y + dia / 2), dia * sx, dia * sy};
    }
    double Min() const { return std::min(sx, sy); }
};

// Text needs the platform's fonts, which only a GUI application object provides; without one
// (a console program) faces are drawn without their labels.
bool CanDrawText() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

void DrawLabel(QPainter& p, const QPointF& at, double pixelSize, const QString& text, const QColor& color) {
    if (pixelSize < 6 || !CanDrawText()) return;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(std::max(1, int(pixelSize)));
    font.setBold(true);
    p.setFont(font);
    p.setPen(color);
    const QRectF box(at.x() - pixelSize * 2, at.y() - pixelSize, pixelSize * 4, pixelSize * 2);
    p.drawText(box, Qt::AlignCenter, text);
}

QPainterPath Polygon(std::initializer_list<TPointD> pts) {
    QPolygonF poly;
    for (const TPointD& pt : pts)
        poly << QPointF(pt.x, pt.y);
    QPainterPath path;
    path.addPolygon(poly);
    path.closeSubpath();
    return path;
}

template <size_t N>
QPainterPath Polygon(const std::array<TPointD, N>& pts) {
    QPolygonF poly;
    for (const TPointD& pt : pts)
        poly << QPointF(pt.x, pt.y);
    QPainterPath path;
    path.addPolygon(poly);
    path.closeSubpath();
    return path;
}

QPainterPath Disk(double dia, double x = 0, double y = 0) {
    QPainterPath path;
    if (dia > 0) path.addEllipse(QPointF(x, y), dia / 2, dia / 2);
    return path;
}

// Common start of every drawing: clip, paper colour, smooth edges.
void BeginFace(QPainter& p, const QRect& rect, const QColor& bk) {
    p.save();
    p.setClipRect(rect);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(rect, bk);
}

QPen LinePen(const QColor& c, double width) {
    QPen pen(c, std::max(1.0, width));
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

}  // namespace

void TTargetFaceBase::DrawBreach(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                                 double X, double Y) const {
    // Positive scales are used as given; the fit modes resolve as for the face drawing so that a
    // caller passing the same arguments to both gets holes in the right place.
    EffectiveScale(ARect, AScaleX, AScaleY);
    if (!std::isfinite(X) || !std::isfinite(Y)) return;
    const int cx = (ARect.left() + ARect.left() + ARect.width()) / 2;
    const int cy = (ARect.top() + ARect.top() + ARect.height()) / 2;
    const QPoint centre(cx + RoundEven(AScaleX * X), cy - RoundEven(AScaleY * Y));
    ACanvas.drawEllipse(centre, RoundEven(fCaliber / 2 * AScaleX), RoundEven(fCaliber / 2 * AScaleY));
}

QPainterPath TTargetFaceBase::BlackArea() const {
    return Disk(fBlackSize);
}
QPainterPath TTargetFaceBase::ScoringOutline() const {
    return {};
}

void TTargetFaceBase::DrawRingFace(QPainter& p, const QRect& rect, double sx, double sy, const QColor& fg,
                                   const QColor& bk, const RingStyle& style) const {
    EffectiveScale(rect, sx, sy);
    const FaceMap m(rect, sx, sy);
    BeginFace(p, rect, bk);
    const QPainterPath black = m.T().map(BlackArea());
    const QPainterPath outline = m.T().map(ScoringOutline());
    p.fillPath(black, fg);
    const double line = m.Min() * GetRingSize(1) / 1000;  // thin lines that grow with the face

    if (fDrawScoreRings) {
        // Each ring is drawn twice, clipped: paper-coloured over the black, black over the paper.
        QPainterPath paper;
        paper.addRect(rect);
        paper = paper.subtracted(black);
        for (int pass = 0; pass < 2; ++pass) {
            p.save();
            p.setClipPath(pass == 0 ? black : paper, Qt::IntersectClip);
            if (!outline.isEmpty()) p.setClipPath(outline, Qt::IntersectClip);
            p.setPen(LinePen(pass == 0 ? bk : fg, line));
            p.setBrush(Qt::NoBrush);
            for (int n = style.firstRing; n <= 10; ++n)
                p.drawEllipse(m.Circle(GetRingSize(n)));
            if (style.innerTenSize > 0) p.drawEllipse(m.Circle(style.innerTenSize));
            p.restore();
        }
        if (!outline.isEmpty()) p.strokePath(outline, LinePen(fg, line * 2));
        for (int n = style.firstRing; n <= style.lastNumberedRing && n < 10; ++n) {
            const double radius = (GetRingSize(n) + GetRingSize(n + 1)) / 4;  // middle of the band
            const double band = (GetRingSize(n) - GetRingSize(n + 1)) / 2 * m.Min();
            const QString text = QString::number(n);
            for (const QPointF& dir : {QPointF(0, 1), QPointF(0, -1), QPointF(1, 0), QPointF(-1, 0)}) {
                const QPointF at = m.P(dir.x() * radius, dir.y() * radius);
                const QColor c = black.contains(at) ? bk : fg;
                DrawLabel(p, at, band * 0.55, text, c);
            }
        }
    }
    if (style.tenIsDot) {
        p.setPen(Qt::NoPen);
        p.setBrush(bk);
        p.drawEllipse(m.Circle(GetRingSize(10)));
    }
    p.restore();
}

void TAPTarget::DrawTarget(QPainter& p, const QRect& r, double sx, double sy, const QColor& fg,
                           const QColor& bk) const {
    DrawRingFace(p, r, sx, sy, fg, bk, {1, 5.0, false, 8});
}
void TARTarget::DrawTarget(QPainter& p, const QRect& r, double sx, double sy, const QColor& fg,
                           const QColor& bk) const {
    DrawRingFace(p, r, sx, sy, fg, bk, {1, 0, true, 8});
}
void TSBRTarget::DrawTarget(QPainter& p, const QRect& r, double sx, double sy, const QColor& fg,
                            const QColor& bk) const {
    DrawRingFace(p, r, sx, sy, fg, bk, {1, 0, false, 8});
}
void TSBPTarget::DrawTarget(QPainter& p, const QRect& r, double sx, double sy, const QColor& fg,
                            const QColor& bk) const {
    DrawRingFace(p, r, sx, sy, fg, bk, {1, 0, false, 9});
}
void TRFPTarget::DrawTarget(QPainter& p, const QRect& r, double sx, double sy, const QColor& fg,
                            const QColor& bk) const {
    DrawRingFace(p, r, sx, sy, fg, bk, {5, 0, false, 9});
}
void TPMTarget::DrawTarget(QPainter& p, const QRect& r, double sx, double sy, const QColor& fg,
                           const QColor& bk) const {
    DrawRingFace(p, r, sx, sy, fg, bk, {6, 0, false, 9});
}

// The scoring limit: a 500 mm square without its upper corners.
QPainterPath TPMTarget::ScoringOutline() const {
    return Polygon(
        {{-250, -250}, {250, -250}, {250, 70}, {115, 70}, {115, 250}, {-115, 250}, {-115, 70}, {-250, 70}});
}

void TNullTarget::DrawTarget(QPainter& p, const QRect& r, double sx, double sy, const QColor& fg,
                             const QColor& bk) const {
    EffectiveScale(r, sx, sy);
    const FaceMap m(r, sx, sy);
    BeginFace(p, r, bk);
    p.setPen(LinePen(fg, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(m.P(-fBlankWidth / 2, fBlankHeight / 2), m.P(fBlankWidth / 2, -fBlankHeight / 2)));
    p.restore();
}

void TFITACustomTarget::DrawTarget(QPainter& p, const QRect& r, double sx, double sy, const QColor& fg,
                                   const QColor& bk) const {
    EffectiveScale(r, sx, sy);
    const FaceMap m(r, sx, sy);
    BeginFace(p, r, bk);
    // Two rings per colour from the outside in: white, black, blue, red, gold.
    const QColor bands[5] = {bk, ColorToQColor(fBlackColor), ColorToQColor(fBlueColor),
                             ColorToQColor(fRedColor), ColorToQColor(fYellowColor)};
    p.setPen(Qt::NoPen);
    for (int n = 1; n <= 10; ++n) {
        p.setBrush(bands[(n - 1) / 2]);
        p.drawEllipse(m.Circle(GetRingSize(n)));
    }
    if (fDrawScoreRings) {
        const double width = fScoreRingThickness * m.Min();
        p.setBrush(Qt::NoBrush);
        for (int n = 1; n <= 10; ++n) {
            // The line between the two black rings is white, every other line black.
            p.setPen(LinePen(n == 4 ? bk : ColorToQColor(fBlackColor), width));
            p.drawEllipse(m.Circle(GetRingSize(n)));
        }
        p.setPen(LinePen(ColorToQColor(fBlackColor), width));
        p.drawEllipse(m.Circle(fInnerTenSize));
        const double arm = fInnerTenSize / 8;
        p.drawLine(m.P(-arm, 0), m.P(arm, 0));
        p.drawLine(m.P(0, -arm), m.P(0, arm));
    }
    (void)fg;
    p.restore();
}

QPainterPath TCustomShapeFace::Figure() const {
    return {};
}

void TCustomShapeFace::DrawTarget(QPainter& p, const QRect& r, double sx, double sy, const QColor& fg,
                                  const QColor& bk) const {
    EffectiveScale(r, sx, sy);
    const FaceMap m(r, sx, sy);
    BeginFace(p, r, bk);
    p.fillPath(m.T().map(Figure()), fg);
    p.restore();
}

QPainterPath TTraining8Target::Figure() const {
    const Geometry& g = fG;
    // The right half as the scoring rule describes it, then mirrored.
    QPainterPath half = Disk(2 * g.RO, g.RX).united(Polygon({{-g.X0, 0}, {g.X2, g.Y2}, {g.X2, -g.Y2}}));
    half = half.subtracted(Disk(2 * std::max(0.0, g.RI), g.RX));
    half = half.subtracted(Polygon({{g.X0, 0}, {g.X3, g.Y3}, {g.X3, -g.Y3}}));
    QPainterPath right;
    right.addRect(QRectF(0, -g.RO - g.RX, 2 * (g.RX + g.RO), 2 * (g.RO + g.RX)));
    half = half.intersected(right);
    return half.united(QTransform(-1, 0, 0, 1, 0, 0).map(half));
}

// Head and shoulders: the full width below y = 70, 230 mm wide above.
QPainterPath TChestTarget::Figure() const {
    return Polygon(
        {{-250, -250}, {250, -250}, {250, 70}, {115, 70}, {115, 250}, {-115, 250}, {-115, 70}, {-250, 70}});
}

QPainterPath TChestCTarget::Figure() const {
    QPainterPath area = Polygon({{-105, -152}, {105, -152}, {105, 145}, {-105, 145}});
    return area;
}

QPainterPath TBeltTarget::Figure() const {
    return Polygon({{-250, -500},
                    {250, -500},
                    {250, 320},
                    {115, 320},
                    {115, 500},
                    {-115, 500},
                    {-115, 320},
                    {-250, 320}});
}

QPainterPath TBodyTarget::Figure() const {
    return Polygon(fPoly);
}

void TIPSCClassicTarget::DrawTarget(QPainter& p, const QRect& r, double sx, double sy, const QColor& fg,
                                    const QColor& bk) const {
    EffectiveScale(r, sx, sy);
    const FaceMap m(r, sx, sy);
    BeginFace(p, r, bk);
    const QColor cardboard(0xC8, 0xA0, 0x6E);
    p.fillPath(m.T().map(Polygon(fO)), fg);  // the 5 mm border around the D zone
    p.fillPath(m.T().map(Polygon(fD)), cardboard);
    if (fDrawScoreRings) {
        const QPen pen = LinePen(fg, 1.5 * m.Min());
        p.strokePath(m.T().map(Polygon(fC)), pen);
        p.strokePath(m.T().map(Polygon(fA)), pen);
        const double size = 30 * m.Min();
        DrawLabel(p, m.P(0, 150), size, QStringLiteral("A"), fg);
        DrawLabel(p, m.P(112, 20), size, QStringLiteral("C"), fg);
        DrawLabel(p, m.P(0, -225), size, QStringLiteral("D"), fg);
    }
    p.restore();
}

void TCustomSVGTarget::DrawTarget(QPainter& p, const QRect& r, double sx, double sy, const QColor& /*fg*/,
                                  const QColor& bk) const {
    EffectiveScale(r, sx, sy);
    const FaceMap m(r, sx, sy);
    BeginFace(p, r, bk);
    // A renderer per drawing: faces are shared, and a renderer is not safe to share between threads.
    QSvgRenderer svg(QByteArray::fromStdString(fSVG));
    if (svg.isValid())
        svg.render(&p,
                   QRectF(m.P(-fBlankWidth / 2, fBlankHeight / 2), m.P(fBlankWidth / 2, -fBlankHeight / 2)));
    p.restore();
}

std::string TInterpol1Target::SVGText() const {
    // A standing figure from the waist up on a 620 x 950 mm sheet; the scoring zones are marked
    // on the torso when score rings are shown.
    std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-310 -475 620 950" width="620" height="950">
<rect x="-308" y="-473" width="616" height="946" fill="none" stroke="#000" stroke-width="3"/>
<g fill="#1a1a1a">
<ellipse cx="0" cy="-330" rx="72" ry="92"/>
<path d="M -38 -250 L 38 -250 L 44 -205 L 150 -178 Q 215 -160 228 -90 L 262 300 Q 266 330 240 332 L 200 332 L 188 460 L -188 460 L -200 332 L -240 332 Q -266 330 -262 300 L -228 -90 Q -215 -160 -150 -178 L -44 -205 Z"/>
</g>
)";
    if (fDrawScoreRings) {
        svg += R"(<g fill="none" stroke="#fff" stroke-width="3">
<ellipse cx="0" cy="-330" rx="40" ry="55"/>
<ellipse cx="0" cy="0" rx="75" ry="95"/>
<ellipse cx="0" cy="0" rx="140" ry="185"/>
</g>
)";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace quorvalix
