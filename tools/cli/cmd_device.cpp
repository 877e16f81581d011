// Device commands of quorvalix-cli: info, ping, ota-result and access on one target.

#include <QElapsedTimer>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/mylib_strings.h"
#include "tools/cli/cli.h"
#include "tools/cli/target.h"

namespace quorvalix::cli {
namespace {

void PrintJson(const nlohmann::json& j) {
    std::puts(j.dump().c_str());
}

std::string Hex32(uint32_t v) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

std::string MacText(const MAC_ADDRESS& mac) {
    return mac.ToString();
}

// Parses the arguments of a command taking TARGET and maybe more positional words.
std::optional<int> ParseDeviceCommand(QCommandLineParser& parser, const TDeviceOptions& options,
                                      const QStringList& args, const char* description, const char* extra,
                                      qsizetype positionals) {
    options.AddTo(parser);
    parser.addPositionalArgument("TARGET", "udp://HOST:PORT or tcp://HOST:PORT");
    if (extra) parser.addPositionalArgument(extra, "");
    if (auto exit = Parse(parser, args, description)) return exit;
    if (parser.positionalArguments().size() != positionals) {
        PrintError(QStringLiteral("expected %1 argument(s); see --help").arg(positionals));
        return kExitUsage;
    }
    return std::nullopt;
}

int RunInfo(const QStringList& args) {
    QCommandLineParser parser;
    TDeviceOptions options;
    if (auto exit =
            ParseDeviceCommand(parser, options, args, "Reads a target's identity and versions.", nullptr, 1))
        return *exit;
    int exitCode = kExitOk;
    auto device = OpenDevice(parser, options, parser.positionalArguments()[0], false, exitCode);
    if (!device) return exitCode;
    // The connect has read the startup information; read the identity again to report its status.
    TVeltoNetDeviceInfo info{};
    if (int rc = ExitForStatus("info", device->GetInfo(&info))) return rc;
    bool locked = false;
    TVeltoStatus lockedStatus = device->GetLocked(&locked);
    if (IsLinkFailure(lockedStatus)) return ExitForStatus("info", lockedStatus);
    const std::string protocol =
        std::to_string(info.ProtocolVersion.Major) + "." + std::to_string(info.ProtocolVersion.Minor);
    if (parser.isSet(options.json)) {
        nlohmann::json j{{"status", "VR_OK"},
                         {"serial", device->SerialNum().ToHex()},
                         {"serialValid", device->SerialNumValid()},
                         {"vendorId", +info.idVendor},
                         {"productId", +info.idProduct},
                         {"firmwareVersion", +info.Version.VersionFW},
                         {"hardwareVersion", +info.Version.VersionHW},
                         {"protocolVersion", protocol},
                         {"createDate", +info.Date},
                         {"macType", info.RandomMac == 1 ? "random" : "static"},
                         {"mac", MacText(info.MacAddress)},
                         {"connection", device->Phy() ? device->Phy()->HardwareAddress() : ""}};
        if (lockedStatus == VR_OK) j["locked"] = locked;
        PrintJson(j);
    } else {
        std::printf("serial:            %s\n", device->SerialNum().ToHex().c_str());
        std::printf("vendor/product:    0x%04X / 0x%04X\n", info.idVendor, info.idProduct);
        std::printf("firmware version:  %u\n", info.Version.VersionFW);
        std::printf("hardware version:  %u\n", info.Version.VersionHW);
        std::printf("protocol version:  %s\n", protocol.c_str());
        std::printf("manufacture date:  %u\n", info.Date);
        std::printf("MAC address:       %s (%s)\n", MacText(info.MacAddress).c_str(),
                    info.RandomMac == 1 ? "random" : "static");
        std::printf("locked:            %s\n",
                    lockedStatus == VR_OK ? (locked ? "yes" : "no") : StatusName(lockedStatus).c_str());
    }
    return kExitOk;
}

int RunPing(const QStringList& args) {
    QCommandLineParser parser;
    TDeviceOptions options;
    if (auto exit = ParseDeviceCommand(parser, options, args, "Checks that a target answers.", nullptr, 1))
        return *exit;
    int exitCode = kExitOk;
    auto device = OpenDevice(parser, options, parser.positionalArguments()[0], false, exitCode);
    if (!device) return exitCode;
    QElapsedTimer clock;
    clock.start();
    const TVeltoStatus status = device->Ping();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (parser.isSet(options.json))
        PrintJson({{"status", StatusName(status)}, {"code", status}, {"ms", ms}});
    else if (!IsFailure(status))
        std::printf("VR_OK %.2f ms\n", ms);
    return ExitForStatus("ping", status);
}

std::string OtaStatusText(uint32_t dwStatus) {
    if (dwStatus == OTA_STATUS_FAILED_1 || dwStatus == OTA_STATUS_FAILED_2) return "failed";
    if (dwStatus == OTA_STATUS_IDLE) return "idle";
    return "other";
}

int RunOtaResult(const QStringList& args) {
    QCommandLineParser parser;
    TDeviceOptions options;
    if (auto exit = ParseDeviceCommand(parser, options, args,
                                       "Reads the outcome of the target's last update.", nullptr, 1))
        return *exit;
    int exitCode = kExitOk;
    auto device = OpenDevice(parser, options, parser.positionalArguments()[0], false, exitCode);
    if (!device) return exitCode;
    TVeltoAT32OtaResult result{};
    const TVeltoStatus status = device->GetOtaResult(result);
    if (IsFailure(status)) {
        if (parser.isSet(options.json)) PrintJson({{"status", StatusName(status)}, {"code", status}});
        return ExitForStatus("ota-result", status);
    }
    if (parser.isSet(options.json)) {
        PrintJson({{"status", "VR_OK"},
                   {"dwStatus", Hex32(result.dwStatus)},
                   {"dwResult", Hex32(result.dwResult)},
                   {"state", OtaStatusText(result.dwStatus)},
                   {"result", OtaResultText(result.dwResult)}});
    } else {
        std::printf("status: %s (%s)\n", Hex32(result.dwStatus).c_str(),
                    OtaStatusText(result.dwStatus).c_str());
        std::printf("result: %s (%s)\n", Hex32(result.dwResult).c_str(),
                    OtaResultText(result.dwResult).c_str());
    }
    return kExitOk;
}

int RunAccess(const QStringList& args) {
    QCommandLineParser parser;
    TDeviceOptions options;
    if (auto exit = ParseDeviceCommand(parser, options, args,
                                       "Raises the access level of a target with the key file's keys "
                                       "(lower is more privileged).",
                                       "LEVEL", 2))
        return *exit;
    bool ok = false;
    const uint level = parser.positionalArguments()[1].toUInt(&ok);
    if (!ok || level > 255) {
        PrintError("LEVEL must be a whole number from 0 to 255");
        return kExitUsage;
    }
    int exitCode = kExitOk;
    auto device = OpenDevice(parser, options, parser.positionalArguments()[0], true, exitCode);
    if (!device) return exitCode;
    const TVeltoStatus status = device->SetAccessLevel(uint8_t(level));
    if (parser.isSet(options.json))
        PrintJson({{"status", StatusName(status)}, {"code", status}, {"accessLevel", device->AccessLevel()}});
    else if (!IsFailure(status))
        std::printf("access level %u\n", device->AccessLevel());
    return ExitForStatus("access", status);
}

const Registration kInfo{{"info", "read a target's identity and versions", RunInfo}};
const Registration kPing{{"ping", "check that a target answers", RunPing}};
const Registration kOtaResult{{"ota-result", "read the outcome of a target's last update", RunOtaResult}};
const Registration kAccess{{"access", "raise a target's access level", RunAccess}};

}  // namespace
}  // namespace quorvalix::cli
