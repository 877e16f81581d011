// Every command-line update writes its attempts to the history, also when killed or when the
// store cannot be used; and `quorvalix-cli history` reads them back as a table, JSON lines or CSV.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <functional>
#include <nlohmann/json.hpp>

#include "history/history_store.h"
#include "tests/common/cli_process.h"
#include "tests/common/event_support.h"
#include "tests/common/sim_process.h"

namespace quorvalix::history {
namespace {

using test::App;
using test::WaitFor;

QString AccessKeys() {
    return test::PrivateDataFile("access-test-keys.json");
}

class TSim : public test::TSimProcess {
  public:
    explicit TSim(QStringList extra) {
        App();
        EXPECT_TRUE(Start(LoopbackArgs() +
                          QStringList{"--keys", AccessKeys(), "--firmware-key",
                                      test::PrivateDataFile("firmware-test-key.json")} +
                          extra));
    }
    QString Target() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(tcp); }
};

struct TRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class HistoryCli : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("history.sqlite");
    }
    // quorvalix-cli with the history in this test's folder: named through QUORVALIX_HISTORY, or,
    // with stateHome set, at the default path under it.
    test::TEnvironment Environment() const {
        if (!stateHome.isEmpty()) return {{"XDG_STATE_HOME", stateHome}};
        return {{"QUORVALIX_HISTORY", path}};
    }
    void Setup(QProcess& cli, const QStringList& args) const {
        test::SetupProgram(cli, test::CliProgram(), args, Environment());
    }
    TRun Run(const QStringList& args) const {
        const test::TProcessRun run = test::RunCli(args, 90000, Environment());
        EXPECT_NE(run.exitCode, -1) << "crashed or took too long\n" << run.err;
        return {run.exitCode, QString::fromStdString(run.out), QString::fromStdString(run.err)};
    }
    TRun Update(const QStringList& targets) const {
        return Run(QStringList{"update", "--keys", AccessKeys()} + targets);
    }
    std::vector<TAttemptRow> Rows(THistoryFilter filter = {}) const {
        THistoryStore store(path);
        THistoryConnection c(store);
        return c.Query(filter);
    }

    QTemporaryDir dir;
    QString path;
    QString stateHome;
};

// ---- Rows written by the update ------------------------------------------------------------------

TEST_F(HistoryCli, FleetUpdateWritesOneRowPerTarget) {
    TSim good({"--fw", "6", "--serial", "0A1B2C3D4E5F6071", "--lane", "12"});
    TSim bad({"--fw", "5", "--serial", "0A1B2C3D4E5F6072", "--lane", "13", "--close-after-blocks", "3"});
    const QString unreachable = "tcp://127.0.0.1:1";
    const TRun run = Update({good.Target(), bad.Target(), unreachable});
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("warning")) << run.err.toStdString();

    // Newest first: each address ends up with its first attempt; a retry (after a lost link or a
    // failed connect, once by default) is a row of its own with its number.
    const std::vector<TAttemptRow> rows = Rows();
    std::map<std::string, TAttemptRow> byAddress;
    std::map<std::string, std::vector<int>> attempts;
    for (const TAttemptRow& r : rows) {
        byAddress[r.start.address] = r;
        attempts[r.start.address].insert(attempts[r.start.address].begin(), r.start.attempt);
    }
    ASSERT_EQ(byAddress.size(), 3u);
    EXPECT_EQ(attempts["127.0.0.1:" + std::to_string(good.tcp)], std::vector<int>{1});
    EXPECT_EQ(attempts["127.0.0.1:" + std::to_string(bad.tcp)], (std::vector<int>{1, 2}));
    EXPECT_EQ(attempts["127.0.0.1:1"], (std::vector<int>{1, 2}));
    const auto at = [&](const TSim& s) { return byAddress.at("127.0.0.1:" + std::to_string(s.tcp)); };

    const TAttemptRow ok = at(good);
    EXPECT_EQ(ok.start.program, "quorvalix-cli");
    EXPECT_EQ(ok.start.programVersion, ProgramVersion());
    EXPECT_EQ(ok.start.serial, "0A1B2C3D4E5F6071");
    EXPECT_FALSE(ok.start.ssid.empty());
    EXPECT_EQ(ok.start.lane, 12);
    EXPECT_EQ(ok.start.hardware, 1);
    EXPECT_EQ(ok.start.firmwareBefore, 6);
    EXPECT_EQ(ok.start.imageVersion, 18);
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{32}$").match(QString::fromStdString(ok.start.imageMd5)).hasMatch());
    EXPECT_EQ(ok.start.imageSource.rfind("(carried) ", 0), 0u);
    EXPECT_EQ(ok.start.imageSize, 262144u);
    EXPECT_EQ(ok.start.blockSize, 512);
    EXPECT_EQ(ok.start.attempt, 1);
    EXPECT_EQ(ok.outcome.result, TAttemptResult::Ok);
    EXPECT_EQ(ok.outcome.bytesSent, 262144u);
    EXPECT_EQ(ok.outcome.otaStatus, 0xFFFFFFFFu);
    EXPECT_EQ(ok.outcome.otaResult, 0x12241224u);
    EXPECT_EQ(ok.outcome.firmwareAfter, 18);
    EXPECT_GT(ok.outcome.seconds.value_or(0), 1.0);  // includes the restart pause
    EXPECT_TRUE(ok.outcome.finished.isValid());

    const TAttemptRow failed = at(bad);
    EXPECT_EQ(failed.outcome.result, TAttemptResult::Failed);
    EXPECT_EQ(failed.start.blockSize, 256);
    EXPECT_EQ(failed.start.lane, 13);
    EXPECT_EQ(failed.outcome.reason.rfind("Ошибка записи прошивки at offset ", 0), 0u)
        << failed.outcome.reason;
    EXPECT_EQ(failed.outcome.statusName, "VR_FAILED");
    EXPECT_FALSE(failed.outcome.firmwareAfter);

    const TAttemptRow down = byAddress.at("127.0.0.1:1");
    EXPECT_EQ(down.outcome.result, TAttemptResult::Failed);
    EXPECT_EQ(down.outcome.reason, "cannot connect to tcp://127.0.0.1:1");
    EXPECT_EQ(down.start.serial, "");
    EXPECT_FALSE(down.start.firmwareBefore);

    // A dry run changes nothing on a target and adds no row.
    EXPECT_EQ(Update({good.Target(), "--dry-run"}).exitCode, 0);
    EXPECT_EQ(Rows().size(), rows.size());
}

TEST_F(HistoryCli, KilledMidUpdateLeavesARowTheNextStartMarksInterrupted) {
    // Each block is answered late, so the update is still sending when it is killed.
    TSim slow({"--fw", "6", "--serial", "0A1B2C3D4E5F6071", "--fault-code", "0xFB", "--fault-index", "2",
               "--delay", "100"});
    QProcess cli;
    Setup(cli, {"update", "--keys", AccessKeys(), slow.Target()});
    cli.start();
    ASSERT_TRUE(cli.waitForStarted());
    QElapsedTimer sinceLook;
    sinceLook.start();
    bool seen = false;
    const auto running = [&] {
        // A look every 100 ms is enough, and leaves the writer alone in between.
        if (seen || sinceLook.elapsed() < 100 || !QFileInfo::exists(path)) return seen;
        sinceLook.restart();
        for (const TAttemptRow& r : Rows())
            seen |= r.outcome.result == TAttemptResult::Running;
        return seen;
    };
    ASSERT_TRUE(WaitFor(running, 30000));
    ASSERT_TRUE(slow.WaitForRequests("WriteOta", 2));
    const qint64 pid = cli.processId();
    cli.kill();  // SIGKILL: no handler runs
    ASSERT_TRUE(cli.waitForFinished(5000));

    // Opening the store is what marks it; a second open finds nothing more to mark.
    THistoryStore store(path);
    EXPECT_EQ(store.InterruptedOnOpen(), 1);
    EXPECT_EQ(THistoryStore(path).InterruptedOnOpen(), 0);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome.result, TAttemptResult::Interrupted);
    EXPECT_EQ(rows[0].pid, pid);
    EXPECT_NE(rows[0].outcome.reason.find(std::to_string(pid)), std::string::npos);
    // What was known before the first block is kept.
    EXPECT_EQ(rows[0].start.serial, "0A1B2C3D4E5F6071");
    EXPECT_EQ(rows[0].start.firmwareBefore, 6);
    EXPECT_EQ(rows[0].start.blockSize, 512);
    // And the command line lists it.
    const TRun list = Run({"history", "--failed"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_TRUE(list.out.contains("interrupted")) << list.out.toStdString();
}

TEST_F(HistoryCli, AnUnusableStoreWarnsOnceAndTheUpdateStillSucceeds) {
    struct Case {
        const char* name;
        std::function<QString(const QString& dir)> prepare;  // the history path
        const char* warning;                                 // part of the one warning line
        bool keptAside;                                      // the old file is moved aside
        bool atDefaultPath = false;                          // not named by QUORVALIX_HISTORY
    };
    const Case cases[] = {
        {"read-only folder",
         [](const QString& d) -> QString {
             // Permissions do not stop root; /proc refuses new folders to anyone.
             if (geteuid() == 0) return QStringLiteral("/proc/quorvalix-history-test/history.sqlite");
             QDir().mkpath(d + "/ro");
             QFile::setPermissions(d + "/ro", QFile::ReadOwner | QFile::ExeOwner);
             return d + "/ro/history.sqlite";
         },
         "not kept", false},
        {"garbage in place of a named database",
         [](const QString& d) -> QString {
             QFile f(d + "/named.sqlite");
             f.open(QIODevice::WriteOnly);
             f.write(QByteArray("garbage, not a database\n").repeated(200));
             return d + "/named.sqlite";
         },
         "it is not a database", false},
        {"garbage in place of the default database",
         [](const QString& d) -> QString {
             QDir().mkpath(d + "/state/quorvalix");
             QFile f(d + "/state/quorvalix/history.sqlite");
             f.open(QIODevice::WriteOnly);
             f.write(QByteArray("garbage, not a database\n").repeated(200));
             return d + "/state/quorvalix/history.sqlite";
         },
         "moved aside to", true, true},
    };
    TSim a({"--fw", "6"});
    TSim b({"--fw", "6"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        path = c.prepare(dir.path());
        stateHome = c.atDefaultPath ? dir.filePath("state") : QString();
        const QByteArray before = [&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const TRun run = Update({a.Target(), b.Target()});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(run.err.count("warning:"), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.warning)) << run.err.toStdString();
        const QDir folder(QFileInfo(path).absolutePath());
        if (!c.keptAside) {
            // Left exactly as it was.
            EXPECT_TRUE(folder.entryList({"*.broken-*"}).isEmpty());
            QFile f(path);
            if (!before.isEmpty() && f.open(QIODevice::ReadOnly)) EXPECT_EQ(f.readAll(), before);
        } else {
            const QStringList aside = folder.entryList({"history.sqlite.broken-*"});
            ASSERT_EQ(aside.size(), 1);
            QFile f(folder.filePath(aside[0]));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_TRUE(f.readAll().startsWith("garbage, not a database"));
            // The new store holds this run.
            EXPECT_EQ(Rows().size(), 2u);
        }
    }
    QFile::setPermissions(dir.path() + "/ro", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Another program's database, live, with rows still in its write-ahead log: every reading command
// refuses it, however it is named, and leaves every byte of it as it was.
TEST_F(HistoryCli, ReadingCommandsLeaveAnotherProgramsDatabaseAlone) {
    const QString name = "other-program";
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", name);
        other.setDatabaseName(path);
        ASSERT_TRUE(other.open());
        QSqlQuery q(other);
        for (const char* sql : {"PRAGMA journal_mode = WAL", "PRAGMA wal_autocheckpoint = 0",
                                "CREATE TABLE scores (n INTEGER)"})
            ASSERT_TRUE(q.exec(sql)) << sql;
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO scores VALUES (%1)").arg(i)));
        const auto bytes = [](const QString& file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray file = bytes(path), wal = bytes(path + "-wal");
        ASSERT_FALSE(wal.isEmpty());
        const QStringList commands[] = {
            {"history"},
            {"history", "--json"},
            {"history", "--history", path},
            {"history", "export", "--csv", dir.filePath("out.csv")},
        };
        for (const QStringList& args : commands) {
            SCOPED_TRACE(args.join(' ').toStdString());
            const TRun run = Run(args);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(run.err.contains(path + " is a database of another program; not used"))
                << run.err.toStdString();
            EXPECT_EQ(bytes(path), file);
            EXPECT_EQ(bytes(path + "-wal"), wal);
            EXPECT_TRUE(q.exec("SELECT count(*) FROM scores") && q.next());
            EXPECT_EQ(q.value(0).toInt(), 100);
        }
        EXPECT_FALSE(QFile::exists(dir.filePath("out.csv")));
        EXPECT_TRUE(QDir(dir.path()).entryList({"*.broken-*"}).isEmpty());
    }
    QSqlDatabase::removeDatabase(name);
}

// ---- Reading the history back --------------------------------------------------------------------

class HistoryCommand : public HistoryCli {
  protected:
    void SetUp() override {
        HistoryCli::SetUp();
        THistoryStore store(path);
        THistoryConnection c(store);
        struct Seed {
            const char* serial;
            int lane;
            int day;
            TAttemptResult result;
            const char* reason;
        };
        const Seed seeds[] = {
            {"00000000000000A1", 12, 1, TAttemptResult::Ok, ""},
            {"00000000000000A1", 12, 5, TAttemptResult::Failed, "Ошибка записи прошивки, \"offset 512\""},
            {"00000000000000B2", 3, 6, TAttemptResult::Ok, ""},
        };
        for (const Seed& s : seeds) {
            TAttemptStart start;
            start.started = QDateTime(QDate(2026, 12, s.day), QTime(10, 0), Qt::UTC);
            start.program = "quorvalix-cli";
            start.serial = s.serial;
            start.lane = s.lane;
            start.firmwareBefore = 6;
            start.imageVersion = 18;
            TAttemptOutcome o;
            o.result = s.result;
            o.reason = s.reason;
            o.seconds = 2.5;
            ASSERT_TRUE(c.Finish(std::nullopt, start, o));
        }
    }
};

TEST_F(HistoryCommand, TableJsonAndCsv) {
    const TRun table = Run({"history"});
    EXPECT_EQ(table.exitCode, 0) << table.err.toStdString();
    const QStringList lines = table.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4) << table.out.toStdString();
    EXPECT_TRUE(QRegularExpression("^STARTED +TARGET +LANE +FW +IMAGE +RESULT +TIME +REASON$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("00000000000000B2"));  // newest first
    EXPECT_TRUE(lines[2].contains("failed"));

    struct Case {
        const char* name;
        QStringList args;
        std::vector<std::string> serials;  // in output order
    };
    const Case cases[] = {
        {"all", {}, {"00000000000000B2", "00000000000000A1", "00000000000000A1"}},
        {"serial in lower case", {"--serial", "00000000000000a1"}, {"00000000000000A1", "00000000000000A1"}},
        {"lane", {"--lane", "3"}, {"00000000000000B2"}},
        {"since a date", {"--since", "2026-12-05"}, {"00000000000000B2", "00000000000000A1"}},
        {"since a time in UTC", {"--since", "2026-12-05T10:00:01Z"}, {"00000000000000B2"}},
        {"failed", {"--failed"}, {"00000000000000A1"}},
        {"limit", {"--limit", "1"}, {"00000000000000B2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Run(QStringList{"history", "--json"} + c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        std::vector<std::string> serials;
        for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
            const auto j = nlohmann::json::parse(line.toStdString(), nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << line.toStdString();
            serials.push_back(j.value("serial", ""));
        }
        EXPECT_EQ(serials, c.serials);
    }

    const QString csvPath = dir.filePath("out/export.csv");
    QDir().mkpath(dir.filePath("out"));
    const TRun exported = Run({"history", "export", "--csv", csvPath, "--serial", "00000000000000A1"});
    EXPECT_EQ(exported.exitCode, 0) << exported.err.toStdString();
    QFile csv(csvPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    EXPECT_EQ(text.count("\r\n"), 3) << text.toStdString();
    EXPECT_TRUE(text.startsWith("id,started,finished,"));
    EXPECT_TRUE(text.contains(",\"Ошибка записи прошивки, \"\"offset 512\"\"\",")) << text.toStdString();
}

TEST_F(HistoryCommand, BadOptionsAreUsageErrors) {
    const QStringList cases[] = {
        {"history", "--serial", "XYZ"},      {"history", "--lane", "-1"}, {"history", "--limit", "0"},
        {"history", "--since", "yesterday"}, {"history", "extra"},        {"history", "export"},
    };
    for (const QStringList& args : cases) {
        const TRun run = Run(args);
        EXPECT_NE(run.exitCode, 0) << args.join(' ').toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << args.join(' ').toStdString();
    }
    EXPECT_EQ(Run({"history", "--help"}).exitCode, 0);
    EXPECT_EQ(Run({"history", "export", "--help"}).exitCode, 0);
}

}  // namespace
}  // namespace quorvalix::history
