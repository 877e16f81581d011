// The PDF results list: per event a title, the ranking table and each shooter's face with the
// group drawn on it, on A4 pages.

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>
#include <vector>

#include "faces/velto_lib.h"
#include "range/results_export.h"
#include "range/results_text.h"
#include "shots/shot_export.h"

namespace quorvalix::range {
namespace {

constexpr int kDpi = 300;
constexpr double kMarginMm = 15;
// DejaVu has Cyrillic and ships with the package's dependencies; names of shooters are Russian
// as often as not.
constexpr const char* kFontFamily = "DejaVu Sans";

constexpr double kRowMm = 5.5;
constexpr double kSeriesMm = 10.5;
constexpr double kFaceMm = 50;
constexpr double kFaceCellMm = 56;
constexpr double kFaceCaptionMm = 11;

struct TColumn {
    QString title;
    double widthMm = 0;
    Qt::Alignment align = Qt::AlignLeft;
};

// Paints the results page after page; each event starts on a page of its own. Sizes are in
// millimetres at the device's resolution, so a printer gets the same pages as the PDF.
class TResultsPainter {
  public:
    TResultsPainter(QPagedPaintDevice& writer, QPainter& painter, const TMatchResults& results)
        : fWriter(writer), fPainter(painter), fResults(results), fDpi(std::max(1, writer.logicalDpiY())) {
        fPage = writer.pageLayout().paintRectPixels(fDpi);
        fPage.moveTo(0, 0);
    }

    void Paint() {
        for (const TEventRanking& ranking : fResults.events) {
            NewPage();
            Title(ranking);
            Table(ranking);
            Faces(ranking);
        }
        if (fResults.events.empty()) {
            NewPage();
            Text(Font(11), fY, QStringLiteral("No entries."));
        }
    }

  private:
    double Px(double mm) const { return mm * fDpi / 25.4; }
    double Bottom() const { return fPage.height() - Px(8); }  // above the footer

    QFont Font(double points, bool bold = false) const {
        QFont font(QString::fromLatin1(kFontFamily));
        font.setPointSizeF(points);
        font.setBold(bold);
        // Without shaping there are no ligatures: "fi" stays two letters that a reader of the PDF
        // can search for and copy. Latin and Cyrillic text need no shaping.
        font.setStyleStrategy(QFont::PreferNoShaping);
        return font;
    }

    // One line of text at the top-left y (pixels); returns its height.
    double Text(const QFont& font, double y, const QString& text, Qt::Alignment align = Qt::AlignLeft) {
        fPainter.setFont(font);
        const double h = fPainter.fontMetrics().height();
        fPainter.drawText(QRectF(0, y, fPage.width(), h), align | Qt::AlignVCenter, text);
        return h;
    }

    void NewPage() {
        if (fPages++ > 0) fWriter.newPage();
        fPainter.setPen(Qt::black);
        const QString match = QString::fromStdString(fResults.match.name);
        const QString date = fResults.match.created.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
        const QFont small = Font(8);
        Text(small, 0, match);
        const double h = Text(small, 0, date, Qt::AlignRight);
        fPainter.setPen(QPen(Qt::gray, Px(0.2)));
        fPainter.drawLine(QPointF(0, h + Px(1)), QPointF(fPage.width(), h + Px(1)));
        fPainter.setPen(Qt::black);
        Text(small, fPage.height() - Px(5), QStringLiteral("Page %1").arg(fPages), Qt::AlignHCenter);
        fY = h + Px(5);
    }

    // Room for h more pixels on this page, or a new page.
    bool Room(double h) {
        if (fY + h <= Bottom()) return true;
        NewPage();
        return false;
    }

    void Title(const TEventRanking& ranking) {
        const TRangeEvent& e = *ranking.event;
        fY += Text(Font(14, true), fY, QString::fromStdString(fResults.match.name));
        fY += Text(Font(12, true), fY,
                   QStringLiteral("%1 (%2)").arg(QString::fromUtf8(e.name.data(), qsizetype(e.name.size())),
                                                 QString::fromUtf8(e.code.data(), qsizetype(e.code.size()))));
        fY += Px(4);
    }

    // Rank, bib, name, club, a column per series, total and inner tens; the name and the club
    // share what the others leave of the page's width.
    std::vector<TColumn> Columns(const TRangeEvent& event) const {
        std::vector<TColumn> columns = {
            {"Rank", 11, Qt::AlignRight}, {"Bib", 12, Qt::AlignRight}, {"Name"}, {"Club"}};
        for (int i = 1; i <= SeriesCount(event); ++i)
            columns.push_back({QStringLiteral("S%1").arg(i), kSeriesMm, Qt::AlignRight});
        columns.push_back({"Total", 15, Qt::AlignRight});
        columns.push_back({"Inner tens", 22, Qt::AlignRight});
        double rest = fPage.width() * 25.4 / fDpi;
        for (const TColumn& c : columns)
            rest -= c.widthMm;
        columns[2].widthMm = rest * 0.6;
        columns[3].widthMm = rest * 0.4;
        return columns;
    }

    void Row(const std::vector<TColumn>& columns, const QStringList& cells, const QFont& font,
             const QColor& shade) {
        const double h = Px(kRowMm);
        if (shade.isValid()) fPainter.fillRect(QRectF(0, fY, fPage.width(), h), shade);
        fPainter.setFont(font);
        const QFontMetricsF metrics(fPainter.fontMetrics());
        double x = 0;
        for (size_t i = 0; i < columns.size(); ++i) {
            const double w = Px(columns[i].widthMm);
            const QRectF cell(x + Px(1), fY, w - Px(2), h);
            const QString text = metrics.elidedText(cells.value(qsizetype(i)), Qt::ElideRight, cell.width());
            fPainter.drawText(cell, columns[i].align | Qt::AlignVCenter, text);
            x += w;
        }
        fY += h;
    }

    void Table(const TEventRanking& ranking) {
        const TRangeEvent& event = *ranking.event;
        const std::vector<TColumn> columns = Columns(event);
        QStringList header;
        for (const TColumn& c : columns)
            header << c.title;
        const QFont bold = Font(8.5, true), plain = Font(8.5);
        Row(columns, header, bold, QColor(0xDD, 0xDD, 0xDD));
        bool odd = false;
        for (const TRankedEntry& r : ranking.entries) {
            // The header again at the top of every page the table runs on to.
            if (!Room(Px(kRowMm))) Row(columns, header, bold, QColor(0xDD, 0xDD, 0xDD));
            QStringList cells = {QString::number(r.rank), QString::fromStdString(r.entry.bib),
                                 QString::fromStdString(r.entry.name), QString::fromStdString(r.entry.club)};
            for (int i = 0; i < SeriesCount(event); ++i)
                cells << (size_t(i) < r.score.series.size()
                              ? QString::fromStdString(SeriesText(event, r.score, size_t(i)))
                              : QString());
            cells << QString::fromStdString(TotalText(event, r.score)) << QString::number(r.score.innerTens);
            Row(columns, cells, plain, odd ? QColor(0xF3, 0xF3, 0xF3) : QColor());
            odd = !odd;
        }
        fY += Px(6);
    }

    void Faces(const TEventRanking& ranking) {
        const TTargetFaceBase* face = FindTargetFace(ranking.event->face);
        if (!face) return;
        const int perRow = std::max(1, int(fPage.width() / Px(kFaceCellMm)));
        const double cellW = fPage.width() / perRow;
        const double cellH = Px(kFaceMm + kFaceCaptionMm + 4);
        const QFont caption = Font(8.5, true), detail = Font(8);
        int column = 0;
        for (const TRankedEntry& r : ranking.entries) {
            if (column == 0) Room(cellH);
            const double x = column * cellW;
            const QRect rect(int(x + (cellW - Px(kFaceMm)) / 2), int(fY), int(Px(kFaceMm)), int(Px(kFaceMm)));
            fPainter.save();
            face->DrawTarget(fPainter, rect, 0, 0, Qt::black, Qt::white);
            PaintHoles(fPainter, *face, rect, fResults.ShotsOf(r.entry.lane), false);
            fPainter.restore();
            fPainter.setPen(Qt::black);
            const QRectF text(x, fY + Px(kFaceMm + 1), cellW, Px(kFaceCaptionMm / 2));
            fPainter.setFont(caption);
            const QString who =
                QStringLiteral("%1. %2 (%3)")
                    .arg(r.rank)
                    .arg(QString::fromStdString(r.entry.name), QString::fromStdString(r.entry.bib));
            fPainter.drawText(text, Qt::AlignHCenter | Qt::AlignVCenter,
                              fPainter.fontMetrics().elidedText(who, Qt::ElideRight, int(cellW - Px(2))));
            fPainter.setFont(detail);
            fPainter.drawText(text.translated(0, text.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                              QStringLiteral("%1, inner tens %2, shots %3")
                                  .arg(QString::fromStdString(TotalText(*ranking.event, r.score)))
                                  .arg(r.score.innerTens)
                                  .arg(r.score.shots));
            if (++column == perRow) {
                column = 0;
                fY += cellH;
            }
        }
        if (column != 0) fY += cellH;
    }

    QPagedPaintDevice& fWriter;
    QPainter& fPainter;
    const TMatchResults& fResults;
    const int fDpi;
    QRect fPage;  // the paintable area, origin at its top left
    double fY = 0;
    int fPages = 0;
};

}  // namespace

void PaintResults(const TMatchResults& results, QPagedPaintDevice& device, QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    TResultsPainter(device, painter, results).Paint();
}

bool SaveResultsPdf(const TMatchResults& results, const QString& path, QString& error) {
    // Text is laid out with the fonts of a GUI application; without one QPainter cannot draw it.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        error = QStringLiteral("a PDF can be written only by a program with a QGuiApplication");
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = path + ": " + file.errorString();
        return false;
    }
    {
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter);
        writer.setResolution(kDpi);
        writer.setTitle(QStringLiteral("Results: %1").arg(QString::fromStdString(results.match.name)));
        writer.setCreator(QStringLiteral("Quorvalix"));
        QPainter painter;
        if (!painter.begin(&writer)) {
            error = path + ": cannot draw the PDF";
            return false;
        }
        PaintResults(results, writer, painter);
        painter.end();
    }
    if (!file.commit()) {
        error = path + ": " + file.errorString();
        return false;
    }
    return true;
}

}  // namespace quorvalix::range
