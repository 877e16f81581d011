// The live target view against pirox-sim on loopback: shots pushed at chosen positions reach the
// table and the face with the right scores on ring, archery and figure faces, the session log
// replays into the same shots, and the exports hold what the view shows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <cmath>
#include <memory>

#include "app/main_form.h"
#include "shots/shot_export.h"
#include "tests/app/window_test_support.h"

namespace quorvalix {
namespace {

using test::GuiApp;

using test::TSimProcess;

constexpr const char* kSerial = "0A1B2C3D4E5F6071";

// A shot the simulator is told to push: its coordinates and whether it goes as a JSON object.
struct Push {
    float x, y;
    bool json = true;
};

class TargetViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GuiApp();
        ASSERT_TRUE(keysDir.isValid());
        ASSERT_TRUE(settingsDir.isValid());
        // The remembered faces go to a private folder, never to the user's own settings.
        for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, settingsDir.path());
        accessKeys = test::PrivateCopy(keysDir, "pirox-access-keys.json");
        ASSERT_TRUE(searchSink.bind(QHostAddress::AnyIPv4, 0));
    }

    // Starts the simulator and the window, lists the target, opens its datagram link and opens the
    // view (unless told not to). `before`: commands the target gets before the window connects.
    void Connect(QStringList simArgs = {}, std::vector<std::string> before = {}, bool open = true) {
        const int fw = 17;
        simArgs << "--keys" << accessKeys << "--serial" << kSerial << "--fw" << QString::number(fw)
                << TSimProcess::LoopbackArgs();
        ASSERT_TRUE(sim->Start(simArgs));
        for (size_t i = 0; i < before.size(); ++i) {
            Send(before[i]);
            ASSERT_TRUE(QTest::qWaitFor([&] { return sim->Lines("event", "session").size() > i; }, 3000));
        }
        TForm1Options options;
        options.scope = {0x7FFFFFFF};
        options.discoveryPort = searchSink.localPort();
        options.accessKeysFile = accessKeys.toStdString();
        form = std::make_unique<TForm1>(options);
        form->ShowError = [](const QString&) {};
        form->show();
        const nlohmann::json answer = {{"VID", 4644},
                                       {"PID", 61440},
                                       {"Serial", kSerial},
                                       {"Ip", "127.0.0.1"},
                                       {"TcpPort", sim->tcp},
                                       {"UdpPort", sim->udp},
                                       {"HW", 1},
                                       {"FW", fw},
                                       {"Lane", 3}};
        form->FinderFoundEx(form->Finder(), answer.dump());
        form->ListBox1->setCurrentIndex(form->Model->index(0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view().Device() && view().Device()->Connected(); }, 5000));
        if (open) Open();
    }
    // The window's "Мишень" button.
    void Open() {
        QTest::mouseClick(form->btnTarget, Qt::LeftButton);
        ASSERT_TRUE(view().isVisible());
        view().resize(1100, 700);
        QApplication::processEvents();
    }

    TTargetView& view() { return *form->TargetView; }

    void Send(const std::string& command) { sim->Command(command); }
    // Pushes the shots and waits until the view holds them all.
    void PushShots(std::initializer_list<Push> shots) {
        const size_t want = view().Book().Shots().size() + shots.size();
        for (const Push& p : shots)
            Send((p.json ? "shot-json " : "shot ") + std::to_string(p.x) + " " + std::to_string(p.y));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view().Book().Shots().size() == want; }, 5000));
        QApplication::processEvents();
    }
    // Pushes a shot that the view must not take, and waits until the window has had it.
    void PushUnseen(const Push& p) {
        const size_t pushed = sim->Lines("event", "shot").size();
        Send("shot-json " + std::to_string(p.x) + " " + std::to_string(p.y));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim->Lines("event", "shot").size() > pushed; }, 3000));
        QTest::qWait(300);  // the datagram is in
    }
    void PushMiss() {
        const size_t want = view().Book().Shots().size() + 1;
        Send("miss-json");
        ASSERT_TRUE(QTest::qWaitFor([&] { return view().Book().Shots().size() == want; }, 5000));
        QApplication::processEvents();
    }

    QString Cell(int row, int column) {
        const QTableWidgetItem* item = view().tblShots->item(row, column);
        return item ? item->text() : QString();
    }

    QImage Grab() { return view().Canvas->grab().toImage(); }
    QColor PixelAt(const QImage& image, float x, float y) {
        return image.pixelColor(view().Canvas->PositionOf(x, y).toPoint());
    }

    void Screenshot(const char* name) {
        const QString dir = QStringLiteral(QUORVALIX_BINARY_DIR "/artifacts/target_view");
        QDir().mkpath(dir);
        view().grab().save(dir + "/" + QString::fromLatin1(name) + ".png");
    }

    QTemporaryDir keysDir, settingsDir;
    QString accessKeys;
    QUdpSocket searchSink;
    std::unique_ptr<TSimProcess> sim = std::make_unique<TSimProcess>();
    std::unique_ptr<TForm1> form;
};

// Columns of the shot table.
enum { ColNumber, ColKind, ColX, ColY, ColScore, ColDirection, ColTime, ColSeries };

// The same four shots on two ring faces, an archery face and a figure face: each face scores them
// its own way, and choosing another face rescores the shots already listed.
TEST_F(TargetViewTest, LiveShotsAreScoredOnEachFaceAndDrawnWhereTheyLanded) {
    Connect();
    Send("match");
    ASSERT_TRUE(view().SetFaceTag("AR10"));
    PushShots({{0, 0}, {3, 4, false}, {-10, 0}, {60, 80}});
    struct FaceCase {
        const char* tag;
        const char* name;
        std::vector<QString> scores;
    };
    const FaceCase faces[] = {
        {"AR10", "ar10", {"10.9 *", "9.0", "7.0", "0.0"}},
        {"AP10", "ap10", {"10.9 *", "10.3", "9.7", "0.0"}},
        {"FITA80", "fita80", {"10", "10", "10", "8"}},
        {"CHEST", "chest", {"2", "2", "2", "2"}},
    };
    for (const FaceCase& f : faces) {
        ASSERT_TRUE(view().SetFaceTag(f.tag));
        QApplication::processEvents();
        EXPECT_EQ(view().cbFace->currentText().toStdString(), FindTargetFace(f.tag)->Name(kLangRussian));
        ASSERT_EQ(view().tblShots->rowCount(), 4) << f.tag;
        for (int row = 0; row < 4; ++row) {
            EXPECT_EQ(Cell(row, ColScore), f.scores[size_t(row)]) << f.tag << " row " << row;
            EXPECT_EQ(Cell(row, ColKind).toStdString(), "зачётный") << f.tag;
        }
        EXPECT_EQ(Cell(1, ColX), "3.00");
        EXPECT_EQ(Cell(1, ColY), "4.00");
        EXPECT_EQ(Cell(1, ColDirection), "2");
        EXPECT_EQ(Cell(3, ColSeries), "1");
        // Pixel probes: every hole where its shot landed (inside the canvas), the last one highlighted.
        const QImage image = Grab();
        const Push at[] = {{0, 0}, {3, 4}, {-10, 0}, {60, 80}};
        int probed = 0;
        for (size_t i = 0; i < std::size(at); ++i) {
            const QPoint p = view().Canvas->PositionOf(at[i].x, at[i].y).toPoint();
            if (!image.rect().adjusted(8, 8, -8, -8).contains(p)) continue;  // off this face's drawing
            // A later hole that reaches this centre covers it (its rim may cross it).
            bool covered = false;
            for (size_t j = i + 1; j < std::size(at); ++j)
                covered |= std::hypot(at[j].x - at[i].x, at[j].y - at[i].y) < view().Face()->Caliber() + 1;
            if (covered) continue;
            ++probed;
            const bool last = i + 1 == std::size(at);
            EXPECT_EQ(image.pixelColor(p), last ? kHoleColors.last : kHoleColors.match)
                << f.tag << " hole " << i;
        }
        EXPECT_GE(probed, 2) << f.tag;
        Screenshot(f.name);
    }
    EXPECT_EQ(QSettings("Quorvalix", "quorvalix").value(TTargetView::FaceSettingKey(kSerial)).toString(),
              "CHEST")
        << "the last face used is remembered for the serial";
}

TEST_F(TargetViewTest, SightingAndMatchShotsDifferAndAMissIsListedButNotDrawn) {
    Connect();
    ASSERT_TRUE(view().SetFaceTag("AP10"));
    PushShots({{-20, 20}});  // a new relay starts with sighting shots
    Send("match");
    PushShots({{20, -20}, {0, 40}});
    const QImage before = Grab();
    EXPECT_EQ(PixelAt(before, -20, 20), kHoleColors.sighting);
    EXPECT_EQ(PixelAt(before, 20, -20), kHoleColors.match);
    EXPECT_EQ(PixelAt(before, 0, 40), kHoleColors.last);
    PushMiss();
    ASSERT_EQ(view().tblShots->rowCount(), 4);
    EXPECT_EQ(Cell(0, ColKind).toStdString(), "пристрелочный");
    EXPECT_EQ(Cell(0, ColSeries), "") << "sighting shots are in no series";
    EXPECT_EQ(Cell(1, ColKind).toStdString(), "зачётный");
    EXPECT_EQ(Cell(3, ColScore).toStdString(), "промах");
    EXPECT_EQ(Cell(3, ColX), "");
    EXPECT_EQ(Cell(3, ColSeries), "1") << "a missed match shot still counts in its series";
    EXPECT_EQ(Grab(), before) << "a miss draws nothing and the last hole stays highlighted";
    EXPECT_NE(view().lTotals->text().indexOf(QString::fromUtf8("промахов: 1")), -1);
    Screenshot("ap10_sighting_match_miss");

    // Pause keeps what comes and shows it on resume.
    view().SetPaused(true);
    PushUnseen({5, 5});
    EXPECT_EQ(view().tblShots->rowCount(), 4);
    view().SetPaused(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().tblShots->rowCount() == 5; }, 3000));
    QTest::mouseClick(view().btnClear, Qt::LeftButton);
    EXPECT_EQ(view().tblShots->rowCount(), 0);
    EXPECT_TRUE(view().Book().Shots().empty());
}

// The log the target kept during a live run, read back with "Журнал", gives the same shots,
// scores and series; the relay and phase selector shows one phase at a time.
TEST_F(TargetViewTest, TheJournalReplaysTheLiveRun) {
    Connect({"--save-shots"});
    ASSERT_TRUE(view().SetFaceTag("AR10"));
    Send("relay 1");
    PushShots({{1, 1}, {-2, 0.5f}});
    Send("match");
    PushShots({{0, 0},
               {3, 4},
               {0, -6},
               {1.25f, 0},
               {-7, 7},
               {0, 2.5f},
               {4, 0},
               {0, 0.5f},
               {9, 9},
               {-1, -1},
               {2, 2}});
    PushMiss();
    Send("phase");
    Send("match");
    PushShots({{5, 5}, {-5, -5}});
    const std::vector<TScoredShot> live = view().Book().Shots();
    const TShotTotals liveTotals = Totals(live);
    ASSERT_EQ(live.size(), 16u);
    EXPECT_EQ(liveTotals.series.size(), 2u);

    QTest::mouseClick(view().btnJournal, Qt::LeftButton);
    ASSERT_EQ(view().lStatus->text().toStdString(), "Журнал прочитан: выстрелов 16");
    EXPECT_FALSE(view().pbJournal->isVisible());
    EXPECT_EQ(view().pbJournal->value(), 100);
    EXPECT_FALSE(sim->Requests("ReadSessionChunk").empty());
    const std::vector<TScoredShot>& replay = view().Book().Shots();
    ASSERT_EQ(replay.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) {
        const TVeltoShotInfo &a = live[i].shot, &b = replay[i].shot;
        EXPECT_EQ(b.Relay, a.Relay) << i;
        EXPECT_EQ(b.Phase, a.Phase) << i;
        EXPECT_EQ(b.Sighting, a.Sighting) << i;
        EXPECT_EQ(b.Miss, a.Miss) << i;
        if (!a.Miss) {
            EXPECT_EQ(b.X, a.X) << i;
            EXPECT_EQ(b.Y, a.Y) << i;
        }
        EXPECT_EQ(b.Time, a.Time) << i;
        EXPECT_EQ(replay[i].result, live[i].result) << i;
        EXPECT_EQ(replay[i].resultText, live[i].resultText) << i;
    }
    const TShotTotals replayTotals = Totals(replay);
    EXPECT_EQ(replayTotals.result10, liveTotals.result10);
    EXPECT_EQ(replayTotals.innerTens, liveTotals.innerTens);
    ASSERT_EQ(replayTotals.series.size(), liveTotals.series.size());
    for (size_t i = 0; i < replayTotals.series.size(); ++i)
        EXPECT_EQ(replayTotals.series[i].result10, liveTotals.series[i].result10) << i;

    // "Все смены", then relay 1 phase 1 and relay 1 phase 2.
    ASSERT_EQ(view().cbRelayPhase->count(), 3);
    EXPECT_EQ(view().cbRelayPhase->itemText(2).toStdString(), "Смена 1, этап 2");
    view().SelectRelayPhase(TRelayPhase{1, 1});
    EXPECT_EQ(view().tblShots->rowCount(), 2);
    EXPECT_EQ(Cell(0, ColX), "5.00");
    Screenshot("ar10_journal_phase2");
    view().SelectRelayPhase(std::nullopt);
    EXPECT_EQ(view().tblShots->rowCount(), 16);
}

// With a relay and phase chosen, a live shot of another phase adds no row, no hole and nothing to
// the totals; a shot of the chosen one does.
TEST_F(TargetViewTest, AChosenRelayAndPhaseKeepsOtherLiveShotsOut) {
    Connect();
    ASSERT_TRUE(view().SetFaceTag("AR10"));
    Send("relay 1");
    Send("match");
    PushShots({{0, 0}, {3, 4}});  // 10.9 and 9.0
    Send("phase");
    Send("match");
    PushShots({{-10, 0}});  // 7.0
    ASSERT_EQ(view().cbRelayPhase->count(), 3);
    view().SelectRelayPhase(TRelayPhase{1, 0});
    QApplication::processEvents();
    ASSERT_EQ(view().tblShots->rowCount(), 2);
    const QString totals =
        "Серия 1: 19.9   Итого: 19.9   Внутренних десяток: 1\n"
        "Зачётных: 2, пристрелочных: 0, промахов: 0";
    EXPECT_EQ(view().lTotals->text(), totals);
    const QImage before = Grab();

    PushShots({{0, -5}});  // 9.0 in relay 1, phase 2
    EXPECT_EQ(view().tblShots->rowCount(), 2);
    EXPECT_EQ(view().Canvas->Shots().size(), 2u);
    EXPECT_EQ(Grab(), before) << "no hole, and the last hole of the phase keeps its highlight";
    EXPECT_EQ(view().lTotals->text(), totals);

    view().SelectRelayPhase(TRelayPhase{1, 1});
    ASSERT_EQ(view().tblShots->rowCount(), 2);
    PushShots({{0, 0}});
    ASSERT_EQ(view().tblShots->rowCount(), 3);
    EXPECT_EQ(Cell(2, ColScore), QString("10.9 *"));
    EXPECT_EQ(view().Canvas->Shots().size(), 3u);
    EXPECT_EQ(view().lTotals->text(), QString("Серия 1: 26.9   Итого: 26.9   Внутренних десяток: 1\n"
                                              "Зачётных: 3, пристрелочных: 0, промахов: 0"));
}

// A closed view leaves the target's shots alone: the device's shot handler stays free and what
// comes meanwhile is not listed. Opened, the view takes the shots; closed again, it lets them go.
TEST_F(TargetViewTest, TheViewTakesShotsOnlyWhileOpen) {
    Connect({}, {}, /*open=*/false);
    Send("match");
    EXPECT_FALSE(view().Watching());
    EXPECT_FALSE(view().Device()->OnShot) << "the link is up, the view is not open";
    PushUnseen({0, 0});
    EXPECT_TRUE(view().Book().Shots().empty());

    Open();
    EXPECT_TRUE(view().Watching());
    PushShots({{3, 4}});
    ASSERT_EQ(view().tblShots->rowCount(), 1);
    EXPECT_EQ(Cell(0, ColX), QString("3.00"));

    view().close();
    EXPECT_FALSE(view().Watching());
    EXPECT_FALSE(view().Device()->OnShot);
    PushUnseen({-10, 0});
    EXPECT_EQ(view().Book().Shots().size(), 1u);

    Open();
    PushShots({{0, -5}});
    EXPECT_EQ(view().tblShots->rowCount(), 2) << "the same target: its list stays";
}

TEST_F(TargetViewTest, ExportsHoldWhatTheViewShows) {
    Connect();
    ASSERT_TRUE(view().SetFaceTag("IPSCCLASSIC"));
    Send("match");
    PushShots({{0, 0}, {0, -200}, {200, 250}});
    QTemporaryDir dir;
    ASSERT_TRUE(view().ExportJson(dir.filePath("shots.json")));
    ASSERT_TRUE(view().ExportCsv(dir.filePath("shots.csv")));
    ASSERT_TRUE(view().ExportPng(dir.filePath("shots.png")));
    QFile json(dir.filePath("shots.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const auto j = nlohmann::json::parse(json.readAll().toStdString());
    // The table shows the zone letter with its points: "A (6)".
    struct Row {
        const char* result;
        double x;
        const char* cell;
    };
    // The third is on the figure but in no lettered zone: no letter, 1 point.
    const Row rows[] = {{"A", 0, "A (6)"}, {"D", 0, "D (2)"}, {"", 200, "1"}};
    ASSERT_EQ(j["Shots"].size(), std::size(rows));
    ASSERT_EQ(view().tblShots->rowCount(), int(std::size(rows)));
    for (size_t row = 0; row < std::size(rows); ++row) {
        EXPECT_EQ(j["Shots"][row]["Result"], rows[row].result) << row;
        EXPECT_EQ(j["Shots"][row]["X"].get<double>(), rows[row].x) << row;
        EXPECT_EQ(Cell(int(row), ColScore), QString(rows[row].cell)) << row;
    }
    EXPECT_EQ(j["TotalResult"], "9");
    QFile csv(dir.filePath("shots.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll().count('\n'), 4);
    const QImage png(dir.filePath("shots.png"));
    ASSERT_FALSE(png.isNull());
    const QRect rect = ShotPictureFaceRect(png.size());
    double sx = 0, sy = 0;
    view().Face()->EffectiveScale(rect, sx, sy);
    const QPoint centre((2 * rect.left() + rect.width()) / 2, (2 * rect.top() + rect.height()) / 2);
    EXPECT_EQ(png.pixelColor(centre), kHoleColors.match);
    EXPECT_EQ(png.pixelColor(centre + QPoint(int(std::nearbyint(sx * 200)), -int(std::nearbyint(sy * 250)))),
              kHoleColors.last);
}

TEST_F(TargetViewTest, TheFaceComesFromTheSessionElseFromTheLastUseOfTheSerial) {
    QSettings("Quorvalix", "quorvalix").setValue(TTargetView::FaceSettingKey(kSerial), "FITA40");
    {
        Connect();
        EXPECT_EQ(view().Face()->Tag(), "FITA40") << "remembered for this serial";
    }
    form.reset();
    sim = std::make_unique<TSimProcess>();
    // A target whose session names its face: the view takes it (read from the log at connect).
    ASSERT_NO_FATAL_FAILURE(Connect({"--save-shots"}, {"target CHEST 25000"}));
    EXPECT_EQ(view().Face()->Tag(), "CHEST");
}

// A view holds at most its limit of shots, those waiting in a pause included: past it, shots are
// left out with a note that says how many, until the list is cleared.
TEST(TargetViewLimit, ShotsPastTheLimitAreLeftOutWithANote) {
    GuiApp();
    TTargetView view(nullptr, 5);
    ASSERT_TRUE(view.SetFaceTag("AR10"));
    TVeltoShotInfo shot;
    shot.Valid = true;
    for (int i = 0; i < 3; ++i)
        view.AddShot(shot);
    view.SetPaused(true);
    for (int i = 0; i < 4; ++i)
        view.AddShot(shot);  // two wait for the resume, two are left out
    const auto note = [](int leftOut) {
        return QString(
                   "Окно держит не больше 5 выстрелов: новые не принимаются (пропущено %1). "
                   "Очистите список, чтобы принимать их снова.")
            .arg(leftOut);
    };
    EXPECT_EQ(view.lStatus->text(), note(2));
    view.SetPaused(false);
    EXPECT_EQ(view.Book().Shots().size(), 5u);
    EXPECT_EQ(view.tblShots->rowCount(), 5);
    view.AddShot(shot);
    EXPECT_EQ(view.Book().Shots().size(), 5u);
    EXPECT_EQ(view.tblShots->rowCount(), 5);
    EXPECT_EQ(view.lStatus->text(), note(3));

    view.Clear();
    EXPECT_EQ(view.lStatus->text(), QString());
    view.AddShot(shot);
    EXPECT_EQ(view.tblShots->rowCount(), 1);
    EXPECT_EQ(TTargetView::kMaxShots, 100'000u);
}

// The totals line is rebuilt at every shot: past ten series it names the last ten, with their
// own numbers, and the total of all.
TEST(TargetViewTotals, TheTotalsLineNamesTheLastTenSeries) {
    GuiApp();
    TTargetView view;
    ASSERT_TRUE(view.SetFaceTag("AR10"));
    TVeltoShotInfo shot;
    shot.Valid = true;
    shot.X = 0;
    shot.Y = 5;  // 9.0
    for (int i = 0; i < 125; ++i)
        view.AddShot(shot);
    EXPECT_EQ(view.lTotals->text(),
              QString("…   Серия 4: 90.0   Серия 5: 90.0   Серия 6: 90.0   Серия 7: 90.0   Серия 8: 90.0   "
                      "Серия 9: 90.0   Серия 10: 90.0   Серия 11: 90.0   Серия 12: 90.0   Серия 13: 45.0   "
                      "Итого: 1125.0   Внутренних десяток: 0\n"
                      "Зачётных: 125, пристрелочных: 0, промахов: 0"));
}

}  // namespace
}  // namespace quorvalix
