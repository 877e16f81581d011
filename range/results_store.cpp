/*
 * Keeps a match's results in an SQLite file: matches, their start-list entries, relays, the target
 * on each lane, and every shot. Open prepares and migrates the file through the history helpers,
 * then prepares the one insert statement that every shot write reuses. Reads go through ReadRows,
 * which feeds rows to a callback, and writes that touch several rows run inside InTransaction.
 * Each failure is kept in fLastError and reported as false or nullopt. A shot's identity columns
 * carry a unique index, so a shot sent twice is stored only once.
 */
#include "range/results_store.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <cmath>
#include <limits>

#include "history/history_store.h"
#include "platform/win_time.h"

namespace quorvalix::range {
namespace {

using history::ExecSql;

// Each step takes a file of layout i to layout i + 1 (see history::TSqliteLayout).
const std::vector<std::vector<const char*>> kMigrations = {
    // 0 -> 1
    {R"(CREATE TABLE matches (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            name TEXT NOT NULL,
            created TEXT NOT NULL,
            closed TEXT,
            relay INTEGER NOT NULL DEFAULT 0))",
     R"(CREATE TABLE entries (
            match_id INTEGER NOT NULL REFERENCES matches (id),
            position INTEGER NOT NULL,
            lane INTEGER NOT NULL,
            bib TEXT NOT NULL,
            name TEXT NOT NULL,
            club TEXT NOT NULL DEFAULT '',
            event TEXT NOT NULL,
            PRIMARY KEY (match_id, lane)))",
     R"(CREATE TABLE relays (
            match_id INTEGER NOT NULL REFERENCES matches (id),
            relay INTEGER NOT NULL,
            started TEXT NOT NULL,
            stopped TEXT,
            PRIMARY KEY (match_id, relay)))",
     R"(CREATE TABLE lanes (
            match_id INTEGER NOT NULL REFERENCES matches (id),
            lane INTEGER NOT NULL,
            serial TEXT NOT NULL,
            address TEXT NOT NULL DEFAULT '',
            PRIMARY KEY (match_id, lane)))",
     R"(CREATE TABLE shots (
            id INTEGER PRIMARY KEY,
            match_id INTEGER NOT NULL REFERENCES matches (id),
            lane INTEGER NOT NULL,
            serial TEXT NOT NULL DEFAULT '',
            relay INTEGER NOT NULL,
            phase INTEGER NOT NULL,
            kind INTEGER NOT NULL,
            idx INTEGER NOT NULL,
            time INTEGER NOT NULL,
            x REAL,
            y REAL,
            miss INTEGER NOT NULL DEFAULT 0,
            score_text TEXT NOT NULL DEFAULT '',
            score10 INTEGER NOT NULL DEFAULT 0,
            inner_ten INTEGER NOT NULL DEFAULT 0,
            source TEXT NOT NULL DEFAULT 'live'))",
     // The shot's identity; also the order every read of shots walks.
     "CREATE UNIQUE INDEX shots_identity ON shots (match_id, lane, relay, phase, kind, idx, time)"},
};

// The same columns, in the same order, as the unique index shots_identity.
constexpr const char* kCoreColumns[] = {"match_id", "lane", "relay", "phase", "kind", "idx", "time"};

const history::TSqliteLayout kLayout{.table = "shots",
                                     .coreColumns = kCoreColumns,
                                     .migrations = kMigrations,
                                     .namedBy = "--results or QUORVALIX_RESULTS"};

// kind: sighting shots first, as they are fired.
constexpr int kKindSighting = 0;
// Sighting shots are stored as kind 0, so ordering by kind puts them before match shots of the
// same phase.
constexpr int kKindMatch = 1;

// Indexed by int(TShotSource); ShotOf reads any stored name other than the Log entry as Live.
constexpr const char* kSourceNames[] = {"live", "log"};

// The order here must match both the positional reads in ShotOf and the placeholder order of the
// prepared insert.
constexpr const char* kShotColumns =
    "lane, serial, relay, phase, kind, idx, time, x, y, miss, score_text, score10, inner_ten, source";
// Follows the identity index after match_id, so every shot read walks that index.
constexpr const char* kShotOrder = " ORDER BY lane, relay, phase, kind, idx, time";

// NaN coordinates are stored as a typed SQL NULL, and CoordinateOf turns NULL back into NaN, so a
// shot without a position round-trips unchanged.
QVariant Coordinate(float v) {
    return std::isnan(v) ? QVariant(QMetaType(QMetaType::Double)) : QVariant(double(v));
}

float CoordinateOf(const QVariant& v) {
    return v.isNull() ? std::numeric_limits<float>::quiet_NaN() : float(v.toDouble());
}

// A NULL column gives an invalid QDateTime. This is how an open match's closed time or a running
// relay's stopped time reaches callers. Stored text is read as ISO with milliseconds and marked
// UTC.
QDateTime TimeOf(const QVariant& v) {
    if (v.isNull()) return {};
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    t.setTimeSpec(Qt::UTC);
    return t;
}

QString Now() {
    return history::StoredTime(QDateTime::currentDateTimeUtc());
}

// Reads the columns by position, with c counting through kShotColumns. Any kind other than
// kKindSighting reads as a match shot.
TStoredShot ShotOf(const QSqlQuery& q) {
    TStoredShot s;
    int c = 0;
    s.lane = q.value(c++).toInt();
    s.serial = q.value(c++).toString().toStdString();
    s.relay = q.value(c++).toInt();
    s.phase = q.value(c++).toInt();
    s.sighting = q.value(c++).toInt() == kKindSighting;
    s.index = q.value(c++).toInt();
    s.time = q.value(c++).toLongLong();
    s.x = CoordinateOf(q.value(c++));
    s.y = CoordinateOf(q.value(c++));
    s.miss = q.value(c++).toBool();
    s.scoreText = q.value(c++).toString().toStdString();
    s.score10 = q.value(c++).toInt();
    s.innerTen = q.value(c++).toBool();
    s.source =
        q.value(c++).toString() == kSourceNames[int(TShotSource::Log)] ? TShotSource::Log : TShotSource::Live;
    return s;
}

// Positions follow kSelectMatch: id, name, created, closed, current relay, then the EXISTS flag
// that says whether that relay is running.
TMatchRow MatchOf(const QSqlQuery& q) {
    return {.id = q.value(0).toLongLong(),
            .name = q.value(1).toString().toStdString(),
            .created = TimeOf(q.value(2)),
            .closed = TimeOf(q.value(3)),
            .relay = q.value(4).toInt(),
            .relayRunning = q.value(5).toBool()};
}

// The running state comes from the relay's own row, so that it never disagrees with it.
constexpr const char* kSelectMatch =
    "SELECT m.id, m.name, m.created, m.closed, m.relay, "
    "EXISTS (SELECT 1 FROM relays r WHERE r.match_id = m.id AND r.relay = m.relay AND r.stopped IS NULL) "
    "FROM matches m";

}  // namespace

// The index comes from IndexSighting or IndexMatch, depending on the shot's kind. If the system
// time cannot be converted to a file time, time is stored as 0. innerTen holds whether result.X is
// nonzero.
TStoredShot StoredShot(int lane, const std::string& serial, const TScoredShot& shot, TShotSource source) {
    const TVeltoShotInfo& s = shot.shot;
    const auto time = platform::SystemTimeToFileTime(s.Time);
    return {.lane = lane,
            .serial = serial,
            .relay = s.Relay,
            .phase = s.Phase,
            .sighting = s.Sighting,
            .index = s.Sighting ? s.IndexSighting : s.IndexMatch,
            .x = s.X,
            .y = s.Y,
            .miss = shot.Miss(),
            .time = time ? int64_t(time->Value()) : 0,
            .scoreText = shot.resultText,
            .score10 = shot.result.Result10(),
            .innerTen = shot.result.X != 0,
            .source = source};
}

// Reverses StoredShot. score10 is split into whole points and tenths, so 104 gives Create(10, 4).
// A miss keeps the default result and an empty text. If the file time does not convert, Time stays
// at its default.
TScoredShot ScoredShot(const TStoredShot& stored) {
    TScoredShot s;
    s.shot.Valid = true;
    s.shot.Relay = stored.relay;
    s.shot.Phase = stored.phase;
    s.shot.Sighting = stored.sighting;
    (stored.sighting ? s.shot.IndexSighting : s.shot.IndexMatch) = stored.index;
    s.shot.Miss = stored.miss;
    s.shot.X = stored.x;
    s.shot.Y = stored.y;
    if (const auto time =
            platform::FileTimeToSystemTime(platform::FILETIME::FromValue(uint64_t(stored.time))))
        s.shot.Time = *time;
    if (!stored.miss) {
        s.result = TShotResultRec::Create(stored.score10 / 10, stored.score10 % 10);
        s.result.X = stored.innerTen ? 1 : 0;
        s.resultText = stored.scoreText;
    }
    return s;
}

// The fallback passed in is range.sqlite in the directory of the history file.
TResultsPlace ResultsPlace(const QString& explicitPath) {
    return history::SqlitePlace(explicitPath, "QUORVALIX_RESULTS",
                                QFileInfo(history::HistoryPath()).absolutePath() + "/range.sqlite");
}

// The statements of the hot path, prepared once per connection.
struct TResultsStore::TStatements {
    // The query is tied to the connection, so the destructor must release it before that
    // connection is removed.
    explicit TStatements(const QSqlDatabase& db) : insertShot(db) {}
    QSqlQuery insertShot;
};

// Stores only the path and a fresh connection name; nothing touches the file until Connect.
TResultsStore::TResultsStore(QString path)
    : fPath(std::move(path)), fName(history::NewSqliteConnectionName("results")) {}

// The order matters. Statements go first so that no query holds the connection, then the
// connection is closed and this object's handle dropped. Only then is the named connection
// removed, and only if addDatabase ever ran.
TResultsStore::~TResultsStore() {
    fStatements.reset();
    const bool added = fDb.isValid();
    fDb.close();
    fDb = QSqlDatabase();
    if (added) QSqlDatabase::removeDatabase(fName);
}

// When Connect fails, no store is returned and error names the path along with the reason.
std::unique_ptr<TResultsStore> TResultsStore::Open(const TResultsPlace& place, QString& error) {
    std::unique_ptr<TResultsStore> store(new TResultsStore(place.path));
    if (store->Connect(place)) return store;
    error = QStringLiteral("results %1 not used: %2").arg(place.path, store->fLastError);
    return nullptr;
}

bool TResultsStore::Connect(const TResultsPlace& place) {
    static_assert(kSchemaVersion == 1);
    QString error;
    history::TSqliteFilePrepared prepared;
    const bool ready = history::PrepareSqliteFile(fPath, kLayout, place.notADatabase, prepared, error);
    fMovedAside = prepared.movedAside;
    if (prepared.foreign) return Fail(QStringLiteral("it is a database of another program"));
    if (!ready) return Fail(error);
    fDb = QSqlDatabase::addDatabase("QSQLITE", fName);
    if (!history::OpenSqlite(fDb, fPath, error) || !history::MigrateLayout(fDb, kLayout, error))
        return Fail(error);
    // WAL writes go to the log without a flush to disk each time; the log is flushed at each
    // checkpoint. A killed program loses nothing committed.
    if (!ExecSql(fDb, "PRAGMA synchronous = NORMAL", error)) return Fail(error);
    fStatements = std::make_unique<TStatements>(fDb);
    QSqlQuery& insert = fStatements->insertShot;
    // INSERT OR IGNORE skips a shot whose identity is already stored and then affects 0 rows,
    // which AddShot reports as Known.
    if (!insert.prepare(QStringLiteral("INSERT OR IGNORE INTO shots (match_id, %1) VALUES "
                                       "(:match, :lane, :serial, :relay, :phase, :kind, :idx, :time, :x, :y, "
                                       ":miss, :score_text, :score10, :inner_ten, :source)")
                            .arg(kShotColumns)))
        return Fail(insert.lastError().text());
    return true;
}

// Returns false so that callers can write return Fail(...).
bool TResultsStore::Fail(const QString& error) {
    fLastError = error;
    return false;
}

// The nullopt counterpart of Fail, for methods that return an optional.
std::nullopt_t TResultsStore::FailNone(const QString& error) {
    fLastError = error;
    return std::nullopt;
}

// Binds :match and :lane only when they are given. A callback returning false ends the read early
// and still counts as success. A read that is cut short by an error counts as a failure.
bool TResultsStore::ReadRows(const QString& sql, std::optional<int64_t> matchId, std::optional<int> lane,
                             const std::function<bool(const QSqlQuery&)>& row) {
    QSqlQuery q(fDb);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) return Fail(q.lastError().text());
    if (matchId) q.bindValue(":match", qlonglong(*matchId));
    if (lane) q.bindValue(":lane", *lane);
    QString error;
    if (!ExecSql(q, error)) return Fail(error);
    while (q.next())
        if (!row(q)) return true;
    // A read that ends early on an error (a damaged page) is no complete read.
    if (q.lastError().isValid()) return Fail(q.lastError().text());
    return true;
}

// Commits only when work returns true, and rolls back on any other outcome.
bool TResultsStore::InTransaction(const std::function<bool()>& work) {
    QString error;
    // A write lock from the start: a deferred transaction that turns into a write while another
    // program writes fails at once instead of waiting.
    if (!ExecSql(fDb, "BEGIN IMMEDIATE", error)) return Fail(error);
    if (work() && ExecSql(fDb, "COMMIT", error)) return true;
    // If work failed through Fail, error is still empty here and the message from work stays in
    // fLastError; an error from COMMIT replaces it.
    if (!error.isEmpty()) fLastError = error;
    QString ignored;
    ExecSql(fDb, "ROLLBACK", ignored);
    return false;
}

// ---- Matches ------------------------------------------------------------------------------------

bool TResultsStore::InsertEntries(int64_t matchId, std::span<const TStartEntry> entries) {
    // Runs inside the caller's transaction in CreateMatch and SetEntries. A lane given twice
    // breaks the (match_id, lane) key, and the error names that lane.
    QSqlQuery q(fDb);
    q.prepare(
        "INSERT INTO entries (match_id, position, lane, bib, name, club, event) "
        "VALUES (:match, :position, :lane, :bib, :name, :club, :event)");
    // position records the order of the span, which Entries sorts by.
    int position = 0;
    for (const TStartEntry& e : entries) {
        q.bindValue(":match", qlonglong(matchId));
        q.bindValue(":position", position++);
        q.bindValue(":lane", e.lane);
        q.bindValue(":bib", QString::fromStdString(e.bib));
        q.bindValue(":name", QString::fromStdString(e.name));
        q.bindValue(":club", QString::fromStdString(e.club));
        q.bindValue(":event", QString::fromStdString(e.event));
        QString error;
        if (!ExecSql(q, error)) return Fail(QStringLiteral("lane %1: %2").arg(e.lane).arg(error));
    }
    return true;
}

// id is set once the match row is inserted, and reset if the entries fail, so a failed entry list
// leaves neither a match nor an id.
std::optional<int64_t> TResultsStore::CreateMatch(const std::string& name,
                                                  std::span<const TStartEntry> entries) {
    std::optional<int64_t> id;
    InTransaction([&] {
        QSqlQuery q(fDb);
        q.prepare("INSERT INTO matches (name, created) VALUES (:name, :created)");
        q.bindValue(":name", QString::fromStdString(name));
        q.bindValue(":created", Now());
        QString error;
        if (!ExecSql(q, error)) return Fail(error);
        id = q.lastInsertId().toLongLong();
        if (InsertEntries(*id, entries)) return true;
        id.reset();
        return false;
    });
    return id;
}

// Returns the unclosed match with the highest id. The callback stops after the first row. No open
// match and a failed read both give nullopt.
std::optional<TMatchRow> TResultsStore::OpenMatch() {
    std::optional<TMatchRow> match;
    ReadRows(QStringLiteral("%1 WHERE m.closed IS NULL ORDER BY m.id DESC LIMIT 1").arg(kSelectMatch), {}, {},
             [&](const QSqlQuery& q) { return match = MatchOf(q), false; });
    return match;
}

// A failed read and an unknown id both give nullopt, but only the unknown id sets "no match N".
std::optional<TMatchRow> TResultsStore::Match(int64_t matchId) {
    std::optional<TMatchRow> match;
    if (!ReadRows(QStringLiteral("%1 WHERE m.id = :match").arg(kSelectMatch), matchId, {},
                  [&](const QSqlQuery& q) { return match = MatchOf(q), false; }))
        return std::nullopt;
    if (!match) return FailNone(QStringLiteral("no match %1").arg(matchId));
    return match;
}

// closed is written only once. A second close changes no row yet still succeeds, because the match
// exists. An unknown id fails through Match.
bool TResultsStore::CloseMatch(int64_t matchId) {
    QSqlQuery q(fDb);
    q.prepare("UPDATE matches SET closed = :closed WHERE id = :id AND closed IS NULL");
    q.bindValue(":closed", Now());
    q.bindValue(":id", qlonglong(matchId));
    QString error;
    if (!ExecSql(q, error)) return Fail(error);
    return q.numRowsAffected() > 0 || Match(matchId).has_value();
}

// Newest match first.
std::optional<std::vector<TMatchRow>> TResultsStore::Matches() {
    std::vector<TMatchRow> rows;
    if (!ReadRows(QStringLiteral("%1 ORDER BY m.id DESC").arg(kSelectMatch), {}, {},
                  [&](const QSqlQuery& q) { return rows.push_back(MatchOf(q)), true; }))
        return std::nullopt;
    return rows;
}

// In start-list order, by the stored position.
std::optional<std::vector<TStartEntry>> TResultsStore::Entries(int64_t matchId) {
    std::vector<TStartEntry> entries;
    const auto entry = [&](const QSqlQuery& q) {
        entries.push_back({.lane = q.value(0).toInt(),
                           .bib = q.value(1).toString().toStdString(),
                           .name = q.value(2).toString().toStdString(),
                           .club = q.value(3).toString().toStdString(),
                           .event = q.value(4).toString().toStdString()});
        return true;
    };
    if (!ReadRows(
            "SELECT lane, bib, name, club, event FROM entries WHERE match_id = :match ORDER BY position",
            matchId, {}, entry))
        return std::nullopt;
    return entries;
}

// Replaces the whole start list of an existing match: the delete and the inserts commit together
// or not at all.
bool TResultsStore::SetEntries(int64_t matchId, std::span<const TStartEntry> entries) {
    if (!Match(matchId)) return false;
    return InTransaction([&] {
        QSqlQuery q(fDb);
        q.prepare("DELETE FROM entries WHERE match_id = :match");
        q.bindValue(":match", qlonglong(matchId));
        QString error;
        if (!ExecSql(q, error)) return Fail(error);
        return InsertEntries(matchId, entries);
    });
}

// ---- Relays and lanes ---------------------------------------------------------------------------

bool TResultsStore::StartRelay(int64_t matchId, int relay) {
    // Starting a relay again keeps its first started time and clears stopped. The match's current
    // relay is set in the same transaction, so kSelectMatch then reports it as running.
    if (!Match(matchId)) return false;
    return InTransaction([&] {
        QSqlQuery q(fDb);
        q.prepare(
            "INSERT INTO relays (match_id, relay, started) VALUES (:match, :relay, :now) "
            "ON CONFLICT (match_id, relay) DO UPDATE SET stopped = NULL");
        q.bindValue(":match", qlonglong(matchId));
        q.bindValue(":relay", relay);
        q.bindValue(":now", Now());
        QString error;
        if (!ExecSql(q, error)) return Fail(error);
        QSqlQuery m(fDb);
        m.prepare("UPDATE matches SET relay = :relay WHERE id = :match");
        m.bindValue(":relay", relay);
        m.bindValue(":match", qlonglong(matchId));
        // ExecSql || Fail turns a failed update into false with the error kept.
        return ExecSql(m, error) || Fail(error);
    });
}

// Sets stopped only on a running relay of this match.
bool TResultsStore::StopRelay(int64_t matchId, int relay) {
    QSqlQuery q(fDb);
    q.prepare(
        "UPDATE relays SET stopped = :now WHERE match_id = :match AND relay = :relay AND stopped IS NULL");
    q.bindValue(":now", Now());
    q.bindValue(":match", qlonglong(matchId));
    q.bindValue(":relay", relay);
    QString error;
    if (!ExecSql(q, error)) return Fail(error);
    if (q.numRowsAffected() > 0) return true;
    // Stopping a relay that is stopped already changes nothing and is no failure; one that never
    // started is.
    q.prepare("SELECT 1 FROM relays WHERE match_id = :match AND relay = :relay");
    // Reuses q to check whether the relay exists at all.
    q.bindValue(":match", qlonglong(matchId));
    q.bindValue(":relay", relay);
    if (!ExecSql(q, error)) return Fail(error);
    return q.next() || Fail(QStringLiteral("relay %1 of match %2 was never started").arg(relay).arg(matchId));
}

// Ordered by relay number; a relay still running has an invalid stopped time.
std::optional<std::vector<TRelayRow>> TResultsStore::Relays(int64_t matchId) {
    std::vector<TRelayRow> rows;
    const auto relay = [&](const QSqlQuery& q) {
        rows.push_back(
            {.relay = q.value(0).toInt(), .started = TimeOf(q.value(1)), .stopped = TimeOf(q.value(2))});
        return true;
    };
    if (!ReadRows("SELECT relay, started, stopped FROM relays WHERE match_id = :match ORDER BY relay",
                  matchId, {}, relay))
        return std::nullopt;
    return rows;
}

// Upsert: a lane that already has a target gets the new serial and address.
bool TResultsStore::SetLaneTarget(int64_t matchId, int lane, const std::string& serial,
                                  const std::string& address) {
    QSqlQuery q(fDb);
    q.prepare(
        "INSERT INTO lanes (match_id, lane, serial, address) VALUES (:match, :lane, :serial, :address) "
        "ON CONFLICT (match_id, lane) DO UPDATE SET serial = excluded.serial, address = excluded.address");
    q.bindValue(":match", qlonglong(matchId));
    q.bindValue(":lane", lane);
    q.bindValue(":serial", QString::fromStdString(serial));
    q.bindValue(":address", QString::fromStdString(address));
    QString error;
    return ExecSql(q, error) || Fail(error);
}

std::optional<std::vector<TLaneTarget>> TResultsStore::LaneTargets(int64_t matchId) {
    std::vector<TLaneTarget> rows;
    const auto target = [&](const QSqlQuery& q) {
        rows.push_back({.lane = q.value(0).toInt(),
                        .serial = q.value(1).toString().toStdString(),
                        .address = q.value(2).toString().toStdString()});
        return true;
    };
    if (!ReadRows("SELECT lane, serial, address FROM lanes WHERE match_id = :match ORDER BY lane", matchId,
                  {}, target))
        return std::nullopt;
    return rows;
}

// ---- Shots --------------------------------------------------------------------------------------

bool TResultsStore::InsertShot(int64_t matchId, const TStoredShot& s, int& added) {
    // Needs a successful Connect, since fStatements exists only after it. added becomes 1 for a
    // new shot and 0 when the identity is already stored.
    QSqlQuery& q = fStatements->insertShot;
    q.bindValue(":match", qlonglong(matchId));
    q.bindValue(":lane", s.lane);
    q.bindValue(":serial", QString::fromStdString(s.serial));
    q.bindValue(":relay", s.relay);
    q.bindValue(":phase", s.phase);
    q.bindValue(":kind", s.sighting ? kKindSighting : kKindMatch);
    q.bindValue(":idx", s.index);
    q.bindValue(":time", qlonglong(s.time));
    q.bindValue(":x", Coordinate(s.x));
    q.bindValue(":y", Coordinate(s.y));
    q.bindValue(":miss", int(s.miss));
    q.bindValue(":score_text", QString::fromStdString(s.scoreText));
    q.bindValue(":score10", s.score10);
    q.bindValue(":inner_ten", int(s.innerTen));
    q.bindValue(":source", QString::fromLatin1(kSourceNames[int(s.source)]));
    QString error;
    if (!ExecSql(q, error)) return Fail(error);
    added = q.numRowsAffected();
    return true;
}

// Added for a new row, Known for a duplicate, Failed on an SQL error.
TAddResult TResultsStore::AddShot(int64_t matchId, const TStoredShot& shot) {
    int added = 0;
    if (!InsertShot(matchId, shot, added)) return TAddResult::Failed;
    return added > 0 ? TAddResult::Added : TAddResult::Known;
}

// Every shot is checked against lane and relay before anything is deleted, so a mixed list leaves
// the stored shots as they were. The delete and the inserts then share one transaction.
bool TResultsStore::ReplaceLaneShots(int64_t matchId, int lane, int relay,
                                     std::span<const TStoredShot> shots) {
    for (const TStoredShot& s : shots)
        if (s.lane != lane || s.relay != relay)
            return Fail(QStringLiteral("a shot of lane %1, relay %2 among the shots of lane %3, relay %4")
                            .arg(s.lane)
                            .arg(s.relay)
                            .arg(lane)
                            .arg(relay));
    return InTransaction([&] {
        QSqlQuery q(fDb);
        q.prepare("DELETE FROM shots WHERE match_id = :match AND lane = :lane AND relay = :relay");
        q.bindValue(":match", qlonglong(matchId));
        q.bindValue(":lane", lane);
        q.bindValue(":relay", relay);
        QString error;
        if (!ExecSql(q, error)) return Fail(error);
        // A log that holds one shot twice keeps it once, as live shots would.
        int added = 0;
        for (const TStoredShot& s : shots)
            if (!InsertShot(matchId, s, added)) return false;
        return true;
    });
}

// Rows come in lane, relay, phase, kind, idx, time order, and the callback can stop the read by
// returning false.
bool TResultsStore::ForEachShot(int64_t matchId, const std::function<bool(const TStoredShot&)>& shot) {
    return ReadRows(
        QStringLiteral("SELECT %1 FROM shots WHERE match_id = :match%2").arg(kShotColumns, kShotOrder),
        matchId, {}, [&](const QSqlQuery& q) { return shot(ShotOf(q)); });
}

// Same order as ForEachShot, limited to one lane and collected into a vector.
std::optional<std::vector<TStoredShot>> TResultsStore::ShotsOf(int64_t matchId, int lane) {
    std::vector<TStoredShot> shots;
    if (!ReadRows(QStringLiteral("SELECT %1 FROM shots WHERE match_id = :match AND lane = :lane%2")
                      .arg(kShotColumns, kShotOrder),
                  matchId, lane, [&](const QSqlQuery& q) { return shots.push_back(ShotOf(q)), true; }))
        return std::nullopt;
    return shots;
}

// count(*) always yields one row, so a successful read always sets count.
std::optional<int64_t> TResultsStore::CountShots(int64_t matchId) {
    std::optional<int64_t> count;
    if (!ReadRows("SELECT count(*) FROM shots WHERE match_id = :match", matchId, {},
                  [&](const QSqlQuery& q) { return count = q.value(0).toLongLong(), false; }))
        return std::nullopt;
    return count;
}

}  // namespace quorvalix::range
