#pragma once

// The "История обновлений" window: every recorded update attempt in a sortable table, newest
// first, narrowed by target, lane, date and outcome. The table reads the store lazily, page by
// page, on a reader thread (THistoryTableModel); sorting and filtering are SQL.

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

#include "history/attempt.h"

namespace quorvalix {

class THistoryTableModel;

namespace history {
class THistoryStore;
}

class THistoryWindow : public QWidget {
    Q_OBJECT
  public:
    // store may be null or unusable: the window then says so and stays empty.
    THistoryWindow(history::THistoryStore* store, QWidget* parent = nullptr);

    // Reads the store again with the current filter (the rows arrive from the reader thread).
    void Reload();
    // The filter the controls describe.
    history::THistoryFilter Filter() const;
    // The window's text for an outcome ("успешно", "ошибка", ...).
    static QString ResultText(history::TAttemptResult result);

    QLineEdit* edtSerial = nullptr;
    QLineEdit* edtLane = nullptr;
    QCheckBox* chkSince = nullptr;
    QDateEdit* edtSince = nullptr;
    QCheckBox* chkFailed = nullptr;
    QPushButton* btnRefresh = nullptr;
    QTableView* Table = nullptr;
    QLabel* lStatus = nullptr;
    // Null when the store cannot be used.
    THistoryTableModel* Model = nullptr;

    // Column of the start time (the initial sort, descending).
    static constexpr int kStartedColumn = 0;

  private:
    void ShowStatus();

    history::THistoryStore* fStore;
};

}  // namespace quorvalix
