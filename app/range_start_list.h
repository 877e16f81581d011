#pragma once

// The start list as a table to edit (lane, bib, name, club, event chosen from the event table),
// imported from and exported to CSV. A list is applied only whole: the checks are those of the
// CSV reader (a bad lane, a duplicate lane or bib, an unknown event), each error naming its row.

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <functional>
#include <vector>

#include "range/start_list.h"

namespace quorvalix {

class TStartListPage : public QWidget {
    Q_OBJECT
  public:
    explicit TStartListPage(QWidget* parent = nullptr);

    enum TColumn { kLane, kBib, kName, kClub, kEvent, kColumns };

    void SetEntries(const std::vector<range::TStartEntry>& entries);
    // Checks the table; the entries when it is good, else nothing and the errors are shown.
    std::optional<std::vector<range::TStartEntry>> Checked();
    // Checks, then hands the list to OnApply; false (errors shown) when either refuses.
    bool Apply();
    // Reads a CSV file into the table; a bad file changes nothing and shows its errors by line.
    bool Import(const QString& path);
    bool Export(const QString& path);
    // The errors shown now, one per line.
    QStringList Errors() const { return fErrors; }

    // Takes the list; false with error when it cannot (a relay runs).
    std::function<bool(std::vector<range::TStartEntry>, QString& error)> OnApply;
    // File choosers; replaceable so that tests need no person. Empty: cancelled.
    std::function<QString()> AskOpenFile;
    std::function<QString()> AskSaveFile;

    QTableWidget* Table = nullptr;
    QPushButton *btnAdd = nullptr, *btnRemove = nullptr, *btnImport = nullptr, *btnExport = nullptr,
                *btnApply = nullptr;
    QLabel* lErrors = nullptr;

  private:
    void ShowErrors(const QStringList& errors);
    void AddRow();

    QStringList fErrors;
};

// A reader's error ("line 3: duplicate bib "7" (also on line 2)") in the window's language, with
// the line given as the table's row when rowOfLine maps it.
QString StartListErrorText(const std::string& error, const std::function<int(int line)>& rowOfLine = {});

}  // namespace quorvalix
