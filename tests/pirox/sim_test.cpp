// The electronic target device and quorvalix-cli against pirox-sim over both links: settings,
// gates, the whole session log read in pieces, mirrored session commands, pushed shots and the
// disconnect event, calibration; and the command-line tool's output and exit statuses.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/common/cli_process.h"
#include "tests/common/sim_process.h"
#include "tests/common/watchdog.h"
#include "tests/pirox/pirox_test_support.h"

namespace quorvalix::test {
namespace {

using namespace std::chrono_literals;

// A running simulator on loopback with the ports it reported.
class TPiroxSimProcess : public TSimProcess {
  public:
    explicit TPiroxSimProcess(QStringList extra) {
        App();
        Start(LoopbackArgs() + extra);
    }
    uint16_t Port(TLink link) const { return link == TLink::Tcp ? tcp : udp; }
    QString Url(TLink link) const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(link == TLink::Tcp ? "tcp" : "udp").arg(Port(link));
    }
    bool WaitForEvent(const std::string& event, size_t count = 1) {
        return WaitFor([&] { return Lines("event", event).size() >= count; });
    }
};

std::vector<int> ItemTypes(const TPiroxSession& log) {
    std::vector<int> types;
    const auto j = log.ToJson();  // a range over a member of a temporary would dangle
    for (const auto& item : j["Items"])
        types.push_back(item["Type"]);
    return types;
}

class PiroxSimTest : public ::testing::TestWithParam<TLink> {
  protected:
    void SetUp() override { qputenv(kAccessKeysEnvironment, "/nonexistent/quorvalix-test-keys.json"); }
    void TearDown() override {
        delete device;
        Pump(1);
    }
    TLink link() const { return GetParam(); }

    void Start(QStringList options) {
        sim = std::make_unique<TPiroxSimProcess>(options);
        ASSERT_NE(sim->udp, 0) << "pirox-sim did not start";
        device = CreateChildDevice<TVeltoPiroxDevice>(&owner);
        device->OnConnect = [this](QObject*) { ++connects; };
        device->OnDisconnect = [this](QObject*) { ++disconnects; };
        device->OnShot = [this](QObject*, const TVeltoShotInfo& s) { shots.push_back(s); };
        const bool opened = link() == TLink::Tcp ? device->ConnectToTcp(Loopback(), sim->tcp)
                                                 : device->ConnectToUdp(Loopback(), sim->udp);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(WaitFor([&] { return connects > 0; }));
    }

    // Starts the simulator and connects the way the command line and the update engine do: one
    // time-out for the whole connect, startup reads included. How it ended and how long it took.
    TConnectWait StartBounded(QStringList options, std::chrono::milliseconds timeout,
                              std::chrono::milliseconds& took) {
        sim = std::make_unique<TPiroxSimProcess>(options);
        EXPECT_NE(sim->udp, 0) << "pirox-sim did not start";
        device = CreateChildDevice<TVeltoPiroxDevice>(&owner);
        TVeltoCustomPhyDevice* phy = nullptr;
        if (link() == TLink::Tcp)
            phy = new TVeltoTcpPhyDevice(device, Loopback(), sim->tcp);
        else
            phy = new TVeltoPiroxUdpPhyDevice(device, Loopback(), sim->udp);
        QElapsedTimer clock;
        clock.start();
        const TConnectWait result = ConnectAndWait(*device, phy, timeout);
        took = std::chrono::milliseconds(clock.elapsed());
        return result;
    }

    QObject owner;
    std::unique_ptr<TPiroxSimProcess> sim;
    TVeltoPiroxDevice* device = nullptr;
    int connects = 0, disconnects = 0;
    std::vector<TVeltoShotInfo> shots;
};

TEST_P(PiroxSimTest, StartupAndSettings) {
    Start({"--fw", "17", "--lane", "6", "--brightness", "33"});
    EXPECT_EQ(device->StartupInfoStatus(), VR_OK);
    EXPECT_EQ(device->FirmwareVersion(), 17);
    EXPECT_EQ(device->Lane(), 6);
    EXPECT_EQ(device->LightBrightness(), 33);
    EXPECT_EQ(device->SetLane(8), VR_OK);
    uint16_t lane = 0;
    EXPECT_EQ(device->GetLane(&lane), VR_OK);
    EXPECT_EQ(lane, 8);
    EXPECT_EQ(device->SetLightBrightness(99), VR_OK);
    EXPECT_EQ(device->GetLightBrightness(nullptr), VR_OK);
    EXPECT_EQ(device->LightBrightness(), 99);
    EXPECT_EQ(device->SetSemaphores(true, false), VR_OK);
    EXPECT_EQ(device->GetSemaphores(), VR_OK);
    EXPECT_TRUE(device->RedSemaphore());
    EXPECT_FALSE(device->GreenSemaphore());
    EXPECT_EQ(device->MakeHereIAmSignal(), VR_OK);
    EXPECT_TRUE(sim->WaitForEvent("blink"));
    EXPECT_EQ(device->Start(), VR_OK);
    EXPECT_TRUE(device->Started());
    EXPECT_EQ(device->SetSendRawData(true), VR_OK);
    bool raw = false;
    EXPECT_EQ(device->GetSendRawDataEnabled(&raw), VR_OK);
    EXPECT_TRUE(raw);
    EXPECT_EQ(device->SetKeepAlivePeriodMs(750), VR_OK);
    uint16_t period = 0;
    EXPECT_EQ(device->GetKeepAlivePeriodMs(period), VR_OK);
    EXPECT_EQ(period, 750);
    std::vector<TFPoint> sensors;
    EXPECT_EQ(device->GetTargetSensors(sensors), VR_OK);
    ASSERT_GE(sensors.size(), 3u);
    EXPECT_EQ(sensors[2], (TFPoint{0, -70}));
    uint16_t count = 0;
    EXPECT_EQ(device->GetTargetSensorsCount(count), VR_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(device->ResetWorkingState(), VR_OK);
    EXPECT_FALSE(device->Started());
    EXPECT_FALSE(device->SendRawDataEnabled());
}

TEST_P(PiroxSimTest, FirmwareGates) {
    Start({"--fw", "7"});
    EXPECT_EQ(device->GetSemaphores(), VR_NOT_SUPPORTED);
    EXPECT_EQ(device->RelayStart(1), VR_NOT_SUPPORTED);
    EXPECT_EQ(device->ReadSession(), VR_NOT_SUPPORTED);
    bool legacy = false;
    EXPECT_EQ(device->GetLegacyFormat(legacy), VR_OK);
    EXPECT_TRUE(legacy);
    EXPECT_EQ(device->Ping(), VR_OK);  // the link is fine: the refusals sent nothing
    EXPECT_TRUE(sim->Lines("name", "Semaphores").empty());
    EXPECT_TRUE(sim->Lines("name", "ReadSessionChunk").empty());
    EXPECT_TRUE(sim->Lines("name", "Modes").empty());
}

// The whole log, read in pieces that fit the link, lands intact in the local log.
TEST_P(PiroxSimTest, WholeSessionLogReadInPieces) {
    Start({"--fw", "17", "--session-shots", "300", "--save-shots"});
    TUserPiroxSessionInfo info;
    ASSERT_EQ(device->GetSessionInfo(info), VR_OK);
    EXPECT_EQ(info.Size, 32u + 14 + 13 + 12 + 300 * 20 + 12);
    EXPECT_TRUE(device->Session().Active());
    EXPECT_EQ(device->Session().BinarySize(), info.Size);
    EXPECT_EQ(device->Session().Uuid(), info.uuid);
    EXPECT_EQ(device->Session().SessionIndex(), 300);
    EXPECT_EQ(device->Session().Bib(), 17);
    EXPECT_EQ(device->Session().CurrentTarget(), "ISSF_AIR_RIFLE");
    const auto pieces = sim->Lines("name", "ReadSessionChunk");
    ASSERT_FALSE(pieces.empty());
    const int limit = link() == TLink::Udp ? 768 : 1024;
    uint32_t total = 0;
    for (const auto& p : pieces) {
        EXPECT_LE(p["wLength"].get<int>(), limit);
        EXPECT_EQ(p["answered"], p["wLength"]);
        total += p["wLength"].get<uint32_t>();
    }
    EXPECT_EQ(total, info.Size);
    // Read again: the same log.
    const auto before = device->Session().ToJson();
    EXPECT_EQ(device->ReadSession(), VR_OK);
    EXPECT_EQ(device->Session().ToJson(), before);
}

// Session commands and shots are mirrored locally the way the target records them.
TEST_P(PiroxSimTest, SessionCommandsAndShotsMirrored) {
    Start({"--fw", "17", "--save-shots"});
    const GUID uuid = platform::CreateGuid();
    ASSERT_EQ(device->StartNewSession(uuid, platform::LocalFileTimeNow()), VR_OK);
    ASSERT_TRUE(device->Session().Active());
    ASSERT_EQ(device->RelayStart(2), VR_OK);
    ASSERT_EQ(device->SetBib(5), VR_OK);
    ASSERT_EQ(device->SetTarget("AIR_PISTOL", 10000), VR_OK);
    sim->Command("shot 1 2");
    ASSERT_TRUE(WaitFor([&] { return shots.size() == 1; }));
    ASSERT_EQ(device->SetMatch(true), VR_OK);
    sim->Command("shot-json 0.5 -0.5");
    sim->Command("miss");
    ASSERT_TRUE(WaitFor([&] { return shots.size() == 3; }));
    ASSERT_EQ(device->NextPhase(), VR_OK);
    ASSERT_EQ(device->RelayStop(), VR_OK);
    const std::vector<int> expected{6, 7, 9, 1, 3, 1, 2, 5, 8};
    EXPECT_EQ(ItemTypes(device->Session()), expected);
    EXPECT_EQ(shots[1].X, 0.5f);
    EXPECT_FALSE(shots[1].Sighting);
    EXPECT_TRUE(shots[2].Miss);
    // The target's own log holds the same items.
    ASSERT_EQ(device->ReadSession(), VR_OK);
    EXPECT_EQ(device->Session().Uuid(), uuid);
    EXPECT_EQ(ItemTypes(device->Session()), expected);
}

TEST_P(PiroxSimTest, FullTargetLogRefusesCommands) {
    Start({"--fw", "17", "--save-shots", "--session-memory", "55"});
    EXPECT_EQ(device->SetBib(1), VR_OK);            // 14 bytes: 46 of 55
    EXPECT_EQ(device->SetBib(2), PXS_MEMORY_FULL);  // the target's log is full: not mirrored
    EXPECT_EQ(device->Session().Bib(), 1);
}

TEST_P(PiroxSimTest, PushedShotsRawDataAndDisconnectEvent) {
    Start({"--fw", "17"});
    std::vector<Bytes> raw;
    int dropEvents = 0;
    device->OnRawData = [&](QObject*, const uint8_t* d, uint32_t n) { raw.emplace_back(d, d + n); };
    device->OnDisconnectEvent = [&](QObject*) { ++dropEvents; };
    sim->Command("shot 1.5 -2");
    sim->Command("shot-json 3 4");
    sim->Command("raw 5");
    ASSERT_TRUE(WaitFor([&] { return shots.size() == 2 && raw.size() == 1; }));
    EXPECT_EQ(shots[0].X, 1.5f);
    EXPECT_EQ(shots[0].Y, -2.f);
    EXPECT_EQ(shots[1].Y, 4.f);
    EXPECT_EQ(raw[0], (Bytes{0, 1, 2, 3, 4}));
    sim->Command("disconnect");
    ASSERT_TRUE(WaitFor([&] { return dropEvents == 1; }));
    if (link() == TLink::Tcp) {
        // The event comes first, then the stream link goes down.
        ASSERT_TRUE(WaitFor([&] { return disconnects == 1; }));
        EXPECT_FALSE(device->Connected());
    }
}

TEST_P(PiroxSimTest, CalibrationReadWriteStore) {
    Start({"--fw", "17", "--calibration-points", "4"});
    TVeltoPiroxCalibration cal;
    ASSERT_EQ(device->GetCalibration(cal), VR_OK);
    ASSERT_EQ(cal.Count(), 4);
    EXPECT_EQ(cal.get_Point(3).wTimers[0], 1000 + 37 * 3);
    TVeltoPiroxCalibration fresh;
    fresh.AddPoint(1.25f, -7.5f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    fresh.AddPoint(0, 50, {});
    ASSERT_EQ(device->SetCalibration(fresh), VR_OK);
    EXPECT_TRUE(sim->WaitForEvent("calibration stored"));
    TVeltoPiroxCalibration back;
    ASSERT_EQ(device->GetCalibration(back), VR_OK);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.get_Point(0), fresh.get_Point(0));
    EXPECT_EQ(back.QrCodeStr(), fresh.QrCodeStr());
}

// ---- Hostile targets ----------------------------------------------------------------------------

// Pieces of the target's log answered slowly, each well within the request time-out: a log of
// about 40 KB then takes 10 s or more to read.
const QStringList kSlowSessionPieces{"--fw",         "17",   "--session-shots", "2000", "--delay", "250",
                                     "--fault-code", "0x83", "--fault-index",   "2"};
// A target that announces a 16 MiB log and serves its pieces slowly: hours to read.
const QStringList kHugeSlowSessionLog{
    "--fw",         "17",   "--announce-session-size", "16777216", "--delay", "1000",
    "--fault-code", "0x83", "--fault-index",           "2"};

// The connect is not held by a log no target could hold: it is not read, and shows unreadable.
TEST_P(PiroxSimTest, OversizedSessionLogIsNotReadAtConnect) {
    const TWatchdog watchdog("connect to a target announcing a 16 MiB log", 30s);
    std::chrono::milliseconds took{};
    ASSERT_EQ(StartBounded(kHugeSlowSessionLog, 5000ms, took), TConnectWait::Connected);
    EXPECT_EQ(device->StartupInfoStatus(), VR_OK);
    EXPECT_TRUE(device->SessionUnreadable());
    // Asked for, it is refused the same way.
    EXPECT_EQ(device->ReadSession(), VR_BUFFER_TOO_SMALL);
    ASSERT_TRUE(sim->WaitForRequests("GetSessionInfo", 2));  // every earlier line is in by now
    EXPECT_TRUE(sim->Requests("ReadSessionChunk").empty());
}

// A log within the memory whose pieces come slowly: the connect gives up within its time-out,
// on the datagram link too (where the startup runs inside the transport's Open).
TEST_P(PiroxSimTest, SlowSessionLogEndsTheConnectWithinItsTimeout) {
    const TWatchdog watchdog("connect to a target serving its log slowly", 60s);
    std::chrono::milliseconds took{};
    EXPECT_EQ(StartBounded(kSlowSessionPieces, 1500ms, took), TConnectWait::NotConnected);
    // The startup is cut at the deadline; the slack is the last wait's wake-up on a loaded machine.
    EXPECT_LT(took, 1500ms + 1000ms);
    EXPECT_EQ(device->StartupInfoStatus(), VR_TIMEOUT);
    EXPECT_FALSE(sim->Requests("ReadSessionChunk").empty());  // it was reading the log
}

// The largest log a target holds fills its whole memory, and is still read at connect.
TEST_P(PiroxSimTest, SessionLogFillingTheMemoryIsReadAtConnect) {
    std::chrono::milliseconds took{};
    ASSERT_EQ(StartBounded({"--fw", "17", "--session-shots", "7000", "--save-shots"}, 10000ms, took),
              TConnectWait::Connected);
    TUserPiroxSessionInfo info;
    ASSERT_EQ(device->GetSessionInfo(info), VR_OK);
    EXPECT_GT(info.Size, kPiroxSessionReadableSize - 20);  // not room for one more shot
    EXPECT_FALSE(device->SessionUnreadable());
    EXPECT_EQ(device->Session().BinarySize(), info.Size);
    EXPECT_EQ(device->Session().Uuid(), info.uuid);
    EXPECT_GT(device->Session().SessionIndex(), 6500);
}

INSTANTIATE_TEST_SUITE_P(Links, PiroxSimTest, ::testing::Values(TLink::Tcp, TLink::Udp), TLinkParamName());

// ---- quorvalix-cli ---------------------------------------------------------------------------

// The command-line tool runs without any key file: no access level is asked.
using TCliResult = TProcessRun;

class PiroxCliTest : public ::testing::TestWithParam<TLink> {
  protected:
    TLink link() const { return GetParam(); }

    // `session export --json` of the simulator's log into `file`: the command's run, and when it
    // succeeded its summary and the exported log.
    struct TExport {
        TCliResult run;
        nlohmann::json summary, log;
    };
    TExport ExportJson(const TPiroxSimProcess& sim, const QString& file) {
        TExport e{RunCli({"session", "export", sim.Url(link()), "-o", file, "--json"}), {}, {}};
        if (e.run.exitCode != 0) return e;
        e.summary = nlohmann::json::parse(e.run.out);
        QFile f(file);
        if (f.open(QIODevice::ReadOnly))
            e.log = nlohmann::json::parse(f.readAll().toStdString());
        else
            ADD_FAILURE() << "cannot read " << file.toStdString();
        return e;
    }
};

TEST_P(PiroxCliTest, LaneBrightnessBlink) {
    TPiroxSimProcess sim({"--fw", "17", "--lane", "3"});
    const QString url = sim.Url(link());
    auto r = RunCli({"lane", url});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "lane 3\n");
    r = RunCli({"lane", url, "12", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\"status\":\"VR_OK\",\"code\":0,\"lane\":12}\n");
    EXPECT_EQ(RunCli({"lane", url}).out, "lane 12\n");
    r = RunCli({"brightness", url, "80"});
    EXPECT_EQ(r.out, "brightness 80\n");
    r = RunCli({"blink", url});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sim.WaitForEvent("blink"));
    // Usage errors.
    EXPECT_EQ(RunCli({"lane", url, "70000"}).exitCode, 2);
    EXPECT_EQ(RunCli({"lane"}).exitCode, 2);
    EXPECT_EQ(RunCli({"lane", "ftp://x"}).exitCode, 2);
}

TEST_P(PiroxCliTest, SessionExport) {
    TPiroxSimProcess sim({"--fw", "17", "--session-shots", "120"});
    QTemporaryDir dir;
    const auto [r, summary, log] = ExportJson(sim, dir.filePath("log.json"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(summary["items"], 125);
    EXPECT_EQ(log["Items"].size(), 125u);
    EXPECT_EQ(log["Items"][0]["Type"], 9);
    EXPECT_EQ(log["Items"][0]["Size"], 32);
    EXPECT_EQ(log["uuid"].get<std::string>().size(), 38u);
    EXPECT_EQ(RunCli({"session", "export", sim.Url(link())}).exitCode, 2);  // no -o
}

// One worn item in a long log: the export still holds every item, the worn one marked.
TEST_P(PiroxCliTest, SessionExportKeepsItemWithBadChecksum) {
    // 295 shots, the target, bib, relay start, the switch to match and relay stop: 300 items.
    TPiroxSimProcess sim({"--fw", "17", "--session-shots", "295", "--spoil-checksum", "10"});
    QTemporaryDir dir;
    const QString file = dir.filePath("log.json");
    const auto [r, summary, log] = ExportJson(sim, file);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(summary["items"], 300);
    EXPECT_EQ(summary["badChecksums"], 1);
    ASSERT_EQ(log["Items"].size(), 300u);
    for (size_t i = 0; i < 300; ++i)
        EXPECT_EQ(log["Items"][i].contains("ChecksumError"), i == 9) << i;
    EXPECT_EQ(log["Items"][299]["Type"], 8);  // the relay stop, last of all
    // The text summary says so too.
    const auto text = RunCli({"session", "export", sim.Url(link()), "-o", file});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("300 items"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("1 with a bad checksum"), std::string::npos) << text.out;
}

// An impossible item (size zero) ends the walk: the items before it are exported, and the
// export says where the log stopped being readable instead of passing the cut in silence.
TEST_P(PiroxCliTest, SessionExportSaysWhereADamagedLogStops) {
    TPiroxSimProcess sim({"--fw", "17", "--session-shots", "295", "--spoil-size", "10"});
    QTemporaryDir dir;
    const QString file = dir.filePath("log.json");
    const auto [r, summary, log] = ExportJson(sim, file);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(summary["items"], 9);
    ASSERT_EQ(log["Items"].size(), 9u);
    uint32_t readable = 0;
    for (const auto& item : log["Items"])
        readable += item["Size"].get<uint32_t>();
    EXPECT_EQ(summary["unreadableFrom"], readable);
    EXPECT_LT(readable, summary["bytes"].get<uint32_t>());
    EXPECT_NE(r.err.find("cannot be read as items past byte " + std::to_string(readable)), std::string::npos)
        << r.err;
    // A sound log carries no such mark.
    TPiroxSimProcess sound({"--fw", "17", "--session-shots", "5"});
    const auto soundExport = ExportJson(sound, file);
    ASSERT_EQ(soundExport.run.exitCode, 0) << soundExport.run.err;
    EXPECT_FALSE(soundExport.summary.contains("unreadableFrom"));
    EXPECT_EQ(soundExport.run.err.find("cannot be read"), std::string::npos) << soundExport.run.err;
}

TEST_P(PiroxCliTest, SessionExportRefusedByOldFirmware) {
    TPiroxSimProcess sim({"--fw", "16", "--session-shots", "3"});
    QTemporaryDir dir;
    auto r = RunCli({"session", "export", sim.Url(link()), "-o", dir.filePath("x.json")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("VR_NOT_SUPPORTED"), std::string::npos) << r.err;
    EXPECT_FALSE(QFile::exists(dir.filePath("x.json")));
}

TEST_P(PiroxCliTest, ShotsAsJsonLines) {
    TPiroxSimProcess sim(
        {"--fw", "17", "--shot-interval", "30", "--shot-format", link() == TLink::Tcp ? "json" : "binary"});
    auto r = RunCli({"shots", sim.Url(link()), "--count", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        const auto shot = nlohmann::json::parse(line);
        EXPECT_TRUE(shot.contains("X"));
        EXPECT_TRUE(shot.contains("IndexMatch"));
        ++n;
    }
    EXPECT_EQ(n, 3);
}

// Shots scored on a face: the simulator pushes a cycle of known positions until the tool has
// printed its lines, so that no line depends on when the tool's link came up.
TEST_P(PiroxCliTest, ShotsScoredOnAFace) {
    TPiroxSimProcess sim({"--fw", "17"});
    QProcess cli;
    test::SetupProgram(cli, test::CliProgram(), {"shots", sim.Url(link()), "--face", "AR10", "--count", "6"});
    cli.start();
    struct Expected {
        const char* command;
        double x;
        nlohmann::json score;
        const char* result;
        bool innerTen;
    };
    const Expected cycle[] = {
        {"shot-json 0 0", 0, 109, "10.9", true},
        {"shot 3 4", 3, 90, "9.0", false},
        {"shot-json -10 0", -10, 70, "7.0", false},
        {"miss-json", 0, nullptr, "", false},
    };
    for (size_t i = 0; cli.state() != QProcess::NotRunning && i < 200; ++i) {
        sim.Command(cycle[i % std::size(cycle)].command);
        WaitFor([&] { return cli.state() == QProcess::NotRunning; }, 100);
    }
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    std::istringstream lines(cli.readAllStandardOutput().toStdString());
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
        const auto shot = nlohmann::json::parse(line);
        const Expected* e = nullptr;
        for (const Expected& c : cycle)
            if (shot["Miss"] ? c.score.is_null() : !c.score.is_null() && shot["X"] == c.x) e = &c;
        ASSERT_NE(e, nullptr) << line;
        EXPECT_EQ(shot["Score"], e->score) << line;
        EXPECT_EQ(shot["Result"], e->result) << line;
        EXPECT_EQ(shot["InnerTen"], e->innerTen) << line;
        EXPECT_TRUE(shot.contains("Direction")) << "the unscored fields stay";
    }
    EXPECT_EQ(n, 6);
    EXPECT_EQ(RunCli({"shots", sim.Url(link()), "--face", "NOSUCH"}).exitCode, 2);
}

TEST_P(PiroxCliTest, SessionExportDrawsAndTabulatesTheShotsOnAFace) {
    TPiroxSimProcess sim({"--fw", "17", "--session-shots", "30"});
    QTemporaryDir dir;
    const QString png = dir.filePath("session.png"), csv = dir.filePath("session.csv");
    auto r = RunCli(
        {"session", "export", sim.Url(link()), "--face", "AR10", "--png", png, "--csv", csv, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto summary = nlohmann::json::parse(r.out);
    EXPECT_EQ(summary["face"], "AR10");
    EXPECT_EQ(summary["shots"], 30);
    QFile table(csv);
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = table.readAll().trimmed().split('\n');
    ASSERT_EQ(rows.size(), 31);
    EXPECT_TRUE(rows[0].startsWith("Number;Kind;Relay;Phase;X;Y;Score;Result"));
    // The prefilled log: relay 1, fifteen sighting shots, then fifteen match shots.
    EXPECT_TRUE(rows[1].startsWith("1;sighting;1;0;0.00;0.00;10.9;10.9;1;3;")) << rows[1].toStdString();
    EXPECT_TRUE(rows[16].startsWith("16;match;1;0;")) << rows[16].toStdString();
    EXPECT_TRUE(rows[30].endsWith(";2")) << "second series";
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(800, 900));
    // Without a face there is nothing to draw on; a face needs somewhere to go.
    EXPECT_EQ(RunCli({"session", "export", sim.Url(link()), "--png", png}).exitCode, 2);
    EXPECT_EQ(RunCli({"session", "export", sim.Url(link()), "--face", "AR10"}).exitCode, 2);
    EXPECT_EQ(RunCli({"session", "export", sim.Url(link()), "--face", "NOSUCH", "--csv", csv}).exitCode, 2);
}

TEST_P(PiroxCliTest, CalibrationGetAndSet) {
    TPiroxSimProcess sim({"--fw", "17", "--calibration-points", "2"});
    auto r = RunCli({"calibration", "get", sim.Url(link()), "--qr"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.size(), 76u + 2 + 12 + 1);  // 64 bytes of points, then a new line
    r = RunCli({"calibration", "get", sim.Url(link())});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QTemporaryDir dir;
    QFile file(dir.filePath("cal.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"points":[{"x":1,"y":2,"timers":[1,2,3,4,5,6,7,8,9,10,11,12]}]})");
    file.close();
    r = RunCli({"calibration", "set", sim.Url(link()), file.fileName()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sim.WaitForEvent("calibration stored"));
    r = RunCli({"calibration", "get", sim.Url(link()), "--json"});
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["count"], 1);
    EXPECT_EQ(j["points"][0]["timers"][11], 12);
    // A malformed file is refused before anything is sent.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"points":[{"x":1}]})");
    file.close();
    r = RunCli({"calibration", "set", sim.Url(link()), file.fileName()});
    EXPECT_EQ(r.exitCode, 1);
    // Two reads of 1 + 2 requests, clear + add + store, one read of 1 + 1: none from the bad file.
    EXPECT_EQ(sim.Lines("name", "Calibration").size(), 3u + 3 + 3 + 2);
}

// The command line's connect ends within --connect-timeout against a hostile target: one whose
// log comes slowly is given up, one that announces a 16 MiB log is served without reading it.
TEST_P(PiroxCliTest, BlinkEndsWithinTheConnectTimeoutAgainstHostileTargets) {
    const struct {
        const char* name;
        QStringList options;
        int exitCode;
        const char* err;
    } cases[] = {
        {"slow pieces of a log within the memory", kSlowSessionPieces, 1, "cannot connect"},
        {"a 16 MiB log served slowly", kHugeSlowSessionLog, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPiroxSimProcess sim(c.options);
        QElapsedTimer clock;
        clock.start();
        const auto r = RunCli({"blink", sim.Url(link()), "--connect-timeout", "1500"}, 20000);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // The program's start and end on a loaded machine besides the connect.
        EXPECT_LT(clock.elapsed(), 1500 + 3000);
    }
}

// Exporting a log no target could hold says so instead of reading it.
TEST_P(PiroxCliTest, SessionExportRefusesAnOversizedLog) {
    TPiroxSimProcess sim(kHugeSlowSessionLog);
    QTemporaryDir dir;
    const auto r = RunCli({"session", "export", sim.Url(link()), "-o", dir.filePath("log.json")}, 20000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "quorvalix-cli: session export: the target announces a log of 16777216 bytes, more than a "
              "session memory holds (131040); it is not read\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("log.json")));
}

INSTANTIATE_TEST_SUITE_P(Links, PiroxCliTest, ::testing::Values(TLink::Tcp, TLink::Udp), TLinkParamName());

TEST(PiroxCli, UnreachableTargetFails) {
    QTcpServer closed;  // take a port, then close it: nothing listens there
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    const auto r =
        RunCli({"lane", QStringLiteral("tcp://127.0.0.1:%1").arg(port), "--connect-timeout", "1000"});
    EXPECT_EQ(r.exitCode, 1);
}

// A key file that is missing or open to others stops the simulator and the command line with one
// clean line naming the file once.
TEST(PiroxCli, KeyFileRefusalsAreOneLine) {
    TPiroxSimProcess sim({"--fw", "17"});
    ASSERT_NE(sim.tcp, 0);
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.json"), open = dir.filePath("open.json");
    QFile::copy(QStringLiteral(QUORVALIX_SOURCE_DIR "/tests/data/pirox-access-keys.json"), open);
    QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const std::string gone = missing.toStdString() + ": No such file or directory";
    const std::string refused = open.toStdString() +
                                " is readable by others; it holds key material, run: chmod 600 " +
                                open.toStdString();
    const QString url = sim.Url(TLink::Tcp);
    const struct {
        const char* name;
        const char* program;
        QStringList args;
        int exitCode;
        std::string err;
    } cases[] = {
        {"simulator, missing keys", "pirox-sim", {"--keys", missing}, 2, "pirox-sim: " + gone},
        {"simulator, open keys", "pirox-sim", {"--keys", open}, 2, "pirox-sim: " + refused},
        {"simulator, missing firmware key",
         "pirox-sim",
         {"--firmware-key", missing},
         2,
         "pirox-sim: " + gone},
        {"command line, missing keys",
         "quorvalix-cli",
         {"lane", url, "--keys", missing},
         1,
         "quorvalix-cli: " + gone},
        {"command line, open keys",
         "quorvalix-cli",
         {"lane", url, "--keys", open},
         1,
         "quorvalix-cli: " + refused},
        {"update, missing firmware",
         "quorvalix-cli",
         {"update", url, "--firmware", missing},
         1,
         "quorvalix-cli: " + gone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess p;
        test::SetupProgram(
            p, QStringLiteral(QUORVALIX_BINARY_DIR "/tools/") + c.program,
            (QString(c.program) == "pirox-sim" ? TSimProcess::LoopbackArgs() : QStringList()) + c.args);
        p.start();
        ASSERT_TRUE(WaitFor([&] { return p.state() == QProcess::NotRunning; }, 15000));
        EXPECT_EQ(p.exitCode(), c.exitCode);
        EXPECT_EQ(p.readAllStandardError().toStdString(), c.err + "\n");
    }
}

}  // namespace
}  // namespace quorvalix::test
