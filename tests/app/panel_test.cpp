// The device panel and the firmware update, driven as the operator drives them (row clicks,
// buttons, typing and Enter) against pirox-sim on loopback.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <iostream>
#include <memory>

#include "app/main_form.h"
#include "tests/app/window_test_support.h"

namespace quorvalix {
namespace {

using test::GuiApp;

using test::TSimProcess;
using CT = TVeltoDeviceConnectionType;

// Tests the main window's device panel and firmware update by driving it through real clicks, key
// presses and Enter against a simulator process on loopback, checking both the widgets and the
// requests the simulator records. The Panel fixture starts the simulator and then a TForm1, and
// feeds targets into the list with Announce or lets real discovery find them. It connects a link
// by clicking a row or the Connect button, and reads the simulator's request log by name. Cases
// that need a fresh target reset the window first, then replace the simulator and call Start
// again. Two plain tests cover the status-text and percent helpers and the program's refusal of
// unusable key files.
std::string Text(const QLabel* l) {
    return l->text().toStdString();
}

// Hex serial the simulator is started with and that Announce reports by default. The serial label
// shows only its first eight hex digits, and the second target used below differs from it only in
// the last digit.
constexpr const char* kSerial = "0A1B2C3D4E5F6071";

// Saves a screenshot under the "window" group, taken at points where the panel's state has just
// been asserted.
void SaveShot(QWidget* w, const char* name) {
    test::SaveShot(*w, "window", name);
}

class Panel : public ::testing::Test {
  protected:
    // Runs before each test. The two key paths it prepares are passed later by Start to both the
    // simulator and the window, so both sides use the same keys.
    void SetUp() override {
        GuiApp();
        ASSERT_TRUE(keysDir.isValid());
        accessKeys = test::PrivateCopy(keysDir, "pirox-access-keys.json");
        firmwareKey = test::PrivateCopy(keysDir, "firmware-test-key.json");
        // Discovery searches only on loopback, towards a port this test holds: nothing else hears it.
        ASSERT_TRUE(searchSink.bind(QHostAddress::AnyIPv4, 0));
    }

    // Starts the simulator with the shared keys and the extra options, then the window.
    void Start(QStringList simArgs = {}, std::string resource = kCarriedFirmwareResource) {
        // Links on loopback on free ports; the discovery socket on a free loopback port too, unless
        // the test asks for discovery.
        simArgs << "--keys" << accessKeys << "--serial" << kSerial << "--tcp-port"
                << "0"
                << "--udp-port"
                << "0";
        // Each default below is added only when the test has not passed that option. This lets a
        // test move the simulator onto real discovery or change its firmware version without Start
        // overriding it.
        if (!simArgs.contains("--bind"))
            simArgs << "--bind"
                    << "127.0.0.1"
                    << "--port"
                    << "0";
        if (!simArgs.contains("--fw"))
            simArgs << "--fw"
                    << "6";
        // "--no-firmware-key" is only a marker for Start: it suppresses the key option and is
        // removed, so the simulator never receives it.
        if (!simArgs.contains("--no-firmware-key"))
            simArgs << "--firmware-key" << firmwareKey;
        else
            simArgs.removeAll("--no-firmware-key");
        ASSERT_TRUE(sim->Start(simArgs));
        TForm1Options options;
        options.scope = {0x7FFFFFFF};  // 127.255.255.255
        // A test that wants real discovery sets discoveryPort first. Otherwise the window's
        // searches go to searchSink, which never answers.
        options.discoveryPort = discoveryPort ? discoveryPort : searchSink.localPort();
        options.accessKeysFile = accessKeys.toStdString();
        options.firmwareResource = std::move(resource);
        form = std::make_unique<TForm1>(options);
        // With captureErrors set, error messages are collected in errors instead of opening a
        // modal box, which would block the click that triggered them.
        if (captureErrors)
            form->ShowError = [this](const QString& text) { errors.push_back(text.toStdString()); };
        form->show();
        QApplication::processEvents();
    }

    // Lists the simulated target as discovery would.
    void Announce(int fw = 6, int udpPort = -1, const char* serial = kSerial) {
        // Builds the same answer discovery would parse and passes it straight to FinderFoundEx, so
        // a target is listed at once without waiting for a search period. A udpPort of -1 means
        // the simulator's real datagram port; 0 lists the target with no datagram port.
        const nlohmann::json answer = {{"VID", 4644},
                                       {"PID", 61440},
                                       {"Serial", serial},
                                       {"Ip", "127.0.0.1"},
                                       {"TcpPort", sim->tcp},
                                       {"UdpPort", udpPort < 0 ? sim->udp : udpPort},
                                       {"HW", 1},
                                       {"FW", fw},
                                       {"Lane", 3}};
        form->FinderFoundEx(form->Finder(), answer.dump());
    }

    void ClickRow(int row) {
        // Clicks the centre of the row's visual rectangle on the viewport, so the selection
        // changes through the view exactly as an operator's click would.
        const QRect rect = form->ListBox1->visualRect(form->Model->index(row));
        QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Row 0's entry; at() throws if nothing has been announced yet. Device() then dereferences
    // that entry's device object.
    TFoundDevice& Found() { return *form->Devices().at(0); }
    TVeltoPiroxDevice& Device() { return *Found().Device; }

    // Selects the row, then connects the stream link and waits until the panel shows it.
    void ConnectTcp() {
        ClickRow(0);
        ASSERT_TRUE(form->btnConnect->isEnabled());
        QTest::mouseClick(form->btnConnect, Qt::LeftButton);
        // The stream link connects asynchronously, so this waits up to 5 s. It needs both
        // Connected() and "TCP" in the address label, because a datagram link can also report
        // Connected().
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Device().Connected() && Text(form->lAddress).find("TCP") != std::string::npos; },
            5000));
    }

    void Enter(QLineEdit* edit, const QString& text) {
        // Clearing first means the typed text replaces the old value instead of being appended to
        // it.
        edit->clear();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // Expected enabled state of each control, in the order the brace initialisers list them: lane,
    // light, disconnect, connect, update, blink.
    struct Enabled {
        bool lane, light, disconnect, connect, update, blink;
    };
    // The state string is appended to every failure, so a mismatch names the situation being
    // checked.
    void ExpectEnabled(Enabled e, const char* state) {
        EXPECT_EQ(form->edtLane->isEnabled(), e.lane) << state;
        EXPECT_EQ(form->edtLight->isEnabled(), e.light) << state;
        EXPECT_EQ(form->btnDisconnect->isEnabled(), e.disconnect) << state;
        EXPECT_EQ(form->btnConnect->isEnabled(), e.connect) << state;
        EXPECT_EQ(form->btnUpdate->isEnabled(), e.update) << state;
        EXPECT_EQ(form->btnBlink->isEnabled(), e.blink) << state;
    }

    // Holds the copied key files and deletes them when the fixture is destroyed.
    QTemporaryDir keysDir;
    QString accessKeys, firmwareKey;
    QUdpSocket searchSink;
    // Replaced in the looping tests so that each case starts a fresh simulator with its own
    // options.
    std::unique_ptr<TSimProcess> sim = std::make_unique<TSimProcess>();
    bool captureErrors = true;
    uint16_t discoveryPort = 0;  // 0: the search goes to searchSink
    // Declared after sim, so it is destroyed first: the window and its links go away before the
    // simulator's process object does.
    std::unique_ptr<TForm1> form;
    // Messages collected by the replacement ShowError when captureErrors is set; the tests compare
    // them as a whole vector.
    std::vector<std::string> errors;
};

TEST(PanelTexts, OtaStatusTextsAndProgressRounding) {
    // Only exact codes get a text: 0x80000003 combines two of the listed bits yet maps to the
    // unknown text, as does 0.
    const std::pair<uint32_t, const char*> texts[] = {
        {0x12241224, "Успешно"},
        {0x80000001, "Аппаратная ошибка"},
        {0x80000002, "Ошибка проверки"},
        {0x80000004, "Плохой атрибут"},
        {0x80000008, "Ошибка в коде"},
        {0xFFFFFFFF, "<не установлено>"},
        {0, "<неизвестно>"},
        {0x80000003, "<неизвестно>"},
    };
    for (const auto& [code, text] : texts)
        EXPECT_EQ(TForm1::OtaStatusText(code), text) << code;

    struct Case {
        uint64_t position, size;
        int percent;
    };
    // Worked examples of the rounding: 256/1000 is 25.6, giving 26. Exact halves go to the even
    // neighbour, so 1/8 = 12.5 gives 12 and 3/8 = 37.5 gives 38. Likewise 1/200 = 0.5 gives 0 and
    // 3/200 = 1.5 gives 2. A zero size gives 0 rather than dividing by zero. 512/262144 is about
    // 0.2, so the first block of the full image still shows 0.
    const Case cases[] = {
        {256, 1000, 26},
        {512, 1000, 51},
        {768, 1000, 77},
        {1000, 1000, 100},  // 25.6, 51.2, 76.8
        {1, 8, 12},
        {3, 8, 38},
        {5, 8, 62},
        {7, 8, 88},  // halves go to even
        {1, 200, 0},
        {3, 200, 2},
        {0, 1000, 0},
        {0, 0, 0},
        {512, 262144, 0},
        {131072, 262144, 50},
        {262144, 262144, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TForm1::ProgressPercent(c.position, c.size), c.percent) << c.position << "/" << c.size;
}

TEST_F(Panel, NoDeviceThenDatagramLinkWithBlink) {
    Start();
    // The title names version 18; the full-update test later expects the target to report firmware
    // 18.
    EXPECT_EQ(form->windowTitle().toStdString(), "ВЕЛТО мишени в сети / обновление до версии 18");
    ASSERT_NE(form->Firmware(), nullptr);
    // Before any target is listed, every control is disabled.
    ExpectEnabled({false, false, false, false, false, false}, "no device");
    SaveShot(form.get(), "no_device");

    Announce();
    ClickRow(0);
    ASSERT_EQ(form->ActiveDevice(), &Found());
    EXPECT_EQ(Device().ConnectionType(), CT::ConnectionTypeUdp);
    EXPECT_TRUE(Device().Connected());  // the datagram link opens at once
    EXPECT_EQ(Text(form->lSerial), "Серийный номер: VELTO_0A1B2C3D");
    EXPECT_EQ(Text(form->lVersion), "Версия устройства: 1, версия прошивки 6");
    EXPECT_EQ(Text(form->lAddress), "Сетевой адрес UDP: 127.0.0.1:" + std::to_string(sim->udp));
    EXPECT_EQ(Text(form->lOtaStatus), "");
    // A datagram link offers Connect and Blink, but not the lane, light, Disconnect or Update
    // controls.
    ExpectEnabled({false, false, false, true, false, true}, "udp");
    // The datagram link asked for level 240 and got it.
    const auto access = sim->Requests("AccessLevel");
    // The link makes two access requests, and the check is on the second one.
    ASSERT_EQ(access.size(), 2u);
    EXPECT_EQ(access[1]["wValue"], 240);
    EXPECT_EQ(access[1]["status"], 0);
    EXPECT_EQ(Device().AccessLevel(), 240);
    SaveShot(form.get(), "udp_link");

    QTest::mouseClick(form->btnBlink, Qt::LeftButton);
    ASSERT_TRUE(sim->WaitForRequests("MakeHereIAmSignal", 1));
    const auto blink = sim->Requests("MakeHereIAmSignal");
    EXPECT_EQ(blink[0]["link"], "udp");
    EXPECT_EQ(blink[0]["status"], 0);

    // Clicking the active row again gives up its link and opens a new one.
    const size_t infoReads = sim->Requests("GetInfo").size();
    ClickRow(0);
    EXPECT_EQ(Device().ConnectionType(), CT::ConnectionTypeUdp);
    // Exactly one more GetInfo shows that the link was reopened rather than reused.
    EXPECT_EQ(sim->Requests("GetInfo").size(), infoReads + 1);
}

// Only the user's selection opens a link: the list getting focus by Tab, or the window being
// activated, makes row 0 current without selecting it, and that must reach no target.
TEST_F(Panel, FocusAndActivationOpenNothingButClicksAndArrowsDo) {
    Start();
    Announce();
    Announce(6, -1, "0A1B2C3D4E5F6072");
    ASSERT_EQ(form->Devices().size(), 2u);
    QWidget other;
    const struct {
        const char* name;
        std::function<void()> act;
    } quiet[] = {
        {"window activated",
         [&] {
             other.show();
             other.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
             form->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
         }},
        {"focus by Tab",
         [&] {
             form->ListBox1->clearFocus();
             // Tab moves focus in chain order from wherever focus currently is. The 20-press limit
             // keeps the loop from running forever if the list is never reached.
             for (int i = 0; i < 20 && !form->ListBox1->hasFocus(); ++i)
                 QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.get(),
                                 Qt::Key_Tab);
             ASSERT_TRUE(form->ListBox1->hasFocus());
         }},
    };
    for (const auto& c : quiet) {
        SCOPED_TRACE(c.name);
        c.act();
        // Gives any late selection handling time to open a link before the checks run.
        QTest::qWait(200);
        EXPECT_EQ(form->ActiveDevice(), nullptr);
        EXPECT_EQ(Device().ConnectionType(), CT::ConnectionTypeNone);
        // Not a single request of any kind may have reached the simulator.
        EXPECT_TRUE(sim->Requests().empty());
    }
    // The case at hand: row 0 is current, yet nobody chose it.
    EXPECT_TRUE(form->ListBox1->currentIndex().isValid());
    EXPECT_TRUE(form->ListBox1->selectionModel()->selectedIndexes().isEmpty());

    // Arrow keys select, and so does a click.
    const struct {
        const char* name;
        std::function<void()> act;
        size_t row;
    } chosen[] = {
        {"arrow down", [&] { QTest::keyClick(form->ListBox1, Qt::Key_Down); }, 1},
        {"arrow up", [&] { QTest::keyClick(form->ListBox1, Qt::Key_Up); }, 0},
        {"click", [&] { ClickRow(1); }, 1},
    };
    for (const auto& c : chosen) {
        SCOPED_TRACE(c.name);
        const size_t infoReads = sim->Requests("GetInfo").size();
        c.act();
        ASSERT_EQ(form->ActiveDevice(), form->Devices().at(c.row).get());
        EXPECT_EQ(form->ActiveDevice()->Device->ConnectionType(), CT::ConnectionTypeUdp);
        EXPECT_EQ(sim->Requests("GetInfo").size(), infoReads + 1);
    }
}

TEST_F(Panel, TheSimulatorAnswersTheLoopbackSearch) {
    // A free port for this test's search; the simulator hears only loopback broadcasts on it.
    QUdpSocket probe;
    // Binding to port 0 obtains a free port. Closing the probe releases it so the simulator can
    // bind that port for the window's search.
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    discoveryPort = probe.localPort();
    probe.close();
    // "--count 2" makes the simulator answer as two targets; the checks below expect lanes 4 and 5
    // from "--lane 4".
    Start({"--bind", "127.0.0.1", "--port", QString::number(discoveryPort), "--discovery-bind",
           "127.255.255.255", "--lane", "4", "--count", "2"});
    // The first search goes out one timer period (1 to 2 s) after the start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Devices().size() == 2; }, 6000));
    const TFoundDevice& first = *form->Devices()[0];
    EXPECT_EQ(first.SerialNumber.ToHex(), kSerial);
    EXPECT_EQ(first.TcpPort, sim->tcp);
    EXPECT_EQ(first.UdpPort, sim->udp);
    EXPECT_EQ(first.Lane, 4);
    EXPECT_EQ(form->Devices()[1]->Lane, 5);
    ClickRow(0);
    EXPECT_EQ(Device().ConnectionType(), CT::ConnectionTypeUdp);
    EXPECT_TRUE(Device().Connected());
}

struct NoLinkCase {
    const char* name;
    int fw;
    bool udpPort;
};

TEST_F(Panel, OldFirmwareOrNoDatagramPortOpensNoLink) {
    Start();
    const NoLinkCase cases[] = {
        {"firmware 1", 1, true}, {"firmware 0", 0, true}, {"no datagram port", 6, false}};
    for (const NoLinkCase& c : cases) {
        // The same serial is announced again on each pass and row 0 is read back. The expectations
        // therefore rely on a repeated announcement updating that row's firmware and ports.
        Announce(c.fw, c.udpPort ? -1 : 0);
        ClickRow(0);
        EXPECT_EQ(Device().ConnectionType(), CT::ConnectionTypeNone) << c.name;
        // Without a link the version line contains a colon before the firmware number, and the
        // address shows the stream port followed by the datagram port in brackets.
        EXPECT_EQ(Text(form->lVersion), "Версия устройства: 1, версия прошивки: " + std::to_string(c.fw))
            << c.name;
        EXPECT_EQ(Text(form->lAddress), "Сетевой адрес: 127.0.0.1:" + std::to_string(sim->tcp) + "(" +
                                            std::to_string(c.udpPort ? sim->udp : 0) + ")")
            << c.name;
        ExpectEnabled({false, false, false, true, false, false}, c.name);
    }
    EXPECT_TRUE(sim->Requests().empty());
}

TEST_F(Panel, ConnectStopsDiscoveryUntilTheStreamLinkCloses) {
    Start({"--lane", "9", "--brightness", "77"});
    // Discovery runs from the start; the stream connect below must stop it.
    ASSERT_TRUE(form->Finder().Running());
    Announce();
    ConnectTcp();
    EXPECT_FALSE(form->Finder().Running());
    EXPECT_EQ(Device().ConnectionType(), CT::ConnectionTypeTcp);
    EXPECT_EQ(Text(form->lVersion), "Версия устройства: 1, версия прошивки: 6");
    EXPECT_EQ(Text(form->lAddress), "Сетевой адрес TCP: 127.0.0.1:" + std::to_string(sim->tcp));
    // Lane 9 and brightness 77 come from the simulator's options and are read from the target once
    // the stream link is up.
    EXPECT_EQ(form->edtLane->text().toStdString(), "9");
    EXPECT_EQ(form->edtLight->text().toStdString(), "77");
    EXPECT_EQ(Text(form->lOtaStatus), "");  // the target has no previous update
    ExpectEnabled({true, true, true, false, true, true}, "tcp");
    EXPECT_TRUE(form->lLane->isEnabled());
    EXPECT_TRUE(form->lLight->isEnabled());
    // The stream link holds access level 96, while a datagram link holds 240.
    EXPECT_EQ(Device().AccessLevel(), 96);
    // The previous update's outcome is read exactly once, and over the stream link.
    ASSERT_EQ(sim->Requests("GetOtaResult").size(), 1u);
    EXPECT_EQ(sim->Requests("GetOtaResult")[0]["link"], "tcp");
    SaveShot(form.get(), "tcp_link");

    // Connect again does nothing over a stream link.
    form->btnConnect->setEnabled(true);
    QTest::mouseClick(form->btnConnect, Qt::LeftButton);
    EXPECT_EQ(Device().ConnectionType(), CT::ConnectionTypeTcp);

    QTest::mouseClick(form->btnDisconnect, Qt::LeftButton);
    EXPECT_EQ(Device().ConnectionType(), CT::ConnectionTypeNone);
    EXPECT_TRUE(form->Finder().Running());
    // Closing the link empties the lane edit and returns the controls to the
    // listed-but-unconnected state.
    EXPECT_EQ(form->edtLane->text().toStdString(), "");
    ExpectEnabled({false, false, false, true, false, false}, "closed");

    // Selecting the row again gives a stream link up (discovery resumes) and opens a datagram link.
    ConnectTcp();
    EXPECT_FALSE(form->Finder().Running());
    ClickRow(0);
    EXPECT_EQ(Device().ConnectionType(), CT::ConnectionTypeUdp);
    EXPECT_TRUE(form->Finder().Running());
}

struct OtaLineCase {
    QStringList simArgs;
    const char* line;
};

TEST_F(Panel, PreviousUpdateOutcomeOnStreamConnect) {
    // The expectations show the line's prefix chosen by the first word and its text by the second.
    // FFFFFFFF selects the previous-status wording, the listed error words select the update-error
    // wording, and FFFFFFFF:FFFFFFFF or an unlisted first word leave the line empty.
    const OtaLineCase cases[] = {
        {{"--ota-result", "FFFFFFFF:12241224"}, "Статус предыдущего обновления: Успешно"},
        {{"--ota-result", "FFFFFFFF:80000004"}, "Статус предыдущего обновления: Плохой атрибут"},
        {{"--ota-result", "FFFFFFFF:12345678"}, "Статус предыдущего обновления: <неизвестно>"},
        {{"--ota-result", "2BAD2BAD:80000002"}, "Ошибка обновления: Ошибка проверки"},
        {{"--ota-result", "DEADDEAD:80000008"}, "Ошибка обновления: Ошибка в коде"},
        {{"--ota-result", "DEADDEAD:FFFFFFFF"}, "Ошибка обновления: <не установлено>"},
        {{"--ota-result", "FFFFFFFF:FFFFFFFF"}, ""},
        {{"--ota-result", "00000001:12241224"}, ""},
        // A short or refused answer leaves nothing half-read on the panel.
        {{"--ota-result", "2BAD2BAD:80000002", "--fault-code", "251", "--fault-index", "6", "--wrong-length",
          "-4"},
         ""},
        {{"--ota-result", "2BAD2BAD:80000002", "--fault-code", "251", "--fault-index", "6", "--fault-status",
          "-1"},
         ""},
    };
    for (const OtaLineCase& c : cases) {
        SCOPED_TRACE(c.simArgs.join(' ').toStdString());
        // The window is destroyed before the simulator is replaced, so no window from the previous
        // case stays linked to a target.
        form.reset();
        sim = std::make_unique<TSimProcess>();
        Start(c.simArgs);
        Announce();
        ConnectTcp();
        EXPECT_EQ(Text(form->lOtaStatus), c.line);
    }
}

struct EditCase {
    const char* name;
    bool lane;  // else brightness
    const char* text;
    int sent;  // value the target gets, -1: nothing
};

TEST_F(Panel, LaneAndBrightnessAreSentOnEnterAndBadTextIsSwallowed) {
    Start();
    Announce();
    ConnectTcp();
    int returns = 0;
    QObject::connect(form->edtLane, &QLineEdit::returnPressed, [&] { ++returns; });
    QObject::connect(form->edtLight, &QLineEdit::returnPressed, [&] { ++returns; });
    // The cases show the accepted range: 65535 is sent while 70000 is not, and empty, negative,
    // spaced or non-digit text sends nothing. For the sent cases, the device object's cached value
    // must match what the target received.
    const EditCase cases[] = {
        {"lane", true, "12", 12},
        {"lane max", true, "65535", 65535},
        {"lane letters", true, "abc", -1},
        {"lane too big", true, "70000", -1},
        {"lane empty", true, "", -1},
        {"lane negative", true, "-1", -1},
        {"lane with space", true, "1 2", -1},
        {"brightness", false, "80", 80},
        {"brightness bad", false, "8x", -1},
    };
    for (const EditCase& c : cases) {
        const char* name = c.lane ? "Lane" : "LightBrightness";
        const size_t before = sim->Requests(name).size();
        Enter(c.lane ? form->edtLane : form->edtLight, QString::fromUtf8(c.text));
        const auto after = sim->Requests(name);
        if (c.sent < 0) {
            EXPECT_EQ(after.size(), before) << c.name;
        } else {
            ASSERT_EQ(after.size(), before + 1) << c.name;
            EXPECT_EQ(after.back()["wValue"], c.sent) << c.name;
            EXPECT_EQ(after.back()["status"], 0) << c.name;
            EXPECT_EQ(c.lane ? Device().Lane() : Device().LightBrightness(), c.sent) << c.name;
        }
        // Typed text stays; the Enter key never reaches the edit.
        EXPECT_EQ((c.lane ? form->edtLane : form->edtLight)->text().toStdString(), c.text) << c.name;
    }
    // returnPressed never fired for any case, so the window takes the Return key before the line
    // edit handles it.
    EXPECT_EQ(returns, 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Panel, FullUpdateShowsProgressClosesTheLinkAndReportsSuccessNextTime) {
    Start();
    Announce();
    ConnectTcp();
    std::vector<int> positions;
    bool buttonEnabledDuringUpdate = false;
    bool barHiddenDuringUpdate = false;
    // Called on every change of the bar. It records each value and checks that the Update button
    // stays disabled and the bar stays shown while the update is running.
    QObject::connect(form->pbUpdate, &QProgressBar::valueChanged, [&](int value) {
        positions.push_back(value);
        buttonEnabledDuringUpdate |= form->btnUpdate->isEnabled();
        if (value > 0) barHiddenDuringUpdate |= form->pbUpdate->isHidden();
        if (value == 50) {
            SaveShot(form.get(), "updating");
            // A second update cannot start while this one runs.
            QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
            // Both the disabled-button click and a direct handler call happen in the middle of the
            // update. BeginOta must still have been requested only once.
            form->btnUpdateClick();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    // The checks that follow run straight after this click, so the test relies on the click
    // returning only once the whole update has ended.
    QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(buttonEnabledDuringUpdate);
    EXPECT_FALSE(barHiddenDuringUpdate);
    EXPECT_TRUE(form->pbUpdate->isHidden());
    EXPECT_EQ(sim->Requests("BeginOta").size(), 1u);
    const auto writes = sim->Requests("WriteOta");
    // A 262144-byte image in 512-byte blocks gives 512 writes. Each write carries 6 bytes more
    // than its block, which makes 518.
    ASSERT_EQ(writes.size(), 262144u / 512);
    for (const auto& w : writes)
        ASSERT_EQ(w["wLength"], 6 + 512);
    // valueChanged reports changes only: the positions are the distinct values of the sequence.
    std::vector<int> expected{0};
    // Worked example of the expected sequence: blocks 1 and 2 give 0.2 and 0.4, both rounding to
    // 0. Block 3 gives 0.59, which rounds to 1 and is appended. The sequence ends at 100 with
    // block 512.
    for (size_t i = 1; i <= writes.size(); ++i) {
        const int p = TForm1::ProgressPercent(i * 512, 262144);
        if (p != expected.back()) expected.push_back(p);
    }
    EXPECT_EQ(positions, expected);
    const auto end = sim->Requests("EndOta");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0]["status"], 0);
    // The link is gone about a second after the end answered; discovery runs again.
    EXPECT_GE(elapsed, std::chrono::milliseconds(990));
    EXPECT_EQ(Device().ConnectionType(), CT::ConnectionTypeNone);
    EXPECT_TRUE(form->Finder().Running());
    ExpectEnabled({false, false, false, true, false, false}, "after update");

    QTest::mouseClick(form->btnConnect, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Device().Connected(); }, 5000));
    EXPECT_EQ(Text(form->lOtaStatus), "Статус предыдущего обновления: Успешно");
    // After reconnecting, the target reports the version the title announced, and its first stream
    // connect shows the success text.
    EXPECT_EQ(Text(form->lVersion), "Версия устройства: 1, версия прошивки: 18");
}

// After an update the target restarts into the new image: the list, fed by discovery, shows the
// version the panel shows.
TEST_F(Panel, AfterAnUpdateDiscoveryAnnouncesTheNewVersion) {
    // Same free-port technique as the loopback search test: the port is released so the simulator
    // can listen on it.
    QUdpSocket probe;
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    discoveryPort = probe.localPort();
    probe.close();
    Start({"--bind", "127.0.0.1", "--port", QString::number(discoveryPort), "--discovery-bind",
           "127.255.255.255"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Devices().size() == 1; }, 6000));
    EXPECT_EQ(Found().VersionFW, 6);
    ConnectTcp();
    QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
    // No wait is needed here: the click returns only after the update has ended.
    ASSERT_EQ(sim->Requests("EndOta").size(), 1u);
    ASSERT_EQ(sim->Requests("EndOta")[0]["status"], 0);
    // Searching again once the stream link is gone, the window hears the new version.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Found().VersionFW == 18; }, 8000));
    const QString row = form->Model->data(form->Model->index(0), Qt::DisplayRole).toString();
    EXPECT_TRUE(row.endsWith(QStringLiteral("Версия прошивки: 18"))) << row.toStdString();
    QTest::mouseClick(form->btnConnect, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Device().Connected(); }, 5000));
    EXPECT_EQ(Text(form->lVersion), "Версия устройства: 1, версия прошивки: 18");
}

struct FailureCase {
    const char* name;
    QStringList simArgs;
    const char* message;
    // Sizes differ by firmware: version 5 receives 256-byte blocks (6 + 256), version 6 receives
    // 512-byte blocks (6 + 512).
    size_t writes;           // blocks the target received
    int blockLength;         // wLength of each block
    const char* nextStatus;  // status line at the next stream connect
};

TEST_F(Panel, EachFailureShowsItsMessageAndKeepsTheLink) {
    // Where the update stops: the begin refusal sends no blocks. The write refusal after three
    // accepted blocks records a fourth, refused write. With no firmware key, all 512 blocks are
    // written and the end step fails.
    const FailureCase cases[] = {
        {"begin refused",
         {"--fault-code", "251", "--fault-index", "1", "--fault-status", "-1"},
         "Невозможно начать обновление",
         0,
         0,
         ""},
        {"write refused after 3 blocks, firmware 5",
         {"--fw", "5", "--fault-code", "251", "--fault-index", "2", "--fault-skip", "3", "--fault-status",
          "-1"},
         "Ошибка записи прошивки",
         4,
         6 + 256,
         ""},
        {"end verification fails",
         {"--no-firmware-key"},
         "Ошибка верификации прошивки",
         512,
         6 + 512,
         "Ошибка обновления: Аппаратная ошибка"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        errors.clear();
        sim = std::make_unique<TSimProcess>();
        Start(c.simArgs);
        Announce();
        ConnectTcp();
        QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
        EXPECT_EQ(errors, std::vector<std::string>{c.message});
        const auto writes = sim->Requests("WriteOta");
        EXPECT_EQ(writes.size(), c.writes);
        for (const auto& w : writes)
            EXPECT_EQ(w["wLength"], c.blockLength);
        EXPECT_EQ(Device().ConnectionType(), CT::ConnectionTypeTcp);
        EXPECT_TRUE(Device().Connected());
        EXPECT_TRUE(form->pbUpdate->isHidden());
        EXPECT_TRUE(form->btnUpdate->isEnabled());  // the user can try again
        // A failed update keeps the stream link, so discovery stays stopped.
        EXPECT_FALSE(form->Finder().Running());

        // Reconnecting reads the previous update's outcome again. Only the failed end step leaves
        // a status line for the next connect.
        QTest::mouseClick(form->btnDisconnect, Qt::LeftButton);
        QTest::mouseClick(form->btnConnect, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Device().Connected(); }, 5000));
        EXPECT_EQ(Text(form->lOtaStatus), c.nextStatus);
    }
}

TEST_F(Panel, LinkLostDuringTheUpdate) {
    Start({"--close-after-blocks", "5"});
    Announce();
    ConnectTcp();
    QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
    EXPECT_EQ(errors, std::vector<std::string>{"Ошибка записи прошивки"});
    // After "--close-after-blocks 5" the simulator has recorded four writes. Losing the link puts
    // the panel back in the unconnected state and restarts discovery.
    EXPECT_EQ(sim->Requests("WriteOta").size(), 4u);
    EXPECT_EQ(Device().ConnectionType(), CT::ConnectionTypeNone);
    EXPECT_TRUE(form->Finder().Running());
    EXPECT_TRUE(form->pbUpdate->isHidden());
    ExpectEnabled({false, false, false, true, false, false}, "link lost");
}

// The target is slow to answer the start of the update (its time-out is 10 s); one second in,
// the stream link ends in one of the ways an operator or the network can end it. The update
// fails at once with the start's message (none when the window closes), and the bar goes away.
struct LinkEndCase {
    const char* name;
    std::function<void(TForm1& form, TSimProcess& sim)> end;
    const char* message;  // empty: none
};

TEST_F(Panel, LinkEndingDuringTheUpdateFailsItAtOnce) {
    const LinkEndCase cases[] = {
        {"Disconnect button",
         [](TForm1& form, TSimProcess&) { QTest::mouseClick(form.btnDisconnect, Qt::LeftButton); },
         "Невозможно начать обновление"},
        {"another row selected",
         [](TForm1& form, TSimProcess&) {
             const QRect rect = form.ListBox1->visualRect(form.Model->index(1));
             QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, {}, rect.center());
         },
         "Невозможно начать обновление"},
        {"target drops the link", [](TForm1&, TSimProcess& sim) { sim.Command("disconnect"); },
         "Невозможно начать обновление"},
        {"target gone", [](TForm1&, TSimProcess& sim) { sim.Kill(); }, "Невозможно начать обновление"},
        {"window closed", [](TForm1& form, TSimProcess&) { form.close(); }, ""},
    };
    for (const LinkEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        errors.clear();
        sim = std::make_unique<TSimProcess>();
        // "--drop" together with the fault on the begin step makes the start answer slowly. The
        // link can then be ended while the window is still waiting for that answer.
        Start({"--fault-code", "251", "--fault-index", "1", "--drop"});
        Announce();
        // A second target, so that there is another row to select.
        nlohmann::json other = {{"VID", 4644},
                                {"PID", 61440},
                                {"Serial", "0A1B2C3D4E5F6072"},
                                {"Ip", "127.0.0.1"},
                                {"TcpPort", sim->tcp},
                                {"UdpPort", sim->udp},
                                {"HW", 1},
                                {"FW", 6},
                                {"Lane", 4}};
        form->FinderFoundEx(form->Finder(), other.dump());
        ConnectTcp();
        QElapsedTimer clock;
        qint64 endedAt = -1, failedAt = -1;
        // Replaced per case so the message can be timed against the moment the link ended.
        form->ShowError = [&](const QString& text) {
            failedAt = clock.elapsed();
            errors.push_back(text.toStdString());
        };
        // Fires inside the update's wait, one second after the click. The ASSERTs in the lambda
        // only leave the lambda; endedAt staying at -1 then fails the test below. Because the
        // timer is tied to the form, it is dropped if the window is destroyed first.
        QTimer::singleShot(1000, form.get(), [&] {
            ASSERT_TRUE(form->Updating());
            ASSERT_FALSE(form->pbUpdate->isHidden());
            endedAt = clock.elapsed();
            c.end(*form, *sim);
        });
        clock.start();
        QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
        const qint64 doneAt = clock.elapsed();
        ASSERT_GE(endedAt, 0) << "the update ended before the link did";
        EXPECT_EQ(sim->Requests("WriteOta").size(), 0u);
        EXPECT_FALSE(form->Updating());
        EXPECT_TRUE(form->pbUpdate->isHidden());
        EXPECT_NE(Device().ConnectionType(), CT::ConnectionTypeTcp);
        // The update must end well within 1.5 s of the link ending, far short of the start's 10 s
        // time-out.
        EXPECT_LT(doneAt - endedAt, 1500);
        // An empty message marks the window-closed case, where no error may be shown.
        if (*c.message) {
            EXPECT_EQ(errors, std::vector<std::string>{c.message});
            std::cout << "[ measured ] " << c.name << ": message " << failedAt - endedAt
                      << " ms after the link ended\n";
        } else {
            EXPECT_TRUE(errors.empty());
            std::cout << "[ measured ] " << c.name << ": update ended " << doneAt - endedAt
                      << " ms after the window closed\n";
        }
    }
}

TEST_F(Panel, RealMessageBoxHasTheErrorIconAndCloses) {
    captureErrors = false;  // the window's own message box
    Start({"--fault-code", "251", "--fault-index", "1", "--fault-status", "-1"});
    Announce();
    ConnectTcp();
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer closer;
    // The message box's modal loop blocks the click below, so this 20 ms timer polls for the box.
    // Once it appears, the timer stops, reads the box's text and icon, saves screenshots and
    // presses Ok.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        closer.stop();
        text = box->text();
        icon = box->icon();
        SaveShot(form.get(), "failure_window");
        SaveShot(box, "failure_message");
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    closer.start(20);
    QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
    EXPECT_EQ(text.toStdString(), "Невозможно начать обновление");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_TRUE(Device().Connected());
}

struct GateCase {
    const char* name;
    QStringList simArgs;
    int level;     // access level the device object ends with
    bool updates;  // the Update button starts an update
    int blockLength;
};

TEST_F(Panel, AccessLevelGate) {
    // "--fault-skip 2" lets the datagram link's two access requests through and refuses the rest.
    // On firmware 6 and 4 a retained 240 blocks the update, while on firmware 3 it does not. A
    // target that never granted any level, or granted 96, is updated.
    const GateCase cases[] = {
        // The datagram link is granted 240 (two requests); the stream link's level 96 is refused.
        {"240 kept, firmware 6",
         {"--fault-code", "181", "--fault-skip", "2", "--fault-status", "-1"},
         240,
         false,
         0},
        {"240 kept, firmware 4",
         {"--fw", "4", "--fault-code", "181", "--fault-skip", "2", "--fault-status", "-1"},
         240,
         false,
         0},
        {"240 kept, firmware 3",
         {"--fw", "3", "--fault-code", "181", "--fault-skip", "2", "--fault-status", "-1"},
         240,
         true,
         6 + 256},
        // Every access request refused: the object was never granted a level.
        {"never granted, firmware 6", {"--fault-code", "181", "--fault-status", "-1"}, 0, true, 6 + 512},
        {"96 granted, firmware 6", {}, 96, true, 6 + 512},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        errors.clear();
        sim = std::make_unique<TSimProcess>();
        // Closing the link after the first block ends each update quickly with the write error
        // once the first block has been checked.
        Start(c.simArgs + QStringList{"--close-after-blocks", "2"});  // one block is enough
        Announce();
        ConnectTcp();
        EXPECT_EQ(Device().AccessLevel(), c.level);
        QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
        EXPECT_EQ(sim->Requests("BeginOta").size(), c.updates ? 1u : 0u);
        if (c.updates) {
            ASSERT_EQ(sim->Requests("WriteOta").size(), 1u);
            EXPECT_EQ(sim->Requests("WriteOta")[0]["wLength"], c.blockLength);
            EXPECT_EQ(errors, std::vector<std::string>{"Ошибка записи прошивки"});
        } else {
            // When the gate refuses, nothing is shown to the operator and the link stays open.
            EXPECT_TRUE(errors.empty());  // no message, no progress bar
            EXPECT_TRUE(form->pbUpdate->isHidden());
            EXPECT_TRUE(Device().Connected());
        }
    }
}

TEST_F(Panel, WithoutAnImageTheCaptionStaysAndUpdateIsNeverOffered) {
    // A resource name that resolves to nothing leaves the window without an image.
    Start({}, "NO_SUCH_RESOURCE");
    EXPECT_EQ(form->windowTitle().toStdString(), "ВЕЛТО мишени в сети");
    EXPECT_EQ(form->Firmware(), nullptr);
    Announce();
    ConnectTcp();
    EXPECT_FALSE(form->btnUpdate->isEnabled());
    // Even a direct handler call, bypassing the disabled button, must send no request and show no
    // error.
    form->btnUpdateClick();
    EXPECT_TRUE(sim->Requests("BeginOta").empty());
    EXPECT_TRUE(errors.empty());
}

// The window refuses an unusable key file before it opens: one clean line, the file named once.
TEST(WindowProgram, KeyFileRefusalsAreOneLine) {
    GuiApp();
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.json"), open = dir.filePath("open.json");
    QFile::copy(QStringLiteral(QUORVALIX_SOURCE_DIR "/tests/data/pirox-access-keys.json"), open);
    // Owner read and write plus group read: the group-readable case the program must refuse.
    QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const struct {
        QString file;
        std::string err;
    } cases[] = {
        {missing, missing.toStdString() + ": No such file or directory"},
        {open, open.toStdString() + " is readable by group; it holds key material, run: chmod 600 " +
                   open.toStdString()},
    };
    for (const auto& c : cases) {
        QProcess p;
        // Runs the built program itself, since these refusals happen before the window opens.
        test::SetupProgram(p, QStringLiteral(QUORVALIX_BINARY_DIR "/app/quorvalix"), {"--keys", c.file});
        p.start();
        ASSERT_TRUE(p.waitForFinished(15000));
        EXPECT_EQ(p.exitCode(), 1);
        // Each refusal is exactly one line on standard error, prefixed with the program name, with
        // exit code 1.
        EXPECT_EQ(p.readAllStandardError().toStdString(), "quorvalix: " + c.err + "\n");
    }
}

}  // namespace
}  // namespace quorvalix
