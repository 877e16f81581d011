/*
 * Turns each request into a job on a history thread that finishes its queue when destroyed.
 * Tickets are handed out at once on the owner thread. The row ids they stand for are stored and
 * taken only by jobs, and the jobs' order puts a Begin's id in place before its Finish looks for
 * it.
 */
#include "history/history_writer.h"

#include <QDateTime>

#include "history/history_store.h"
#include "history/history_thread.h"

namespace quorvalix::history {

THistoryWriter::THistoryWriter(THistoryStore* store) {
    if (store) fThread = std::make_unique<THistoryThread>(*store, THistoryThread::TAtEnd::Finish);
}

THistoryWriter::~THistoryWriter() = default;

THistoryWriter::TTicket THistoryWriter::Begin(TAttemptStart start) {
    const TTicket ticket = fNextTicket++;
    // Stamped when asked for, not when the thread gets to it.
    if (!start.started.isValid()) start.started = QDateTime::currentDateTimeUtc();
    Queue([this, ticket, start = std::move(start)](THistoryConnection& db) {
        // When Begin writes nothing, no id is kept, and Finish later writes the whole row at once.
        if (const auto id = db.Begin(start)) fIds[ticket] = *id;
    });
    return ticket;
}

void THistoryWriter::Finish(TTicket ticket, TAttemptStart start, TAttemptOutcome outcome) {
    if (!outcome.finished.isValid()) outcome.finished = QDateTime::currentDateTimeUtc();
    Queue([this, ticket, start = std::move(start), outcome = std::move(outcome)](THistoryConnection& db) {
        std::optional<int64_t> id;
        if (const auto it = fIds.find(ticket); it != fIds.end()) {
            id = it->second;
            // Erased once used, so the map holds only unfinished rows.
            fIds.erase(it);
        }
        db.Finish(id, start, outcome);
    });
}

void THistoryWriter::CompleteAfterRestart(std::string serial, uint32_t otaStatus, uint32_t otaResult,
                                          int firmwareAfter, std::string otaFailure) {
    Queue([=](THistoryConnection& db) {
        db.CompleteAfterRestart(serial, otaStatus, otaResult, firmwareAfter, otaFailure);
    });
}

void THistoryWriter::Queue(std::function<void(THistoryConnection&)> write) {
    if (!fThread) return;
    fThread->Queue([this, write = std::move(write)](THistoryConnection& db) {
        write(db);
        fThread->ToOwner([this] {
            if (OnWritten) OnWritten();
        });
    });
}

void THistoryWriter::Flush() {
    if (fThread) fThread->Flush();
}

}  // namespace quorvalix::history
