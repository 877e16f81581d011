#pragma once

// The two sockets of the network layer: a datagram socket with its own receive thread, and an
// event-driven TCP client on the owning thread's event loop.

#include <QObject>
#include <QTcpSocket>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "net/mylib_fifo.h"
#include "platform/hand_over.h"
#include "platform/life_token.h"
#include "platform/net_endpoint.h"
#include "platform/udp_socket.h"

namespace quorvalix {

using ESocketError = platform::ESocketError;

class TMyUDPSocket;

// Sender, datagram bytes (valid only during the call), sender's address.
using TUdpSocketReadEvent =
    std::function<void(TMyUDPSocket& sender, const uint8_t* data, int32_t len, const TNetEndpoint& from)>;

// One IPv4 UDP socket with its own receive thread. The thread blocks in a receive and hands every
// datagram to OnRead on the thread that created the object (the owning thread, which must run an
// event loop), synchronously: it waits until the handler has returned before it receives again.
// Opening, sending and closing happen on the owning thread. A receive thread started on a socket
// that is not open (its bind failed) ends at once, and OnTerminate follows as after a Close.
class TMyUDPSocket {
  public:
    static constexpr int32_t kBufferSize = 1024;

    explicit TMyUDPSocket(std::string name);
    // Clears OnRead, stops the thread and waits for it; a hand-over in progress is abandoned
    // (the datagram reaches nobody), so the wait can never deadlock on the owning thread.
    ~TMyUDPSocket();
    TMyUDPSocket(const TMyUDPSocket&) = delete;
    TMyUDPSocket& operator=(const TMyUDPSocket&) = delete;

    // Opens the socket bound to every local address (or `hostAddress`) and Port; 0 on success,
    // -1 on any error (none escapes).
    int32_t Bind(uint16_t port, uint32_t hostAddress = 0);
    // Opens the socket for sending to ep with broadcast enabled; not bound (the system picks a
    // port at the first send). Throws ESocketError (also when already open).
    void OpenBroadcast(const TNetEndpoint& ep);
    void OpenBroadcast(uint16_t port);  // to 255.255.255.255:port
    // Opens the socket bound to every local address and Port, broadcast sending off. Throws.
    void ListenBroadcast(uint16_t port);

    // Send to the remembered destination / to an endpoint. Nothing is sent when the socket is not
    // open (or already closed); a system error throws ESocketError.
    void SendTo(const std::string& s);
    void SendTo(const TNetEndpoint& endpoint, const std::string& s);
    void SendTo(const TNetEndpoint& endpoint, const void* buffer, int32_t count);

    // Starts the receive thread (once); call when the socket is open and has a local port. On a
    // socket that is not open the thread ends at once.
    void Start();
    bool Started() const { return fThread.joinable(); }
    // Asks the thread to stop (it leaves its loop at the next wake).
    void Terminate();
    // Terminate, then close the socket for sending; the blocked receive ends at once with one
    // debug line naming the socket.
    void Close();
    // True once the receive thread has left its loop (or never ran and the socket was closed).
    bool Finished() const { return fFinished.load(); }

    uint16_t LocalPort() const { return fSocket.LocalPort(); }
    const TNetEndpoint& Destination() const { return fDestination; }
    const std::string& Name() const { return fName; }
    // Datagrams the receive thread has passed to the owning thread so far (diagnostics, tests).
    int32_t HandOvers() const { return fHandOver.SendCount(); }

    TUdpSocketReadEvent OnRead;
    // Runs on the owning thread after the receive thread has ended (not when the object is being
    // destroyed).
    std::function<void(TMyUDPSocket&)> OnTerminate;

  private:
    void Execute();
    void Deliver(const std::vector<uint8_t>& data, const TNetEndpoint& from);

    std::string fName;
    platform::TUdpSocketHandle fSocket;
    TNetEndpoint fDestination = TNetEndpoint::Make(0xFFFFFFFFu, 0);
    bool fClosed = false;
    // Datagrams and the end notification reach the owning thread through it; cancelled first
    // thing in the destructor, so nothing is handed to a socket being destroyed.
    platform::THandOver fHandOver;
    std::thread fThread;
    std::atomic<bool> fTerminated{false};
    std::atomic<bool> fFinished{false};
};

enum TTcpSocketState : int32_t {
    SOCKET_STATE_DISCONNECTED = 0,
    SOCKET_STATE_CONNECTING = 1,
    SOCKET_STATE_CONNECTED = 2,
    SOCKET_STATE_DISCONNECTING = 3,
};

class TMyTCPClient;
using TNotifyEvent = std::function<void(TMyTCPClient& sender)>;
using TTcpSocketReadEvent = std::function<void(TMyTCPClient& sender, const uint8_t* data, int32_t len)>;

// Event-driven TCP client on the owning thread's event loop. Writes go through a transmit FIFO,
// so a write never blocks. OnConnect and OnDisconnect are queued to run after the socket event
// has returned, and never run once the client is destroyed.
class TMyTCPClient {
  public:
    static constexpr int32_t kTxFifoSize = 32768;
    static constexpr int32_t kReadChunk = 2048;
    static constexpr int32_t kSendChunk = 1300;
    // Bytes the socket may hold unsent before it counts as "cannot take more now".
    static constexpr qint64 kSocketBufferLimit = 65536;

    TMyTCPClient();
    ~TMyTCPClient();
    TMyTCPClient(const TMyTCPClient&) = delete;
    TMyTCPClient& operator=(const TMyTCPClient&) = delete;

    void BeginConnect();
    bool Connected() const { return fState == SOCKET_STATE_CONNECTED; }
    // Only while connected or connecting; DoNotNotify clears OnDisconnect for good.
    void Disconnect(bool doNotNotify);
    // Appends to the transmit FIFO (dropped silently when it does not fit) and flushes when the
    // socket can take data. Always 0.
    int32_t Write(const void* data, int32_t count);

    TTcpSocketState State() const { return fState; }
    uint16_t Port = 5001;
    std::string Address;
    std::string Name;
    bool TxEmpty() const { return fTxEmpty; }
    const TLockableFifo& TxFifo() const { return fTxFifo; }

    TNotifyEvent OnConnect;
    TNotifyEvent OnConnectTimeout;
    TNotifyEvent OnDisconnect;
    TTcpSocketReadEvent OnRead;

    // The socket underneath (tests use it to simulate a socket that cannot take data).
    QTcpSocket& Socket() { return *fSocket; }
    // Offers the FIFO to the socket; public for the writable-again path and tests.
    void Flush();

  private:
    void SocketConnected();
    void SocketDisconnected();
    void SocketReadyRead();
    void SocketError(QAbstractSocket::SocketError error);
    void QueueNotify(bool connect);
    // Bytes the socket takes now from `count` offered: -1 for none.
    qint64 Offer(const uint8_t* data, qint64 count);

    TTcpSocketState fState = SOCKET_STATE_DISCONNECTED;
    std::unique_ptr<QObject> fContext;  // receiver of socket signals and queued notifications
    std::unique_ptr<QTcpSocket> fSocket;
    TLockableFifo fTxFifo;
    bool fTxEmpty = true;
    int32_t fLen = 0;
    platform::TLifeToken fLife;  // OnRead may destroy the client
};

}  // namespace quorvalix
