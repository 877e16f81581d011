// A lane's tile: its texts, and the painting that scales them with the tile.

#include "app/range_tile.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "range/results_text.h"
#include "shots/shot_export.h"

namespace quorvalix {

namespace {

using range::TLamps;
using range::TLinkState;

// Assumes UTF-8, as QString::fromStdString does.
QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// Edge colours: one per link state, grey for a lane without a target.
QColor EdgeColor(const range::TLaneView& lane) {
    // No link state at all means the lane has no target.
    if (!lane.link) return QColor(0xB0, 0xB0, 0xB0);
    switch (*lane.link) {
        case TLinkState::Live:
            return QColor(0x2E, 0xA0, 0x43);
        case TLinkState::Connecting:
        case TLinkState::Reconnecting:
            return QColor(0xF0, 0x90, 0x00);
        case TLinkState::Refused:
            return QColor(0xC0, 0x18, 0x18);
    }
    // Reached only for a value outside the four listed states.
    return Qt::gray;
}

// Serves both as the edge pen's width and as the inset of everything inside it.
constexpr int kEdge = 5;  // width of the link's coloured edge
// The header (lane, name, bib, club) takes this share of the tile's height.
constexpr double kHeaderShare = 0.24;

}  // namespace

// Fields whose data the view lacks stay empty, and the painter draws nothing for an empty text.
TTileTexts TileTexts(const range::TLaneView& lane) {
    TTileTexts t;
    t.lane = QString::number(lane.lane);
    if (lane.entry) {
        t.bib = Text(lane.entry->bib);
        t.name = Text(lane.entry->name);
        t.club = Text(lane.entry->club);
    }
    const auto& shots = lane.book.Shots();
    if (!shots.empty()) {
        const TScoredShot& last = shots.back();
        t.last = last.Miss() ? QCoreApplication::translate("quorvalix::TLaneTile", "промах")
                             : Text(last.resultText);
        if (last.shot.Sighting)
            t.last = QCoreApplication::translate("quorvalix::TLaneTile", "проб. %1").arg(t.last);
    }
    // With an event, shots read "done/planned", e.g. 12 of 60 gives "12/60"; without one, only the
    // count of shots in the book.
    if (lane.event) {
        t.shots = QStringLiteral("%1/%2").arg(lane.score.shots).arg(lane.event->matchShots);
        t.total = Text(range::TotalText(*lane.event, lane.score));
        t.innerTens = QString::number(lane.score.innerTens);
    } else if (!shots.empty()) {
        t.shots = QString::number(shots.size());
    }
    // A rank of 0 or less leaves the rank empty, and the tile then shows none.
    if (lane.rank > 0) t.rank = QString::number(lane.rank);
    if (!lane.link) {
        t.link = QCoreApplication::translate("quorvalix::TLaneTile", "нет мишени");
    } else {
        // The seconds away are truncated to whole seconds for the connecting and reconnecting
        // texts.
        const int away = int(lane.AwaySeconds());
        switch (*lane.link) {
            case TLinkState::Live:
                t.link = QCoreApplication::translate("quorvalix::TLaneTile", "на связи");
                break;
            case TLinkState::Connecting:
                t.link = QCoreApplication::translate("quorvalix::TLaneTile", "подключение %1 с").arg(away);
                break;
            case TLinkState::Reconnecting:
                t.link = QCoreApplication::translate("quorvalix::TLaneTile", "нет связи %1 с").arg(away);
                break;
            case TLinkState::Refused:
                t.link = QCoreApplication::translate("quorvalix::TLaneTile", "отказ");
                break;
        }
    }
    return t;
}

TLaneTile::TLaneTile(int lane, QWidget* parent) : QWidget(parent), fLane(lane) {
    setObjectName(QStringLiteral("LaneTile%1").arg(lane));
    // Every pixel is painted: Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Clicking a tile never takes the keyboard focus.
    setFocusPolicy(Qt::NoFocus);
}

void TLaneTile::Refresh(const range::TLaneView* view) {
    fView = view;
    // Without a view, aggregate initialisation sets only the first member, the lane number.
    fTexts = view ? TileTexts(*view) : TTileTexts{QString::number(fLane)};
    fHoles.clear();
    if (view) {
        // The holes of the relay and phase being shot, as the target's own display shows them:
        // the sighting shots until the match starts, then the match shots.
        for (const TScoredShot& s : view->book.Shots())
            if (s.shot.Relay == view->relay && s.shot.Phase == view->phase &&
                s.shot.Sighting == view->sighting)
                fHoles.push_back(s);
    }
    UpdateToolTip();
    // Only schedules a repaint; several refreshes before the next paint cost one paint.
    update();
}

void TLaneTile::SetStepFailure(const std::optional<QString>& reason) {
    fStepFailure = reason;
    UpdateToolTip();
    update();
}

// Joins up to three parts with newlines: the step failure, the link's reason while the link is not
// live, then the serial and the address.
void TLaneTile::UpdateToolTip() {
    const range::TLaneView* view = fView;
    QString tip;
    if (fStepFailure) tip = *fStepFailure;
    if (view && view->link && *view->link != TLinkState::Live && !view->reason.empty())
        tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + Text(view->reason);
    if (view && view->serial)
        tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + Text(view->serial->ToHex()) +
               QStringLiteral(", ") + Text(view->Address());
    setToolTip(tip);
}

void TLaneTile::SetSelected(bool selected) {
    if (selected == fSelected) return;
    fSelected = selected;
    update();
}

// The side is bounded by the height left below the header and by half the width, and the square is
// centred vertically in that space. A 200x100 tile: top 24, side min(69, 100) = 69, at x 124, y
// 24.
QRect TLaneTile::FaceRect() const {
    // Below the header, at the right: the texts of the score keep the left.
    const int top = int(height() * kHeaderShare);
    const int side = std::min(height() - top - kEdge - 2, int(width() * 0.5));
    return QRect(width() - kEdge - 2 - side, top + (height() - top - kEdge - 2 - side) / 2, side, side);
}

// The face is drawn once into fFaceCache and drawn again only when the face or the size changes.
// Holes are painted over it on every paint, in coordinates local to the face after translate.
// Faces narrower than 8 px are skipped.
void TLaneTile::PaintFace(QPainter& p, const QRect& rect) {
    const TTargetFaceBase* face = fView ? fView->face : nullptr;
    if (!face || rect.width() < 8) return;
    if (fCachedFace != face || fFaceCache.size() != rect.size()) {
        fFaceCache = QPixmap(rect.size());
        fFaceCache.fill(Qt::transparent);
        QPainter cache(&fFaceCache);
        face->DrawTarget(cache, QRect(QPoint(0, 0), rect.size()), 0, 0, Qt::black, Qt::white);
        fCachedFace = face;
    }
    p.drawPixmap(rect.topLeft(), fFaceCache);
    if (fHoles.empty()) return;
    p.save();
    p.translate(rect.topLeft());
    p.setRenderHint(QPainter::Antialiasing, true);
    PaintHoles(p, *face, QRect(QPoint(0, 0), rect.size()), fHoles, true);
    p.restore();
}

void TLaneTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect all = rect();
    // Required by WA_OpaquePaintEvent: Qt does not clear the tile first.
    p.fillRect(all, Qt::white);
    const QColor edge = fView ? EdgeColor(*fView) : QColor(0xB0, 0xB0, 0xB0);
    p.setPen(QPen(edge, kEdge, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    // The pen is centred on the rectangle's line, so insetting by half the width keeps the edge
    // inside the tile. With the width of 5 this is 2 px at top and left and 3 px at bottom and
    // right.
    p.drawRect(all.adjusted(kEdge / 2, kEdge / 2, -(kEdge + 1) / 2, -(kEdge + 1) / 2));
    if (fSelected) {
        // Chosen for the next step: a blue frame inside the link's edge.
        p.setPen(QPen(QColor(0x1E, 0x5A, 0xFF), 4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.drawRect(all.adjusted(kEdge + 2, kEdge + 2, -kEdge - 3, -kEdge - 3));
    }

    const QRect face = FaceRect();
    PaintFace(p, face);

    // Text sizes follow the tile's height, and shrink where a text would not fit its width.
    const int h = height();
    const int left = kEdge + 4;
    QFont font = this->font();
    // Every call overwrites the shared font's size and boldness, so no call depends on an earlier
    // one. Example for fit: 20 px, 100 px wide, text 150 px wide gives max(6, 14, 13) = 14, and
    // the rest is elided.
    const auto text = [&](const QRect& r, int pixels, bool bold, const QString& t, const QColor& color,
                          Qt::Alignment align = Qt::AlignLeft, bool fit = false) {
        font.setPixelSize(std::max(6, pixels));
        font.setBold(bold);
        if (fit) {
            const int wide = QFontMetrics(font).horizontalAdvance(t);
            // Down to 70 % of its size; what is still too wide is elided.
            if (wide > r.width() && wide > 0)
                font.setPixelSize(std::max({6, pixels * 7 / 10, pixels * r.width() / wide}));
        }
        p.setFont(font);
        p.setPen(color);
        p.drawText(r, align | Qt::AlignVCenter, p.fontMetrics().elidedText(t, Qt::ElideRight, r.width()));
    };
    // Header: the lane large; name, bib and club beside it, up to the lamp's dot.
    const int headerH = int(h * kHeaderShare);
    const int lanePx = int(headerH * 0.8);
    font.setPixelSize(std::max(6, lanePx));
    font.setBold(true);
    // Measured at the size and boldness it is drawn with, plus a 6 px margin.
    const int laneW = QFontMetrics(font).horizontalAdvance(fTexts.lane) + 6;
    text(QRect(left, kEdge, laneW, headerH), lanePx, true, fTexts.lane, Qt::black);
    const int infoX = left + laneW + 2;
    // Keeps 0.45 of the header height free at the right, where the lamp dot goes.
    const int infoW = std::max(10, width() - infoX - kEdge - 4 - int(headerH * 0.45));
    text(QRect(infoX, kEdge + 1, infoW, headerH / 2), int(headerH * 0.36), true, fTexts.name, Qt::black,
         Qt::AlignLeft, true);
    QString sub = fTexts.bib.isEmpty() ? QString() : QStringLiteral("№ ") + fTexts.bib;
    if (!fTexts.club.isEmpty()) sub += (sub.isEmpty() ? QString() : QStringLiteral(" · ")) + fTexts.club;
    text(QRect(infoX, kEdge + 1 + headerH / 2, infoW, headerH / 2), int(headerH * 0.3), false, sub,
         QColor(0x50, 0x50, 0x50), Qt::AlignLeft, true);

    // Score column left of the face: last shot, shots and inner tens, the total large, the rank.
    const int columnW = std::max(10, face.left() - 4 - left);
    const int bodyTop = headerH + 2;
    const int bodyH = h - bodyTop - kEdge - 2;
    // Six equal rows: last shot, counts, the total over two, the rank over one and a half, and the
    // link's words on the bottom row.
    const int row = bodyH / 6;
    const QString last =
        fTexts.last.isEmpty()
            ? QString()
            : QCoreApplication::translate("quorvalix::TLaneTile", "посл. %1").arg(fTexts.last);
    text(QRect(left, bodyTop, columnW, row), int(row * 0.8), false, last, QColor(0xC0, 0x10, 0x10),
         Qt::AlignLeft, true);
    QString counts = fTexts.shots;
    if (!fTexts.innerTens.isEmpty())
        counts += QStringLiteral("  ") +
                  QCoreApplication::translate("quorvalix::TLaneTile", "%1 x").arg(fTexts.innerTens);
    text(QRect(left, bodyTop + row, columnW, row), int(row * 0.8), false, counts, QColor(0x30, 0x30, 0x30),
         Qt::AlignLeft, true);
    text(QRect(left, bodyTop + 2 * row, columnW, 2 * row), int(row * 1.7), true, fTexts.total, Qt::black,
         Qt::AlignLeft, true);
    if (!fTexts.rank.isEmpty())
        text(QRect(left, bodyTop + 4 * row, columnW, row + row / 2), int(row * 1.1), true,
             QCoreApplication::translate("quorvalix::TLaneTile", "%1 м.").arg(fTexts.rank),
             QColor(0x1E, 0x5A, 0xC0), Qt::AlignLeft, true);

    // Lamps as a dot in the top right corner, the link's words under the face's corner.
    if (fView &&
        (fView->lamps == TLamps::Red || fView->lamps == TLamps::Green || fView->lamps == TLamps::Off)) {
        // Only these three lamp states draw a dot; any other state leaves the corner empty.
        const QColor lamp = fView->lamps == TLamps::Red     ? QColor(0xE0, 0x10, 0x10)
                            : fView->lamps == TLamps::Green ? QColor(0x10, 0xC0, 0x30)
                                                            : QColor(0x90, 0x90, 0x90);
        const int d = std::max(6, int(headerH * 0.35));
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(lamp);
        p.drawEllipse(QRect(width() - kEdge - 3 - d, kEdge + 3, d, d));
        p.setBrush(Qt::NoBrush);
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    // The link's words show whenever the link is not live, including a tile with no view.
    if (!fView || !fView->link || *fView->link != TLinkState::Live)
        text(QRect(left, h - kEdge - 2 - row, width() - 2 * left, row), int(row * 0.75), true, fTexts.link,
             edge.darker(130), Qt::AlignRight);
    if (fStepFailure) {
        // A failed step: a red mark that stays until the next step on the lane.
        const int d = std::max(10, int(headerH * 0.45));
        // Drawn over the face's top-left corner, so it sits clear of the score column.
        const QRect mark(face.left(), face.top(), d, d);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xD0, 0x10, 0x10));
        p.drawEllipse(mark);
        font.setPixelSize(int(d * 0.8));
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(mark, Qt::AlignCenter, QStringLiteral("!"));
    }
    // The painter is ended before OnPainted, so the callback sees a finished paint.
    p.end();
    if (OnPainted) OnPainted(*this);
}

void TLaneTile::mousePressEvent(QMouseEvent* event) {
    // Passes the modifiers on to OnClicked, then lets QWidget handle the event as usual.
    if (event->button() == Qt::LeftButton && OnClicked) OnClicked(*this, event->modifiers());
    QWidget::mousePressEvent(event);
}

void TLaneTile::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && OnDoubleClicked) OnDoubleClicked(*this);
    QWidget::mouseDoubleClickEvent(event);
}

}  // namespace quorvalix
