#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/watchdog.h"
#include "tests/usb/usb_fakes.h"
#include "usb/mylib_usb_device.h"

namespace quorvalix {
namespace {

using test::PumpUntil;
using test::TFakeUsbOs;
using test::TWatchdog;

// Keeps every block it is handed.
class TRecordingDevice : public TUsbDevice {
  public:
    using TUsbDevice::TUsbDevice;
    std::vector<std::vector<uint8_t>> blocks;
    std::function<void()> onBlock;

  protected:
    void ProcessReadData(std::vector<uint8_t> Data, uint8_t) override {
        blocks.push_back(std::move(Data));
        if (onBlock) onBlock();
    }
};

struct TOpenCase {
    const char* name;
    std::vector<uint32_t> errors;  // refusals before the device opens
    bool opens;
    std::vector<uint32_t> sleeps;
    size_t attempts;
    uint32_t lastError;
};

class UsbDeviceOpen : public ::testing::TestWithParam<TOpenCase> {};

TEST_P(UsbDeviceOpen, RetriesOnlyOnAccessDenied) {
    const auto& c = GetParam();
    TFakeUsbOs os;
    os.openErrors.assign(c.errors.begin(), c.errors.end());
    TRecordingDevice device(nullptr, "/dev/bus/usb/001/004", os);
    device.SetPollReads(false);
    EXPECT_EQ(device.Open(), c.opens);
    EXPECT_EQ(device.Opened(), c.opens);
    EXPECT_EQ(os.sleeps, c.sleeps);
    EXPECT_EQ(os.openPaths.size(), c.attempts);
    EXPECT_EQ(device.LastError(), c.lastError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbDeviceOpen,
    ::testing::Values(TOpenCase{"FirstTime", {}, true, {}, 1, 0},
                      TOpenCase{"DeniedTwiceThenOpens", {EACCES, EACCES}, true, {100, 100}, 3, 0},
                      TOpenCase{"NotPermittedOnce", {EPERM}, true, {100}, 2, 0},
                      TOpenCase{"DeniedThreeTimes", {EACCES, EACCES, EACCES}, false, {100, 100}, 3, EACCES},
                      TOpenCase{"NoSuchDevice", {ENOENT}, false, {}, 1, ENOENT}),
    [](const auto& info) { return info.param.name; });

TEST(UsbDevice, OpenWhenOpenFailsAndKeepsTheDevice) {
    TFakeUsbOs os;
    TRecordingDevice device(nullptr, "/dev/bus/usb/001/004", os);
    device.SetPollReads(false);
    ASSERT_TRUE(device.Open());
    EXPECT_FALSE(device.Open());
    EXPECT_TRUE(device.Opened());
    EXPECT_EQ(os.opened, 1);
    device.Close();
    EXPECT_FALSE(device.Opened());
    EXPECT_EQ(os.closedHandles.size(), 1u);
}

// A read on a device that is not open has nothing that could ever end it: Poll fails at once,
// as a read on an invalid handle does, on the system's device files and on the fake alike.
TEST(UsbDevice, PollOnADeviceThatIsNotOpenFailsAtOnce) {
    TWatchdog watchdog("UsbDevice.PollOnADeviceThatIsNotOpenFailsAtOnce");
    TFakeUsbOs fake;
    for (usb::TUsbOs* os : {static_cast<usb::TUsbOs*>(&fake), &usb::SystemUsbOs()}) {
        TRecordingDevice device(nullptr, "/dev/bus/usb/001/004", *os);
        EXPECT_FALSE(device.Poll());
        EXPECT_EQ(device.LastError(), usb::kErrorInvalidHandle);
        EXPECT_TRUE(device.blocks.empty());
    }
    EXPECT_EQ(fake.readCalls, 0);
    // The system's read itself refuses the invalid handle instead of waiting for the stop event.
    usb::TUsbEvent stop;
    uint8_t buffer[8];
    uint32_t read = 99;
    EXPECT_FALSE(usb::SystemUsbOs().Read(usb::kInvalidHandle, buffer, sizeof buffer, &read, stop));
    EXPECT_EQ(usb::GetLastUsbError(), usb::kErrorInvalidHandle);
    EXPECT_EQ(read, 0u);
}

TEST(UsbDevice, PollHandsOverWhatAnOpenDeviceReads) {
    TFakeUsbOs os;
    TRecordingDevice device(nullptr, "/dev/bus/usb/001/004", os);
    device.SetPollReads(false);
    ASSERT_TRUE(device.Open());
    os.blocks.push_back({1, 2, 3});
    EXPECT_TRUE(device.Poll());
    ASSERT_EQ(device.blocks.size(), 1u);
    EXPECT_EQ(device.blocks[0], (std::vector<uint8_t>{1, 2, 3}));
}

// Access denied to a target names the rule file the package installs (a copy of the one in the
// source tree, so the text cannot name a file that does not ship); other vendors get a rule to add;
// other errors mention no rule at all.
TEST(UsbDevice, OpenErrorTextNamesTheInstalledUdevRule) {
    struct Case {
        const char* name;
        uint32_t error;
        uint16_t vendorId;
        std::vector<std::string> contains;
        std::vector<std::string> lacks;
    };
    const Case cases[] = {
        {.name = "target, access denied",
         .error = EACCES,
         .vendorId = 0x1224,
         .contains = {"/dev/bus/usb/001/004", "/usr/lib/udev/rules.d/70-quorvalix-usb.rules",
                      "udevadm control --reload"},
         .lacks = {"plugdev"}},
        {.name = "target, not permitted",
         .error = EPERM,
         .vendorId = 0x1224,
         .contains = {"/usr/lib/udev/rules.d/70-quorvalix-usb.rules"}},
        {.name = "other vendor",
         .error = EACCES,
         .vendorId = 0x0483,
         .contains = {"ATTR{idVendor}==\"0483\"", "TAG+=\"uaccess\""},
         .lacks = {"70-quorvalix-usb.rules"}},
        {.name = "missing", .error = ENOENT, .vendorId = 0x1224, .lacks = {"udev"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = usb::OpenErrorText("/dev/bus/usb/001/004", c.error, c.vendorId);
        for (const std::string& part : c.contains)
            EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
        for (const std::string& part : c.lacks)
            EXPECT_EQ(text.find(part), std::string::npos) << part << " in: " << text;
    }
    std::ifstream rule(QUORVALIX_SOURCE_DIR "/dist/udev/70-quorvalix-usb.rules");
    const std::string content((std::istreambuf_iterator<char>(rule)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("ATTR{idVendor}==\"1224\", ATTR{idProduct}==\"f000\", TAG+=\"uaccess\""),
              std::string::npos);
}

// The read thread hands every block to the device on the creating thread; empty reads hand
// over nothing.
TEST(UsbReadThread, SynchronousDeliveryOnTheCreatingThread) {
    TFakeUsbOs os;
    TRecordingDevice device(nullptr, "/dev/bus/usb/001/004", os);
    std::vector<std::thread::id> threads;
    device.onBlock = [&] { threads.push_back(std::this_thread::get_id()); };
    ASSERT_TRUE(device.Open());
    ASSERT_NE(device.ReadThread(), nullptr);
    os.Push({1, 2, 3});
    os.Push({});
    os.Push({4});
    ASSERT_TRUE(PumpUntil([&] { return device.blocks.size() == 2; }));
    EXPECT_EQ(device.blocks[0], (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(device.blocks[1], (std::vector<uint8_t>{4}));
    for (auto id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    device.Close();  // wakes the blocked read and waits for the thread
    EXPECT_EQ(device.ReadThread(), nullptr);
}

TEST(UsbReadThread, QueuedDeliveryKeepsTheReadOrder) {
    TFakeUsbOs os;
    TRecordingDevice device(nullptr, "/dev/bus/usb/001/004", os);
    device.SetSynchronizeThread(false);
    for (uint8_t i = 0; i < 20; ++i)
        os.Push({i});
    ASSERT_TRUE(device.Open());
    ASSERT_TRUE(PumpUntil([&] { return device.blocks.size() == 20; }));
    for (uint8_t i = 0; i < 20; ++i)
        EXPECT_EQ(device.blocks[i], std::vector<uint8_t>{i});
    device.Close();
}

// Unplugging ends the read thread quietly; a later Close still stops and frees it.
TEST(UsbReadThread, UnplugEndsTheThreadAndCloseDoesNotHang) {
    TFakeUsbOs os;
    TRecordingDevice device(nullptr, "/dev/bus/usb/001/004", os);
    ASSERT_TRUE(device.Open());
    os.Push({9});
    ASSERT_TRUE(PumpUntil([&] { return device.blocks.size() == 1; }));
    os.Unplug();
    ASSERT_TRUE(PumpUntil([&] { return device.ReadThread()->Finished(); }));
    EXPECT_EQ(device.ReadThread()->LastError(), usb::kErrorDeviceRemoved);
    device.Close();
    EXPECT_FALSE(device.Opened());
    EXPECT_EQ(os.cancels, 1);
}

// A data handler that closes its own device (the owner disconnects on a packet) while the read
// thread waits for that very hand-over.
TEST(UsbReadThread, CloseFromTheDataHandler) {
    TFakeUsbOs os;
    TRecordingDevice device(nullptr, "/dev/bus/usb/001/004", os);
    device.onBlock = [&] { device.Close(); };
    ASSERT_TRUE(device.Open());
    os.Push({1});
    os.Push({2});
    ASSERT_TRUE(PumpUntil([&] { return !device.Opened(); }));
    EXPECT_EQ(device.blocks.size(), 1u);
    EXPECT_EQ(os.closedHandles.size(), 1u);
}

// The owner closes while the read thread waits for a hand-over whose handler closes too.
TEST(UsbReadThread, CloseWhileAHandOverThatClosesIsPending) {
    TFakeUsbOs os;
    TRecordingDevice device(nullptr, "/dev/bus/usb/001/004", os);
    device.onBlock = [&] { device.Close(); };
    ASSERT_TRUE(device.Open());
    os.Push({1});
    for (;;) {  // until the worker has taken the block and waits in its hand-over
        std::lock_guard lk(os.m);
        if (os.blocks.empty()) break;
    }
    device.Close();
    EXPECT_FALSE(device.Opened());
    EXPECT_EQ(os.closedHandles.size(), 1u);
}

}  // namespace
}  // namespace quorvalix
