#pragma once

// The update history kept in a SQLite file on the operator's machine: one row per update attempt,
// written by the window and by any number of command-line runs at once.
//
// THistoryStore prepares the file once per program (creates it owner-only, refuses a database of
// another program without touching it, moves a file at the default path that is not a database
// at all aside, migrates older layouts, marks rows of dead writers "interrupted") and then
// only holds the path and the warn-once state; it may be shared by every thread. Each thread that
// reads or writes makes its own THistoryConnection (a Qt SQL connection belongs to the thread that
// opened it). A store that cannot be used never stops an update: every write reports failure
// quietly, and the first problem is reported once through the warning handler.

#include <QSqlDatabase>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "history/attempt.h"
#include "history/sqlite_file.h"
#include "platform/mutex.h"

namespace quorvalix::history {

// Where the programs keep the history, and whether that place is their own.
using THistoryPlace = TSqlitePlace;

class THistoryStore {
  public:
    // The layout this build writes (PRAGMA user_version). Older files are migrated on open; a file
    // from a newer build is left untouched and not written.
    static constexpr int kSchemaVersion = 2;
    // How long a writer waits for another one to finish before it gives up.
    static constexpr int kBusyTimeoutMs = kSqliteBusyTimeoutMs;

    // Prepares the store at path on the calling thread. warn receives at most one line, on any
    // thread, the first time the store turns out unusable or was repaired.
    explicit THistoryStore(QString path, std::function<void(const QString&)> warn = {},
                           TNotADatabase notADatabase = TNotADatabase::Refuse);
    explicit THistoryStore(const THistoryPlace& place, std::function<void(const QString&)> warn = {})
        : THistoryStore(place.path, std::move(warn), place.notADatabase) {}
    THistoryStore(const THistoryStore&) = delete;
    THistoryStore& operator=(const THistoryStore&) = delete;

    const QString& Path() const { return fPath; }
    bool Usable() const { return fUsable.load(); }
    // The warning given so far (empty: none).
    QString Warning() const;
    // Rows found "running" with their writer gone and marked "interrupted" by this open.
    int InterruptedOnOpen() const { return fInterruptedOnOpen; }
    // Where a file that was not a history went (empty: nowhere).
    const QString& MovedAside() const { return fMovedAside; }

    // Turns the store off for this program and warns (once) with the reason.
    void Disable(const QString& why);
    // Warns once; later calls are dropped.
    void Warn(const QString& text);

  private:
    bool Prepare();
    void MarkInterrupted(QSqlDatabase& db);

    QString fPath;
    std::function<void(const QString&)> fWarnHandler;
    std::atomic<bool> fUsable{false};
    std::atomic<bool> fWarned{false};
    mutable platform::TMutex fWarningLock;
    QString fWarning QX_GUARDED_BY(fWarningLock);
    TNotADatabase fNotADatabase;
    QString fMovedAside;
    int fInterruptedOnOpen = 0;
};

// One thread's link to the store. Create, use and destroy it on one thread.
class THistoryConnection {
  public:
    explicit THistoryConnection(THistoryStore& store);
    ~THistoryConnection();
    THistoryConnection(const THistoryConnection&) = delete;
    THistoryConnection& operator=(const THistoryConnection&) = delete;

    bool Ok() const { return fDb.isOpen(); }
    // Writes the row of an attempt that is about to send its first block, in state "running" with
    // this process's id. nullopt when the store is not usable.
    std::optional<int64_t> Begin(const TAttemptStart& start);
    // Completes the row begun under id with everything known now; without an id (the attempt
    // ended before its first block) writes the whole row at once. false when nothing was written.
    bool Finish(std::optional<int64_t> id, const TAttemptStart& start, const TAttemptOutcome& outcome);
    // After a target has restarted and been reached again: the outcome it reports and the firmware
    // it runs. The newest "unconfirmed" attempt on it from this machine becomes ok, or failed when
    // otaFailure says why (the target's stored outcome) or the firmware is not the image's.
    // Without one, they are written to this process's newest attempt on it that sent the whole
    // image and has neither yet. false when there is no such attempt.
    bool CompleteAfterRestart(const std::string& serial, uint32_t otaStatus, uint32_t otaResult,
                              int firmwareAfter, const std::string& otaFailure = {});
    // The rows the filter selects, in its order (newest first unless it says otherwise); empty
    // on any error (error says why).
    std::vector<TAttemptRow> Query(const THistoryFilter& filter, QString* error = nullptr);
    // The same rows handed over one at a time as they are read, so that the memory used does not
    // grow with their number; row returns false to stop. false on an error (error says why).
    bool ForEach(const THistoryFilter& filter, const std::function<bool(const TAttemptRow&)>& row,
                 QString* error = nullptr);
    // How many rows the filter selects (its offset and limit aside); nullopt on an error.
    std::optional<int64_t> Count(const THistoryFilter& filter, QString* error = nullptr);
    // The newest row of one target.
    std::optional<TAttemptRow> Last(const std::string& serial);

  private:
    bool Write(const QString& what, const std::function<bool(QString&)>& work);

    THistoryStore& fStore;
    QString fName;
    QSqlDatabase fDb;
};

// The path the programs use: the explicit one (--history), else $QUORVALIX_HISTORY, else
// $XDG_STATE_HOME/quorvalix/history.sqlite, else ~/.local/state/quorvalix/history.sqlite.
QString HistoryPath(const QString& explicitPath = {});
// The same path, marked as the programs' own only when neither the option nor the variable named it.
THistoryPlace HistoryPlace(const QString& explicitPath = {});

// This build's version, as the rows record it.
const char* ProgramVersion();

// Time stamps as stored: UTC, ISO 8601 with milliseconds, so that text order is time order.
QString StoredTime(const QDateTime& time);

}  // namespace quorvalix::history
