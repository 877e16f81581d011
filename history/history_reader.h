#pragma once

// Reads the history for a window on a thread of its own: pages of rows and counts, so that the
// window's thread never waits for SQL, whatever the size of the file.
//
// THistoryReader is created, fed and destroyed on its owner thread (the window's). Requests run in
// order on a THistoryThread, and each result is handed to the owner from its event loop. A request of an
// older generation than the newest one asked is dropped unread: a changed filter or order makes every page
// still waiting useless. The destructor cancels the hand-over, then stops and joins the thread; no result
// runs after it.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "history/attempt.h"
#include "history/history_thread.h"

namespace quorvalix::history {

class THistoryConnection;
class THistoryStore;

struct THistoryRequest {
    uint64_t generation = 0;
    THistoryFilter filter;  // with the page's offset and limit
    bool count = false;     // a count(*) of the filter instead of rows
};

struct THistoryResult {
    THistoryRequest request;
    std::vector<TAttemptRow> rows;
    std::optional<int64_t> count;
    QString error;  // empty: read
};

class THistoryReader {
  public:
    using TDone = std::function<void(THistoryResult&)>;

    // The store must outlive the reader. done runs on the owner thread.
    THistoryReader(THistoryStore& store, TDone done);
    THistoryReader(const THistoryReader&) = delete;
    THistoryReader& operator=(const THistoryReader&) = delete;

    // Queues a request; waiting requests of older generations are dropped.
    void Request(THistoryRequest request);
    // Requests queued or being read now (0: every result has been handed over or dropped).
    int Pending() const;

  private:
    THistoryResult Read(THistoryConnection& connection, const THistoryRequest& request);

    TDone fDone;
    std::atomic<uint64_t> fNewest{0};
    // Owner thread only: requested and not yet handed back.
    int fPending = 0;
    THistoryThread fThread;  // last: it goes first, dropping what is still queued
};

}  // namespace quorvalix::history
