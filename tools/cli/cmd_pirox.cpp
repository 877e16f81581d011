// Electronic target commands of quorvalix-cli: lane, brightness, blink, shots (scored on a face
// when asked), session export (JSON, or the shots drawn on a face and their table) and
// calibration get/set.

#include <QFile>
#include <QSaveFile>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "devices/access_keys.h"
#include "devices/velto_devices_pirox.h"
#include "faces/velto_lib.h"
#include "platform/event_wait.h"
#include "shots/shot_book.h"
#include "shots/shot_export.h"
#include "tools/cli/cli.h"
#include "tools/cli/target.h"

namespace quorvalix::cli {
namespace {

// Access levels the operator's window asks for after connecting, by link.
constexpr uint8_t kDatagramAccessLevel = 240;
// Used on every link that is not UDP, TCP among them.
constexpr uint8_t kStreamAccessLevel = 96;

// Flushing after each object lets a reader on a pipe see each shot as it comes, not when the
// buffer fills.
void PrintJson(const nlohmann::ordered_json& j) {
    std::puts(j.dump().c_str());
    std::fflush(stdout);
}

// The status appears both as its name and as its numeric code.
nlohmann::ordered_json StatusJson(TVeltoStatus status) {
    return {{"status", StatusName(status)}, {"code", status}};
}

// Parses "COMMAND TARGET [ARG]" with the shared device options; `extra` names an optional or
// required positional after TARGET.
std::optional<int> ParseArgs(QCommandLineParser& parser, const TDeviceOptions& options,
                             const QStringList& args, const char* description, const char* extra,
                             qsizetype minArgs, qsizetype maxArgs) {
    // The device options are added first, so every target command shares them; extra gets an empty
    // description in the help.
    options.AddTo(parser);
    parser.addPositionalArgument("TARGET", "udp://HOST:PORT or tcp://HOST:PORT");
    if (extra) parser.addPositionalArgument(extra, "");
    if (auto exit = Parse(parser, args, description)) return exit;
    // The count includes TARGET: lane and brightness accept 1 or 2 words, calibration set exactly
    // 2, the others exactly 1.
    const qsizetype n = parser.positionalArguments().size();
    if (n < minArgs || n > maxArgs) {
        PrintError("wrong number of arguments; see --help");
        return kExitUsage;
    }
    return std::nullopt;
}

// Connects to the target and, when access keys are at hand, raises the access level as the
// operator's window does. nullptr after an error was printed.
std::unique_ptr<TVeltoPiroxDevice> Open(const QCommandLineParser& parser, const TDeviceOptions& options,
                                        int& exitCode) {
    // ParseArgs guaranteed at least one positional, so index 0 is always the target address.
    auto device =
        OpenDevice<TVeltoPiroxDevice>(parser, options, parser.positionalArguments()[0], false, exitCode);
    if (!device) return nullptr;
    // A keys file that cannot be loaded is fatal, but an empty key list is not: the device then
    // stays at the level it connected with.
    const TAccessKeysLoad keys = LoadAccessKeys(parser.value(options.keys).toStdString());
    if (keys.error) {
        PrintError(QString::fromStdString(*keys.error));
        exitCode = kExitFailed;
        return nullptr;
    }
    // The keys are handed to the device even when the list is empty; the level is raised only when
    // there is at least one key.
    device->LoadAccessLevelKeys(keys.keys);
    if (!keys.keys.empty()) {
        // The level depends on the link: 240 over UDP, 96 over any other connection type.
        const bool udp = device->ConnectionType() == TVeltoDeviceConnectionType::ConnectionTypeUdp;
        const TVeltoStatus status = device->SetAccessLevel(udp ? kDatagramAccessLevel : kStreamAccessLevel);
        // The command itself tells whether the target insists on the level.
        if (IsFailure(status))
            PrintError(QStringLiteral("access: %1").arg(QString::fromStdString(StatusName(status))));
    }
    return device;
}

// toUInt refuses signs and non-digits, so "-1" fails, and "65536" fails the range test; what
// passes fits in 16 bits.
std::optional<uint16_t> WordArgument(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 0xFFFF) return std::nullopt;
    return uint16_t(value);
}

// One 16-bit setting with a getter and a setter: lane and brightness share this path.
struct TWordSetting {
    // Used as the JSON key, the text label and the name passed to ExitForStatus.
    const char* name;
    const char* description;
    // Member-function pointers, called on the opened device in RunWordSetting.
    TVeltoStatus (TVeltoPiroxDevice::*get)(uint16_t*);
    TVeltoStatus (TVeltoPiroxDevice::*set)(uint16_t);
};

int RunWordSetting(const TWordSetting& s, const QStringList& args) {
    QCommandLineParser parser;
    TDeviceOptions options;
    // "[N]" is optional: TARGET alone reads the value, TARGET N writes it.
    if (auto exit = ParseArgs(parser, options, args, s.description, "[N]", 1, 2)) return *exit;
    std::optional<uint16_t> value;
    // N is checked before connecting, so a bad value never opens a link.
    if (parser.positionalArguments().size() == 2) {
        value = WordArgument(parser.positionalArguments()[1]);
        if (!value) {
            PrintError("N must be a whole number from 0 to 65535");
            return kExitUsage;
        }
    }
    int exitCode = kExitOk;
    auto device = Open(parser, options, exitCode);
    if (!device) return exitCode;
    uint16_t current = 0;
    // With N the setter is called; without it the getter fills current. Only one of the two ever
    // runs.
    const TVeltoStatus status = value ? ((*device).*s.set)(*value) : ((*device).*s.get)(&current);
    // From here value holds what was written or what was read, so the printed number after a set
    // is the requested N, not a fresh read.
    if (!value) value = current;
    if (parser.isSet(options.json)) {
        auto j = StatusJson(status);
        // The value key is added only on success; a failed call prints just the status.
        if (!IsFailure(status)) j[s.name] = *value;
        PrintJson(j);
    } else if (!IsFailure(status)) {
        std::printf("%s %u\n", s.name, unsigned(*value));
    }
    // ExitForStatus turns the device status into the exit code, naming the setting in its message.
    return ExitForStatus(s.name, status);
}

// Lane and brightness differ only in text and in the getter and setter they point at.
const TWordSetting kLaneSetting{"lane", "Reads the target's lane number, or sets it to N.",
                                &TVeltoPiroxDevice::GetLane, &TVeltoPiroxDevice::SetLane};
const TWordSetting kBrightnessSetting{"brightness", "Reads the target's light brightness, or sets it to N.",
                                      &TVeltoPiroxDevice::GetLightBrightness,
                                      &TVeltoPiroxDevice::SetLightBrightness};

int RunLane(const QStringList& args) {
    return RunWordSetting(kLaneSetting, args);
}
int RunBrightness(const QStringList& args) {
    return RunWordSetting(kBrightnessSetting, args);
}

int RunBlink(const QStringList& args) {
    QCommandLineParser parser;
    TDeviceOptions options;
    if (auto exit = ParseArgs(parser, options, args, "Makes the target blink so that it can be found.",
                              nullptr, 1, 1))
        return *exit;
    int exitCode = kExitOk;
    auto device = Open(parser, options, exitCode);
    if (!device) return exitCode;
    // The target blinks from this one request; no wait follows it.
    const TVeltoStatus status = device->MakeHereIAmSignal();
    if (parser.isSet(options.json))
        PrintJson(StatusJson(status));
    else if (!IsFailure(status))
        std::puts("blinking");
    return ExitForStatus("blink", status);
}

// ---- shots -----------------------------------------------------------------------------------

std::atomic<bool> gInterrupted{false};

// A signal handler may only do very little, so it just sets the atomic flag that the wait loop in
// RunShots checks.
extern "C" void OnInterrupt(int) {
    gInterrupted = true;
}

nlohmann::ordered_json ShotJson(const TVeltoShotInfo& s) {
    // Non-finite coordinates become JSON null, since JSON has no NaN or infinity.
    auto coordinate = [](float v) {
        return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json();
    };
    // TimeStr is a decimal tick count; it is emitted as a number, or null when empty.
    const std::string ticks = s.TimeStr();
    return {{"Relay", s.Relay},
            {"Phase", s.Phase},
            {"IndexMatch", s.IndexMatch},
            {"IndexSighting", s.IndexSighting},
            {"Sighting", s.Sighting},
            {"Miss", s.Miss},
            {"X", coordinate(s.X)},
            {"Y", coordinate(s.Y)},
            {"Time", ticks.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(std::stoull(ticks))},
            {"Direction", s.nDirection()}};
}

// The face named by --face; nullopt to go on without one, an exit code for an unknown tag.
std::optional<int> FaceOption(const QCommandLineParser& parser, const QCommandLineOption& option,
                              const TTargetFaceBase*& face) {
    // Reset first, so the caller sees no face both when --face is absent and when the tag is
    // unknown.
    face = nullptr;
    if (!parser.isSet(option)) return std::nullopt;
    face = FindTargetFace(parser.value(option).toStdString());
    if (face) return std::nullopt;
    // An unknown tag is a usage error, reported before any connection is made.
    PrintError(QStringLiteral("unknown face '%1' (see: quorvalix-cli face list)").arg(parser.value(option)));
    return kExitUsage;
}

int RunShots(const QStringList& args) {
    QCommandLineParser parser;
    TDeviceOptions options;
    const QCommandLineOption count{"count", "Stop after this many shots.", "n"};
    const QCommandLineOption faceOption{"face", "Score each shot on this face (a tag of face list).", "TAG"};
    parser.addOption(count);
    parser.addOption(faceOption);
    if (auto exit = ParseArgs(parser, options, args,
                              "Prints every shot the target pushes as one JSON line, until interrupted "
                              "(or the link drops). With --face each line also holds the score in tenths "
                              "(Score), the face's result text (Result) and the inner-ten mark (InnerTen).",
                              nullptr, 1, 1))
        return *exit;
    const TTargetFaceBase* face = nullptr;
    // The face is looked up before the count and the connection, so a bad tag fails without
    // touching the target.
    if (auto exit = FaceOption(parser, faceOption, face)) return *exit;
    uint64_t limit = 0;
    if (parser.isSet(count)) {
        bool ok = false;
        // Zero is refused rather than read as unlimited; inside the loop a limit of 0 means no
        // --count was given.
        limit = parser.value(count).toULongLong(&ok);
        if (!ok || limit == 0) {
            PrintError("--count needs a positive number");
            return kExitUsage;
        }
    }
    int exitCode = kExitOk;
    auto device = Open(parser, options, exitCode);
    if (!device) return exitCode;
    uint64_t seen = 0;
    bool dropped = false;
    // The callback captures face and seen by reference; each shot is printed at once, with its
    // score added when a face was named.
    device->OnShot = [&](QObject*, const TVeltoShotInfo& shot) {
        nlohmann::ordered_json line = ShotJson(shot);
        if (face) AddScoreJson(line, ScoreShot(*face, shot));
        PrintJson(line);
        ++seen;
    };
    device->OnDisconnectEvent = [&](QObject*) { dropped = true; };
    device->OnDisconnect = [&](QObject*) { dropped = true; };
    // The flag is reset before SIGINT is hooked, and the previous handler is kept so it can be put
    // back after the loop.
    gInterrupted = false;
    const auto previous = std::signal(SIGINT, OnInterrupt);
    // Events are pumped in 100 ms waits; the stop conditions (interrupt, dropped link, count
    // reached) are checked after every pump and again between waits.
    while (!gInterrupted && !dropped && (limit == 0 || seen < limit)) {
        platform::TEventWait wait{std::chrono::milliseconds(100)};
        while (!wait.Expired() && !gInterrupted && !dropped && (limit == 0 || seen < limit))
            wait.PumpOnce();
    }
    std::signal(SIGINT, previous);
    device->OnShot = nullptr;
    device->OnDisconnect = nullptr;
    // A dropped link counts as a failure only when it cut the run short: with --count 5, a drop
    // after the fifth shot still returns success.
    if (dropped && !gInterrupted && (limit == 0 || seen < limit)) {
        PrintError("shots: the target dropped the link");
        return kExitFailed;
    }
    return kExitOk;
}

// ---- session export --------------------------------------------------------------------------

int RunSessionExport(const QStringList& args) {
    QCommandLineParser parser;
    TDeviceOptions options;
    const QCommandLineOption output{{"o", "output"}, "Where to write the JSON export.", "FILE.json"};
    const QCommandLineOption faceOption{"face", "The face the shots are drawn on and scored with.", "TAG"};
    const QCommandLineOption png{"png", "Draw the session's shots on the face into this picture.",
                                 "FILE.png"};
    const QCommandLineOption csv{"csv", "Write the session's shots, scored on the face, as a table.",
                                 "FILE.csv"};
    parser.addOptions({output, faceOption, png, csv});
    if (auto exit = ParseArgs(parser, options, args,
                              "Reads the target's session log and writes its JSON export (-o), and with "
                              "--face its shots drawn on the face (--png) and scored in a table (--csv).",
                              nullptr, 1, 1))
        return *exit;
    // PNG and CSV both need the shots scored on a face; JSON needs only the log.
    const bool wantShots = parser.isSet(png) || parser.isSet(csv);
    // At least one output is required: a non-empty -o path, or --png or --csv.
    if ((!parser.isSet(output) || parser.value(output).isEmpty()) && !wantShots) {
        PrintError("session export needs -o FILE.json, or --face TAG with --png FILE or --csv FILE");
        return kExitUsage;
    }
    // Checked before FaceOption, so --png without --face is a usage error even though a face is
    // optional elsewhere.
    if (wantShots && !parser.isSet(faceOption)) {
        PrintError("--png and --csv need --face TAG");
        return kExitUsage;
    }
    const TTargetFaceBase* face = nullptr;
    if (auto exit = FaceOption(parser, faceOption, face)) return *exit;
    int exitCode = kExitOk;
    auto device = Open(parser, options, exitCode);
    if (!device) return exitCode;
    TUserPiroxSessionInfo info;
    // The session info supplies the size, uuid and time used below; a failure returns its exit
    // code before anything is read.
    if (int rc = ExitForStatus("session info", device->GetSessionInfo(info))) return rc;
    // An empty target log: its identity with no items (the local log would keep its own).
    TPiroxSession empty(kPiroxHeaderSize, info.uuid, info.Time);
    // A zero-size log is never read; status is then VR_OK and the empty session built above stands
    // in for it.
    const TVeltoStatus status = info.Size == 0 ? VR_OK : device->ReadSession();
    // Checked before the status, so an oversized log gets its own message rather than a generic
    // read failure.
    if (device->SessionUnreadable()) {
        PrintError(QStringLiteral("session export: the target announces a log of %1 bytes, more than a "
                                  "session memory holds (%2); it is not read")
                       .arg(info.Size)
                       .arg(kPiroxSessionReadableSize));
        return kExitFailed;
    }
    if (int rc = ExitForStatus("session export", status)) return rc;
    const TPiroxSession& log = info.Size == 0 ? empty : device->Session();
    // QSaveFile replaces the destination only on commit, so a short write or a failed open leaves
    // an existing file as it was.
    auto write = [](const QString& path, const std::string& text) {
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) &&
            file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit())
            return true;
        PrintError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    };
    const bool jsonOut = parser.isSet(output) && !parser.value(output).isEmpty();
    // The JSON export is written first; if it fails, no CSV or PNG is attempted.
    if (jsonOut && !write(parser.value(output), log.ToJson().dump() + "\n")) return kExitFailed;
    // The items counted here include the worn items, which are exported and only marked.
    const size_t items = log.ToJson()["Items"].size();
    // Worn items are exported (marked); the summary counts them so that nobody misses them.
    const uint32_t worn = log.BadChecksumCount();
    // An impossible item ends the walk: what follows it is in no export, so say where it stopped.
    const bool damaged = log.Damaged();
    // BinarySize is where reading stopped, so the warning names that byte and the announced total.
    const uint32_t readable = log.BinarySize();
    if (damaged)
        PrintError(QStringLiteral("warning: the target's log cannot be read as items past byte %1 of %2; "
                                  "the bytes from there on are not exported")
                       .arg(readable)
                       .arg(info.Size));
    // The book is always built, but holds shots only with a face; without one, Totals and the
    // summary see an empty list.
    TShotBook book(face);
    if (face) book.Replace(ShotsFromSession(log));
    // face is not null here, since --csv without --face was refused earlier.
    if (parser.isSet(csv) && !write(parser.value(csv), ShotsCsv(*face, book.Shots()))) return kExitFailed;
    if (parser.isSet(png)) {
        // The picture carries the target's serial in hex and its lane beside the drawn shots.
        const QImage image = RenderShots(
            *face, book.Shots(), {QString::fromStdString(device->SerialNum().ToHex()), device->Lane()});
        QSaveFile file(parser.value(png));
        // The PNG is encoded straight into a QSaveFile, so a failed save leaves no half-written
        // picture.
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
            PrintError(QStringLiteral("cannot write %1: %2").arg(parser.value(png), file.errorString()));
            return kExitFailed;
        }
    }
    const TShotTotals totals = Totals(book.Shots());
    if (parser.isSet(options.json)) {
        auto j = StatusJson(VR_OK);
        // The keys badChecksums and unreadableFrom appear only when there is something to report.
        j["items"] = items;
        j["bytes"] = info.Size;
        if (jsonOut) j["file"] = parser.value(output).toStdString();
        if (worn) j["badChecksums"] = worn;
        if (damaged) j["unreadableFrom"] = readable;
        if (face) {
            j["face"] = face->Tag();
            j["shots"] = book.Shots().size();
            j["total"] = ResultText(*face, totals.result10);
        }
        if (parser.isSet(png)) j["png"] = parser.value(png).toStdString();
        if (parser.isSet(csv)) j["csv"] = parser.value(csv).toStdString();
        PrintJson(j);
    } else {
        // The text summary names the JSON file only when one was written; a PNG- or CSV-only run
        // prints just the face line.
        if (jsonOut) {
            std::printf("%zu items (%u bytes) written to %s", items, unsigned(info.Size),
                        parser.value(output).toLocal8Bit().constData());
            if (worn) std::printf("; %u with a bad checksum", unsigned(worn));
            std::printf("\n");
        }
        if (face)
            std::printf("%zu shots on %s, total %s\n", book.Shots().size(), face->Tag().c_str(),
                        ResultText(*face, totals.result10).c_str());
    }
    return kExitOk;
}

// ---- calibration -----------------------------------------------------------------------------

int RunCalibrationGet(const QStringList& args) {
    QCommandLineParser parser;
    TDeviceOptions options;
    const QCommandLineOption qr{"qr", "Print the QR text of the points instead."};
    parser.addOption(qr);
    if (auto exit = ParseArgs(parser, options, args,
                              "Reads the target's calibration points (as the file form that calibration set "
                              "takes, or with --qr as the QR text).",
                              nullptr, 1, 1))
        return *exit;
    int exitCode = kExitOk;
    auto device = Open(parser, options, exitCode);
    if (!device) return exitCode;
    TVeltoPiroxCalibration cal;
    const TVeltoStatus status = device->GetCalibration(cal);
    // On failure the JSON form carries only the status, with no points.
    if (IsFailure(status)) {
        if (parser.isSet(options.json)) PrintJson(StatusJson(status));
        return ExitForStatus("calibration get", status);
    }
    if (parser.isSet(options.json)) {
        auto j = StatusJson(status);
        j["count"] = cal.Count();
        // The points are re-parsed from the file form, so the JSON output holds the same array
        // that calibration set reads.
        j["points"] = nlohmann::ordered_json::parse(cal.ToJsonText())["points"];
        if (parser.isSet(qr)) j["qr"] = cal.QrCodeStr();
        PrintJson(j);
    } else if (parser.isSet(qr)) {
        const std::string text = cal.QrCodeStr();
        std::fputs(text.c_str(), stdout);
        // A newline is added unless the QR text already ends in CRLF, so the output always ends a
        // line.
        if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n") std::fputs("\n", stdout);
    } else {
        std::puts(cal.ToJsonText().c_str());
    }
    return kExitOk;
}

int RunCalibrationSet(const QStringList& args) {
    QCommandLineParser parser;
    TDeviceOptions options;
    if (auto exit = ParseArgs(parser, options, args,
                              "Writes calibration points to the target and has them stored. FILE holds the "
                              "form that calibration get prints, or the QR text.",
                              "FILE", 2, 2))
        return *exit;
    // FILE is the second positional, after TARGET.
    QFile file(parser.positionalArguments()[1]);
    // Larger than any list the target can hold in its 16-bit index space.
    constexpr qint64 kMaxFile = 16 * 1024 * 1024;
    // An oversized file gets the same message as one that cannot be opened, and is never read into
    // memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFile) {
        PrintError(QStringLiteral("cannot read %1").arg(file.fileName()));
        return kExitFailed;
    }
    const QByteArray bytes = file.readAll();
    std::string error;
    const auto cal =
        TVeltoPiroxCalibration::FromText(std::string_view(bytes.constData(), size_t(bytes.size())), error);
    if (!cal) {
        PrintError(QStringLiteral("%1: %2").arg(file.fileName(), QString::fromStdString(error)));
        return kExitFailed;
    }
    int exitCode = kExitOk;
    auto device = Open(parser, options, exitCode);
    if (!device) return exitCode;
    // The status of this one call decides the exit code; the count is printed only on success.
    const TVeltoStatus status = device->SetCalibration(*cal);
    if (parser.isSet(options.json)) {
        auto j = StatusJson(status);
        j["count"] = cal->Count();
        PrintJson(j);
    } else if (!IsFailure(status)) {
        std::printf("%d points written and stored\n", cal->Count());
    }
    return ExitForStatus("calibration set", status);
}

// Each Registration pairs the command words with a one-line summary and its handler.
const Registration kLane{{"lane", "read or set a target's lane number", RunLane}};
const Registration kBrightness{{"brightness", "read or set a target's light brightness", RunBrightness}};
const Registration kBlink{{"blink", "make a target blink", RunBlink}};
const Registration kShots{{"shots", "print the shots a target pushes, one JSON line each", RunShots}};
// A GUI application: the picture's title needs fonts (offscreen, no display needed).
const Registration kSessionExport{{"session export",
                                   "write a target's session log as JSON, or its shots on a face (PNG, CSV)",
                                   RunSessionExport, /*gui=*/true}};
// get and set share the calibration file form, so get's output can be fed back to set.
const Registration kCalibrationGet{
    {"calibration get", "read a target's calibration points", RunCalibrationGet}};
const Registration kCalibrationSet{
    {"calibration set", "write and store a target's calibration points", RunCalibrationSet}};

}  // namespace
}  // namespace quorvalix::cli
