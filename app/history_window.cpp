/*
 * Builds the history window: a row of filter controls, the table and a status line. The table gets
 * a THistoryTableModel only when the store exists and is usable; otherwise Model stays null and
 * the status line explains why. Each filter control and the refresh button call Reload, which
 * turns the controls into a filter through Filter and hands it to the model. The model's CountRead
 * signal then redraws the status line, and its first PageRead sizes the columns.
 */
#include "app/history_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "app/history_table_model.h"
#include "history/history_store.h"

namespace quorvalix {

// Maps each outcome to the window's translatable text. A value outside the listed cases falls
// through to an empty string.
QString THistoryWindow::ResultText(history::TAttemptResult result) {
    using R = history::TAttemptResult;
    switch (result) {
        case R::Running:
            return tr("идёт");
        case R::Ok:
            return tr("успешно");
        case R::Failed:
            return tr("ошибка");
        case R::Skipped:
            return tr("пропущено");
        case R::Cancelled:
            return tr("отменено");
        case R::Interrupted:
            return tr("прервано");
        case R::Unconfirmed:
            return tr("не подтверждено");
    }
    return {};
}

THistoryWindow::THistoryWindow(history::THistoryStore* store, QWidget* parent)
    : QWidget(parent, Qt::Window), fStore(store) {
    setObjectName("HistoryWindow");
    setWindowTitle(tr("История обновлений"));
    resize(1100, 480);

    edtSerial = new QLineEdit(this);
    edtSerial->setObjectName("edtSerial");
    edtSerial->setPlaceholderText(tr("серийный номер"));
    edtLane = new QLineEdit(this);
    edtLane->setObjectName("edtLane");
    edtLane->setPlaceholderText(tr("щит"));
    edtLane->setMaximumWidth(80);
    chkSince = new QCheckBox(tr("с даты"), this);
    chkSince->setObjectName("chkSince");
    // The date starts thirty days back but narrows the rows only while chkSince is checked.
    edtSince = new QDateEdit(QDate::currentDate().addDays(-30), this);
    edtSince->setObjectName("edtSince");
    edtSince->setCalendarPopup(true);
    edtSince->setDisplayFormat("dd.MM.yyyy");
    chkFailed = new QCheckBox(tr("только неудачные"), this);
    chkFailed->setObjectName("chkFailed");
    btnRefresh = new QPushButton(tr("Обновить список"), this);
    btnRefresh->setObjectName("btnRefresh");

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(tr("Мишень:"), this));
    filters->addWidget(edtSerial, 2);
    filters->addWidget(new QLabel(tr("Щит:"), this));
    filters->addWidget(edtLane);
    filters->addWidget(chkSince);
    filters->addWidget(edtSince);
    filters->addWidget(chkFailed);
    filters->addStretch(1);
    filters->addWidget(btnRefresh);

    Table = new QTableView(this);
    Table->setObjectName("Table");
    // Model is created only here. With a null or unusable store it stays null, and Reload and
    // ShowStatus fall back to the store's warning.
    if (fStore && fStore->Usable()) {
        Model = new THistoryTableModel(*fStore, this);
        Model->SetHeaders({tr("Начало"), tr("Конец"), tr("Мишень"), tr("Серийный номер"), tr("Щит"),
                           tr("Адрес"), tr("Было"), tr("Стало"), tr("Образ"), tr("Результат"), tr("Причина"),
                           tr("Время, с"), tr("Байт"), tr("Блок"), tr("Программа")});
        Table->setModel(Model);
        connect(Model, &THistoryTableModel::CountRead, this, [this] { ShowStatus(); });
        connect(Model, &THistoryTableModel::PageRead, this, [this](qint64 page) {
            // Widths from the first rows on screen only: the others are not read yet.
            if (page == 0) Table->resizeColumnsToContents();
        });
    }
    // Rows have one height: the view then never asks for rows it does not show to size them.
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A precision of 0 makes the header measure only the rows in view, so resizing the columns
    // never asks the model for rows it has not read.
    Table->horizontalHeader()->setResizeContentsPrecision(0);
    Table->setSortingEnabled(true);
    // A descending start time puts the newest attempts first.
    Table->sortByColumn(kStartedColumn, Qt::DescendingOrder);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->verticalHeader()->hide();
    Table->horizontalHeader()->setStretchLastSection(true);
    lStatus = new QLabel(this);
    lStatus->setObjectName("lStatus");

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(Table, 1);
    layout->addWidget(lStatus);

    // The text fields trigger a new query on every keystroke, not only when editing ends.
    const auto reload = [this] { Reload(); };
    connect(edtSerial, &QLineEdit::textChanged, this, reload);
    connect(edtLane, &QLineEdit::textChanged, this, reload);
    connect(chkSince, &QCheckBox::toggled, this, reload);
    connect(edtSince, &QDateEdit::dateChanged, this, reload);
    connect(chkFailed, &QCheckBox::toggled, this, reload);
    connect(btnRefresh, &QPushButton::clicked, this, reload);
    // The sort above has started the first read, with the controls' first filter (none).
    ShowStatus();
}

history::THistoryFilter THistoryWindow::Filter() const {
    history::THistoryFilter filter;
    // Surrounding spaces are trimmed, so " 12AB " filters the same as "12AB".
    filter.serial = edtSerial->text().trimmed().toStdString();
    bool ok = false;
    // Text that is not a whole number, such as "" or "3a", leaves filter.lane untouched; " 7 "
    // gives lane 7.
    const int lane = edtLane->text().trimmed().toInt(&ok);
    if (ok) filter.lane = lane;
    // The bound is the start of the chosen day in local time.
    if (chkSince->isChecked()) filter.since = edtSince->date().startOfDay();
    filter.failedOnly = chkFailed->isChecked();
    return filter;
}

void THistoryWindow::Reload() {
    // The status line is redrawn at once with whatever error or count the model reports right
    // after SetFilter, and again when CountRead arrives.
    if (Model) Model->SetFilter(Filter());
    ShowStatus();
}

void THistoryWindow::ShowStatus() {
    if (!Model) {
        // Without a model the store's own warning is preferred; a null store, or one with no
        // warning, gets the generic text that no history is kept.
        lStatus->setText(fStore && !fStore->Warning().isEmpty() ? fStore->Warning()
                                                                : tr("История обновлений не ведётся"));
        return;
    }
    // An error wins over a count; otherwise a count of 1234 shows as the record line with 1234,
    // and an unknown count leaves the line blank.
    if (!Model->Error().isEmpty())
        lStatus->setText(Model->Error());
    else if (Model->Count())
        lStatus->setText(tr("Записей: %1").arg(*Model->Count()));
    else
        lStatus->clear();  // being counted
}

}  // namespace quorvalix
