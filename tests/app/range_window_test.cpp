// The range window against independent simulated targets, driven only through its buttons and
// tiles: a relay on 8 lanes with the scores, totals and ranks each tile shows, a failed step
// marked on its tile, a dropped link that shows and heals, the lane assistant numbering targets
// in the order clicked, a bad start list refused with its row, the main window's button, and the
// pictures of the board and the results list for people to look at.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPrinter>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "app/main_form.h"
#include "app/range_window.h"
#include "app/translation.h"
#include "faces/velto_lib.h"
#include "range/results_text.h"
#include "tests/app/window_test_support.h"
#include "tests/common/event_support.h"
#include "tests/common/sim_targets.h"

namespace quorvalix {
namespace {

using nlohmann::json;
using range::TRangeStep;
using range::TStartEntry;
using test::GuiApp;
using test::TSimProcess;
using test::WaitFor;

const QString kTranslations = QStringLiteral(QUORVALIX_BINARY_DIR "/share/quorvalix/translations");

// The targets a simulator announces, from its first line.
std::vector<TDiscoveredTarget> SimTargets(TSimProcess& sim) {
    const auto listening = sim.Lines("event", "listening");
    return listening.empty() ? std::vector<TDiscoveredTarget>{} : test::SimTargets(listening.front());
}

// Whether a logged request reached the simulator's target k.
bool Of(const json& request, const TDiscoveredTarget& target, int k) {
    return (request.contains("serial") && request["serial"] == target.Serial.ToHex()) ||
           (request.contains("target") && request["target"].is_number() && request["target"] == k);
}

std::vector<TStartEntry> Entries(int lanes) {
    std::vector<TStartEntry> entries;
    for (int lane = 1; lane <= lanes; ++lane)
        entries.push_back({lane, std::to_string(100 + lane), "Стрелок " + std::to_string(lane), "Динамо",
                           lane <= lanes / 2 ? "AR60" : "AP60"});
    return entries;
}

class RangeWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GuiApp();
        ASSERT_TRUE(fDir.isValid());
        // The target view remembers faces in the settings: a private folder, never the user's own.
        for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, fDir.path());
    }
    void TearDown() override {
        fWindow.reset();
        if (fEnglish) QCoreApplication::removeTranslator(fEnglish);
    }

    bool StartSim(const QStringList& extra) {
        if (!fSim.Start(TSimProcess::LoopbackArgs() + extra)) return false;
        fTargets = SimTargets(fSim);
        return !fTargets.empty();
    }

    // A window on a results store of the test's own, given every simulated target, all live.
    void MakeWindow(QSize size = {1280, 800}, std::optional<board::TBoardSettings> board = std::nullopt) {
        TRangeWindowOptions options;
        options.board = board;
        options.resultsFile = fDir.filePath("range.sqlite");
        options.matchName = QStringLiteral("Кубок клуба");
        options.link.backoffFirst = std::chrono::milliseconds(100);
        options.link.backoffMax = std::chrono::milliseconds(500);
        fWindow = std::make_unique<TRangeWindow>(options);
        ASSERT_NE(fWindow->Engine(), nullptr) << (fWindow->StoreError()).toStdString();
        fWindow->Confirm = [this](const QString& text) {
            fQuestions << text;
            return fAnswer;
        };
        fWindow->resize(size);
        fWindow->show();
        for (const TDiscoveredTarget& t : fTargets)
            fWindow->TargetFound(t);
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto& lanes = fWindow->Engine()->Lanes();
                return lanes.size() >= fTargets.size() &&
                       std::all_of(lanes.begin(), lanes.end(), [](const auto& l) {
                           return !l.second.serial || l.second.link == range::TLinkState::Live;
                       });
            },
            20000));
    }

    void ApplyStartList(const std::vector<TStartEntry>& entries) {
        fWindow->Tabs->setCurrentWidget(fWindow->StartList);
        fWindow->StartList->SetEntries(entries);
        QTest::mouseClick(fWindow->StartList->btnApply, Qt::LeftButton);
        ASSERT_TRUE(fWindow->StartList->Errors().isEmpty())
            << (fWindow->StartList->Errors().join('\n')).toStdString();
        fWindow->Tabs->setCurrentWidget(fWindow->Board);
    }

    // Clicks a step's button and waits for its outcome on every lane it went to.
    void Click(QPushButton* button) {
        ASSERT_TRUE(button->isEnabled()) << (button->objectName()).toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !fWindow->StepRunning(); }, 15000))
            << (button->objectName()).toStdString();
    }

    TLaneTile& Tile(int lane) {
        TLaneTile* tile = fWindow->Board->Tile(lane);
        EXPECT_NE(tile, nullptr) << "lane " << lane;
        static TLaneTile* none = new TLaneTile(0, nullptr);  // a blank for a missing tile
        return tile ? *tile : *none;
    }

    void Shoot(int k, double x, double y) {
        fSim.Command("@" + std::to_string(k) + " shot-json " + std::to_string(x) + " " + std::to_string(y));
    }

    bool WaitShots(int lane, size_t n, int ms = 5000) {
        return WaitFor(
            [&] {
                const range::TLaneView* l = fWindow->Engine()->Lane(lane);
                return l && l->book.Shots().size() >= n;
            },
            ms);
    }

    void InstallEnglish() {
        fEnglish = InstallTranslation(GuiApp(), QStringLiteral("en"), kTranslations);
        ASSERT_NE(fEnglish, nullptr) << "no quorvalix_en.qm in " << kTranslations.toStdString();
    }

    QTemporaryDir fDir;
    TSimProcess fSim;
    std::vector<TDiscoveredTarget> fTargets;
    std::unique_ptr<TRangeWindow> fWindow;
    QStringList fQuestions;
    bool fAnswer = false;
    QTranslator* fEnglish = nullptr;
};

TEST_F(RangeWindowTest, ARelayOnEightLanesDrivenByTheButtonsShowsScoresTotalsAndRanks) {
    ASSERT_TRUE(StartSim({"--count", "8", "--fw", "17"}));
    ASSERT_EQ(fTargets.size(), 8u);
    MakeWindow();
    ApplyStartList(Entries(8));
    EXPECT_EQ(Tile(3).Texts().name, QStringLiteral("Стрелок 3"));
    EXPECT_EQ(Tile(3).Texts().shots, QStringLiteral("0/60"));

    Click(fWindow->btnPrepare);
    Click(fWindow->btnSighting);
    EXPECT_TRUE(fWindow->Engine()->RelayRunning());
    // A sighting shot is shown as such and never counted.
    Shoot(0, 0, 0);
    ASSERT_TRUE(WaitShots(1, 1));
    test::Pump(50);
    EXPECT_TRUE(Tile(1).Texts().last.startsWith(QStringLiteral("проб.")));
    EXPECT_EQ(Tile(1).Texts().shots, QStringLiteral("0/60"));

    Click(fWindow->btnMatch);
    // Lanes 5 and 6 (air pistol) tie on points; lane 5's ten is an inner ten and ranks it first.
    const float outerTen = 5.5f;
    const TScoredShot outer = ScoreShot(*FindTargetFace(range::FindRangeEvent("AP60")->face),
                                        TVeltoShotInfo{.Valid = true, .X = outerTen, .Y = 0});
    ASSERT_EQ(outer.result.I, 10);
    ASSERT_EQ(outer.result.X, 0);
    const std::vector<std::pair<float, float>> shotsAt{{0, 0}, {3, -2},       {-6, 1}, {10, 10},
                                                       {0, 0}, {outerTen, 0}, {20, 0}, {1, 1}};
    for (int k = 0; k < 8; ++k)
        Shoot(k, shotsAt[size_t(k)].first, shotsAt[size_t(k)].second);
    for (int lane = 1; lane <= 8; ++lane)
        ASSERT_TRUE(WaitShots(lane, lane == 1 ? 2 : 1)) << lane;
    test::Pump(50);

    // What decides a rank with one shot each: the event's total, then inner tens.
    std::map<int, std::pair<int, int>> standing;
    for (int lane = 1; lane <= 8; ++lane) {
        const range::TRangeEvent& event = *range::FindRangeEvent(lane <= 4 ? "AR60" : "AP60");
        const TTargetFaceBase& face = *FindTargetFace(event.face);
        const auto [x, y] = shotsAt[size_t(lane - 1)];
        const TScoredShot expected = ScoreShot(face, TVeltoShotInfo{.Valid = true, .X = x, .Y = y});
        const range::TEntryScore score{.total = expected.result.I, .total10 = expected.result.Result10()};
        const TTileTexts& t = Tile(lane).Texts();
        EXPECT_EQ(t.last, QString::fromStdString(expected.resultText)) << "lane " << lane;
        EXPECT_EQ(t.shots, QStringLiteral("1/60")) << lane;
        EXPECT_EQ(t.total, QString::fromStdString(range::TotalText(event, score))) << lane;
        EXPECT_EQ(t.innerTens, QString::number(expected.result.X)) << lane;
        EXPECT_EQ(Tile(lane).HolesShown(), 1u) << "only the match's holes, lane " << lane;
        standing[lane] = {event.decimal ? score.total10 : score.total, expected.result.X};
    }
    // Ranks per event: the best total first, a tie on points decided by the inner ten (5 over 6).
    for (int lane = 1; lane <= 8; ++lane) {
        int ahead = 0;
        for (int other = 1; other <= 8; ++other)
            ahead += (other <= 4) == (lane <= 4) && standing[other] > standing[lane];
        EXPECT_EQ(Tile(lane).Texts().rank, QString::number(ahead + 1)) << "lane " << lane;
    }
    EXPECT_EQ(standing[5].first, standing[6].first);
    EXPECT_LT(Tile(5).Texts().rank.toInt(), Tile(6).Texts().rank.toInt());
    test::SaveShot(*fWindow, "range", "window-8");

    // The ranking table of the event, live.
    fWindow->Tabs->setCurrentWidget(fWindow->Results);
    ASSERT_TRUE(WaitFor([&] { return fWindow->Results->Table("AP60") != nullptr; }, 3000));
    QTableWidget& pistol = *fWindow->Results->Table("AP60");
    EXPECT_EQ(pistol.rowCount(), 4);
    EXPECT_EQ(pistol.item(0, TResultsPage::kName)->text(), QStringLiteral("Стрелок 5"));
    fWindow->Tabs->setCurrentWidget(fWindow->Board);

    // Lamps to the chosen tiles only.
    fWindow->Board->Click(7, Qt::NoModifier);
    fWindow->Board->Click(8, Qt::ControlModifier);
    EXPECT_EQ(fWindow->Board->Selected(), (std::set<int>{7, 8}));
    const size_t before = fSim.Requests("Semaphores").size();
    Click(fWindow->btnLampsRed);
    std::set<int> lit;
    const auto after = fSim.Requests("Semaphores");
    for (size_t i = before; i < after.size(); ++i)
        for (int k = 0; k < 8; ++k)
            if (Of(after[i], fTargets[size_t(k)], k)) lit.insert(k + 1);
    EXPECT_EQ(lit, (std::set<int>{7, 8}));
    fWindow->Board->SetSelected({});

    // Stop while shots are still coming asks first; "no" sends nothing.
    Click(fWindow->btnStop);
    ASSERT_EQ(fQuestions.size(), 1);
    EXPECT_TRUE(fWindow->Engine()->RelayRunning());
    EXPECT_TRUE(fSim.Requests("RelayStop").empty());
    fAnswer = true;
    Click(fWindow->btnStop);
    EXPECT_FALSE(fWindow->Engine()->RelayRunning());
    EXPECT_TRUE(fSim.WaitForRequests("RelayStop", 8));
    for (int lane = 1; lane <= 8; ++lane)
        EXPECT_FALSE(Tile(lane).StepFailed()) << lane;
}

TEST_F(RangeWindowTest, ADoubleClickShowsTheLanesShotsInTheTargetView) {
    ASSERT_TRUE(StartSim({"--count", "2", "--fw", "17"}));
    MakeWindow();
    ApplyStartList(Entries(2));
    Click(fWindow->btnPrepare);
    Click(fWindow->btnSighting);
    Click(fWindow->btnMatch);
    Shoot(0, 1, 1);
    Shoot(0, 2, -2);
    ASSERT_TRUE(WaitShots(1, 2));
    QTest::mouseDClick(&Tile(1), Qt::LeftButton);
    TTargetView* view = fWindow->LaneView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->Face(), FindTargetFace(range::FindRangeEvent("AR60")->face));
    EXPECT_EQ(view->Book().Shots().size(), 2u);
    // The lane's next shot follows into the view; another lane's does not.
    Shoot(0, -1, 3);
    Shoot(1, 0, 0);
    ASSERT_TRUE(WaitShots(2, 1));
    ASSERT_TRUE(WaitFor([&] { return view->Book().Shots().size() == 3; }, 5000));
    test::Pump(50);
    EXPECT_EQ(view->Book().Shots().size(), 3u);
    EXPECT_EQ(view->Book().Shots().back().shot.Y, 3);
}

// The board's JSON at a path of the window's spectator board.
nlohmann::json BoardGet(const QString& url) {
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    WaitFor([&] { return reply->isFinished(); }, 5000);
    return nlohmann::json::parse(reply->readAll().toStdString(), nullptr, false);
}

TEST_F(RangeWindowTest, TheWindowServesTheSpectatorBoardOfItsRange) {
    ASSERT_TRUE(StartSim({"--count", "2", "--fw", "17"}));
    board::TBoardSettings settings;
    settings.address = QHostAddress::LocalHost;
    MakeWindow({1280, 800}, settings);
    ASSERT_FALSE(fWindow->BoardUrl().isEmpty()) << fWindow->BoardError().toStdString();
    ApplyStartList(Entries(2));
    Click(fWindow->btnPrepare);
    Click(fWindow->btnSighting);
    Click(fWindow->btnMatch);
    Shoot(1, 0, 0);
    ASSERT_TRUE(WaitShots(2, 1));
    const QString lanesUrl = fWindow->BoardUrl() + QStringLiteral("/api/lanes");
    nlohmann::json lanes;
    ASSERT_TRUE(WaitFor(
        [&] {
            lanes = BoardGet(lanesUrl);
            return lanes.is_object() && lanes["lanes"].size() == 2 &&
                   lanes["lanes"][1].value("fired", 0) == 1;
        },
        5000))
        << lanes.dump();
    EXPECT_EQ(lanes["lanes"][1]["name"], Entries(2)[1].name);
    EXPECT_EQ(lanes["lanes"][1]["lastShot"]["score"],
              fWindow->Engine()->Lane(2)->book.Shots().back().resultText);
}

TEST_F(RangeWindowTest, AShotRepaintsOnlyTheTileOfItsLane) {
    ASSERT_TRUE(StartSim({"--count", "3", "--fw", "17"}));
    MakeWindow();
    ApplyStartList(Entries(3));
    Click(fWindow->btnPrepare);
    Click(fWindow->btnSighting);
    Click(fWindow->btnMatch);
    // The first shot ranks every lane anew; the second leaves the others' ranks as they are.
    Shoot(0, 0, 0);
    ASSERT_TRUE(WaitShots(1, 1));
    test::Pump(100);
    std::map<int, int> paints;
    for (const auto& [lane, tile] : fWindow->Board->Tiles())
        tile->OnPainted = [&paints](TLaneTile& t) { ++paints[t.Lane()]; };
    Shoot(0, 1, 1);
    ASSERT_TRUE(WaitShots(1, 2));
    ASSERT_TRUE(WaitFor([&] { return paints[1] > 0; }, 3000));
    test::Pump(100);
    EXPECT_EQ(paints[2], 0);
    EXPECT_EQ(paints[3], 0);
    EXPECT_EQ(Tile(1).HolesShown(), 2u);
}

TEST_F(RangeWindowTest, ALaneTheStepFailsOnIsMarkedOnItsTileWithTheReason) {
    ASSERT_TRUE(StartSim({"--count", "3", "--fw", "17", "--fw", "17", "--fw", "16"}));
    MakeWindow();
    Click(fWindow->btnPrepare);
    Click(fWindow->btnSighting);
    EXPECT_FALSE(Tile(1).StepFailed());
    EXPECT_FALSE(Tile(2).StepFailed());
    const int old = fTargets[2].Lane;
    ASSERT_TRUE(Tile(old).StepFailed());
    EXPECT_TRUE(Tile(old).toolTip().contains(QStringLiteral("needs firmware 17")))
        << (Tile(old).toolTip()).toStdString();
    EXPECT_TRUE(fWindow->lStep->text().contains(QStringLiteral("2 из 3")))
        << (fWindow->lStep->text()).toStdString();
    // The next step reaches the lane again and its mark goes.
    Click(fWindow->btnLampsOff);
    EXPECT_FALSE(Tile(old).StepFailed());
}

TEST_F(RangeWindowTest, ADroppedLinkShowsOnItsTileAndHeals) {
    ASSERT_TRUE(StartSim({"--count", "3", "--fw", "17"}));
    MakeWindow();
    const int lane = fTargets[1].Lane;
    EXPECT_EQ(Tile(lane).Texts().link, QStringLiteral("на связи"));
    fSim.Command("@1 outage 2");
    ASSERT_TRUE(
        WaitFor([&] { return Tile(lane).Texts().link.startsWith(QStringLiteral("нет связи")); }, 5000))
        << (Tile(lane).Texts().link).toStdString();
    EXPECT_EQ(Tile(fTargets[0].Lane).Texts().link, QStringLiteral("на связи"));
    ASSERT_TRUE(WaitFor([&] { return Tile(lane).Texts().link == QStringLiteral("на связи"); }, 15000))
        << (Tile(lane).Texts().link).toStdString();
}

TEST_F(RangeWindowTest, TheLaneAssistantNumbersFourTargetsInTheOrderClicked) {
    ASSERT_TRUE(StartSim({"--count", "4", "--fw", "17"}));
    MakeWindow();
    ASSERT_TRUE(fWindow->OpenLaneSetup());
    // The range's links end while the assistant holds its own.
    EXPECT_EQ(fWindow->Engine(), nullptr);
    TLaneSetupDialog* setup = fWindow->LaneSetup();
    ASSERT_NE(setup, nullptr);
    ASSERT_EQ(setup->Table->rowCount(), 4);
    setup->cbByClicks->setChecked(true);
    setup->sbNextLane->setValue(11);
    const std::vector<int> order{2, 0, 3, 1};
    std::vector<std::string> serials;
    for (const int row : order) {
        serials.push_back(setup->Targets()[size_t(row)].Serial.ToHex());
        const QRect cell = setup->Table->visualItemRect(setup->Table->item(row, TLaneSetupDialog::kSerial));
        QTest::mouseClick(setup->Table->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Each click blinked its target, then set the next lane and read it back, in that order.
    std::vector<std::pair<std::string, int>> setLanes;
    size_t readBack = 0;
    for (const json& r : fSim.Requests("Lane")) {
        // The lane request reads with its direction bit set and writes without it.
        if (r["bmRequestType"].get<int>() & 0x80) {
            ++readBack;
            continue;
        }
        for (int k = 0; k < 4; ++k)
            if (Of(r, fTargets[size_t(k)], k))
                setLanes.push_back({fTargets[size_t(k)].Serial.ToHex(), r["wValue"].get<int>()});
    }
    EXPECT_EQ(setLanes, (std::vector<std::pair<std::string, int>>{
                            {serials[0], 11}, {serials[1], 12}, {serials[2], 13}, {serials[3], 14}}));
    EXPECT_EQ(fSim.Requests("MakeHereIAmSignal").size(), 4u);
    EXPECT_GE(readBack, 4u);
    EXPECT_EQ(setup->Table->item(order[0], TLaneSetupDialog::kLane)->text(), QStringLiteral("11"));

    // Brightness of every target in one step, then of the chosen ones, each read back.
    const auto brightness = [&](int row) {
        return setup->Table->item(row, TLaneSetupDialog::kBrightness)->text();
    };
    EXPECT_EQ(setup->SetBrightness({}, 35), 4);
    EXPECT_EQ(setup->SetBrightness({1, 3}, 60), 2);
    EXPECT_EQ((QStringList{brightness(0), brightness(1), brightness(2), brightness(3)}),
              (QStringList{"35", "60", "35", "60"}));
    size_t brightnessSet = 0;
    for (const json& r : fSim.Requests("LightBrightness"))
        brightnessSet += !(r["bmRequestType"].get<int>() & 0x80);
    EXPECT_EQ(brightnessSet, 6u);

    // In turn: each target blinks and its lane is asked for; one is skipped.
    setup->cbByClicks->setChecked(false);
    std::vector<int> asked;
    setup->AskLane = [&](int row, int) -> std::optional<int> {
        asked.push_back(row);
        if (row == 1) return std::nullopt;
        return 21 + row;
    };
    QTest::mouseClick(setup->btnInTurn, Qt::LeftButton);
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(fSim.Requests("MakeHereIAmSignal").size(), 8u);

    // Closed: the range takes the targets on their new lanes.
    QTest::mouseClick(setup->btnClose, Qt::LeftButton);
    ASSERT_NE(fWindow->Engine(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return fWindow->Engine()->Lanes().size() == 4; }, 3000));
    std::set<int> lanes;
    for (const auto& [number, lane] : fWindow->Engine()->Lanes())
        lanes.insert(number);
    EXPECT_EQ(lanes, (std::set<int>{14, 21, 23, 24}));
    EXPECT_EQ(fWindow->Engine()->Lane(14)->serial->ToHex(), serials[3]);
}

TEST_F(RangeWindowTest, ABadStartListRowIsRefusedWithItsRow) {
    MakeWindow();
    TStartListPage& page = *fWindow->StartList;
    std::vector<TStartEntry> entries = Entries(4);
    entries[2].bib = entries[0].bib;  // row 3 repeats row 1's bib
    page.SetEntries(entries);
    QTest::mouseClick(page.btnApply, Qt::LeftButton);
    ASSERT_EQ(page.Errors().size(), 1) << (page.Errors().join('\n')).toStdString();
    EXPECT_EQ(page.Errors()[0], QStringLiteral("строка 3: номер \"101\" уже есть (строка 1)"));
    EXPECT_FALSE(fWindow->Engine()->MatchId().has_value()) << "nothing was applied";

    // A file with an unknown event on its line 4 is refused whole; the table stays as it was.
    const QString csv = fDir.filePath("list.csv");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("lane;bib;name;club;event\n1;7;Иванов;;AR60\n2;8;Петров;;AR60\n3;9;Сидоров;;XX99\n");
    file.close();
    page.AskOpenFile = [&] { return csv; };
    QTest::mouseClick(page.btnImport, Qt::LeftButton);
    ASSERT_EQ(page.Errors().size(), 2) << (page.Errors().join('\n')).toStdString();
    EXPECT_EQ(page.Errors()[1], QStringLiteral("строка 4: неизвестное упражнение \"XX99\""));
    EXPECT_EQ(page.Table->rowCount(), 4);

    // Mended, it is applied and the board shows its lanes.
    page.Table->item(2, TStartListPage::kBib)->setText(QStringLiteral("777"));
    QTest::mouseClick(page.btnApply, Qt::LeftButton);
    EXPECT_TRUE(page.Errors().isEmpty()) << (page.Errors().join('\n')).toStdString();
    EXPECT_EQ(fWindow->Board->Count(), 4u);
    EXPECT_EQ(fWindow->Board->Tile(3)->Texts().bib, QStringLiteral("777"));
}

TEST_F(RangeWindowTest, TheMainWindowsButtonOpensTheRangeWithTheTargetsItFound) {
    QUdpSocket probe;
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    const uint16_t port = probe.localPort();
    probe.close();
    ASSERT_TRUE(
        fSim.Start({"--bind", "127.0.0.1", "--port", QString::number(port), "--discovery-bind",
                    "127.255.255.255", "--tcp-port", "0", "--udp-port", "0", "--count", "2", "--fw", "17"}));
    TForm1Options options;
    options.scope = {0x7FFFFFFF};  // 127.255.255.255
    options.discoveryPort = port;
    options.historyFile = fDir.filePath("history.sqlite").toStdString();
    options.resultsFile = fDir.filePath("range.sqlite").toStdString();
    TForm1 form(options);
    form.show();
    ASSERT_TRUE(WaitFor([&] { return form.Devices().size() == 2; }, 8000));
    QTest::mouseClick(form.btnRange, Qt::LeftButton);
    TRangeWindow* range = form.RangeWindow();
    ASSERT_NE(range, nullptr);
    ASSERT_NE(range->Engine(), nullptr);
    EXPECT_TRUE(WaitFor(
        [&] {
            const auto& lanes = range->Engine()->Lanes();
            return lanes.size() == 2 && std::all_of(lanes.begin(), lanes.end(), [](const auto& l) {
                       return l.second.link == range::TLinkState::Live;
                   });
        },
        10000));
}

// The pictures of the board for people to look at: 8 and 40 lanes in a match, in Russian and
// in English, and the first page of the results list.
struct BoardCase {
    int lanes;
    QSize size;
    const char* name;
};

class RangeBoardPictures : public RangeWindowTest, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(RangeBoardPictures, InRussianAndEnglish) {
    const BoardCase c = GetParam();
    ASSERT_TRUE(StartSim({"--count", QString::number(c.lanes), "--fw", "17"}));
    ASSERT_EQ(int(fTargets.size()), c.lanes);
    MakeWindow(c.size);
    ApplyStartList(Entries(c.lanes));
    Click(fWindow->btnPrepare);
    Click(fWindow->btnSighting);
    Click(fWindow->btnMatch);
    for (int round = 0; round < 3; ++round)
        for (int k = 0; k < c.lanes; ++k)
            Shoot(k, ((k * 7 + round * 5) % 17) - 8.0, ((k * 3 + round * 11) % 13) - 6.0);
    for (int lane = 1; lane <= c.lanes; ++lane)
        ASSERT_TRUE(WaitShots(lane, 3, 10000)) << lane;
    fWindow->Board->Click(2, Qt::NoModifier);
    test::Pump(100);
    test::SaveShot(*fWindow->Board, "range", c.name);
    // Every tile is large enough to read: room for the face and four lines of text.
    EXPECT_GE(fWindow->Board->Tile(1)->height(), 120);

    // The results list, first page, as a picture.
    if (c.lanes == 8) {
        const QString pdf = QStringLiteral(QUORVALIX_BINARY_DIR "/artifacts/range/results.pdf");
        ASSERT_TRUE(fWindow->Results->ExportPdf(pdf));
        EXPECT_EQ(QProcess::execute(QStringLiteral("pdftoppm"),
                                    {"-png", "-r", "70", "-f", "1", "-l", "1", "-singlefile", pdf,
                                     QStringLiteral(QUORVALIX_BINARY_DIR "/artifacts/range/results-page-1")}),
                  0);
        // The printer gets the same pages (a PDF printer here).
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        const QString printed = fDir.filePath("printed.pdf");
        printer.setOutputFileName(printed);
        ASSERT_TRUE(fWindow->Results->Print(printer));
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {printed, QStringLiteral("-")});
        ASSERT_TRUE(text.waitForFinished(10000));
        EXPECT_TRUE(QString::fromUtf8(text.readAllStandardOutput()).contains(QStringLiteral("Стрелок 5")));
    }

    // The same match in English: a window opened again on the store takes it up.
    fWindow.reset();
    InstallEnglish();
    MakeWindow(c.size);
    ASSERT_TRUE(WaitShots(1, 3));
    test::Pump(100);
    EXPECT_EQ(fWindow->btnPrepare->text(), QStringLiteral("Prepare"));
    EXPECT_EQ(fWindow->Board->Tile(1)->Texts().link, QStringLiteral("live"));
    test::SaveShot(*fWindow->Board, "range", (std::string(c.name) + "-en").c_str());
}

INSTANTIATE_TEST_SUITE_P(Boards, RangeBoardPictures,
                         ::testing::Values(BoardCase{8, {1280, 760}, "board-8"},
                                           BoardCase{40, {1920, 1080}, "board-40"}),
                         [](const auto& info) { return std::to_string(info.param.lanes) + "Lanes"; });

TEST(RangeTileTexts, TheLinkAsTheTileWordsIt) {
    GuiApp();
    using range::TLinkState;
    struct Case {
        std::optional<TLinkState> link;
        int awaySeconds = 0;
        const char* text;
    };
    const Case cases[] = {
        {.link = std::nullopt, .text = "нет мишени"},
        {.link = TLinkState::Live, .awaySeconds = 30, .text = "на связи"},
        {.link = TLinkState::Connecting, .awaySeconds = 2, .text = "подключение 2 с"},
        {.link = TLinkState::Reconnecting, .awaySeconds = 75, .text = "нет связи 75 с"},
        {.link = TLinkState::Refused, .awaySeconds = 5, .text = "отказ"},
    };
    for (const Case& c : cases) {
        range::TLaneView lane;
        lane.lane = 4;
        lane.link = c.link;
        // Half a second more, so that the whole seconds are never on the edge.
        lane.awaySince =
            std::chrono::steady_clock::now() - std::chrono::milliseconds(c.awaySeconds * 1000 + 500);
        EXPECT_EQ(TileTexts(lane).link, QString::fromUtf8(c.text));
    }
}

TEST(RangeBoardGrid, FillsTheAreaWithTheLargestTiles) {
    struct Case {
        int n;
        QSize area;
        QSize grid;
    };
    const Case cases[] = {
        {.n = 8, .area = {1280, 720}, .grid = {4, 2}},    {.n = 40, .area = {1920, 1000}, .grid = {8, 5}},
        {.n = 80, .area = {3840, 1000}, .grid = {16, 5}}, {.n = 1, .area = {400, 300}, .grid = {1, 1}},
        {.n = 0, .area = {400, 300}, .grid = {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TRangeBoard::GridFor(c.n, c.area), c.grid) << c.n;
}

}  // namespace
}  // namespace quorvalix
