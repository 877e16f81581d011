#include "history/attempt_recorder.h"

#include "history/history_store.h"

namespace quorvalix::history {

TAttemptRecorder::TAttemptRecorder(THistoryStore* store) : fStore(store) {}

TAttemptRecorder::~TAttemptRecorder() = default;

bool TAttemptRecorder::Connect() {
    if (!fStore || !fStore->Usable()) return false;
    if (!fConnection) fConnection = std::make_unique<THistoryConnection>(*fStore);
    return fConnection->Ok();
}

void TAttemptRecorder::Begin(const TAttemptStart& start) {
    if (fId || fFinished || !Connect()) return;
    fId = fConnection->Begin(start);
}

void TAttemptRecorder::Finish(const TAttemptStart& start, const TAttemptOutcome& outcome) {
    if (fFinished) return;
    fFinished = true;
    if (Connect()) fConnection->Finish(fId, start, outcome);
}

}  // namespace quorvalix::history
