// Results exports of a match read from the store: the CSV and JSON of a small match with shared
// ranks, and the PDF results list checked through poppler's tools (its text holds the names,
// Russian ones too, and its first page rendered shows the faces with their holes).

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <random>
#include <string>
#include <vector>

#include "faces/velto_lib.h"
#include "range/results_export.h"
#include "tests/common/gui_app.h"

namespace quorvalix::range {
namespace {

// A store of its own in a temporary folder with one match.
class ResultsExport : public ::testing::Test {
  protected:
    void SetUp() override {
        test::GuiApp();
        ASSERT_TRUE(dir.isValid());
        QString error;
        store = TResultsStore::Open({dir.filePath("range.sqlite")}, error);
        ASSERT_TRUE(store) << error.toStdString();
    }
    // count match shots of score10 on the lane, the first `inner` of them inner tens.
    void Shoot(int64_t match, int lane, int count, int score10, int inner = 0, bool sighting = false) {
        for (int i = 0; i < count; ++i) {
            const TStoredShot s{
                .lane = lane,
                .relay = 1,
                .phase = sighting ? 1 : 2,
                .sighting = sighting,
                .index = next[lane]++,
                .x = 0,
                .y = 0,
                .time = 1000 + i,
                .scoreText = std::to_string(score10 / 10) + '.' + std::to_string(score10 % 10),
                .score10 = score10,
                .innerTen = i < inner};
            ASSERT_EQ(store->AddShot(match, s), TAddResult::Added) << store->LastError().toStdString();
        }
    }
    TMatchResults Load(int64_t match) {
        QString error;
        auto results = LoadMatchResults(*store, match, error);
        EXPECT_TRUE(results) << error.toStdString();
        return results.value_or(TMatchResults{});
    }

    QTemporaryDir dir;
    std::unique_ptr<TResultsStore> store;
    std::map<int, int> next;  // the next index per lane
};

// Ties share a rank and the next rank skips; an event in tenths shows series and totals in tenths,
// one in whole points in whole points; sighting shots and lanes outside the start list count for
// nothing; fields that need it are quoted or guarded as formulas.
class SmallMatch : public ResultsExport {
  protected:
    void SetUp() override {
        ResultsExport::SetUp();
        const std::vector<TStartEntry> entries = {
            {.lane = 1, .bib = "11", .name = "Иванов Пётр", .club = "Динамо", .event = "AR60"},
            {.lane = 4, .bib = "21", .name = "Ольга Сидорова", .club = "=Tir", .event = "AP60"},
            {.lane = 2, .bib = "12", .name = "Anna Berg", .club = "", .event = "AR60"},
            {.lane = 3, .bib = "13", .name = "Lee", .club = "Club, \"North\"", .event = "AR60"},
            {.lane = 5, .bib = "22", .name = "Kim", .club = "Tir", .event = "AP60"},
            {.lane = 6, .bib = "14", .name = "No shots yet", .club = "", .event = "AR60"},
        };
        match = store->CreateMatch("Club cup", entries).value();
        Shoot(match, 1, 3, 109, 3, true);  // sighting
        Shoot(match, 1, 12, 104, 5);
        Shoot(match, 2, 12, 104, 5);  // the same as lane 1: a shared first place
        Shoot(match, 3, 11, 95);
        Shoot(match, 4, 10, 100, 3);
        Shoot(match, 5, 10, 100, 1);   // the same total, fewer inner tens
        Shoot(match, 9, 10, 109, 10);  // a lane nobody shoots on
    }
    int64_t match = 0;
};

TEST_F(SmallMatch, CsvHasOneLinePerEntryRankedPerEvent) {
    const TMatchResults results = Load(match);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    ASSERT_TRUE(WriteResultsCsv(results, buffer, error)) << error.toStdString();
    EXPECT_EQ(
        buffer.data().toStdString(),
        "event,rank,bib,name,club,series 1,series 2,series 3,series 4,series 5,series 6,total,inner tens,"
        "shots\r\n"
        "AR60,1,11,Иванов Пётр,Динамо,104.0,20.8,,,,,124.8,5,12\r\n"
        "AR60,1,12,Anna Berg,,104.0,20.8,,,,,124.8,5,12\r\n"
        "AR60,3,13,Lee,\"Club, \"\"North\"\"\",95.0,9.5,,,,,104.5,0,11\r\n"
        "AR60,4,14,No shots yet,,,,,,,,0.0,0,0\r\n"
        "AP60,1,21,Ольга Сидорова,'=Tir,100,,,,,,100,3,10\r\n"
        "AP60,2,22,Kim,Tir,100,,,,,,100,1,10\r\n");

    // The file appears whole, with the same lines.
    const QString path = dir.filePath("results.csv");
    ASSERT_TRUE(SaveResultsCsv(results, path, error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), buffer.data());
    EXPECT_FALSE(SaveResultsCsv(results, dir.filePath("no/such/folder/results.csv"), error));
}

TEST_F(SmallMatch, JsonHoldsTheMatchAndEveryEventsRanking) {
    ASSERT_TRUE(store->CloseMatch(match));
    const nlohmann::ordered_json j = ResultsJson(Load(match));
    EXPECT_EQ(j["match"]["id"], match);
    EXPECT_EQ(j["match"]["name"], "Club cup");
    EXPECT_TRUE(j["match"]["closed"].is_string());
    EXPECT_EQ(j["events"], nlohmann::ordered_json::parse(R"([
        {"event": "AR60", "name": "10 m air rifle, 60 shots", "decimal": true, "entries": [
            {"rank": 1, "bib": "11", "name": "Иванов Пётр", "club": "Динамо", "series": [104.0, 20.8],
             "total": 124.8, "innerTens": 5, "shots": 12},
            {"rank": 1, "bib": "12", "name": "Anna Berg", "club": "", "series": [104.0, 20.8],
             "total": 124.8, "innerTens": 5, "shots": 12},
            {"rank": 3, "bib": "13", "name": "Lee", "club": "Club, \"North\"", "series": [95.0, 9.5],
             "total": 104.5, "innerTens": 0, "shots": 11},
            {"rank": 4, "bib": "14", "name": "No shots yet", "club": "", "series": [],
             "total": 0.0, "innerTens": 0, "shots": 0}]},
        {"event": "AP60", "name": "10 m air pistol, 60 shots", "decimal": false, "entries": [
            {"rank": 1, "bib": "21", "name": "Ольга Сидорова", "club": "=Tir", "series": [100],
             "total": 100, "innerTens": 3, "shots": 10},
            {"rank": 2, "bib": "22", "name": "Kim", "club": "Tir", "series": [100],
             "total": 100, "innerTens": 1, "shots": 10}]}
    ])"));
    // Whole points stay integers; tenths are numbers with their tenths.
    EXPECT_EQ(j["events"][1]["entries"][0]["total"].dump(), "100");
    EXPECT_EQ(j["events"][0]["entries"][2]["total"].dump(), "104.5");
}

// ---- PDF -----------------------------------------------------------------------------------------

// The output of a poppler tool, or nullopt when it is not installed.
std::optional<QByteArray> RunTool(const char* tool, const QStringList& args) {
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(tool));
    if (program.isEmpty()) return std::nullopt;
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000)) << tool;
    EXPECT_EQ(p.exitCode(), 0) << tool << ": " << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// A match as a range shoots it: eight rifle lanes and three pistol lanes, 60 shots each scored on
// the lane's face, in groups of different sizes.
class FullMatch : public ResultsExport {
  protected:
    void SetUp() override {
        ResultsExport::SetUp();
        const char* names[] = {"Иванов Пётр",    "Anna Berg",       "Сергей Кузнецов", "Lee Min",
                               "Мария Орлова",   "Jonas Lindqvist", "Алексей Смирнов", "Paula Weiss",
                               "Ольга Сидорова", "Kim Park",        "Дмитрий Волков"};
        std::vector<TStartEntry> entries;
        for (int lane = 1; lane <= 11; ++lane)
            entries.push_back({.lane = lane,
                               .bib = std::to_string(100 + lane),
                               .name = names[lane - 1],
                               .club = lane % 2 ? "Динамо" : "Shooting Club North",
                               .event = lane <= 8 ? "AR60" : "AP60"});
        match = store->CreateMatch("Кубок клуба 2026", entries).value();
        std::mt19937 random(7);
        for (const TStartEntry& e : entries) {
            const bool rifle = e.event == "AR60";
            const TTargetFaceBase& face = *FindTargetFace(rifle ? "AR10" : "AP10");
            std::normal_distribution<float> spread(0, (rifle ? 1.2f : 6.0f) * (1 + float(e.lane % 4) / 2));
            for (int i = 0; i < 60; ++i) {
                TVeltoShotInfo shot;
                shot.Valid = true;
                shot.Relay = 1;
                shot.Phase = 2;
                shot.IndexMatch = i;
                shot.X = spread(random);
                shot.Y = spread(random);
                shot.Time = platform::SYSTEMTIME{.wYear = 2026,
                                                 .wMonth = 12,
                                                 .wDay = 13,
                                                 .wHour = 10,
                                                 .wMinute = uint16_t(i / 60),
                                                 .wSecond = uint16_t(i % 60)};
                ASSERT_EQ(
                    store->AddShot(match, StoredShot(e.lane, "", ScoreShot(face, shot), TShotSource::Live)),
                    TAddResult::Added);
            }
        }
    }
    int64_t match = 0;
};

// The PDF holds the names as text (Cyrillic ones too), runs to a second page, and its first page
// shows the faces with blue holes. The PDF and the first page as PNG go to the build's artifacts.
TEST_F(FullMatch, PdfResultsListHoldsTheNamesAndTheFacesWithTheirGroups) {
    // Without DejaVu every Cyrillic glyph would be a box that still "has dark pixels".
    EXPECT_TRUE(QFontMetrics(QFont("DejaVu Sans")).inFont(QChar(u'Ж')));
    const QString artifacts = QStringLiteral(QUORVALIX_BINARY_DIR "/artifacts/range");
    ASSERT_TRUE(QDir().mkpath(artifacts));
    const QString pdf = artifacts + "/results.pdf";
    QString error;
    ASSERT_TRUE(SaveResultsPdf(Load(match), pdf, error)) << error.toStdString();
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5) == "%PDF-");

    const auto text = RunTool("pdftotext", {"-enc", "UTF-8", pdf, "-"});
    if (!text) GTEST_SKIP() << "pdftotext is not installed (Debian: poppler-utils)";
    const QString words = QString::fromUtf8(*text);
    for (const char* expected :
         {"Кубок клуба 2026", "10 m air rifle, 60 shots (AR60)", "10 m air pistol, 60 shots (AP60)",
          "Иванов Пётр", "Дмитрий Волков", "Jonas Lindqvist", "Inner tens", "Page 2"})
        EXPECT_TRUE(words.contains(QString::fromUtf8(expected))) << expected;

    const QString png = artifacts + "/results-page1";
    QFile::remove(png + ".png");
    if (!RunTool("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf, png}))
        GTEST_SKIP() << "pdftoppm is not installed (Debian: poppler-utils)";
    const QImage page(png + ".png");
    ASSERT_FALSE(page.isNull());
    EXPECT_NEAR(page.width(), 496, 2);  // A4 at 60 dpi
    EXPECT_NEAR(page.height(), 702, 2);
    int blue = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            blue += c.blue() > 180 && c.red() < 120 && c.green() < 160 ? 1 : 0;
        }
    EXPECT_GT(blue, 50) << "no holes drawn on the faces";
}

TEST_F(ResultsExport, PdfOfAMatchWithoutEntriesIsOnePageThatSaysSo) {
    const int64_t match = store->CreateMatch("Empty", {}).value();
    const QString pdf = dir.filePath("empty.pdf");
    QString error;
    ASSERT_TRUE(SaveResultsPdf(Load(match), pdf, error)) << error.toStdString();
    const auto text = RunTool("pdftotext", {"-enc", "UTF-8", pdf, "-"});
    if (!text) GTEST_SKIP() << "pdftotext is not installed (Debian: poppler-utils)";
    EXPECT_TRUE(text->contains("No entries.")) << text->toStdString();
    EXPECT_FALSE(text->contains("Page 2"));
}

}  // namespace
}  // namespace quorvalix::range
