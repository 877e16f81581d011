// The real libusb code against an emulated device node: umockdev's preload library redirects
// /dev/bus/usb/001/004 to a socket whose usbfs requests (URBs, control transfers) this test
// answers. The test re-runs itself under umockdev-wrapper; libumockdev is loaded at run time so
// that the test build needs nothing beyond the packages' files.
#include <dlfcn.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "tests/usb/usb_fakes.h"
#include "usb/velto_devices_usb.h"

extern char** environ;

namespace quorvalix {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kNode = "/dev/bus/usb/001/004";
constexpr const char* kChildVariable = "QUORVALIX_UMOCKDEV_CHILD";

// The public part of umockdev's UMockdevIoctlData (a GObject: class pointer, reference count,
// data list, then the fields below).
struct TIoctlData {
    void* gClass;
    unsigned refCount;
    void* qdata;
    uint8_t* data;
    int dataLen;
    unsigned long clientAddr;
    void* priv;
};

// The few libumockdev (and GObject) functions the test uses.
struct TUmockdev {
    void* lib = nullptr;
    void* (*testbedNew)() = nullptr;
    int (*addFromString)(void*, const char*, void**) = nullptr;
    void* (*ioctlBaseNew)() = nullptr;
    int (*attachIoctl)(void*, const char*, void*, void**) = nullptr;
    unsigned long (*getRequest)(void*) = nullptr;
    TIoctlData* (*getArg)(void*) = nullptr;
    TIoctlData* (*resolve)(TIoctlData*, size_t, size_t, void**) = nullptr;
    int (*setPtr)(TIoctlData*, size_t, TIoctlData*) = nullptr;
    void (*complete)(void*, long, int) = nullptr;
    TIoctlData* (*dataRef)(TIoctlData*) = nullptr;
    unsigned long (*signalConnect)(void*, const char*, void*, void*, void*, int) = nullptr;

    bool Load() {
        lib = dlopen("libumockdev.so.0", RTLD_NOW | RTLD_GLOBAL);
        if (!lib) return false;
        auto get = [this](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        return get(testbedNew, "umockdev_testbed_new") &&
               get(addFromString, "umockdev_testbed_add_from_string") &&
               get(ioctlBaseNew, "umockdev_ioctl_base_new") &&
               get(attachIoctl, "umockdev_testbed_attach_ioctl") &&
               get(getRequest, "umockdev_ioctl_client_get_request") &&
               get(getArg, "umockdev_ioctl_client_get_arg") && get(resolve, "umockdev_ioctl_data_resolve") &&
               get(setPtr, "umockdev_ioctl_data_set_ptr") &&
               get(complete, "umockdev_ioctl_client_complete") && get(dataRef, "umockdev_ioctl_data_ref") &&
               get(signalConnect, "g_signal_connect_data");
    }
};

// The emulated device: a vendor-specific interface with bulk IN 0x81 and bulk OUT 0x02. It
// answers vendor reads with 3 bytes of 0x5A, keeps bulk IN URBs until the test completes them,
// and takes every OUT URB at once.
struct TEmulatedDevice {
    struct TUrb {
        TIoctlData* urb;
        TIoctlData* buffer;
    };
    TUmockdev* um = nullptr;
    std::mutex m;
    std::condition_variable cv;
    std::vector<TUrb> submitted;  // bulk IN reads not yet completed
    std::deque<TUrb> done;        // completed, to be reaped
    std::vector<std::pair<usb_ctrlrequest, Bytes>> controls;
    std::vector<Bytes> bulkOut;
    const Bytes deviceDescriptor{18,   1,    0x00, 0x02, 0xFF, 0, 0, 64, 0x24,
                                 0x12, 0x01, 0x00, 0x00, 0x01, 1, 2, 3,  1};

    static int OnIoctl(void*, void* client, void* self) {
        return static_cast<TEmulatedDevice*>(self)->Handle(client);
    }

    usbdevfs_urb* Urb(const TUrb& u) { return reinterpret_cast<usbdevfs_urb*>(u.urb->data); }

    int Handle(void* client) {
        const unsigned long request = um->getRequest(client);
        TIoctlData* arg = um->getArg(client);
        std::lock_guard lk(m);
        switch (request) {
            case USBDEVFS_GET_CAPABILITIES: {
                auto* p = um->resolve(arg, 0, 4, nullptr);
                const uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
                std::memcpy(p->data, &caps, 4);
                break;
            }
            case USBDEVFS_CONNECTINFO: {
                auto* p = um->resolve(arg, 0, sizeof(usbdevfs_connectinfo), nullptr);
                const usbdevfs_connectinfo ci{4, 0};
                std::memcpy(p->data, &ci, sizeof ci);
                break;
            }
            case USBDEVFS_CONTROL: {  // synchronous standard requests (the configuration)
                auto* p = um->resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), nullptr);
                usbdevfs_ctrltransfer ct;
                std::memcpy(&ct, p->data, sizeof ct);
                int n = 0;
                if (ct.wLength) {
                    auto* d = um->resolve(p, offsetof(usbdevfs_ctrltransfer, data), ct.wLength, nullptr);
                    std::memset(d->data, 1, ct.wLength);
                    n = ct.wLength;
                }
                um->complete(client, n, 0);
                return 1;
            }
            case USBDEVFS_SUBMITURB: {
                auto* u = um->resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
                usbdevfs_urb urb;
                std::memcpy(&urb, u->data, sizeof urb);
                auto* b = um->resolve(u, offsetof(usbdevfs_urb, buffer), size_t(urb.buffer_length), nullptr);
                TUrb entry{um->dataRef(u), um->dataRef(b)};
                if (urb.type == USBDEVFS_URB_TYPE_CONTROL)
                    AnswerControl(entry);
                else if (urb.endpoint & 0x80)
                    submitted.push_back(entry);
                else
                    Finish(entry, Bytes(b->data, b->data + urb.buffer_length), 0),
                        bulkOut.push_back(Bytes(b->data, b->data + urb.buffer_length));
                cv.notify_all();
                break;
            }
            case USBDEVFS_REAPURB:
            case USBDEVFS_REAPURBNDELAY: {
                if (done.empty()) {
                    um->complete(client, -1, EAGAIN);
                    return 1;
                }
                TUrb u = done.front();
                done.pop_front();
                um->setPtr(um->resolve(arg, 0, sizeof(void*), nullptr), 0, u.urb);
                break;
            }
            case USBDEVFS_DISCARDURB: {
                unsigned long addr;
                std::memcpy(&addr, &arg->data[0], sizeof addr);
                for (size_t i = 0; i < submitted.size(); ++i)
                    if (submitted[i].urb->clientAddr == addr) {
                        Finish(submitted[i], {}, -ENOENT);
                        submitted.erase(submitted.begin() + long(i));
                        um->complete(client, 0, 0);
                        return 1;
                    }
                um->complete(client, -1, EINVAL);
                return 1;
            }
            default:
                break;  // claim, release, clear halt: accepted
        }
        um->complete(client, 0, 0);
        return 1;
    }

    void AnswerControl(TUrb& u) {
        usb_ctrlrequest setup;
        std::memcpy(&setup, u.buffer->data, sizeof setup);
        Bytes answer;
        if (setup.bRequestType == 0x80 && setup.bRequest == 6 && (setup.wValue >> 8) == 1)
            answer = deviceDescriptor;
        else if (setup.bRequestType == 0xC0)
            answer = Bytes(3, 0x5A);
        Bytes sent(u.buffer->data + 8, u.buffer->data + 8 + (setup.bRequestType & 0x80 ? 0 : setup.wLength));
        controls.emplace_back(setup, sent);
        if (setup.bRequestType & 0x80) {
            answer.resize(std::min<size_t>(answer.size(), setup.wLength));
            std::memcpy(u.buffer->data + 8, answer.data(), answer.size());
            Finish(u, {}, 0);
            Urb(u)->actual_length = int(answer.size());
        } else {
            Finish(u, {}, 0);
            Urb(u)->actual_length = setup.wLength;
        }
    }

    // Completes a URB with data (copied into its buffer) and a status; it is reaped later.
    void Finish(TUrb& u, const Bytes& data, int status) {
        auto* urb = Urb(u);
        const size_t n = std::min<size_t>(data.size(), size_t(urb->buffer_length));
        if (n && data.data() != u.buffer->data) std::memmove(u.buffer->data, data.data(), n);
        urb->actual_length = int(n);
        urb->status = status;
        done.push_back(u);
    }

    bool WaitSubmitted(uint8_t endpoint, size_t count) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, std::chrono::seconds(5), [&] {
            return size_t(std::count_if(submitted.begin(), submitted.end(),
                                        [&](auto& u) { return Urb(u)->endpoint == endpoint; })) == count;
        });
    }
    // The device sends data on its bulk IN pipe.
    void Send(const Bytes& data) {
        std::lock_guard lk(m);
        ASSERT_FALSE(submitted.empty());
        Finish(submitted.front(), data, 0);
        submitted.erase(submitted.begin());
    }
    void Unplug() {
        std::lock_guard lk(m);
        for (auto& u : submitted)
            Finish(u, {}, -ENODEV);
        submitted.clear();
    }
};

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Runs this test again in a child under umockdev-wrapper and takes its result.
TEST(UmockdevUsb, RealLibusbOnAnEmulatedDevice) {
    if (!std::getenv(kChildVariable)) {
        if (UnderSanitizer()) GTEST_SKIP() << "the sanitizer runtime must be the first preloaded library";
        if (access("/usr/bin/umockdev-wrapper", X_OK) != 0) GTEST_SKIP() << "umockdev is not installed";
        std::string filter = "--gtest_filter=UmockdevUsb.RealLibusbOnAnEmulatedDevice";
        char path[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", path, sizeof path - 1), 0);
        std::string self = path;
        char* argv[] = {const_cast<char*>("/usr/bin/umockdev-wrapper"), self.data(), filter.data(), nullptr};
        setenv(kChildVariable, "1", 1);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
        unsetenv(kChildVariable);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the emulated-device run failed (its output is above)";
        return;
    }

    TUmockdev um;
    ASSERT_TRUE(um.Load()) << dlerror();
    void* testbed = um.testbedNew();
    const char* description =
        "P: /devices/pci0000:00/usb1/1-1\n"
        "N: bus/usb/001/004=12010002FF00004024120100000101020301"
        "090220000101008000"
        "0904000002FF000000"
        "07058102400000"
        "07050202400000\n"
        "E: SUBSYSTEM=usb\nE: DEVNAME=/dev/bus/usb/001/004\nE: DEVTYPE=usb_device\nA: dev=189:3\n"
        "A: busnum=1\nA: devnum=4\nA: speed=12\nA: bConfigurationValue=1\n";
    ASSERT_TRUE(um.addFromString(testbed, description, nullptr));
    TEmulatedDevice device;
    device.um = &um;
    void* handler = um.ioctlBaseNew();
    um.signalConnect(handler, "handle-ioctl", reinterpret_cast<void*>(&TEmulatedDevice::OnIoctl), &device,
                     nullptr, 0);
    ASSERT_TRUE(um.attachIoctl(testbed, kNode, handler, nullptr));

    ASSERT_TRUE(LoadWinUsb());
    std::vector<std::pair<uint8_t, Bytes>> received;
    TCustomUsbDevice usb(nullptr, kNode);
    usb.OnData = [&](TCustomUsbDevice*, const uint8_t* b, uint32_t n, uint8_t pipe) {
        received.emplace_back(pipe, Bytes(b, b + n));
    };
    ASSERT_TRUE(usb.Open());
    ASSERT_TRUE(usb.IsWinUsb());
    ASSERT_EQ(usb.WinUsbReaderCount(), 1u);  // bulk IN read, bulk OUT written
    ASSERT_TRUE(device.WaitSubmitted(0x81, 16));

    TUsbDeviceDescriptor d{};
    EXPECT_TRUE(usb.GetDeviceDescriptor(&d));
    EXPECT_EQ(d.idVendor, 0x1224);
    EXPECT_EQ(usb.idProduct(), 0x0001);

    Bytes in(5);
    uint32_t wasRead = 0;
    EXPECT_TRUE(usb.VendorRequestRead(in.data(), 5, 0x44, 0x0102, 3, wasRead));
    EXPECT_EQ(wasRead, 3u);
    EXPECT_EQ(in[0], 0x5A);
    const Bytes out{1, 0xFF};
    EXPECT_TRUE(usb.VendorRequestWrite(out.data(), 2, 0x5A, 7, 8));
    EXPECT_TRUE(usb.WritePipe(0x02, out.data(), 2));
    {
        std::lock_guard lk(device.m);
        ASSERT_GE(device.controls.size(), 3u);
        const auto& read = device.controls[device.controls.size() - 2];
        EXPECT_EQ(read.first.bRequestType, 0xC0);
        EXPECT_EQ(read.first.bRequest, 0x44);
        EXPECT_EQ(read.first.wValue, 0x0102);
        EXPECT_EQ(read.first.wLength, 5);
        const auto& write = device.controls.back();
        EXPECT_EQ(write.first.bRequestType, 0x40);
        EXPECT_EQ(write.second, out);
        ASSERT_EQ(device.bulkOut.size(), 1u);
        EXPECT_EQ(device.bulkOut[0], out);
    }

    device.Send({0x77, 0x78});
    device.Send({0x79});
    ASSERT_TRUE(test::PumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], std::make_pair(uint8_t(0x81), Bytes{0x77, 0x78}));
    EXPECT_EQ(received[1], std::make_pair(uint8_t(0x81), Bytes{0x79}));

    // Unplugged: the reader ends on "device removed"; closing afterwards does not hang.
    ASSERT_TRUE(device.WaitSubmitted(0x81, 16));
    device.Unplug();
    ASSERT_TRUE(test::PumpUntil([&] { return usb.WinUsbReaders()[0]->Finished(); }));
    EXPECT_EQ(usb.WinUsbReaders()[0]->LastError(), usb::kErrorDeviceRemoved);
    usb.Close();
    EXPECT_FALSE(usb.Opened());
}

}  // namespace
}  // namespace quorvalix
