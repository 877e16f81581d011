#include "history/history_reader.h"

#include "history/history_store.h"

namespace quorvalix::history {

THistoryReader::THistoryReader(THistoryStore& store, TDone done)
    : fStore(store), fDone(std::move(done)), fThread([this] { Run(); }) {}

THistoryReader::~THistoryReader() {
    fHandOver.Cancel();
    {
        platform::TMutexLock lock(fLock);
        fStop = true;
    }
    fWake.notify_one();
    fThread.join();
}

void THistoryReader::Request(THistoryRequest request) {
    if (request.generation > fNewest.load()) fNewest = request.generation;
    ++fPending;
    {
        platform::TMutexLock lock(fLock);
        fQueue.push_back(std::move(request));
    }
    fWake.notify_one();
}

int THistoryReader::Pending() const {
    return fPending;
}

THistoryResult THistoryReader::Read(THistoryConnection& connection, const THistoryRequest& request) {
    THistoryResult result{.request = request};
    if (request.generation < fNewest.load()) {
        result.error = QStringLiteral("superseded");
        return result;
    }
    if (request.count) {
        THistoryFilter all = request.filter;
        all.offset = 0;
        all.limit = 0;
        result.count = connection.Count(all, &result.error);
    } else {
        connection.ForEach(
            request.filter, [&](const TAttemptRow& r) { return result.rows.push_back(r), true; },
            &result.error);
    }
    return result;
}

void THistoryReader::Run() {
    // A Qt SQL connection belongs to the thread that opened it: this one's lives here.
    THistoryConnection connection(fStore);
    for (;;) {
        THistoryRequest request;
        {
            platform::TMutexLock lock(fLock);
            fWake.Wait(lock, [this]() QX_REQUIRES(fLock) { return fStop || !fQueue.empty(); });
            if (fStop) break;
            request = std::move(fQueue.front());
            fQueue.pop_front();
        }
        auto result = std::make_shared<THistoryResult>(Read(connection, request));
        fHandOver.Post([this, result] {
            --fPending;
            if (fDone) fDone(*result);
        });
    }
    fHandOver.Finish();
}

}  // namespace quorvalix::history
