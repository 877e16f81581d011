#pragma once

// The results of range matches kept in SQLite, so that no shot is lost: every shot is written
// here before it is shown, and after the program is killed the open match is restored from here.
//
// One object per thread: a TResultsStore is opened, used and destroyed on one thread (a Qt SQL
// connection belongs to the thread that opened it). Another thread opens its own store on the
// same place and sees every committed row. The file gets the care of every SQLite file of the
// programs (history/sqlite_file.h): owner-only, WAL with synchronous=NORMAL (a write costs no
// flush to disk; a power cut may lose the last moments, a killed program loses nothing), a
// database of another program refused untouched, a newer layout refused and not written.
// Failures are false, nullopt or Failed, with LastError() saying why.

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "history/sqlite_file.h"
#include "range/start_list.h"
#include "shots/shot_book.h"

class QSqlQuery;

namespace quorvalix::range {

// Where the results are kept, and whether that place is the programs' own.
using TResultsPlace = history::TSqlitePlace;

// The explicit path (--results), else $QUORVALIX_RESULTS, else range.sqlite in the folder of the
// update history; only the last is the programs' own (a file there that is no database is moved
// aside).
TResultsPlace ResultsPlace(const QString& explicitPath = {});

struct TMatchRow {
    int64_t id = 0;
    std::string name;
    QDateTime created;  // UTC
    QDateTime closed;   // UTC; invalid while the match is open
    int relay = 0;      // the relay started last (0: none yet)
    bool relayRunning = false;
};

struct TRelayRow {
    int relay = 0;
    QDateTime started;  // UTC
    QDateTime stopped;  // UTC; invalid while it runs
};

// Which target serves which lane.
struct TLaneTarget {
    int lane = 0;
    std::string serial;
    std::string address;
    friend bool operator==(const TLaneTarget&, const TLaneTarget&) = default;
};

enum class TShotSource { Live, Log };

struct TStoredShot {
    int lane = 0;
    std::string serial;
    int relay = 0;
    int phase = 0;
    bool sighting = false;
    int index = 0;  // the shot's index among the shots of its kind
    float x = 0;    // mm on the face; NaN: no position
    float y = 0;
    bool miss = false;
    int64_t time = 0;       // FILETIME ticks (100 ns since 1601), as the target's shot time gives it
    std::string scoreText;  // the face's own text ("10.4", "A"); empty for a miss
    int score10 = 0;        // in tenths
    bool innerTen = false;
    TShotSource source = TShotSource::Live;
};

// A shot as the store keeps it: the target's shot with what its lane's face made of it.
TStoredShot StoredShot(int lane, const std::string& serial, const TScoredShot& shot, TShotSource source);
// The stored shot as scored when it was stored (not scored afresh).
TScoredShot ScoredShot(const TStoredShot& shot);

enum class TAddResult { Added, Known, Failed };

class TResultsStore {
  public:
    // The layout this build writes (PRAGMA user_version).
    static constexpr int kSchemaVersion = 1;

    // Opens the store at the place on the calling thread; nullptr with error when it cannot be
    // used (a database of another program, a newer layout, a file that is no database at a
    // path the user named, a folder or file that cannot be made).
    static std::unique_ptr<TResultsStore> Open(const TResultsPlace& place, QString& error);
    ~TResultsStore();
    TResultsStore(const TResultsStore&) = delete;
    TResultsStore& operator=(const TResultsStore&) = delete;

    const QString& Path() const { return fPath; }
    // Where a file that was no database went when the store was opened (empty: nowhere).
    const QString& MovedAside() const { return fMovedAside; }
    // Why the last call failed.
    const QString& LastError() const { return fLastError; }

    // ---- Matches ----
    // A new open match with its start list (kept in the list's order).
    std::optional<int64_t> CreateMatch(const std::string& name, std::span<const TStartEntry> entries);
    // The newest match not closed.
    std::optional<TMatchRow> OpenMatch();
    std::optional<TMatchRow> Match(int64_t matchId);
    bool CloseMatch(int64_t matchId);
    // Every match, newest first.
    std::optional<std::vector<TMatchRow>> Matches();
    std::optional<std::vector<TStartEntry>> Entries(int64_t matchId);
    // Replaces the start list of the match, whole or not at all.
    bool SetEntries(int64_t matchId, std::span<const TStartEntry> entries);

    // ---- Relays ----
    // Starts the relay (again: a stopped relay runs on, its first start kept) and makes it the
    // match's current one.
    bool StartRelay(int64_t matchId, int relay);
    bool StopRelay(int64_t matchId, int relay);
    std::optional<std::vector<TRelayRow>> Relays(int64_t matchId);

    // ---- Lanes ----
    bool SetLaneTarget(int64_t matchId, int lane, const std::string& serial, const std::string& address);
    // In lane order.
    std::optional<std::vector<TLaneTarget>> LaneTargets(int64_t matchId);

    // ---- Shots ----
    // A shot is known by its lane, relay, phase, kind, index and time: the same shot read again
    // from the target's session log is Known and changes nothing.
    TAddResult AddShot(int64_t matchId, const TStoredShot& shot);
    // The target's log wins after a relay: the lane's shots of that relay become the given ones,
    // in one transaction. Every shot must be of that lane and relay.
    bool ReplaceLaneShots(int64_t matchId, int lane, int relay, std::span<const TStoredShot> shots);
    // One lane's shots (a few hundred at most) in the order of ForEachShot.
    std::optional<std::vector<TStoredShot>> ShotsOf(int64_t matchId, int lane);
    // Every shot of the match handed over one at a time as it is read, in the order lane, relay,
    // phase, kind (sighting first), index, time; shot returns false to stop. false on an error.
    bool ForEachShot(int64_t matchId, const std::function<bool(const TStoredShot&)>& shot);
    std::optional<int64_t> CountShots(int64_t matchId);

  private:
    struct TStatements;
    explicit TResultsStore(QString path);
    bool Connect(const TResultsPlace& place);
    bool Fail(const QString& error);
    std::nullopt_t FailNone(const QString& error);
    // Reads rows (of the match ":match", the lane ":lane" when given) one at a time until row
    // returns false; false (LastError set) on an error.
    bool ReadRows(const QString& sql, std::optional<int64_t> matchId, std::optional<int> lane,
                  const std::function<bool(const QSqlQuery&)>& row);
    // Runs work inside BEGIN IMMEDIATE .. COMMIT; rolls back when it returns false.
    bool InTransaction(const std::function<bool()>& work);
    bool InsertEntries(int64_t matchId, std::span<const TStartEntry> entries);
    bool InsertShot(int64_t matchId, const TStoredShot& shot, int& added);

    QString fPath;
    QString fName;
    QString fMovedAside;
    QString fLastError;
    QSqlDatabase fDb;
    std::unique_ptr<TStatements> fStatements;  // prepared on open, freed before the connection
};

}  // namespace quorvalix::range
