#pragma once

// The results of the match in the range window: one ranking table per event (sortable, kept
// live while shots land), and the results list exported as CSV or PDF or printed, read from the
// results store as the command line exports them.

#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "range/results_export.h"

class QPrinter;

namespace quorvalix {

class TResultsPage : public QWidget {
    Q_OBJECT
  public:
    explicit TResultsPage(QWidget* parent = nullptr);

    enum TColumn { kRank, kBib, kName, kClub, kShots, kTotal, kInnerTens, kColumns };

    // Shows the ranking (live: called as it changes); the order a table was sorted by stays.
    void Show(const std::vector<range::TEventRanking>& ranking);
    // The table of an event by its code; null when the event has no entries.
    QTableWidget* Table(const QString& eventCode) const;

    bool ExportCsv(const QString& path);
    bool ExportPdf(const QString& path);
    // Paints the results list on the printer (a PDF printer too).
    bool Print(QPrinter& printer);

    // The match's results from the store; nothing (with error) when there is no match.
    std::function<std::optional<range::TMatchResults>(QString& error)> Load;
    // File chooser and message; replaceable so that tests need no person.
    std::function<QString(const QString& filter, const QString& name)> AskSaveFile;
    std::function<void(const QString& text)> ShowError;

    QTabWidget* Events = nullptr;
    QPushButton *btnCsv = nullptr, *btnPdf = nullptr, *btnPrint = nullptr;

  private:
    void Fill(QTableWidget& table, const range::TEventRanking& ranking);
    void PrintWithDialog();

    std::map<QString, QTableWidget*> fTables;
};

}  // namespace quorvalix
