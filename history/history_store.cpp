#include "history/history_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QSysInfo>
#include <algorithm>
#include <array>

#include "platform/debug_output.h"
#include "platform/process_alive.h"

#ifndef QUORVALIX_VERSION
#define QUORVALIX_VERSION "0.0.0"
#endif

namespace quorvalix::history {
namespace {

constexpr const char* kResultNames[] = {"running",   "ok",          "failed",     "skipped",
                                        "cancelled", "interrupted", "unconfirmed"};
static_assert(std::size(kResultNames) == size_t(TAttemptResult::Unconfirmed) + 1);

// Each step takes a file of version i to version i + 1 (see TSqliteLayout).
const std::vector<std::vector<const char*>> kMigrations = {
    // 0 -> 1: the attempts.
    {R"(CREATE TABLE attempts (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            started TEXT NOT NULL,
            finished TEXT,
            program TEXT NOT NULL,
            program_version TEXT NOT NULL,
            pid INTEGER NOT NULL,
            serial TEXT NOT NULL DEFAULT '',
            ssid TEXT NOT NULL DEFAULT '',
            address TEXT NOT NULL DEFAULT '',
            lane INTEGER,
            hardware INTEGER,
            firmware_before INTEGER,
            image_version INTEGER,
            image_md5 TEXT NOT NULL DEFAULT '',
            image_source TEXT NOT NULL DEFAULT '',
            image_size INTEGER NOT NULL DEFAULT 0,
            block_size INTEGER NOT NULL DEFAULT 0,
            bytes_sent INTEGER NOT NULL DEFAULT 0,
            seconds REAL,
            attempt INTEGER NOT NULL DEFAULT 1,
            result TEXT NOT NULL DEFAULT 'running',
            reason TEXT NOT NULL DEFAULT '',
            status_name TEXT NOT NULL DEFAULT '',
            ota_status INTEGER,
            ota_result INTEGER,
            firmware_after INTEGER))"},
    // 1 -> 2: the writer's machine, so that a store in a home folder shared by several machines
    // is not "repaired" by a machine where the writer's process id means nothing; and indexes for
    // the filters.
    {"ALTER TABLE attempts ADD COLUMN host TEXT NOT NULL DEFAULT ''",
     "CREATE INDEX attempts_serial ON attempts (serial, started)",
     "CREATE INDEX attempts_lane ON attempts (lane, started)",
     "CREATE INDEX attempts_started ON attempts (started)",
     "CREATE INDEX attempts_running ON attempts (result) WHERE result = 'running'"},
};

// Indexes that change nothing a program reads or writes, made on every open when missing: the
// window reads the history page by page in the order of any column, and the sorts it offers most
// (end time, outcome) and the failed-only and SSID filters then read an index instead of the whole
// table for every page and count. They are no new layout, so that builds before them still share
// the file.
constexpr const char* kReadIndexes[] = {
    "CREATE INDEX IF NOT EXISTS attempts_finished ON attempts (finished)",
    "CREATE INDEX IF NOT EXISTS attempts_result ON attempts (result, started)",
    "CREATE INDEX IF NOT EXISTS attempts_ssid ON attempts (upper(ssid), started)",
};
static_assert(THistoryStore::kSchemaVersion == 2);

// The SQL behind each order, in TAttemptOrder order.
constexpr const char* kOrderSql[] = {
    "started",         "finished",       "CASE WHEN ssid = '' THEN address ELSE ssid END",
    "serial",          "lane",           "address",
    "firmware_before", "firmware_after", "image_version",
    "result",          "reason",         "seconds",
    "bytes_sent",      "block_size",     "program",
};
static_assert(std::size(kOrderSql) == size_t(TAttemptOrder::Program) + 1);

// Columns of the first layout that a history always has; a table "attempts" without them belongs
// to another program.
constexpr const char* kCoreColumns[] = {"id", "started", "finished", "program", "pid", "serial", "result"};

const TSqliteLayout kLayout{.table = "attempts",
                            .coreColumns = kCoreColumns,
                            .migrations = kMigrations,
                            .everyOpen = kReadIndexes,
                            .namedBy = "--history or QUORVALIX_HISTORY"};

QString NewConnectionName() {
    return NewSqliteConnectionName("history");
}

QVariant Optional(const std::optional<int>& v) {
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::Int));
}
QVariant Optional(const std::optional<uint32_t>& v) {
    return v ? QVariant(qlonglong(*v)) : QVariant(QMetaType(QMetaType::LongLong));
}
QVariant Optional(const std::optional<double>& v) {
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::Double));
}
QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

std::optional<int> IntOf(const QVariant& v) {
    return v.isNull() ? std::nullopt : std::optional<int>(v.toInt());
}

QDateTime ParseStored(const QVariant& v) {
    if (v.isNull()) return {};
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    t.setTimeSpec(Qt::UTC);
    return t;
}

QString Host() {
    return QSysInfo::machineHostName();
}

// Serial numbers are stored as 16 upper-case hex digits; a filter may give fewer digits (a short
// serial) or the SSID form, which ends in the serial's last hex digits.
QString NormalSerial(const std::string& text) {
    return QString::fromStdString(text).trimmed().toUpper();
}

// The column list of every read, in TAttemptRow order.
constexpr const char* kSelect =
    "SELECT id, pid, host, started, finished, program, program_version, serial, ssid, address, lane, "
    "hardware, firmware_before, image_version, image_md5, image_source, image_size, block_size, bytes_sent, "
    "seconds, attempt, result, reason, status_name, ota_status, ota_result, firmware_after FROM attempts";

TAttemptRow RowOf(const QSqlQuery& q) {
    TAttemptRow r;
    int c = 0;
    r.id = q.value(c++).toLongLong();
    r.pid = q.value(c++).toLongLong();
    r.host = q.value(c++).toString().toStdString();
    r.start.started = ParseStored(q.value(c++));
    r.outcome.finished = ParseStored(q.value(c++));
    r.start.program = q.value(c++).toString().toStdString();
    r.start.programVersion = q.value(c++).toString().toStdString();
    r.start.serial = q.value(c++).toString().toStdString();
    r.start.ssid = q.value(c++).toString().toStdString();
    r.start.address = q.value(c++).toString().toStdString();
    r.start.lane = IntOf(q.value(c++));
    r.start.hardware = IntOf(q.value(c++));
    r.start.firmwareBefore = IntOf(q.value(c++));
    r.start.imageVersion = IntOf(q.value(c++));
    r.start.imageMd5 = q.value(c++).toString().toStdString();
    r.start.imageSource = q.value(c++).toString().toStdString();
    r.start.imageSize = q.value(c++).toULongLong();
    r.start.blockSize = q.value(c++).toInt();
    r.outcome.bytesSent = q.value(c++).toULongLong();
    const QVariant seconds = q.value(c++);
    if (!seconds.isNull()) r.outcome.seconds = seconds.toDouble();
    r.start.attempt = q.value(c++).toInt();
    r.outcome.result = ParseResult(q.value(c++).toString().toStdString()).value_or(TAttemptResult::Failed);
    r.outcome.reason = q.value(c++).toString().toStdString();
    r.outcome.statusName = q.value(c++).toString().toStdString();
    for (std::optional<uint32_t>* ota : {&r.outcome.otaStatus, &r.outcome.otaResult}) {
        const QVariant v = q.value(c++);
        if (!v.isNull()) *ota = uint32_t(v.toLongLong());
    }
    r.outcome.firmwareAfter = IntOf(q.value(c++));
    return r;
}

// Binds the start fields (":started" ... ":attempt") of the writes.
void BindStart(QSqlQuery& q, const TAttemptStart& s) {
    q.bindValue(":started", StoredTime(s.started.isValid() ? s.started : QDateTime::currentDateTimeUtc()));
    q.bindValue(":program", Text(s.program));
    q.bindValue(":program_version", Text(s.programVersion.empty() ? ProgramVersion() : s.programVersion));
    q.bindValue(":pid", QCoreApplication::applicationPid());
    q.bindValue(":host", Host());
    q.bindValue(":serial", NormalSerial(s.serial));
    q.bindValue(":ssid", Text(s.ssid));
    q.bindValue(":address", Text(s.address));
    q.bindValue(":lane", Optional(s.lane));
    q.bindValue(":hardware", Optional(s.hardware));
    q.bindValue(":firmware_before", Optional(s.firmwareBefore));
    q.bindValue(":image_version", Optional(s.imageVersion));
    q.bindValue(":image_md5", Text(s.imageMd5));
    q.bindValue(":image_source", Text(s.imageSource));
    q.bindValue(":image_size", qulonglong(s.imageSize));
    q.bindValue(":block_size", s.blockSize);
    q.bindValue(":attempt", s.attempt);
}

void BindOutcome(QSqlQuery& q, const TAttemptOutcome& o) {
    q.bindValue(":finished", StoredTime(o.finished.isValid() ? o.finished : QDateTime::currentDateTimeUtc()));
    q.bindValue(":result", QString::fromLatin1(ResultName(o.result)));
    q.bindValue(":reason", Text(o.reason));
    q.bindValue(":status_name", Text(o.statusName));
    q.bindValue(":ota_status", Optional(o.otaStatus));
    q.bindValue(":ota_result", Optional(o.otaResult));
    q.bindValue(":firmware_after", Optional(o.firmwareAfter));
    q.bindValue(":bytes_sent", qulonglong(o.bytesSent));
    q.bindValue(":seconds", Optional(o.seconds));
}

constexpr const char* kStartColumns =
    "started, program, program_version, pid, host, serial, ssid, address, lane, hardware, firmware_before, "
    "image_version, image_md5, image_source, image_size, block_size, attempt";
constexpr const char* kStartValues =
    ":started, :program, :program_version, :pid, :host, :serial, :ssid, :address, :lane, :hardware, "
    ":firmware_before, :image_version, :image_md5, :image_source, :image_size, :block_size, :attempt";
constexpr const char* kOutcomeColumns =
    "finished, result, reason, status_name, ota_status, ota_result, firmware_after, bytes_sent, seconds";
constexpr const char* kOutcomeValues =
    ":finished, :result, :reason, :status_name, :ota_status, :ota_result, :firmware_after, :bytes_sent, "
    ":seconds";

}  // namespace

// ---- Names and paths ----------------------------------------------------------------------------

const char* ResultName(TAttemptResult result) {
    return kResultNames[int(result)];
}

std::optional<TAttemptResult> ParseResult(const std::string& name) {
    for (int i = 0; i < int(std::size(kResultNames)); ++i)
        if (name == kResultNames[i]) return TAttemptResult(i);
    return std::nullopt;
}

const char* ProgramVersion() {
    return QUORVALIX_VERSION;
}

QString StoredTime(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

THistoryPlace HistoryPlace(const QString& explicitPath) {
    return SqlitePlace(explicitPath, "QUORVALIX_HISTORY", HistoryPath());
}

QString HistoryPath(const QString& explicitPath) {
    if (!explicitPath.isEmpty()) return explicitPath;
    const QString fromEnv = qEnvironmentVariable("QUORVALIX_HISTORY");
    if (!fromEnv.isEmpty()) return fromEnv;
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is invalid and ignored, as desktops do.
    if (state.isEmpty() || QDir::isRelativePath(state)) state = QDir::homePath() + "/.local/state";
    return state + "/quorvalix/history.sqlite";
}

// ---- Store --------------------------------------------------------------------------------------

THistoryStore::THistoryStore(QString path, std::function<void(const QString&)> warn,
                             TNotADatabase notADatabase)
    : fPath(std::move(path)), fWarnHandler(std::move(warn)), fNotADatabase(notADatabase) {
    fUsable = Prepare();
}

QString THistoryStore::Warning() const {
    platform::TMutexLock lock(fWarningLock);
    return fWarning;
}

void THistoryStore::Warn(const QString& text) {
    if (fWarned.exchange(true)) return;
    {
        platform::TMutexLock lock(fWarningLock);
        fWarning = text;
    }
    platform::DebugOutput("history: " + text.toStdString());
    if (fWarnHandler) fWarnHandler(text);
}

void THistoryStore::Disable(const QString& why) {
    fUsable = false;
    Warn(QStringLiteral("update history %1 not kept: %2").arg(fPath, why));
}

bool THistoryStore::Prepare() {
    QString error;
    TSqliteFilePrepared prepared;
    const bool ready = PrepareSqliteFile(fPath, kLayout, fNotADatabase, prepared, error);
    fMovedAside = prepared.movedAside;
    if (prepared.foreign) {
        fUsable = false;
        Warn(QStringLiteral("%1 is a database of another program; not used").arg(fPath));
        return false;
    }
    if (!ready) {
        Disable(error);
        return false;
    }
    if (!fMovedAside.isEmpty())
        Warn(QStringLiteral("update history %1: it is not a database; moved aside to %2, a new history is "
                            "started")
                 .arg(fPath, fMovedAside));
    const QString name = NewConnectionName();
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        if (!OpenSqlite(db, fPath, error) || !MigrateLayout(db, kLayout, error)) {
            Disable(error);
        } else {
            MarkInterrupted(db);
            ok = true;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

void THistoryStore::MarkInterrupted(QSqlDatabase& db) {
    QSqlQuery running(db);
    if (!running.exec("SELECT id, pid, host FROM attempts WHERE result = 'running'")) return;
    std::vector<int64_t> dead;
    const QString host = Host();
    while (running.next()) {
        const QString rowHost = running.value(2).toString();
        // Rows of files older than the host column count as this machine's.
        if (!rowHost.isEmpty() && rowHost != host) continue;
        if (!platform::ProcessExists(running.value(1).toLongLong()))
            dead.push_back(running.value(0).toLongLong());
    }
    running.finish();
    QSqlQuery mark(db);
    mark.prepare(
        "UPDATE attempts SET result = 'interrupted', "
        "reason = 'the program ended before the update finished (process ' || pid || ')' "
        "WHERE id = :id AND result = 'running'");
    for (int64_t id : dead) {
        mark.bindValue(":id", qlonglong(id));
        if (mark.exec()) fInterruptedOnOpen += mark.numRowsAffected();
    }
}

// ---- Connection ---------------------------------------------------------------------------------

THistoryConnection::THistoryConnection(THistoryStore& store) : fStore(store), fName(NewConnectionName()) {
    if (!store.Usable()) return;
    fDb = QSqlDatabase::addDatabase("QSQLITE", fName);
    fDb.setDatabaseName(store.Path());
    fDb.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(THistoryStore::kBusyTimeoutMs));
    if (!fDb.open()) store.Disable(fDb.lastError().text());
}

THistoryConnection::~THistoryConnection() {
    const bool added = fDb.isValid();
    fDb.close();
    fDb = QSqlDatabase();
    if (added) QSqlDatabase::removeDatabase(fName);
}

bool THistoryConnection::Write(const QString& what, const std::function<bool(QString&)>& work) {
    if (!fStore.Usable() || !fDb.isOpen()) return false;
    QString error;
    if (work(error)) return true;
    // One failed write (a locked or vanished file, a full or read-only disk) turns the history
    // off for the rest of the run: later writes would only wait for the same fault.
    fStore.Disable(what + ": " + error);
    return false;
}

std::optional<int64_t> THistoryConnection::Begin(const TAttemptStart& start) {
    std::optional<int64_t> id;
    Write("cannot write the start of an update", [&](QString& error) {
        QSqlQuery q(fDb);
        q.prepare(QStringLiteral("INSERT INTO attempts (%1, result) VALUES (%2, 'running')")
                      .arg(kStartColumns, kStartValues));
        BindStart(q, start);
        if (!ExecSql(q, error)) return false;
        id = q.lastInsertId().toLongLong();
        return true;
    });
    return id;
}

bool THistoryConnection::Finish(std::optional<int64_t> id, const TAttemptStart& start,
                                const TAttemptOutcome& outcome) {
    return Write("cannot write the end of an update", [&](QString& error) {
        QSqlQuery q(fDb);
        if (id) {
            // The start fields too: a flow may learn more about the target after its first write.
            QString set;
            for (const QString& column :
                 QString(kStartColumns).split(", ") + QString(kOutcomeColumns).split(", "))
                if (column != "started" && column != "pid" && column != "host")
                    set += (set.isEmpty() ? "" : ", ") + column + " = :" + column;
            q.prepare("UPDATE attempts SET " + set + " WHERE id = :id");
            q.bindValue(":id", qlonglong(*id));
        } else {
            q.prepare(QStringLiteral("INSERT INTO attempts (%1, %2) VALUES (%3, %4)")
                          .arg(kStartColumns, kOutcomeColumns, kStartValues, kOutcomeValues));
        }
        BindStart(q, start);
        BindOutcome(q, outcome);
        return ExecSql(q, error);
    });
}

bool THistoryConnection::CompleteAfterRestart(const std::string& serial, uint32_t otaStatus,
                                              uint32_t otaResult, int firmwareAfter,
                                              const std::string& otaFailure) {
    if (serial.empty()) return false;
    bool changed = false;
    Write("cannot write the outcome after the restart", [&](QString& error) {
        // An unconfirmed attempt on this machine is settled by what the target says now, whichever
        // program run made it: the window may have been closed since.
        QSqlQuery find(fDb);
        find.prepare(
            "SELECT id, image_version FROM attempts WHERE serial = :serial AND host = :host "
            "AND result = 'unconfirmed' ORDER BY started DESC, id DESC LIMIT 1");
        find.bindValue(":serial", NormalSerial(serial));
        find.bindValue(":host", Host());
        if (!ExecSql(find, error)) return false;
        if (find.next()) {
            const qlonglong id = find.value(0).toLongLong();
            const std::optional<int> image = IntOf(find.value(1));
            find.finish();
            std::string reason = otaFailure;
            if (reason.empty() && image && *image != firmwareAfter)
                reason = "target runs firmware " + std::to_string(firmwareAfter) +
                         " after the update, expected " + std::to_string(*image);
            QSqlQuery q(fDb);
            q.prepare(
                "UPDATE attempts SET result = :result, reason = :reason, ota_status = :ota_status, "
                "ota_result = :ota_result, firmware_after = :after WHERE id = :id");
            q.bindValue(":result", QString::fromLatin1(ResultName(reason.empty() ? TAttemptResult::Ok
                                                                                 : TAttemptResult::Failed)));
            q.bindValue(":reason", QString::fromStdString(reason));
            q.bindValue(":ota_status", qlonglong(otaStatus));
            q.bindValue(":ota_result", qlonglong(otaResult));
            q.bindValue(":after", firmwareAfter);
            q.bindValue(":id", id);
            if (!ExecSql(q, error)) return false;
            changed = q.numRowsAffected() > 0;
            return true;
        }
        QSqlQuery q(fDb);
        q.prepare(
            "UPDATE attempts SET ota_status = :ota_status, ota_result = :ota_result, firmware_after = :after "
            "WHERE id = (SELECT id FROM attempts WHERE serial = :serial AND pid = :pid AND host = :host "
            "AND result IN ('ok', 'failed') AND bytes_sent = image_size AND image_size > 0 "
            "AND ota_status IS NULL AND firmware_after IS NULL ORDER BY started DESC, id DESC LIMIT 1)");
        q.bindValue(":ota_status", qlonglong(otaStatus));
        q.bindValue(":ota_result", qlonglong(otaResult));
        q.bindValue(":after", firmwareAfter);
        q.bindValue(":serial", NormalSerial(serial));
        q.bindValue(":pid", QCoreApplication::applicationPid());
        q.bindValue(":host", Host());
        if (!ExecSql(q, error)) return false;
        changed = q.numRowsAffected() > 0;
        return true;
    });
    return changed;
}

namespace {

// The filter's WHERE clause; every value the user typed travels as a bound parameter (Bind),
// never as SQL text.
QString WhereOf(const THistoryFilter& filter) {
    QStringList where;
    // A stored serial is hex digits only and a stored SSID never is (it has its prefix): one
    // comparison, on its own index, instead of an OR that reads the whole table.
    const QString serial = NormalSerial(filter.serial);
    const bool hex = std::all_of(serial.begin(), serial.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');  // upper case already
    });
    if (!serial.isEmpty()) where << (hex ? "serial = :serial" : "upper(ssid) = :serial");
    if (filter.lane) where << "lane = :lane";
    if (filter.since.isValid()) where << "started >= :since";
    if (filter.failedOnly) where << "result IN ('failed', 'interrupted')";
    return where.isEmpty() ? QString() : " WHERE " + where.join(" AND ");
}

void BindFilter(QSqlQuery& q, const THistoryFilter& filter) {
    const QString serial = NormalSerial(filter.serial);
    if (!serial.isEmpty()) q.bindValue(":serial", serial);
    if (filter.lane) q.bindValue(":lane", *filter.lane);
    if (filter.since.isValid()) q.bindValue(":since", StoredTime(filter.since));
}

}  // namespace

bool THistoryConnection::ForEach(const THistoryFilter& filter,
                                 const std::function<bool(const TAttemptRow&)>& row, QString* error) {
    if (!fDb.isOpen()) {
        if (error)
            *error =
                fStore.Warning().isEmpty() ? QStringLiteral("the history is not open") : fStore.Warning();
        return false;
    }
    const QString direction = filter.descending ? " DESC" : " ASC";
    QString sql = kSelect + WhereOf(filter) + " ORDER BY " + kOrderSql[size_t(filter.order)] + direction +
                  ", id" + direction;
    // SQLite takes an OFFSET only after a LIMIT; -1 is its "no limit".
    if (filter.limit > 0 || filter.offset > 0) sql += " LIMIT :limit OFFSET :offset";
    QSqlQuery q(fDb);
    q.setForwardOnly(true);
    q.prepare(sql);
    BindFilter(q, filter);
    if (filter.limit > 0 || filter.offset > 0) {
        q.bindValue(":limit", filter.limit > 0 ? filter.limit : -1);
        q.bindValue(":offset", qlonglong(filter.offset));
    }
    if (!q.exec()) {
        if (error) *error = q.lastError().text();
        return false;
    }
    while (q.next())
        if (!row(RowOf(q))) break;
    if (q.lastError().isValid()) {
        if (error) *error = q.lastError().text();
        return false;
    }
    return true;
}

std::vector<TAttemptRow> THistoryConnection::Query(const THistoryFilter& filter, QString* error) {
    std::vector<TAttemptRow> rows;
    if (!ForEach(
            filter, [&rows](const TAttemptRow& r) { return rows.push_back(r), true; }, error))
        rows.clear();
    return rows;
}

std::optional<int64_t> THistoryConnection::Count(const THistoryFilter& filter, QString* error) {
    if (!fDb.isOpen()) {
        if (error)
            *error =
                fStore.Warning().isEmpty() ? QStringLiteral("the history is not open") : fStore.Warning();
        return std::nullopt;
    }
    QSqlQuery q(fDb);
    q.setForwardOnly(true);
    q.prepare("SELECT count(*) FROM attempts" + WhereOf(filter));
    BindFilter(q, filter);
    if (!q.exec() || !q.next()) {
        if (error) *error = q.lastError().text();
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

std::optional<TAttemptRow> THistoryConnection::Last(const std::string& serial) {
    if (serial.empty()) return std::nullopt;
    auto rows = Query({.serial = serial, .limit = 1});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

}  // namespace quorvalix::history
