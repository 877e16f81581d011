// quorvalix-cli update against pirox-sim targets on loopback: many targets at once with one of
// them failing, the failures of each step with their reasons, the access rule, --dry-run and the
// JSON output; and the steadiness of the progress display's rate and remaining time.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/update/update_test_support.h"
#include "tools/cli/progress.h"

namespace quorvalix::test {
namespace {

// ---- Many targets at once ------------------------------------------------------------------------

TEST(UpdateCli, EightTargetsAtOnceOneFailing) {
    // Firmware 5 and 6 alternate (256- and 512-byte blocks); the fourth target drops its link at
    // its tenth block.
    std::vector<std::unique_ptr<TSim>> sims;
    QStringList targets;
    for (int i = 0; i < 8; ++i) {
        QStringList extra{"--fw", QString::number(5 + i % 2)};
        if (i == 3)
            extra << "--close-after-blocks"
                  << "10";
        sims.push_back(std::make_unique<TSim>(extra));
        ASSERT_NE(sims.back()->tcp, 0);
        targets << sims.back()->Target();
    }
    const TCliRun run = RunUpdate(WithKeys(targets << "--jobs"
                                                   << "8"));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    for (int i = 0; i < 8; ++i) {
        const auto row = run.SummaryRow(sims[i]->Target());
        ASSERT_EQ(row.size(), i == 3 ? 7u : 6u) << run.out;
        EXPECT_EQ(row[1], std::to_string(5 + i % 2));
        if (i == 3) {
            EXPECT_EQ(row[2], "-");
            EXPECT_EQ(row[3], "FAILED");
            // A lost link is tried once more (the default); this target drops every link.
            EXPECT_EQ(row[5], "2");
            EXPECT_EQ(row[6].rfind("Ошибка записи прошивки", 0), 0u) << row[6];
            EXPECT_NE(row[6].find("VR_FAILED"), std::string::npos) << row[6];
            EXPECT_EQ(sims[i]->Count("EndOta"), 0u);
            EXPECT_EQ(sims[i]->Count("BeginOta"), 2u);
        } else {
            EXPECT_EQ(row[2], "18");
            EXPECT_EQ(row[3], "ok");
            EXPECT_EQ(row[5], "1");
            EXPECT_EQ(sims[i]->Count("EndOta"), 1u);
            // The whole image in the device's block size, then the check after the restart.
            EXPECT_EQ(sims[i]->Count("WriteOta"), 262144u / (i % 2 ? 512 : 256));
            EXPECT_EQ(sims[i]->Count("GetOtaResult"), 1u);
        }
    }
}

// ---- Each step's failure, with its reason -------------------------------------------------------

struct TStepCase {
    const char* name;
    QStringList simArgs;
    bool accessKeys;          // the target knows the access keys
    bool firmwareKey;         // the target can decipher the image
    const char* reasonStart;  // expected reason (start), empty for success
    const char* status;       // expected status name, empty when not checked
};

const TStepCase kStepCases[] = {
    // From firmware 4 on, level 96 is required: a target that does not know the keys refuses it,
    // and the target decides: one that wants the level refuses to begin...
    {"AccessRefusedAtTheStart",
     {"--fw", "4", "--begin-needs-access"},
     false,
     true,
     "Невозможно начать обновление (VR_FAILED); access level 96 was not granted",
     "VR_FAILED"},
    // ... and one that does not takes the update, as the window's update would.
    {"AccessRefusedButNotNeeded", {"--fw", "4"}, false, true, "", ""},
    // Below firmware 4 the level does not matter.
    {"OldFirmwareWithoutAccess", {"--fw", "3"}, false, true, "", ""},
    {"BeginTimesOut",
     {"--fw", "6", "--fault-code", "0xFB", "--fault-index", "1", "--drop"},
     true,
     true,
     "Невозможно начать обновление",
     "VR_TIMEOUT"},
    // The link closes as the fourth block arrives: three 512-byte blocks were acknowledged.
    {"WriteLinkDropped",
     {"--fw", "6", "--close-after-blocks", "4", "--close-links", "1"},
     true,
     true,
     "Ошибка записи прошивки at offset 1536 (VR_FAILED)",
     "VR_FAILED"},
    {"WriteTimesOut",
     {"--fw", "6", "--fault-code", "0xFB", "--fault-index", "2", "--drop"},
     true,
     true,
     "Ошибка записи прошивки at offset 0",
     "VR_TIMEOUT"},
    // The target cannot verify the image (it lacks the key). An image for other hardware is skipped
    // unless forced; fleet_test.cpp covers both.
    {"VerificationFails", {"--fw", "6"}, true, false, "Ошибка верификации прошивки", ""},
    // The target took the image, and after its restart says the update failed, or still runs the
    // old version without a word.
    {"FailedOutcomeAfterTheRestart",
     {"--fw", "6", "--after-restart", "failed-outcome"},
     true,
     true,
     "Ошибка верификации прошивки: verification error (0xFFFFFFFF:0x80000002)",
     ""},
    {"OldVersionAfterTheRestart",
     {"--fw", "6", "--after-restart", "old-version"},
     true,
     true,
     "target runs firmware 6 after the update, expected 18",
     ""},
    // No answer to the version request: neither block size nor access rule can be decided.
    {"VersionUnreadable",
     {"--fw", "6", "--fault-code", "0x44", "--drop"},
     true,
     true,
     "cannot read the firmware version",
     "VR_TIMEOUT"},
};

// All cases in one run, one target each: the slowest (a 10 s start time-out) sets the pace.
TEST(UpdateCli, EachStepFailsWithItsReason) {
    std::vector<std::unique_ptr<TSim>> sims;
    QStringList args;
    for (const TStepCase& c : kStepCases) {
        sims.push_back(std::make_unique<TSim>(c.simArgs, c.accessKeys, c.firmwareKey));
        ASSERT_NE(sims.back()->tcp, 0) << c.name;
        args << sims.back()->Target();
    }
    // One try each: the measured failure is the first attempt's.
    const TCliRun run = RunUpdate(WithKeys(args << "--json"
                                                << "--jobs"
                                                << "16"
                                                << "--retries"
                                                << "0"));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const auto objects = run.Objects();
    ASSERT_EQ(objects.size(), std::size(kStepCases)) << run.out;
    for (size_t i = 0; i < sims.size(); ++i) {
        const TStepCase& c = kStepCases[i];
        SCOPED_TRACE(c.name);
        const nlohmann::ordered_json& o = objects.at(sims[i]->Target().toStdString());
        if (*c.reasonStart == 0) {
            EXPECT_TRUE(o["ok"]) << o.dump();
            EXPECT_EQ(o["newFW"], 18);
            continue;
        }
        EXPECT_FALSE(o["ok"]);
        // After a restart the version read then is the new one, whatever it is.
        if (!c.simArgs.contains("--after-restart")) EXPECT_TRUE(o["newFW"].is_null());
        const std::string reason = o["reason"];
        EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u) << reason;
        if (*c.status) {
            EXPECT_EQ(o["status"], c.status);
            EXPECT_NE(reason.find(std::string("(") + c.status + ")"), std::string::npos) << reason;
        }
    }
}

// ---- The link ending while a request waits ------------------------------------------------------

// The target never answers the start of the update (its time-out is 10 s); the link then ends
// from the target's side. The update must fail at once with the start's message, not after the
// time-out.
struct TLinkEndCase {
    const char* name;
    std::function<void(TSim&)> end;
};

TEST(UpdateCli, LinkEndingDuringTheStartFailsItAtOnce) {
    const TLinkEndCase cases[] = {
        {"target drops the link", [](TSim& sim) { sim.Command("disconnect"); }},
        {"target process gone", [](TSim& sim) { sim.Kill(); }},
    };
    for (const TLinkEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        TSim sim({"--fw", "6", "--fault-code", "0xFB", "--fault-index", "1", "--drop"});
        ASSERT_NE(sim.tcp, 0);
        QProcess cli;
        // No retry: the measured failure is that of the one attempt whose link ended.
        SetupProgram(cli, CliProgram(), WithKeys({"update", sim.Target(), "--json", "--retries", "0"}));
        cli.start();
        ASSERT_TRUE(sim.WaitForRequests("BeginOta", 1, 30000));
        Pump(200);  // the request is surely waiting now
        QElapsedTimer clock;
        clock.start();
        c.end(sim);
        ASSERT_TRUE(WaitFor([&] { return cli.state() == QProcess::NotRunning; }, 30000));
        const qint64 elapsed = clock.elapsed();
        EXPECT_LT(elapsed, 1500);
        std::cout << "[ measured ] " << c.name << ": update failed " << elapsed
                  << " ms after the link ended\n";
        EXPECT_EQ(cli.exitCode(), 1);
        const auto o = nlohmann::json::parse(cli.readAllStandardOutput().toStdString(), nullptr, false);
        ASSERT_TRUE(o.is_object());
        EXPECT_EQ(o["reason"], "Невозможно начать обновление (VR_FAILED)") << o.dump();
        EXPECT_EQ(o["status"], "VR_FAILED");
    }
}

// ---- Dry run and JSON ----------------------------------------------------------------------------

TEST(UpdateCli, DryRunChangesNothing) {
    TSim a({"--fw", "3"});
    TSim b({"--fw", "7"});
    const TCliRun run = RunUpdate(WithKeys({a.Target(), b.Target(), "--dry-run", "--json"}));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto objects = run.Objects();
    ASSERT_EQ(objects.size(), 2u);
    for (auto [sim, fw, block] : {std::tuple{&a, 3, 256}, std::tuple{&b, 7, 512}}) {
        const nlohmann::ordered_json& o = objects.at(sim->Target().toStdString());
        EXPECT_EQ(o["result"], "dry-run");
        EXPECT_EQ(o["oldFW"], fw);
        EXPECT_EQ(o["blockSize"], block);
        EXPECT_TRUE(o["newFW"].is_null());
        EXPECT_EQ(o["bytesSent"], 0);
        for (const char* request : {"BeginOta", "WriteOta", "EndOta", "Reboot"})
            EXPECT_EQ(sim->Count(request), 0u);
        EXPECT_EQ(sim->Count("AccessLevel"), 2u);  // challenge and response
    }
    // Without keys no level is granted; as in the window's update the target decides at the begin
    // request, which a dry run never sends: both pass, and the refusal is said on the way.
    const TCliRun noKeys = RunUpdate({a.Target(), b.Target(), "--dry-run"});
    EXPECT_EQ(noKeys.exitCode, 0) << noKeys.out << noKeys.err;
    EXPECT_NE(noKeys.out.find(b.Target().toStdString() +
                              ": access level 96 not granted (VR_FAILED); the target decides at the start"),
              std::string::npos)
        << noKeys.out;
}

TEST(UpdateCli, JsonShape) {
    TSim good({"--fw", "6", "--serial", "00000000000000C7", "--lane", "12"});
    TSim bad({"--fw", "6", "--close-after-blocks", "1"});
    const QString unreachable = "tcp://127.0.0.1:1";
    const TCliRun run = RunUpdate(WithKeys({good.Target(), bad.Target(), unreachable, "--json"}));
    EXPECT_EQ(run.exitCode, 1);
    // Nothing but one JSON object per line, one per target.
    const auto objects = run.Objects();
    ASSERT_EQ(objects.size(), 3u) << run.out;
    const std::vector<std::string> keys{"target",     "result",  "ok",       "dryRun",    "oldFW",
                                        "newFW",      "imageFW", "hardware", "blockSize", "bytesSent",
                                        "bytesTotal", "seconds", "reason",   "status",    "otaResult",
                                        "attempts",   "serial",  "lane"};
    for (const auto& [target, o] : objects) {
        ASSERT_TRUE(o.is_object());
        std::vector<std::string> got;
        for (const auto& item : o.items())
            got.push_back(item.key());
        EXPECT_EQ(got, keys) << o.dump();
        EXPECT_EQ(o["imageFW"], 18);
        EXPECT_EQ(o["bytesTotal"], 262144);
        EXPECT_TRUE(o["seconds"].is_number());
    }
    const auto& ok = objects.at(good.Target().toStdString());
    EXPECT_EQ(ok["result"], "ok");
    EXPECT_EQ(ok["oldFW"], 6);
    EXPECT_EQ(ok["newFW"], 18);
    EXPECT_EQ(ok["bytesSent"], 262144);
    EXPECT_TRUE(ok["reason"].is_null());
    EXPECT_EQ(ok["otaResult"]["status"], "0xFFFFFFFF");
    EXPECT_EQ(ok["otaResult"]["result"], "0x12241224");
    EXPECT_EQ(ok["otaResult"]["text"], "success");
    // Given by its address alone: serial and lane as the target told them on the link.
    EXPECT_EQ(ok["serial"], "00000000000000C7");
    EXPECT_EQ(ok["lane"], 12);

    const auto& failed = objects.at(bad.Target().toStdString());
    EXPECT_EQ(failed["result"], "failed");
    EXPECT_EQ(failed["status"], "VR_FAILED");
    EXPECT_EQ(failed["bytesSent"], 0);  // the link closed on the first block
    EXPECT_TRUE(failed["otaResult"].is_null());

    const auto& down = objects.at(unreachable.toStdString());
    EXPECT_EQ(down["result"], "failed");
    EXPECT_TRUE(down["oldFW"].is_null());
    EXPECT_EQ(down["reason"], "cannot connect to tcp://127.0.0.1:1");
}

TEST(UpdateCli, UsageErrors) {
    const QStringList cases[] = {
        {},                                                // no target
        {"udp://127.0.0.1:5000"},                          // not a stream link
        {"tcp://127.0.0.1:5000", "tcp://127.0.0.1:5000"},  // the same target twice
        {"tcp://127.0.0.1:5000", "--jobs", "0"},           // no worker
        {"tcp://host.example:5000"},                       // not an IPv4 address
    };
    for (const QStringList& args : cases)
        EXPECT_EQ(RunUpdate(args).exitCode, 2) << args.join(' ').toStdString();
    // A firmware document that does not load is a failed operation, reported before any target.
    EXPECT_EQ(RunUpdate({"tcp://127.0.0.1:5000", "--firmware", "/nonexistent/firmware.json"}).exitCode, 1);
}

// ---- Progress display ----------------------------------------------------------------------------

TEST(RateEstimator, RemainingTimeIsSteadyUnderBurstyProgress) {
    // 1 MB at an average 100 kB/s, sampled every 100 ms, arriving in bursts: nothing, then three
    // samples' worth at once.
    constexpr uint64_t kTotal = 1'000'000;
    cli::TRateEstimator estimator;
    uint64_t done = 0;
    std::optional<double> previous, previousRaw;
    double worstJump = 0, worstRawJump = 0;
    for (int step = 1; done < kTotal; ++step) {
        if (step % 3 == 0) done = std::min(kTotal, done + 30'000);
        estimator.Sample(step * 0.1, done, kTotal);
        const auto eta = estimator.Eta();
        const double raw = double(kTotal - done) / estimator.Rate();
        if (step > 30 && previous && eta && done < kTotal) {
            // Each 100 ms the estimate should fall by about 100 ms, not jump about.
            worstJump = std::max(worstJump, std::abs(*previous - 0.1 - *eta));
            worstRawJump = std::max(worstRawJump, std::abs(*previousRaw - 0.1 - raw));
            const double truth = double(kTotal - done) / 100'000;
            EXPECT_NEAR(*eta, truth, std::max(1.0, truth * 0.15)) << "at step " << step;
        }
        previous = eta;
        previousRaw = raw;
    }
    // The plain quotient of the smoothed rate would wobble far more.
    EXPECT_GT(worstRawJump, 3 * worstJump);
    EXPECT_LT(worstJump, 0.25);
    EXPECT_NEAR(estimator.Rate(), 100'000, 20'000);
    EXPECT_EQ(estimator.Eta(), 0.0);
    // Once complete the rate no longer decays while the target restarts.
    const double rate = estimator.Rate();
    estimator.Sample(1000, kTotal, kTotal);
    EXPECT_EQ(estimator.Rate(), rate);
}

TEST(RateEstimator, FollowsARateChange) {
    cli::TRateEstimator estimator;
    uint64_t done = 0;
    const uint64_t total = 10'000'000;
    for (int step = 1; step <= 100; ++step)
        estimator.Sample(step * 0.1, done += 10'000, total);  // 100 kB/s
    for (int step = 101; step <= 200; ++step)
        estimator.Sample(step * 0.1, done += 40'000, total);  // 400 kB/s
    EXPECT_NEAR(estimator.Rate(), 400'000, 10'000);
    ASSERT_TRUE(estimator.Eta());
    const double truth = double(total - done) / 400'000;
    EXPECT_NEAR(*estimator.Eta(), truth, truth * 0.15);
}

TEST(ProgressRows, TextOfARow) {
    cli::TTerminalProgress view(stdout, 100);
    cli::TProgressRow row{"tcp://127.0.0.1:5001", "writing", 131072, 262144, 1.0, false, false};
    const std::string text = view.RowText(row, 0, 24);
    EXPECT_EQ(text.rfind("tcp://127.0.0.1:5001      writing    [", 0), 0u) << text;
    EXPECT_NE(text.find("]  50% 128/256 KiB "), std::string::npos) << text;
    const size_t open = text.find('['), close = text.find(']');
    const std::string bar = text.substr(open + 1, close - open - 1);
    EXPECT_EQ(std::count(bar.begin(), bar.end(), '#'), std::ptrdiff_t(bar.size() / 2)) << bar;
    EXPECT_LT(text.size(), 100u);
    // Without a transfer only the phase shows.
    EXPECT_EQ(view.RowText({"t", "connecting"}, 0, 1), "t  connecting");
    EXPECT_EQ(cli::FormatBytePair(1536, 262144), "1.5/256 KiB");
    EXPECT_EQ(cli::FormatDuration(3723.0), "1:02:03");
    EXPECT_EQ(cli::FormatDuration(std::nullopt), "--:--");
}

}  // namespace
}  // namespace quorvalix::test
