#include "tools/cli/target.h"

#include <chrono>

#include <QRegularExpression>

#include "devices/access_keys.h"
#include "devices/velto_devices_net.h"
#include "tools/cli/cli.h"
#include "usb/velto_devices_usb.h"

namespace quorvalix::cli {

std::optional<TTargetAddress> ParseTarget(const QString& text, QString& error) {
    TTargetAddress target;
    target.text = text.toStdString();
    static const QRegularExpression usb(R"(^usb://(/dev/bus/usb/\d{3}/\d{3})$)");
    if (auto m = usb.match(text); m.hasMatch()) {
        target.kind = TTargetAddress::Kind::Usb;
        target.usbPath = m.captured(1).toStdString();
        return target;
    }
    static const QRegularExpression net(R"(^(udp|tcp)://([^:/]+):(\d{1,5})$)");
    auto m = net.match(text);
    if (!m.hasMatch()) {
        error = QStringLiteral(
                    "target '%1' is not udp://HOST:PORT, tcp://HOST:PORT or usb:///dev/bus/usb/BBB/DDD")
                    .arg(text);
        return std::nullopt;
    }
    target.kind = m.captured(1) == "udp" ? TTargetAddress::Kind::Udp : TTargetAddress::Kind::Tcp;
    if (!ParseIPv4(m.captured(2).toStdString(), target.hostAddress)) {
        error = QStringLiteral("'%1' is not a numeric IPv4 address").arg(m.captured(2));
        return std::nullopt;
    }
    const uint port = m.captured(3).toUInt();
    if (port == 0 || port > 65535) {
        error = QStringLiteral("port %1 is out of range").arg(m.captured(3));
        return std::nullopt;
    }
    target.port = uint16_t(port);
    return target;
}

void TDeviceOptions::AddTo(QCommandLineParser& parser) const {
    parser.addOption(keys);
    parser.addOption(json);
    parser.addOption(timeout);
    parser.addOption(connectTimeout);
}

bool ConnectDevice(TVeltoCustomDevice& device, const TTargetAddress& target, uint32_t connectTimeoutMs,
                   QString& error) {
    const TIPAddress address = HostToNet32(target.hostAddress);
    TVeltoCustomPhyDevice* phy = nullptr;
    switch (target.kind) {
        case TTargetAddress::Kind::Udp:
            phy = new TVeltoUdpPhyDevice(&device, address, target.port);
            break;
        case TTargetAddress::Kind::Tcp:
            phy = new TVeltoTcpPhyDevice(&device, address, target.port);
            break;
        case TTargetAddress::Kind::Usb:
            phy = new TVeltoUsbPhyDevice(&device, target.usbPath);
            break;
    }
    switch (ConnectAndWait(device, phy, std::chrono::milliseconds(connectTimeoutMs))) {
        case TConnectWait::Connected:
            return true;
        case TConnectWait::OpenFailed:
            error = QStringLiteral("cannot open %1").arg(QString::fromStdString(target.text));
            if (auto* usb = dynamic_cast<TVeltoUsbPhyDevice*>(device.Phy()))
                error = QString::fromStdString(usb::OpenErrorText(target.usbPath, usb->Usb().LastError(),
                                                                  TVeltoCommonDevice::kVendorId));
            break;
        case TConnectWait::NotConnected:
            error = QStringLiteral("cannot connect to %1").arg(QString::fromStdString(target.text));
            break;
    }
    device.Disconnect();
    return false;
}

bool LoadKeysInto(TVeltoAT32CommonDevice& device, const QCommandLineParser& parser,
                  const TDeviceOptions& options) {
    TAccessKeysLoad load = LoadAccessKeys(parser.value(options.keys).toStdString());
    if (load.error) {
        PrintError(QString::fromStdString(*load.error));
        return false;
    }
    device.LoadAccessLevelKeys(load.keys);
    return true;
}

bool OpenDeviceCommon(TVeltoCustomDevice& device, const QCommandLineParser& parser,
                      const TDeviceOptions& options, const QString& targetText, int& exitCode) {
    QString error;
    auto target = ParseTarget(targetText, error);
    if (!target) {
        PrintError(error);
        exitCode = kExitUsage;
        return false;
    }
    auto number = [&](const QCommandLineOption& option, uint32_t fallback, uint32_t& out) {
        out = fallback;
        if (!parser.isSet(option)) return true;
        bool ok = false;
        out = parser.value(option).toUInt(&ok);
        if (!ok) {
            PrintError(QStringLiteral("--%1 needs a number of milliseconds").arg(option.names().first()));
            exitCode = kExitUsage;
        }
        return ok;
    };
    uint32_t timeout = 0, connectTimeout = 0;
    if (!number(options.timeout, kDefaultRequestTimeout, timeout) ||
        !number(options.connectTimeout, 5000, connectTimeout))
        return false;
    device.SetRequestTimeout(timeout);
    if (!ConnectDevice(device, *target, connectTimeout, error)) {
        PrintError(error);
        exitCode = kExitFailed;
        return false;
    }
    return true;
}

int ExitForStatus(const char* operation, TVeltoStatus status) {
    if (!IsFailure(status)) return kExitOk;
    PrintError(QStringLiteral("%1: %2").arg(operation, QString::fromStdString(StatusName(status))));
    return kExitFailed;
}

}  // namespace quorvalix::cli
