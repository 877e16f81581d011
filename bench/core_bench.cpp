// Costs of the device protocol core, each against a baseline measured in the same run:
//  1. A full update of a 262,144-byte image in 512-byte blocks over loopback TCP through the device
//     library, against a bare blocking C++ client doing the same request/answer exchanges with the
//     same peer (goal: ratio <= 1.3).
//  2. The same over UDP.
//  3. CPU time used while a request waits out a 2-second time-out (goal: < 2% of one core).
// The peer is a plain blocking socket thread answering every request at once, so that both
// clients face exactly the same far end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "devices/velto_devices_at32.h"
#include "devices/velto_devices_net.h"
#include "platform/process_stats.h"

using namespace quorvalix;
using Clock = std::chrono::steady_clock;

namespace {

// 262,144 bytes in 512-byte blocks gives 512 write messages; with the begin and end messages that
// makes 514 request/answer exchanges per run.
constexpr size_t kImageSize = 262144;
constexpr uint16_t kBlock = 512;

// The library's common device made concrete with empty answers and handlers, so that it can be
// created; data and event packets from the peer are dropped.
class TBenchDevice : public TVeltoAT32CommonDevice {
  public:
    using TVeltoAT32CommonDevice::TVeltoAT32CommonDevice;
    std::string ModelDescription() override { return {}; }
    bool CanChangeRegions() override { return false; }
    std::string DeveloperName() override { return {}; }
    std::string ModelType() override { return {}; }

  protected:
    void ProcessDataPacket(const uint8_t*, uint16_t, uint16_t, int8_t, uint8_t) override {}
    void ProcessEventPacket(const uint8_t*, uint16_t, uint16_t, int8_t, uint8_t) override {}
};

// recv on a stream may return fewer bytes than asked, so this loops until n bytes have arrived. It
// returns false on close (0) or error, and the buffer may then be partly filled.
bool ReadAll(int fd, void* buffer, size_t n) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

// MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE, which
// would end the process.
bool WriteAll(int fd, const void* buffer, size_t n) {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (n > 0) {
        ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
        if (put <= 0) return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

// Port 0 lets bind choose a free port; LocalPort reads back which one it chose.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Turning off Nagle's algorithm sends each small request and answer at once; without it,
// one-message-at-a-time exchanges could stall waiting for acknowledgements.
void NoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The stream peer: answers every request with a status-0 answer (reads: wLength zero bytes).
class TTcpPeer {
  public:
    // The port is read before the thread starts, so a caller can use it as soon as construction
    // returns.
    TTcpPeer() {
        fListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(0);
        ::bind(fListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fListen, 4);
        port = LocalPort(fListen);
        fThread = std::thread([this] { Run(); });
    }
    // Shutting down the listening socket makes the blocked accept fail, so Run returns and the
    // join does not hang.
    ~TTcpPeer() {
        ::shutdown(fListen, SHUT_RDWR);
        ::close(fListen);
        fThread.join();
    }
    uint16_t port = 0;

  private:
    // Serves one connection at a time until the client closes it, then accepts the next, so each
    // benchmark run can reconnect.
    void Run() {
        for (;;) {
            int fd = ::accept(fListen, nullptr, nullptr);
            if (fd < 0) return;
            NoDelay(fd);
            // Large enough for any 16-bit wLength plus the answer header written in front of it.
            std::vector<uint8_t> data(65536 + 8);
            VENDOR_REQUEST r;
            while (ReadAll(fd, &r, sizeof r)) {
                // The data of an output request must be consumed so that the next read starts at
                // the next request header.
                if (r.IsOutput() && r.wLength && !ReadAll(fd, data.data(), r.wLength)) break;
                TCP_PACKET_HEADER h;
                h.bPacketType = PACKET_TYPE_ANSWER;
                h.bmRequestType = r.bmRequestType;
                h.bRequest = r.bRequest;
                // Input requests get wLength zero bytes back; all other requests get an answer
                // with no data.
                h.wLength = r.IsInput() ? r.wLength : 0;
                std::memcpy(data.data(), &h, sizeof h);
                std::memset(data.data() + sizeof h, 0, h.wLength);
                if (!WriteAll(fd, data.data(), sizeof h + h.wLength)) break;
            }
            ::close(fd);
        }
    }
    int fListen = -1;
    std::thread fThread;
};

// The datagram peer, answering from its port; silent when `silent` is set.
class TUdpPeer {
  public:
    // With silent set, requests are still read but never answered.
    explicit TUdpPeer(bool silent = false) : fSilent(silent) {
        fFd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(0);
        ::bind(fFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        port = LocalPort(fFd);
        fThread = std::thread([this] { Run(); });
    }
    // recvfrom blocks, so after setting fStop a one-byte datagram is sent to the peer's own port
    // to wake it. That datagram is too short to count as a request, and the loop then sees fStop
    // and ends. fStop must be set first, or the loop could block again.
    ~TUdpPeer() {
        fStop = true;
        int wake = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(port);
        ::sendto(wake, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::close(wake);
        fThread.join();
        ::close(fFd);
    }
    uint16_t port = 0;

  private:
    void Run() {
        std::vector<uint8_t> in(2048), out(2048);
        while (!fStop) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fFd, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Datagrams shorter than both headers are ignored; this includes the wake-up byte.
            if (n < ssize_t(sizeof(UDP_PACKET_HEADER) + sizeof(VENDOR_REQUEST)) || fSilent) continue;
            VENDOR_REQUEST r;
            std::memcpy(&r, in.data() + sizeof(UDP_PACKET_HEADER), sizeof r);
            UDP_PACKET_HEADER h;
            h.bPacketType = PACKET_TYPE_ANSWER;
            // The answer names the request it answers through bAttribute; its size is wLength for
            // input requests and 0 otherwise.
            h.bAttribute = r.bRequest;
            h.wPacketSize = r.IsInput() ? r.wLength : 0;
            std::memcpy(out.data(), &h, sizeof h);
            std::memset(out.data() + sizeof h, 0, h.wPacketSize);
            ::sendto(fFd, out.data(), sizeof h + h.wPacketSize, 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    int fFd = -1;
    bool fSilent;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

// The messages of one update: begin, the blocks, end; each as the request header plus data.
std::vector<std::vector<uint8_t>> UpdateMessages() {
    // Each message is built exactly as a device request goes on the wire, so the bare clients send
    // the same bytes the library would.
    std::vector<std::vector<uint8_t>> messages;
    auto add = [&](uint16_t wIndex, std::vector<uint8_t> data) {
        VENDOR_REQUEST r;
        // Messages without data get 0x40 and those with data 0x00; the peer's IsOutput/IsInput
        // decide from this which data to read and answer.
        r.bmRequestType = data.empty() ? 0x40 : 0x00;
        r.bRequest = AT32_REQUEST_SERVICE;
        r.wIndex = wIndex;
        r.wLength = uint16_t(data.size());
        std::vector<uint8_t> m(sizeof r);
        std::memcpy(m.data(), &r, sizeof r);
        m.insert(m.end(), data.begin(), data.end());
        messages.push_back(std::move(m));
    };
    add(AT32_SERVICE_BEGIN_OTA, {});
    for (size_t offset = 0; offset < kImageSize; offset += kBlock)
        add(AT32_SERVICE_WRITE_OTA, std::vector<uint8_t>(6 + kBlock, 0x5A));
    add(AT32_SERVICE_END_OTA, std::vector<uint8_t>(24, 0));
    return messages;
}

// Only the exchanges are timed; connect and setup come before the clock starts. Only the answer
// header is read back, and no return value is checked.
double BareTcp(uint16_t port, const std::vector<std::vector<uint8_t>>& messages) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    NoDelay(fd);
    TCP_PACKET_HEADER answer;
    auto start = Clock::now();
    for (const auto& m : messages) {
        WriteAll(fd, m.data(), m.size());
        ReadAll(fd, &answer, sizeof answer);
    }
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return s;
}

// Each message is prefixed with a UDP header whose wPacketSize is the message length; recv then
// waits for the one answer before the next send.
double BareUdp(uint16_t port, const std::vector<std::vector<uint8_t>>& messages) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(port);
    std::vector<uint8_t> datagram(2048), in(2048);
    auto start = Clock::now();
    for (const auto& m : messages) {
        UDP_PACKET_HEADER h;
        h.bPacketType = PACKET_TYPE_REQUEST;
        h.wPacketSize = uint16_t(m.size());
        std::memcpy(datagram.data(), &h, sizeof h);
        std::memcpy(datagram.data() + sizeof h, m.data(), m.size());
        ::sendto(fd, datagram.data(), sizeof h + m.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::recv(fd, in.data(), in.size(), 0);
    }
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return s;
}

// The update through the device library; -1 when a request failed.
double LibraryUpdate(bool tcp, uint16_t port) {
    // Startup info reading is off so that only the update exchanges go to the peer, and the event
    // loop runs until OnConnect fires before timing starts.
    auto holder = CreateDevice<TBenchDevice>(nullptr);
    TBenchDevice* device = holder.get();
    const TIPAddress address = HostToNet32(0x7F000001);
    bool connected = false;
    device->OnConnect = [&](QObject*) { connected = true; };
    device->SetReadStartupInfoOnConnect(false);
    if (tcp)
        device->ConnectTo(new TVeltoTcpPhyDevice(device, address, port));
    else
        device->ConnectTo(new TVeltoUdpPhyDevice(device, address, port));
    device->Open();
    while (!connected)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::vector<uint8_t> image(kImageSize, 0x5A);
    bool ok = true;
    auto start = Clock::now();
    ok &= device->BeginOta() == VR_OK;
    // ok in the condition stops the loop at the first failed block, and the result is then -1.
    for (uint32_t offset = 0; ok && offset < kImageSize; offset += kBlock)
        ok &= device->WriteOta(offset, kBlock, image.data() + offset) == VR_OK;
    ok &= device->EndOta(0x1224, 0xF000, 1, 18, TGOSTDataBlock{}, TGOSTDataBlock{}) == VR_OK;
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    // Releasing the device and then running the pending events lets deferred clean-up finish
    // before the next run.
    holder.reset();
    QCoreApplication::processEvents();
    return ok ? s : -1;
}

// For an odd count this is the middle value (index 2 of 5); for an even count it is the upper of
// the two middle ones. v must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using platform::ProcessCpuSeconds;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int kRuns = 5;
    const auto messages = UpdateMessages();
    std::printf("update of %zu bytes in %u-byte blocks: %zu request/answer exchanges, median of %d runs\n",
                kImageSize, kBlock, messages.size(), kRuns);
    // Fresh peers for each transport; bare and library runs alternate, so both see the same system
    // conditions.
    for (bool tcp : {true, false}) {
        std::vector<double> bare, library;
        TTcpPeer tcpPeer;
        TUdpPeer udpPeer;
        for (int i = 0; i < kRuns; ++i) {
            bare.push_back(tcp ? BareTcp(tcpPeer.port, messages) : BareUdp(udpPeer.port, messages));
            library.push_back(LibraryUpdate(tcp, tcp ? tcpPeer.port : udpPeer.port));
        }
        // A ratio above 1 means the library is slower; the goal allows 30% over the bare client.
        const double b = Median(bare), l = Median(library);
        std::printf("%s: bare C++ %.1f ms, device library %.1f ms, ratio %.2f (goal <= 1.3)\n",
                    tcp ? "TCP" : "UDP", b * 1e3, l * 1e3, l / b);
    }
    {
        // The silent peer never answers, so the request waits out its whole 2000 ms time-out. CPU
        // over wall then gives the cost of waiting.
        TUdpPeer silent(true);
        const auto holder = CreateDevice<TBenchDevice>(nullptr);
        TBenchDevice* device = holder.get();
        device->SetReadStartupInfoOnConnect(false);
        device->ConnectTo(new TVeltoUdpPhyDevice(device, HostToNet32(0x7F000001), silent.port));
        device->Open();
        // Process CPU counts every thread, including the peer thread blocked in recvfrom.
        const double cpu0 = ProcessCpuSeconds();
        const auto start = Clock::now();
        const TVeltoStatus status = device->VendorRequest(AT32_REQUEST_REBOOT, 0, 0, 2000);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = ProcessCpuSeconds() - cpu0;
        std::printf(
            "2-second time-out: status %s, wall %.3f s, CPU %.4f s = %.2f%% of one core (goal < 2%%)\n",
            StatusName(status).c_str(), wall, cpu, 100 * cpu / wall);
    }
    return 0;
}
