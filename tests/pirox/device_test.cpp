// The electronic target device against an in-process peer over both links: every request with
// its cached field, firmware gates, the startup sequence, the piecewise session read, pushed
// shots and events, calibration, and the access keys from the user's key file.

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/common/watchdog.h"
#include "tests/pirox/pirox_test_support.h"

namespace quorvalix::test {
namespace {

// A target device against an in-process peer over the link that link() names.
class PiroxDeviceFixture : public ::testing::Test {
  protected:
    virtual TLink link() const = 0;

    void SetUp() override {
        qputenv(kAccessKeysEnvironment, "/nonexistent/quorvalix-test-keys.json");
        peer = std::make_unique<TFakePeer>(link());
        peer->responder = [this](const TPeerRequest& r) { return target.Respond(*peer, r); };
    }
    void TearDown() override {
        delete device;
        Pump(1);
    }

    void Connect(uint16_t fw = 17) {
        target.fw = fw;
        device = CreateChildDevice<TVeltoPiroxDevice>(&owner);
        device->SetRequestTimeout(300);
        device->OnConnect = [this](QObject*) { ++connects; };
        device->OnShot = [this](QObject* sender, const TVeltoShotInfo& shot) {
            EXPECT_EQ(sender, device);
            shots.push_back(shot);
        };
        const bool opened = link() == TLink::Tcp ? device->ConnectToTcp(Loopback(), peer->Port())
                                                 : device->ConnectToUdp(Loopback(), peer->Port());
        ASSERT_TRUE(opened);
        ASSERT_TRUE(WaitFor([&] { return connects > 0; }));
        peer->requests.clear();
    }
    // The peer answers the request whose code and wIndex match with the given chunks.
    void Answer(uint8_t bRequest, uint16_t wIndex, std::function<std::vector<Bytes>(const TPeerRequest&)> f) {
        target.override = [=](const TPeerRequest& r) -> std::optional<std::vector<Bytes>> {
            if (r.header.bRequest == bRequest && r.header.wIndex == wIndex) return f(r);
            return std::nullopt;
        };
    }
    void Push(uint8_t packetType, uint8_t attribute, const Bytes& data) {
        peer->Send(PushedPacket(link(), packetType, attribute, data));
    }

    QObject owner;
    TTargetModel target;
    std::unique_ptr<TFakePeer> peer;
    TVeltoPiroxDevice* device = nullptr;
    int connects = 0;
    std::vector<TVeltoShotInfo> shots;
};

// Both links.
class PiroxDeviceTest : public PiroxDeviceFixture, public ::testing::WithParamInterface<TLink> {
  protected:
    TLink link() const override { return GetParam(); }
};

// Cases that exist on the datagram link only.
class PiroxUdpDeviceTest : public PiroxDeviceFixture {
  protected:
    TLink link() const override { return TLink::Udp; }
};

// Cases that need no link at all.
class PiroxNoLinkTest : public PiroxDeviceFixture {
  protected:
    TLink link() const override { return TLink::Tcp; }
};

// What the device caches, compared as a whole: a failed request must leave all of it alone.
struct TCached {
    uint16_t lane, brightness;
    bool started, sendResult, sendRaw, green, red, active;
    uint32_t logSize;
    int32_t relay;
    uint16_t bib;
    bool operator==(const TCached&) const = default;
};
TCached Snapshot(TVeltoPiroxDevice& d) {
    return {d.Lane(),
            d.LightBrightness(),
            d.Started(),
            d.SendResultEnabled(),
            d.SendRawDataEnabled(),
            d.GreenSemaphore(),
            d.RedSemaphore(),
            d.Session().Active(),
            d.Session().BinarySize(),
            d.Session().CurrentRelay(),
            d.Session().Bib()};
}

struct TRequestCase {
    const char* name;
    std::function<TVeltoStatus(TVeltoPiroxDevice&)> op;
    uint8_t bmRequestType, bRequest;
    uint16_t wValue, wIndex, wLength;
    Bytes answer;                                     // data of a successful answer
    std::function<void(TVeltoPiroxDevice&)> checkOk;  // the cache after status 0
    std::function<void(TVeltoPiroxDevice&)> prepare = nullptr;
    Bytes written = {};  // data a write carries (checked when not empty)
};

const GUID kNewUuid{0xA1B2C3D4, 1, 2, {9, 8, 7, 6, 5, 4, 3, 2}};

std::vector<TRequestCase> RequestCases() {
    auto activeLog = [](TVeltoPiroxDevice& d) { d.Session().SetActive(true); };
    TVeltoPiroxCalibrationPoint point{1.5f, -2.f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    const TPiroxTargetRecord target = MakeTargetRecord("AIR10", 10000);
    return {
        {"SetLane",
         [](auto& d) { return d.SetLane(7); },
         0x40,
         0x85,
         7,
         0,
         0,
         {},
         [](auto& d) { EXPECT_EQ(d.Lane(), 7); }},
        {"GetLane",
         [](auto& d) {
             uint16_t v = 0;
             auto s = d.GetLane(&v);
             if (s == 0) EXPECT_EQ(v, 9);
             return s;
         },
         0xC0,
         0x85,
         0,
         0,
         2,
         {9, 0},
         [](auto& d) { EXPECT_EQ(d.Lane(), 9); }},
        {"SetLightBrightness",
         [](auto& d) { return d.SetLightBrightness(55); },
         0x40,
         0x60,
         55,
         0,
         0,
         {},
         [](auto& d) { EXPECT_EQ(d.LightBrightness(), 55); }},
        {"GetLightBrightness",
         [](auto& d) { return d.GetLightBrightness(nullptr); },
         0xC0,
         0x60,
         0,
         0,
         2,
         {3, 1},
         [](auto& d) { EXPECT_EQ(d.LightBrightness(), 259); }},
        {"GetSemaphores",
         [](auto& d) { return d.GetSemaphores(); },
         0xC0,
         0x61,
         0,
         0,
         2,
         {0, 1},
         [](auto& d) {
             EXPECT_FALSE(d.GreenSemaphore());
             EXPECT_TRUE(d.RedSemaphore());
         }},
        {"SetSemaphoresRed",
         [](auto& d) { return d.SetSemaphores(true, false); },
         0x40,
         0x61,
         0x0100,
         0,
         0,
         {},
         [](auto& d) {
             EXPECT_TRUE(d.RedSemaphore());
             EXPECT_FALSE(d.GreenSemaphore());
         }},
        {"SetSemaphoresGreen",
         [](auto& d) { return d.SetSemaphores(false, true); },
         0x40,
         0x61,
         0x0001,
         0,
         0,
         {},
         [](auto& d) {
             EXPECT_FALSE(d.RedSemaphore());
             EXPECT_TRUE(d.GreenSemaphore());
         }},
        {"MakeHereIAmSignal",
         [](auto& d) { return d.MakeHereIAmSignal(); },
         0x40,
         0x5E,
         0,
         0,
         0,
         {},
         [](auto&) {}},
        {"Start",
         [](auto& d) { return d.Start(); },
         0x40,
         0x80,
         0,
         0,
         0,
         {},
         [](auto& d) { EXPECT_TRUE(d.Started()); }},
        {"Stop",
         [](auto& d) { return d.Stop(); },
         0x40,
         0x81,
         0,
         0,
         0,
         {},
         [](auto& d) { EXPECT_FALSE(d.Started()); },
         [](auto& d) { ASSERT_EQ(d.Start(), 0); }},
        {"ResetWorkingState",
         [](auto& d) { return d.ResetWorkingState(); },
         0x40,
         0x81,
         0xFFFF,
         0,
         0,
         {},
         [](auto& d) {
             EXPECT_FALSE(d.Started());
             EXPECT_FALSE(d.GreenSemaphore());
             EXPECT_TRUE(d.SendResultEnabled());
             EXPECT_FALSE(d.SendRawDataEnabled());
             EXPECT_FALSE(d.Session().Active());
             EXPECT_EQ(d.Lane(), 4);  // kept
             EXPECT_EQ(d.FirmwareVersion(), 17);
             EXPECT_EQ(d.SerialNum().b[0], 0xFF);
         },
         [](auto& d) {
             ASSERT_EQ(d.Start(), 0);
             ASSERT_EQ(d.SetSemaphores(false, true), 0);
             ASSERT_EQ(d.SetSendRawData(true), 0);
             d.Session().SetActive(true);
         }},
        {"SetModes", [](auto& d) { return d.SetModes(5, 9); }, 0x40, 0x84, 9, 5, 0, {}, [](auto&) {}},
        {"GetModes",
         [](auto& d) {
             uint16_t v = 1;
             auto s = d.GetModes(6, v);
             if (s == 0) EXPECT_EQ(v, 0x0302);
             return s;
         },
         0xC0,
         0x84,
         0,
         6,
         2,
         {2, 3},
         [](auto&) {}},
        {"SetSendRawData",
         [](auto& d) { return d.SetSendRawData(true); },
         0x40,
         0x84,
         1,
         2,
         0,
         {},
         [](auto& d) { EXPECT_TRUE(d.SendRawDataEnabled()); }},
        {"GetSendRawDataEnabled",
         [](auto& d) {
             bool b = false;
             auto s = d.GetSendRawDataEnabled(&b);
             if (s == 0) EXPECT_TRUE(b);
             return s;
         },
         0xC0,
         0x84,
         0,
         2,
         2,
         {1, 0},
         [](auto& d) { EXPECT_TRUE(d.SendRawDataEnabled()); }},
        {"SetSendResult",
         [](auto& d) { return d.SetSendResult(false); },
         0x40,
         0x84,
         0,
         3,
         0,
         {},
         [](auto& d) { EXPECT_FALSE(d.SendResultEnabled()); }},
        {"GetSendResultEnabled",
         [](auto& d) { return d.GetSendResultEnabled(nullptr); },
         0xC0,
         0x84,
         0,
         3,
         2,
         {0, 0},
         [](auto& d) { EXPECT_FALSE(d.SendResultEnabled()); }},
        {"GetLegacyFormat",
         [](auto& d) {
             bool b = true;
             auto s = d.GetLegacyFormat(b);
             if (s == 0) EXPECT_FALSE(b);
             return s;
         },
         0xC0,
         0x84,
         0,
         4,
         2,
         {0, 0},
         [](auto&) {}},
        {"SetLegacyFormat",
         [](auto& d) { return d.SetLegacyFormat(true); },
         0x40,
         0x84,
         1,
         4,
         0,
         {},
         [](auto&) {}},
        {"RemoveContext", [](auto& d) { return d.RemoveContext(); }, 0x40, 0xB6, 0, 0, 0, {}, [](auto&) {}},
        {"SetKeepAlivePeriodMs",
         [](auto& d) { return d.SetKeepAlivePeriodMs(500); },
         0x40,
         0xB6,
         500,
         1,
         0,
         {},
         [](auto&) {}},
        {"GetKeepAlivePeriodMs",
         [](auto& d) {
             uint16_t p = 0;
             auto s = d.GetKeepAlivePeriodMs(p);
             if (s == 0) EXPECT_EQ(p, 1000);
             return s;
         },
         0xC0,
         0xB6,
         0,
         1,
         2,
         {0xE8, 0x03},
         [](auto&) {}},
        {"GetTargetPlateAngle",
         [](auto& d) {
             float a = 0;
             auto s = d.GetTargetPlateAngle(a);
             if (s == 0) EXPECT_EQ(a, 1.5f);
             return s;
         },
         0xC0,
         0x54,
         0,
         1,
         4,
         {0, 0, 0xC0, 0x3F},
         [](auto&) {}},
        {"GetTargetSensorsCount",
         [](auto& d) {
             uint16_t n = 0;
             auto s = d.GetTargetSensorsCount(n);
             if (s == 0) EXPECT_EQ(n, 3);
             return s;
         },
         0xC0,
         0x54,
         0,
         2,
         2,
         {3, 0},
         [](auto&) {}},
        {"SetSaveShotsToSession",
         [](auto& d) { return d.SetSaveShotsToSession(true); },
         0x40,
         0x83,
         1,
         3,
         0,
         {},
         [](auto& d) { EXPECT_TRUE(d.Session().Active()); }},
        {"GetSaveShotsToSession",
         [](auto& d) {
             uint8_t v = 0;
             auto s = d.GetSaveShotsToSession(&v);
             if (s == 0) EXPECT_EQ(v, 1);
             return s;
         },
         0xC0,
         0x83,
         0,
         3,
         1,
         {1},
         [](auto& d) { EXPECT_TRUE(d.Session().Active()); }},
        {"SetMatch",
         [](auto& d) { return d.SetMatch(true); },
         0x40,
         0x83,
         1,
         7,
         0,
         {},
         [](auto& d) {
             EXPECT_FALSE(d.Session().Sighting());
             EXPECT_EQ(d.Session().BinarySize(), 12u);
             EXPECT_EQ(d.Session().Memory()[32], PXS_ITEM_SET_MATCH);
         },
         activeLog},
        {"NextPhase",
         [](auto& d) { return d.NextPhase(); },
         0x40,
         0x83,
         0,
         8,
         0,
         {},
         [](auto& d) {
             EXPECT_EQ(d.Session().CurrentPhase(), 1);
             EXPECT_EQ(d.Session().BinarySize(), 12u);
         },
         activeLog},
        {"RelayStart",
         [](auto& d) { return d.RelayStart(3); },
         0x40,
         0x83,
         3,
         9,
         0,
         {},
         [](auto& d) {
             EXPECT_EQ(d.Session().CurrentRelay(), 3);
             EXPECT_EQ(d.Session().BinarySize(), 13u);
         },
         activeLog},
        {"SetBib",
         [](auto& d) { return d.SetBib(12); },
         0x40,
         0x83,
         12,
         10,
         0,
         {},
         [](auto& d) {
             EXPECT_EQ(d.Session().Bib(), 12);
             EXPECT_EQ(d.Session().BinarySize(), 0u);
         }},
        {"RelayStop",
         [](auto& d) { return d.RelayStop(); },
         0x40,
         0x83,
         0,
         11,
         0,
         {},
         [](auto& d) {
             EXPECT_FALSE(d.Started());
             EXPECT_FALSE(d.Session().Started());
             EXPECT_EQ(d.Session().BinarySize(), 25u);
         },
         [](auto& d) {
             d.Session().SetActive(true);
             ASSERT_EQ(d.Start(), 0);
             ASSERT_EQ(d.RelayStart(2), 0);
         }},
        {"SetTarget",
         [](auto& d) { return d.SetTarget("AIR10", 10000); },
         0x00,
         0x83,
         0,
         12,
         20,
         {},
         [](auto& d) {
             EXPECT_EQ(d.Session().CurrentTarget(), "AIR10");
             EXPECT_EQ(d.Session().CurrentDistanceMM(), 10000u);
         },
         nullptr,
         RecordBytes(target)},
        {"StartNewSession",
         [](auto& d) { return d.StartNewSession(kNewUuid, FILETIME::FromValue(5)); },
         0x00,
         0x83,
         0,
         1,
         16,
         {},
         [](auto& d) {
             EXPECT_EQ(d.Session().Uuid(), kNewUuid);
             EXPECT_EQ(d.Session().Time().Value(), 5u);
         },
         nullptr,
         RecordBytes(kNewUuid)},
        {"GetCalibrationPointsCount",
         [](auto& d) {
             uint16_t n = 0;
             auto s = d.GetCalibrationPointsCount(n);
             if (s == 0) EXPECT_EQ(n, 2);
             return s;
         },
         0xC0,
         0x53,
         0,
         0,
         2,
         {2, 0},
         [](auto&) {}},
        {"GetCalibrationPoint",
         [point](auto& d) {
             TVeltoPiroxCalibrationPoint p;
             auto s = d.GetCalibrationPoint(6, p);
             if (s == 0) EXPECT_EQ(p, point);
             return s;
         },
         0xC0, 0x53, 1, 6, 32, RecordBytes(point), [](auto&) {}},
        {"AddCalibrationPoint",
         [point](auto& d) { return d.AddCalibrationPoint(point); },
         0x00,
         0x53,
         2,
         0,
         32,
         {},
         [](auto&) {},
         nullptr,
         RecordBytes(point)},
        {"StoreCalibration",
         [](auto& d) { return d.StoreCalibration(); },
         0x40,
         0x53,
         3,
         0,
         0,
         {},
         [](auto&) {}},
        {"ClearCalibration",
         [](auto& d) { return d.ClearCalibration(); },
         0x40,
         0x53,
         0xFF,
         0,
         0,
         {},
         [](auto&) {}},
    };
}

// Each request on the wire, its effect on status 0, and no effect on a device failure or a time-out.
TEST_P(PiroxDeviceTest, EachRequestAndItsCachedField) {
    for (const auto& c : RequestCases()) {
        for (const int8_t failure : {int8_t(0), int8_t(-5), int8_t(-100)}) {
            SCOPED_TRACE(std::string(c.name) + " answer " + std::to_string(failure));
            TearDown();
            device = nullptr;
            connects = 0;
            target.override = nullptr;
            Connect(17);
            if (c.prepare) c.prepare(*device);
            peer->requests.clear();
            const TCached before = Snapshot(*device);
            target.override = [&](const TPeerRequest& r) -> std::optional<std::vector<Bytes>> {
                if (failure == -100) return std::vector<Bytes>{};
                return std::vector<Bytes>{peer->Answer(r, failure, failure == 0 ? c.answer : Bytes{})};
            };
            if (failure == -100) device->SetRequestTimeout(40);
            const TVeltoStatus status = c.op(*device);
            ASSERT_EQ(peer->requests.size(), 1u);
            const VENDOR_REQUEST& h = peer->requests[0].header;
            EXPECT_EQ(h.bmRequestType, c.bmRequestType);
            EXPECT_EQ(h.bRequest, c.bRequest);
            EXPECT_EQ(h.wValue, c.wValue);
            EXPECT_EQ(h.wIndex, c.wIndex);
            EXPECT_EQ(h.wLength, c.wLength);
            if (!c.written.empty()) EXPECT_EQ(peer->requests[0].data, c.written);
            if (failure == 0) {
                EXPECT_EQ(status, VR_OK);
                c.checkOk(*device);
            } else {
                EXPECT_EQ(status, failure);
                EXPECT_TRUE(Snapshot(*device) == before);
            }
        }
    }
}

// A read answered with a length other than the asked one fails and stores nothing, over either link.
TEST_P(PiroxDeviceTest, WrongAnswerLengthsFail) {
    Connect(17);
    const struct {
        const char* name;
        std::function<TVeltoStatus()> op;
        uint8_t bRequest;
        uint16_t wIndex;
    } reads[] = {
        {"GetLane", [&] { return device->GetLane(nullptr); }, 0x85, 0},
        {"GetLightBrightness", [&] { return device->GetLightBrightness(nullptr); }, 0x60, 0},
        {"GetSemaphores", [&] { return device->GetSemaphores(); }, 0x61, 0},
        {"GetSaveShotsToSession", [&] { return device->GetSaveShotsToSession(nullptr); }, 0x83, 3},
        {"GetKeepAlivePeriodMs",
         [&] {
             uint16_t p;
             return device->GetKeepAlivePeriodMs(p);
         },
         0xB6, 1},
        {"GetSessionInfo",
         [&] {
             TUserPiroxSessionInfo i;
             return device->GetSessionInfo(i);
         },
         0x83, 0},
    };
    for (const auto& r : reads) {
        for (size_t len : {size_t(0), size_t(1)}) {
            SCOPED_TRACE(std::string(r.name) + " " + std::to_string(len));
            Answer(r.bRequest, r.wIndex, [&](const TPeerRequest& q) {
                return std::vector<Bytes>{
                    peer->Answer(q, 0, Bytes(len == 1 && q.header.wLength == 1 ? 0 : len, 0x77))};
            });
            const TCached before = Snapshot(*device);
            EXPECT_EQ(r.op(), VR_FAILED);
            EXPECT_TRUE(Snapshot(*device) == before);
        }
    }
}

TEST_P(PiroxDeviceTest, TargetSensors) {
    Connect(17);
    Answer(0x54, 0, [&](const TPeerRequest& q) {
        Bytes points(40);
        for (size_t i = 0; i < 10; ++i) {
            const float v = float(i);
            std::memcpy(points.data() + 4 * i, &v, 4);
        }
        return std::vector<Bytes>{peer->Answer(q, 0, points)};
    });
    std::vector<TFPoint> sensors(3);
    const TVeltoStatus status = device->GetTargetSensors(sensors);
    EXPECT_EQ(peer->requests.back().header.wLength, 128);
    if (link() == TLink::Tcp) {
        // The stream link takes any length up to the asked one: 40 bytes are 5 points.
        EXPECT_EQ(status, VR_OK);
        ASSERT_EQ(sensors.size(), 5u);
        EXPECT_EQ(sensors[4], (TFPoint{8, 9}));
    } else {
        EXPECT_EQ(status, VR_FAILED);
        EXPECT_TRUE(sensors.empty());
    }
}

TEST_P(PiroxDeviceTest, FirmwareGatesRefuseWithoutTraffic) {
    Connect(7);
    ASSERT_EQ(device->SetSemaphores(true, true), VR_NOT_SUPPORTED);
    const struct {
        const char* name;
        uint16_t fw;
        std::function<TVeltoStatus()> op;
    } gated[] = {
        {"GetSemaphores", 7, [&] { return device->GetSemaphores(); }},
        {"SetSemaphores", 7, [&] { return device->SetSemaphores(true, false); }},
        {"RelayStart", 16, [&] { return device->RelayStart(3); }},
        {"RelayStop", 16, [&] { return device->RelayStop(); }},
        {"SetLegacyFormat", 16, [&] { return device->SetLegacyFormat(false); }},
        {"ReadSession", 16, [&] { return device->ReadSession(); }},
    };
    for (const auto& g : gated) {
        SCOPED_TRACE(g.name);
        TearDown();
        connects = 0;
        Connect(g.fw);
        EXPECT_EQ(g.op(), VR_NOT_SUPPORTED);
        EXPECT_TRUE(peer->requests.empty());
    }
    bool legacy = false;
    EXPECT_EQ(device->GetLegacyFormat(legacy), VR_OK);
    EXPECT_TRUE(legacy);
    EXPECT_TRUE(peer->requests.empty());
}

TEST_P(PiroxDeviceTest, GetSemaphoresRefusalClearsTheLamps) {
    Connect(8);
    ASSERT_EQ(device->SetSemaphores(true, true), VR_OK);
    TearDown();
    connects = 0;
    Connect(8);
    ASSERT_EQ(device->SetSemaphores(true, true), VR_OK);
    // The firmware cannot change under a link; emulate an older target on a new link.
    TearDown();
    connects = 0;
    target.fw = 7;
    Connect(7);
    EXPECT_FALSE(device->GreenSemaphore());  // cleared by the startup's refused read
    EXPECT_FALSE(device->RedSemaphore());
}

TEST_F(PiroxNoLinkTest, NotConnected) {
    device = CreateChildDevice<TVeltoPiroxDevice>(&owner);
    EXPECT_EQ(device->SetLane(3), VR_NO_PHY);
    EXPECT_EQ(device->Lane(), 0);
    EXPECT_EQ(device->HardwareAddress(), "");
    EXPECT_EQ(device->ModelType(), "PX-230");
    EXPECT_EQ(device->ModelDescription(), "VELTO Pirox");
    EXPECT_EQ(device->DeveloperName(), "PIROX");
    EXPECT_FALSE(device->CanChangeRegions());
    EXPECT_EQ(device->Subscribe(), VR_NOT_SUPPORTED);
    EXPECT_EQ(device->Unsubscribe(), VR_NOT_SUPPORTED);
    EXPECT_EQ(device->Session().MemorySize(), kPiroxSessionMemorySize);
    EXPECT_FALSE(device->Session().Active());
    EXPECT_TRUE(device->SendResultEnabled());
    EXPECT_EQ(device->AccessLevel(), 0);  // until a level is granted
}

TEST_P(PiroxDeviceTest, StartupReadsEverythingAndRecordsTheOrder) {
    target.lane = 11;
    target.brightness = 90;
    target.saveShots = 1;
    target.log.AddItemRelayStart(FILETIME::FromValue(1), 5);
    target.log.AddItemBib(FILETIME::FromValue(2), 33);
    std::vector<std::pair<uint8_t, uint16_t>> order;
    target.override = [&](const TPeerRequest& r) -> std::optional<std::vector<Bytes>> {
        order.emplace_back(r.header.bRequest, r.header.wIndex);
        return std::nullopt;
    };
    Connect(17);
    EXPECT_EQ(device->StartupInfoStatus(), VR_OK);
    const std::vector<std::pair<uint8_t, uint16_t>> expected{{0x50, 0}, {0x41, 0}, {0x85, 0}, {0x60, 0},
                                                             {0x61, 0}, {0x83, 3}, {0x83, 0}, {0x83, 2}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(device->Lane(), 11);
    EXPECT_EQ(device->LightBrightness(), 90);
    EXPECT_EQ(device->FirmwareVersion(), 17);
    EXPECT_TRUE(device->Session().Active());
    EXPECT_EQ(device->Session().Uuid(), target.log.Uuid());
    EXPECT_EQ(device->Session().CurrentRelay(), 5);
    EXPECT_EQ(device->Session().Bib(), 33);
    EXPECT_EQ(device->HardwareAddress(), "127.0.0.1:" + std::to_string(peer->Port()));
}

TEST_P(PiroxDeviceTest, StartupGoesOnPastDeviceFailures) {
    std::vector<uint8_t> codes;
    target.override = [&](const TPeerRequest& r) -> std::optional<std::vector<Bytes>> {
        codes.push_back(r.header.bRequest);
        if (r.header.bRequest == 0x85) return std::vector<Bytes>{peer->Answer(r, -5, {})};
        return std::nullopt;
    };
    Connect(7);  // semaphores and the session read are refused by the firmware gate
    EXPECT_EQ(device->StartupInfoStatus(), VR_OK);
    EXPECT_EQ(codes, (std::vector<uint8_t>{0x50, 0x41, 0x85, 0x60, 0x83}));
    EXPECT_EQ(device->LightBrightness(), 70);
}

TEST_P(PiroxDeviceTest, StartupStopsAtLinkFailure) {
    std::vector<uint8_t> codes;
    target.override = [&](const TPeerRequest& r) -> std::optional<std::vector<Bytes>> {
        codes.push_back(r.header.bRequest);
        if (r.header.bRequest == 0x85) return std::vector<Bytes>{};  // no answer: time-out
        return std::nullopt;
    };
    Connect(17);
    EXPECT_EQ(device->StartupInfoStatus(), VR_TIMEOUT);
    EXPECT_EQ(codes, (std::vector<uint8_t>{0x50, 0x41, 0x85}));
    EXPECT_TRUE(device->Connected());
}

// The target's log read in pieces: the offsets, and the whole log replayed into the local one.
TEST_P(PiroxDeviceTest, ReadSessionPieceOffsets) {
    target.saveShots = 1;
    for (int i = 0; i < 125; ++i)
        target.log.AddItemValidShot(float(i), 1, FILETIME::FromValue(uint64_t(i)));
    ASSERT_EQ(target.log.BinarySize(), 2500u);
    Connect(17);
    std::vector<std::pair<uint16_t, uint16_t>> pieces;  // wValue, wLength
    target.override = [&](const TPeerRequest& r) -> std::optional<std::vector<Bytes>> {
        if (r.header.bRequest == 0x83 && r.header.wIndex == 2)
            pieces.emplace_back(r.header.wValue, r.header.wLength);
        return std::nullopt;
    };
    device->Session().Clear();
    std::vector<std::pair<uint32_t, uint32_t>> progress;  // done, total after each piece
    ASSERT_EQ(device->ReadSession([&](uint32_t done, uint32_t total) { progress.emplace_back(done, total); }),
              VR_OK);
    if (link() == TLink::Tcp) {
        EXPECT_EQ(pieces, (std::vector<std::pair<uint16_t, uint16_t>>{{0, 1024}, {4, 1024}, {8, 452}}));
        EXPECT_EQ(progress,
                  (std::vector<std::pair<uint32_t, uint32_t>>{{1024, 2500}, {2048, 2500}, {2500, 2500}}));
    } else {
        // Over datagrams a piece and its 10-byte header must fit one 1024-byte datagram.
        EXPECT_EQ(pieces,
                  (std::vector<std::pair<uint16_t, uint16_t>>{{0, 768}, {3, 768}, {6, 768}, {9, 196}}));
    }
    EXPECT_EQ(device->Session().MemorySize(), kPiroxSessionMemorySize);
    EXPECT_TRUE(std::equal(target.log.Memory().begin(), target.log.Memory().begin() + 32 + 2500,
                           device->Session().Memory().begin()));
    EXPECT_EQ(device->Session().SessionIndex(), 125);
    EXPECT_EQ(device->Session().ToJson(), target.log.ToJson());
}

TEST_P(PiroxDeviceTest, ReadSessionFailuresLeaveTheLocalLog) {
    for (int i = 0; i < 100; ++i)
        target.log.AddItemInvalidShot(FILETIME::FromValue(uint64_t(i)));
    Connect(17);
    device->Session().SetActive(true);
    device->Session().AddItemBib(FILETIME{}, 3);
    const auto before =
        std::vector<uint8_t>(device->Session().Memory().begin(), device->Session().Memory().end());
    const struct {
        const char* name;
        int8_t status;
        int lengthCut;
        TVeltoStatus expected;
    } cases[] = {{"device failure on a piece", -7, 0, -7}, {"short piece", 0, 1, VR_FAILED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int piece = 0;
        target.override = [&](const TPeerRequest& r) -> std::optional<std::vector<Bytes>> {
            if (r.header.bRequest != 0x83 || r.header.wIndex != 2 || ++piece < 2) return std::nullopt;
            return std::vector<Bytes>{
                peer->Answer(r, c.status, Bytes(c.status ? 0 : r.header.wLength - c.lengthCut))};
        };
        EXPECT_EQ(device->ReadSession(), c.expected);
        EXPECT_EQ(std::vector<uint8_t>(device->Session().Memory().begin(), device->Session().Memory().end()),
                  before);
    }
    // An empty target log leaves the local one too.
    target.override = nullptr;
    target.log.Clear();
    EXPECT_EQ(device->ReadSession(), VR_OK);
    EXPECT_EQ(device->Session().BinarySize(), 1200u + 14);  // the startup's copy plus the bib
    // A size the offset field cannot address is refused before any piece is read.
    target.override = [&](const TPeerRequest& r) -> std::optional<std::vector<Bytes>> {
        if (r.header.bRequest != 0x83 || r.header.wIndex != 0) return std::nullopt;
        const TUserPiroxSessionInfo info{GUID{}, FILETIME{}, 0xFFFFFFF0u};
        return std::vector<Bytes>{peer->Answer(r, 0, RecordBytes(info))};
    };
    peer->requests.clear();
    EXPECT_EQ(device->ReadSession(), VR_FAILED);
    EXPECT_EQ(peer->requests.size(), 1u);
}

// A log larger than the session memory is not read, neither at connect nor when asked for: only
// its size is, and the device says the log is unreadable. One that just fits is read.
TEST_P(PiroxDeviceTest, ReadSessionTakesNoLogLargerThanTheSessionMemory) {
    uint32_t announced = kPiroxSessionReadableSize + 1;
    target.override = [&](const TPeerRequest& r) -> std::optional<std::vector<Bytes>> {
        if (r.header.bRequest != 0x83 || r.header.wIndex != 0) return std::nullopt;
        const TUserPiroxSessionInfo info{kNewUuid, FILETIME{}, announced};
        return std::vector<Bytes>{peer->Answer(r, 0, RecordBytes(info))};
    };
    std::vector<std::pair<uint8_t, uint16_t>> order;
    auto log = target.override;
    target.override = [&, log](const TPeerRequest& r) {
        order.emplace_back(r.header.bRequest, r.header.wIndex);
        return log(r);
    };
    Connect(17);
    // The startup read the size, skipped the log and went on as after any refused step.
    EXPECT_EQ(device->StartupInfoStatus(), VR_OK);
    EXPECT_EQ(order.back(), (std::pair<uint8_t, uint16_t>{0x83, 0}));
    EXPECT_TRUE(device->SessionUnreadable());
    const struct {
        const char* name;
        uint32_t size;
        TVeltoStatus expected;
        bool unreadable;
    } cases[] = {
        {"one byte more than the memory holds", kPiroxSessionReadableSize + 1, VR_BUFFER_TOO_SMALL, true},
        {"the whole memory", kPiroxSessionReadableSize, VR_OK, false},
        {"as much as the offsets can address", kPiroxSessionMaxSize, VR_BUFFER_TOO_SMALL, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        announced = c.size;
        order.clear();
        const GUID before = device->Session().Uuid();
        EXPECT_EQ(device->ReadSession(), c.expected);
        EXPECT_EQ(device->SessionUnreadable(), c.unreadable);
        if (c.unreadable) {
            EXPECT_EQ(order.size(), 1u);  // the size only
            EXPECT_EQ(device->Session().Uuid(), before);
        } else {
            EXPECT_GT(order.size(), 100u);
            EXPECT_EQ(device->Session().Uuid(), kNewUuid);
        }
    }
}

// A worn checksum byte loses nothing: every item read is kept (and the counters follow them all).
TEST_P(PiroxDeviceTest, ReadSessionWithBadChecksumKeepsEveryItem) {
    target.log.AddItemRelayStart(FILETIME::FromValue(1), 2);
    target.log.AddItemValidShot(1, 2, FILETIME::FromValue(2));
    target.log.AddItemBib(FILETIME::FromValue(3), 4);
    Connect(17);
    target.override = [&](const TPeerRequest& r) -> std::optional<std::vector<Bytes>> {
        if (r.header.bRequest != 0x83 || r.header.wIndex != 2) return std::nullopt;
        Bytes piece(r.header.wLength);
        target.log.GetBinaryData(piece, 0);
        piece[13 + 19] ^= 0x40;  // the shot's checksum byte
        return std::vector<Bytes>{peer->Answer(r, 0, piece)};
    };
    device->Session().SetActive(true);
    EXPECT_EQ(device->ReadSession(), VR_OK);
    EXPECT_EQ(device->Session().BinarySize(), 13u + 20 + 14);
    EXPECT_EQ(device->Session().BadChecksumCount(), 1u);
    EXPECT_EQ(device->Session().CurrentRelay(), 2);
    EXPECT_EQ(device->Session().SessionIndex(), 1);
    EXPECT_EQ(device->Session().Bib(), 4);
    const auto items = device->Session().ToJson()["Items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0].contains("ChecksumError"));
    EXPECT_EQ(items[1]["ChecksumError"], true);
    EXPECT_FALSE(items[2].contains("ChecksumError"));
}

// A 1024-byte piece over the datagram link needs 1034 bytes: a target that splits the packet
// over two datagrams is read whole; one oversized datagram is never taken truncated.
TEST_F(PiroxUdpDeviceTest, LargeAnswersOverDatagrams) {
    Connect(17);
    Bytes data(1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    Answer(0x83, 2, [&](const TPeerRequest& q) {
        const Bytes whole = peer->Answer(q, 0, data);
        return std::vector<Bytes>{Bytes(whole.begin(), whole.begin() + 600),
                                  Bytes(whole.begin() + 600, whole.end())};
    });
    Bytes got(1024);
    EXPECT_EQ(device->VendorRequestRead(got.data(), 1024, 0x83, 0, 2), 1024);
    EXPECT_EQ(got, data);
    Answer(0x83, 2, [&](const TPeerRequest& q) { return std::vector<Bytes>{peer->Answer(q, 0, data)}; });
    device->SetRequestTimeout(100);
    std::fill(got.begin(), got.end(), 0);
    EXPECT_EQ(device->VendorRequestRead(got.data(), 1024, 0x83, 0, 2), VR_TIMEOUT);
    EXPECT_EQ(got, Bytes(1024, 0));
}

TEST_P(PiroxDeviceTest, PushedShotsOfBothFormsAreReportedAndLogged) {
    Connect(17);
    device->Session().SetActive(true);
    Push(PACKET_TYPE_DATA, 2, BinaryShotRecord(3, 0, 86400, 1.5f, -2.f));
    Push(PACKET_TYPE_DATA, 2, BinaryShotRecord(4, 1, 86400, ShotNaN(), 0));
    Push(PACKET_TYPE_DATA, 5, TextBytes(R"({"Sighting":1,"Index":4,"X":0.5,"Y":0.25,"Time":0})"));
    Push(PACKET_TYPE_DATA, 5, TextBytes(R"([1,2])"));          // no object: no shot
    Push(PACKET_TYPE_DATA, 5, TextBytes(R"({"Relay":1.5})"));  // not an integer: no shot
    Push(PACKET_TYPE_DATA, 2, Bytes(15, 0));                   // too short: no shot
    Push(PACKET_TYPE_DATA, 9, Bytes(16, 0));                   // unknown attribute
    ASSERT_TRUE(WaitFor([&] { return shots.size() >= 3; }));
    Pump(30);
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_EQ(shots[0].IndexMatch, 3);
    EXPECT_EQ(shots[0].X, 1.5f);
    EXPECT_EQ(shots[1].IndexMatch, -1);
    EXPECT_TRUE(shots[1].Miss);
    EXPECT_TRUE(shots[2].Sighting);
    EXPECT_EQ(shots[2].IndexSighting, 4);
    const auto j = device->Session().ToJson();
    ASSERT_EQ(j["Items"].size(), 3u);
    EXPECT_EQ(j["Items"][0]["Type"], 1);
    EXPECT_EQ(j["Items"][0]["Time"], 116444736000000000ull + 86400ull * 10000000ull);
    EXPECT_EQ(j["Items"][1]["Type"], 2);  // the miss is logged as an invalid shot
    EXPECT_EQ(j["Items"][2]["Type"], 1);
    EXPECT_EQ(j["Items"][2]["Time"], 0);
    // An inactive log reports shots but does not record them.
    device->Session().SetActive(false);
    Push(PACKET_TYPE_DATA, 2, BinaryShotRecord(5, 0, 0, 1, 1));
    ASSERT_TRUE(WaitFor([&] { return shots.size() == 4; }));
    EXPECT_EQ(device->Session().BinarySize(), 52u);
}

// The wait for an answer pumps events: a shot pushed between a request and its answer is reported
// and logged, and the answer still completes the request.
TEST_P(PiroxDeviceTest, ShotPushedDuringARequestWait) {
    Connect(17);
    device->Session().SetActive(true);
    int shotsDuringWait = -1;
    device->OnShot = [&](QObject*, const TVeltoShotInfo& shot) {
        shots.push_back(shot);
        shotsDuringWait = device->Phy()->IsRequestPending() ? 1 : 0;
    };
    Answer(0x85, 0, [&](const TPeerRequest& q) {
        return std::vector<Bytes>{PushedPacket(link(), PACKET_TYPE_DATA, 2, BinaryShotRecord(1, 0, 5, 2, 3)),
                                  peer->Answer(q, 0, {})};
    });
    EXPECT_EQ(device->SetLane(9), VR_OK);
    EXPECT_EQ(device->Lane(), 9);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shotsDuringWait, 1);
    EXPECT_EQ(device->Session().SessionIndex(), 1);
    // The same during a session command: the shot lands before the command's own item.
    Answer(0x83, 8, [&](const TPeerRequest& q) {
        return std::vector<Bytes>{PushedPacket(link(), PACKET_TYPE_DATA, 5, TextBytes(R"({"X":1,"Y":1})")),
                                  peer->Answer(q, 0, {})};
    });
    EXPECT_EQ(device->NextPhase(), VR_OK);
    const auto items = device->Session().ToJson()["Items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1]["Type"], 1);
    EXPECT_EQ(items[2]["Type"], 5);
}

TEST_P(PiroxDeviceTest, RawDataDisconnectEventAndFailingHandlers) {
    Connect(17);
    std::vector<std::pair<int, Bytes>> raw;
    int disconnectEvents = 0;
    device->OnRawData = [&](QObject*, const uint8_t* d, uint32_t n) { raw.emplace_back(1, Bytes(d, d + n)); };
    device->OnRawMultipleCaptureData = [&](QObject*, const uint8_t* d, uint32_t n) {
        raw.emplace_back(3, Bytes(d, d + n));
        throw std::runtime_error("handler failed");
    };
    device->OnDisconnectEvent = [&](QObject* sender) {
        EXPECT_EQ(sender, device);
        ++disconnectEvents;
    };
    device->OnShot = [&](QObject*, const TVeltoShotInfo& s) {
        shots.push_back(s);
        throw std::runtime_error("handler failed");
    };
    Push(PACKET_TYPE_DATA, 1, Bytes{1, 2, 3});
    Push(PACKET_TYPE_DATA, 3, Bytes{4, 5});
    Push(PACKET_TYPE_DATA, 2, BinaryShotRecord(1, 0, 0, 1, 1));
    Push(PACKET_TYPE_EVENT, 0x11, Bytes{});
    Push(PACKET_TYPE_EVENT, 0xF0, Bytes{});
    Push(PACKET_TYPE_DATA, 1, Bytes{6});
    ASSERT_TRUE(WaitFor([&] { return raw.size() == 3; }));
    EXPECT_EQ(raw[0], (std::pair<int, Bytes>{1, {1, 2, 3}}));
    EXPECT_EQ(raw[1], (std::pair<int, Bytes>{3, {4, 5}}));
    EXPECT_EQ(shots.size(), 1u);
    EXPECT_EQ(disconnectEvents, 1);
    // The event does not close the link itself.
    EXPECT_TRUE(device->Connected());
    EXPECT_EQ(device->SetLane(2), VR_OK);
}

TEST_P(PiroxDeviceTest, CalibrationReadAndWrite) {
    Connect(17);
    std::vector<TVeltoPiroxCalibrationPoint> stored;
    for (uint16_t i = 0; i < 5; ++i)
        stored.push_back({float(i), float(-i), {i, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, uint16_t(100 + i)}});
    int failAt = -1;
    int8_t failStatus = 0;
    std::vector<std::pair<uint16_t, Bytes>> writes;  // wValue and data of the calibration writes
    target.override = [&](const TPeerRequest& r) -> std::optional<std::vector<Bytes>> {
        if (r.header.bRequest != 0x53) return std::nullopt;
        writes.emplace_back(r.header.wValue, r.data);
        if (failAt >= 0 && int(writes.size()) - 1 == failAt)
            return failStatus == -100 ? std::vector<Bytes>{}
                                      : std::vector<Bytes>{peer->Answer(r, failStatus, {})};
        if (r.header.wValue == 0)
            return std::vector<Bytes>{peer->Answer(r, 0, Bytes{uint8_t(stored.size()), 0})};
        if (r.header.wValue == 1)
            return std::vector<Bytes>{peer->Answer(r, 0, RecordBytes(stored.at(r.header.wIndex)))};
        return std::vector<Bytes>{peer->Answer(r, 0, {})};
    };
    TVeltoPiroxCalibration cal;
    ASSERT_EQ(device->GetCalibration(cal), VR_OK);
    ASSERT_EQ(cal.Count(), 5);
    EXPECT_EQ(cal.get_Point(4), stored[4]);

    // Reading point 2 of 5 fails: that status, and the list keeps its content.
    writes.clear();
    failAt = 3;
    failStatus = -6;
    TVeltoPiroxCalibration kept;
    kept.AddPoint(9, 9, {});
    EXPECT_EQ(device->GetCalibration(kept), -6);
    ASSERT_EQ(kept.Count(), 1);
    EXPECT_EQ(kept.get_Point(0).x, 9.f);

    // An empty target list reads as an empty calibration.
    failAt = -1;
    stored.clear();
    EXPECT_EQ(device->GetCalibration(kept), VR_OK);
    EXPECT_EQ(kept.Count(), 0);

    // Writing: clear, each point, store.
    writes.clear();
    EXPECT_EQ(device->SetCalibration(cal), VR_OK);
    ASSERT_EQ(writes.size(), 7u);
    EXPECT_EQ(writes.front().first, 0xFF);
    EXPECT_EQ(writes[1].first, 2);
    EXPECT_EQ(writes[1].second, RecordBytes(cal.get_Point(0)));
    EXPECT_EQ(writes.back().first, 3);

    // An empty list: clear then store.
    writes.clear();
    EXPECT_EQ(device->SetCalibration(TVeltoPiroxCalibration{}), VR_OK);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].first, 0xFF);
    EXPECT_EQ(writes[1].first, 3);

    // The second point times out: no further point and no store.
    writes.clear();
    failAt = 2;
    failStatus = -100;
    // The points before it are answered: the time-out is short for the lost answer only, not so
    // short that an answered point could miss it.
    device->SetRequestTimeout(1000);
    EXPECT_EQ(device->SetCalibration(cal), VR_TIMEOUT);
    EXPECT_EQ(writes.size(), 3u);
    device->SetRequestTimeout(kDefaultRequestTimeout);
    // A refused clear stops before any point.
    writes.clear();
    failAt = 0;
    failStatus = -3;
    EXPECT_EQ(device->SetCalibration(cal), -3);
    EXPECT_EQ(writes.size(), 1u);
}

TEST_P(PiroxDeviceTest, AccessLevelKeysComeFromTheUserKeyFile) {
    TTestKeyFile keys;
    const TEA_KEY key96{0xa5a5a5a5, 0x5a5a5a5a, 0x0f0f0f0f, 0xf0f0f0f0};
    const uint32_t challenge = 0x1234ABCD;
    bool granted = false;
    target.override = [&](const TPeerRequest& r) -> std::optional<std::vector<Bytes>> {
        if (r.header.bRequest != 0xB5) return std::nullopt;
        if (r.header.IsInput()) return std::vector<Bytes>{peer->Answer(r, 0, RecordBytes(challenge))};
        uint32_t response = 0;
        std::memcpy(&response, r.data.data(), 4);
        granted = response == TEAResponse(challenge, key96);
        return std::vector<Bytes>{peer->Answer(r, granted ? 0 : -2, {})};
    };
    Connect(17);
    EXPECT_EQ(device->SetAccessLevel(0x60), VR_OK);
    EXPECT_TRUE(granted);
    EXPECT_EQ(device->AccessLevel(), 0x60);
}

TEST_P(PiroxDeviceTest, WithoutKeyFileNoLevelIsAsked) {
    Connect(17);
    EXPECT_EQ(device->SetAccessLevel(0xF0), VR_FAILED);
    EXPECT_TRUE(peer->requests.empty());
}

INSTANTIATE_TEST_SUITE_P(Links, PiroxDeviceTest, ::testing::Values(TLink::Tcp, TLink::Udp), TLinkParamName());

// The session socket of the datagram transport.
TEST(PiroxUdpPhy, SessionSocket) {
    App();
    QObject owner;
    TFakePeer peer(TLink::Udp);
    peer.responder = [&](const TPeerRequest& r) {
        return std::vector<Bytes>{peer.Answer(r, 0, Bytes(r.header.IsInput() ? r.header.wLength : 0))};
    };
    auto* device = CreateChildDevice<TVeltoPiroxDevice>(&owner);
    auto* phy = new TVeltoPiroxUdpPhyDevice(device, Loopback(), peer.Port());
    EXPECT_NE(phy->SessionUdpPort(), 0);
    EXPECT_FALSE(phy->SessionUdp().Started());
    device->ConnectTo(phy);
    ASSERT_TRUE(device->Open());
    EXPECT_TRUE(phy->SessionUdp().Started());
    EXPECT_EQ(device->ConnectionType(), TVeltoDeviceConnectionType::ConnectionTypeUdp);
    EXPECT_EQ(device->SessionPieceSize(), kPiroxSessionPieceUdp);
    // A datagram to the session port reaches nothing of the device.
    int shotsSeen = 0;
    device->OnShot = [&](QObject*, const TVeltoShotInfo&) { ++shotsSeen; };
    const uint32_t receivedBefore = phy->TotalReceived();
    QUdpSocket stranger;
    const Bytes shot = PushedPacket(TLink::Udp, PACKET_TYPE_DATA, 2, BinaryShotRecord(1, 0, 0, 1, 1));
    stranger.writeDatagram(reinterpret_cast<const char*>(shot.data()), qint64(shot.size()),
                           QHostAddress::LocalHost, phy->SessionUdpPort());
    ASSERT_TRUE(WaitFor([&] { return phy->SessionUdp().HandOvers() == 1; }));
    Pump(10);
    EXPECT_EQ(shotsSeen, 0);
    EXPECT_EQ(phy->TotalReceived(), receivedBefore);  // the session socket counts for nothing
    EXPECT_EQ(device->SetLane(1), VR_OK);
    device->Disconnect();
    EXPECT_FALSE(device->Connected());
    delete device;
}

// Both sockets of the transport on an address that no interface has (TEST-NET-1; a bind sends
// nothing): the session socket gets no port and no thread, the link does not come up, and
// closing and freeing it return at once.
TEST(PiroxUdpPhy, SocketsThatCannotBeBoundNeitherOpenNorBlock) {
    App();
    TWatchdog watchdog("PiroxUdpPhy.SocketsThatCannotBeBoundNeitherOpenNorBlock");
    constexpr uint32_t kForeignAddress = 0xC0000201;
    QObject owner;
    auto* device = CreateChildDevice<TVeltoPiroxDevice>(&owner);
    int connects = 0;
    device->OnConnect = [&](QObject*) { ++connects; };
    auto* phy = new TVeltoPiroxUdpPhyDevice(device, Loopback(), 9, kForeignAddress);
    EXPECT_EQ(phy->SessionUdpPort(), 0);
    device->ConnectTo(phy);
    EXPECT_FALSE(device->Open());
    EXPECT_FALSE(phy->SessionUdp().Started());
    EXPECT_EQ(connects, 0);
    EXPECT_FALSE(device->Connected());
    device->Disconnect();
    delete device;
    Pump(20);
}

}  // namespace
}  // namespace quorvalix::test
