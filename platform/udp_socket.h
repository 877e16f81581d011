#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/net_endpoint.h"

namespace quorvalix::platform {

// A system socket call failed; what() is a readable text ("sendto: Network is unreachable").
class ESocketError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One IPv4 datagram socket of the system with a way to wake a thread blocked in Receive.
// Open/Bind/Send/Close run on the owner's thread; Receive runs on one reader thread.
class TUdpSocketHandle {
  public:
    TUdpSocketHandle();
    ~TUdpSocketHandle();
    TUdpSocketHandle(const TUdpSocketHandle&) = delete;
    TUdpSocketHandle& operator=(const TUdpSocketHandle&) = delete;

    // Creates the socket (SO_BROADCAST on when broadcast is true); throws ESocketError, also
    // when it is already open.
    void Open(bool broadcast);
    // Binds to hostAddress (0 = every local address) and port (0 = chosen by the system).
    void Bind(uint32_t hostAddress, uint16_t port);
    bool IsOpen() const { return fFd >= 0; }
    // The bound local port, 0 if none yet.
    uint16_t LocalPort() const;
    // Sends the whole block; throws ESocketError on a system error.
    void SendTo(const TNetEndpoint& to, std::span<const uint8_t> data);

    enum class TReceive { Datagram, Woken, TooLarge, Error };
    // Blocks until a datagram arrives or Wake is called. On Datagram, length and from are set
    // (length may be 0). TooLarge: a datagram larger than the buffer was dropped (length holds
    // its size). Error: error holds the text; also at once when the socket is not open.
    TReceive Receive(std::span<uint8_t> buffer, int32_t& length, TNetEndpoint& from, std::string& error);
    // Makes Receive return Woken now and from then on. Safe from any thread.
    void Wake();
    // Closes the socket; call only when no thread is inside Receive any more.
    void Close();

  private:
    int fFd = -1;
    int fWakeFd = -1;  // eventfd: readable once Wake has been called
};

}  // namespace quorvalix::platform
