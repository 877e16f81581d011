#pragma once

// The update history window's table over the store, read lazily: the row count comes from a
// count(*) query, rows come in pages of the current filter and order read by a
// history::THistoryReader on its own thread, and only the pages near what the view shows are
// held. Filtering and sorting are SQL. This is the pattern for every view of stored records.
//
// Lives on the window's thread. A page not yet read shows empty cells until it arrives.

#include <QAbstractTableModel>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "history/attempt.h"

namespace quorvalix {

namespace history {
class THistoryStore;
class THistoryReader;
struct THistoryResult;
}  // namespace history

class THistoryTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // Rows read per query, and pages held at most (the least recently shown go first).
    static constexpr int kPageRows = 200;
    static constexpr size_t kKeptPages = 16;

    // The store must outlive the model and be usable.
    THistoryTableModel(history::THistoryStore& store, QObject* parent = nullptr);
    ~THistoryTableModel() override;

    void SetHeaders(const QStringList& headers);
    // Reads the count and the first page again with this filter (its order is the model's own).
    void SetFilter(const history::THistoryFilter& filter);
    void Reload();

    // The filter's row count; nullopt until the count has been read (or when it failed).
    std::optional<int64_t> Count() const { return fCount; }
    // The last read error, empty when none.
    const QString& Error() const { return fError; }
    // The count is known and no page asked for is still being read.
    bool Settled() const;
    // The stored row shown at row, when its page has been read.
    const history::TAttemptRow* Row(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Sorting is a new query in the column's order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  signals:
    // The count was read (or failed): the status line changes.
    void CountRead();
    // A page of rows was read (0: the first of a new filter or order).
    void PageRead(qint64 page);

  private:
    struct TPage {
        std::vector<history::TAttemptRow> rows;
        uint64_t lastUse = 0;
    };
    void Ask(int64_t page) const;
    void Arrived(history::THistoryResult& result);
    void Forget();

    history::THistoryStore& fStore;
    std::unique_ptr<history::THistoryReader> fReader;
    QStringList fHeaders;
    history::THistoryFilter fFilter;
    uint64_t fGeneration = 0;
    std::optional<int64_t> fCount;
    bool fCountAsked = false;
    QString fError;
    // Filled from const data(): what the view asks for decides what is read.
    mutable std::map<int64_t, TPage> fPages;
    mutable std::set<int64_t> fAsked;
    mutable uint64_t fUse = 0;
};

}  // namespace quorvalix
