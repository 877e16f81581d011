// Shots scored on faces: results and texts, rescoring, series and totals, the shots of a session
// log, and the CSV, JSON and picture exports.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <sstream>

#include "devices/pirox_session.h"
#include "shots/shot_book.h"
#include "shots/shot_export.h"

namespace quorvalix {
namespace {

QGuiApplication& App() {
    static int argc = 1;
    static char name[] = "test_shots";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app =
        qApp ? static_cast<QGuiApplication*>(qApp) : new QGuiApplication(argc, argv);
    return *app;
}

TVeltoShotInfo Shot(float x, float y, bool sighting = false, int relay = 0, int phase = 0) {
    TVeltoShotInfo s;
    s.Valid = true;
    s.X = x;
    s.Y = y;
    s.Sighting = sighting;
    s.Relay = relay;
    s.Phase = phase;
    return s;
}

TVeltoShotInfo Miss(bool sighting = false) {
    TVeltoShotInfo s = Shot(ShotNaN(), ShotNaN(), sighting);
    s.Miss = true;
    return s;
}

const TTargetFaceBase& Face(const char* tag) {
    const TTargetFaceBase* face = FindTargetFace(tag);
    EXPECT_NE(face, nullptr) << tag;
    return *face;
}

// Two ring faces, an archery face and two figure faces, each at positions that land on their
// edges (radii chosen to be exact in binary so that the truncation is not at the mercy of rounding).
TEST(ShotScore, EachFaceScoresAndNamesItsResults) {
    struct Case {
        const char* face;
        float x, y;
        int result10;
        const char* text;
        bool innerTen = false;
        int direction;
    };
    const Case cases[] = {
        {.face = "AR10", .x = 0, .y = 0, .result10 = 109, .text = "10.9", .innerTen = true, .direction = 3},
        {.face = "AR10",
         .x = 0,
         .y = 1.25f,
         .result10 = 105,
         .text = "10.5",
         .innerTen = true,
         .direction = 1},
        {.face = "AR10", .x = 0, .y = -2.5f, .result10 = 100, .text = "10.0", .direction = 5},
        {.face = "AR10", .x = 3, .y = 4, .result10 = 90, .text = "9.0", .direction = 2},
        {.face = "AR10", .x = -10, .y = 0, .result10 = 70, .text = "7.0", .direction = 7},
        {.face = "AP10", .x = 4, .y = 0, .result10 = 105, .text = "10.5", .innerTen = true, .direction = 3},
        {.face = "AP10", .x = 0, .y = 8, .result10 = 100, .text = "10.0", .direction = 1},
        {.face = "AP10", .x = -24, .y = -32, .result10 = 60, .text = "6.0", .direction = 6},
        {.face = "FITA80", .x = 0, .y = 30, .result10 = 100, .text = "10", .direction = 1},
        {.face = "FITA80", .x = 60, .y = 80, .result10 = 80, .text = "8", .direction = 2},
        {.face = "FITA80", .x = 0, .y = -401, .result10 = 0, .text = "0", .direction = 5},
        {.face = "CHEST", .x = 0, .y = 0, .result10 = 20, .text = "2", .direction = 3},
        {.face = "CHEST", .x = 200, .y = 100, .result10 = 10, .text = "1", .direction = 2},
        {.face = "IPSCCLASSIC", .x = 0, .y = 0, .result10 = 60, .text = "A", .direction = 3},
        {.face = "IPSCCLASSIC", .x = 0, .y = -200, .result10 = 20, .text = "D", .direction = 5},
    };
    for (const Case& c : cases) {
        const TScoredShot s = ScoreShot(Face(c.face), Shot(c.x, c.y));
        EXPECT_EQ(s.result.Result10(), c.result10) << c.face << " " << c.x << "," << c.y;
        EXPECT_EQ(s.resultText, c.text) << c.face << " " << c.x << "," << c.y;
        EXPECT_EQ(s.result.X != 0, c.innerTen) << c.face << " " << c.x << "," << c.y;
        EXPECT_EQ(s.direction, c.direction) << c.face << " " << c.x << "," << c.y;
        EXPECT_FALSE(s.Miss());
    }
}

TEST(ShotScore, AMissHasNoScoreWhateverItsCoordinates) {
    for (TVeltoShotInfo shot :
         {Miss(), Shot(ShotNaN(), 3), Shot(1, std::numeric_limits<float>::infinity())}) {
        const TScoredShot s = ScoreShot(Face("AR10"), shot);
        EXPECT_TRUE(s.Miss());
        EXPECT_EQ(s.result, TShotResultRec{});
        EXPECT_EQ(s.resultText, "");
        EXPECT_EQ(s.direction, 0);
    }
}

TEST(ShotBook, ChangingTheFaceRescoresEveryShot) {
    TShotBook book(&Face("AR10"));
    book.Add(Shot(0, 0));
    book.Add(Shot(3, 4, true));
    book.Add(Miss());
    EXPECT_EQ(book.Shots()[0].resultText, "10.9");
    EXPECT_EQ(book.Shots()[1].resultText, "9.0");
    book.SetFace(&Face("FITA80"));
    EXPECT_EQ(book.Shots()[0].resultText, "10") << "an archery face's centre is a 10";
    EXPECT_EQ(book.Shots()[1].resultText, "10");
    EXPECT_TRUE(book.Shots()[2].Miss());
    EXPECT_TRUE(book.Shots()[1].shot.Sighting) << "rescoring keeps the shot itself";
    book.SetFace(&Face("AP10"));
    EXPECT_EQ(book.Shots()[1].resultText, "10.3");
}

TEST(ShotTotals, SeriesOfTenMatchShotsWithSightingAndMissesApart) {
    std::vector<TScoredShot> shots;
    const TTargetFaceBase& ar10 = Face("AR10");
    shots.push_back(ScoreShot(ar10, Shot(0, 0, true)));  // sighting: outside every series
    for (int i = 0; i < 12; ++i)
        shots.push_back(ScoreShot(ar10, i == 5 ? Miss() : Shot(0, i < 3 ? 0.f : 5.f)));
    const TShotTotals t = Totals(shots);
    ASSERT_EQ(t.series.size(), 2u);
    EXPECT_EQ(t.series[0].count, 10);
    EXPECT_EQ(t.series[0].result10, 3 * 109 + 6 * 90);  // the miss is in the series, with 0
    EXPECT_EQ(t.series[1].count, 2);
    EXPECT_EQ(t.series[1].result10, 2 * 90);
    EXPECT_EQ(t.result10, 3 * 109 + 8 * 90);
    EXPECT_EQ(t.innerTens, 3);
    EXPECT_EQ(t.matchShots, 12);
    EXPECT_EQ(t.sightingShots, 1);
    EXPECT_EQ(t.misses, 1);
    EXPECT_EQ(TotalsLine(ar10, t), "Серия 1: 86.7   Серия 2: 18.0   Итого: 104.7   Внутренних десяток: 3");
    EXPECT_EQ(TotalsLine(ar10, t, 1), "…   Серия 2: 18.0   Итого: 104.7   Внутренних десяток: 3")
        << "only the last series, numbered as they are";
    EXPECT_EQ(TotalsLine(ar10, t, 2), TotalsLine(ar10, t));
    EXPECT_EQ(TotalsLine(Face("FITA80"), Totals({})), "Итого: 0") << "no inner tens on this face";
}

// A failed comparison of two QStrings shows their texts.
TEST(TestSupport, QStringsPrintAsText) {
    EXPECT_EQ(::testing::PrintToString(QString::fromUtf8("Итого: 9")), "\"Итого: 9\"");
}

// The book keeps the totals of every relay and phase, and of all shots, as the shots come: after
// each shot they are what counting the selection again gives.
TEST(ShotBook, TotalsGrowWithEachShotAsACountOfTheSelectionGives) {
    struct Step {
        int relay, phase;
        bool sighting = false, miss = false;
        float y = 0;  // on AR10: 0 is 10.9 with an inner ten, 5 is 9.0
    };
    std::vector<Step> steps = {
        {.relay = 1, .phase = 0, .sighting = true},
        {.relay = 1, .phase = 0, .sighting = true, .miss = true},
    };
    // Relay 1 phase 0: 12 match shots (two series), one missed; relay 1 phase 1 and relay 2 phase
    // 0 come between, so that each relay and phase's series are not those of all shots.
    for (int i = 0; i < 12; ++i) {
        steps.push_back({.relay = 1, .phase = 0, .miss = i == 4, .y = i % 3 ? 5.f : 0.f});
        if (i == 6) steps.push_back({.relay = 2, .phase = 0, .y = 5});
        if (i == 8) steps.push_back({.relay = 1, .phase = 1});
    }
    steps.push_back({.relay = 2, .phase = 0, .sighting = true});

    TShotBook book(&Face("AR10"));
    std::vector<TScoredShot> all;
    for (const Step& step : steps) {
        const TVeltoShotInfo shot = step.miss ? Miss(step.sighting) : Shot(0, step.y, step.sighting);
        TVeltoShotInfo placed = shot;
        placed.Relay = step.relay;
        placed.Phase = step.phase;
        all.push_back(book.Add(placed));
        EXPECT_EQ(book.TotalsOf(std::nullopt), Totals(all)) << all.size();
        for (const TRelayPhase& rp : book.RelayPhases())
            EXPECT_EQ(book.TotalsOf(rp), Totals(book.Select(rp)))
                << all.size() << " " << rp.relay << "/" << rp.phase;
    }
    EXPECT_EQ(book.RelayPhases(), (std::vector<TRelayPhase>{{1, 0}, {2, 0}, {1, 1}}));
    const TShotTotals& first = book.TotalsOf(TRelayPhase{1, 0});
    EXPECT_EQ(first.series, (std::vector<TSeries>{{.count = 10, .result10 = 4 * 109 + 5 * 90},
                                                  {.count = 2, .result10 = 2 * 90}}));
    EXPECT_EQ(first.sightingShots, 2);
    EXPECT_EQ(first.misses, 1);
    EXPECT_EQ(book.TotalsOf(TRelayPhase{2, 0}).series, (std::vector<TSeries>{{.count = 1, .result10 = 90}}));
    EXPECT_EQ(book.TotalsOf(std::nullopt).series.size(), 2u) << "all 14 match shots: 10 and 4";
    EXPECT_EQ(book.TotalsOf(TRelayPhase{3, 0}), TShotTotals{}) << "a relay that never came";

    // A new face rescores and recounts; clearing forgets the relays too.
    book.SetFace(&Face("FITA80"));
    EXPECT_EQ(book.TotalsOf(TRelayPhase{1, 0}), Totals(book.Select(TRelayPhase{1, 0})));
    EXPECT_EQ(book.TotalsOf(TRelayPhase{1, 0}).result10, 11 * 100);
    EXPECT_EQ(book.RelayPhases().size(), 3u);
    book.Clear();
    EXPECT_TRUE(book.RelayPhases().empty());
    EXPECT_EQ(book.TotalsOf(std::nullopt), TShotTotals{});
    book.Add(Shot(0, 0));
    EXPECT_EQ(book.TotalsOf(TRelayPhase{0, 0}).matchShots, 1);
}

// A log written as a target writes it: the shots come back with the relay, phase and sighting
// that the log's commands set before each of them.
TEST(SessionShots, TheLogsCommandsGiveEachShotItsRelayPhaseAndKind) {
    TPiroxSession log(4096, GUID{}, platform::FILETIME::FromValue(0));
    uint64_t t = 130'000'000'000'000'000ULL;
    auto tick = [&] { return platform::FILETIME::FromValue(t += 10'000'000); };
    log.AddItemTarget("AR10", 10000, tick());
    log.AddItemRelayStart(tick(), 2);
    log.AddItemValidShot(1, 2, tick());  // sighting (a relay starts in sighting)
    log.AddItemSetMatch(tick());
    log.AddItemValidShot(3, 4, tick());
    log.AddItemInvalidShot(tick());
    log.AddItemNextPhase(tick());
    log.AddItemSetMatch(tick());
    log.AddItemValidShot(-5, 0, tick());
    const std::vector<TVeltoShotInfo> shots = ShotsFromSession(log);
    struct Expect {
        int relay, phase;
        bool sighting, miss;
        int indexMatch, indexSighting;
        float x;
        uint64_t tick;  // the item's place in the log, in seconds after the first
    };
    const Expect expected[] = {
        {.relay = 2, .phase = 0, .sighting = true, .indexMatch = -1, .indexSighting = 0, .x = 1, .tick = 3},
        {.relay = 2, .phase = 0, .indexMatch = 0, .indexSighting = -1, .x = 3, .tick = 5},
        {.relay = 2, .phase = 0, .miss = true, .indexMatch = 1, .indexSighting = -1, .tick = 6},
        {.relay = 2, .phase = 1, .indexMatch = 0, .indexSighting = -1, .x = -5, .tick = 9},
    };
    ASSERT_EQ(shots.size(), std::size(expected));
    for (size_t i = 0; i < shots.size(); ++i) {
        const TVeltoShotInfo& s = shots[i];
        const Expect& e = expected[i];
        EXPECT_EQ(s.Relay, e.relay) << i;
        EXPECT_EQ(s.Phase, e.phase) << i;
        EXPECT_EQ(s.Sighting, e.sighting) << i;
        EXPECT_EQ(s.Miss, e.miss) << i;
        EXPECT_EQ(s.IndexMatch, e.indexMatch) << i;
        EXPECT_EQ(s.IndexSighting, e.indexSighting) << i;
        if (!e.miss) EXPECT_EQ(s.X, e.x) << i;
        EXPECT_EQ(platform::SystemTimeToFileTime(s.Time)->Value(),
                  130'000'000'000'000'000ULL + e.tick * 10'000'000ULL)
            << i;
    }
    EXPECT_EQ(log.CurrentPhase(), 1) << "the caller's log keeps its counters";
    TShotBook book(&Face("AR10"));
    book.Replace(shots);
    EXPECT_EQ(book.RelayPhases(), (std::vector<TRelayPhase>{{2, 0}, {2, 1}}));
    EXPECT_EQ(book.Select(TRelayPhase{2, 1}).size(), 1u);
    EXPECT_EQ(book.Select(std::nullopt).size(), 4u);
}

TEST(SessionShots, AShotItemTooShortForItsCoordinatesIsAMiss) {
    TPiroxSession log(4096, GUID{}, platform::FILETIME::FromValue(0));
    const uint8_t four[4] = {0, 0, 0x80, 0x3F};
    log.AddItem(PXS_ITEM_VALID_SHOT, four, platform::FILETIME::FromValue(1));
    const auto shots = ShotsFromSession(log);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_TRUE(shots[0].Miss);
}

class Exports : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        book.Add(Shot(0, 0, true));  // sighting
        book.Add(Shot(10, 0));       // match
        book.Add(Miss());            // listed, not drawn
        book.Add(Shot(-10, -10));    // the last: highlighted
    }
    TShotBook book{&Face("AR10")};
};

TEST_F(Exports, CsvAndJsonHoldEveryShotWithItsScore) {
    const std::string csv = ShotsCsv(*book.Face(), book.Shots());
    std::istringstream lines(csv);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line + ";");
        for (std::string cell; std::getline(cells, cell, ';');)
            fields.push_back(cell);
        rows.push_back(fields);
    }
    using Row = std::vector<std::string>;
    const Row expected[] = {
        {"Number", "Kind", "Relay", "Phase", "X", "Y", "Score", "Result", "InnerTen", "Direction", "Time",
         "Series"},
        {"1", "sighting", "0", "0", "0.00", "0.00", "10.9", "10.9", "1", "3", "1601-01-01T00:00:00.000", ""},
        {"2", "match", "0", "0", "10.00", "0.00", "7.0", "7.0", "0", "3", "1601-01-01T00:00:00.000", "1"},
        {"3", "match", "0", "0", "", "", "miss", "", "0", "0", "1601-01-01T00:00:00.000", "1"},
        {"4", "match", "0", "0", "-10.00", "-10.00", "5.3", "5.3", "0", "6", "1601-01-01T00:00:00.000", "1"},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], expected[i]) << "row " << i;

    const nlohmann::ordered_json j = ShotsJson(*book.Face(), book.Shots());
    ASSERT_EQ(j["Shots"].size(), 4u);
    EXPECT_EQ(j["Face"], "AR10");
    EXPECT_EQ(j["Shots"][0]["Sighting"], true);
    EXPECT_EQ(j["Shots"][0]["Result"], "10.9");
    EXPECT_EQ(j["Shots"][0]["InnerTen"], true);
    EXPECT_EQ(j["Shots"][2]["Miss"], true);
    EXPECT_TRUE(j["Shots"][2]["Score"].is_null());
    EXPECT_EQ(j["Shots"][3]["Score"], 53);
    ASSERT_EQ(j["Series"].size(), 1u);
    EXPECT_EQ(j["Series"][0]["Shots"], 3);
    EXPECT_EQ(j["Total"], 70 + 53);
    EXPECT_EQ(j["InnerTens"], 0);
}

// The shots CSV quotes a field on its separator, a quote or a line break alone, and keeps a text
// from running as a formula; the coordinates, numbers the program formats, stay numbers.
TEST_F(Exports, CsvQuotesEachSpecialCharacterAndNeutralisesFormulas) {
    struct Case {
        const char* name;
        const char* resultText;
        const char* field;  // as it must appear between two separators
    };
    const Case cases[] = {
        {"line feed alone", "9\n7", "\"9\n7\""},
        {"carriage return alone", "9\r7", "\"9\r7\""},
        {"separator", "9;7", "\"9;7\""},
        {"quote", "9\"7", "\"9\"\"7\""},
        {"formula", "=1+1", "'=1+1"},
        {"at", "@A1", "'@A1"},
        {"plus", "+9", "'+9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TScoredShot> shots(book.Shots().begin(), book.Shots().end());
        shots[3].resultText = c.resultText;
        const std::string csv = ShotsCsv(*book.Face(), shots);
        EXPECT_NE(csv.find(std::string(";") + c.field + ";"), std::string::npos) << csv;
        EXPECT_NE(csv.find("\n4;match;0;0;-10.00;-10.00;"), std::string::npos) << csv;
    }
}

// The series column counts match shots only: the 11th match shot starts the second series,
// whatever sighting shots and misses come between.
TEST(CsvExport, TheSeriesColumnGoesToTwoAtTheEleventhMatchShot) {
    TShotBook book(&Face("AR10"));
    book.Add(Shot(1, 1, true));
    for (int i = 0; i < 12; ++i) {
        book.Add(i == 3 ? Miss() : Shot(1, 2));
        if (i == 5) book.Add(Shot(2, 1, true));
    }
    std::istringstream lines(ShotsCsv(*book.Face(), book.Shots()));
    std::vector<std::string> series;
    for (std::string line; std::getline(lines, line);)
        series.push_back(line.substr(line.rfind(';') + 1));
    const std::vector<std::string> expected = {
        "Series",  // header
        "",        // sighting
        "1",      "1", "1", "1", "1", "1",
        "",                       // sighting between the 6th and the 7th match shot
        "1",      "1", "1", "1",  // the 10th match shot ends the first series
        "2",      "2"};
    EXPECT_EQ(series, expected);
}

TEST_F(Exports, ThePictureShowsEachHoleAtItsPositionInItsColour) {
    const QSize size(600, 700);
    const QImage image = RenderShots(*book.Face(), book.Shots(), {"0A1B2C3D4E5F6071", 3}, size);
    ASSERT_EQ(image.size(), size);
    const QRect rect = ShotPictureFaceRect(size);
    double sx = 0, sy = 0;
    book.Face()->EffectiveScale(rect, sx, sy);
    auto at = [&](float x, float y) {
        return QPoint((2 * rect.left() + rect.width()) / 2 + int(std::nearbyint(sx * x)),
                      (2 * rect.top() + rect.height()) / 2 - int(std::nearbyint(sy * y)));
    };
    struct Probe {
        const char* what;
        QPoint where;
        QColor colour;
    };
    const Probe probes[] = {
        {"sighting", at(0, 0), kHoleColors.sighting},
        {"match", at(10, 0), kHoleColors.match},
        {"last", at(-10, -10), kHoleColors.last},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(image.pixelColor(p.where), p.colour) << p.what;
    // The title is drawn: dark pixels in the band above the face.
    int dark = 0;
    for (int y = 0; y < rect.top(); ++y)
        for (int x = 0; x < size.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 100;
    EXPECT_GT(dark, 100);
    // Without the highlight only the face is under the last hole: the hole colours are gone there.
    TShotBook none(book.Face());
    const QImage empty = RenderShots(*none.Face(), none.Shots(), {}, size);
    for (const Probe& p : probes)
        EXPECT_NE(empty.pixelColor(p.where), p.colour) << p.what;
}

}  // namespace
}  // namespace quorvalix
