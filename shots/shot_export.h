#pragma once

// What leaves the target view: the shot table as CSV and JSON, and the face with its holes
// drawn with QPainter (on screen and into a PNG). Shared by the window and the command line.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "shots/shot_book.h"

class QPainter;

namespace quorvalix {

// Hole colours: match and sighting shots differ, the last shot stands out.
struct THoleColors {
    QColor match{0x1E, 0x5A, 0xFF};
    QColor sighting{0xFF, 0x8C, 0x00};
    QColor last{0xE0, 0x10, 0x10};
    QColor rim{0xFF, 0xFF, 0xFF};
};
inline constexpr THoleColors kHoleColors{};

// Draws the holes of the drawable shots with the face's own hole drawing, in the same rectangle
// and scale the face was drawn with (0: fit). The last drawable shot is highlighted when asked.
void PaintHoles(QPainter& painter, const TTargetFaceBase& face, const QRect& rect,
                std::span<const TScoredShot> shots, bool highlightLast);
// One hole in its colour (what PaintHoles does for each shot).
void PaintHole(QPainter& painter, const TTargetFaceBase& face, const QRect& rect, const TScoredShot& shot,
               bool last);

// Texts shared by every export: "9.7" with tenths where the face has them, the total likewise.
std::string ResultText(const TTargetFaceBase& face, int result10);
// "Серия 1: 97.5   Серия 2: ...   Итого: 195.0   Внутренних десяток: 3" (no inner tens for faces
// without them). With more series than `lastSeries`, only the last ones, after "…".
QString TotalsLine(const TTargetFaceBase& face, const TShotTotals& totals,
                   size_t lastSeries = std::numeric_limits<size_t>::max());

// The header line and one line per shot; fields separated by ';' (the decimal point stays '.').
std::string ShotsCsv(const TTargetFaceBase& face, std::span<const TScoredShot> shots);
// {"face", "shots": [...], "series": [...], "total", "innerTens"}.
nlohmann::ordered_json ShotsJson(const TTargetFaceBase& face, std::span<const TScoredShot> shots);
// One shot's score fields, as the shot lists and the command line's shot lines carry them.
void AddScoreJson(nlohmann::ordered_json& j, const TScoredShot& s);

// Title of an exported picture: serial, lane, face and totals.
struct TShotPictureTitle {
    QString serial;
    int lane = -1;  // -1: not known
};
// The face with its holes under a title; needs a GUI application for the title's text.
QImage RenderShots(const TTargetFaceBase& face, std::span<const TScoredShot> shots,
                   const TShotPictureTitle& title, QSize size = {800, 900});
// The square area of a picture the face is drawn into (below the title).
QRect ShotPictureFaceRect(QSize size);

}  // namespace quorvalix
