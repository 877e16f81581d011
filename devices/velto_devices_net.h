#pragma once

// Network transports: the datagram link (one request per datagram behind a UDP_PACKET_HEADER)
// and the stream link (bare request headers out, TCP_PACKET_HEADER packets in).

#include <memory>
#include <vector>

#include "devices/velto_devices_common.h"
#include "net/velto_net_sockets.h"
#include "platform/net_endpoint.h"

namespace quorvalix {

// Receive FIFO size of the network transports.
inline constexpr int32_t kNetInFifoSize = 102400;

// Network transport base: the device's IPv4 address and port, and the request operations that
// both network transports share.
class TVeltoCustomNetPhyDevice : public TVeltoCustomPhyDevice {
  public:
    // address in network byte order; port in host order.
    TVeltoCustomNetPhyDevice(QObject* owner, TIPAddress address, uint16_t port);

    TIPAddress Address() const { return fAddress; }
    uint16_t Port() const { return fPort; }
    const TNetEndpoint& Endpoint() const { return fEndpoint; }
    std::string HardwareAddress() const override;

    TVeltoStatus VendorRequest(TVendorRequest& request) override;
    TVeltoStatus VendorRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint32_t timeout) override;
    TVeltoStatus VendorRequestWrite(const void* buffer, uint32_t size, uint8_t bRequest, uint16_t wValue,
                                    uint16_t wIndex, uint32_t timeout) override;
    TVeltoStatus VendorRequestRead(void* buffer, uint32_t size, uint8_t bRequest, uint16_t wValue,
                                   uint16_t wIndex, uint32_t timeout) override;

  protected:
    // Sends the request and waits for its answer (the transport's framing).
    virtual TVeltoStatus SendAndWait(TVendorRequest& request) = 0;
    // The status of a read whose answer holds returnedLen bytes for a buffer of size bytes: the
    // status itself when the length is acceptable, else the transport's failure code.
    virtual TVeltoStatus CheckReadLength(TVeltoStatus status, uint16_t returnedLen, uint32_t size) const = 0;

    TIPAddress fAddress = 0;
    uint16_t fPort = 0;
    TNetEndpoint fEndpoint;
};

// The datagram link. There is no handshake: the link is up as soon as the local socket runs.
class TVeltoUdpPhyDevice : public TVeltoCustomNetPhyDevice {
  public:
    // localAddress (host order): the local address the link's socket binds to; 0 binds to every
    // local address, as the link normally does.
    TVeltoUdpPhyDevice(QObject* owner, TIPAddress address, uint16_t port, uint32_t localAddress = 0);
    ~TVeltoUdpPhyDevice() override;

    TMyUDPSocket* Udp() const { return fUdp.get(); }
    uint32_t LocalAddress() const { return fLocalAddress; }

    // Binds a socket to a system-chosen port, starts its receive thread and raises OnConnect
    // before it returns; false (nothing raised) when the socket cannot be bound or started.
    bool Open() override;
    // Raises OnDisconnect (unless cleared) and closes the socket.
    void Close() override;
    bool GetNextPacketFromFifo(TVeltoDevicePhyFifoPacketHeader& header, std::vector<uint8_t>& data) override;

    // The datagram of a request: UDP_PACKET_HEADER, request header, and the data of a write.
    static std::vector<uint8_t> BuildRequestDatagram(const TVendorRequest& request);

  protected:
    TVeltoStatus SendAndWait(TVendorRequest& request) override;
    TVeltoStatus CheckReadLength(TVeltoStatus status, uint16_t returnedLen, uint32_t size) const override;
    // Datagrams from the device's own address and port only.
    void ReceiveFilter(const uint8_t* data, int32_t len, const TNetEndpoint& from);
    void ThreadEnded();

    // Freed when the link closes, even from inside its own hand-over (a handler that closes the
    // link): the socket abandons that hand-over and its thread ends at once.
    std::unique_ptr<TMyUDPSocket> fUdp;
    uint32_t fLocalAddress = 0;
};

// The stream link over a TCP connection; up as soon as the client reports the connection.
class TVeltoTcpPhyDevice : public TVeltoCustomNetPhyDevice {
  public:
    TVeltoTcpPhyDevice(QObject* owner, TIPAddress address, uint16_t port);
    ~TVeltoTcpPhyDevice() override;

    TMyTCPClient& Tcp() const { return *fTcpClient; }

    // Starts the connect and returns true; the outcome arrives as OnConnect or OnConnectTimeout.
    bool Open() override;
    // Disconnects without any notification.
    void Close() override;
    bool GetNextPacketFromFifo(TVeltoDevicePhyFifoPacketHeader& header, std::vector<uint8_t>& data) override;

  protected:
    TVeltoStatus SendAndWait(TVendorRequest& request) override;
    TVeltoStatus CheckReadLength(TVeltoStatus status, uint16_t returnedLen, uint32_t size) const override;

    void ClientConnected();
    void ClientConnectTimeout();
    void ClientDisconnected();
    void ClientRead(const uint8_t* data, int32_t len);

    std::unique_ptr<TMyTCPClient> fTcpClient;
};

}  // namespace quorvalix
