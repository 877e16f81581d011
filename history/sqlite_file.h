#pragma once

// The care every SQLite file of the programs gets (the update history, the range results): made
// owner-only before SQLite writes into it, looked at read-only first so that a database of another
// program is never touched, a file that is no database at all moved aside only at the programs'
// own default path, and the layout (PRAGMA user_version) raised step by step under one write lock,
// a newer layout refused and not written. Free functions; each call uses its own connection.

#include <QString>
#include <span>
#include <vector>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;

namespace quorvalix::history {

// What the programs may do with a file at their path that is not a database at all. Only the
// default path is the programs' own; a file the user named (an option, a variable) stays as it is.
enum class TNotADatabase { Refuse, SetAside };

// Where a program keeps one of its files, and whether that place is its own.
struct TSqlitePlace {
    QString path;
    TNotADatabase notADatabase = TNotADatabase::Refuse;
};

// The explicit path (an option), else the variable's, else the default path; only the default is
// marked as the programs' own.
TSqlitePlace SqlitePlace(const QString& explicitPath, const char* variable, const QString& defaultPath);

// What a file of one kind holds, and how its layout grows.
struct TSqliteLayout {
    // The table every file of this kind has, with the columns of its first layout: a non-empty
    // database without them belongs to another program.
    const char* table = "";
    std::span<const char* const> coreColumns;
    // Step i takes a file of layout i to layout i + 1, inside one transaction. Never change a step
    // that has shipped: files made by it exist; add a new step instead. The layout this build
    // writes is the number of steps.
    std::span<const std::vector<const char*>> migrations;
    // Statements that change nothing a program reads or writes (CREATE INDEX IF NOT EXISTS), run
    // on every open in the same transaction, so that builds before them still share the file.
    std::span<const char* const> everyOpen;
    // Who may name a path ("--history or QUORVALIX_HISTORY"), for the refusal of a named file.
    const char* namedBy = "";
    int Version() const { return int(migrations.size()); }
};

// How long a connection waits for another program's write to finish before it gives up.
inline constexpr int kSqliteBusyTimeoutMs = 5000;

// A connection name no other connection of this process has (Qt SQL names connections).
QString NewSqliteConnectionName(const char* kind);

struct TSqliteFilePrepared {
    bool foreign = false;  // a database of another program: left untouched, error is empty
    QString movedAside;    // where a file that was no database went (empty: nowhere)
};

// Makes the file at path ready for connections: the SQLite driver is there, the folder exists
// (owner-only when made here), the file exists (made empty and owner-only; SQLite gives its
// journals the same permissions), and it is ours or empty. A file that is no database is moved
// aside with its journals (never deleted) when notADatabase allows it. false when the file cannot
// be used: error says why, or prepared.foreign is set. The layout is not touched: MigrateLayout.
bool PrepareSqliteFile(const QString& path, const TSqliteLayout& layout, TNotADatabase notADatabase,
                       TSqliteFilePrepared& prepared, QString& error);

// Opens a connection that waits kSqliteBusyTimeoutMs for other writers; false with error.
bool OpenSqlite(QSqlDatabase& db, const QString& path, QString& error);

// Brings the file of an open connection to the layout's version and turns WAL on. A file of a
// newer layout is refused ("the file was made by a newer version of the program (layout 3, this
// one knows 2)") and nothing is written.
bool MigrateLayout(QSqlDatabase& db, const TSqliteLayout& layout, QString& error);

// Runs a prepared query or one statement; false with the query's error text.
bool ExecSql(QSqlQuery& query, QString& error);
bool ExecSql(QSqlDatabase& db, const QString& sql, QString& error);

}  // namespace quorvalix::history
