#include "net/velto_net_sockets.h"

#include <QMetaObject>
#include <vector>

#include "platform/call_handler.h"
#include "platform/debug_output.h"

namespace quorvalix {

using platform::DebugOutput;

// ---------------------------------------------------------------------------------------------
// TMyUDPSocket

TMyUDPSocket::TMyUDPSocket(std::string name) : fName(std::move(name)) {}

TMyUDPSocket::~TMyUDPSocket() {
    OnRead = nullptr;
    OnTerminate = nullptr;
    // A hand-over in progress is abandoned (the datagram reaches nobody) and nothing more is
    // handed over, so the join below never waits for this very thread, even when the socket is
    // destroyed from inside its own OnRead.
    fHandOver.Cancel();
    fTerminated = true;
    fSocket.Wake();
    if (fThread.joinable()) fThread.join();
    fSocket.Close();
}

int32_t TMyUDPSocket::Bind(uint16_t port, uint32_t hostAddress) {
    try {
        fSocket.Open(false);
        fSocket.Bind(hostAddress, port);
        return 0;
    } catch (const std::exception& e) {
        DebugOutput(fName + ": " + e.what());
        fSocket.Close();
        return -1;
    }
}

void TMyUDPSocket::OpenBroadcast(const TNetEndpoint& ep) {
    fSocket.Open(true);
    fDestination = ep;
}

void TMyUDPSocket::OpenBroadcast(uint16_t port) {
    OpenBroadcast(TNetEndpoint::Make(0xFFFFFFFFu, port));
}

void TMyUDPSocket::ListenBroadcast(uint16_t port) {
    fSocket.Open(false);
    try {
        fSocket.Bind(0, port);
    } catch (...) {
        fSocket.Close();
        throw;
    }
}

void TMyUDPSocket::SendTo(const std::string& s) {
    SendTo(fDestination, s.data(), int32_t(s.size()));
}

void TMyUDPSocket::SendTo(const TNetEndpoint& endpoint, const std::string& s) {
    SendTo(endpoint, s.data(), int32_t(s.size()));
}

void TMyUDPSocket::SendTo(const TNetEndpoint& endpoint, const void* buffer, int32_t count) {
    if (fClosed || count < 0) return;
    fSocket.SendTo(endpoint, {static_cast<const uint8_t*>(buffer), size_t(count)});
}

void TMyUDPSocket::Start() {
    if (fThread.joinable() || fClosed) return;
    fThread = std::thread([this] { Execute(); });
}

void TMyUDPSocket::Terminate() {
    fTerminated = true;
}

void TMyUDPSocket::Close() {
    Terminate();
    if (fClosed) return;
    fClosed = true;
    try {
        // The descriptor is released after the thread has ended (in the destructor), so the
        // receive never races with a closed and reused descriptor; waking ends it now.
        fSocket.Wake();
        if (!fThread.joinable()) {
            fSocket.Close();
            fFinished = true;
        }
    } catch (...) {
        DebugOutput("TMyUDPSocket.Close: exception");
    }
}

void TMyUDPSocket::Execute() {
    std::vector<uint8_t> buffer(kBufferSize);
    while (!fTerminated) {
        int32_t length = 0;
        TNetEndpoint from;
        std::string error;
        const auto result = fSocket.Receive(buffer, length, from, error);
        if (result == platform::TUdpSocketHandle::TReceive::Woken) {
            DebugOutput(fName + ": socket closed");
            break;
        }
        if (result == platform::TUdpSocketHandle::TReceive::Error) {
            // Also a socket that was never opened (a failed bind): the loop must not wait for
            // datagrams that cannot come, or nobody could ever stop it.
            DebugOutput(fName + ": " + error);
            break;
        }
        if (result == platform::TUdpSocketHandle::TReceive::TooLarge) {
            // Anyone can send an oversized datagram; dropping it keeps the socket reading.
            DebugOutput(fName + ": dropped a datagram of " + std::to_string(length) + " bytes");
            continue;
        }
        if (length < 1) continue;  // an empty datagram carries nothing and must not stop reading

        // The call owns its copy: a handler that destroys the socket releases this thread, and
        // the handler still reads the bytes after the thread has gone.
        std::vector<uint8_t> datagram(buffer.begin(), buffer.begin() + length);
        if (!fHandOver.Send([this, datagram = std::move(datagram), from] { Deliver(datagram, from); })) break;
    }
    fFinished = true;
    fHandOver.Post([this] { platform::CallHandler("TMyUDPSocket: end handler", OnTerminate, *this); });
    fHandOver.Finish();
}

void TMyUDPSocket::Deliver(const std::vector<uint8_t>& data, const TNetEndpoint& from) {
    // The handler may clear OnRead or destroy the socket: nothing here touches a member after it.
    platform::CallHandler("TMyUDPSocket: read handler", OnRead, *this, data.data(), int32_t(data.size()),
                          from);
}

// ---------------------------------------------------------------------------------------------
// TMyTCPClient

TMyTCPClient::TMyTCPClient()
    : fContext(std::make_unique<QObject>()), fSocket(std::make_unique<QTcpSocket>()) {
    fTxFifo.SetSize(kTxFifoSize);
    QObject* ctx = fContext.get();
    QObject::connect(fSocket.get(), &QTcpSocket::connected, ctx, [this] { SocketConnected(); });
    QObject::connect(fSocket.get(), &QTcpSocket::disconnected, ctx, [this] { SocketDisconnected(); });
    QObject::connect(fSocket.get(), &QTcpSocket::readyRead, ctx, [this] { SocketReadyRead(); });
    QObject::connect(fSocket.get(), &QTcpSocket::bytesWritten, ctx, [this] {
        // Writable again once the socket's own buffer has drained below the limit.
        if (!fTxEmpty && fSocket->bytesToWrite() < kSocketBufferLimit) {
            fTxEmpty = true;
            Flush();
        }
    });
    QObject::connect(fSocket.get(), &QTcpSocket::errorOccurred, ctx,
                     [this](QAbstractSocket::SocketError e) { SocketError(e); });
}

TMyTCPClient::~TMyTCPClient() {
    // No signal of the dying socket may reach this half-destroyed client, and no queued
    // notification may run after it: both are bound to fContext.
    QObject::disconnect(fSocket.get(), nullptr, fContext.get(), nullptr);
    fContext.reset();
    fSocket->abort();
    fSocket.reset();
}

void TMyTCPClient::BeginConnect() {
    fState = SOCKET_STATE_CONNECTING;
    fSocket->abort();
    fSocket->connectToHost(QString::fromStdString(Address), Port);
}

void TMyTCPClient::Disconnect(bool doNotNotify) {
    if (fState != SOCKET_STATE_CONNECTED && fState != SOCKET_STATE_CONNECTING) return;
    fState = SOCKET_STATE_DISCONNECTING;
    if (doNotNotify) OnDisconnect = nullptr;
    fSocket->abort();
    // A socket closed before it connected reports no disconnection of its own; the client still
    // owes one, so it reports it itself.
    if (fState == SOCKET_STATE_DISCONNECTING) SocketDisconnected();
}

int32_t TMyTCPClient::Write(const void* data, int32_t count) {
    if (count <= 0) return 0;
    // The room is read under the lock too: the FIFO is drained while we look.
    TLockableFifo::TLock lock(fTxFifo);
    if (count > fTxFifo.Avail()) return 0;
    fTxFifo.Write(data, count);
    if (fTxEmpty) Flush();
    return 0;
}

qint64 TMyTCPClient::Offer(const uint8_t* data, qint64 count) {
    if (fSocket->state() != QAbstractSocket::ConnectedState) return -1;
    const qint64 room = kSocketBufferLimit - fSocket->bytesToWrite();
    if (room <= 0) return -1;
    return fSocket->write(reinterpret_cast<const char*>(data), std::min(room, count));
}

void TMyTCPClient::Flush() {
    uint8_t buffer[kSendChunk];
    for (;;) {
        TLockableFifo::TLock lock(fTxFifo);
        const int32_t n = fTxFifo.Peek(buffer, kSendChunk);
        if (n <= 0) return;
        const qint64 taken = Offer(buffer, n);
        if (taken <= 0) {
            fTxEmpty = false;
            return;
        }
        fTxFifo.Skip(int32_t(taken));
        if (taken < n) {
            fTxEmpty = false;
            return;
        }
    }
}

void TMyTCPClient::QueueNotify(bool connect) {
    QMetaObject::invokeMethod(
        fContext.get(),
        [this, connect] {
            TNotifyEvent& event = connect ? OnConnect : OnDisconnect;
            if (!event) return;
            TNotifyEvent copy = event;  // the handler may reassign or destroy the event
            copy(*this);
        },
        Qt::QueuedConnection);
}

void TMyTCPClient::SocketConnected() {
    fState = SOCKET_STATE_CONNECTED;
    // Set here: before the connection exists the option is lost.
    fSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    fTxEmpty = true;
    Flush();  // bytes written while connecting go out now
    QueueNotify(true);
}

void TMyTCPClient::SocketDisconnected() {
    fState = SOCKET_STATE_DISCONNECTED;
    QueueNotify(false);
}

void TMyTCPClient::SocketReadyRead() {
    uint8_t buffer[kReadChunk];
    // Drain everything available: Qt signals readyRead once per arrival, not per chunk.
    const auto alive = fLife.Watch();
    for (;;) {
        const qint64 n = fSocket->read(reinterpret_cast<char*>(buffer), kReadChunk);
        if (n <= 0) return;
        if (OnRead) OnRead(*this, buffer, int32_t(n));
        if (!alive) return;  // the handler destroyed the client
    }
}

void TMyTCPClient::SocketError(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::HostNotFoundError:
            DebugOutput("TMyTCPClient.OnSocketError() - Lookup");
            if (OnConnectTimeout) OnConnectTimeout(*this);
            return;
        case QAbstractSocket::RemoteHostClosedError:
            DebugOutput("TMyTCPClient.OnSocketError() - Disconnect");
            return;
        default:
            break;
    }
    if (fState == SOCKET_STATE_CONNECTING) {
        DebugOutput("TMyTCPClient.OnSocketError() - Connect");
        if (OnConnectTimeout) OnConnectTimeout(*this);
        return;
    }
    DebugOutput("TMyTCPClient.OnSocketError() - General");
}

}  // namespace quorvalix
