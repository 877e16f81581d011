// quorvalix-cli range and range results as an operator runs them: a bad start list, the exports
// of a stored match, and a program killed in the middle of a match.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "range/results_store.h"
#include "tests/common/cli_process.h"

namespace quorvalix::range {
namespace {

using test::RunCli;

class RangeCli : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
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

}  // namespace
}  // namespace quorvalix::range
