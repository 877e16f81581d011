#pragma once

// The "История обновлений" window: every recorded update attempt in a sortable table, newest
// first, narrowed by target, lane, date and outcome. Reads the store through its own connection
// on the window's thread.

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QWidget>

#include "history/attempt.h"

namespace quorvalix {

namespace history {
class THistoryStore;
}

class THistoryWindow : public QWidget {
    Q_OBJECT
  public:
    // store may be null or unusable: the window then says so and stays empty.
    THistoryWindow(history::THistoryStore* store, QWidget* parent = nullptr);

    // Reads the store again with the current filter.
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
    QStandardItemModel* Model = nullptr;
    QSortFilterProxyModel* Proxy = nullptr;

    // Column of the start time (the initial sort, descending).
    static constexpr int kStartedColumn = 0;

  private:
    history::THistoryStore* fStore;
};

}  // namespace quorvalix
