// The results store: matches, entries, relays, lanes and shots read back as written; a shot read
// again is known, not doubled; the target's log replaces a lane's relay; the open match survives
// a killed program; files of other programs and newer layouts are left untouched; the file is
// owner-only; another thread's store sees the rows.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "range/results_store.h"
#include "tests/common/cli_process.h"
#include "tests/common/gui_app.h"
#include "tests/common/raw_sqlite.h"

namespace quorvalix::range {
namespace {

using test::FileBytes;
using test::TRawDb;

const std::vector<TStartEntry> kEntries = {
    {.lane = 3, .bib = "101", .name = "Иванов Пётр", .club = "Динамо", .event = "AR60"},
    {.lane = 1, .bib = "102", .name = "Anna Berg", .club = "", .event = "AR60"},
    {.lane = 2, .bib = "103", .name = "Lee, \"Jo\"", .club = "'=X", .event = "AP60"},
};

TStoredShot Shot(int lane, int relay, int phase, bool sighting, int index, int64_t time = 1000) {
    return {.lane = lane,
            .serial = "00000000000000A" + std::to_string(lane),
            .relay = relay,
            .phase = phase,
            .sighting = sighting,
            .index = index,
            .x = 1.25f * float(index),
            .y = -0.5f,
            .time = 133'000'000'000'000'000 + time,
            .scoreText = "10.4",
            .score10 = 104,
            .innerTen = index % 2 == 0};
}

// Every field, so that a difference shows which one; a missing position reads "nan".
std::string Describe(const TStoredShot& s) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "lane %d serial %s relay %d phase %d %s #%d x %.4f y %.4f miss %d time %lld score %s/%d "
                  "inner %d %s",
                  s.lane, s.serial.c_str(), s.relay, s.phase, s.sighting ? "sighting" : "match", s.index,
                  double(s.x), double(s.y), int(s.miss), (long long)s.time, s.scoreText.c_str(), s.score10,
                  int(s.innerTen), s.source == TShotSource::Log ? "log" : "live");
    return text;
}

std::vector<std::string> Describe(const std::vector<TStoredShot>& shots) {
    std::vector<std::string> lines;
    for (const TStoredShot& s : shots)
        lines.push_back(Describe(s));
    return lines;
}

class ResultsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        test::GuiApp();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("state/quorvalix/range.sqlite");
    }
    std::unique_ptr<TResultsStore> Open(history::TNotADatabase policy = history::TNotADatabase::Refuse) {
        error.clear();
        return TResultsStore::Open({path, policy}, error);
    }
    std::vector<TStoredShot> All(TResultsStore& store, int64_t match) {
        std::vector<TStoredShot> shots;
        EXPECT_TRUE(store.ForEachShot(match, [&](const TStoredShot& s) { return shots.push_back(s), true; }))
            << store.LastError().toStdString();
        return shots;
    }

    QTemporaryDir dir;
    QString path;
    QString error;
};

// ---- Round trips ---------------------------------------------------------------------------------

TEST_F(ResultsStore, MatchesEntriesRelaysAndLanesReadBackAsWritten) {
    auto store = Open();
    ASSERT_TRUE(store) << error.toStdString();
    EXPECT_FALSE(store->OpenMatch());
    const int64_t first = store->CreateMatch("Кубок клуба", kEntries).value();
    const int64_t second = store->CreateMatch("Evening", {}).value();
    EXPECT_EQ(store->Entries(first).value(), kEntries);  // in the start list's order, not by lane
    EXPECT_TRUE(store->Entries(second).value().empty());

    // The newest open match is the one restored; a closed one never is.
    EXPECT_EQ(store->OpenMatch()->id, second);
    ASSERT_TRUE(store->CloseMatch(second));
    const TMatchRow open = store->OpenMatch().value();
    EXPECT_EQ(open.id, first);
    EXPECT_EQ(open.name, "Кубок клуба");
    EXPECT_EQ(open.relay, 0);
    EXPECT_FALSE(open.relayRunning);
    EXPECT_LE(std::abs(open.created.secsTo(QDateTime::currentDateTimeUtc())), 3600);
    const auto matches = store->Matches().value();
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].id, second);
    EXPECT_TRUE(matches[0].closed.isValid());
    EXPECT_FALSE(matches[1].closed.isValid());

    // Relays: the current one and whether it runs; a relay started again keeps its first start.
    ASSERT_TRUE(store->StartRelay(first, 1));
    EXPECT_TRUE(store->OpenMatch()->relayRunning);
    ASSERT_TRUE(store->StopRelay(first, 1));
    EXPECT_TRUE(store->StopRelay(first, 1));   // stopped already: nothing to do
    EXPECT_FALSE(store->StopRelay(first, 7));  // never started
    EXPECT_FALSE(store->StartRelay(999, 1));   // no such match
    const TMatchRow stopped = store->OpenMatch().value();
    EXPECT_EQ(stopped.relay, 1);
    EXPECT_FALSE(stopped.relayRunning);
    const QDateTime firstStart = store->Relays(first)->at(0).started;
    ASSERT_TRUE(store->StartRelay(first, 2));
    ASSERT_TRUE(store->StartRelay(first, 1));
    const auto relays = store->Relays(first).value();
    ASSERT_EQ(relays.size(), 2u);
    EXPECT_EQ(relays[0].started, firstStart);
    EXPECT_FALSE(relays[0].stopped.isValid());
    EXPECT_EQ(store->OpenMatch()->relay, 1);

    // Lanes: a target moved to another lane's place replaces the old one.
    ASSERT_TRUE(store->SetLaneTarget(first, 2, "00000000000000B2", "127.0.0.2"));
    ASSERT_TRUE(store->SetLaneTarget(first, 1, "00000000000000B1", "127.0.0.1"));
    ASSERT_TRUE(store->SetLaneTarget(first, 2, "00000000000000C2", "127.0.0.3"));
    EXPECT_EQ(store->LaneTargets(first).value(),
              (std::vector<TLaneTarget>{{1, "00000000000000B1", "127.0.0.1"},
                                        {2, "00000000000000C2", "127.0.0.3"}}));
    EXPECT_TRUE(store->LaneTargets(second).value().empty());
}

// A start list is replaced whole or not at all.
TEST_F(ResultsStore, EntriesAreReplacedWholeOrNotAtAll) {
    auto store = Open();
    ASSERT_TRUE(store) << error.toStdString();
    const int64_t match = store->CreateMatch("M", kEntries).value();
    const std::vector<TStartEntry> next = {{.lane = 4, .bib = "9", .name = "New", .event = "PR60"}};
    ASSERT_TRUE(store->SetEntries(match, next)) << store->LastError().toStdString();
    EXPECT_EQ(store->Entries(match).value(), next);

    std::vector<TStartEntry> twice = kEntries;
    twice.push_back(kEntries[0]);  // lane 3 again
    EXPECT_FALSE(store->SetEntries(match, twice));
    EXPECT_TRUE(store->LastError().contains("lane 3")) << store->LastError().toStdString();
    EXPECT_EQ(store->Entries(match).value(), next);
    EXPECT_FALSE(store->CreateMatch("bad", twice));
    EXPECT_EQ(store->Matches()->size(), 1u);
}

// Shots come back field for field, misses without a position too, in the order lane, relay,
// phase, kind (sighting first), index, time whatever order they were written in.
TEST_F(ResultsStore, ShotsReadBackInShotOrder) {
    auto store = Open();
    ASSERT_TRUE(store) << error.toStdString();
    const int64_t match = store->CreateMatch("M", kEntries).value();
    const int64_t other = store->CreateMatch("Other", kEntries).value();
    TStoredShot miss = Shot(1, 1, 2, false, 3);
    miss.x = miss.y = std::numeric_limits<float>::quiet_NaN();
    miss.miss = true;
    miss.scoreText.clear();
    miss.score10 = 0;
    miss.innerTen = false;
    miss.source = TShotSource::Log;
    const std::vector<TStoredShot> written = {
        Shot(2, 1, 1, true, 0),        Shot(1, 2, 1, false, 0), miss,
        Shot(1, 1, 2, false, 1, 2000),  // same index, later time: a target that restarted its count
        Shot(1, 1, 2, false, 1, 500),  Shot(1, 1, 1, true, 1),  Shot(1, 1, 1, true, 0),
        Shot(1, 1, 2, true, 5),  // a sighting shot in a match phase
    };
    for (const TStoredShot& s : written)
        ASSERT_EQ(store->AddShot(match, s), TAddResult::Added)
            << Describe(s) << store->LastError().toStdString();
    ASSERT_EQ(store->AddShot(other, Shot(1, 1, 1, true, 0)), TAddResult::Added);

    const std::vector<TStoredShot> ordered = {
        written[6], written[5], written[7], written[4], written[3], written[2], written[1], written[0],
    };
    EXPECT_EQ(Describe(All(*store, match)), Describe(ordered));
    EXPECT_EQ(Describe(store->ShotsOf(match, 1).value()),
              Describe(std::vector<TStoredShot>(ordered.begin(), ordered.end() - 1)));
    EXPECT_EQ(store->CountShots(match), 8);
    EXPECT_EQ(store->CountShots(other), 1);
    const TStoredShot back = store->ShotsOf(match, 1).value()[5];
    EXPECT_TRUE(std::isnan(back.x) && std::isnan(back.y));

    int seen = 0;  // the reader may stop early
    EXPECT_TRUE(store->ForEachShot(match, [&](const TStoredShot&) { return ++seen < 3; }));
    EXPECT_EQ(seen, 3);
}

// A shot is known by lane, relay, phase, kind, index and time: the same shot read again from the
// target's log (whatever else it says) is Known and changes nothing; a shot that differs in any
// one of them is another shot.
TEST_F(ResultsStore, AShotReadAgainIsKnownAndAnyDifferenceInItsIdentityIsAnotherShot) {
    auto store = Open();
    ASSERT_TRUE(store) << error.toStdString();
    const int64_t match = store->CreateMatch("M", kEntries).value();
    const TStoredShot base = Shot(1, 1, 2, false, 4);
    ASSERT_EQ(store->AddShot(match, base), TAddResult::Added);
    struct Case {
        const char* name;
        void (*change)(TStoredShot&);
        TAddResult expected;
    };
    const Case cases[] = {
        {"the same shot", [](TStoredShot&) {}, TAddResult::Known},
        {"from the log, scored again",
         [](TStoredShot& s) {
             s.source = TShotSource::Log;
             s.x += 1;
             s.score10 = 99;
             s.serial = "00000000000000FF";
         },
         TAddResult::Known},
        {"lane", [](TStoredShot& s) { s.lane = 2; }, TAddResult::Added},
        {"relay", [](TStoredShot& s) { s.relay = 2; }, TAddResult::Added},
        {"phase", [](TStoredShot& s) { s.phase = 3; }, TAddResult::Added},
        {"kind", [](TStoredShot& s) { s.sighting = true; }, TAddResult::Added},
        {"index", [](TStoredShot& s) { s.index = 5; }, TAddResult::Added},
        {"time", [](TStoredShot& s) { s.time += 1; }, TAddResult::Added},
    };
    int64_t expectedCount = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStoredShot shot = base;
        c.change(shot);
        EXPECT_EQ(store->AddShot(match, shot), c.expected);
        // Twice: the second time it is known either way.
        EXPECT_EQ(store->AddShot(match, shot), TAddResult::Known);
        expectedCount += c.expected == TAddResult::Added ? 1 : 0;
        EXPECT_EQ(store->CountShots(match), expectedCount);
    }
    // The shot first written is the one kept.
    const auto lane1 = store->ShotsOf(match, 1).value();
    const auto kept = std::find_if(lane1.begin(), lane1.end(), [&](const TStoredShot& s) {
        return s.relay == base.relay && s.phase == base.phase && !s.sighting && s.index == base.index &&
               s.time == base.time;
    });
    ASSERT_NE(kept, lane1.end());
    EXPECT_EQ(Describe(*kept), Describe(base));
}

// After a relay the target's log wins: the lane's shots of that relay become the log's, in one
// go; other lanes and relays keep theirs. A shot of another lane or relay refuses the whole.
TEST_F(ResultsStore, TheLogReplacesOneLanesShotsOfOneRelay) {
    auto store = Open();
    ASSERT_TRUE(store) << error.toStdString();
    const int64_t match = store->CreateMatch("M", kEntries).value();
    const std::vector<TStoredShot> live = {Shot(1, 1, 2, false, 0), Shot(1, 1, 2, false, 1),
                                           Shot(1, 1, 2, false, 7),  // the target has no such shot
                                           Shot(1, 2, 2, false, 0), Shot(2, 1, 2, false, 0)};
    for (const TStoredShot& s : live)
        ASSERT_EQ(store->AddShot(match, s), TAddResult::Added);

    std::vector<TStoredShot> log = {Shot(1, 1, 1, true, 0), Shot(1, 1, 2, false, 0), Shot(1, 1, 2, false, 1),
                                    Shot(1, 1, 2, false, 2), Shot(1, 1, 2, false, 2)};  // one twice
    for (TStoredShot& s : log)
        s.source = TShotSource::Log;
    log[1].score10 = 95;  // scored otherwise by the target
    ASSERT_TRUE(store->ReplaceLaneShots(match, 1, 1, log)) << store->LastError().toStdString();
    EXPECT_EQ(Describe(All(*store, match)), Describe({log[0], log[1], log[2], log[3], live[3], live[4]}));

    std::vector<TStoredShot> mixed = {Shot(1, 1, 2, false, 0), Shot(2, 1, 2, false, 9)};
    EXPECT_FALSE(store->ReplaceLaneShots(match, 1, 1, mixed));
    EXPECT_TRUE(store->LastError().contains("lane 2")) << store->LastError().toStdString();
    EXPECT_EQ(store->CountShots(match), 6);
}

// ---- After a kill --------------------------------------------------------------------------------

constexpr int kShotsBeforeKill = 150;

// Not a test: the program the kill test starts. Adds shots one by one and says each one once it
// is written, until it is killed.
TEST(ResultsStoreChild, AddShotsUntilKilled) {
    const QString file = qEnvironmentVariable("QUORVALIX_RESULTS_TEST_CHILD");
    if (file.isEmpty()) GTEST_SKIP() << "only as a child of AKilledProgramLosesNoWrittenShot";
    test::GuiApp();
    QString error;
    auto store = TResultsStore::Open({file}, error);
    ASSERT_TRUE(store) << error.toStdString();
    const int64_t match = store->OpenMatch().value().id;
    for (int i = 0;; ++i) {
        ASSERT_EQ(store->AddShot(match, Shot(1 + i % 8, 2, 2, false, i / 8)), TAddResult::Added);
        std::printf("written %d\n", i);
        std::fflush(stdout);
    }
}

// The program is killed while it writes shots: every shot it had written is there, and the open
// match comes back with its relay running and its lanes' targets.
TEST_F(ResultsStore, AKilledProgramLosesNoWrittenShot) {
    int64_t match = 0;
    {
        auto store = Open();
        ASSERT_TRUE(store) << error.toStdString();
        match = store->CreateMatch("Кубок", kEntries).value();
        ASSERT_TRUE(store->StartRelay(match, 2));
        for (int lane = 1; lane <= 8; ++lane)
            ASSERT_TRUE(
                store->SetLaneTarget(match, lane, "0000000000000" + std::to_string(100 + lane), "127.0.0.1"));
    }
    QProcess child;
    test::SetupProgram(child, QCoreApplication::applicationFilePath(),
                       {"--gtest_filter=ResultsStoreChild.AddShotsUntilKilled"},
                       {{"QUORVALIX_RESULTS_TEST_CHILD", path}});
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    int written = -1;
    QByteArray out;
    while (written + 1 < kShotsBeforeKill && child.waitForReadyRead(60000)) {
        out += child.readAllStandardOutput();
        for (qsizetype at = out.indexOf("written "); at >= 0; at = out.indexOf("written ", at + 1)) {
            const qsizetype end = out.indexOf('\n', at);
            if (end > at) written = std::max(written, out.mid(at + 8, end - at - 8).toInt());
        }
    }
    child.kill();  // SIGKILL: no destructor, no checkpoint
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_GE(written + 1, kShotsBeforeKill) << out.toStdString();

    auto store = Open();
    ASSERT_TRUE(store) << error.toStdString();
    const TMatchRow open = store->OpenMatch().value();
    EXPECT_EQ(open.id, match);
    EXPECT_EQ(open.relay, 2);
    EXPECT_TRUE(open.relayRunning);
    EXPECT_EQ(store->LaneTargets(match)->size(), 8u);
    EXPECT_EQ(store->Entries(match).value(), kEntries);
    const std::vector<TStoredShot> shots = All(*store, match);
    ASSERT_GE(shots.size(), size_t(written + 1));
    // Every written shot is there once: lane by lane, indexes 0, 1, 2, ... without a gap.
    std::vector<int> next(9, 0);
    for (const TStoredShot& s : shots)
        EXPECT_EQ(s.index, next[size_t(s.lane)]++) << Describe(s);
    int total = 0;
    for (int n : next)
        total += n;
    EXPECT_EQ(size_t(total), shots.size());
}

// ---- Files that are not ours ---------------------------------------------------------------------

// Someone else's database, the update history among them, is refused without a byte of it or of
// its write-ahead log changed, at the default path too.
TEST_F(ResultsStore, ADatabaseOfAnotherProgramIsRefusedUntouched) {
    const std::vector<const char*> cases[] = {
        {"CREATE TABLE notes (text TEXT)"},
        {"CREATE TABLE shots (who TEXT, score INTEGER)"},  // a table of the same name
        {"CREATE TABLE attempts (id INTEGER PRIMARY KEY, started TEXT, finished TEXT, program TEXT, "
         "pid INTEGER, serial TEXT, result TEXT)",
         "PRAGMA user_version = 2"},  // the update history
    };
    for (const auto policy : {history::TNotADatabase::Refuse, history::TNotADatabase::SetAside})
        for (const auto& sql : cases) {
            SCOPED_TRACE(sql[0]);
            QDir(dir.path()).removeRecursively();
            QDir().mkpath(QFileInfo(path).absolutePath());
            auto other = std::make_unique<TRawDb>(path);
            other->Exec("PRAGMA journal_mode = WAL");
            other->Exec("PRAGMA wal_autocheckpoint = 0");
            for (const char* s : sql)
                other->Exec(s);
            other->Exec("CREATE TABLE live (n INTEGER)");
            for (int i = 0; i < 50; ++i)
                other->Exec(QStringLiteral("INSERT INTO live VALUES (%1)").arg(i));
            const QByteArray file = FileBytes(path), wal = FileBytes(path + "-wal");
            ASSERT_FALSE(wal.isEmpty());

            EXPECT_FALSE(Open(policy));
            EXPECT_EQ(error, "results " + path + " not used: it is a database of another program");
            EXPECT_EQ(FileBytes(path), file);
            EXPECT_EQ(FileBytes(path + "-wal"), wal);
            EXPECT_TRUE(QDir(QFileInfo(path).absolutePath()).entryList({"*.broken-*"}).isEmpty());
            EXPECT_EQ(other->Value("SELECT count(*) FROM live").toInt(), 50);
        }
}

// A file of a newer build is neither read nor written; a file that is no database is moved aside
// only at the programs' own path.
TEST_F(ResultsStore, NewerLayoutsAndFilesThatAreNoDatabaseAreNotWritten) {
    {
        auto store = Open();
        ASSERT_TRUE(store) << error.toStdString();
        store->CreateMatch("M", kEntries);
    }
    TRawDb(path).Exec(QStringLiteral("PRAGMA user_version = %1").arg(TResultsStore::kSchemaVersion + 1));
    const QByteArray newer = FileBytes(path);
    EXPECT_FALSE(Open(history::TNotADatabase::SetAside));
    EXPECT_TRUE(error.contains("made by a newer version of the program (layout 2, this one knows 1)"))
        << error.toStdString();
    EXPECT_EQ(FileBytes(path), newer);

    const QByteArray garbage = QByteArray("not a database\n").repeated(100);
    for (const auto policy : {history::TNotADatabase::Refuse, history::TNotADatabase::SetAside}) {
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
        f.close();
        auto store = Open(policy);
        if (policy == history::TNotADatabase::Refuse) {
            EXPECT_FALSE(store);
            EXPECT_TRUE(error.contains("--results or QUORVALIX_RESULTS is left as it is"))
                << error.toStdString();
            EXPECT_EQ(FileBytes(path), garbage);
            continue;
        }
        ASSERT_TRUE(store) << error.toStdString();
        EXPECT_EQ(FileBytes(store->MovedAside()), garbage);
        EXPECT_TRUE(store->CreateMatch("M", kEntries));
    }
}

// The results name people: the file and its journals are the owner's only.
TEST_F(ResultsStore, TheFileIsOwnerOnly) {
    auto store = Open();
    ASSERT_TRUE(store) << error.toStdString();
    const int64_t match = store->CreateMatch("M", kEntries).value();
    ASSERT_EQ(store->AddShot(match, Shot(1, 1, 1, false, 0)), TAddResult::Added);
    for (const QString& file : {path, path + "-wal"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << file.toStdString();
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file.toStdString();
    }
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// ---- Threads -------------------------------------------------------------------------------------

// Each thread opens its own store: a second thread sees what the first wrote and the first sees
// what the second wrote.
TEST_F(ResultsStore, AnotherThreadsStoreSeesTheRows) {
    auto store = Open();
    ASSERT_TRUE(store) << error.toStdString();
    const int64_t match = store->CreateMatch("M", kEntries).value();
    ASSERT_TRUE(store->StartRelay(match, 1));
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(store->AddShot(match, Shot(1, 1, 2, false, i)), TAddResult::Added);

    std::optional<TMatchRow> seen;
    std::optional<int64_t> count;
    TAddResult again = TAddResult::Failed, added = TAddResult::Failed;
    QString threadError;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        auto own = TResultsStore::Open({path}, threadError);
        if (!own) return;
        seen = own->OpenMatch();
        count = own->CountShots(match);
        again = own->AddShot(match, Shot(1, 1, 2, false, 3));
        added = own->AddShot(match, Shot(2, 1, 2, false, 0));
    }));
    thread->start();
    thread->wait();
    ASSERT_TRUE(threadError.isEmpty()) << threadError.toStdString();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->id, match);
    EXPECT_TRUE(seen->relayRunning);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(again, TAddResult::Known);
    EXPECT_EQ(added, TAddResult::Added);
    EXPECT_EQ(store->CountShots(match), 11);
}

// ---- Where the file lives ------------------------------------------------------------------------

TEST(ResultsPlace, OptionThenVariableThenBesideTheHistory) {
    const QByteArray saved = qgetenv("QUORVALIX_RESULTS");
    qunsetenv("QUORVALIX_RESULTS");
    const TResultsPlace own = ResultsPlace();
    EXPECT_EQ(own.path, QFileInfo(history::HistoryPath()).absolutePath() + "/range.sqlite");
    EXPECT_EQ(own.notADatabase, history::TNotADatabase::SetAside);
    qputenv("QUORVALIX_RESULTS", "/tmp/from-variable.sqlite");
    EXPECT_EQ(ResultsPlace().path, "/tmp/from-variable.sqlite");
    EXPECT_EQ(ResultsPlace().notADatabase, history::TNotADatabase::Refuse);
    EXPECT_EQ(ResultsPlace("/tmp/named.sqlite").path, "/tmp/named.sqlite");
    EXPECT_EQ(ResultsPlace("/tmp/named.sqlite").notADatabase, history::TNotADatabase::Refuse);
    if (saved.isNull())
        qunsetenv("QUORVALIX_RESULTS");
    else
        qputenv("QUORVALIX_RESULTS", saved);
}

}  // namespace
}  // namespace quorvalix::range
