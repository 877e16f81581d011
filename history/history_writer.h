#pragma once

// Writes update attempts to the history from a thread of its own, in the order they were asked
// for, so that the thread that asks (a window's) never waits on the file: another program may hold
// it for seconds, and the history's busy time-out is counted in seconds.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "history/attempt.h"

namespace quorvalix::history {

class THistoryConnection;
class THistoryStore;
class THistoryThread;

// Create, use and destroy it on one thread (the owner): every call returns at once. OnWritten
// runs on the owner thread, from its event loop, after each write.
class THistoryWriter {
  public:
    // A row begun here, to be finished later.
    using TTicket = uint64_t;

    // store may be null (no history): then nothing is written.
    explicit THistoryWriter(THistoryStore* store);
    // Makes every write asked for so far, then stops the thread.
    ~THistoryWriter();
    THistoryWriter(const THistoryWriter&) = delete;
    THistoryWriter& operator=(const THistoryWriter&) = delete;

    // The row in state "running", started now (unless start says when).
    TTicket Begin(TAttemptStart start);
    // Completes the row of the ticket, finished now (unless outcome says when).
    void Finish(TTicket ticket, TAttemptStart start, TAttemptOutcome outcome);
    // See THistoryConnection::CompleteAfterRestart.
    void CompleteAfterRestart(std::string serial, uint32_t otaStatus, uint32_t otaResult, int firmwareAfter,
                              std::string otaFailure);
    // Blocks until every write asked for so far has been made (tests).
    void Flush();

    std::function<void()> OnWritten;

  private:
    void Queue(std::function<void(THistoryConnection&)> write);

    TTicket fNextTicket = 1;
    // Row ids by ticket: touched by the writes only, on the writing thread.
    std::map<TTicket, int64_t> fIds;
    std::unique_ptr<THistoryThread> fThread;  // last: it goes first
};

}  // namespace quorvalix::history
