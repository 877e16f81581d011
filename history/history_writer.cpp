#include "history/history_writer.h"

#include <QDateTime>

#include "history/history_store.h"

namespace quorvalix::history {

THistoryWriter::THistoryWriter(THistoryStore* store) : fStore(store) {
    if (fStore) fThread = std::thread([this] { Run(); });
}

THistoryWriter::~THistoryWriter() {
    if (!fThread.joinable()) return;
    {
        platform::TMutexLock lock(fLock);
        fStop = true;
    }
    fChanged.notify_all();
    // The writes go on to the end; only the notices to this thread are dropped.
    fHandOver.Cancel();
    fThread.join();
}

THistoryWriter::TTicket THistoryWriter::Begin(TAttemptStart start) {
    const TTicket ticket = fNextTicket++;
    if (!start.started.isValid()) start.started = QDateTime::currentDateTimeUtc();
    Queue([this, ticket, start = std::move(start)](THistoryConnection& db) {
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

void THistoryWriter::Queue(TWrite write) {
    if (!fThread.joinable()) return;
    {
        platform::TMutexLock lock(fLock);
        fQueue.push_back(std::move(write));
    }
    fChanged.notify_all();
}

void THistoryWriter::Flush() {
    platform::TMutexLock lock(fLock);
    fChanged.Wait(lock, [this]() QX_REQUIRES(fLock) { return fQueue.empty() && !fBusy; });
}

void THistoryWriter::Run() {
    // The connection belongs to this thread: made, used and closed here.
    THistoryConnection db(*fStore);
    for (;;) {
        TWrite write;
        {
            platform::TMutexLock lock(fLock);
            fChanged.Wait(lock, [this]() QX_REQUIRES(fLock) { return fStop || !fQueue.empty(); });
            if (fQueue.empty()) break;  // stopping, and nothing left to write
            write = std::move(fQueue.front());
            fQueue.pop_front();
            fBusy = true;
        }
        write(db);
        bool idle = false;
        {
            platform::TMutexLock lock(fLock);
            fBusy = false;
            idle = fQueue.empty();
        }
        fChanged.notify_all();
        if (idle)
            fHandOver.Post([this] {
                if (OnWritten) OnWritten();
            });
    }
    fHandOver.Finish();
}

}  // namespace quorvalix::history
