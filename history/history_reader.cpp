#include "history/history_reader.h"

#include "history/history_store.h"

namespace quorvalix::history {

THistoryReader::THistoryReader(THistoryStore& store, TDone done)
    : fDone(std::move(done)), fThread(store, THistoryThread::TAtEnd::Drop) {}

void THistoryReader::Request(THistoryRequest request) {
    if (request.generation > fNewest.load()) fNewest = request.generation;
    ++fPending;
    fThread.Queue([this, request = std::move(request)](THistoryConnection& connection) {
        auto result = std::make_shared<THistoryResult>(Read(connection, request));
        fThread.ToOwner([this, result] {
            --fPending;
            if (fDone) fDone(*result);
        });
    });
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

}  // namespace quorvalix::history
