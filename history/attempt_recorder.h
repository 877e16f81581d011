#pragma once

// The hook an update flow calls: Begin just before the first block goes out, Finish on every way
// out. Records nothing without a store, and never fails the flow.

#include <memory>
#include <optional>

#include "history/attempt.h"

namespace quorvalix::history {

class THistoryStore;
class THistoryConnection;

// One attempt of one target. Use it on one thread (it opens that thread's own connection).
class TAttemptRecorder {
  public:
    explicit TAttemptRecorder(THistoryStore* store);
    ~TAttemptRecorder();
    TAttemptRecorder(const TAttemptRecorder&) = delete;
    TAttemptRecorder& operator=(const TAttemptRecorder&) = delete;

    // Writes the row in state "running".
    void Begin(const TAttemptStart& start);
    // Completes the row (or writes it whole when Begin never ran). Later calls are ignored.
    void Finish(const TAttemptStart& start, const TAttemptOutcome& outcome);

  private:
    bool Connect();

    THistoryStore* fStore;
    std::unique_ptr<THistoryConnection> fConnection;
    std::optional<int64_t> fId;
    bool fFinished = false;
};

}  // namespace quorvalix::history
