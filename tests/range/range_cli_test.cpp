// quorvalix-cli range and range results as an operator runs them: a bad start list, the exports
// of a stored match, and a program killed in the middle of a match.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <set>

#include "range/results_store.h"
#include "tests/common/cli_process.h"
#include "tests/common/sim_process.h"

namespace quorvalix::range {
namespace {

using test::RunCli;

class RangeCli : public ::testing::Test {
  protected:
    void SetUp() override {
        test::App();
        ASSERT_TRUE(fDir.isValid());
    }
    QString Write(const char* name, const std::string& text) {
        const QString path = fDir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), qint64(text.size()));
        return path;
    }
    QString Store() const { return fDir.filePath("range.sqlite"); }
    QTemporaryDir fDir;
};

TEST_F(RangeCli, ABadStartListIsRefusedWithEveryLineAndReasonAndNothingIsStored) {
    const QString list = Write("list.csv",
                               "lane;bib;name;club;event\n"
                               "1;101;Anna;Club;AR60\n"
                               "1;102;Boris;Club;AR60\n"
                               "x;103;Clara;Club;AP60\n");
    const auto run =
        RunCli({"range", "--start-list", list, "--results", Store(), "--port", "9", "--seconds", "0.5"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("line 3: duplicate lane 1 (also on line 2)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("line 4: lane \"x\" is not a number from 1 to 999"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the start list was not loaded"), std::string::npos) << run.err;
    // Refused before anything was opened: no match, no store file.
    EXPECT_FALSE(QFile::exists(Store()));
}

TEST_F(RangeCli, ResultsNeedAFormatAndAMatch) {
    const auto usage = RunCli({"range", "results", "--results", Store()});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("give --csv FILE, --pdf FILE, --json or --list"), std::string::npos)
        << usage.err;
    const auto empty = RunCli({"range", "results", "--results", Store(), "--json"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.err.find("the results store holds no match"), std::string::npos) << empty.err;
}

TEST_F(RangeCli, AStoredMatchIsExportedAsCsvJsonAndPdf) {
    {
        QString error;
        auto store = TResultsStore::Open(ResultsPlace(Store()), error);
        ASSERT_TRUE(store) << error.toStdString();
        const std::vector<TStartEntry> entries{{1, "101", "Анна", "Динамо", "AR60"},
                                               {2, "102", "Boris", "", "AR60"}};
        const auto match = store->CreateMatch("final", entries);
        ASSERT_TRUE(match);
        const std::pair<float, float> at[] = {{0, 0}, {1, 0.5f}, {5, 5}};
        for (int i = 0; i < 3; ++i)
            for (int lane = 1; lane <= 2; ++lane) {
                TStoredShot s{.lane = lane,
                              .relay = 1,
                              .index = i,
                              .x = at[i].first * lane,
                              .y = at[i].second,
                              .time = 1000 + i,
                              .scoreText = "10.0",
                              .score10 = 100 - 5 * lane * i};
                ASSERT_EQ(store->AddShot(*match, s), TAddResult::Added);
            }
    }
    const QString csv = fDir.filePath("r.csv"), pdf = fDir.filePath("r.pdf");
    const auto run = RunCli({"range", "results", "--results", Store(), "--csv", csv, "--pdf", pdf, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(doc["events"].size(), 1u);
    EXPECT_EQ(doc["events"][0]["entries"][0]["name"], "Анна");
    EXPECT_EQ(doc["events"][0]["entries"][0]["rank"], 1);
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("AR60,1,101,Анна,Динамо")) << text.toStdString();
    QFile p(pdf);
    ASSERT_TRUE(p.open(QIODevice::ReadOnly));
    EXPECT_TRUE(p.read(5) == "%PDF-");
}

// quorvalix-cli range --json as a child: its JSON lines collected, steps written to its input.
class TRangeProcess {
  public:
    void Start(const QStringList& args) {
        test::SetupProgram(fProcess, test::CliProgram(), QStringList{"range", "--json"} + args);
        QObject::connect(&fProcess, &QProcess::readyReadStandardOutput, [this] {
            while (fProcess.canReadLine()) {
                auto line = nlohmann::json::parse(fProcess.readLine().toStdString(), nullptr, false);
                if (!line.is_discarded()) lines.push_back(std::move(line));
            }
        });
        fProcess.start();
    }
    void Send(const std::string& text) {
        fProcess.write(text.c_str());
        fProcess.waitForBytesWritten(1000);
    }
    size_t Count(const std::string& event) const {
        return size_t(std::count_if(lines.begin(), lines.end(),
                                    [&](const auto& l) { return l.value("event", "") == event; }));
    }
    std::vector<std::string> Texts(const std::string& event) const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.value("event", "") == event) out.push_back(l.value("text", ""));
        return out;
    }
    void Kill() {
        fProcess.kill();
        fProcess.waitForFinished(3000);
    }
    bool Finished(int ms) {
        return test::WaitFor([&] { return fProcess.state() == QProcess::NotRunning; }, ms);
    }
    std::vector<nlohmann::json> lines;

  private:
    QProcess fProcess;
};

TEST_F(RangeCli, AProgramKilledInTheMiddleOfTheMatchKeepsEveryShotWhenStartedAgain) {
    test::TSimProcess sim;
    ASSERT_TRUE(sim.Start(test::TSimProcess::LoopbackArgs() +
                          QStringList{"--count", "4", "--fw", "17", "--shoot-every", "100", "--seed", "3"}));
    const QString list = Write("list.csv",
                               "lane,bib,name,club,event\n1,101,Anna,A,AR60\n2,102,Boris,B,AR60\n"
                               "3,103,Clara,C,AP60\n4,104,Dmitri,D,AP60\n");
    const QStringList args{
        "--broadcast",  "127.255.255.255",
        "--port",       QString::number(sim.Lines("event", "listening")[0]["port"].get<int>()),
        "--seconds",    "1",
        "--results",    Store(),
        "--start-list", list};
    TRangeProcess first;
    first.Start(args);
    first.Send("prepare\nsighting\nmatch\n");
    ASSERT_TRUE(test::WaitFor([&] { return first.Count("shot") >= 20; }, 20000));
    first.Kill();
    // The targets go on shooting while no program listens.
    test::Pump(1500);

    TRangeProcess second;
    second.Start(args);
    // Each lane reads what was fired meanwhile from its target's log when its link comes up (a
    // link that drops again on a slow machine reads it once more).
    const auto mergedLanes = [&] {
        std::set<int> lanes;
        for (const auto& l : second.lines)
            if (l.value("event", "") == "reconciled" &&
                l.value("text", "").find("fired while the link was down read from the target's log") !=
                    std::string::npos)
                lanes.insert(l.value("lane", 0));
        return lanes;
    };
    ASSERT_TRUE(test::WaitFor([&] { return mergedLanes().size() == 4; }, 20000));
    second.Send("wait 1\nstop\nquit\n");
    ASSERT_TRUE(second.Finished(20000));
    // The live shots and the logs agreed at the stop: nothing was mended then.
    for (const std::string& text : second.Texts("reconciled"))
        EXPECT_EQ(text.find("differs"), std::string::npos) << text;

    // Every shot each target fired is in the store, once.
    QString error;
    auto store = TResultsStore::Open(ResultsPlace(Store()), error);
    ASSERT_TRUE(store) << error.toStdString();
    const auto match = store->OpenMatch();
    ASSERT_TRUE(match);
    for (int k = 0; k < 4; ++k) {
        std::set<std::tuple<int, int, bool, int, int64_t>> fired, stored;
        for (const auto& line : sim.Lines("event", "fired"))
            if (line.value("target", -1) == k)
                fired.insert({line["relay"].get<int>(), line["phase"].get<int>(),
                              line["sighting"].get<bool>(), line["index"].get<int>(),
                              line["filetime"].get<int64_t>()});
        for (const TStoredShot& s : store->ShotsOf(match->id, k + 1).value_or(std::vector<TStoredShot>{}))
            stored.insert({s.relay, s.phase, s.sighting, s.index, s.time});
        EXPECT_GT(fired.size(), 10u);
        EXPECT_EQ(stored, fired) << "lane " << k + 1;
    }
}

}  // namespace
}  // namespace quorvalix::range
