// The controller family's requests and the update against pirox-sim on loopback, over both links,
// with the simulator's fault options; and quorvalix-cli's exit statuses.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "devices/access_keys.h"
#include "firmware/velto_at32_firmware.h"
#include "tests/common/cli_process.h"
#include "tests/common/sim_process.h"
#include "tests/devices/device_test_support.h"

namespace quorvalix::test {
namespace {

// A private copy of a test key file (the readers refuse files that others may read).
std::string DataFile(const char* name) {
    return PrivateDataFile(name).toStdString();
}

// A running simulator with the ports it reported and both test key files.
class TSim : public TSimProcess {
  public:
    explicit TSim(QStringList extra = {}) {
        App();
        Start(LoopbackArgs() +
              QStringList{"--keys", QString::fromStdString(DataFile("access-test-keys.json")),
                          "--firmware-key", QString::fromStdString(DataFile("firmware-test-key.json"))} +
              extra);
    }
    uint16_t Port(TLink link) const { return link == TLink::Tcp ? tcp : udp; }
    // Request lines logged so far with this name.
    std::vector<nlohmann::json> Logged(const std::string& name) { return Requests(name.c_str()); }
};

std::vector<TVeltoAccessLevelKey> TestKeys() {
    auto load = LoadAccessKeysFile(DataFile("access-test-keys.json"));
    EXPECT_FALSE(load.error.has_value());
    return load.keys;
}

class SimTest : public ::testing::TestWithParam<TLink> {
  protected:
    void Start(QStringList extra = {}) {
        sim = std::make_unique<TSim>(extra);
        ASSERT_NE(sim->Port(GetParam()), 0);
        device = ConnectDevice(&owner, GetParam(), sim->Port(GetParam()));
        device->LoadAccessLevelKeys(TestKeys());
    }
    void TearDown() override {
        delete device;
        Pump(1);
    }
    TLink link() const { return GetParam(); }

    QObject owner;
    std::unique_ptr<TSim> sim;
    TTestDevice* device = nullptr;
};

TEST_P(SimTest, StartupInformationAndGetters) {
    Start({"--serial", "1122334455667788", "--fw", "7", "--hw", "3", "--locked"});
    ASSERT_TRUE(device->Connected());
    EXPECT_EQ(device->StartupInfoStatus(), VR_OK);
    EXPECT_EQ(device->SerialNum().ToHex(), "1122334455667788");
    EXPECT_EQ(device->FirmwareVersion(), 7);
    EXPECT_EQ(device->HardwareVersion(), 3);
    EXPECT_EQ(device->VendorId(), 0x1224);
    EXPECT_EQ(device->ProductId(), 0xF000);
    EXPECT_TRUE(device->Locked());
    EXPECT_EQ(device->AccessLevel(), 240);

    TSerialNum serial;
    EXPECT_EQ(device->GetSerialNum(&serial), VR_OK);
    EXPECT_EQ(serial.ToHex(), "1122334455667788");
    uint16_t hw = 0, fw = 0;
    EXPECT_EQ(device->GetVersion(hw, fw), VR_OK);
    EXPECT_EQ(fw, 7);
    TProtocolVersion protocol;
    EXPECT_EQ(device->GetProtocolVersion(&protocol), VR_OK);
    EXPECT_EQ(+protocol.Major, 1);
    TVeltoAT32ConnectionInfo info;
    EXPECT_EQ(device->GetConnectionInfo(&info), VR_OK);
    EXPECT_EQ(+info.UdpPort, sim->udp);
    EXPECT_EQ(+info.TcpPort, sim->tcp);
    EXPECT_EQ(device->ClientConnected(), link() == TLink::Tcp);
    EXPECT_EQ(device->Ping(), VR_OK);
    EXPECT_EQ(device->ReconnectNetwork(), VR_OK);
    EXPECT_EQ(device->Unlock(TDeviceKey{}), VR_NOT_SUPPORTED);
}

TEST_P(SimTest, SettersRoundTripThroughTheTarget) {
    Start();
    const platform::FILETIME time = platform::FILETIME::FromValue(133000000000000000ull);
    EXPECT_EQ(device->SetTime(time), VR_OK);
    platform::FILETIME read{};
    EXPECT_EQ(device->GetTime(read), VR_OK);
    EXPECT_EQ(read, time);

    TVeltoNetDeviceNetworkConfig config{1, HostToNet32(0x0A000002), HostToNet32(0x0A000001),
                                        HostToNet32(0xFFFFFF00)};
    EXPECT_EQ(device->WriteNetworkConfig(config), VR_OK);
    EXPECT_EQ(device->NetworkConfig(), config);
    TVeltoNetDeviceNetworkConfig back{};
    EXPECT_EQ(device->ReadNetworkConfig(&back), VR_OK);
    EXPECT_EQ(back, config);

    TSerialNum serial;
    ASSERT_TRUE(serial.FromHex("A1B2C3D4E5F60718"));
    TDeviceKey key;
    ASSERT_TRUE(key.FromStr("1-2-3-4-5-6-7-8"));
    EXPECT_EQ(device->SetSerialAndKey(serial, key), VR_OK);
    EXPECT_EQ(device->SerialNum(), serial);
    ASSERT_TRUE(serial.FromHex("1827364554637281"));
    EXPECT_EQ(device->SetSerial(serial), VR_OK);
    TSerialNum fromTarget;
    EXPECT_EQ(device->GetSerialNum(&fromTarget), VR_OK);
    EXPECT_EQ(fromTarget, serial);

    // Root: the device key enciphered with the level-0 key.
    EXPECT_EQ(device->SetRoot(key), VR_OK);
    EXPECT_EQ(device->AccessLevel(), 0);
    TDeviceKey wrong;
    ASSERT_TRUE(wrong.FromStr("1-2-3-4-5-6-7-9"));
    EXPECT_EQ(device->SetRoot(wrong), VR_FAILED);

    EXPECT_EQ(device->WriteCryptKeys(key, TGOSTKey{}), VR_OK);
    TVeltoAT32DeviceData data{};
    data.idVendor = 0x1224;
    data.idProduct = 0xF000;
    data.wVersionHW = 1;
    EXPECT_EQ(device->WriteDeviceData(data), VR_OK);
}

TEST_P(SimTest, AccessLevelsUseTheChosenKey) {
    Start();
    struct Case {
        uint8_t level;
        TVeltoStatus status;
    };
    for (const Case& c : {Case{100, VR_OK}, Case{240, VR_OK}, Case{50, VR_OK}, Case{96, VR_OK}}) {
        EXPECT_EQ(device->SetAccessLevel(c.level), c.status) << int(c.level);
        EXPECT_EQ(device->AccessLevel(), c.level);
    }
    EXPECT_EQ(device->LowerAccessLevel(200), VR_OK);
    EXPECT_EQ(device->AccessLevel(), 96);  // lowering does not change the cached level

    // A key the target does not share: the response is refused and the level stays.
    auto keys = TestKeys();
    for (auto& k : keys)
        k.Key[0] ^= 1;
    device->LoadAccessLevelKeys(keys);
    EXPECT_EQ(device->SetAccessLevel(240), VR_FAILED);
    EXPECT_EQ(device->AccessLevel(), 96);

    // Without a suitable key nothing is sent.
    device->LoadAccessLevelKeys(std::vector<TVeltoAccessLevelKey>{{96, {1, 2, 3, 4}}});
    const size_t before = sim->Logged("AccessLevel").size();
    EXPECT_EQ(device->SetAccessLevel(50), VR_FAILED);
    EXPECT_EQ(device->SetRoot(TDeviceKey{}), VR_FAILED);
    Pump(20);
    EXPECT_EQ(sim->Logged("AccessLevel").size(), before);
}

TEST_P(SimTest, UpdateRequestsCheckTheImage) {
    Start();
    TVeltoAT32OtaResult result{};
    EXPECT_EQ(device->GetOtaResult(result), VR_OK);
    EXPECT_EQ(+result.dwStatus, OTA_STATUS_IDLE);
    EXPECT_EQ(+result.dwResult, OTA_RESULT_NOT_SET);
    // A block before the start is refused; a short image fails its check.
    const uint8_t block[3] = {0xAA, 0xBB, 0xCC};
    EXPECT_EQ(device->WriteOta(0, 3, block), -1);
    EXPECT_EQ(device->BeginOta(), VR_OK);
    EXPECT_EQ(device->WriteOta(0, 3, block), VR_OK);
    EXPECT_EQ(device->WriteOta(512, 3, block), -1);  // not the next offset
    EXPECT_EQ(device->EndOta(0x1224, 0xF000, 1, 18, TGOSTDataBlock{}, TGOSTDataBlock{}), -1);
    EXPECT_EQ(device->GetOtaResult(result), VR_OK);
    EXPECT_EQ(+result.dwStatus, OTA_STATUS_FAILED_1);
    EXPECT_EQ(+result.dwResult, OTA_RESULT_CODE_ERROR);
}

TEST_P(SimTest, FaultsReachTheCallerAsTheirStatuses) {
    Start({"--fault-code", "0x44", "--wrong-length", "1"});
    uint16_t hw = 0, fw = 0;
    EXPECT_EQ(device->GetVersion(hw, fw), link() == TLink::Tcp ? VR_BUFFER_TOO_SMALL : VR_FAILED);
    EXPECT_EQ(device->HardwareVersion(), 1);  // the cache keeps the startup values
    EXPECT_EQ(device->Ping(), VR_OK);
}

TEST_P(SimTest, DroppedAnswerTimesOutAndTheLinkStaysUsable) {
    Start({"--fault-code", "0x44", "--drop", "--fault-count", "1"});
    device->SetRequestTimeout(100);  // only for the request whose answer is dropped
    uint16_t hw = 0, fw = 0;
    EXPECT_EQ(device->GetVersion(hw, fw), VR_TIMEOUT);
    device->SetRequestTimeout(kDefaultRequestTimeout);
    EXPECT_EQ(device->GetVersion(hw, fw), VR_OK);
}

TEST_P(SimTest, LateDuplicateIsDroppedWhenNoRequestWaits) {
    Start({"--fault-code", "0x44", "--late-duplicate", "30"});
    uint16_t hw = 0, fw = 0;
    EXPECT_EQ(device->GetVersion(hw, fw), VR_OK);
    Pump(60);  // the duplicate arrives with nothing pending
    EXPECT_EQ(device->Ping(), VR_OK);
    EXPECT_EQ(device->Phy()->InFifo().Count(), 0);
}

TEST_P(SimTest, BadPacketTypeEmptiesTheFifoAndCostsTheAnswer) {
    for (const char* type : {"0", "0x66"}) {
        Start({"--fault-code", "0x44", "--bad-type", type, "--fault-count", "1"});
        // A packet of type 0 or of an unknown type ahead of the answer empties the FIFO, answer
        // included; the next request goes through.
        device->SetRequestTimeout(100);  // only for the request whose answer is lost
        uint16_t hw = 0, fw = 0;
        EXPECT_EQ(device->GetVersion(hw, fw), VR_TIMEOUT) << type;
        device->SetRequestTimeout(kDefaultRequestTimeout);
        EXPECT_EQ(device->GetVersion(hw, fw), VR_OK) << type;
        delete device;
        device = nullptr;
    }
}

TEST_P(SimTest, StartupStopsOnlyOnLinkFailures) {
    // A device failure of GetInfo goes on to GetLocked; a time-out stops the sequence.
    {
        Start({"--fault-code", "0x50", "--wrong-length", "-1"});
        EXPECT_EQ(device->StartupInfoStatus(), VR_OK);
        EXPECT_EQ(sim->Logged("GetLocked").size(), 1u);
        delete device;
        device = nullptr;
    }
    auto sim2 = std::make_unique<TSim>(QStringList{"--fault-code", "0x50", "--drop"});
    auto* d = CreateChildDevice<TTestDevice>(&owner);
    // Long enough for the answered startup requests, short for the one that is dropped.
    d->SetRequestTimeout(1000);
    d->Watch();
    if (link() == TLink::Tcp)
        d->ConnectTo(new TVeltoTcpPhyDevice(d, Loopback(), sim2->tcp));
    else
        d->ConnectTo(new TVeltoUdpPhyDevice(d, Loopback(), sim2->udp));
    d->Open();
    EXPECT_TRUE(WaitFor([&] { return d->connects > 0; }));
    EXPECT_EQ(d->StartupInfoStatus(), VR_TIMEOUT);
    Pump(20);
    EXPECT_EQ(sim2->Logged("GetInfo").size(), 1u);
    EXPECT_EQ(sim2->Logged("GetLocked").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Links, SimTest, ::testing::Values(TLink::Tcp, TLink::Udp), TLinkParamName());

// Checked by the ThreadSanitizer build: after this thread has started a simulator, its locks must
// still be seen. The worker learns of the write only through the lock (its wait for the go signal
// is relaxed), so a sanitizer that has lost sight of this thread reports a race here.
TEST(SimProcessStart, LocksOfTheStartingThreadStayVisible) {
    TSim sim;
    ASSERT_NE(sim.udp, 0);
    std::mutex mutex;
    bool written = false;
    std::atomic<bool> go{false};
    bool seen = false;
    std::thread worker([&] {
        while (!go.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(mutex);
        seen = written;
    });
    {
        std::lock_guard lock(mutex);
        written = true;
    }
    go.store(true, std::memory_order_relaxed);
    worker.join();
    EXPECT_TRUE(seen);
}

// ---- The update over the stream link -------------------------------------------------------------

struct TUpdateOutcome {
    TVeltoStatus endStatus = VR_FAILED;
    bool linkClosed = false;
    TVeltoAT32OtaResult result{};
    uint16_t firmwareAfter = 0;
};

TUpdateOutcome RunUpdate(TSim& sim, std::vector<uint8_t> image, const TVeltoAT32Firmware& fw,
                         size_t corruptAt, QStringList = {}) {
    if (corruptAt < image.size()) image[corruptAt] ^= 0x5A;
    QObject owner;
    TTestDevice* device = ConnectDevice(&owner, TLink::Tcp, sim.tcp);
    TUpdateOutcome out;
    EXPECT_TRUE(device->Connected());
    EXPECT_EQ(device->BeginOta(), VR_OK);
    constexpr uint16_t kBlock = 512;
    for (uint32_t offset = 0; offset < image.size(); offset += kBlock) {
        const uint16_t n = uint16_t(std::min<size_t>(kBlock, image.size() - offset));
        TVeltoStatus status = device->WriteOta(offset, n, image.data() + offset);
        EXPECT_EQ(status, VR_OK) << offset;
        if (status != VR_OK) return out;
    }
    out.endStatus = device->EndOta(fw.idVendor(), fw.idProduct(), fw.HardwareVersion(), fw.FirmwareVersion(),
                                   fw.Synchro(), fw.Checksum());
    out.linkClosed = WaitFor([&] { return device->disconnects > 0; }, out.endStatus == VR_OK ? 3000 : 50);
    // As after a restart: a new link, then the outcome.
    TTestDevice* again = ConnectDevice(&owner, TLink::Tcp, sim.tcp);
    EXPECT_EQ(again->GetOtaResult(out.result), VR_OK);
    out.firmwareAfter = again->FirmwareVersion();
    return out;
}

TEST(SimUpdate, CarriedImageIsVerifiedByTheTargetAndItRestarts) {
    TVeltoAT32Firmware fw;
    fw.LoadFromResourceJson();
    ASSERT_EQ(fw.CryptedBinary().size(), 262144u);
    TSim sim;
    std::vector<uint8_t> image(fw.CryptedBinary().begin(), fw.CryptedBinary().end());
    TUpdateOutcome out = RunUpdate(sim, image, fw, SIZE_MAX);
    EXPECT_EQ(out.endStatus, VR_OK);
    EXPECT_TRUE(out.linkClosed);
    EXPECT_EQ(+out.result.dwStatus, OTA_STATUS_IDLE);
    EXPECT_EQ(+out.result.dwResult, OTA_RESULT_SUCCESS);
    EXPECT_EQ(out.firmwareAfter, fw.FirmwareVersion());
    EXPECT_EQ(sim.Logged("WriteOta").size(), 512u);
}

TEST(SimUpdate, CorruptedBlockIsRejected) {
    TVeltoAT32Firmware fw;
    fw.LoadFromResourceJson();
    TSim sim;
    std::vector<uint8_t> image(fw.CryptedBinary().begin(), fw.CryptedBinary().end());
    TUpdateOutcome out = RunUpdate(sim, image, fw, 100000);
    EXPECT_EQ(out.endStatus, -1);
    EXPECT_FALSE(out.linkClosed);
    EXPECT_EQ(+out.result.dwStatus, OTA_STATUS_FAILED_1);
    EXPECT_EQ(+out.result.dwResult, OTA_RESULT_VERIFICATION_ERROR);
}

TEST(SimUpdate, LinkClosedAfterSomeBlocksFailsTheWaitingBlock) {
    TSim sim({"--close-after-blocks", "3"});
    QObject owner;
    TTestDevice* device = ConnectDevice(&owner, TLink::Tcp, sim.tcp);
    ASSERT_EQ(device->BeginOta(), VR_OK);
    std::vector<uint8_t> block(512, 0x11);
    EXPECT_EQ(device->WriteOta(0, 512, block.data()), VR_OK);
    EXPECT_EQ(device->WriteOta(512, 512, block.data()), VR_OK);
    EXPECT_EQ(device->WriteOta(1024, 512, block.data()), VR_FAILED);
    EXPECT_FALSE(device->Connected());
    EXPECT_EQ(device->disconnects, 1);
    EXPECT_EQ(device->WriteOta(1536, 512, block.data()), VR_NO_PHY);
}

// ---- quorvalix-cli --------------------------------------------------------------------------------

using TCliRun = TProcessRun;

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

TEST(Cli, DeviceCommandsAgainstTheSimulator) {
    TSim sim({"--fault-code", "0xF0", "--drop", "--serial", "0123456789ABCDEF"});
    const QString udp = QStringLiteral("udp://127.0.0.1:%1").arg(sim.udp);
    const QString tcp = QStringLiteral("tcp://127.0.0.1:%1").arg(sim.tcp);
    const QString keys = QString::fromStdString(DataFile("access-test-keys.json"));

    TCliRun info = RunCli({"info", tcp, "--json"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    auto j = nlohmann::json::parse(info.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["serial"], "0123456789ABCDEF");
    EXPECT_EQ(j["productId"], 0xF000);

    TCliRun ping = RunCli({"ping", udp});
    EXPECT_EQ(ping.exitCode, 1);
    EXPECT_TRUE(Contains(ping.err, "VR_TIMEOUT")) << ping.err;

    TCliRun access = RunCli({"access", udp, "96", "--keys", keys, "--json"});
    EXPECT_EQ(access.exitCode, 0) << access.err;
    EXPECT_TRUE(Contains(access.out, "\"accessLevel\":96"));
    EXPECT_FALSE(Contains(access.out, "a4c1e907"));  // no key material in the output

    TCliRun result = RunCli({"ota-result", tcp});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(Contains(result.out, "0xFFFFFFFF"));

    EXPECT_EQ(RunCli({"ping", "udp://localhost:1"}).exitCode, 2);
    EXPECT_EQ(RunCli({"ping", "tcp://127.0.0.1:99999"}).exitCode, 2);
}

TEST(Cli, AccessKeyFileMustBePrivate) {
    QTemporaryDir dir;
    const QString path = dir.filePath("keys.json");
    QFile::copy(QString::fromStdString(DataFile("access-test-keys.json")), path);
    ::chmod(path.toUtf8().constData(), 0644);
    TSim sim;
    TCliRun run = RunCli({"access", QStringLiteral("udp://127.0.0.1:%1").arg(sim.udp), "96", "--keys", path});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "readable by group and others")) << run.err;
    EXPECT_EQ(sim.Logged("AccessLevel").size(), 0u);
}

// A network namespace of the test's own with a veth pair inside it: one end holds 10.213.0.1/24,
// the other end has no address, so nothing answers the address lookup for any other host of the
// subnet. The lookup is retried for far longer than any connect time-out of a test. Nothing leaves
// the namespace; it is deleted (with both ends) on every way out of the test.
class TSilentSubnet {
  public:
    TSilentSubnet() {
        const QString id = QString::number(QCoreApplication::applicationPid());
        fName = "qvx-silent-" + id;
        const QString a = "qvxs" + id + "a", b = "qvxs" + id + "b";
        if (::geteuid() != 0 || Ip({"netns", "add", fName}) != 0) return;
        fCreated = true;
        fReady =
            Ip({"link", "add", a, "netns", fName, "type", "veth", "peer", "name", b, "netns", fName}) == 0 &&
            Ip({"-n", fName, "addr", "add", "10.213.0.1/24", "dev", a}) == 0 &&
            Ip({"-n", fName, "link", "set", a, "up"}) == 0 &&
            Ip({"-n", fName, "link", "set", b, "up"}) == 0 &&
            RunProgram("ip", {"netns", "exec", fName, "sh", "-c",
                              "echo 600 > /proc/sys/net/ipv4/neigh/" + a + "/mcast_solicit"})
                    .exitCode == 0;
    }
    ~TSilentSubnet() {
        if (fCreated) Ip({"netns", "del", fName});
    }
    TSilentSubnet(const TSilentSubnet&) = delete;
    TSilentSubnet& operator=(const TSilentSubnet&) = delete;

    bool Ready() const { return fReady; }
    // Runs quorvalix-cli inside the namespace.
    TProcessRun Cli(const QStringList& args) const {
        return RunProgram("ip", QStringList{"netns", "exec", fName, CliProgram()} + args);
    }

  private:
    static int Ip(const QStringList& args) { return RunProgram("ip", args, 10000).exitCode; }

    QString fName;
    bool fCreated = false;
    bool fReady = false;
};

TEST(Cli, ConnectToAHostThatNeverAnswersEndsWithTheConnectTimeout) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    TSilentSubnet subnet;
    if (!subnet.Ready()) GTEST_SKIP() << "no `ip netns` here";
    for (const char* scheme : {"tcp", "udp"}) {
        SCOPED_TRACE(scheme);
        const QString target = QStringLiteral("%1://10.213.0.2:5000").arg(scheme);
        QElapsedTimer clock;
        clock.start();
        const TProcessRun run = subnet.Cli({"info", target, "--connect-timeout", "1000", "--timeout", "300"});
        const qint64 elapsed = clock.elapsed();
        EXPECT_EQ(run.exitCode, 1) << run.err;
        if (QString(scheme) == "tcp") {
            EXPECT_TRUE(Contains(run.err, "cannot connect to tcp://10.213.0.2:5000")) << run.err;
            // Not refused at once: the connect waited for its own time-out.
            EXPECT_GE(elapsed, 900);
        } else {
            // The datagram link has no handshake: it is up at once, and its first request times out.
            EXPECT_TRUE(Contains(run.err, "VR_TIMEOUT")) << run.err;
        }
        EXPECT_LT(elapsed, 20000);
    }
}

}  // namespace
}  // namespace quorvalix::test
