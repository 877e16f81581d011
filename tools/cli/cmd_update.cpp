// quorvalix-cli update: firmware update of one or many targets over their stream links, several
// at once, with a progress bar per target and a summary. The targets are given, or found by a
// search (--all) and filtered by lane and serial number.

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "devices/access_keys.h"
#include "history/history_store.h"
#include "platform/net_endpoint.h"
#include "tools/cli/cli.h"
#include "tools/cli/discovery.h"
#include "tools/cli/progress.h"
#include "tools/cli/target.h"
#include "update/update_engine.h"

namespace quorvalix::cli {
namespace {

using namespace quorvalix::update;

constexpr int kDefaultParallel = 4;
constexpr int kDefaultRetries = 1;

enum class TOutput { Terminal, Lines, Json };

std::string FwText(const std::optional<uint16_t>& fw) {
    return fw ? std::to_string(*fw) : "-";
}

std::string ResultText(const TUpdateOutcome& o) {
    switch (o.state) {
        case TUpdateState::Done:
            return o.dryRun ? "dry-run ok" : "ok";
        case TUpdateState::Skipped:
            return "skipped";
        case TUpdateState::Cancelled:
            return "cancelled";
        default:
            return "FAILED";
    }
}

std::string Hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

nlohmann::ordered_json OutcomeJson(const TUpdateJob& job, const TUpdateImage& image) {
    const TUpdateOutcome& o = job.outcome;
    auto optional = [](const auto& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
    auto text = [](const std::string& s) { return s.empty() ? nlohmann::json(nullptr) : nlohmann::json(s); };
    const char* result = o.state == TUpdateState::Done      ? (o.dryRun ? "dry-run" : "ok")
                         : o.state == TUpdateState::Skipped ? "skipped"
                                                            : "failed";
    const TUpdateTarget& t = job.Target();
    nlohmann::ordered_json j = {
        {"target", job.Name()},
        {"result", result},
        {"ok", o.ok()},
        {"dryRun", o.dryRun},
        {"oldFW", optional(o.oldFW)},
        {"newFW", optional(o.newFW)},
        {"imageFW", image.versionFW},
        {"hardware", optional(o.deviceHW)},
        {"blockSize", o.blockSize ? nlohmann::json(o.blockSize) : nlohmann::json(nullptr)},
        {"bytesSent", o.bytesSent},
        {"bytesTotal", image.bytes.size()},
        {"seconds", std::round(o.seconds * 1000) / 1000},
        {"reason", text(o.reason)},
        {"status", text(o.status)},
    };
    if (o.otaResult)
        j["otaResult"] = {{"status", Hex32(o.otaResult->dwStatus)},
                          {"result", Hex32(o.otaResult->dwResult)},
                          {"text", OtaResultText(o.otaResult->dwResult)}};
    else
        j["otaResult"] = nullptr;
    j["attempts"] = o.attempts;
    // What the target told on the link; what discovery said when it was never reached.
    const auto serial = o.serial ? o.serial : t.serial;
    j["serial"] = serial ? nlohmann::json(serial->ToHex()) : nlohmann::json(nullptr);
    j["lane"] = optional(o.lane ? o.lane : t.lane);
    return j;
}

void PrintSummary(const std::vector<std::unique_ptr<TUpdateJob>>& jobs) {
    constexpr size_t kColumns = 7;
    struct TRow {
        std::string cells[kColumns];
    };
    std::vector<TRow> rows{{{"TARGET", "OLD FW", "NEW FW", "RESULT", "TIME", "TRIES", "REASON"}}};
    for (const auto& job : jobs) {
        const TUpdateOutcome& o = job->outcome;
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", o.seconds);
        rows.push_back({{job->Name(), FwText(o.oldFW), FwText(o.newFW), ResultText(o), time,
                         std::to_string(o.attempts), o.reason}});
    }
    size_t width[kColumns - 1] = {};
    for (const TRow& r : rows)
        for (size_t c = 0; c + 1 < kColumns; ++c)
            width[c] = std::max(width[c], r.cells[c].size());
    std::fputc('\n', stdout);
    for (const TRow& r : rows) {
        std::string line;
        for (size_t c = 0; c + 1 < kColumns; ++c) {
            line += r.cells[c];
            line.append(width[c] - r.cells[c].size() + 2, ' ');
        }
        line += r.cells[kColumns - 1];
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    }
    size_t done = 0, skipped = 0, failed = 0;
    for (const auto& job : jobs) {
        const TUpdateState s = job->outcome.state;
        (s == TUpdateState::Done ? done : s == TUpdateState::Skipped ? skipped : failed)++;
    }
    std::printf("%zu updated, %zu skipped, %zu failed\n", done, skipped, failed);
}

// "3", "1-8", "1-4,7,9-10": the lanes to take. false on a malformed text.
bool ParseLanes(const QString& text, std::set<uint16_t>& lanes) {
    static const QRegularExpression item(R"(^(\d{1,5})(?:-(\d{1,5}))?$)");
    for (const QString& part : text.split(',')) {
        const auto m = item.match(part.trimmed());
        if (!m.hasMatch()) return false;
        const uint first = m.captured(1).toUInt();
        const uint last = m.captured(2).isEmpty() ? first : m.captured(2).toUInt();
        if (first > 65535 || last > 65535 || last < first) return false;
        for (uint lane = first; lane <= last; ++lane)
            lanes.insert(uint16_t(lane));
    }
    return !lanes.empty();
}

TUpdateTarget TargetOf(const TDiscoveredTarget& t) {
    TUpdateTarget target;
    target.address = "tcp://" + IPv4ToString(t.Ip) + ":" + std::to_string(t.TcpPort);
    target.hostAddress = t.Ip;
    target.port = t.TcpPort;
    target.serial = t.Serial;
    target.lane = t.Lane;
    target.hardware = t.VersionHW;
    target.firmware = t.VersionFW;
    return target;
}

int RunUpdateCommand(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption firmwareOption(
        "firmware",
        "Firmware document (.json, enciphered) to send instead of the one carried in this program.", "FILE");
    const QCommandLineOption jobsOption("jobs",
                                        "Update at most N targets at once (default: min(4, targets)).", "N");
    const QCommandLineOption dryRunOption(
        "dry-run", "Check links, access and versions only; change nothing on the targets.");
    const QCommandLineOption allOption(
        "all",
        "Search first (as `discover` does, with --broadcast, --seconds and --port), then update the "
        "targets found over their stream links.");
    const QCommandLineOption laneOption(
        "lane", "With --all: only the targets on these lanes, e.g. 1-8 or 1-4,7 (repeatable).", "LANES");
    const QCommandLineOption serialOption(
        "serial", "With --all: only the target with this serial number, 16 hex digits (repeatable).", "HEX");
    const QCommandLineOption forceOption(
        "force",
        "Also update targets already at the image's version, newer than it, or made for other hardware.");
    const QCommandLineOption allowOlderOption(
        "allow-older", "Also update targets whose firmware is newer than the image (take them back to it).");
    const QCommandLineOption retriesOption(
        "retries",
        "After a link failure (connect failure, time-out, lost link) start a target again from the "
        "beginning, up to N more times (default 1). An image the target refused is never sent again.",
        "N");
    const QCommandLineOption historyOption(
        "history",
        "Update history file (default: $QUORVALIX_HISTORY, else "
        "$XDG_STATE_HOME/quorvalix/history.sqlite, else ~/.local/state/quorvalix/history.sqlite).",
        "FILE");
    TDeviceOptions device;
    device.json = QCommandLineOption(
        "json",
        "Print one JSON object per target, one line each, instead of progress lines and the summary.");
    device.AddTo(parser);
    AddDiscoveryOptions(parser);
    parser.addOptions({firmwareOption, jobsOption, dryRunOption, allOption, laneOption, serialOption,
                       forceOption, allowOlderOption, retriesOption, historyOption});
    parser.addPositionalArgument("TARGET", "Target to update: tcp://A.B.C.D:PORT (one or more, or --all).",
                                 "[TARGET...]");
    if (auto exit =
            Parse(parser, args,
                  "Updates the firmware of one or more targets over their stream links: access level 96, the "
                  "image in 256- or 512-byte blocks, end of update with the image's identity, then waits for "
                  "each target to restart and checks the version it runs. A target found by --all is updated "
                  "only when it reports the serial number it was found with. A target already at the "
                  "image's version, or made for other hardware, is skipped unless --force is given; one "
                  "newer than the image unless --allow-older or --force is given. Exit status 0 only when "
                  "every target succeeded or was skipped."))
        return *exit;

    // ---- Arguments
    const bool all = parser.isSet(allOption);
    const QStringList given = parser.positionalArguments();
    if (given.isEmpty() && !all) {
        PrintError("expected at least one TARGET, or --all");
        return kExitUsage;
    }
    if ((parser.isSet(laneOption) || parser.isSet(serialOption)) && !all) {
        PrintError("--lane and --serial choose among the targets found: give --all");
        return kExitUsage;
    }
    std::set<uint16_t> lanes;
    for (const QString& text : parser.values(laneOption))
        if (!ParseLanes(text, lanes)) {
            PrintError(QStringLiteral("--lane needs lanes like 3, 1-8 or 1-4,7, not \"%1\"").arg(text));
            return kExitUsage;
        }
    std::vector<TSerialNum> serials;
    for (const QString& text : parser.values(serialOption)) {
        static const QRegularExpression hex("^[0-9A-Fa-f]{16}$");
        if (!hex.match(text).hasMatch()) {
            PrintError(QStringLiteral("--serial needs 16 hexadecimal digits, not \"%1\"").arg(text));
            return kExitUsage;
        }
        TSerialNum serial{};
        // FromHex's result is not used: it also rejects valid short wired numbers (bytes 4..7 FF).
        serial.FromHex(text.toUpper().toStdString());
        serials.push_back(serial);
    }
    TDiscoveryScope scope;
    if (!ReadDiscoveryOptions(parser, scope)) return kExitUsage;

    std::vector<TUpdateTarget> targets;
    for (const QString& t : given) {
        QString error;
        auto address = ParseTarget(t, error);
        if (!address) {
            PrintError(error);
            return kExitUsage;
        }
        // The update runs over the stream link only, as in the window.
        if (address->kind != TTargetAddress::Kind::Tcp) {
            PrintError(QStringLiteral("%1: the update needs a stream link, tcp://HOST:PORT").arg(t));
            return kExitUsage;
        }
        targets.push_back(
            {.address = address->text, .hostAddress = address->hostAddress, .port = address->port});
    }
    int parallel = kDefaultParallel;
    if (parser.isSet(jobsOption)) {
        bool ok = false;
        parallel = parser.value(jobsOption).toInt(&ok);
        if (!ok || parallel < 1) {
            PrintError("--jobs needs a whole number of at least 1");
            return kExitUsage;
        }
    }
    TUpdateSettings settings;
    settings.retries = kDefaultRetries;
    if (parser.isSet(retriesOption)) {
        bool ok = false;
        settings.retries = parser.value(retriesOption).toInt(&ok);
        if (!ok || settings.retries < 0 || settings.retries > 100) {
            PrintError("--retries needs a whole number 0..100");
            return kExitUsage;
        }
    }
    const bool json = parser.isSet(device.json);
    settings.dryRun = parser.isSet(dryRunOption);
    settings.force = parser.isSet(forceOption);
    settings.allowOlder = parser.isSet(allowOlderOption);
    uint32_t connectTimeout = uint32_t(settings.connectTimeout.count());
    for (auto [option, out] : {std::pair{&device.timeout, &settings.requestTimeout},
                               std::pair{&device.connectTimeout, &connectTimeout}}) {
        if (!parser.isSet(*option)) continue;
        bool ok = false;
        *out = parser.value(*option).toUInt(&ok);
        if (!ok || *out == 0) {
            PrintError(QStringLiteral("--%1 needs a number of milliseconds").arg(option->names().first()));
            return kExitUsage;
        }
    }
    settings.connectTimeout = std::chrono::milliseconds(connectTimeout);

    // ---- Image and keys
    TUpdateImage image;
    const std::string firmwareFile = parser.value(firmwareOption).toStdString();
    if (auto error = LoadUpdateImage(firmwareFile, image)) {
        PrintError(AboutFile(
            firmwareFile.empty() ? QStringLiteral("carried firmware") : QString::fromStdString(firmwareFile),
            QString::fromStdString(*error)));
        return kExitFailed;
    }
    TAccessKeysLoad keys = LoadAccessKeys(parser.value(device.keys).toStdString());
    if (keys.error) {
        PrintError(QString::fromStdString(*keys.error));
        return kExitFailed;
    }
    settings.keys = std::move(keys.keys);

    // ---- The targets found
    if (all) {
        size_t found = 0;
        for (const TDiscoveredTarget& t : Discover(scope)) {
            ++found;
            if (!lanes.empty() && !lanes.count(t.Lane)) continue;
            if (!serials.empty() && std::none_of(serials.begin(), serials.end(),
                                                 [&](const TSerialNum& s) { return s.SameAs(t.Serial); }))
                continue;
            targets.push_back(TargetOf(t));
        }
        if (!json) std::printf("Found %zu target(s), %zu chosen\n", found, targets.size());
        if (targets.empty()) {
            PrintError("no target found to update");
            return kExitFailed;
        }
    }
    // Two updates of one target at once would interleave their blocks.
    std::vector<std::unique_ptr<TUpdateJob>> jobs;
    std::set<std::pair<uint32_t, uint16_t>> seen;
    for (TUpdateTarget& t : targets) {
        if (!seen.insert({t.hostAddress, t.port}).second) {
            if (all) continue;  // given and found as well: once is enough
            PrintError(QStringLiteral("target %1 given twice").arg(QString::fromStdString(t.address)));
            return kExitUsage;
        }
        jobs.push_back(std::make_unique<TUpdateJob>(std::move(t)));
    }
    if (!parser.isSet(jobsOption)) parallel = std::min<int>(parallel, int(jobs.size()));

    // Bars redraw in place, which needs every row on the screen at once.
    const bool bars = IsTerminal(stdout) && int(jobs.size()) < TerminalHeight(stdout) - 1;
    const TOutput output = json ? TOutput::Json : bars ? TOutput::Terminal : TOutput::Lines;
    if (output != TOutput::Json) {
        std::printf("%s %zu target(s) with firmware %u from %s (%zu bytes), up to %d at once\n",
                    settings.dryRun ? "Checking" : "Updating", jobs.size(), unsigned(image.versionFW),
                    image.source.c_str(), image.bytes.size(), parallel);
        std::fflush(stdout);
    }
    if (settings.keys.empty())
        PrintError("no access keys loaded (--keys): targets with firmware 4 or later will refuse the update");

    // ---- History: a store that cannot be used is reported once and never stops the update.
    std::unique_ptr<history::THistoryStore> store;
    if (!settings.dryRun) {
        store = std::make_unique<history::THistoryStore>(
            history::HistoryPlace(parser.value(historyOption)),
            [](const QString& warning) { PrintError("warning: " + warning); });
        settings.history = store.get();
        settings.historyProgram = "quorvalix-cli";
    }

    // ---- Run
    std::vector<TUpdateJob*> order;
    for (auto& job : jobs)
        order.push_back(job.get());
    TUpdateRunner runner(order, image, settings, parallel);
    TTerminalProgress terminal(stdout, TerminalWidth(stdout));
    auto rows = [&] {
        std::vector<TProgressRow> r;
        for (auto& job : jobs) {
            const TUpdateState state = job->state;
            r.push_back({job->Name(), StateName(state), job->bytesSent, job->bytesTotal,
                         job->TransferSeconds(), IsFinal(state),
                         state == TUpdateState::Failed || state == TUpdateState::Cancelled});
        }
        return r;
    };

    switch (output) {
        case TOutput::Terminal:
            runner.OnTick = [&] { terminal.Draw(rows()); };
            break;
        case TOutput::Lines:
            runner.OnNote = [](TUpdateJob& job, const std::string& text) {
                std::printf("%s: %s\n", job.Name().c_str(), text.c_str());
                std::fflush(stdout);
            };
            runner.OnFinished = [](TUpdateJob& job) {
                const TUpdateOutcome& o = job.outcome;
                std::printf("%s: %s%s%s\n", job.Name().c_str(), ResultText(o).c_str(),
                            o.reason.empty() ? "" : ": ", o.reason.c_str());
                std::fflush(stdout);
            };
            break;
        case TOutput::Json:
            runner.OnFinished = [&image](TUpdateJob& job) {
                std::printf("%s\n", OutcomeJson(job, image).dump().c_str());
                std::fflush(stdout);
            };
            break;
    }
    runner.Run();
    if (output == TOutput::Terminal) terminal.Finish(rows());
    if (output != TOutput::Json) PrintSummary(jobs);

    const bool allOk = std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->outcome.ok(); });
    return allOk ? kExitOk : kExitFailed;
}

const Registration kUpdate{
    {"update", "update the firmware of one or more targets, or of all found", RunUpdateCommand}};

}  // namespace
}  // namespace quorvalix::cli
