/*
 * Tests the USB transport against fake OS and WinUSB tables: cutting framed packets out of a FIFO,
 * walking the own driver's typed-record read stream, the own driver's control-request and IOCTL
 * layout, WinUSB control transfers and pipe readers, and a logical device sitting on a
 * TVeltoUsbPhyDevice. The helpers build raw bytes. UsbPacket makes a packet header followed by its
 * data, Record makes a type byte and a 4-byte little-endian length ahead of a payload, and Concat
 * joins them. The OwnDriver fixture answers IOCTLs by code from its version, descriptor and
 * readAnswer fields, so tests change those fields before constructing the device. Tests that wait
 * on reader threads poll with PumpUntil instead of sleeping.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/velto_devices_pirox.h"
#include "tests/usb/usb_fakes.h"
#include "usb/velto_devices_usb.h"

namespace quorvalix {
namespace {

using test::PumpUntil;
using test::TFakeUsbOs;
using test::TFakeWinUsb;
using Bytes = std::vector<uint8_t>;

// Used both as the path the fakes are opened with and as the expected hardware address; it has the
// /dev/bus/usb/BBB/DDD shape named in the open error text tested at the end.
constexpr const char* kPath = "/dev/bus/usb/001/004";

// The header fields are filled one by one and the struct is copied raw, so the bytes follow the
// struct's in-memory layout, which is the layout CutUsbPacket reads back.
Bytes UsbPacket(uint8_t type, int8_t status, uint8_t bRequest, const Bytes& data, uint16_t index = 0) {
    USB_PACKET_HEADER h;
    h.wPacketIndex = index;
    h.bPacketType = type;
    h.Status = status;
    // Fixed to 0xC0 for every built packet; the cutter tests check only bRequest, which comes back
    // as bAttribute.
    h.bmRequestType = 0xC0;
    h.bRequest = bRequest;
    // wLength gives the data count the cutter waits for; for an empty data vector it is 0.
    h.wLength = uint16_t(data.size());
    Bytes out(sizeof h);
    // The cutter test shows this header as 8 bytes: 7 written bytes are not enough for a header,
    // while 7 + 1 bytes are.
    std::memcpy(out.data(), &h, sizeof h);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The explicit length may disagree with the payload size, which lets the walk tests describe
// records whose length runs past the block or is absurd.
Bytes Record(uint8_t type, const Bytes& payload, uint32_t length) {
    Bytes out{type};
    // Little-endian, low byte first; a length of 3 gives 03 00 00 00, and 0xFFFFFFFF gives four
    // 0xFF bytes.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(length >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
// Normal case, where the declared length matches the payload, so the record occupies 5 +
// payload.size() bytes.
Bytes Record(uint8_t type, const Bytes& payload) {
    return Record(type, payload, uint32_t(payload.size()));
}
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- Packet cutting ---------------------------------------------------------------------------------

TEST(UsbPacketCutter, WaitsForTheWholePacket) {
    // 65792 is only a capacity; the test fills at most 18 bytes, 8 of header and 10 of data.
    TFifo fifo;
    fifo.SetSize(65792);
    // sync true marks the first packet since open, the one whose status is checked; see
    // UsbPacketFirstStatus.
    bool sync = true;
    TVeltoDevicePhyFifoPacketHeader header;
    Bytes data;
    const Bytes packet = UsbPacket(PACKET_TYPE_ANSWER, 0, 0x85, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 7);
    // 7 bytes are one short of the header, so the cut must refuse and leave them in place.
    fifo.Write(packet.data(), 7);
    EXPECT_FALSE(CutUsbPacket(fifo, sync, header, data));  // not even a header
    // One more byte completes the 8-byte header, and 5 data bytes follow while wLength asks for
    // 10.
    fifo.Write(packet.data() + 7, 1 + 5);
    EXPECT_FALSE(CutUsbPacket(fifo, sync, header, data));  // header and 5 of 10 data bytes
    // The two failed cuts consumed nothing: 7 + 6 = 13 bytes are still queued.
    EXPECT_EQ(fifo.Count(), 13);
    fifo.Write(packet.data() + 13, 5);
    ASSERT_TRUE(CutUsbPacket(fifo, sync, header, data));
    EXPECT_EQ(data, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(header.wPacketSize, 10);
    EXPECT_EQ(header.bPacketType, PACKET_TYPE_ANSWER);
    EXPECT_EQ(header.bAttribute, 0x85);  // the echoed request code
    // The header's 16-bit wPacketIndex of 7 is reported through the wider dwPacketIndex.
    EXPECT_EQ(header.dwPacketIndex, 7);
    EXPECT_EQ(fifo.Count(), 0);
    // A successful cut clears sync, so packets after this one are no longer status-checked.
    EXPECT_FALSE(sync);
}

// packets counts the successful CutUsbPacket calls over the two queued packets, and leftInFifo is
// the FIFO count after the loop ends.
struct TFirstPacketCase {
    const char* name;
    int8_t firstStatus;
    int8_t secondStatus;
    int packets;  // packets cut from the two
    int32_t leftInFifo;
};

class UsbPacketFirstStatus : public ::testing::TestWithParam<TFirstPacketCase> {};

// A negative status on the first packet since open empties the FIFO; later ones pass.
TEST_P(UsbPacketFirstStatus, OnlyTheFirstPacketIsChecked) {
    const auto& c = GetParam();
    TFifo fifo;
    fifo.SetSize(1024);
    bool sync = true;
    const Bytes both = Concat({UsbPacket(PACKET_TYPE_DATA, c.firstStatus, 1, {1, 2}),
                               UsbPacket(PACKET_TYPE_DATA, c.secondStatus, 2, {3})});
    fifo.Write(both.data(), int32_t(both.size()));
    TVeltoDevicePhyFifoPacketHeader header;
    Bytes data;
    int packets = 0;
    // Cuts until the FIFO holds no complete packet or the first-packet check empties it.
    while (CutUsbPacket(fifo, sync, header, data))
        ++packets;
    EXPECT_EQ(packets, c.packets);
    EXPECT_EQ(fifo.Count(), c.leftInFifo);
}

// FirstFailed cuts nothing and leaves 0 bytes, so the good second packet is discarded together
// with the bad first one. SecondFailedPasses cuts both packets despite status -5, because sync is
// already false by then.
INSTANTIATE_TEST_SUITE_P(Cases, UsbPacketFirstStatus,
                         ::testing::Values(TFirstPacketCase{"BothGood", 0, 0, 2, 0},
                                           TFirstPacketCase{"FirstFailed", -1, 0, 0, 0},
                                           TFirstPacketCase{"SecondFailedPasses", 0, -5, 2, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(UsbPacketCutter, EmptyPacketGivesNoData) {
    TFifo fifo;
    fifo.SetSize(64);
    // sync false skips the first-packet check, so the event's status plays no part here.
    bool sync = false;
    const Bytes p = UsbPacket(PACKET_TYPE_EVENT, 0, 3, {});
    fifo.Write(p.data(), int32_t(p.size()));
    TVeltoDevicePhyFifoPacketHeader header;
    // The vector starts non-empty so the test proves the cut clears it for a zero-length packet
    // and does not merely leave it alone.
    Bytes data{1};
    ASSERT_TRUE(CutUsbPacket(fifo, sync, header, data));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(header.wPacketSize, 0);
}

// ---- Read-stream walk -------------------------------------------------------------------------------

struct TWalkCase {
    const char* name;
    Bytes block;
    std::vector<std::pair<uint8_t, Bytes>> records;
    size_t walked;
};

class DriverReadStream : public ::testing::TestWithParam<TWalkCase> {};

TEST_P(DriverReadStream, Walk) {
    const auto& c = GetParam();
    std::vector<std::pair<uint8_t, Bytes>> seen;
    // The callback receives a span over the payload, which is copied here so it can be compared
    // after the walk.
    const size_t walked = WalkDriverReadStream(c.block, [&](uint8_t type, std::span<const uint8_t> payload) {
        seen.emplace_back(type, Bytes(payload.begin(), payload.end()));
    });
    EXPECT_EQ(seen, c.records);
    EXPECT_EQ(walked, c.walked);
}

// Worked counts with a 5-byte record header. DataThenEvent: 5+3 + 5+2 = 15.
// UnknownTypeEndsTheWalk: only the first 6-byte record counts, and 0x55 stops the walk even though
// a valid 0x44 follows. LengthPastTheEnd: the second record claims 3 bytes but carries 2, so 6.
// HugeLength: 0, with no callback. HeaderCutShort: 3 trailing bytes cannot hold a header, so 5.
// Empty: 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverReadStream,
    ::testing::Values(
        TWalkCase{"DataThenEvent",
                  Concat({Record(0x44, {1, 2, 3}), Record(0x88, {4, 5})}),
                  {{0x44, {1, 2, 3}}, {0x88, {4, 5}}},
                  15},
        TWalkCase{"UnknownTypeEndsTheWalk",
                  Concat({Record(0x44, {1}), Record(0x55, {2}), Record(0x44, {3})}),
                  {{0x44, {1}}},
                  6},
        TWalkCase{"LengthPastTheEnd", Concat({Record(0x44, {1}), Record(0x88, {2, 3}, 3)}), {{0x44, {1}}}, 6},
        TWalkCase{"HugeLength", Record(0x44, {1, 2}, 0xFFFFFFFF), {}, 0},
        TWalkCase{"HeaderCutShort", Concat({Record(0x88, {}), Bytes{0x44, 1, 0}}), {{0x88, {}}}, 5},
        TWalkCase{"Empty", {}, {}, 0}),
    [](const auto& info) { return info.param.name; });

// ---- Own driver --------------------------------------------------------------------------------------

// A device on the own driver: the WinUSB table is there but the device is not driven by it.
struct OwnDriver : ::testing::Test {
    // Fake OS whose driver lambda answers IOCTLs and records each call for the tests to inspect
    // through Ioctls().
    TFakeUsbOs os;
    // initialisable is cleared in the constructor, so Open goes to the own driver rather than
    // WinUSB.
    TFakeWinUsb winUsb;
    // Returned by the version IOCTL; 0 makes that IOCTL fail, and the DriverVersion cases set it
    // per case.
    uint16_t version = 0x216;
    // An 18-byte device descriptor; bytes 8-9 (0x24 0x12) read little-endian as vendor 0x1224, and
    // bytes 10-11 (0x34 0x56) as product 0x5634.
    Bytes descriptor =
        Bytes{18, 1, 0x00, 0x02, 0xFF, 0, 0, 64, 0x24, 0x12, 0x34, 0x56, 0x00, 0x01, 1, 2, 3, 1};
    // The answer to every control request that has an output buffer, truncated to the caller's out
    // size; 3 bytes, so a 5-byte read comes up short.
    Bytes readAnswer{7, 8, 9};

    OwnDriver() {
        winUsb.initialisable = false;
        os.driver = [this](const TFakeUsbOs::TIoctl& r, uint8_t* out) -> int {
            // Calls without an output buffer, such as plain vendor requests and writes, report
            // zero bytes back.
            if (!out) return 0;
            switch (r.code) {
                case 0x222204:
                    // -1 is the failure path the NoAnswer version case relies on.
                    if (version == 0) return -1;
                    std::memcpy(out, &version, 2);
                    return 2;
                case 0x222208:
                    // The copy is clipped to the requested out size, so a shortened descriptor
                    // vector yields a short answer, as in ShortDescriptorIsRefused.
                    std::memcpy(out, descriptor.data(), std::min<size_t>(r.outSize, descriptor.size()));
                    return int(std::min<size_t>(r.outSize, descriptor.size()));
                case 0x222000:
                    std::memcpy(out, readAnswer.data(), std::min<size_t>(r.outSize, readAnswer.size()));
                    return int(std::min<size_t>(r.outSize, readAnswer.size()));
                case 0x222214: {
                    // Two 32-bit words; the first, 1234, is what GetLogSize reports.
                    const uint32_t size[2] = {1234, 0};
                    std::memcpy(out, size, 8);
                    return 8;
                }
                default:
                    return 0;
            }
        };
    }
};

TEST_F(OwnDriver, RequestsCarryTheControlRequestLayout) {
    // The null first argument is passed as is; the path, fake OS and WinUSB table are what matter
    // here.
    TCustomUsbDevice usb(nullptr, kPath, os, winUsb);
    // Polling reads are turned off so no read thread issues IOCTLs that would show up in the
    // recorded list.
    usb.SetPollReads(false);
    ASSERT_TRUE(usb.Open());
    EXPECT_FALSE(usb.IsWinUsb());

    // Request 0x85 with value 0x1234 and index 0x5678 and no data.
    EXPECT_TRUE(usb.VendorRequest(0x85, 0x1234, 0x5678));
    const Bytes data{0xAA, 0xBB, 0xCC};
    EXPECT_TRUE(usb.VendorRequestWrite(data.data(), 3, 0x5A, 1, 2));
    Bytes in(5);
    uint32_t wasRead = 0;
    EXPECT_TRUE(usb.VendorRequestRead(in.data(), 5, 0x40, 3, 4, wasRead));
    EXPECT_EQ(wasRead, 3u);
    // The overload without wasRead treats 3 of 5 bytes as failure, while the one above accepted
    // the same short read and reported the count.
    EXPECT_FALSE(usb.VendorRequestRead(in.data(), 5, 0x40, 3, 4));  // short read
    EXPECT_TRUE(usb.VendorRequestRead(in.data(), 3, 0x40, 3, 4));
    // Sends 2 bytes of data and reads up to 4 in one control request, request 0x61, value 9, index
    // 10.
    EXPECT_TRUE(usb.DeviceControl(data.data(), in.data(), 2, 4, 0x61, 9, 10));

    // Six calls, one per request above; every request kind goes through the same control IOCTL
    // 0x222000.
    const auto calls = os.Ioctls();
    ASSERT_EQ(calls.size(), 6u);
    for (const auto& c : calls)
        EXPECT_EQ(c.code, 0x222000u);
    // Layout: request, value, index and data length, each 16-bit little-endian, followed by the
    // data. 0x85 0, 0x1234 as 34 12, 0x5678 as 78 56, length 0 as 0 0.
    EXPECT_EQ(calls[0].in, (Bytes{0x85, 0, 0x34, 0x12, 0x78, 0x56, 0, 0}));
    EXPECT_EQ(calls[0].outSize, 0u);
    EXPECT_EQ(calls[0].timeoutMs, 10000u);  // a request without data waits at most 10 s
    EXPECT_EQ(calls[1].in, (Bytes{0x5A, 0, 1, 0, 2, 0, 3, 0, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(calls[1].outSize, 0u);
    EXPECT_EQ(calls[2].in, (Bytes{0x40, 0, 3, 0, 4, 0, 0, 0}));  // a read sends no data count
    EXPECT_EQ(calls[2].outSize, 5u);
    // DeviceControl puts its write count of 2 in the length field and sends the two data bytes,
    // while the 4-byte read size travels only as outSize.
    EXPECT_EQ(calls[5].in, (Bytes{0x61, 0, 9, 0, 10, 0, 2, 0, 0xAA, 0xBB}));
    EXPECT_EQ(calls[5].outSize, 4u);
}

TEST_F(OwnDriver, IoControlCodesOfTheLogAndDriverOperations) {
    TCustomUsbDevice usb(nullptr, kPath, os, winUsb);
    usb.SetPollReads(false);
    ASSERT_TRUE(usb.Open());
    uint32_t size = 0;
    EXPECT_TRUE(usb.GetLogSize(size));
    EXPECT_EQ(size, 1234u);
    Bytes log(16);
    // Preset to 99 so the test shows GetLog overwrites it; the fake returns 0 bytes for 0x222218.
    uint32_t logSize = 99;
    EXPECT_TRUE(usb.GetLog(log.data(), 16, logSize));
    EXPECT_EQ(logSize, 0u);
    EXPECT_TRUE(usb.ClearLog());
    EXPECT_TRUE(usb.EnableLog());
    EXPECT_TRUE(usb.DisableLog());
    // The expected list shows IoControl(0x881) sending 0x222204, the code the fake answers with
    // the driver version.
    EXPECT_TRUE(usb.IoControl(0x881));
    std::vector<uint32_t> codes;
    for (const auto& c : os.Ioctls())
        codes.push_back(c.code);
    // Order matches the calls: log size, log, clear, enable, disable, then the raw IoControl.
    EXPECT_EQ(codes, (std::vector<uint32_t>{0x222214, 0x222218, 0x22221C, 0x222220, 0x222224, 0x222204}));
    // Refused on the own driver; nothing is added to the recorded IOCTLs after the list was taken.
    EXPECT_FALSE(usb.WritePipe(1, log.data(), 4));  // pipes are WinUSB only
}

// result is GetDriverVersion's return, version the value it writes and caches, text the
// DriverVersionStr output, and descriptorAsked whether GetDeviceDescriptor issues its IOCTL and
// succeeds.
struct TVersionCase {
    const char* name;
    uint16_t driverVersion;  // 0: the driver does not answer
    bool result;
    uint16_t version;
    const char* text;
    bool logAvailable;
    bool descriptorAsked;
};

// Reuses the OwnDriver fixture so each case only has to change version before constructing the
// device.
class DriverVersion : public OwnDriver, public ::testing::WithParamInterface<TVersionCase> {};

TEST_P(DriverVersion, VersionAndDescriptorRules) {
    const auto& c = GetParam();
    version = c.driverVersion;
    TCustomUsbDevice usb(nullptr, kPath, os, winUsb);
    usb.SetPollReads(false);
    ASSERT_TRUE(usb.Open());
    // Starts at 1 so each case proves GetDriverVersion writes the value even on failure; NoAnswer
    // leaves 256, not 1.
    uint16_t v = 1;
    EXPECT_EQ(usb.GetDriverVersion(&v), c.result);
    EXPECT_EQ(v, c.version);
    EXPECT_EQ(usb.DriverVersion(), c.version);
    EXPECT_EQ(usb.DriverVersionStr(), c.text);
    EXPECT_EQ(usb.LogAvailable(), c.logAvailable);

    TUsbDeviceDescriptor d{};
    // The IOCTL count is taken before the descriptor call, so only that call is measured and
    // Open's traffic is left out.
    const size_t before = os.Ioctls().size();
    EXPECT_EQ(usb.GetDeviceDescriptor(&d), c.descriptorAsked);
    EXPECT_EQ(os.Ioctls().size() - before, c.descriptorAsked ? 1u : 0u);
    EXPECT_EQ(usb.DeviceDescriptorValid(), c.descriptorAsked);
    if (c.descriptorAsked) {
        EXPECT_EQ(d.idVendor, 0x1224);
        EXPECT_EQ(usb.idVendor(), 0x1224);
        EXPECT_EQ(usb.idProduct(), 0x5634);
    }
}

// Only the no-answer case falls back to 256 with the text Early. 0x206 is too old to be asked for
// a descriptor, while 0x207, 0x216 and 0x2AF are asked. Of these cases, only 0x2AF reports the log
// as available.
INSTANTIATE_TEST_SUITE_P(Cases, DriverVersion,
                         ::testing::Values(TVersionCase{"NoAnswer", 0, false, 256, "Early", false, false},
                                           TVersionCase{"V206", 0x206, true, 0x206, "0x206", false, false},
                                           TVersionCase{"V207", 0x207, true, 0x207, "0x207", false, true},
                                           TVersionCase{"V216", 0x216, true, 0x216, "0x216", false, true},
                                           TVersionCase{"V2AF", 0x2AF, true, 0x2AF, "0x2AF", true, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(OwnDriver, ShortDescriptorIsRefused) {
    // 0x300 is above every version that gets a descriptor in the cases above, so the refusal comes
    // from the length alone.
    version = 0x300;
    // 12 of the 18 bytes; the fake clips its answer to this size.
    descriptor.resize(12);
    TCustomUsbDevice usb(nullptr, kPath, os, winUsb);
    usb.SetPollReads(false);
    ASSERT_TRUE(usb.Open());
    // Fetches and caches the version with no output pointer, since the descriptor rule depends on
    // the version.
    usb.GetDriverVersion(nullptr);
    EXPECT_FALSE(usb.GetDeviceDescriptor(nullptr));
    EXPECT_FALSE(usb.DeviceDescriptorValid());
}

// A block of the read stream holding a data record of 3 bytes and an event record of 2 bytes.
TEST_F(OwnDriver, ReadStreamReachesDataAndEventHandlers) {
    // Poll reads stay on here, so Open starts the read thread that walks pushed blocks.
    TCustomUsbDevice usb(nullptr, kPath, os, winUsb);
    std::vector<std::tuple<char, Bytes, int>> seen;
    usb.OnData = [&](TCustomUsbDevice*, const uint8_t* b, uint32_t n, uint8_t pipe) {
        seen.emplace_back('D', Bytes(b, b + n), pipe);
    };
    usb.OnEvent = [&](TCustomUsbDevice*, const uint8_t* b, uint32_t n) {
        seen.emplace_back('E', Bytes(b, b + n), -1);
    };
    ASSERT_TRUE(usb.Open());
    // The thread must exist before pushing, or the block would have no reader.
    ASSERT_NE(usb.ReadThread(), nullptr);
    // One block with two records; type 0x44 goes to OnData with pipe 0 and 0x88 to OnEvent,
    // matching the walk test's accepted types.
    os.Push(Concat({Record(0x44, {1, 2, 3}), Record(0x88, {4, 5})}));
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[0], std::make_tuple('D', Bytes{1, 2, 3}, 0));
    EXPECT_EQ(seen[1], std::make_tuple('E', Bytes{4, 5}, -1));
    usb.Close();
}

// ---- WinUSB -------------------------------------------------------------------------------------------

struct WinUsb : ::testing::Test {
    TFakeUsbOs os;
    TFakeWinUsb winUsb;
    WinUsb() {
        // Two IN pipes (0x81 bulk, 0x83 interrupt) and one OUT pipe (0x02); only the IN pipes get
        // readers.
        winUsb.pipes = {
            {UsbdPipeTypeBulk, 0x81, 64, 0},
            {UsbdPipeTypeInterrupt, 0x83, 16, 1},
            {UsbdPipeTypeBulk, 0x02, 64, 0},
        };
        // Same vendor 0x1224 as the own-driver descriptor, so idVendor can be checked on both
        // paths.
        winUsb.deviceDescriptor = {18,   1,    0x00, 0x02, 0xFF, 0, 0, 64, 0x24,
                                   0x12, 0x01, 0x00, 0x00, 0x01, 1, 2, 3,  1};
    }
};

TEST_F(WinUsb, ControlTransfersForEveryRequestKind) {
    TCustomUsbDevice usb(nullptr, kPath, os, winUsb);
    usb.SetPollReads(false);
    ASSERT_TRUE(usb.Open());
    ASSERT_TRUE(usb.IsWinUsb());
    // Open sets a 10000 ms transfer timeout on pipe 0, the same 10 s bound the own driver gets for
    // requests without data.
    EXPECT_EQ((winUsb.policies[{0, PIPE_TRANSFER_TIMEOUT}]), 10000u);

    // Device-to-host requests (0xC0) get 2 bytes back, and every other request reports its full
    // length as transferred.
    winUsb.control = [](const WINUSB_SETUP_PACKET& s, uint8_t* b, uint32_t) -> int {
        if (s.RequestType == 0xC0) {
            b[0] = 0x11;
            b[1] = 0x22;
            return 2;
        }
        return s.Length;
    };
    EXPECT_TRUE(usb.VendorRequest(0x85, 3, 4));
    const Bytes data{1, 0xFF};
    EXPECT_TRUE(usb.VendorRequestWrite(data.data(), 2, 0x5A, 5, 6));
    Bytes in(4);
    uint32_t wasRead = 0;
    EXPECT_TRUE(usb.VendorRequestRead(in.data(), 4, 0x40, 7, 8, wasRead));
    EXPECT_EQ(wasRead, 2u);
    // The strict overload fails on the same 2-of-4 answer that the call above accepted.
    EXPECT_FALSE(usb.VendorRequestRead(in.data(), 4, 0x40, 7, 8));

    // Four control transfers: the plain request, the write, and the two reads.
    ASSERT_EQ(winUsb.controls.size(), 4u);
    const auto& c = winUsb.controls;
    EXPECT_EQ(c[0].setup.RequestType, 0x40);
    EXPECT_EQ(c[0].setup.Length, 0);
    EXPECT_EQ(c[1].setup.RequestType, 0x40);  // a write goes out as 0x40 over USB
    EXPECT_EQ(c[1].setup.Request, 0x5A);
    EXPECT_EQ(c[1].setup.Value, 5);
    EXPECT_EQ(c[1].setup.Index, 6);
    EXPECT_EQ(c[1].setup.Length, 2);
    EXPECT_EQ(c[1].data, data);
    EXPECT_EQ(c[2].setup.RequestType, 0xC0);
    EXPECT_EQ(c[2].setup.Length, 4);
    EXPECT_TRUE(os.Ioctls().empty());  // nothing went to the own driver

    // Every transfer now reports 1 byte, so a 2-byte write comes up short.
    winUsb.control = [](const WINUSB_SETUP_PACKET&, uint8_t*, uint32_t) { return 1; };
    EXPECT_FALSE(usb.VendorRequestWrite(data.data(), 2, 0x5A, 5, 6));  // not every byte went out

    uint16_t v = 7;
    EXPECT_FALSE(usb.GetDriverVersion(&v));
    // Under WinUSB a failed version read yields 0, where the own driver's failed read left 256.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(usb.DriverVersionStr(), "WinUsb");
    EXPECT_TRUE(usb.GetDeviceDescriptor(nullptr));
    // The descriptor comes from WinUSB as descriptor type 1, index 0, and not from the own
    // driver's IOCTL.
    EXPECT_EQ(winUsb.descriptorRequests, (std::vector<std::pair<uint8_t, uint8_t>>{{1, 0}}));
    EXPECT_EQ(usb.idVendor(), 0x1224);
    uint32_t size = 0;
    EXPECT_FALSE(usb.GetLogSize(size));
    EXPECT_FALSE(usb.ClearLog());

    EXPECT_TRUE(usb.WritePipe(0x02, data.data(), 2));
    // With writeLimit 1, only one of the two bytes is taken, so the pipe write fails.
    winUsb.writeLimit = 1;
    EXPECT_FALSE(usb.WritePipe(0x02, data.data(), 2));
    usb.Close();
    // Close releases the WinUSB handle exactly once.
    EXPECT_EQ(winUsb.frees, 1);
}

// An interface with bulk IN, interrupt IN and bulk OUT gets two readers with 16 reads each;
// bulk data reaches OnData with its pipe, interrupt data OnEvent.
TEST_F(WinUsb, PipeReadersForTheInPipes) {
    std::vector<std::pair<uint8_t, Bytes>> data;
    std::vector<Bytes> events;
    TCustomUsbDevice usb(nullptr, kPath, os, winUsb);
    usb.OnData = [&](TCustomUsbDevice*, const uint8_t* b, uint32_t n, uint8_t pipe) {
        data.emplace_back(pipe, Bytes(b, b + n));
    };
    usb.OnEvent = [&](TCustomUsbDevice*, const uint8_t* b, uint32_t n) { events.emplace_back(b, b + n); };
    ASSERT_TRUE(usb.Open());
    // Readers come in pipe order: bulk 0x81 first, then interrupt 0x83.
    ASSERT_EQ(usb.WinUsbReaderCount(), 2u);
    EXPECT_EQ(usb.WinUsbReaders()[0]->PipeId(), 0x81);
    EXPECT_EQ(usb.WinUsbReaders()[1]->PipeId(), 0x83);
    // Each reader keeps 16 reads submitted; WaitOutstanding blocks until that depth is reached.
    ASSERT_TRUE(winUsb.WaitOutstanding(0x81, 16));
    ASSERT_TRUE(winUsb.WaitOutstanding(0x83, 16));
    EXPECT_EQ(winUsb.Outstanding(0x02), 0u);
    {
        // The fake's maps are read under its mutex because reader threads write to them.
        std::lock_guard lk(winUsb.m);
        EXPECT_EQ((winUsb.policies[{0x81, AUTO_CLEAR_STALL}]), 1u);
        EXPECT_EQ((winUsb.policies[{0x81, RAW_IO}]), 1u);
        // The IN pipe is reset once while its reader starts.
        EXPECT_EQ(std::count(winUsb.resets.begin(), winUsb.resets.end(), 0x81), 1);
    }

    // 40 completions are more than the 16 queued reads, so Feed can only keep succeeding if
    // completed reads are submitted again; PumpUntil retries while no read is pending.
    for (uint8_t i = 0; i < 40; ++i)
        ASSERT_TRUE(PumpUntil([&] { return winUsb.Feed(0x81, {i, uint8_t(i + 1)}); }));
    ASSERT_TRUE(winUsb.Feed(0x83, {0xEE}));
    // A zero-length completion is still consumed by a pending read but adds nothing to data.
    ASSERT_TRUE(PumpUntil([&] { return winUsb.Feed(0x81, {}); }));  // an empty read hands over nothing
    ASSERT_TRUE(PumpUntil([&] { return data.size() == 40 && events.size() == 1; }));
    for (uint8_t i = 0; i < 40; ++i)
        EXPECT_EQ(data[i], std::make_pair(uint8_t(0x81), Bytes{i, uint8_t(i + 1)}));
    EXPECT_EQ(events[0], Bytes{0xEE});
    // The reader returns to its full depth of 16 after all the completions.
    ASSERT_TRUE(winUsb.WaitOutstanding(0x81, 16));  // every completed read was submitted again

    // After Close no reader objects remain and no read is pending on 0x81.
    usb.Close();  // aborts the pipes, waits for the readers
    EXPECT_EQ(usb.WinUsbReaderCount(), 0u);
    EXPECT_EQ(winUsb.Outstanding(0x81), 0u);
    EXPECT_EQ(winUsb.frees, 1);
}

// readerGoesOn tells whether the reader keeps its 16 reads after the error; resets tells whether
// the error triggers a pipe reset beyond the one at start.
struct TPipeErrorCase {
    const char* name;
    uint32_t error;
    bool readerGoesOn;
    bool resets;
};

class PipeReaderErrors : public WinUsb, public ::testing::WithParamInterface<TPipeErrorCase> {};

TEST_P(PipeReaderErrors, EndOrGoOn) {
    const auto& c = GetParam();
    // A single bulk IN pipe, so WinUsbReaders()[0] is the reader under test.
    winUsb.pipes = {{UsbdPipeTypeBulk, 0x81, 64, 0}};
    TCustomUsbDevice usb(nullptr, kPath, os, winUsb);
    ASSERT_TRUE(usb.Open());
    ASSERT_TRUE(winUsb.WaitOutstanding(0x81, 16));
    // Completes one pending read with no data and the case's error code.
    ASSERT_TRUE(winUsb.Feed(0x81, {}, c.error));
    auto& reader = *usb.WinUsbReaders()[0];
    if (c.readerGoesOn) {
        // A reader that goes on resubmits the failed read and returns to full depth.
        ASSERT_TRUE(winUsb.WaitOutstanding(0x81, 16));
        EXPECT_FALSE(reader.Finished());
    } else {
        // An ending error makes the reader finish, keep the error, and abort and collect its other
        // pending reads.
        ASSERT_TRUE(PumpUntil([&] { return reader.Finished(); }));
        EXPECT_EQ(reader.LastError(), c.error);
        EXPECT_EQ(winUsb.Outstanding(0x81), 0u);  // the rest were aborted and collected
    }
    std::lock_guard lk(winUsb.m);
    // One reset happens at start; the stalled case adds a second one, and no other case adds any.
    EXPECT_EQ(std::count(winUsb.resets.begin(), winUsb.resets.end(), 0x81), c.resets ? 2 : 1);
}

// Removal, abort and invalid handle end the reader. Not-functioning goes on with a reset, and any
// other error, here EIO, goes on without one.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipeReaderErrors,
    ::testing::Values(TPipeErrorCase{"DeviceRemoved", usb::kErrorDeviceRemoved, false, false},
                      TPipeErrorCase{"Aborted", usb::kErrorOperationAborted, false, false},
                      TPipeErrorCase{"InvalidHandle", usb::kErrorInvalidHandle, false, false},
                      TPipeErrorCase{"Stalled", usb::kErrorDeviceNotFunctioning, true, true},
                      TPipeErrorCase{"Other", EIO, true, false}),
    [](const auto& info) { return info.param.name; });

// Unplugging ends every reader quietly; a later close does not hang.
TEST_F(WinUsb, UnplugEndsTheReadersAndCloseDoesNotHang) {
    TCustomUsbDevice usb(nullptr, kPath, os, winUsb);
    ASSERT_TRUE(usb.Open());
    ASSERT_TRUE(winUsb.WaitOutstanding(0x81, 16));
    ASSERT_TRUE(winUsb.WaitOutstanding(0x83, 16));
    // Removes the device from the fake; pending reads on both pipes fail with it.
    winUsb.Unplug();
    ASSERT_TRUE(
        PumpUntil([&] { return usb.WinUsbReaders()[0]->Finished() && usb.WinUsbReaders()[1]->Finished(); }));
    usb.Close();
    EXPECT_FALSE(usb.Opened());
}

// A data handler that closes the device while its reader waits for that very hand-over.
TEST_F(WinUsb, CloseFromThePipeDataHandler) {
    TCustomUsbDevice usb(nullptr, kPath, os, winUsb);
    int calls = 0;
    // The handler closes the device from inside the reader's delivery, so Close must not wait on
    // that same reader forever.
    usb.OnData = [&](TCustomUsbDevice*, const uint8_t*, uint32_t, uint8_t) {
        ++calls;
        usb.Close();
    };
    ASSERT_TRUE(usb.Open());
    ASSERT_TRUE(winUsb.WaitOutstanding(0x81, 16));
    ASSERT_TRUE(winUsb.Feed(0x81, {1}));
    // Opened turns false once Close finishes on the reader's thread, and the handler ran only
    // once.
    ASSERT_TRUE(PumpUntil([&] { return !usb.Opened(); }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(usb.WinUsbReaderCount(), 0u);
    EXPECT_EQ(winUsb.Outstanding(0x81), 0u);
    EXPECT_EQ(winUsb.frees, 1);
}

TEST_F(WinUsb, WithoutTheLibraryTheOwnDriverIsUsed) {
    // With the library unloadable, Open falls back to the own driver and its read thread, and no
    // pipe readers are created.
    winUsb.loadable = false;
    TCustomUsbDevice usb(nullptr, kPath, os, winUsb);
    ASSERT_TRUE(usb.Open());
    EXPECT_FALSE(usb.IsWinUsb());
    EXPECT_EQ(usb.WinUsbReaderCount(), 0u);
    EXPECT_NE(usb.ReadThread(), nullptr);
    usb.Close();
}

// ---- The transport ------------------------------------------------------------------------------------

// A logical device that records the packets it is handed.
class TRecordingDevice : public TVeltoCustomDevice {
  public:
    using TVeltoCustomDevice::TVeltoCustomDevice;
    // Each entry holds the packet's attribute byte, the echoed request code, and a copy of its
    // data.
    std::vector<std::pair<uint8_t, Bytes>> packets;

  protected:
    // The two unnamed 16-bit and 8-bit arguments are left unused; only the data and the attribute
    // are recorded.
    void ProcessDataPacket(const uint8_t* d, uint16_t n, uint16_t, int8_t, uint8_t a) override {
        packets.emplace_back(a, Bytes(d, d + n));
    }
    // Events are ignored, since the transport test sends only data packets.
    void ProcessEventPacket(const uint8_t*, uint16_t, uint16_t, int8_t, uint8_t) override {}
};

// Same fake driver as OwnDriver: version 0x216, the 18-byte descriptor, and a 3-byte read answer.
struct Transport : OwnDriver {};

TEST_F(Transport, ConnectReceiveAndUnplug) {
    // TRecordingDevice stores the delivered packets for the test to check.
    const auto device = CreateDevice<TRecordingDevice>(nullptr);
    int connects = 0;
    int disconnects = 0;
    device->OnConnect = [&](QObject*) { ++connects; };
    device->OnDisconnect = [&](QObject*) { ++disconnects; };
    // The phy device is created on the heap and handed to ConnectTo.
    auto* phy = new TVeltoUsbPhyDevice(device.get(), kPath, os, winUsb);
    EXPECT_EQ(phy->ConnectionType(), TVeltoDeviceConnectionType::ConnectionTypeUsb);
    EXPECT_EQ(phy->HardwareAddress(), kPath);
    device->ConnectTo(phy);
    ASSERT_TRUE(device->Open());
    EXPECT_EQ(connects, 1);
    EXPECT_TRUE(device->Connected());
    // Open read the version, and 0x216 is new enough for the descriptor to be fetched too.
    EXPECT_EQ(phy->Usb().DriverVersion(), 0x216);  // read on open
    EXPECT_TRUE(phy->Usb().DeviceDescriptorValid());

    // A stale failed answer first: dropped with everything received before the device took up the link.
    os.Push(Record(0x44, UsbPacket(PACKET_TYPE_ANSWER, -1, 0x80, {1})));
    // Two good data packets in one record, each 8 header bytes plus data.
    os.Push(Record(0x44, Concat({UsbPacket(PACKET_TYPE_DATA, 0, 0x60, {1, 2, 3}),
                                 UsbPacket(PACKET_TYPE_DATA, 0, 0x61, {4})})));
    ASSERT_TRUE(PumpUntil([&] { return device->packets.size() == 2; }));
    EXPECT_EQ(device->packets[0], std::make_pair(uint8_t(0x60), Bytes{1, 2, 3}));
    EXPECT_EQ(device->packets[1], std::make_pair(uint8_t(0x61), Bytes{4}));
    // 9 bytes for the dropped answer (8 + 1), then 11 (8 + 3) and 9 (8 + 1) for the two data
    // packets; dropped bytes count too, but the 5-byte record headers do not.
    EXPECT_EQ(phy->TotalReceived(), 9u + 11u + 9u);

    // Requests are synchronous control requests: a short read returns its count.
    Bytes in(5);
    // The fake answers 3 bytes, and the logical device returns that count instead of failing.
    EXPECT_EQ(device->VendorRequestRead(in.data(), 5, 0x44, 0, 0), 3);
    EXPECT_EQ(device->VendorRequest(0x85, 2, 0), VR_OK);
    // A read request of 4 bytes that receives 3; its Result stays 0 and ReturnedLen holds 3.
    TVendorRequest read(0xC0, 0x44, 0, 0, 4, 2000);
    EXPECT_EQ(device->VendorRequest(read), 3);
    EXPECT_EQ(read.Result(), 0);
    EXPECT_EQ(read.ReturnedLen(), 3);

    // Unplugging ends the read thread; Disconnect then reports once through OnDisconnect.
    os.Unplug();
    auto* thread = phy->Usb().ReadThread();
    ASSERT_TRUE(PumpUntil([&] { return thread->Finished(); }));
    device->Disconnect();
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(device->Connected());
}

TEST_F(Transport, FailedOpenRaisesNoEvent) {
    // The first open attempt fails with ENOENT, so Open fails before any connect event.
    os.openErrors = {ENOENT};
    const auto device = CreateDevice<TRecordingDevice>(nullptr);
    int events = 0;
    device->OnConnect = [&](QObject*) { ++events; };
    device->OnDisconnect = [&](QObject*) { ++events; };
    device->ConnectTo(new TVeltoUsbPhyDevice(device.get(), kPath, os, winUsb));
    EXPECT_FALSE(device->Open());
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(device->Connected());
}

TEST_F(Transport, FailuresBecomeVrFailed) {
    const auto device = CreateDevice<TRecordingDevice>(nullptr);
    auto* phy = new TVeltoUsbPhyDevice(device.get(), kPath, os, winUsb);
    device->ConnectTo(phy);
    ASSERT_TRUE(device->Open());
    // From here on every IOCTL fails, so each request form must map the failure to VR_FAILED.
    os.driver = [](const TFakeUsbOs::TIoctl&, uint8_t*) { return -1; };
    Bytes in(4);
    EXPECT_EQ(device->VendorRequestRead(in.data(), 4, 0x44, 0, 0), VR_FAILED);
    EXPECT_EQ(device->VendorRequestWrite(in.data(), 4, 0x44, 0, 0), VR_FAILED);
    EXPECT_EQ(device->VendorRequest(0x85, 0, 0), VR_FAILED);
    // The request object's Result carries the same VR_FAILED as the return value.
    TVendorRequest read(0xC0, 0x44, 0, 0, 4, 2000);
    EXPECT_EQ(device->VendorRequest(read), VR_FAILED);
    EXPECT_EQ(read.Result(), VR_FAILED);
    device->Disconnect();
}

}  // namespace
}  // namespace quorvalix

namespace quorvalix {
namespace {

// The electronic target's USB connect: a path that cannot be opened fails without an event and
// leaves the transport bound, with the path as its hardware address.
TEST(PiroxConnectToUsb, FailedOpenKeepsTheTransport) {
    // Unlike the tests above, no fake OS or WinUSB table is handed in; ConnectToUsb is given only
    // a path.
    const auto device = CreateDevice<TVeltoPiroxDevice>(nullptr);
    int events = 0;
    device->OnConnect = [&](QObject*) { ++events; };
    device->OnDisconnect = [&](QObject*) { ++events; };
    const std::string path = "/nonexistent/bus/usb/001/099";
    // The open fails, yet the device stays bound to a USB transport whose hardware address is the
    // path.
    EXPECT_FALSE(device->ConnectToUsb(path));
    EXPECT_EQ(events, 0);
    EXPECT_EQ(device->ConnectionType(), TVeltoDeviceConnectionType::ConnectionTypeUsb);
    EXPECT_EQ(device->HardwareAddress(), path);
    // The transport is reached through Phy() and must be a TVeltoUsbPhyDevice for its last error
    // to be read.
    auto* usb = dynamic_cast<TVeltoUsbPhyDevice*>(device->Phy());
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(usb->Usb().LastError(), uint32_t(ENOENT));
    // A file that is no USB device node is refused, though it would open.
    EXPECT_FALSE(device->ConnectToUsb("/dev/null"));
    // /dev/null does not fail on open; it is refused with kErrorNotUsbDevice on the new transport.
    EXPECT_EQ(dynamic_cast<TVeltoUsbPhyDevice*>(device->Phy())->Usb().LastError(), usb::kErrorNotUsbDevice);
    // The message names the path, the reason and the expected node shape; the 0x1224 argument does
    // not show in this text.
    EXPECT_EQ(usb::OpenErrorText("/dev/null", usb::kErrorNotUsbDevice, 0x1224),
              "cannot open /dev/null: not a USB device node (/dev/bus/usb/BBB/DDD)");
}

}  // namespace
}  // namespace quorvalix
