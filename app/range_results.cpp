// The results page: live ranking tables and the results list's exports and printing.

#include "app/range_results.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QVBoxLayout>

#include "app/translation.h"
#include "range/results_text.h"

namespace quorvalix {

namespace {

// The size is passed explicitly, so the view does not need to be null-terminated.
QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A cell that sorts by its number, not its text ("10" after "9"), and shows the score's own text.
class TNumberItem : public QTableWidgetItem {
  public:
    TNumberItem(double value, const QString& text) : QTableWidgetItem(text) {
        // The number is kept under Qt::UserRole beside the display text, so the shown text, such
        // as a decimal total, can differ from the sort key.
        setData(Qt::UserRole, value);
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        // Table sorting calls this operator. Comparing the stored numbers puts 9 before 10, where
        // comparing the text would put "10" first.
        return data(Qt::UserRole).toDouble() < other.data(Qt::UserRole).toDouble();
    }
};

QTableWidgetItem* Number(double value, const QString& text) {
    // The table takes ownership of the item when it is passed to setItem.
    return new TNumberItem(value, text);
}

}  // namespace

TResultsPage::TResultsPage(QWidget* parent) : QWidget(parent) {
    setObjectName("ResultsPage");
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    const auto button = [&](QPushButton*& b, const char* name, const QString& text) {
        b = new QPushButton(text, this);
        b->setObjectName(name);
        bar->addWidget(b);
    };
    button(btnCsv, "btnResultsCsv", tr("Сохранить CSV…"));
    button(btnPdf, "btnResultsPdf", tr("Сохранить PDF…"));
    button(btnPrint, "btnResultsPrint", tr("Печать…"));
    bar->addStretch(1);
    layout->addLayout(bar);
    Events = new QTabWidget(this);
    Events->setObjectName("tabEvents");
    layout->addWidget(Events, 1);

    // Default dialog-based hooks. The buttons and the exports call them through these members, so
    // any replacement is used instead.
    AskSaveFile = [this](const QString& filter, const QString& name) {
        return QFileDialog::getSaveFileName(this, tr("Результаты"), name, filter);
    };
    ShowError = [this](const QString& text) { QMessageBox::warning(this, tr("Результаты"), text); };
    connect(btnCsv, &QPushButton::clicked, this, [this] {
        // An empty path means the save dialog was cancelled, and nothing is written.
        if (const QString path = AskSaveFile(tr("CSV (*.csv)"), QStringLiteral("results.csv"));
            !path.isEmpty())
            ExportCsv(path);
    });
    connect(btnPdf, &QPushButton::clicked, this, [this] {
        if (const QString path = AskSaveFile(tr("PDF (*.pdf)"), QStringLiteral("results.pdf"));
            !path.isEmpty())
            ExportPdf(path);
    });
    connect(btnPrint, &QPushButton::clicked, this, [this] { PrintWithDialog(); });
}

QTableWidget* TResultsPage::Table(const QString& eventCode) const {
    const auto it = fTables.find(eventCode);
    // Null for an event code that has no table.
    return it == fTables.end() ? nullptr : it->second;
}

// Tables are kept by event code and reused, so their tab and the user's sort order survive a
// refresh. Tables for codes missing from ranking are deleted, which also removes their tab.
void TResultsPage::Show(const std::vector<range::TEventRanking>& ranking) {
    std::map<QString, QTableWidget*> keep;
    for (const range::TEventRanking& r : ranking) {
        const QString code = Text(r.event->code);
        QTableWidget* table = nullptr;
        if (auto it = fTables.find(code); it != fTables.end()) {
            table = it->second;
            fTables.erase(it);
        } else {
            table = new QTableWidget(0, kColumns, Events);
            table->setObjectName(QStringLiteral("tblResults_") + code);
            table->setHorizontalHeaderLabels({tr("Место"), tr("Номер"), tr("Фамилия, имя"), tr("Клуб"),
                                              tr("Выстрелы"), tr("Сумма"), tr("Внутр. 10")});
            table->horizontalHeader()->setSectionResizeMode(kName, QHeaderView::Stretch);
            table->horizontalHeader()->setSectionResizeMode(kClub, QHeaderView::Stretch);
            table->setEditTriggers(QAbstractItemView::NoEditTriggers);
            table->setSelectionBehavior(QAbstractItemView::SelectRows);
            table->verticalHeader()->hide();
            table->setSortingEnabled(true);
            // The first sort is by rank, ascending. Fill afterwards reapplies whatever sort the
            // user has chosen.
            table->sortByColumn(kRank, Qt::AscendingOrder);
            // The tab title is fixed when the table is created, using nameRu when the window
            // language equals kSourceLanguage and name otherwise.
            const QString name = WindowLanguage() == QLatin1String(kSourceLanguage) ? Text(r.event->nameRu)
                                                                                    : Text(r.event->name);
            Events->addTab(table, code + QStringLiteral(" — ") + name);
        }
        Fill(*table, r);
        keep[code] = table;
    }
    for (auto& [code, table] : fTables)
        delete table;  // an event nobody shoots any more
    fTables = std::move(keep);
}

void TResultsPage::Fill(QTableWidget& table, const range::TEventRanking& ranking) {
    // Sorting is suspended while the rows are written, then the user's order is applied again.
    const int column = table.horizontalHeader()->sortIndicatorSection();
    const Qt::SortOrder order = table.horizontalHeader()->sortIndicatorOrder();
    // With sorting on, each setItem could move the row being written, so the later cells of one
    // entry would land in another row.
    table.setSortingEnabled(false);
    // Setting the row count also drops the leftover rows of a longer earlier ranking.
    table.setRowCount(int(ranking.entries.size()));
    const range::TRangeEvent& event = *ranking.event;
    for (int row = 0; row < int(ranking.entries.size()); ++row) {
        const range::TRankedEntry& e = ranking.entries[size_t(row)];
        table.setItem(row, kRank, Number(e.rank, QString::number(e.rank)));
        table.setItem(row, kBib, new QTableWidgetItem(QString::fromStdString(e.entry.bib)));
        table.setItem(row, kName, new QTableWidgetItem(QString::fromStdString(e.entry.name)));
        table.setItem(row, kClub, new QTableWidgetItem(QString::fromStdString(e.entry.club)));
        table.setItem(row, kShots, Number(e.score.shots, QString::number(e.score.shots)));
        const QString total = QString::fromStdString(range::TotalText(event, e.score));
        // Decimal events sort by total10/10, so 1045 becomes 104.5. Other events sort by total,
        // while the text comes from TotalText.
        table.setItem(row, kTotal, Number(event.decimal ? e.score.total10 / 10.0 : e.score.total, total));
        table.setItem(row, kInnerTens, Number(e.score.innerTens, QString::number(e.score.innerTens)));
    }
    table.setSortingEnabled(true);
    table.sortByColumn(column, order);
}

bool TResultsPage::ExportCsv(const QString& path) {
    QString error;
    // Both a missing Load hook and a failed load lead to the error box. With no hook, the error
    // text stays empty.
    const auto results = Load ? Load(error) : std::nullopt;
    if (!results || !range::SaveResultsCsv(*results, path, error)) {
        ShowError(tr("Результаты не сохранены: %1").arg(error));
        return false;
    }
    return true;
}

bool TResultsPage::ExportPdf(const QString& path) {
    QString error;
    const auto results = Load ? Load(error) : std::nullopt;
    if (!results || !range::SaveResultsPdf(*results, path, error)) {
        ShowError(tr("Результаты не сохранены: %1").arg(error));
        return false;
    }
    return true;
}

bool TResultsPage::Print(QPrinter& printer) {
    QString error;
    const auto results = Load ? Load(error) : std::nullopt;
    QPainter painter;
    if (!results || !painter.begin(&printer)) {
        // The printer is named as the cause when the results loaded but the painter could not
        // start on it. Otherwise Load's error is shown.
        ShowError(tr("Результаты не напечатаны: %1").arg(results ? tr("принтер недоступен") : error));
        return false;
    }
    range::PaintResults(*results, printer, painter);
    // Reports whether painting finished. PrintWithDialog ignores the result.
    return painter.end();
}

void TResultsPage::PrintWithDialog() {
    QPrinter printer(QPrinter::HighResolution);
    // Set before the dialog opens, so the dialog starts with A4 and the user can still change it.
    printer.setPageSize(QPageSize(QPageSize::A4));
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted) Print(printer);
}

}  // namespace quorvalix
