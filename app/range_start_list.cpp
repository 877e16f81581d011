// The start-list editor: the table, its event chooser, the checks and the CSV files.

#include "app/range_start_list.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <set>

#include "app/translation.h"
#include "range/range_event.h"

namespace quorvalix {

namespace {

using range::TStartEntry;

// Passes the view's explicit length, so the bytes need not end with a null character.
QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The event column's editor: the event table as a list to choose from.
class TEventDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Each item shows the code and the event's name, but carries the bare code as its data;
    // setModelData stores only that data, so the cell holds a code that the CSV reader can check.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* combo = new QComboBox(parent);
        combo->setObjectName("cbEvent");
        for (const range::TRangeEvent& e : range::RangeEvents())
            combo->addItem(Text(e.code) + QStringLiteral(" — ") + EventName(e), Text(e.code));
        return combo;
    }
    // Selects the item whose data equals the cell's code, ignoring case (MatchFixedString); an
    // empty or unknown code gives -1, and std::max turns it into the first event instead of an
    // empty choice.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* combo = static_cast<QComboBox*>(editor);
        combo->setCurrentIndex(
            std::max(0, combo->findData(index.data().toString(), Qt::UserRole, Qt::MatchFixedString)));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        model->setData(index, static_cast<QComboBox*>(editor)->currentData().toString());
    }
    static QString EventName(const range::TRangeEvent& e) {
        // The window's language decides which of the event's names is shown.
        return WindowLanguage() == QLatin1String(kSourceLanguage) ? Text(e.nameRu) : Text(e.name);
    }
};

// The captures of pattern, in order, fill %1, %2 ... of text.
struct TErrorPattern {
    const char* pattern;  // the reader's English reason
    const char* text;     // its translation, %1.. the captured parts
};

// The reasons of the start-list reader that an officer meets in practice; the rest stay as the
// reader words them.
constexpr TErrorPattern kErrorPatterns[] = {
    {R"(^duplicate lane (\d+) \(also on line (\d+)\)$)",
     QT_TRANSLATE_NOOP("quorvalix::TStartListPage", "щит %1 уже занят (строка %2)")},
    {R"(^duplicate bib (.*) \(also on line (\d+)\)$)",
     QT_TRANSLATE_NOOP("quorvalix::TStartListPage", "номер %1 уже есть (строка %2)")},
    {R"(^unknown event (.*)$)", QT_TRANSLATE_NOOP("quorvalix::TStartListPage", "неизвестное упражнение %1")},
    {R"(^lane (.*) is not a number from 1 to (\d+)$)",
     QT_TRANSLATE_NOOP("quorvalix::TStartListPage", "щит %1 — не число от 1 до %2")},
    {R"(^missing field: (\w+).*$)", QT_TRANSLATE_NOOP("quorvalix::TStartListPage", "не заполнено поле %1")},
};

}  // namespace

QString StartListErrorText(const std::string& error, const std::function<int(int line)>& rowOfLine) {
    // With no mapping, line numbers are shown as the reader gave them.
    const auto row = [&](int line) { return rowOfLine ? rowOfLine(line) : line; };
    static const QRegularExpression lineRe(QStringLiteral(R"(^line (\d+): (.*)$)"));
    const QString text = QString::fromStdString(error);
    const QRegularExpressionMatch m = lineRe.match(text);
    if (!m.hasMatch()) return text;
    QString reason = m.captured(2);
    for (const TErrorPattern& p : kErrorPatterns) {
        const QRegularExpressionMatch r = QRegularExpression(QString::fromLatin1(p.pattern)).match(reason);
        if (!r.hasMatch()) continue;
        QString translated = TStartListPage::tr(p.text);
        for (int i = 1; i <= r.lastCapturedIndex(); ++i) {
            // "also on line N" is a line as well: the table's row where there is a table.
            const bool isLine =
                QString::fromLatin1(p.pattern).contains(QStringLiteral("line")) && i == r.lastCapturedIndex();
            // Only the two duplicate patterns contain "line", and their last capture is the
            // earlier line, so it is mapped to a row; lanes, bibs and the lane limit go in as
            // captured.
            translated = translated.arg(isLine ? QString::number(row(r.captured(i).toInt())) : r.captured(i));
        }
        reason = translated;
        break;
    }
    return TStartListPage::tr("строка %1: %2").arg(row(m.captured(1).toInt())).arg(reason);
}

TStartListPage::TStartListPage(QWidget* parent) : QWidget(parent) {
    setObjectName("StartListPage");
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    // Takes the member pointer by reference, so each call sets that button member.
    const auto button = [&](QPushButton*& b, const char* name, const QString& text) {
        b = new QPushButton(text, this);
        b->setObjectName(name);
        bar->addWidget(b);
    };
    button(btnAdd, "btnAdd", tr("Добавить строку"));
    button(btnRemove, "btnRemove", tr("Удалить строку"));
    button(btnImport, "btnImport", tr("Загрузить CSV…"));
    button(btnExport, "btnExport", tr("Сохранить CSV…"));
    bar->addStretch(1);
    button(btnApply, "btnApply", tr("Применить"));
    layout->addLayout(bar);

    Table = new QTableWidget(0, kColumns, this);
    Table->setObjectName("tblStartList");
    Table->setHorizontalHeaderLabels(
        {tr("Щит"), tr("Номер"), tr("Фамилия, имя"), tr("Клуб"), tr("Упражнение")});
    Table->horizontalHeader()->setSectionResizeMode(kName, QHeaderView::Stretch);
    Table->horizontalHeader()->setSectionResizeMode(kClub, QHeaderView::Stretch);
    // The delegate is parented to the table and is deleted with it; only the event column gets the
    // chooser.
    Table->setItemDelegateForColumn(kEvent, new TEventDelegate(Table));
    layout->addWidget(Table, 1);

    lErrors = new QLabel(this);
    lErrors->setObjectName("lStartListErrors");
    lErrors->setStyleSheet(QStringLiteral("color: #C01010"));
    lErrors->setWordWrap(true);
    lErrors->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lErrors);

    AskOpenFile = [this] {
        return QFileDialog::getOpenFileName(this, tr("Стартовый список"), {},
                                            tr("CSV (*.csv);;Все файлы (*)"));
    };
    AskSaveFile = [this] {
        return QFileDialog::getSaveFileName(this, tr("Стартовый список"), QStringLiteral("start-list.csv"),
                                            tr("CSV (*.csv)"));
    };
    connect(btnAdd, &QPushButton::clicked, this, [this] { AddRow(); });
    // The selection yields one index per cell, so the set removes duplicate rows and sorts them;
    // removing from the highest row down keeps the lower rows still to remove in place (rows 1 and
    // 3: remove 3, then 1).
    connect(btnRemove, &QPushButton::clicked, this, [this] {
        std::set<int> rows;
        for (const QModelIndex& i : Table->selectionModel()->selectedIndexes())
            rows.insert(i.row());
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            Table->removeRow(*it);
    });
    connect(btnImport, &QPushButton::clicked, this, [this] {
        if (const QString path = AskOpenFile(); !path.isEmpty()) Import(path);
    });
    connect(btnExport, &QPushButton::clicked, this, [this] {
        if (const QString path = AskSaveFile(); !path.isEmpty()) Export(path);
    });
    connect(btnApply, &QPushButton::clicked, this, [this] { Apply(); });
}

// The lane is the highest lane typed so far plus one; a cell that does not parse counts as 0.
// Lanes 1, 2, 5 give 6. The first row takes the first event of the event table. The cursor lands
// on the bib, the first field to type.
void TStartListPage::AddRow() {
    const int row = Table->rowCount();
    Table->insertRow(row);
    // The next free lane, and the event of the row above: lists are typed lane after lane.
    int lane = 0;
    for (int r = 0; r < row; ++r)
        if (const auto* item = Table->item(r, kLane)) lane = std::max(lane, item->text().toInt());
    Table->setItem(row, kLane, new QTableWidgetItem(QString::number(lane + 1)));
    const QTableWidgetItem* above = row > 0 ? Table->item(row - 1, kEvent) : nullptr;
    Table->setItem(row, kEvent,
                   new QTableWidgetItem(above ? above->text() : Text(range::RangeEvents().front().code)));
    Table->setCurrentCell(row, kBib);
}

void TStartListPage::SetEntries(const std::vector<TStartEntry>& entries) {
    // Clearing first drops every old item, so no cell of the previous list survives the resize.
    Table->setRowCount(0);
    Table->setRowCount(int(entries.size()));
    for (int r = 0; r < int(entries.size()); ++r) {
        const TStartEntry& e = entries[size_t(r)];
        // Must follow the TColumn order, since c indexes both this array and the table's columns.
        const QString cells[kColumns] = {QString::number(e.lane), QString::fromStdString(e.bib),
                                         QString::fromStdString(e.name), QString::fromStdString(e.club),
                                         QString::fromStdString(e.event)};
        for (int c = 0; c < kColumns; ++c)
            Table->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
}

// Empty rows are skipped, so rowOfEntry records the 1-based table row of each entry. The errors
// can then name table rows rather than CSV lines.
std::optional<std::vector<TStartEntry>> TStartListPage::Checked() {
    // The table goes through the CSV reader, so that its rules are the file's rules exactly.
    std::vector<TStartEntry> typed;
    std::vector<int> rowOfEntry;
    for (int r = 0; r < Table->rowCount(); ++r) {
        QString cells[kColumns];
        bool any = false;
        for (int c = 0; c < kColumns; ++c) {
            const QTableWidgetItem* item = Table->item(r, c);
            cells[c] = item ? item->text().trimmed() : QString();
            // Lane and event are not counted, because AddRow fills them in before anything is
            // typed.
            any = any || (c != kLane && c != kEvent && !cells[c].isEmpty());
        }
        if (!any) continue;  // an empty row (lane and event are filled in for new rows)
        bool isNumber = false;
        // A lane that does not parse goes in as 0, leaving the judgement to the reader.
        const int lane = cells[kLane].toInt(&isNumber);
        typed.push_back({isNumber ? lane : 0, cells[kBib].toStdString(), cells[kName].toStdString(),
                         cells[kClub].toStdString(), cells[kEvent].toStdString()});
        rowOfEntry.push_back(r + 1);
    }
    const range::TStartListRead read = range::ReadStartList(range::StartListCsv(typed));
    if (read.Ok()) {
        ShowErrors({});
        return read.entries;
    }
    // Line 1 of that CSV is its header; line n + 1 is the n-th entry.
    const auto rowOf = [&](int line) {
        return line >= 2 && line - 2 < int(rowOfEntry.size()) ? rowOfEntry[size_t(line - 2)] : line;
    };
    QStringList errors;
    for (const std::string& e : read.errors)
        errors << StartListErrorText(e, rowOf);
    // A rejected list with no entries gets one message saying it is empty, in place of the
    // reader's errors.
    if (typed.empty()) errors = QStringList{tr("В списке нет ни одного участника")};
    ShowErrors(errors);
    return std::nullopt;
}

// With no OnApply set, a list that passes the checks counts as applied.
bool TStartListPage::Apply() {
    auto entries = Checked();
    if (!entries) return false;
    QString error;
    if (OnApply && !OnApply(std::move(*entries), error)) {
        ShowErrors({tr("Список не применён: %1").arg(error)});
        return false;
    }
    return true;
}

// The file's errors keep their CSV line numbers: no table rows exist for them yet. On failure the
// table is left as it was.
bool TStartListPage::Import(const QString& path) {
    const range::TStartListRead read = range::LoadStartList(path);
    if (!read.Ok()) {
        QStringList errors{tr("Файл %1 не загружен:").arg(path)};
        for (const std::string& e : read.errors)
            errors << StartListErrorText(e);
        ShowErrors(errors);
        return false;
    }
    SetEntries(read.entries);
    ShowErrors({});
    return true;
}

// Saves the entries as the reader returned them, and only when the whole table passes the checks.
bool TStartListPage::Export(const QString& path) {
    const auto entries = Checked();
    if (!entries) return false;
    std::string error;
    if (!range::SaveStartList(path, *entries, error)) {
        ShowErrors({QString::fromStdString(error)});
        return false;
    }
    return true;
}

// An empty list clears the label; fErrors backs Errors().
void TStartListPage::ShowErrors(const QStringList& errors) {
    fErrors = errors;
    lErrors->setText(errors.join('\n'));
}

}  // namespace quorvalix
