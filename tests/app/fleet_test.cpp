// The fleet view of the window: several rows selected, "Выбрать устаревшие", and fleet updates
// against eight simulated targets (each its own pirox-sim with its own ports, found by the
// window's discovery on loopback): one faulted target, the row texts during the run, Cancel, and
// closing the window while targets run. One selected row keeps the single-target panel. Every
// attempt of a fleet run lands in the update history.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QUdpSocket>
#include <map>
#include <memory>
#include <set>

#include "app/main_form.h"
#include "history/history_store.h"
#include "tests/app/window_test_support.h"
#include "update/update_image.h"

namespace quorvalix {
namespace {

using test::GuiApp;

using test::TSimProcess;

void SaveShot(QWidget* w, const char* name) {
    test::SaveShot(*w, "fleet", name);
}

// Short wired serial numbers (the last four bytes FF), shown as VELTO_0A1B2CB0 and so on.
std::string Serial(int i) {
    char text[17];
    std::snprintf(text, sizeof text, "0A1B2C%02XFFFFFFFF", 0xB0 + i);
    return text;
}
std::string Ssid(int i) {
    return "VELTO_" + Serial(i).substr(0, 8);
}

// One target as discovery would list it (no simulator behind it).
struct TListed {
    int hw;
    int fw;
};

class FleetWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        GuiApp();
        ASSERT_TRUE(keysDir.isValid());
        accessKeys = test::PrivateCopy(keysDir, "pirox-access-keys.json");
        firmwareKey = test::PrivateCopy(keysDir, "firmware-test-key.json");
        // A discovery port nothing else uses: the simulators share it, the window searches it.
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::AnyIPv4, 0));
        port = probe.localPort();
    }

    // One simulator per target, each with its own stream and datagram ports.
    void StartSims(const std::vector<QStringList>& extras) {
        for (size_t i = 0; i < extras.size(); ++i) {
            sims.push_back(std::make_unique<TSimProcess>());
            QStringList args{"--bind",         "127.0.0.1",
                             "--port",         QString::number(port),
                             "--tcp-port",     "0",
                             "--udp-port",     "0",
                             "--keys",         accessKeys,
                             "--firmware-key", firmwareKey,
                             "--serial",       QString::fromStdString(Serial(int(i))),
                             "--lane",         QString::number(i + 1)};
            ASSERT_TRUE(sims.back()->Start(args + extras[i])) << i;
        }
    }

    void StartWindow(bool discovery = true) {
        TForm1Options options;
        options.scope = {0x7FFFFFFF};  // 127.255.255.255
        options.discoveryPort = port;
        options.accessKeysFile = accessKeys.toStdString();
        options.startDiscovery = discovery;
        options.historyFile = historyFile.toStdString();
        form = std::make_unique<TForm1>(options);
        form->ShowError = [this](const QString& text) { errors.push_back(text.toStdString()); };
        form->show();
        QApplication::processEvents();
    }

    // Lists targets without simulators (their links are never opened by these tests).
    void Announce(const std::vector<TListed>& listed) {
        for (size_t i = 0; i < listed.size(); ++i) {
            const nlohmann::json answer = {
                {"VID", 4644},        {"PID", 61440},       {"Serial", Serial(int(i))},
                {"Ip", "127.0.0.1"},  {"TcpPort", 1},       {"UdpPort", 0},
                {"HW", listed[i].hw}, {"FW", listed[i].fw}, {"Lane", int(i) + 1}};
            form->FinderFoundEx(form->Finder(), answer.dump());
        }
    }

    size_t RowOfSim(size_t sim) const {
        for (size_t r = 0; r < form->Devices().size(); ++r)
            if (form->Devices()[r]->SerialNumber.ToHex() == Serial(int(sim))) return r;
        return SIZE_MAX;
    }
    QString RowText(size_t sim) const {
        return form->FleetPanel->RowText(*form->Devices().at(RowOfSim(sim)));
    }

    void SelectAll() {
        form->ListBox1->setFocus();
        QTest::keyClick(form->ListBox1, Qt::Key_A, Qt::ControlModifier);
        QApplication::processEvents();
    }

    // Records every row text each row shows, and the summary, while a run goes on.
    void Watch() {
        const auto changed = form->FleetPanel->RowChanged;
        form->FleetPanel->RowChanged = [this, changed](int row) {
            changed(row);
            if (row >= 0)
                seen[form->Devices()[size_t(row)]->SerialNumber.ToHex()].push_back(
                    form->FleetPanel->RowText(*form->Devices()[size_t(row)]).toStdString());
        };
        const auto show = form->FleetPanel->ShowSummary;
        form->FleetPanel->ShowSummary = [this, show](const QString& text, bool failures) {
            summaries.push_back(text.toStdString());
            show(text, failures);
        };
    }

    bool WaitForFinish(int ms = 120000) {
        return QTest::qWaitFor([&] { return !summaries.empty(); }, ms);
    }

    QTemporaryDir keysDir;
    QString accessKeys, firmwareKey;
    QString historyFile = keysDir.filePath("history.sqlite");
    uint16_t port = 0;
    std::vector<std::unique_ptr<TSimProcess>> sims;
    std::unique_ptr<TForm1> form;
    std::vector<std::string> errors;
    std::map<std::string, std::vector<std::string>> seen;  // by serial
    std::vector<std::string> summaries;
};

bool StartsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

TEST_F(FleetWindow, EightTargetsOneFaulted) {
    // Firmware 5 and 6 alternate (256- and 512-byte blocks); the sixth target drops every stream
    // link at its tenth block.
    std::vector<QStringList> extras;
    for (int i = 0; i < 8; ++i) {
        // Blocks answered 2 ms late: the rows are seen (and photographed) while they update.
        extras.push_back({"--fw", QString::number(5 + i % 2), "--fault-code", "0xFB", "--fault-index", "2",
                          "--delay", "2"});
        if (i == 5)
            extras.back() << "--close-after-blocks"
                          << "10";
    }
    StartSims(extras);
    StartWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Devices().size() == 8; }, 10000));
    SelectAll();
    ASSERT_EQ(form->SelectedRows().size(), 8u);
    ASSERT_TRUE(form->FleetPanel->isVisible());
    EXPECT_EQ(form->FleetPanel->lFleetCount->text().toStdString(), "Выбрано: 8, старше образа: 8");
    Watch();
    bool shot = false;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        // The screenshot once several rows are busy.
        int busy = 0;
        for (size_t i = 0; i < 8; ++i)
            busy += StartsWith(RowText(i).toStdString(), "обновление");
        if (!shot && busy >= 2) {
            SaveShot(form.get(), "fleet-running");
            shot = true;
        }
    });
    sampler.start(100);
    QTest::mouseClick(form->FleetPanel->btnFleetUpdate, Qt::LeftButton);
    EXPECT_TRUE(form->FleetPanel->Running());
    EXPECT_FALSE(form->FleetPanel->btnFleetUpdate->isEnabled());
    EXPECT_TRUE(form->FleetPanel->btnFleetCancel->isEnabled());
    ASSERT_TRUE(WaitForFinish());
    sampler.stop();
    EXPECT_TRUE(shot);

    // No message box per target: one summary naming the failure with its reason.
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(summaries.size(), 1u);
    const std::string& summary = summaries[0];
    EXPECT_NE(summary.find("Обновлено: 7, пропущено: 0, ошибок: 1"), std::string::npos) << summary;
    EXPECT_NE(summary.find(Ssid(5) + ", щит № 6: ошибка: Ошибка записи прошивки"), std::string::npos)
        << summary;
    ASSERT_TRUE(form->FleetPanel->SummaryBox);
    SaveShot(form->FleetPanel->SummaryBox, "fleet-summary");
    SaveShot(form.get(), "fleet-after");
    form->FleetPanel->SummaryBox->close();

    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const std::vector<std::string>& texts = seen[Serial(int(i))];
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), "ожидание");
        const bool updating = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
            return StartsWith(t, "обновление ") && t.find(" %, ") != std::string::npos &&
                   t.find("КБ/с") != std::string::npos;
        });
        EXPECT_TRUE(updating);
        if (i == 5) {
            EXPECT_TRUE(StartsWith(texts.back(), "ошибка: Ошибка записи прошивки (VR_FAILED)"))
                << texts.back();
            EXPECT_EQ(sims[i]->Requests("EndOta").size(), 0u);
        } else {
            EXPECT_EQ(texts.back(), "готово, версия 18");
            EXPECT_NE(std::find(texts.begin(), texts.end(), "перезапуск"), texts.end());
            EXPECT_EQ(sims[i]->Requests("EndOta").size(), 1u);
        }
    }
    // Discovery kept running: the restarted targets' rows show the new version.
    const auto versionsShown = [&] {
        std::string lagging;
        for (size_t i = 0; i < 8; ++i)
            if (form->Devices()[RowOfSim(i)]->VersionFW != (i == 5 ? 6 : 18))
                lagging +=
                    Ssid(int(i)) + " shows " + std::to_string(form->Devices()[RowOfSim(i)]->VersionFW) + "; ";
        return lagging;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return versionsShown().empty(); }, 20000)) << versionsShown();
    EXPECT_TRUE(form->Finder().Running());
    // The count of older targets follows the versions discovery reports.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return form->FleetPanel->lFleetCount->text().toStdString() == "Выбрано: 8, старше образа: 1"; },
        3000))
        << form->FleetPanel->lFleetCount->text().toStdString();
    const std::string line =
        form->Model->data(form->Model->index(int(RowOfSim(0))), Qt::DisplayRole).toString().toStdString();
    EXPECT_NE(line.find("Версия прошивки: 18"), std::string::npos) << line;
}

// Each block answered 5 ms late, so that an image takes a few seconds.
const QStringList kSlowBlocks{"--fw", "6", "--fault-code", "0xFB", "--fault-index", "2", "--delay", "5"};

TEST_F(FleetWindow, CancelMidway) {
    StartSims(std::vector<QStringList>(8, kSlowBlocks));
    StartWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Devices().size() == 8; }, 10000));
    SelectAll();
    form->FleetPanel->edtJobs->setValue(2);
    Watch();
    const auto state = [&](size_t i) {
        const TFleetRow* row = form->FleetPanel->Row(*form->Devices()[RowOfSim(i)]);
        return row ? row->state : update::TUpdateState::Queued;
    };
    QTest::mouseClick(form->FleetPanel->btnFleetUpdate, Qt::LeftButton);
    // Cancel while the first two are well into their images.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (size_t i = 0; i < 8; ++i) {
                const TFleetRow* row = form->FleetPanel->Row(*form->Devices()[RowOfSim(i)]);
                if (row && row->state == update::TUpdateState::Updating && row->percent >= 20) return true;
            }
            return false;
        },
        60000));
    std::vector<update::TUpdateState> atCancel;
    for (size_t i = 0; i < 8; ++i)
        atCancel.push_back(state(i));
    QTest::mouseClick(form->FleetPanel->btnFleetCancel, Qt::LeftButton);
    EXPECT_FALSE(form->FleetPanel->btnFleetCancel->isEnabled());
    ASSERT_TRUE(WaitForFinish());
    EXPECT_FALSE(form->FleetPanel->Running());
    QTest::qWait(300);  // the simulators' last log lines
    size_t midImage = 0, notStarted = 0, cancelled = 0;
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const std::string text = RowText(i).toStdString();
        const update::TUpdateState end = state(i);
        cancelled += end == update::TUpdateState::Cancelled;
        if (atCancel[i] == update::TUpdateState::Queued) {
            // Nothing new started after the cancel.
            ++notStarted;
            EXPECT_EQ(end, update::TUpdateState::Cancelled);
            EXPECT_EQ(text, "отменено");
            EXPECT_TRUE(sims[i]->Requests("BeginOta").empty());
        } else if (end == update::TUpdateState::Cancelled && !sims[i]->Requests("BeginOta").empty()) {
            // Stopped between blocks: no end request, and the row says the image was not written.
            ++midImage;
            EXPECT_EQ(sims[i]->Requests("EndOta").size(), 0u);
            EXPECT_TRUE(StartsWith(text, "отменено на ")) << text;
            EXPECT_NE(text.find("прошивка не записана"), std::string::npos) << text;
        } else {
            // Done before the cancel, or stopped before its first block.
            EXPECT_TRUE(end == update::TUpdateState::Done || end == update::TUpdateState::Cancelled) << text;
        }
    }
    EXPECT_GE(midImage, 1u);
    EXPECT_GE(notStarted, 4u);
    EXPECT_NE(summaries[0].find("отменено: " + std::to_string(cancelled)), std::string::npos) << summaries[0];
    if (form->FleetPanel->SummaryBox) form->FleetPanel->SummaryBox->close();
}

TEST_F(FleetWindow, ClosingDuringAnUpdateWaitsForTheRunningTargets) {
    StartSims(std::vector<QStringList>(3, kSlowBlocks));
    StartWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Devices().size() == 3; }, 10000));
    SelectAll();
    Watch();
    int asked = 0;
    bool answer = false;
    form->ConfirmClose = [&] {
        ++asked;
        return answer;
    };
    QTest::mouseClick(form->FleetPanel->btnFleetUpdate, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return StartsWith(RowText(0).toStdString(), "обновление"); }, 20000));
    // Declined: the window stays and the run goes on.
    EXPECT_FALSE(form->close());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->FleetPanel->Running());
    // Confirmed: the window closes only once the running targets have stopped.
    answer = true;
    form->close();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(form->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 30000));
    EXPECT_FALSE(form->FleetPanel->Running());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(form->FleetPanel->Row(*form->Devices()[RowOfSim(i)])->state,
                  update::TUpdateState::Cancelled)
            << i;
        EXPECT_TRUE(sims[i]->Requests("EndOta").empty()) << i;
    }
}

TEST_F(FleetWindow, BlinkReachesEverySelectedTargetOverItsDatagramLink) {
    StartSims(std::vector<QStringList>(3, QStringList{"--fw", "6"}));
    StartWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Devices().size() == 3; }, 10000));
    SelectAll();
    ASSERT_TRUE(form->FleetPanel->btnFleetBlink->isEnabled());
    QTest::mouseClick(form->FleetPanel->btnFleetBlink, Qt::LeftButton);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(sims[i]->WaitForRequests("MakeHereIAmSignal", 1));
        for (const auto& r : sims[i]->Requests("MakeHereIAmSignal"))
            EXPECT_EQ(r.value("link", ""), "udp") << r.dump();
    }
    // The links opened for blinking close again (the active row's own link, if any, stays).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& d : form->Devices())
                if (d.get() != form->ActiveDevice() &&
                    d->Device->ConnectionType() != TVeltoDeviceConnectionType::ConnectionTypeNone)
                    return false;
            return true;
        },
        5000));
}

TEST_F(FleetWindow, SelectOutdatedTakesSameHardwareAndOlderFirmware) {
    StartWindow(false);
    ASSERT_NE(form->Firmware(), nullptr);
    ASSERT_EQ(form->Firmware()->HardwareVersion(), 1);
    ASSERT_EQ(form->Firmware()->FirmwareVersion(), 18);
    // Row i: hardware and firmware as discovery reports them; outdated: hardware 1, firmware below 18.
    const std::vector<TListed> listed = {
        {.hw = 1, .fw = 6},  {.hw = 1, .fw = 18}, {.hw = 2, .fw = 6}, {.hw = 1, .fw = 17},
        {.hw = 1, .fw = 19}, {.hw = 2, .fw = 18}, {.hw = 1, .fw = 0}, {.hw = 0, .fw = 5},
    };
    Announce(listed);
    form->ListBox1->selectionModel()->select(QItemSelection(form->Model->index(1), form->Model->index(2)),
                                             QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(form->FleetPanel->isVisible());
    EXPECT_EQ(form->FleetPanel->lFleetCount->text().toStdString(), "Выбрано: 2, старше образа: 1");
    QTest::mouseClick(form->FleetPanel->btnSelectOutdated, Qt::LeftButton);
    EXPECT_EQ(form->SelectedRows(), (std::vector<int>{0, 3, 6}));
    EXPECT_EQ(form->FleetPanel->lFleetCount->text().toStdString(), "Выбрано: 3, старше образа: 3");
}

TEST_F(FleetWindow, OneSelectedRowKeepsTheDevicePanel) {
    StartWindow(false);
    Announce({{.hw = 1, .fw = 6}, {.hw = 1, .fw = 7}, {.hw = 1, .fw = 8}});
    const auto click = [&](int row, Qt::KeyboardModifiers modifiers = {}) {
        const QRect rect = form->ListBox1->visualRect(form->Model->index(row));
        QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, modifiers, rect.center());
    };
    click(0);
    EXPECT_FALSE(form->FleetPanel->isVisible());
    EXPECT_EQ(form->lSerial->text().toStdString(), "Серийный номер: " + Ssid(0));
    click(2, Qt::ShiftModifier);
    EXPECT_EQ(form->SelectedRows(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(form->FleetPanel->isVisible());
    click(1, Qt::ControlModifier);
    EXPECT_EQ(form->SelectedRows(), (std::vector<int>{0, 2}));
    EXPECT_TRUE(form->FleetPanel->isVisible());
    // A plain click goes back to one row: the device panel shows it as before.
    click(1);
    EXPECT_EQ(form->SelectedRows(), (std::vector<int>{1}));
    EXPECT_FALSE(form->FleetPanel->isVisible());
    EXPECT_EQ(form->ActiveDevice(), form->Devices()[1].get());
    EXPECT_EQ(form->lSerial->text().toStdString(), "Серийный номер: " + Ssid(1));
    EXPECT_EQ(form->lVersion->text().toStdString(), "Версия устройства: 1, версия прошивки: 7");
    EXPECT_TRUE(form->btnConnect->isEnabled());
    // Ctrl+A selects every row.
    SelectAll();
    EXPECT_EQ(form->SelectedRows().size(), 3u);
    EXPECT_TRUE(form->FleetPanel->isVisible());
}

// ---- History -------------------------------------------------------------------------------------

// A target newer than the image is skipped and says so; a row gone stale (its address now holds
// another target) is refused, and never runs at once with that target's own update.
TEST_F(FleetWindow, NewerTargetsAreSkippedAndStaleRowsRefused) {
    StartSims({{"--fw", "19"}, {"--fw", "6"}});
    StartWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Devices().size() == 2; }, 10000));
    const nlohmann::json stale = {{"VID", 4644},       {"PID", 61440},          {"Serial", Serial(2)},
                                  {"Ip", "127.0.0.1"}, {"TcpPort", sims[1]->tcp}, {"UdpPort", 0},
                                  {"HW", 1},           {"FW", 5},               {"Lane", 3}};
    form->FinderFoundEx(form->Finder(), stale.dump());
    ASSERT_EQ(form->Devices().size(), 3u);
    SelectAll();
    Watch();
    QTest::mouseClick(form->FleetPanel->btnFleetUpdate, Qt::LeftButton);
    ASSERT_TRUE(WaitForFinish());
    EXPECT_EQ(RowText(0), "пропущено: новее образа, 19 > 18");
    EXPECT_EQ(RowText(1), "готово, версия 18");
    EXPECT_EQ(RowText(2), "ошибка: по адресу отвечает другая мишень");
    EXPECT_EQ(sims[0]->Requests("BeginOta").size(), 0u);
    EXPECT_EQ(sims[1]->Requests("BeginOta").size(), 1u);
    EXPECT_EQ(sims[1]->Requests("EndOta").size(), 1u);
}

TEST_F(FleetWindow, FleetUpdateWritesOneHistoryRowPerTarget) {
    struct Target {
        int fw;
        history::TAttemptResult result;
        int blockSize;
        uint64_t bytesSent;
        std::optional<int> firmwareAfter;
        const char* reason;
    };
    const Target targets[] = {
        {.fw = 6,
         .result = history::TAttemptResult::Ok,
         .blockSize = 512,
         .bytesSent = 262144,
         .firmwareAfter = 18,
         .reason = ""},
        {.fw = 5,
         .result = history::TAttemptResult::Ok,
         .blockSize = 256,
         .bytesSent = 262144,
         .firmwareAfter = 18,
         .reason = ""},
        {.fw = 18,
         .result = history::TAttemptResult::Skipped,
         .blockSize = 512,
         .bytesSent = 0,
         .firmwareAfter = std::nullopt,
         .reason = "up to date"},
    };
    std::vector<QStringList> extras;
    for (const Target& t : targets)
        extras.push_back({"--fw", QString::number(t.fw)});
    StartSims(extras);
    StartWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Devices().size() == std::size(targets); }, 10000));
    SelectAll();
    Watch();
    QTest::mouseClick(form->FleetPanel->btnFleetUpdate, Qt::LeftButton);
    ASSERT_TRUE(WaitForFinish());

    // The image is named and digested as the command line names and digests it.
    update::TUpdateImage carried;
    ASSERT_FALSE(update::LoadUpdateImage({}, carried));
    std::map<std::string, history::TAttemptRow> bySerial;
    {
        history::THistoryConnection c(*form->History());
        for (history::TAttemptRow& r : c.Query({}))
            bySerial[r.start.serial] = r;
        ASSERT_EQ(c.Query({}).size(), std::size(targets));
    }
    for (size_t i = 0; i < std::size(targets); ++i) {
        SCOPED_TRACE(i);
        const Target& t = targets[i];
        ASSERT_TRUE(bySerial.count(Serial(int(i))));
        const history::TAttemptRow& r = bySerial[Serial(int(i))];
        EXPECT_EQ(r.start.program, "quorvalix");
        EXPECT_EQ(r.start.address, "127.0.0.1:" + std::to_string(sims[i]->tcp));
        EXPECT_EQ(r.start.ssid, Ssid(int(i)));
        EXPECT_EQ(r.start.lane, int(i) + 1);
        EXPECT_EQ(r.start.hardware, 1);
        EXPECT_EQ(r.start.firmwareBefore, t.fw);
        EXPECT_EQ(r.start.imageVersion, 18);
        EXPECT_EQ(r.start.imageMd5, carried.md5);
        EXPECT_EQ(r.start.imageSource, carried.source);
        EXPECT_EQ(r.start.blockSize, t.blockSize);
        EXPECT_EQ(r.start.attempt, 1);
        EXPECT_EQ(r.outcome.result, t.result);
        EXPECT_EQ(r.outcome.reason, t.reason);
        EXPECT_EQ(r.outcome.bytesSent, t.bytesSent);
        EXPECT_EQ(r.outcome.firmwareAfter, t.firmwareAfter);
        EXPECT_EQ(r.outcome.otaStatus.has_value(), t.result == history::TAttemptResult::Ok);
        EXPECT_TRUE(r.outcome.finished.isValid());
    }
}

}  // namespace
}  // namespace quorvalix
