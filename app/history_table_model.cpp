/*
 * Presents the update-attempt history as a lazily paged Qt table. A background THistoryReader
 * answers requests: one for the row count after each reload, then one per page of kPageRows rows
 * as data() touches rows not yet loaded. Every request carries fGeneration, and Forget bumps it,
 * so Arrived drops answers for a filter or order no longer shown. Loaded pages are capped at
 * kKeptPages, and the least recently used page is evicted. kColumns maps each column to its sort
 * order and its cell text.
 */
#include "app/history_table_model.h"

#include <algorithm>
#include <climits>

#include "app/history_window.h"
#include "app/translation.h"
#include "history/history_reader.h"
#include "history/history_store.h"

namespace quorvalix {
namespace {

using history::TAttemptOrder;
using history::TAttemptRow;

// Absent values show as empty cells.
QString Number(const std::optional<int>& v) {
    return v ? QString::number(*v) : QString();
}

QString Time(const QDateTime& t) {
    // Invalid times show empty; valid ones are shown in local time.
    return t.isValid() ? t.toLocalTime().toString("dd.MM.yyyy HH:mm:ss") : QString();
}

// The table's columns, left to right: the order each sorts by, and its text.
struct TColumn {
    TAttemptOrder order;
    QString (*text)(const TAttemptRow&);
};
const TColumn kColumns[] = {
    {TAttemptOrder::Started, [](const TAttemptRow& r) { return Time(r.start.started); }},
    {TAttemptOrder::Finished, [](const TAttemptRow& r) { return Time(r.outcome.finished); }},
    {TAttemptOrder::Target,
     [](const TAttemptRow& r) {
         // The target column falls back to the address when no SSID was recorded.
         return QString::fromStdString(r.start.ssid.empty() ? r.start.address : r.start.ssid);
     }},
    {TAttemptOrder::Serial, [](const TAttemptRow& r) { return QString::fromStdString(r.start.serial); }},
    {TAttemptOrder::Lane, [](const TAttemptRow& r) { return Number(r.start.lane); }},
    {TAttemptOrder::Address, [](const TAttemptRow& r) { return QString::fromStdString(r.start.address); }},
    {TAttemptOrder::FirmwareBefore, [](const TAttemptRow& r) { return Number(r.start.firmwareBefore); }},
    {TAttemptOrder::FirmwareAfter, [](const TAttemptRow& r) { return Number(r.outcome.firmwareAfter); }},
    {TAttemptOrder::ImageVersion, [](const TAttemptRow& r) { return Number(r.start.imageVersion); }},
    {TAttemptOrder::Result,
     [](const TAttemptRow& r) { return THistoryWindow::ResultText(r.outcome.result); }},
    {TAttemptOrder::Reason, [](const TAttemptRow& r) { return FailureText(r.outcome.reason); }},
    {TAttemptOrder::Seconds,
     [](const TAttemptRow& r) {
         // Seconds with one decimal, or empty when not recorded.
         return r.outcome.seconds ? QString::number(*r.outcome.seconds, 'f', 1) : QString();
     }},
    {TAttemptOrder::BytesSent, [](const TAttemptRow& r) { return QString::number(r.outcome.bytesSent); }},
    {TAttemptOrder::BlockSize,
     [](const TAttemptRow& r) { return r.start.blockSize ? QString::number(r.start.blockSize) : QString(); }},
    {TAttemptOrder::Program, [](const TAttemptRow& r) { return QString::fromStdString(r.start.program); }},
};

}  // namespace

THistoryTableModel::THistoryTableModel(history::THistoryStore& store, QObject* parent)
    : QAbstractTableModel(parent), fStore(store) {
    // Each result the reader produces is passed to Arrived.
    fReader = std::make_unique<history::THistoryReader>(
        store, [this](history::THistoryResult& result) { Arrived(result); });
}

// The reader goes first: it joins its thread, and no result arrives afterwards.
THistoryTableModel::~THistoryTableModel() {
    fReader.reset();
}

void THistoryTableModel::SetHeaders(const QStringList& headers) {
    fHeaders = headers;
    // Signals every column, since any header may have changed.
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void THistoryTableModel::SetFilter(const history::THistoryFilter& filter) {
    // Order and direction belong to sort(), and paging belongs to Ask, so the caller's order,
    // offset and limit are discarded.
    const TAttemptOrder order = fFilter.order;
    const bool descending = fFilter.descending;
    fFilter = filter;
    fFilter.order = order;
    fFilter.descending = descending;
    fFilter.offset = 0;
    fFilter.limit = 0;
    Reload();
}

void THistoryTableModel::Forget() {
    // Bumping the generation makes every request still in flight stale.
    ++fGeneration;
    fPages.clear();
    fAsked.clear();
    fCount.reset();
    fError.clear();
}

void THistoryTableModel::Reload() {
    beginResetModel();
    Forget();
    endResetModel();
    // fCountAsked tells sort() that a reload has already been asked for.
    fCountAsked = true;
    fReader->Request({.generation = fGeneration, .filter = fFilter, .count = true});
    // Page 0 is asked at once along with the count, so the first rows need not wait for the view.
    Ask(0);
}

void THistoryTableModel::sort(int column, Qt::SortOrder order) {
    // Columns out of range are ignored.
    if (column < 0 || column >= columnCount()) return;
    const bool descending = order == Qt::DescendingOrder;
    // The view sorts again when sorting is switched on; the rows it has are in that order already.
    if (fCountAsked && fFilter.order == kColumns[column].order && fFilter.descending == descending) return;
    fFilter.order = kColumns[column].order;
    fFilter.descending = descending;
    Reload();
}

bool THistoryTableModel::Settled() const {
    // True once a reload has been asked and the reader has no request pending.
    return fCountAsked && fReader->Pending() == 0;
}

void THistoryTableModel::Ask(int64_t page) const {
    // A page already loaded or already asked for is not requested again. This runs from const
    // data(), so the state it changes must be mutable.
    if (fAsked.count(page) || fPages.count(page)) return;
    fAsked.insert(page);
    history::THistoryFilter filter = fFilter;
    // The offset is counted in rows: page 3 starts at 3 * kPageRows.
    filter.offset = page * kPageRows;
    filter.limit = kPageRows;
    fReader->Request({.generation = fGeneration, .filter = filter});
}

void THistoryTableModel::Arrived(history::THistoryResult& result) {
    if (result.request.generation != fGeneration) return;  // for a filter or order no longer shown
    // An error stays until the next reload; a later result without one does not clear it.
    if (!result.error.isEmpty()) fError = result.error;
    if (result.request.count) {
        // Rows appear only now: before, the view has nothing to ask pages for.
        beginResetModel();
        fCount = result.count;
        endResetModel();
        emit CountRead();
        return;
    }
    // The page number is recovered from the offset that Ask set.
    const int64_t page = result.request.filter.offset / kPageRows;
    fAsked.erase(page);
    fPages[page] = {std::move(result.rows), ++fUse};
    // Pages the view has scrolled away from go first.
    while (fPages.size() > kKeptPages) {
        auto oldest = fPages.begin();
        for (auto it = fPages.begin(); it != fPages.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        fPages.erase(oldest);
    }
    const int first = int(page * kPageRows);
    // The range is clipped to the count, so a last, partial page signals only the rows the view
    // has.
    const int last = std::min(rowCount(), first + kPageRows) - 1;
    if (last >= first) emit dataChanged(index(first, 0), index(last, columnCount() - 1));
    emit PageRead(page);
}

const history::TAttemptRow* THistoryTableModel::Row(int row) const {
    // Rows out of range give null. A page not yet loaded is asked for and also gives null until
    // its dataChanged arrives.
    if (row < 0 || row >= rowCount()) return nullptr;
    const int64_t page = row / kPageRows;
    const auto it = fPages.find(page);
    if (it == fPages.end()) {
        Ask(page);
        return nullptr;
    }
    // Touching a row marks its page as recently used, which protects it from eviction.
    it->second.lastUse = ++fUse;
    const size_t at = size_t(row % kPageRows);
    // Rows written since the count may make a page shorter than the count says.
    return at < it->second.rows.size() ? &it->second.rows[at] : nullptr;
}

int THistoryTableModel::rowCount(const QModelIndex& parent) const {
    // Zero rows until the count arrives; counts above INT_MAX are clipped.
    return parent.isValid() || !fCount ? 0 : int(std::min<int64_t>(*fCount, INT_MAX));
}

int THistoryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(std::size(kColumns));
}

QVariant THistoryTableModel::data(const QModelIndex& index, int role) const {
    // Only display text is offered; other roles get an empty variant.
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const TAttemptRow* row = Row(index.row());
    // A row not loaded yet shows an empty string for now.
    return row ? kColumns[index.column()].text(*row) : QString();
}

QVariant THistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // QStringList::value gives an empty string for sections without a header.
    return fHeaders.value(section);
}

}  // namespace quorvalix
