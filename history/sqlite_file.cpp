#include "history/sqlite_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <atomic>

namespace quorvalix::history {
namespace {

std::atomic<uint64_t> gConnectionCount{0};

// A file that SQLite cannot read as a database at all (SQLITE_NOTADB), or whose pages make no
// sense (SQLITE_CORRUPT). Either is kept aside, never overwritten.
bool NotADatabase(const QSqlError& error) {
    const QString code = error.nativeErrorCode();
    return code == "26" || code == "11" || error.databaseText().contains("not a database");
}

// What the file at the path holds, found by reading only.
enum class TFileKind { Ours, NotADatabase, Foreign, Unreadable };

TFileKind Classify(const QString& path, const TSqliteLayout& layout, QString& error) {
    // Read-only: a database of another program is only looked at.
    const QString name = NewSqliteConnectionName("classify");
    TFileKind kind = TFileKind::Unreadable;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        db.setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_READONLY").arg(kSqliteBusyTimeoutMs));
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            // The first read of the file tells whether it is a database at all.
            if (!q.exec("SELECT type, name FROM sqlite_master")) {
                error = q.lastError().text();
                kind = NotADatabase(q.lastError()) ? TFileKind::NotADatabase : TFileKind::Unreadable;
            } else {
                bool empty = true;
                QStringList tables;
                for (; q.next(); empty = false)
                    if (q.value(0).toString() == "table") tables << q.value(1).toString();
                // Nothing in it at all (no table, view, index or trigger): a new file.
                kind = TFileKind::Ours;
                if (!empty) {
                    QStringList columns;
                    const QString table = QString::fromLatin1(layout.table);
                    if (tables.contains(table)) {
                        q.prepare("SELECT name FROM pragma_table_info(?)");
                        q.addBindValue(table);
                        if (q.exec())
                            while (q.next())
                                columns << q.value(0).toString();
                    }
                    for (const char* column : layout.coreColumns)
                        if (!columns.contains(QLatin1String(column))) kind = TFileKind::Foreign;
                }
            }
            q.finish();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return kind;
}

bool CreateOwnerOnly(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = file.errorString();
        return false;
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

// Moves the file aside with its journals and makes a new empty one in its place.
bool MoveAside(const QString& path, QString& aside, QString& error) {
    aside = path + ".broken-" + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (!QFile::rename(path, aside)) {
        aside.clear();
        error = QStringLiteral("it cannot be moved aside");
        return false;
    }
    // Journal files go along, never deleted: left beside the new file, SQLite would play them
    // into it.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        if (QFile::exists(path + suffix)) QFile::rename(path + suffix, aside + suffix);
    QString ignored;
    if (!CreateOwnerOnly(path, ignored)) {
        error = "moved aside to " + aside + ", but a new file cannot be made";
        return false;
    }
    return true;
}

}  // namespace

TSqlitePlace SqlitePlace(const QString& explicitPath, const char* variable, const QString& defaultPath) {
    if (!explicitPath.isEmpty()) return {explicitPath, TNotADatabase::Refuse};
    const QString fromEnv = qEnvironmentVariable(variable);
    if (!fromEnv.isEmpty()) return {fromEnv, TNotADatabase::Refuse};
    return {defaultPath, TNotADatabase::SetAside};
}

QString NewSqliteConnectionName(const char* kind) {
    return QStringLiteral("quorvalix-%1-%2").arg(QLatin1String(kind)).arg(++gConnectionCount);
}

bool ExecSql(QSqlQuery& query, QString& error) {
    if (query.exec()) return true;
    error = query.lastError().text();
    return false;
}

bool ExecSql(QSqlDatabase& db, const QString& sql, QString& error) {
    QSqlQuery query(db);
    if (query.exec(sql)) return true;
    error = query.lastError().text();
    return false;
}

bool PrepareSqliteFile(const QString& path, const TSqliteLayout& layout, TNotADatabase notADatabase,
                       TSqliteFilePrepared& prepared, QString& error) {
    prepared = {};
    if (!QSqlDatabase::isDriverAvailable("QSQLITE")) {
        error = QStringLiteral("the SQLite driver of Qt SQL is missing (Debian: libqt6sql6-sqlite)");
        return false;
    }
    const QFileInfo info(path);
    // A folder made here is the programs' own and owner-only; a folder that exists already (the
    // user's, named with an option) keeps its permissions.
    const bool folderExisted = QFileInfo::exists(info.absolutePath());
    if (!QDir().mkpath(info.absolutePath())) {
        error = "cannot create the folder " + info.absolutePath();
        return false;
    }
    if (!folderExisted)
        QFile::setPermissions(info.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!info.exists() && !CreateOwnerOnly(path, error)) {
        error = "cannot create the file (" + error + ")";
        return false;
    }
    for (int round = 0; round < 2; ++round) {
        switch (Classify(path, layout, error)) {
            case TFileKind::Ours:
                error.clear();
                return true;
            case TFileKind::Foreign:
                // Someone's data: not a byte of it, nor of its journal, is changed.
                prepared.foreign = true;
                error.clear();
                return false;
            case TFileKind::NotADatabase:
                if (round == 0 && notADatabase == TNotADatabase::SetAside) {
                    if (!MoveAside(path, prepared.movedAside, error)) {
                        error = "it is not a database; " + error;
                        return false;
                    }
                    continue;
                }
                error = QStringLiteral("it is not a database; a file named with %1 is left as it is")
                            .arg(QLatin1String(layout.namedBy));
                return false;
            case TFileKind::Unreadable:
                return false;
        }
    }
    return false;
}

bool OpenSqlite(QSqlDatabase& db, const QString& path, QString& error) {
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyTimeoutMs));
    if (db.open()) return true;
    error = db.lastError().text();
    return false;
}

bool MigrateLayout(QSqlDatabase& db, const TSqliteLayout& layout, QString& error) {
    // Several programs may start at once: the version is read and raised under one write lock.
    if (!ExecSql(db, "BEGIN IMMEDIATE", error)) return false;
    QSqlQuery query(db);
    int version = -1;
    if (query.exec("PRAGMA user_version") && query.next()) version = query.value(0).toInt();
    query.finish();
    const auto rollback = [&](QString why) {
        QString ignored;
        ExecSql(db, "ROLLBACK", ignored);
        error = std::move(why);
        return false;
    };
    if (version < 0) return rollback(query.lastError().text());
    if (version > layout.Version())
        return rollback(QStringLiteral("the file was made by a newer version of the program (layout %1, "
                                       "this one knows %2)")
                            .arg(version)
                            .arg(layout.Version()));
    for (int step = version; step < layout.Version(); ++step)
        for (const char* sql : layout.migrations[size_t(step)])
            if (!ExecSql(db, sql, error)) return rollback(error);
    for (const char* sql : layout.everyOpen)
        if (!ExecSql(db, sql, error)) return rollback(error);
    if (version != layout.Version() &&
        !ExecSql(db, QStringLiteral("PRAGMA user_version = %1").arg(layout.Version()), error))
        return rollback(error);
    if (!ExecSql(db, "COMMIT", error)) return rollback(error);
    // Readers and writers of other programs then do not wait for each other; a file system
    // without shared memory keeps the rollback journal, which only costs waiting.
    QString ignored;
    ExecSql(db, "PRAGMA journal_mode=WAL", ignored);
    return true;
}

}  // namespace quorvalix::history
