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

QString Tr(const char* text) {
    return QCoreApplication::translate("quorvalix::TLaneTile", text);
}

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// Edge colours: one per link state, grey for a lane without a target.
QColor EdgeColor(const range::TLaneView& lane) {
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
    return Qt::gray;
}

constexpr int kEdge = 5;  // width of the link's coloured edge

}  // namespace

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
        t.last = last.Miss() ? Tr("промах") : Text(last.resultText);
        if (last.shot.Sighting) t.last = Tr("проб. %1").arg(t.last);
    }
    if (lane.event) {
        t.shots = QStringLiteral("%1/%2").arg(lane.score.shots).arg(lane.event->matchShots);
        t.total = Text(range::TotalText(*lane.event, lane.score));
        t.innerTens = QString::number(lane.score.innerTens);
    } else if (!shots.empty()) {
        t.shots = QString::number(shots.size());
    }
    if (lane.rank > 0) t.rank = QString::number(lane.rank);
    if (!lane.link) {
        t.link = Tr("нет мишени");
    } else {
        const int away = int(lane.AwaySeconds());
        switch (*lane.link) {
            case TLinkState::Live:
                t.link = Tr("на связи");
                break;
            case TLinkState::Connecting:
                t.link = Tr("подключение %1 с").arg(away);
                break;
            case TLinkState::Reconnecting:
                t.link = Tr("нет связи %1 с").arg(away);
                break;
            case TLinkState::Refused:
                t.link = Tr("отказ");
                break;
        }
    }
    return t;
}

TLaneTile::TLaneTile(int lane, QWidget* parent) : QWidget(parent), fLane(lane) {
    setObjectName(QStringLiteral("LaneTile%1").arg(lane));
    // Every pixel is painted: Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void TLaneTile::Refresh(const range::TLaneView* view) {
    fView = view;
    fTexts = view ? TileTexts(*view) : TTileTexts{QString::number(fLane)};
    fHoles.clear();
    if (view) {
        // The holes of the relay and phase being shot, as the target's own display shows them:
        // the sighting shots until the match starts, then the match shots.
        for (const TScoredShot& s : view->book.Shots())
            if (s.shot.Relay == view->relay && s.shot.Phase == view->phase && s.shot.Sighting == view->sighting)
                fHoles.push_back(s);
    }
    UpdateToolTip();
    update();
}

void TLaneTile::SetStepFailure(const std::optional<QString>& reason) {
    fStepFailure = reason;
    UpdateToolTip();
    update();
}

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

QRect TLaneTile::FaceRect() const {
    const int side = std::min(height() - 2 * kEdge - 4, int(width() * 0.46));
    return QRect(width() - kEdge - 2 - side, (height() - side) / 2, side, side);
}

void TLaneTile::PaintFace(QPainter& p, const QRect& rect) {
    const TTargetFaceBase* face = fView ? fView->face : nullptr;
    if (!face || rect.width() < 8) return;
    if (fCachedFace != face || fFaceCache.size() != rect.size()) {
        fFaceCache = QPixmap(rect.size());
        fFaceCache.fill(Qt::white);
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
    p.fillRect(all, fSelected ? QColor(0xD6, 0xE6, 0xFF) : QColor(Qt::white));
    const QColor edge = fView ? EdgeColor(*fView) : QColor(0xB0, 0xB0, 0xB0);
    p.setPen(QPen(edge, kEdge, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawRect(all.adjusted(kEdge / 2, kEdge / 2, -(kEdge + 1) / 2, -(kEdge + 1) / 2));
    if (fSelected) {
        p.setPen(QPen(QColor(0x1E, 0x5A, 0xFF), 2, Qt::DashLine));
        p.drawRect(all.adjusted(kEdge + 1, kEdge + 1, -kEdge - 2, -kEdge - 2));
    }

    const QRect face = FaceRect();
    PaintFace(p, face);

    // Text sizes follow the tile: 40 tiles on a full-HD screen get about 14 px lines.
    const int unit = std::max(7, height() / 11);
    const int left = kEdge + 4;
    const int textRight = face.left() - 4;
    const int textWidth = std::max(10, textRight - left);
    QFont font = this->font();
    const auto line = [&](int y, int pixels, bool bold, const QString& text, const QColor& color, int x = -1,
                          int w = -1, Qt::Alignment align = Qt::AlignLeft) {
        font.setPixelSize(std::max(6, pixels));
        font.setBold(bold);
        p.setFont(font);
        p.setPen(color);
        const QRect r(x < 0 ? left : x, y, w < 0 ? textWidth : w, int(pixels * 1.3));
        p.drawText(r, align | Qt::AlignVCenter, p.fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
        return r.bottom() + 1;
    };
    int y = kEdge + 1;
    const int laneBottom = line(y, int(unit * 1.6), true, fTexts.lane, Qt::black);
    if (!fTexts.bib.isEmpty())
        line(y + int(unit * 0.5), unit, false, QStringLiteral("№ ") + fTexts.bib, QColor(0x40, 0x40, 0x40),
             left + int(unit * 2.6), textWidth - int(unit * 2.6));
    y = laneBottom;
    y = line(y, unit, true, fTexts.name, Qt::black);
    y = line(y, int(unit * 0.85), false, fTexts.club, QColor(0x60, 0x60, 0x60));
    // Score block at the bottom: total large, the rest small.
    const int bottom = height() - kEdge - 2;
    const int small = int(unit * 0.9);
    const int smallH = int(small * 1.3);
    const int totalH = int(unit * 2.0 * 1.3);
    int sy = bottom - totalH - 2 * smallH;
    sy = std::max(sy, y);
    const QString lastLine = fTexts.last.isEmpty() ? QString() : Tr("посл. %1").arg(fTexts.last);
    sy = line(sy, small, false, lastLine, QColor(0xC0, 0x10, 0x10));
    QString counts = fTexts.shots;
    if (!fTexts.innerTens.isEmpty()) counts += QStringLiteral("  ") + Tr("%1 x").arg(fTexts.innerTens);
    sy = line(sy, small, false, counts, QColor(0x30, 0x30, 0x30));
    line(sy, int(unit * 2.0), true, fTexts.total, Qt::black, left, textWidth / 2 + textWidth / 4);
    if (!fTexts.rank.isEmpty())
        line(sy, int(unit * 1.3), true, Tr("%1 м.").arg(fTexts.rank), QColor(0x1E, 0x5A, 0xC0), left,
             textWidth, Qt::AlignRight);

    // Lamps as a dot in the top right corner, the link's words under the face's corner.
    if (fView &&
        (fView->lamps == TLamps::Red || fView->lamps == TLamps::Green || fView->lamps == TLamps::Off)) {
        const QColor lamp = fView->lamps == TLamps::Red     ? QColor(0xE0, 0x10, 0x10)
                            : fView->lamps == TLamps::Green ? QColor(0x10, 0xC0, 0x30)
                                                            : QColor(0x90, 0x90, 0x90);
        const int d = std::max(6, unit);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(lamp);
        p.drawEllipse(QRect(width() - kEdge - 3 - d, kEdge + 3, d, d));
        p.setBrush(Qt::NoBrush);
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    if (!fView || !fView->link || *fView->link != TLinkState::Live)
        line(height() - kEdge - 2 - int(small * 1.3), small, true, fTexts.link, edge.darker(130), face.left(),
             face.width(), Qt::AlignRight);
    if (fStepFailure) {
        // A failed step: a red mark that stays until the next step on the lane.
        const int d = std::max(10, int(unit * 1.4));
        const QRect mark(width() - kEdge - 3 - 2 * d - 4, kEdge + 3, d, d);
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
    p.end();
    if (OnPainted) OnPainted(*this);
}

void TLaneTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && OnClicked) OnClicked(*this, event->modifiers());
    QWidget::mousePressEvent(event);
}

void TLaneTile::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && OnDoubleClicked) OnDoubleClicked(*this);
    QWidget::mouseDoubleClickEvent(event);
}

}  // namespace quorvalix
