// CSV, JSON and picture exports of a target's shots.

#include "shots/shot_export.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <cmath>
#include <cstdio>

#include "base/csv_field.h"

namespace quorvalix {
namespace {

// Height in pixels of the title strip above the face in an exported picture; ShotPictureFaceRect
// puts the face's top edge here.
constexpr int kTitleHeight = 100;
constexpr int kMargin = 10;

std::string Coordinate(float v) {
    // A coordinate that is not finite, as for a miss, gives an empty CSV field rather than "nan".
    if (!std::isfinite(v)) return {};
    char buf[32];
    // Two decimals always: 1.5f gives "1.50" and -2.0f gives "-2.00".
    std::snprintf(buf, sizeof buf, "%.2f", double(v));
    return buf;
}

std::string TimeText(const platform::SYSTEMTIME& t) {
    char buf[64];  // room for any field values, not only valid dates
    // The fields are printed with fixed widths in year-month-day, 'T',
    // hours:minutes:seconds.milliseconds order.
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return buf;
}

// Fonts come from a GUI application; a console program draws the picture without its title.
bool CanDrawText() {
    // qobject_cast yields null both for a plain QCoreApplication and when no application exists,
    // so console runs skip the text.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

void PaintHole(QPainter& painter, const TTargetFaceBase& face, const QRect& rect, const TScoredShot& shot,
               bool last) {
    // A miss has no position, so it is never drawn; PaintHoles also skips misses when choosing the
    // last hole.
    if (shot.Miss()) return;
    // The last-shot colour wins over the sighting colour, which wins over the match colour.
    const QColor fill = last                 ? kHoleColors.last
                        : shot.shot.Sighting ? kHoleColors.sighting
                                             : kHoleColors.match;
    painter.setPen(QPen(kHoleColors.rim, 1.0));
    painter.setBrush(fill);
    // The two zeros are the same scale arguments RenderShots gives DrawTarget, so holes line up
    // with the rings.
    face.DrawBreach(painter, rect, 0, 0, shot.shot.X, shot.shot.Y);
    if (!last) return;
    // A ring around the last hole, so that it stands out however small the holes are drawn. Same
    // centre and rounding as the hole itself.
    double sx = 0, sy = 0;
    // EffectiveScale reports pixels per face unit on each axis for this rect, which the ring needs
    // in order to sit on the hole.
    face.EffectiveScale(rect, sx, sy);
    // Face Y grows upward and screen y downward, hence the minus. Example: rect left 10, width
    // 780, top 100, height 780, sx = sy = 2, shot (1.5, -2) gives a centre of (400 + 3, 490 + 4) =
    // (403, 494).
    const QPoint centre((2 * rect.left() + rect.width()) / 2 + int(std::nearbyint(sx * shot.shot.X)),
                        (2 * rect.top() + rect.height()) / 2 - int(std::nearbyint(sy * shot.shot.Y)));
    const int gap = 4;
    painter.setPen(QPen(kHoleColors.last, 2.0));
    painter.setBrush(Qt::NoBrush);
    // Each radius is half the caliber scaled on its own axis plus a 4-pixel gap, so the ring
    // clears the hole's edge on both axes.
    painter.drawEllipse(centre, int(std::nearbyint(face.Caliber() / 2 * sx)) + gap,
                        int(std::nearbyint(face.Caliber() / 2 * sy)) + gap);
}

void PaintHoles(QPainter& painter, const TTargetFaceBase& face, const QRect& rect,
                std::span<const TScoredShot> shots, bool highlightLast) {
    // save and restore keep the clip, antialiasing, pen and brush set here and in PaintHole from
    // reaching the caller's painter.
    painter.save();
    painter.setClipRect(rect);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The last drawable shot is drawn last, on top of the others.
    ptrdiff_t last = -1;
    // The search runs from the back for the newest shot that is not a miss. If highlighting is off
    // or every shot is a miss, last stays -1 and all holes are drawn plainly.
    if (highlightLast)
        for (ptrdiff_t i = ptrdiff_t(shots.size()) - 1; i >= 0; --i)
            if (!shots[size_t(i)].Miss()) {
                last = i;
                break;
            }
    for (size_t i = 0; i < shots.size(); ++i)
        if (ptrdiff_t(i) != last) PaintHole(painter, face, rect, shots[i], false);
    // Drawn after the loop so that it lies on top of any hole it overlaps.
    if (last >= 0) PaintHole(painter, face, rect, shots[size_t(last)], true);
    painter.restore();
}

std::string ResultText(const TTargetFaceBase& face, int result10) {
    return face.FormatResultStr(result10);
}

QString TotalsLine(const TTargetFaceBase& face, const TShotTotals& totals, size_t lastSeries) {
    QStringList parts;
    size_t i = 0;
    // The default lastSeries (size_t max) shows every series. With 5 series and lastSeries 2, i
    // starts at 3, giving "…", "Серия 4" and "Серия 5": labels use i + 1, so the real series
    // numbers survive.
    if (totals.series.size() > lastSeries) {
        i = totals.series.size() - lastSeries;
        parts << QStringLiteral("…");
    }
    for (; i < totals.series.size(); ++i)
        parts << QCoreApplication::translate("TShots", "Серия %1: %2")
                     .arg(i + 1)
                     .arg(QString::fromStdString(ResultText(face, totals.series[i].result10)));
    parts << QCoreApplication::translate("TShots", "Итого: %1")
                 .arg(QString::fromStdString(ResultText(face, totals.result10)));
    // The inner-ten count appears only for faces HasInnerTen accepts, whatever totals.innerTens
    // holds.
    if (HasInnerTen(face))
        parts << QCoreApplication::translate("TShots", "Внутренних десяток: %1").arg(totals.innerTens);
    // Parts are joined with three spaces.
    return parts.join(QStringLiteral("   "));
}

std::string ShotsCsv(const TTargetFaceBase& face, std::span<const TScoredShot> shots) {
    constexpr char kSeparator = ';';
    // Every field passes through CsvField with the same ';' separator, and each line ends in LF
    // only.
    const auto line = [](std::initializer_list<std::string> fields) {
        std::string out;
        for (const std::string& f : fields) {
            // The address test puts the separator between fields and never before the first one.
            if (&f != fields.begin()) out += kSeparator;
            out += CsvField(f, kSeparator);
        }
        return out + '\n';
    };
    std::string out = line({"Number", "Kind", "Relay", "Phase", "X", "Y", "Score", "Result", "InnerTen",
                            "Direction", "Time", "Series"});
    int matchNo = 0;
    for (size_t i = 0; i < shots.size(); ++i) {
        const TScoredShot& s = shots[i];
        // Match shots, misses included, are numbered among themselves, so the 11th match shot is
        // in series 2 however many sighting shots came between. Sighting shots get 0, written as
        // an empty field.
        const int series = s.shot.Sighting ? 0 : matchNo++ / kShotsPerSeries + 1;
        out += line({std::to_string(i + 1), s.shot.Sighting ? "sighting" : "match",
                     std::to_string(s.shot.Relay), std::to_string(s.shot.Phase), Coordinate(s.shot.X),
                     Coordinate(s.shot.Y), s.Miss() ? "miss" : ResultText(face, s.result.Result10()),
                     s.resultText, s.result.X ? "1" : "0", std::to_string(s.direction), TimeText(s.shot.Time),
                     series ? std::to_string(series) : ""});
    }
    return out;
}

void AddScoreJson(nlohmann::ordered_json& j, const TScoredShot& s) {
    // A miss writes JSON null for Score, not 0, so readers can tell it from a hit that scored
    // nothing.
    j["Score"] = s.Miss() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.result.Result10());
    j["Result"] = s.resultText;
    j["InnerTen"] = s.result.X != 0;
}

nlohmann::ordered_json ShotsJson(const TTargetFaceBase& face, std::span<const TScoredShot> shots) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (size_t i = 0; i < shots.size(); ++i) {
        const TScoredShot& s = shots[i];
        nlohmann::ordered_json j{
            {"Number", i + 1},
            {"Sighting", s.shot.Sighting},
            {"Relay", s.shot.Relay},
            {"Phase", s.shot.Phase},
            {"Miss", s.Miss()},
            {"X", s.Miss() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.shot.X)},
            {"Y", s.Miss() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.shot.Y)}};
        AddScoreJson(j, s);
        j["Direction"] = s.direction;
        j["Time"] = TimeText(s.shot.Time);
        list.push_back(std::move(j));
    }
    // Totals are recounted from the given span, so series and totals match exactly the shots
    // exported.
    const TShotTotals totals = Totals({shots.begin(), shots.end()});
    nlohmann::ordered_json series = nlohmann::ordered_json::array();
    for (const TSeries& s : totals.series)
        series.push_back(
            {{"Shots", s.count}, {"Score", s.result10}, {"Result", ResultText(face, s.result10)}});
    nlohmann::ordered_json out{{"Face", face.Tag()},
                               {"Shots", std::move(list)},
                               {"Series", std::move(series)},
                               {"Total", totals.result10},
                               {"TotalResult", ResultText(face, totals.result10)}};
    // The InnerTens key is present only for faces HasInnerTen accepts.
    if (HasInnerTen(face)) out["InnerTens"] = totals.innerTens;
    return out;
}

QRect ShotPictureFaceRect(QSize size) {
    // The side is the smaller of width less two margins and height less title and bottom margin,
    // at least 1. For the default 800×900 that is min(780, 790) = 780, placed at x = 10, y = 100.
    const int side =
        std::max(1, std::min(size.width() - 2 * kMargin, size.height() - kTitleHeight - kMargin));
    return {(size.width() - side) / 2, kTitleHeight, side, side};
}

QImage RenderShots(const TTargetFaceBase& face, std::span<const TScoredShot> shots,
                   const TShotPictureTitle& title, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    // RGB32 has no alpha, and the white fill is the background around the face and under the
    // title.
    image.fill(Qt::white);
    QPainter p(&image);
    const QRect faceRect = ShotPictureFaceRect(size);
    face.DrawTarget(p, faceRect, 0, 0, Qt::black, Qt::white);
    PaintHoles(p, face, faceRect, shots, true);
    // Without a GUI application the face and holes are still drawn, only the title is left out.
    if (CanDrawText()) {
        const TShotTotals totals = Totals({shots.begin(), shots.end()});
        QStringList lines;
        QString head = QCoreApplication::translate("TShots", "Мишень %1").arg(title.serial);
        // A lane of -1 means unknown, and the lane part of the heading is then left out.
        if (title.lane >= 0) head += QCoreApplication::translate("TShots", ", щит № %1").arg(title.lane);
        head += QStringLiteral(", ") + QString::fromStdString(face.Name(kLangRussian));
        lines << head << TotalsLine(face, totals);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(18);
        p.setFont(font);
        p.setPen(Qt::black);
        // The text box is the title strip less its margins; word wrap lets a long heading or
        // totals line break within it.
        p.drawText(QRect(kMargin, kMargin, size.width() - 2 * kMargin, kTitleHeight - 2 * kMargin),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, lines.join(u'\n'));
    }
    return image;
}

}  // namespace quorvalix
