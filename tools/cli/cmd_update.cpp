// quorvalix-cli update: firmware update of one or many targets over their stream links, several
// at once, with a progress bar per target and a summary.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "devices/access_keys.h"
#include "history/history_store.h"
#include "tools/cli/cli.h"
#include "tools/cli/progress.h"
#include "tools/cli/update_job.h"

namespace quorvalix::cli {
namespace {

constexpr int kDefaultParallel = 4;

enum class TOutput { Terminal, Lines, Json };

std::string FwText(const std::optional<uint16_t>& fw) {
    return fw ? std::to_string(*fw) : "-";
}

std::string ResultText(const TUpdateOutcome& o) {
    if (!o.ok) return "FAILED";
    return o.dryRun ? "dry-run ok" : "ok";
}

std::string Hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

nlohmann::ordered_json OutcomeJson(const TUpdateJob& job, const TUpdateImage& image) {
    const TUpdateOutcome& o = job.outcome;
    auto optional = [](const std::optional<uint16_t>& v) {
        return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
    };
    nlohmann::ordered_json j = {
        {"target", job.Name()},
        {"result", o.ok ? (o.dryRun ? "dry-run" : "ok") : "failed"},
        {"ok", o.ok},
        {"dryRun", o.dryRun},
        {"oldFW", optional(o.oldFW)},
        {"newFW", optional(o.newFW)},
        {"imageFW", image.versionFW},
        {"hardware", optional(o.deviceHW)},
        {"blockSize", o.blockSize ? nlohmann::json(o.blockSize) : nlohmann::json(nullptr)},
        {"bytesSent", o.bytesSent},
        {"bytesTotal", image.bytes.size()},
        {"seconds", std::round(o.seconds * 1000) / 1000},
        {"reason", o.reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.reason)},
        {"status", o.status.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.status)},
    };
    if (o.otaResult)
        j["otaResult"] = {{"status", Hex32(o.otaResult->dwStatus)},
                          {"result", Hex32(o.otaResult->dwResult)},
                          {"text", OtaResultText(o.otaResult->dwResult)}};
    else
        j["otaResult"] = nullptr;
    return j;
}

void PrintSummary(const std::vector<std::unique_ptr<TUpdateJob>>& jobs) {
    struct TRow {
        std::string cells[6];
    };
    std::vector<TRow> rows{{{"TARGET", "OLD FW", "NEW FW", "RESULT", "TIME", "REASON"}}};
    for (const auto& job : jobs) {
        const TUpdateOutcome& o = job->outcome;
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", o.seconds);
        rows.push_back({{job->Name(), FwText(o.oldFW), FwText(o.newFW), ResultText(o), time, o.reason}});
    }
    size_t width[5] = {};
    for (const TRow& r : rows)
        for (size_t c = 0; c < 5; ++c)
            width[c] = std::max(width[c], r.cells[c].size());
    std::fputc('\n', stdout);
    for (const TRow& r : rows) {
        std::string line;
        for (size_t c = 0; c < 5; ++c) {
            line += r.cells[c];
            line.append(width[c] - r.cells[c].size() + 2, ' ');
        }
        line += r.cells[5];
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    }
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
    parser.addOptions({firmwareOption, jobsOption, dryRunOption, historyOption});
    parser.addPositionalArgument("TARGET", "Target to update: tcp://A.B.C.D:PORT (one or more).",
                                 "TARGET...");
    if (auto exit =
            Parse(parser, args,
                  "Updates the firmware of one or more targets over their stream links: access level 96, "
                  "the image in 256- or 512-byte blocks, end of update with the image's identity, then "
                  "waits for each target to restart and checks the version it runs. Exit status 0 only "
                  "when every target succeeded."))
        return *exit;

    // ---- Arguments
    const QStringList targets = parser.positionalArguments();
    if (targets.isEmpty()) {
        PrintError("expected at least one TARGET");
        return kExitUsage;
    }
    std::vector<std::unique_ptr<TUpdateJob>> jobs;
    std::set<std::pair<uint32_t, uint16_t>> seen;
    for (const QString& t : targets) {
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
        // Two updates of one target at once would interleave their blocks.
        if (!seen.insert({address->hostAddress, address->port}).second) {
            PrintError(QStringLiteral("target %1 given twice").arg(t));
            return kExitUsage;
        }
        jobs.push_back(std::make_unique<TUpdateJob>(*address));
    }
    uint32_t connectTimeout = uint32_t(TUpdateSettings{}.connectTimeout.count());
    int parallel = std::min<int>(kDefaultParallel, int(jobs.size()));
    if (parser.isSet(jobsOption)) {
        bool ok = false;
        parallel = parser.value(jobsOption).toInt(&ok);
        if (!ok || parallel < 1) {
            PrintError("--jobs needs a whole number of at least 1");
            return kExitUsage;
        }
    }
    const bool json = parser.isSet(device.json);
    TUpdateSettings settings;
    settings.dryRun = parser.isSet(dryRunOption);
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
            history::HistoryPath(parser.value(historyOption)),
            [](const QString& warning) { PrintError("warning: " + warning); });
        settings.history = store.get();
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
            const TUpdatePhase phase = job->phase;
            const uint64_t total = job->bytesTotal;
            r.push_back({job->Name(), PhaseText(phase), job->bytesSent, total, job->TransferSeconds(),
                         phase == TUpdatePhase::Done || phase == TUpdatePhase::Failed,
                         phase == TUpdatePhase::Failed});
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

    const bool allOk = std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->outcome.ok; });
    return allOk ? kExitOk : kExitFailed;
}

const Registration kUpdate{{"update", "update the firmware of one or more targets", RunUpdateCommand}};

}  // namespace
}  // namespace quorvalix::cli
