#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace quorvalix::platform {
namespace {

[[noreturn]] void Throw(const char* call) {
    throw ESocketError(std::string(call) + ": " + std::strerror(errno));
}

sockaddr_in ToSockaddr(const TNetEndpoint& ep) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = ep.sin_port;
    sa.sin_addr.s_addr = ep.sin_addr;
    return sa;
}

}  // namespace

TUdpSocketHandle::TUdpSocketHandle() = default;

TUdpSocketHandle::~TUdpSocketHandle() {
    Close();
}

void TUdpSocketHandle::Open(bool broadcast) {
    if (fFd >= 0) throw ESocketError("socket: already open");
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Throw("socket");
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        Throw("eventfd");
    }
    fFd = fd;
    fWakeFd = wake;
    if (broadcast) {
        const int on = 1;
        if (::setsockopt(fFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            const int saved = errno;
            Close();
            errno = saved;
            Throw("setsockopt(SO_BROADCAST)");
        }
    }
}

void TUdpSocketHandle::Bind(uint32_t hostAddress, uint16_t port) {
    if (fFd < 0) throw ESocketError("bind: socket not open");
    const sockaddr_in sa = ToSockaddr(TNetEndpoint::Make(hostAddress, port));
    if (::bind(fFd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) Throw("bind");
}

uint16_t TUdpSocketHandle::LocalPort() const {
    if (fFd < 0) return 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fFd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

void TUdpSocketHandle::SendTo(const TNetEndpoint& to, std::span<const uint8_t> data) {
    if (fFd < 0) return;  // a socket that is not open sends nothing
    const sockaddr_in sa = ToSockaddr(to);
    const ssize_t sent = ::sendto(fFd, data.data(), data.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (sent < 0) Throw("sendto");
}

TUdpSocketHandle::TReceive TUdpSocketHandle::Receive(std::span<uint8_t> buffer, int32_t& length,
                                                     TNetEndpoint& from, std::string& error) {
    // poll() ignores negative descriptors: on a socket that is not open it would wait for ever,
    // with nothing left that could wake it.
    if (fFd < 0 || fWakeFd < 0) {
        error = "recvfrom: socket not open";
        return TReceive::Error;
    }
    for (;;) {
        pollfd fds[2] = {{fWakeFd, POLLIN, 0}, {fFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            error = std::string("poll: ") + std::strerror(errno);
            return TReceive::Error;
        }
        if (fds[0].revents != 0) return TReceive::Woken;
        if (fds[1].revents == 0) continue;
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        // MSG_TRUNC reports the real size, so an oversized datagram is recognised, not cut.
        const ssize_t n = ::recvfrom(fFd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&sa), &len);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            // ICMP errors of earlier sends (port unreachable) surface here; they do not end reading.
            if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
            error = std::string("recvfrom: ") + std::strerror(errno);
            return TReceive::Error;
        }
        from.sin_family = AF_INET;
        from.sin_port = sa.sin_port;
        from.sin_addr = sa.sin_addr.s_addr;
        length = int32_t(n);
        return size_t(n) > buffer.size() ? TReceive::TooLarge : TReceive::Datagram;
    }
}

void TUdpSocketHandle::Wake() {
    if (fWakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(fWakeFd, &one, sizeof one);
}

void TUdpSocketHandle::Close() {
    if (fFd >= 0) ::close(fFd);
    if (fWakeFd >= 0) ::close(fWakeFd);
    fFd = -1;
    fWakeFd = -1;
}

}  // namespace quorvalix::platform
