#include "app/history_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "app/translation.h"
#include "history/history_store.h"

namespace quorvalix {
namespace {

// The value the table sorts by (numbers as numbers, times as stored text).
constexpr int kSortRole = Qt::UserRole + 1;

QStandardItem* Cell(const QString& text, const QVariant& sortValue = {}) {
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    item->setData(sortValue.isValid() ? sortValue : QVariant(text), kSortRole);
    return item;
}

QStandardItem* NumberCell(const std::optional<int>& v) {
    return v ? Cell(QString::number(*v), *v) : Cell(QString(), -1);
}

QStandardItem* TimeCell(const QDateTime& t) {
    return t.isValid() ? Cell(t.toLocalTime().toString("dd.MM.yyyy HH:mm:ss"), history::StoredTime(t))
                       : Cell(QString());
}

}  // namespace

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

    Model = new QStandardItemModel(this);
    Model->setHorizontalHeaderLabels({tr("Начало"), tr("Конец"), tr("Мишень"), tr("Серийный номер"),
                                      tr("Щит"), tr("Адрес"), tr("Было"), tr("Стало"), tr("Образ"),
                                      tr("Результат"), tr("Причина"), tr("Время, с"), tr("Байт"), tr("Блок"),
                                      tr("Программа")});
    Proxy = new QSortFilterProxyModel(this);
    Proxy->setSourceModel(Model);
    Proxy->setSortRole(kSortRole);
    Table = new QTableView(this);
    Table->setObjectName("Table");
    Table->setModel(Proxy);
    Table->setSortingEnabled(true);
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

    const auto reload = [this] { Reload(); };
    connect(edtSerial, &QLineEdit::textChanged, this, reload);
    connect(edtLane, &QLineEdit::textChanged, this, reload);
    connect(chkSince, &QCheckBox::toggled, this, reload);
    connect(edtSince, &QDateEdit::dateChanged, this, reload);
    connect(chkFailed, &QCheckBox::toggled, this, reload);
    connect(btnRefresh, &QPushButton::clicked, this, reload);
    Reload();
}

history::THistoryFilter THistoryWindow::Filter() const {
    history::THistoryFilter filter;
    filter.serial = edtSerial->text().trimmed().toStdString();
    bool ok = false;
    const int lane = edtLane->text().trimmed().toInt(&ok);
    if (ok) filter.lane = lane;
    if (chkSince->isChecked()) filter.since = edtSince->date().startOfDay();
    filter.failedOnly = chkFailed->isChecked();
    return filter;
}

void THistoryWindow::Reload() {
    Model->removeRows(0, Model->rowCount());
    if (!fStore || !fStore->Usable()) {
        lStatus->setText(fStore && !fStore->Warning().isEmpty() ? fStore->Warning()
                                                                : tr("История обновлений не ведётся"));
        return;
    }
    history::THistoryConnection connection(*fStore);
    QString error;
    const std::vector<history::TAttemptRow> rows = connection.Query(Filter(), &error);
    for (const history::TAttemptRow& r : rows) {
        const history::TAttemptStart& s = r.start;
        const history::TAttemptOutcome& o = r.outcome;
        const QString target = QString::fromStdString(s.ssid.empty() ? s.address : s.ssid);
        Model->appendRow({TimeCell(s.started), TimeCell(o.finished), Cell(target),
                          Cell(QString::fromStdString(s.serial)), NumberCell(s.lane),
                          Cell(QString::fromStdString(s.address)), NumberCell(s.firmwareBefore),
                          NumberCell(o.firmwareAfter), NumberCell(s.imageVersion), Cell(ResultText(o.result)),
                          Cell(FailureText(o.reason)),
                          o.seconds ? Cell(QString::number(*o.seconds, 'f', 1), *o.seconds) : Cell({}, -1.0),
                          Cell(QString::number(o.bytesSent), qulonglong(o.bytesSent)),
                          Cell(s.blockSize ? QString::number(s.blockSize) : QString(), s.blockSize),
                          Cell(QString::fromStdString(s.program))});
    }
    Table->resizeColumnsToContents();
    lStatus->setText(error.isEmpty() ? tr("Записей: %1").arg(rows.size()) : error);
}

}  // namespace quorvalix
