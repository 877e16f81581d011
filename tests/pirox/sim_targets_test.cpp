// Several targets of one pirox-sim process, each with its own links and state; the shooter that
// fires while a relay runs; the outage in which a target drops its links and refuses new ones
// while it goes on shooting. The electronic target device over the stream link is the host.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>

#include "net/velto_net_finder.h"
#include "tests/common/sim_process.h"
#include "tests/pirox/pirox_test_support.h"

namespace quorvalix::test {
namespace {

// One target as the simulator announced it on its "listening" line.
struct TAnnounced {
    std::string serial;
    uint16_t lane = 0, fw = 0, tcp = 0, udp = 0;
};

// A shot item of a target's session log.
struct TLoggedShot {
    uint64_t time = 0;
    bool valid = false;
};

std::vector<TLoggedShot> LoggedShots(TPiroxSession& log) {
    std::vector<TLoggedShot> shots;
    log.Iterate(
        [&](TPiroxSession&, uint8_t type, FILETIME time, const uint8_t*, uint16_t, uintptr_t) {
            if (type == PXS_ITEM_VALID_SHOT || type == PXS_ITEM_INVALID_SHOT)
                shots.push_back({time.Value(), type == PXS_ITEM_VALID_SHOT});
        },
        0);
    return shots;
}

// errno of a plain blocking connect to a loopback port (0: connected).
int ConnectError(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

uint64_t FileTimeOf(const TVeltoShotInfo& shot) {
    return platform::SystemTimeToFileTime(shot.Time).value_or(FILETIME{}).Value();
}

class SimTargets : public ::testing::Test {
  protected:
    void SetUp() override { qputenv(kAccessKeysEnvironment, "/nonexistent/quorvalix-test-keys.json"); }
    void TearDown() override {
        for (TVeltoPiroxDevice* d : devices)
            delete d;
        Pump(1);
    }

    void Start(const QStringList& options) {
        App();
        sim = std::make_unique<TSimProcess>();
        ASSERT_TRUE(sim->Start(TSimProcess::LoopbackArgs() + options)) << "pirox-sim did not start";
        const auto listening = sim->Lines("event", "listening");
        ASSERT_EQ(listening.size(), 1u);
        for (const auto& t : listening[0]["links"])
            announced.push_back({t["serial"], t["lane"], t["fw"], t["tcp"], t["udp"]});
    }

    // A device on target k's stream link, with its shots collected; null when it does not connect.
    TVeltoPiroxDevice* Connect(size_t k) {
        auto* device = CreateChildDevice<TVeltoPiroxDevice>(&owner);
        devices.push_back(device);
        device->OnConnect = [this](QObject*) { ++connects; };
        device->OnDisconnect = [this](QObject*) { ++disconnects; };
        device->OnShot = [this](QObject*, const TVeltoShotInfo& s) { shots.push_back(s); };
        const int before = connects;
        if (!device->ConnectToTcp(Loopback(), announced.at(k).tcp)) return nullptr;
        return WaitFor([&] { return connects > before; }) ? device : nullptr;
    }

    // The simulator's "fired" lines of target k.
    std::vector<nlohmann::json> Fired(int k) {
        std::vector<nlohmann::json> out;
        for (const auto& line : sim->Lines("event", "fired"))
            if (line["target"] == k) out.push_back(line);
        return out;
    }

    // Starts a relay the way a range officer does: new session saved, relay, green lamp.
    static void StartRelay(TVeltoPiroxDevice& device, uint8_t relay) {
        ASSERT_EQ(device.StartNewSession(platform::CreateGuid(), platform::LocalFileTimeNow()), VR_OK);
        ASSERT_EQ(device.SetSaveShotsToSession(true), VR_OK);
        ASSERT_EQ(device.RelayStart(relay), VR_OK);
        ASSERT_EQ(device.SetSemaphores(false, true), VR_OK);
    }

    QObject owner;
    std::unique_ptr<TSimProcess> sim;
    std::vector<TAnnounced> announced;
    std::vector<TVeltoPiroxDevice*> devices;
    std::vector<TVeltoShotInfo> shots;
    int connects = 0, disconnects = 0;
};

// Eight targets: each its own ports, serial, firmware (--fw positional), lane and session; a
// request or a console command to one reaches no other.
TEST_F(SimTargets, EightTargetsAreIndependent) {
    Start({"--count", "8", "--lane", "11", "--fw", "17", "--fw", "17", "--fw", "17", "--fw", "17", "--fw",
           "17", "--fw", "17", "--fw", "16", "--save-shots"});
    ASSERT_EQ(announced.size(), 8u);
    std::set<uint16_t> ports;
    for (const TAnnounced& t : announced) {
        ports.insert(t.tcp);
        ports.insert(t.udp);
    }
    EXPECT_EQ(ports.size(), 16u) << "every target has its own two ports";

    std::vector<TVeltoPiroxDevice*> lanes;
    for (size_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        TVeltoPiroxDevice* d = Connect(k);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->SerialNum().ToHex(), announced[k].serial);
        EXPECT_EQ(d->FirmwareVersion(), k < 6 ? 17 : 16) << "the last --fw holds for the rest";
        uint16_t lane = 0;
        ASSERT_EQ(d->GetLane(&lane), VR_OK);
        EXPECT_EQ(lane, 11 + k);
        lanes.push_back(d);
    }

    // A lane set on one target; a relay started on another from the device, one from the console.
    ASSERT_EQ(lanes[3]->SetLane(40), VR_OK);
    ASSERT_EQ(lanes[2]->RelayStart(2), VR_OK);
    sim->Command("@5 relay 7");
    ASSERT_TRUE(WaitFor([&] { return !sim->Lines("event", "session").empty(); }));
    for (size_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        uint16_t lane = 0;
        ASSERT_EQ(lanes[k]->GetLane(&lane), VR_OK);
        EXPECT_EQ(lane, k == 3 ? 40 : 11 + k);
        TUserPiroxSessionInfo info{};
        ASSERT_EQ(lanes[k]->GetSessionInfo(info), VR_OK);
        EXPECT_EQ(info.Size, k == 2 || k == 5 ? 13u : 0u) << "only its own relay start is in its log";
    }
    ASSERT_EQ(lanes[5]->ReadSession(), VR_OK);
    EXPECT_EQ(lanes[5]->Session().CurrentRelay(), 7);
    // Discovery announces each target's own ports, and its lane as it is now.
    TVeltoIpFinder finder;
    finder.SetScope({0x7FFFFFFF});  // 127.255.255.255: this machine only
    finder.Port = sim->Lines("event", "listening")[0]["port"];
    std::map<std::string, TDiscoveredTarget> found;
    finder.OnFoundEx = [&](TVeltoIpFinder&, const std::string& text) {
        if (const auto t = ReadDiscoveryAnswer(text)) found[t->Serial.ToHex()] = *t;
    };
    finder.Start(true);
    ASSERT_TRUE(WaitFor([&] { return found.size() == 8; }));
    finder.Stop();
    for (size_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const TDiscoveredTarget& t = found[announced[k].serial];
        EXPECT_EQ(t.TcpPort, announced[k].tcp);
        EXPECT_EQ(t.UdpPort, announced[k].udp);
        EXPECT_EQ(t.Lane, k == 3 ? 40 : 11 + k);
    }
    // The request lines name the target they reached.
    const auto setLane = sim->Lines("note", "lane 40");
    ASSERT_EQ(setLane.size(), 1u);
    EXPECT_EQ(setLane[0]["target"], 3);
    EXPECT_EQ(setLane[0]["serial"], announced[3].serial);
}

// While the relay runs and the green lamp is on, the target fires: sighting shots, then match
// shots after SetMatch, indexes counted per kind from 0, each pushed and saved with the same time.
TEST_F(SimTargets, ShooterFiresDuringTheRelayAsTheTargetWasTold) {
    Start({"--count", "2", "--fw", "17", "--shoot-every", "40", "--group", "10,-5,2", "--seed", "7"});
    TVeltoPiroxDevice* device = Connect(0);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->StartNewSession(platform::CreateGuid(), platform::LocalFileTimeNow()), VR_OK);
    ASSERT_EQ(device->SetSaveShotsToSession(true), VR_OK);
    // Green lamp but no relay, then a relay but no green lamp: no shot either way. (The other
    // target never starts at all.)
    ASSERT_EQ(device->SetSemaphores(false, true), VR_OK);
    Pump(300);
    ASSERT_EQ(device->SetSemaphores(false, false), VR_OK);
    ASSERT_EQ(device->RelayStart(3), VR_OK);
    Pump(300);
    ASSERT_EQ(device->Ping(), VR_OK);
    EXPECT_TRUE(shots.empty());
    EXPECT_TRUE(sim->Lines("event", "fired").empty());

    ASSERT_EQ(device->SetSemaphores(false, true), VR_OK);
    ASSERT_TRUE(WaitFor([&] { return shots.size() >= 3; }));
    ASSERT_EQ(device->SetMatch(true), VR_OK);
    const size_t beforeMatch = shots.size();
    ASSERT_TRUE(WaitFor([&] { return shots.size() >= beforeMatch + 3; }));
    ASSERT_EQ(device->RelayStop(), VR_OK);
    ASSERT_EQ(device->Ping(), VR_OK);  // every shot fired before the stop is in by now
    const size_t total = shots.size();
    Pump(300);
    EXPECT_EQ(shots.size(), total) << "no shot after the relay stopped";

    // Sighting shots first, then match shots, each kind counted from 0.
    int sighting = 0, match = 0;
    for (const TVeltoShotInfo& s : shots) {
        EXPECT_EQ(s.Relay, 3);
        EXPECT_EQ(s.Phase, 0);
        EXPECT_FALSE(s.Miss);
        EXPECT_NEAR(s.X, 10, 20);
        EXPECT_NEAR(s.Y, -5, 20);
        if (s.Sighting) {
            EXPECT_EQ(match, 0) << "a sighting shot after the match began";
            EXPECT_EQ(s.IndexSighting, sighting++);
        } else {
            EXPECT_EQ(s.IndexMatch, match++);
        }
    }
    EXPECT_GE(sighting, 3);
    EXPECT_GE(match, 3);

    // The target's log holds the same shots, each with the time it was pushed with.
    ASSERT_EQ(device->ReadSession(), VR_OK);
    const auto logged = LoggedShots(device->Session());
    ASSERT_EQ(logged.size(), shots.size());
    for (size_t i = 0; i < shots.size(); ++i)
        EXPECT_EQ(logged[i].time, FileTimeOf(shots[i])) << i;
    // And the simulator's log has one line per shot, with the same time.
    const auto fired = Fired(0);
    ASSERT_EQ(fired.size(), shots.size());
    EXPECT_EQ(fired.back()["filetime"], logged.back().time);
    EXPECT_TRUE(Fired(1).empty());
}

// A shooter fires only where it is on; misses come in their share; unsaved shots are counted too.
TEST_F(SimTargets, ShooterOnOffAndMisses) {
    Start({"--count", "2", "--fw", "7", "--miss-share", "1", "--seed", "1"});
    sim->Command("@all relay 1");  // firmware 7 has no lamps: a started relay is enough
    sim->Command("@1 shoot on");
    ASSERT_TRUE(WaitFor([&] { return Fired(1).size() >= 2; }, 8000));
    EXPECT_TRUE(Fired(0).empty()) << "target 0 was not told to shoot";
    // Saving is off: the indexes still count up, though the log's counters do not move.
    int index = 0;
    for (const auto& line : Fired(1)) {
        EXPECT_EQ(line["miss"], true);
        EXPECT_FALSE(line.contains("x"));
        EXPECT_EQ(line["saved"], false);
        EXPECT_EQ(line["index"], index++);
    }
    sim->Command("@1 shoot off");
    const auto off = [&] {
        for (const auto& line : sim->Lines("event", "shooter"))
            if (line["on"] == false) return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(off));
    const size_t fired = Fired(1).size();  // the log is in order: nothing fired after "off"
    Pump(300);
    EXPECT_EQ(Fired(1).size(), fired);
}

// An outage: the links drop, a new connection is refused, the shooter goes on saving to the log
// (pushing nothing), and afterwards the same port takes links again.
TEST_F(SimTargets, OutageRefusesLinksWhileTheTargetGoesOnShooting) {
    Start({"--fw", "17", "--shoot-every", "100", "--seed", "3"});
    TVeltoPiroxDevice* device = Connect(0);
    ASSERT_NE(device, nullptr);
    StartRelay(*device, 1);
    ASSERT_TRUE(WaitFor([&] { return shots.size() >= 2; }));

    sim->Command("outage 3");
    ASSERT_TRUE(WaitFor([&] { return disconnects == 1; }));
    EXPECT_EQ(ConnectError(announced[0].tcp), ECONNREFUSED);
    // Shots fired while down are saved, not pushed.
    const auto unpushed = [&] {
        std::vector<uint64_t> times;
        for (const auto& line : Fired(0))
            if (line["pushed"] == false && line["saved"] == true) times.push_back(line["filetime"]);
        return times;
    };
    ASSERT_TRUE(WaitFor([&] { return unpushed().size() >= 3; }));

    ASSERT_TRUE(WaitFor([&] { return !sim->Lines("event", "outage-end").empty(); }, 15000));
    EXPECT_EQ(sim->Lines("event", "outage-end")[0]["tcp"], announced[0].tcp);
    TVeltoPiroxDevice* again = Connect(0);
    ASSERT_NE(again, nullptr) << "the same port takes links after the outage";
    // The log read on the new link holds the shots fired while the target was away.
    ASSERT_EQ(again->ReadSession(), VR_OK);
    std::set<uint64_t> logged;
    for (const TLoggedShot& s : LoggedShots(again->Session()))
        logged.insert(s.time);
    for (uint64_t t : unpushed())
        EXPECT_TRUE(logged.count(t)) << t;
    for (const TVeltoShotInfo& s : shots)
        EXPECT_TRUE(logged.count(FileTimeOf(s)));
}

// --outage AT,FOR begins AT seconds after the relay of each --fault-target target first starts.
TEST_F(SimTargets, PlannedOutageFollowsTheFaultTarget) {
    Start({"--count", "3", "--fw", "17", "--fault-target", "1", "--outage", "0,0.2"});
    sim->Command("@all relay 1");
    ASSERT_TRUE(WaitFor([&] { return !sim->Lines("event", "outage-end").empty(); }));
    ASSERT_TRUE(WaitFor([&] { return sim->Lines("event", "session").size() == 3; }));
    const auto started = sim->Lines("event", "outage-start");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["target"], 1);
    EXPECT_EQ(started[0]["ms"], 200);
}

}  // namespace
}  // namespace quorvalix::test
