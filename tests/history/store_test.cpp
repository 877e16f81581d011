// The update history store on its own: concurrent writers in several processes and threads, the
// rows of dead writers, files that cannot be used, an older layout, and the filter queries.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <map>
#include <set>

#include "history/attempt_recorder.h"
#include "history/history_csv.h"
#include "history/history_store.h"
#include "tests/common/cli_process.h"
#include "tests/common/event_support.h"
#include "tests/common/raw_sqlite.h"

namespace quorvalix::history {
namespace {

using test::App;
using test::FileBytes;
using test::TRawDb;

// A process id that no longer runs.
int64_t DeadPid() {
    // Runs a trivial child process to its end and returns the id it had. If processId() reports 0
    // once the child has finished, the fixed 999999 is used in its place.
    QProcess p;
    p.start("true", {});
    p.waitForFinished();
    return p.processId() ? p.processId() : 999999;
}

// Builds a complete start record, so every column has a known value to compare after a round trip.
// A default `started` is left invalid, for the store or recorder to fill in.
TAttemptStart Start(const std::string& serial, std::optional<int> lane = {}, const QDateTime& started = {}) {
    TAttemptStart s;
    s.started = started;
    s.program = "store-test";
    s.serial = serial;
    // The SSID takes the serial's last four characters: "0A1B2C3D4E5F6071" gives "Velto_6071". A
    // serial of four or fewer characters is used whole, and the empty serial gives "Velto_".
    s.ssid = "Velto_" + serial.substr(serial.size() > 4 ? serial.size() - 4 : 0);
    s.address = "127.0.0.1:5003";
    s.lane = lane;
    s.hardware = 1;
    s.firmwareBefore = 6;
    s.imageVersion = 18;
    s.imageMd5 = "0123456789abcdef0123456789abcdef";
    s.imageSource = "(carried) test";
    s.imageSize = 262144;
    s.blockSize = 512;
    return s;
}

// A success sends the whole 262144-byte image and carries the OTA status, OTA result and new
// firmware version. Any other result has sent only 1024 bytes and leaves those three fields unset.
TAttemptOutcome Outcome(TAttemptResult result, const std::string& reason = {}) {
    TAttemptOutcome o;
    o.result = result;
    o.reason = reason;
    o.bytesSent = result == TAttemptResult::Ok ? 262144 : 1024;
    o.seconds = 1.5;
    if (result == TAttemptResult::Ok) {
        o.otaStatus = 0xFFFFFFFF;
        o.otaResult = 0x12241224;
        o.firmwareAfter = 18;
    }
    return o;
}

// Each test gets a fresh temporary folder. The store's path lies two folders down, and neither
// folder exists yet.
class Store : public ::testing::Test {
  protected:
    void SetUp() override {
        // App() runs before anything else touches Qt, since the store and QProcess are used below.
        App();
        ASSERT_TRUE(dir.isValid());
        // The parent folders "state/quorvalix" are not created here, so the store itself must make
        // them.
        path = dir.filePath("state/quorvalix/history.sqlite");
    }
    // Opens the store as a program does, collecting its warnings; by default as a file the user
    // named.
    std::unique_ptr<THistoryStore> Open(TNotADatabase notADatabase = TNotADatabase::Refuse) {
        return std::make_unique<THistoryStore>(
            path, [this](const QString& w) { warnings << w; }, notADatabase);
    }
    // Opens a new connection for every call and returns the rows the filter selects.
    std::vector<TAttemptRow> All(THistoryStore& store, THistoryFilter filter = {}) {
        THistoryConnection c(store);
        return c.Query(filter);
    }

    // Owns every file of the test and deletes them when the fixture ends. Tests may point `path`
    // elsewhere inside it before calling Open.
    QTemporaryDir dir;
    QString path;
    // Collects the warnings of every store this fixture opens, so a test must clear it between
    // cases.
    QStringList warnings;
};

// ---- A new store ---------------------------------------------------------------------------------

// The folder the store makes is owner-only; a folder that was there (one the user named) keeps
// the permissions it had.
TEST_F(Store, MakesItsOwnFolderOwnerOnlyAndLeavesAnExistingOneAlone) {
    // kOpen is owner rwx plus group and other r-x, the usual 0755. kShared is every group and
    // other bit, used as a mask.
    constexpr QFile::Permissions kOpen = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                         QFile::ExeOther;
    constexpr QFile::Permissions kShared = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                           QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    ASSERT_TRUE(Open()->Usable());
    // None of the group or other bits may be set on the folder the store created.
    EXPECT_EQ(QFileInfo(dir.filePath("state/quorvalix")).permissions() & kShared, 0);

    // Makes a folder the user chose and opens it to group and others before the store sees it.
    ASSERT_TRUE(QDir(dir.path()).mkpath("mine"));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("mine"), kOpen));
    path = dir.filePath("mine/history.sqlite");
    ASSERT_TRUE(Open()->Usable());
    // The masked bits still equal kOpen's, so the store did not narrow a folder it did not make.
    EXPECT_EQ(QFileInfo(dir.filePath("mine")).permissions() & kShared, kOpen & kShared);
}

// Opens a new file, then checks its permissions, its layout version and its WAL journal. It then
// records one attempt through Begin and Finish and compares every field read back.
TEST_F(Store, NewFileIsOwnerOnlyVersionedWalAndKeepsEveryField) {
    auto store = Open();
    ASSERT_TRUE(store->Usable());
    EXPECT_TRUE(warnings.isEmpty());
    const QFile::Permissions perms = QFileInfo(path).permissions();
    // Only the read and write bits of group and other are checked on the database file itself.
    EXPECT_EQ(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), 0);
    {
        // The raw connection lives only in this block, so it is closed before the recorder writes.
        TRawDb raw(path);
        EXPECT_EQ(raw.Value("PRAGMA user_version").toInt(), THistoryStore::kSchemaVersion);
        EXPECT_EQ(raw.Value("PRAGMA journal_mode").toString(), "wal");
    }

    TAttemptRecorder recorder(store.get());
    const TAttemptStart start = Start("0A1B2C3D4E5F6071", 12);
    recorder.Begin(start);
    auto rows = All(*store);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome.result, TAttemptResult::Running);
    // A row that has only begun has the Running result and no finish time.
    EXPECT_FALSE(rows[0].outcome.finished.isValid());
    // Begin stores the writer's own process id. The dead-writer test below relies on this.
    EXPECT_EQ(rows[0].pid, QCoreApplication::applicationPid());

    recorder.Finish(start, Outcome(TAttemptResult::Ok));
    recorder.Finish(start, Outcome(TAttemptResult::Failed));  // a second end is ignored
    rows = All(*store);
    ASSERT_EQ(rows.size(), 1u);
    const TAttemptRow& r = rows[0];
    EXPECT_EQ(r.start.program, "store-test");
    // The program version is not set by Start(); the store fills it in from ProgramVersion().
    EXPECT_EQ(r.start.programVersion, ProgramVersion());
    EXPECT_EQ(r.start.serial, "0A1B2C3D4E5F6071");
    EXPECT_EQ(r.start.ssid, "Velto_6071");
    EXPECT_EQ(r.start.address, "127.0.0.1:5003");
    EXPECT_EQ(r.start.lane, 12);
    EXPECT_EQ(r.start.hardware, 1);
    EXPECT_EQ(r.start.firmwareBefore, 6);
    EXPECT_EQ(r.start.imageVersion, 18);
    EXPECT_EQ(r.start.imageMd5, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(r.start.imageSource, "(carried) test");
    EXPECT_EQ(r.start.imageSize, 262144u);
    EXPECT_EQ(r.start.blockSize, 512);
    // Start() sets no attempt number, so 1 is the stored default.
    EXPECT_EQ(r.start.attempt, 1);
    EXPECT_EQ(r.outcome.result, TAttemptResult::Ok);
    EXPECT_TRUE(r.outcome.finished.isValid());
    // The finish time is taken after the start time, so it can never be earlier.
    EXPECT_LE(r.start.started, r.outcome.finished);
    EXPECT_EQ(r.outcome.otaStatus, 0xFFFFFFFFu);
    EXPECT_EQ(r.outcome.otaResult, 0x12241224u);
    EXPECT_EQ(r.outcome.firmwareAfter, 18);
    EXPECT_EQ(r.outcome.bytesSent, 262144u);
    EXPECT_DOUBLE_EQ(r.outcome.seconds.value_or(0), 1.5);
}

// Calls Finish with no Begin, as when a connection fails before any block is sent. One complete
// row must still appear.
TEST_F(Store, AnAttemptThatEndsBeforeItsFirstBlockIsOneWholeRow) {
    auto store = Open();
    {
        // The recorder lives only in this block, so it is gone before the rows are read.
        TAttemptRecorder recorder(store.get());
        recorder.Finish(Start(""), Outcome(TAttemptResult::Failed, "cannot connect to tcp://127.0.0.1:1"));
    }
    const auto rows = All(*store);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome.result, TAttemptResult::Failed);
    EXPECT_EQ(rows[0].outcome.reason, "cannot connect to tcp://127.0.0.1:1");
    // An empty serial is stored as an empty string, not refused.
    EXPECT_EQ(rows[0].start.serial, "");
}

// ---- Several writers at once ---------------------------------------------------------------------

constexpr int kAttemptsPerWriter = 50;

// Writes 50 attempts, each with a new recorder and the loop index as its lane. Every fifth attempt
// (i = 0, 5, …, 45) fails, giving 10 failures and 40 successes, with reasons "n0" to "n49".
void WriteAttempts(THistoryStore& store, const std::string& tag) {
    for (int i = 0; i < kAttemptsPerWriter; ++i) {
        TAttemptRecorder recorder(&store);
        TAttemptStart start = Start(tag, i);
        recorder.Begin(start);
        recorder.Finish(
            start, Outcome(i % 5 ? TAttemptResult::Ok : TAttemptResult::Failed, "n" + std::to_string(i)));
    }
}

// Run by the test program itself as a separate writer process (see ConcurrentWritersLoseNoRow);
// kept out of CTest's list (suites named *Child, cmake/Quorvalix.cmake).
TEST(StoreChild, WriteAttempts) {
    // The variable is set only by ConcurrentWritersLoseNoRow, so a plain run of the whole binary
    // skips this test.
    const QString file = qEnvironmentVariable("QUORVALIX_HISTORY_TEST_CHILD");
    if (file.isEmpty()) GTEST_SKIP() << "only as a child of ConcurrentWritersLoseNoRow";
    App();
    // Any warning in the child becomes a test failure there. That gives a nonzero exit code, which
    // the parent checks.
    THistoryStore store(file, [](const QString& w) { ADD_FAILURE() << w.toStdString(); });
    ASSERT_TRUE(store.Usable());
    WriteAttempts(store, qEnvironmentVariable("QUORVALIX_HISTORY_TEST_TAG").toStdString());
    EXPECT_TRUE(store.Usable());
}

// Two child processes and one thread of this process write 50 attempts each into the same file,
// all at once. The test expects exactly 150 finished rows with unique ids.
TEST_F(Store, ConcurrentWritersLoseNoRow) {
    auto store = Open();
    ASSERT_TRUE(store->Usable());
    std::vector<std::unique_ptr<QProcess>> children;
    for (const char* tag : {"00000000000000A1", "00000000000000A2"}) {
        auto child = std::make_unique<QProcess>();
        // Re-runs this same test binary, filtered to the child test, with the store path and the
        // writer's serial passed through the environment.
        test::SetupProgram(*child, QCoreApplication::applicationFilePath(),
                           {"--gtest_filter=StoreChild.WriteAttempts"},
                           {{"QUORVALIX_HISTORY_TEST_CHILD", path}, {"QUORVALIX_HISTORY_TEST_TAG", tag}});
        // The children's output goes straight to this process's console, so their failures are
        // visible.
        child->setProcessChannelMode(QProcess::ForwardedChannels);
        child->start();
        ASSERT_TRUE(child->waitForStarted());
        children.push_back(std::move(child));
    }
    // The in-process writer runs on a thread of its own, with its own connection.
    std::unique_ptr<QThread> writer(QThread::create([&] { WriteAttempts(*store, "00000000000000B1"); }));
    writer->start();
    for (auto& child : children) {
        // Each child gets up to 120 seconds. The exit checks below catch a crash or a failed
        // assertion in the child.
        ASSERT_TRUE(child->waitForFinished(120000));
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child->exitCode(), 0);
    }
    // The thread's rows must be in before the table is read.
    writer->wait();

    EXPECT_TRUE(store->Usable());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    const auto rows = All(*store);
    std::map<std::string, std::set<int>> lanes;
    std::set<int64_t> ids;
    for (const TAttemptRow& r : rows) {
        // No row may be left Running: every Begin in WriteAttempts is followed by its Finish.
        EXPECT_NE(r.outcome.result, TAttemptResult::Running);
        lanes[r.start.serial].insert(r.start.lane.value_or(-1));
        ids.insert(r.id);
    }
    EXPECT_EQ(rows.size(), 3u * kAttemptsPerWriter);
    // Two rows with the same id would shrink the set and fail this check.
    EXPECT_EQ(ids.size(), rows.size());
    // Each writer's lanes 0 to 49 must all be present, so no single attempt of any writer was
    // lost.
    for (const char* tag : {"00000000000000A1", "00000000000000A2", "00000000000000B1"})
        EXPECT_EQ(lanes[tag].size(), size_t(kAttemptsPerWriter)) << tag;
}

// ---- Rows of writers that died -------------------------------------------------------------------

TEST_F(Store, RunningRowsOfDeadProcessesBecomeInterruptedOnOpen) {
    // Seeds three running rows, then makes two of them look like rows of a dead writer: one on
    // this host and one on another. Reopening must interrupt only the local dead one.
    int64_t mine = 0;
    {
        auto store = Open();
        THistoryConnection c(*store);
        c.Begin(Start("00000000000000D1"));                 // a dead writer on this machine
        c.Begin(Start("00000000000000D2"));                 // a dead writer on another machine
        mine = c.Begin(Start("00000000000000D3")).value();  // this process, still writing
    }
    const int64_t dead = DeadPid();
    {
        TRawDb raw(path);
        // D1 and D2 now carry a pid that no longer runs. D3 keeps this process's pid, which is
        // still alive.
        raw.Exec(QStringLiteral("UPDATE attempts SET pid = %1 WHERE serial != '00000000000000D3'").arg(dead));
        // A row from another host cannot be judged by its pid here, so D2 must stay Running.
        raw.Exec("UPDATE attempts SET host = 'elsewhere' WHERE serial = '00000000000000D2'");
    }
    auto store = Open();
    // Exactly one row, D1, is turned into Interrupted while the store opens.
    EXPECT_EQ(store->InterruptedOnOpen(), 1);
    std::map<std::string, TAttemptRow> bySerial;
    for (TAttemptRow& r : All(*store))
        bySerial[r.start.serial] = r;
    EXPECT_EQ(bySerial["00000000000000D1"].outcome.result, TAttemptResult::Interrupted);
    // The interruption reason names the dead pid.
    EXPECT_NE(bySerial["00000000000000D1"].outcome.reason.find(std::to_string(dead)), std::string::npos);
    EXPECT_EQ(bySerial["00000000000000D2"].outcome.result, TAttemptResult::Running);
    EXPECT_EQ(bySerial["00000000000000D3"].outcome.result, TAttemptResult::Running);
    // D3's row keeps the id Begin returned, so it was not rewritten.
    EXPECT_EQ(bySerial["00000000000000D3"].id, mine);
}

// ---- Files that cannot be used -------------------------------------------------------------------

// Only a file that is not a database at all, and only at the programs' own default path, is
// moved aside, its journal files with it (never deleted: beside a new file SQLite would play
// them into it). A file the user named stays as it is and the history is off.
TEST_F(Store, AFileThatIsNotADatabaseIsMovedAsideOnlyAtTheDefaultPath) {
    // Writes 6900 bytes of plain text as the database, plus a text "-wal" file beside it. Both
    // policies are then tried on identical input.
    const QByteArray garbage = QByteArray("this is not a database\n").repeated(300);
    const QByteArray journal = QByteArray("a journal of something\n").repeated(10);
    for (const TNotADatabase policy : {TNotADatabase::SetAside, TNotADatabase::Refuse}) {
        const bool setAside = policy == TNotADatabase::SetAside;
        SCOPED_TRACE(setAside ? "default path" : "named path");
        warnings.clear();
        // Every iteration starts from an empty folder, so the first policy's moved files cannot
        // affect the second.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(QFileInfo(path).absolutePath());
        for (const auto& [file, bytes] : {std::pair{path, garbage}, std::pair{path + "-wal", journal}}) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        auto store = Open(policy);
        EXPECT_EQ(store->Usable(), setAside);
        // Each policy warns exactly once, whether it moves the file or refuses it.
        ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
        const QStringList broken = QDir(QFileInfo(path).absolutePath()).entryList({"*.broken-*"});
        // Refuse leaves the store off, creates no "*.broken-*" file and keeps both files byte for
        // byte.
        if (!setAside) {
            EXPECT_TRUE(warnings[0].contains("it is not a database")) << warnings[0].toStdString();
            EXPECT_TRUE(broken.isEmpty()) << broken.join(' ').toStdString();
            EXPECT_EQ(FileBytes(path), garbage);
            EXPECT_EQ(FileBytes(path + "-wal"), journal);
            continue;
        }
        // SetAside names the new location in its warning, and both the main file and its "-wal"
        // keep their bytes there.
        EXPECT_TRUE(warnings[0].contains("moved aside to " + store->MovedAside()))
            << warnings[0].toStdString();
        EXPECT_EQ(FileBytes(store->MovedAside()), garbage);
        EXPECT_EQ(FileBytes(store->MovedAside() + "-wal"), journal);
        // After the move, a fresh file at the original path takes a row with no further warning.
        TAttemptRecorder(store.get()).Finish(Start("00000000000000E1"), Outcome(TAttemptResult::Ok));
        EXPECT_EQ(All(*store).size(), 1u);
        EXPECT_EQ(warnings.size(), 1);
    }
}

// Someone else's database: not a byte of it or of its write-ahead log changes, whatever the
// path, and the history stays off with one clear line. The other program is live: it keeps its
// layout and (but for the view-only case) 100 committed rows in its log, not yet copied into the
// file.
TEST_F(Store, ADatabaseOfAnotherProgramIsNeverTouched) {
    // Each case builds another program's database in WAL mode with checkpointing off, so its 100
    // rows stay in the "-wal" file. The store must then leave both files and every row exactly as
    // they were, under both policies.
    struct Case {
        const char* name;
        std::vector<const char*> sql;  // makes the other program's database
        bool rows = true;              // and adds its 100 rows
    };
    const Case cases[] = {
        {.name = "another program's tables", .sql = {"CREATE TABLE notes (text TEXT)"}},
        {.name = "a table of the same name, another layout",
         .sql = {"CREATE TABLE attempts (who TEXT, score INTEGER)"}},
        {.name = "another program that also numbers its layout",
         .sql = {"CREATE TABLE notes (text TEXT)", "PRAGMA user_version = 2"}},
        {.name = "a view and no table of its own",
         .sql = {"CREATE VIEW constants AS SELECT 1 AS one"},
         .rows = false},
    };
    for (const TNotADatabase policy : {TNotADatabase::SetAside, TNotADatabase::Refuse}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (policy == TNotADatabase::SetAside ? ", default path" : ""));
            warnings.clear();
            QDir(dir.path()).removeRecursively();
            QDir().mkpath(QFileInfo(path).absolutePath());
            // The other program's connection stays open through the store's attempt, so its WAL is
            // still live.
            auto other = std::make_unique<TRawDb>(path);
            other->Exec("PRAGMA journal_mode = WAL");
            // Turning automatic checkpoints off keeps the inserted rows in the log rather than
            // copied into the main file.
            other->Exec("PRAGMA wal_autocheckpoint = 0");
            for (const char* sql : c.sql)
                other->Exec(sql);
            if (c.rows) other->Exec("CREATE TABLE live (n INTEGER)");
            for (int i = 0; c.rows && i < 100; ++i)
                other->Exec(QStringLiteral("INSERT INTO live VALUES (%1)").arg(i));
            // These snapshots are the bytes that must be unchanged after the store has come and
            // gone.
            const QByteArray file = FileBytes(path), wal = FileBytes(path + "-wal");
            // A non-empty log shows the rows really are waiting there, so a store that
            // checkpointed it would change both files.
            ASSERT_FALSE(wal.isEmpty());

            auto store = Open(policy);
            EXPECT_FALSE(store->Usable());
            // The warning text is identical for both policies, because a real database is never
            // moved aside.
            EXPECT_EQ(warnings, QStringList{path + " is a database of another program; not used"});
            // A write through the unusable store must record nothing and add no warning.
            TAttemptRecorder(store.get()).Finish(Start("00000000000000E1"), Outcome(TAttemptResult::Ok));
            // The store is destroyed before the files are compared, so anything it does on close
            // is covered too.
            store.reset();
            EXPECT_EQ(FileBytes(path), file);
            EXPECT_EQ(FileBytes(path + "-wal"), wal);
            EXPECT_TRUE(QDir(QFileInfo(path).absolutePath()).entryList({"*.broken-*"}).isEmpty());
            const char* count = c.rows ? "SELECT count(*) FROM live" : "SELECT count(*) FROM constants";
            const int expected = c.rows ? 100 : 1;
            // The rows are still visible to the program that wrote them.
            EXPECT_EQ(other->Value(count).toInt(), expected);
            other.reset();
            // They are still visible to a new connection after that program has closed.
            EXPECT_EQ(TRawDb(path).Value(count).toInt(), expected);
        }
    }
}

// Three stores that cannot be used: the folder cannot be created, the folder is read-only, or the
// layout version is 99. Each must warn once, naming its path, however many attempts follow, and
// return no rows.
TEST_F(Store, AStoreThatCannotBeWrittenWarnsOnceAndRecordsNothing) {
    struct Case {
        const char* name;
        std::function<QString(const QString& dir)> prepare;  // returns the store's path
    };
    const Case cases[] = {
        {"folder cannot be made",
         [](const QString& d) -> QString {
             // A plain file takes the place of the folder the store would need to create beneath
             // it.
             QFile f(d + "/plain-file");
             f.open(QIODevice::WriteOnly);
             return d + "/plain-file/quorvalix/history.sqlite";
         }},
        {"read-only folder",
         [](const QString& d) -> QString {
             // Permissions do not stop root; /proc refuses new files to anyone.
             if (geteuid() == 0) return QStringLiteral("/proc/quorvalix-history-test/history.sqlite");
             QDir().mkpath(d + "/ro");
             // Owner read and execute only, so no new file can be created inside.
             QFile::setPermissions(d + "/ro", QFile::ReadOwner | QFile::ExeOwner);
             return d + "/ro/history.sqlite";
         }},
        {"newer layout",
         [](const QString& d) -> QString {
             const QString p = d + "/newer.sqlite";
             TRawDb raw(p);
             // The version number 99 is the only thing written, and the case name calls it a newer
             // layout.
             raw.Exec("PRAGMA user_version = 99");
             return p;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        path = c.prepare(dir.path());
        auto store = Open();
        EXPECT_FALSE(store->Usable());
        // Three Begin and Finish pairs through the unusable store must not add a warning each.
        for (int i = 0; i < 3; ++i) {
            TAttemptRecorder recorder(store.get());
            recorder.Begin(Start("00000000000000F1"));
            recorder.Finish(Start("00000000000000F1"), Outcome(TAttemptResult::Ok));
        }
        EXPECT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
        EXPECT_TRUE(warnings.value(0).contains(path)) << warnings.value(0).toStdString();
        EXPECT_TRUE(All(*store).empty());
    }
    // Restores write permission so the temporary folder can delete the "ro" folder and its
    // contents.
    QFile::setPermissions(dir.path() + "/ro", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Another connection holds an exclusive lock while one attempt is recorded. The store must give up
// and turn off its history after one warning, instead of making the caller wait on every write.
TEST_F(Store, ALockedFileStopsTheHistoryNotTheCaller) {
    auto store = Open();
    ASSERT_TRUE(store->Usable());
    TRawDb other(path);
    // BEGIN EXCLUSIVE holds the file's lock until the ROLLBACK below, so every write the store
    // tries meets a busy file.
    other.Exec("BEGIN EXCLUSIVE");
    const auto start = std::chrono::steady_clock::now();
    TAttemptRecorder recorder(store.get());
    recorder.Begin(Start("00000000000000C1"));
    recorder.Finish(Start("00000000000000C1"), Outcome(TAttemptResult::Ok));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lock is released only after the timing, so release cannot shorten the measured wait.
    other.Exec("ROLLBACK");
    // A single lock failure turns the store off for the rest of its life.
    EXPECT_FALSE(store->Usable());
    EXPECT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    // One busy time-out, not one per write: after the first failure nothing waits.
    EXPECT_LT(waited, std::chrono::milliseconds(2 * THistoryStore::kBusyTimeoutMs));
}

// ---- Layout versions -----------------------------------------------------------------------------

// The first layout, exactly as the first version wrote it.
constexpr const char* kVersion1 = R"(CREATE TABLE attempts (
    id INTEGER PRIMARY KEY AUTOINCREMENT, started TEXT NOT NULL, finished TEXT, program TEXT NOT NULL,
    program_version TEXT NOT NULL, pid INTEGER NOT NULL, serial TEXT NOT NULL DEFAULT '',
    ssid TEXT NOT NULL DEFAULT '', address TEXT NOT NULL DEFAULT '', lane INTEGER, hardware INTEGER,
    firmware_before INTEGER, image_version INTEGER, image_md5 TEXT NOT NULL DEFAULT '',
    image_source TEXT NOT NULL DEFAULT '', image_size INTEGER NOT NULL DEFAULT 0,
    block_size INTEGER NOT NULL DEFAULT 0, bytes_sent INTEGER NOT NULL DEFAULT 0, seconds REAL,
    attempt INTEGER NOT NULL DEFAULT 1, result TEXT NOT NULL DEFAULT 'running',
    reason TEXT NOT NULL DEFAULT '', status_name TEXT NOT NULL DEFAULT '', ota_status INTEGER,
    ota_result INTEGER, firmware_after INTEGER))";

// Builds a file with the version 1 layout and version number 1, then opens it. It checks that the
// store migrates it in place, keeps the old rows readable and interrupts the dead writer's running
// row.
TEST_F(Store, AVersion1StoreOpensAndMigrates) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int64_t dead = DeadPid();
    {
        TRawDb raw(path);
        raw.Exec(kVersion1);
        raw.Exec("PRAGMA user_version = 1");
        // A finished success written by pid 1. Its OTA values 4294967295 and 304353828 are
        // 0xFFFFFFFF and 0x12241224 in decimal, as checked below.
        raw.Exec(
            "INSERT INTO attempts (started, finished, program, program_version, pid, serial, lane, "
            "firmware_before, image_version, result, firmware_after, ota_status, ota_result) VALUES "
            "('2026-03-01T10:00:00.000Z', '2026-03-01T10:01:00.000Z', 'quorvalix', '0.1.0', 1, "
            "'0A1B2C3D4E5F6071', 12, 5, 6, 'ok', 6, 4294967295, 304353828)");
        // A row with no finish time and the default 'running' result, left by a pid that no longer
        // runs.
        raw.Exec(
            QStringLiteral("INSERT INTO attempts (started, program, program_version, pid, serial) VALUES "
                           "('2026-03-02T10:00:00.000Z', 'quorvalix-cli', '0.1.0', %1, '0A1B2C3D4E5F6071')")
                .arg(dead));
    }
    auto store = Open();
    ASSERT_TRUE(store->Usable()) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings.isEmpty());
    {
        TRawDb raw(path);
        EXPECT_EQ(raw.Value("PRAGMA user_version").toInt(), THistoryStore::kSchemaVersion);
        // The migration adds a host column. The old row has no host, so it is judged by its pid
        // alone.
        EXPECT_EQ(raw.Value("SELECT count(*) FROM pragma_table_info('attempts') WHERE name = 'host'").toInt(),
                  1);
        // The migration also creates all three indexes by these names.
        EXPECT_EQ(raw.Value("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                            "('attempts_finished', 'attempts_result', 'attempts_ssid')")
                      .toInt(),
                  3);
    }
    // The old rows read as before; the running one of a dead writer (no machine recorded) is
    // interrupted; new rows go in beside them.
    EXPECT_EQ(store->InterruptedOnOpen(), 1);
    // Adds one new row after the migration, so there are three rows in all.
    TAttemptRecorder(store.get()).Finish(Start("0A1B2C3D4E5F6071", 12), Outcome(TAttemptResult::Ok));
    const auto rows = All(*store);
    ASSERT_EQ(rows.size(), 3u);
    // Newest first: rows[0] is the new row, rows[1] the dead writer's row of March 2, and rows[2]
    // the finished row of March 1.
    EXPECT_EQ(rows[1].outcome.result, TAttemptResult::Interrupted);
    // The version 1 text "2026-03-01T10:00:00.000Z" reads back as a UTC time.
    EXPECT_EQ(rows[2].start.started, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(rows[2].outcome.firmwareAfter, 6);
    EXPECT_EQ(rows[2].outcome.otaResult, 0x12241224u);
    EXPECT_EQ(rows[2].start.lane, 12);
}

// ---- Filters -------------------------------------------------------------------------------------

TEST_F(Store, FilterQueriesSelectTheRightRowsNewestFirst) {
    // Seeds seven finished rows on known days and runs a table of filters against them. Each
    // filter must return exactly the listed ids in order, and unpaged filters must also count the
    // same number of rows.
    auto store = Open();
    struct Seed {
        const char* serial;
        std::optional<int> lane;
        int day;  // of December 2026
        TAttemptResult result;
    };
    // In a fresh file the rows get ids 1 to 7 in seed order, as the trailing comments note.
    const Seed seeds[] = {
        {"00000000000000A1", 12, 1, TAttemptResult::Ok},                   // id 1
        {"00000000000000A1", 12, 5, TAttemptResult::Failed},               // id 2
        {"00000000000000B2", 3, 6, TAttemptResult::Ok},                    // id 3
        {"00000000000000B2", 3, 7, TAttemptResult::Interrupted},           // id 4
        {"00000000000000C3", std::nullopt, 8, TAttemptResult::Cancelled},  // id 5
        {"00000000000000A1", 12, 9, TAttemptResult::Ok},                   // id 6
        {"00000000000000C3", 12, 10, TAttemptResult::Skipped},             // id 7
    };
    {
        THistoryConnection c(*store);
        for (const Seed& s : seeds) {
            TAttemptOutcome o = Outcome(s.result);
            o.finished = QDateTime(QDate(2026, 12, s.day), QTime(10, 5), Qt::UTC);
            // Finish with no id writes a whole finished row without a Begin. Both the start and
            // finish times are fixed to a seed's day.
            ASSERT_TRUE(c.Finish(
                std::nullopt,
                Start(s.serial, s.lane, QDateTime(QDate(2026, 12, s.day), QTime(10, 0), Qt::UTC)), o));
        }
    }
    struct Case {
        const char* name;
        THistoryFilter filter;
        std::vector<int64_t> ids;
    };
    // Lane 12 holds ids 1, 2, 6 and 7. "Since December 7" covers days 7 to 10, which are ids 4 to
    // 7. A since-time equal to id 6's start still includes id 6. The failed-only filter keeps
    // Failed and Interrupted, ids 4 and 2, but not Cancelled or Skipped. The SQL-like serial
    // matches nothing, and the table still has all 7 rows afterwards.
    const Case cases[] = {
        {.name = "everything", .filter = {}, .ids = {7, 6, 5, 4, 3, 2, 1}},
        {.name = "serial", .filter = {.serial = "00000000000000A1"}, .ids = {6, 2, 1}},
        {.name = "serial in lower case", .filter = {.serial = "00000000000000b2"}, .ids = {4, 3}},
        {.name = "SSID form", .filter = {.serial = "Velto_00C3"}, .ids = {7, 5}},
        {.name = "unknown serial", .filter = {.serial = "FFFFFFFFFFFFFFFF"}, .ids = {}},
        {.name = "text with SQL in it", .filter = {.serial = "' OR 1=1 --"}, .ids = {}},
        {.name = "lane", .filter = {.lane = 12}, .ids = {7, 6, 2, 1}},
        {.name = "lane nobody has", .filter = {.lane = 99}, .ids = {}},
        {.name = "since a day",
         .filter = {.since = QDateTime(QDate(2026, 12, 7), QTime(0, 0), Qt::UTC)},
         .ids = {7, 6, 5, 4}},
        {.name = "since the very start time",
         .filter = {.since = QDateTime(QDate(2026, 12, 9), QTime(10, 0), Qt::UTC)},
         .ids = {7, 6}},
        {.name = "failed or interrupted", .filter = {.failedOnly = true}, .ids = {4, 2}},
        {.name = "limit", .filter = {.limit = 2}, .ids = {7, 6}},
        {.name = "lane and failed", .filter = {.lane = 12, .failedOnly = true}, .ids = {2}},
        {.name = "serial, since and limit",
         .filter = {.serial = "00000000000000A1",
                    .since = QDateTime(QDate(2026, 12, 2), QTime(0, 0), Qt::UTC),
                    .limit = 1},
         .ids = {6}},
        // Pages and other orders, as the window reads them; ties go by id the same way.
        {.name = "second page", .filter = {.limit = 3, .offset = 3}, .ids = {4, 3, 2}},
        {.name = "last page, shorter", .filter = {.limit = 3, .offset = 6}, .ids = {1}},
        {.name = "past the end", .filter = {.limit = 3, .offset = 9}, .ids = {}},
        {.name = "offset without a limit", .filter = {.offset = 5}, .ids = {2, 1}},
        {.name = "lane ascending, no lane first",
         .filter = {.order = TAttemptOrder::Lane, .descending = false},
         .ids = {5, 3, 4, 1, 2, 6, 7}},
        {.name = "lane descending, a page of a filter",
         .filter = {.serial = "00000000000000C3", .limit = 1, .offset = 1, .order = TAttemptOrder::Lane},
         .ids = {5}},
        {.name = "result ascending",
         .filter = {.order = TAttemptOrder::Result, .descending = false},
         .ids = {5, 2, 4, 1, 3, 6, 7}},
        {.name = "failed ones, oldest first",
         .filter = {.failedOnly = true, .descending = false},
         .ids = {2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> ids;
        for (const TAttemptRow& r : All(*store, c.filter))
            ids.push_back(r.id);
        EXPECT_EQ(ids, c.ids);
        // The count is the filter's, whatever the page.
        if (c.filter.limit || c.filter.offset) continue;
        THistoryConnection connection(*store);
        EXPECT_EQ(connection.Count(c.filter), int64_t(c.ids.size()));
    }
    TRawDb raw(path);
    // A fresh raw connection shows the filter queries changed no row.
    EXPECT_EQ(raw.Value("SELECT count(*) FROM attempts").toInt(), 7);
}

// One row with a non-ASCII reason holding a comma, quotes and a line break. The reason must come
// out as one quoted field with its quotes doubled, after a header row that ends in CRLF.
TEST(HistoryCsv, QuotesWhatNeedsQuotingAndKeepsTheColumnOrder) {
    TAttemptRow row;
    row.id = 7;
    row.start = Start("0A1B2C3D4E5F6071", 12, QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC));
    row.outcome =
        Outcome(TAttemptResult::Failed, "Ошибка записи прошивки at offset 512 (VR_FAILED), \"late\"\nagain");
    const std::string csv = ToCsv({row});
    const size_t eol = csv.find("\r\n");
    ASSERT_NE(eol, std::string::npos);
    // rfind with position 0 only matches at the start, so this checks the header's leading
    // columns.
    EXPECT_EQ(csv.substr(0, eol).rfind("id,started,finished,program,program_version,serial,", 0), 0u);
    EXPECT_NE(csv.find("7,2026-12-01T10:00:00.000Z,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",\"Ошибка записи прошивки at offset 512 (VR_FAILED), \"\"late\"\"\nagain\","),
              std::string::npos)
        << csv;
    // Each row must give one text per column name, so data never shifts against the header.
    EXPECT_EQ(RowTexts(row).size(), ColumnNames().size());
}

// Each special character on its own, in the fields a user or a target fills in: a line break
// with nothing else to quote, and texts a spreadsheet would run as a formula.
TEST(HistoryCsv, ALineBreakAloneIsQuotedAndFormulasAreNeutralised) {
    // Each case changes one field of an otherwise ordinary row. It then looks for the field
    // exactly as written between two commas, so the field can be neither the first nor the last
    // column.
    struct Case {
        const char* name;
        std::function<void(TAttemptRow&)> set;
        const char* field;  // as it must appear between two commas
    };
    // A line feed or carriage return alone still forces quotes. Texts starting with =, -, @ or +
    // gain a leading apostrophe and stay unquoted, since they hold no comma, quote or line break.
    const Case cases[] = {
        {"reason with a line feed", [](TAttemptRow& r) { r.outcome.reason = "cut\nshort"; },
         "\"cut\nshort\""},
        {"reason with a carriage return", [](TAttemptRow& r) { r.outcome.reason = "cut\rshort"; },
         "\"cut\rshort\""},
        {"image path as a formula", [](TAttemptRow& r) { r.start.imageSource = "=cmd|' /C calc'!A0"; },
         "'=cmd|' /C calc'!A0"},
        {"reason starting with a minus", [](TAttemptRow& r) { r.outcome.reason = "-1+1"; }, "'-1+1"},
        {"address starting with an at", [](TAttemptRow& r) { r.start.address = "@host"; }, "'@host"},
        {"reason starting with a plus", [](TAttemptRow& r) { r.outcome.reason = "+text"; }, "'+text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh row for each case, so one case's change cannot leak into the next.
        TAttemptRow row;
        row.start = Start("0A1B2C3D4E5F6071", 12, QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC));
        row.outcome = Outcome(TAttemptResult::Failed);
        c.set(row);
        const std::string csv = ToCsv({row});
        EXPECT_NE(csv.find(std::string(",") + c.field + ","), std::string::npos) << csv;
    }
}

}  // namespace
}  // namespace quorvalix::history
