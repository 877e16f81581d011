/*
 * Network transports for the device link: a shared base turns plain, read and write calls into one
 * vendor request at a time, and a datagram (UDP) and a stream (TCP) subclass send that request and
 * turn what arrives back into packets. A call goes VendorRequest → the subclass's SendAndWait,
 * which clears the request flags, sends, and then pumps events in WaitForPendingRequest until an
 * answer, a cancel or the time-out. Received bytes go into the receive FIFO and raise OnData, and
 * GetNextPacketFromFifo later cuts them into packets. The two links check a read's answered length
 * differently.
 */
#include "devices/velto_devices_net.h"

#include <cstring>
#include <exception>

#include "platform/call_handler.h"
#include "platform/debug_output.h"

namespace quorvalix {

namespace {

// Request-type bytes given to TVendorRequest for plain, read and write requests.
constexpr uint8_t kRequestTypePlain = 0x40;
constexpr uint8_t kRequestTypeRead = 0xC0;
constexpr uint8_t kRequestTypeWrite = 0x00;
// The largest data length that fits the request's 16-bit length field.
constexpr uint32_t kMaxPayload = 0xFFFF;

// Peeks a fixed-size header at the head of the FIFO; false when not all of it has arrived.
template <class T>
bool PeekHeader(const TFifo& fifo, T& header) {
    if (fifo.Count() < int32_t(sizeof(T))) return false;
    fifo.Peek(&header, sizeof(T));
    return true;
}

// Moves size data bytes that follow a header of headerSize bytes out of the FIFO.
void TakePacket(TFifo& fifo, int32_t headerSize, uint16_t size, std::vector<uint8_t>& data) {
    // The caller must already have checked that the FIFO holds the header and all size data bytes;
    // with size 0 only the header is removed and data is left empty.
    fifo.Skip(headerSize);
    data.resize(size);
    if (size > 0) fifo.Read(data.data(), size);
}

}  // namespace

// ---- TVeltoCustomNetPhyDevice -------------------------------------------------------------------

TVeltoCustomNetPhyDevice::TVeltoCustomNetPhyDevice(QObject* owner, TIPAddress address, uint16_t port)
    : TVeltoCustomPhyDevice(owner), fAddress(address), fPort(port) {
    // Subclass constructors overwrite this with their own link type.
    fConnectionType = TVeltoDeviceConnectionType::ConnectionTypeNet;
    fEndpoint.sin_addr = address;
    // Only the port is converted to network order; the address is kept as given, which is why
    // HardwareAddress converts it back before printing.
    fEndpoint.sin_port = HostToNet16(port);
}

std::string TVeltoCustomNetPhyDevice::HardwareAddress() const {
    return IPv4ToString(NetToHost32(fAddress)) + ":" + std::to_string(fPort);
}

TVeltoStatus TVeltoCustomNetPhyDevice::VendorRequest(TVendorRequest& request) {
    // A call made while a request is waiting, for example from an event pumped during the wait,
    // gets VR_BUSY and leaves the waiting request untouched.
    if (fPendingRequest != nullptr) return VR_BUSY;
    // Keeps the transport alive if it is released during the wait.
    TUseGuard guard(this);
    fPendingRequest = &request;
    TVeltoStatus status;
    try {
        status = SendAndWait(request);
    } catch (const std::exception& e) {
        platform::DebugOutput(std::string("VendorRequest: ") + e.what());
        // Without this a failed send would still count as pending for later callers.
        fRequestPending = false;
        status = VR_FAILED;
    }
    // The result is stored in the request on failure too.
    request.SetResult(status);
    fPendingRequest = nullptr;
    return status;
}

TVeltoStatus TVeltoCustomNetPhyDevice::VendorRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                                     uint32_t timeout) {
    TVendorRequest request(kRequestTypePlain, bRequest, wValue, wIndex, 0, timeout);
    return VendorRequest(request);
}

TVeltoStatus TVeltoCustomNetPhyDevice::VendorRequestWrite(const void* buffer, uint32_t size, uint8_t bRequest,
                                                          uint16_t wValue, uint16_t wIndex,
                                                          uint32_t timeout) {
    if (size > kMaxPayload) return VR_FAILED;  // does not fit the 16-bit length
    // The request is created empty and filled, so a missing buffer sends no stale bytes.
    TVendorRequest request(kRequestTypeWrite, bRequest, wValue, wIndex, 0, timeout);
    if (size > 0 && buffer != nullptr) {
        request.AddData(std::span(static_cast<const uint8_t*>(buffer), size));
    } else if (size > 0) {
        // Without a buffer, no bytes are copied: the request is rebuilt carrying only the length.
        request = TVendorRequest(kRequestTypeWrite, bRequest, wValue, wIndex, uint16_t(size), timeout);
    }
    return VendorRequest(request);
}

TVeltoStatus TVeltoCustomNetPhyDevice::VendorRequestRead(void* buffer, uint32_t size, uint8_t bRequest,
                                                         uint16_t wValue, uint16_t wIndex, uint32_t timeout) {
    if (size > kMaxPayload) return VR_FAILED;
    TVendorRequest request(kRequestTypeRead, bRequest, wValue, wIndex, uint16_t(size), timeout);
    TVeltoStatus status = VendorRequest(request);
    // Negative statuses pass through unchanged. A positive one is then checked by the link's own
    // length rule: the datagram link needs the exact length, the stream link only rejects more
    // than size.
    if (status < 0) return status;
    status = CheckReadLength(status, request.ReturnedLen(), size);
    if (status < 0) return status;
    // A null buffer still sends the request; the answered data is dropped.
    if (buffer != nullptr) request.GetDataIn(std::span(static_cast<uint8_t*>(buffer), size));
    return status;
}

// ---- TVeltoUdpPhyDevice -------------------------------------------------------------------------

TVeltoUdpPhyDevice::TVeltoUdpPhyDevice(QObject* owner, TIPAddress address, uint16_t port,
                                       uint32_t localAddress)
    : TVeltoCustomNetPhyDevice(owner, address, port), fLocalAddress(localAddress) {
    fConnectionType = TVeltoDeviceConnectionType::ConnectionTypeUdp;
    fInFifo.SetSize(kNetInFifoSize);
    ResetState();
}

TVeltoUdpPhyDevice::~TVeltoUdpPhyDevice() {
    // Events are cleared before the socket goes, so nothing raised while it shuts down reaches the
    // owner.
    MarkClosed();
    ClearEvents();
    fUdp.reset();  // clears the socket's own handlers first: no OnTerminate reaches us
}

bool TVeltoUdpPhyDevice::Open() {
    fUdp.reset();
    auto socket = std::make_unique<TMyUDPSocket>("UdpPhy");
    // Every datagram goes through ReceiveFilter, which drops those from other senders.
    socket->OnRead = [this](TMyUDPSocket&, const uint8_t* data, int32_t len, const TNetEndpoint& from) {
        ReceiveFilter(data, len, from);
    };
    socket->OnTerminate = [this](TMyUDPSocket&) { ThreadEnded(); };
    // A socket that is not bound receives nothing: a link on it would look up but never answer
    // and never report its end.
    if (socket->Bind(0, fLocalAddress) != 0) {
        platform::DebugOutput("TVeltoUdpPhyDevice.Open: the socket cannot be bound");
        fConnecting = false;
        return false;
    }
    try {
        // The datagram link has no handshake, so OnConnect is raised from inside Open. fOpen is
        // set only after it, so IsOpen is still false in the connect handlers.
        socket->Start();
        fUdp = std::move(socket);
        fConnecting = false;
        fRequestIndex = 0;
        RaiseConnect();
        fOpen = true;
        return true;
    } catch (const std::exception& e) {
        platform::DebugOutput(std::string("TVeltoUdpPhyDevice.Open: ") + e.what());
        // A socket that fails to start is dropped, so no half-started socket stays bound.
        fUdp.reset();
        return false;
    }
}

void TVeltoUdpPhyDevice::Close() {
    if (!fOpen) return;
    CancelPendingWait();  // no answer can come any more
    if (fUdp) {
        // Emptied first so that the socket's end does not raise a second disconnect through
        // ThreadEnded.
        fUdp->OnTerminate = nullptr;
        RaiseDisconnect();
        // Tested again because the disconnect handlers have run by now and may have changed fUdp.
        if (fUdp) {
            fUdp->OnRead = nullptr;
            fUdp->Close();
            fUdp.reset();
        }
    }
    fOpen = false;
}

void TVeltoUdpPhyDevice::ReceiveFilter(const uint8_t* data, int32_t len, const TNetEndpoint& from) {
    // Only the device's own address and port are accepted; other datagrams are not counted in
    // fTotalReceived.
    if (from.sin_addr != fAddress || from.HostPort() != fPort) return;
    fTotalReceived += uint32_t(len);
    fInFifo.Write(data, len);
    RaiseData();
}

void TVeltoUdpPhyDevice::ThreadEnded() {
    CancelPendingWait();  // the socket is gone: a request waiting now ends with VR_FAILED
    RaiseDisconnect();
}

std::vector<uint8_t> TVeltoUdpPhyDevice::BuildRequestDatagram(const TVendorRequest& request) {
    const VENDOR_REQUEST& header = *request.Request();
    // Only output requests carry data. Example: an output request with wLength 10 gives
    // wPacketSize = sizeof(VENDOR_REQUEST) + 10, and the datagram is sizeof udp bytes longer than
    // that.
    const uint16_t dataLength = header.IsOutput() ? header.wLength : 0;
    UDP_PACKET_HEADER udp;
    udp.dwPacketIndex = 0;
    udp.bPacketType = PACKET_TYPE_REQUEST;
    udp.bPartIndex = 0;
    udp.bAttribute = 0;
    udp.Status = 0;
    udp.wPacketSize = uint16_t(sizeof(VENDOR_REQUEST) + dataLength);
    std::vector<uint8_t> datagram(sizeof udp + sizeof(VENDOR_REQUEST) + dataLength);
    std::memcpy(datagram.data(), &udp, sizeof udp);
    std::memcpy(datagram.data() + sizeof udp, request.Block().data(), sizeof(VENDOR_REQUEST) + dataLength);
    return datagram;
}

TVeltoStatus TVeltoUdpPhyDevice::SendAndWait(TVendorRequest& request) {
    BeginRequest();
    std::vector<uint8_t> datagram = BuildRequestDatagram(request);
    // Without a socket nothing is sent, but the wait still runs until its time-out or a cancel.
    if (fUdp) fUdp->SendTo(fEndpoint, datagram.data(), int32_t(datagram.size()));
    return WaitForPendingRequest(request.Request(), request.Timeout());
}

TVeltoStatus TVeltoUdpPhyDevice::CheckReadLength(TVeltoStatus status, uint16_t returnedLen,
                                                 uint32_t size) const {
    return returnedLen == size ? status : VR_FAILED;
}

bool TVeltoUdpPhyDevice::GetNextPacketFromFifo(TVeltoDevicePhyFifoPacketHeader& header,
                                               std::vector<uint8_t>& data) {
    data.clear();
    UDP_PACKET_HEADER udp;
    if (!PeekHeader(fInFifo, udp)) return false;
    // The packet is taken only when udp.Size() bytes have arrived; until then the header stays in
    // the FIFO and is peeked again next time.
    if (fInFifo.Count() < int32_t(udp.Size())) return false;
    TakePacket(fInFifo, sizeof udp, udp.wPacketSize, data);
    header.Assign(udp);
    return true;
}

// ---- TVeltoTcpPhyDevice -------------------------------------------------------------------------

TVeltoTcpPhyDevice::TVeltoTcpPhyDevice(QObject* owner, TIPAddress address, uint16_t port)
    : TVeltoCustomNetPhyDevice(owner, address, port), fTcpClient(std::make_unique<TMyTCPClient>()) {
    fConnectionType = TVeltoDeviceConnectionType::ConnectionTypeTcp;
    fTcpClient->Port = port;
    fTcpClient->Address = IPv4ToString(NetToHost32(address));
    // The client's events are routed to the Client* methods, which update the state and raise the
    // transport's own events.
    fTcpClient->OnConnect = [this](TMyTCPClient&) { ClientConnected(); };
    fTcpClient->OnConnectTimeout = [this](TMyTCPClient&) { ClientConnectTimeout(); };
    fTcpClient->OnDisconnect = [this](TMyTCPClient&) { ClientDisconnected(); };
    fTcpClient->OnRead = [this](TMyTCPClient&, const uint8_t* data, int32_t len) { ClientRead(data, len); };
    fInFifo.SetSize(kNetInFifoSize);
    ResetState();
}

TVeltoTcpPhyDevice::~TVeltoTcpPhyDevice() {
    // The connect, connect-timeout and read handlers are emptied before the forced disconnect, so
    // only OnDisconnect can still fire while the client shuts down.
    fTcpClient->OnConnectTimeout = nullptr;
    fTcpClient->OnConnect = nullptr;
    fTcpClient->OnRead = nullptr;
    fTcpClient->Disconnect(true);
    fTcpClient.reset();
    MarkClosed();
}

bool TVeltoTcpPhyDevice::Open() {
    // The connect runs asynchronously and its outcome comes through ClientConnected or
    // ClientConnectTimeout, so Open returns true whenever the connect has been started.
    fTcpClient->BeginConnect();
    return true;
}

void TVeltoTcpPhyDevice::Close() {
    // After a Close, a connect still under way no longer reports a time-out.
    fTcpClient->OnConnectTimeout = nullptr;
    fTcpClient->Disconnect(true);
    // The client raises nothing on this disconnect, so the waiting request is ended here: it
    // fails at once instead of running out its time-out.
    CancelPendingWait();
}

void TVeltoTcpPhyDevice::ClientConnected() {
    fConnecting = false;
    // A new connection starts with no pending request, no answer flags and request indices counted
    // from zero, so nothing left from an earlier link is taken as an answer.
    fPendingRequest = nullptr;
    fRequestPending = false;
    fCmdAck = false;
    fCmdCancel = false;
    fCmdResult = VR_FAILED;
    fRequestIndex = 0;
    RaiseConnect();
}

void TVeltoTcpPhyDevice::ClientConnectTimeout() {
    fConnecting = false;
    RaiseConnectTimeout();
}

void TVeltoTcpPhyDevice::ClientDisconnected() {
    CancelPendingWait();  // a request waiting now ends with VR_FAILED
    RaiseDisconnect();
}

void TVeltoTcpPhyDevice::ClientRead(const uint8_t* data, int32_t len) {
    fTotalReceived += uint32_t(len);
    fInFifo.Write(data, len);
    // The socket's event cannot carry an exception further; the packet has been consumed.
    platform::CallHandler("TVeltoTcpPhyDevice: packet handler", [this] { RaiseData(); });
}

TVeltoStatus TVeltoTcpPhyDevice::SendAndWait(TVendorRequest& request) {
    BeginRequest();
    const VENDOR_REQUEST& header = *request.Request();
    // The request block goes onto the stream as it is, with no packet header; data is sent only
    // for output requests.
    const size_t size = sizeof(VENDOR_REQUEST) + (header.IsOutput() ? header.wLength : 0);
    fTcpClient->Write(request.Block().data(), int32_t(size));
    return WaitForPendingRequest(request.Request(), request.Timeout());
}

TVeltoStatus TVeltoTcpPhyDevice::CheckReadLength(TVeltoStatus status, uint16_t returnedLen,
                                                 uint32_t size) const {
    // A short answer is accepted, so the returned count may be less than size; only an answer
    // larger than the buffer fails.
    return returnedLen > size ? VR_BUFFER_TOO_SMALL : status;
}

bool TVeltoTcpPhyDevice::GetNextPacketFromFifo(TVeltoDevicePhyFifoPacketHeader& header,
                                               std::vector<uint8_t>& data) {
    data.clear();
    TCP_PACKET_HEADER tcp;
    if (!PeekHeader(fInFifo, tcp)) return false;
    // A header whose packet type is 0 empties the whole FIFO, and the bytes that come next are
    // read as the start of a new header.
    if (tcp.bPacketType == 0) {
        // A broken stream: nothing buffered can be trusted.
        fInFifo.Clear();
        return false;
    }
    if (fInFifo.Count() < int32_t(tcp.Size())) return false;
    // Skips the header and moves wLength data bytes once tcp.Size() bytes are buffered.
    TakePacket(fInFifo, sizeof tcp, tcp.wLength, data);
    header.Assign(tcp);
    return true;
}

}  // namespace quorvalix
