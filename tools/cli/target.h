#pragma once

// Targets of quorvalix-cli commands: parsing udp://HOST:PORT, tcp://HOST:PORT (and
// usb:///dev/bus/usb/BBB/DDD), opening a device on one, and reporting statuses. Shared by every
// command that talks to a device.

#include <QCommandLineParser>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "devices/velto_devices_at32.h"

namespace quorvalix::cli {

struct TTargetAddress {
    enum class Kind { Udp, Tcp, Usb };
    Kind kind = Kind::Tcp;
    uint32_t hostAddress = 0;  // host order
    uint16_t port = 0;
    std::string usbPath;  // /dev/bus/usb/BBB/DDD
    std::string text;     // as given
};

// nullopt with a message on a malformed target. Hosts are numeric IPv4 addresses.
std::optional<TTargetAddress> ParseTarget(const QString& text, QString& error);

using TCliDevice = TVeltoAT32PlainDevice;

// Options every device command shares: --keys FILE, --json, --timeout MS, --connect-timeout MS.
struct TDeviceOptions {
    QCommandLineOption keys{"keys",
                            "Access-level key file (default: $QUORVALIX_ACCESS_KEYS, then "
                            "$XDG_CONFIG_HOME/quorvalix/access-keys.json).",
                            "file"};
    QCommandLineOption json{"json", "Print the result as one JSON object."};
    QCommandLineOption timeout{"timeout", "Request time-out in milliseconds (default 2000).", "ms"};
    QCommandLineOption connectTimeout{"connect-timeout", "Connect time-out in milliseconds (default 5000).",
                                      "ms"};
    void AddTo(QCommandLineParser& parser) const;
};

// Binds a transport for the target to the device, opens it and waits (pumping this thread's
// events) until the link is up and the startup information has been read. false with a message
// when the link cannot be made.
bool ConnectDevice(TVeltoCustomDevice& device, const TTargetAddress& target, uint32_t connectTimeoutMs,
                   QString& error);

// Parses the target argument and the shared options, creates a device of type T and connects it.
// Access-level keys are loaded only when loadKeys is set. nullptr after an error has been printed;
// exitCode then holds the command's exit status.
template <class T = TCliDevice>
std::unique_ptr<T> OpenDevice(const QCommandLineParser& parser, const TDeviceOptions& options,
                              const QString& targetText, bool loadKeys, int& exitCode);

// Loads the access-level keys named by --keys (or found in the usual places) into the device;
// false after printing why.
bool LoadKeysInto(TVeltoAT32CommonDevice& device, const QCommandLineParser& parser,
                  const TDeviceOptions& options);

// The exit status for a device status (1 when it failed), printing the failure as
// "quorvalix-cli: OPERATION: VR_TIMEOUT".
int ExitForStatus(const char* operation, TVeltoStatus status);

// Implementation of OpenDevice's shared part (T-independent).
bool OpenDeviceCommon(TVeltoCustomDevice& device, const QCommandLineParser& parser,
                      const TDeviceOptions& options, const QString& targetText, int& exitCode);

template <class T>
std::unique_ptr<T> OpenDevice(const QCommandLineParser& parser, const TDeviceOptions& options,
                              const QString& targetText, bool loadKeys, int& exitCode) {
    std::unique_ptr<T> device = CreateDevice<T>(nullptr);
    if constexpr (std::is_base_of_v<TVeltoAT32CommonDevice, T>) {
        if (loadKeys && !LoadKeysInto(*device, parser, options)) {
            exitCode = 1;
            return nullptr;
        }
    }
    if (!OpenDeviceCommon(*device, parser, options, targetText, exitCode)) return nullptr;
    return device;
}

}  // namespace quorvalix::cli
