// Whether "done" can be trusted: the update goes only to the target that was chosen, never takes a
// target back to older firmware unasked, starts only on a link whose answers are in step, and ends
// as the target itself says after its restart; a cancel ends every wait at once, and two jobs for
// one target never run at once.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUdpSocket>
#include <atomic>
#include <iostream>
#include <memory>

#include "devices/access_keys.h"
#include "tests/update/update_test_support.h"
#include "update/update_engine.h"

namespace quorvalix::test {
namespace {

using update::TUpdateFailure;
using update::TUpdateJob;
using update::TUpdateState;

constexpr const char* kReal = "00000000000000B1";
constexpr const char* kOther = "00000000000000B2";

TSerialNum Serial(const char* hex) {
    TSerialNum serial{};
    serial.FromHex(hex);
    return serial;
}

// The engine driven directly: the carried image, the test keys, one job per target.
struct TEngine {
    TEngine() {
        App();
        EXPECT_FALSE(update::LoadUpdateImage({}, image));
        settings.keys = LoadAccessKeysFile(Keys().Access().toStdString()).keys;
    }
    static update::TUpdateTarget Target(const TSim& sim, const char* serial = nullptr) {
        update::TUpdateTarget t{
            .address = sim.Target().toStdString(), .hostAddress = 0x7F000001, .port = sim.tcp};
        if (serial) t.serial = Serial(serial);
        return t;
    }
    update::TUpdateImage image;
    update::TUpdateSettings settings;
};

// ---- Identity -------------------------------------------------------------------------------------

// Somebody on 127.0.0.2 announces the real target's serial, and gives its own on the link (as does
// a target that took over a stale row's address). The newest answer for a serial wins discovery, so
// --all --serial connects to it: it must get nothing, and the run must not pass for a success.
TEST(Trust, AnImpostorAnnouncingARealSerialGetsNothing) {
    const uint16_t port = FreeDiscoveryPort();
    TSim impostor({"--port", QString::number(port), "--bind", "127.0.0.2", "--ip", "127.0.0.2", "--serial",
                   kReal, "--link-serial", kOther, "--fw", "18"});
    ASSERT_NE(impostor.tcp, 0);
    const TCliRun run = RunUpdate(WithKeys({"--all", "--serial", kReal, "--broadcast", "127.255.255.255",
                                            "--port", QString::number(port), "--seconds", "1", "--json"}));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const auto objects = run.Objects();
    ASSERT_EQ(objects.size(), 1u) << run.out;
    const auto& bad = objects.at(QStringLiteral("tcp://127.0.0.2:%1").arg(impostor.tcp).toStdString());
    EXPECT_EQ(bad["result"], "failed");
    EXPECT_EQ(bad["reason"], "another target answers at 127.0.0.2:" + std::to_string(impostor.tcp) +
                                 ": serial " + kOther + ", expected " + kReal);
    EXPECT_EQ(bad["serial"], kOther);  // who really answered
    EXPECT_EQ(bad["attempts"], 1);     // no retry: another target will not turn into this one
    for (const char* request : {"AccessLevel", "BeginOta", "WriteOta", "EndOta"})
        EXPECT_EQ(impostor.Count(request), 0u) << request;
}

// ---- Versions --------------------------------------------------------------------------------------

TEST(Trust, OlderIsUpdatedEqualSkippedNewerOnlyWhenAllowed) {
    struct TCase {
        int fw;
        const char* result;
        const char* reason;         // "" for none
        const char* allowedResult;  // with --allow-older, after the first run
        const char* allowedReason;
    };
    const TCase cases[] = {
        {.fw = 17, .result = "ok", .reason = "", .allowedResult = "skipped", .allowedReason = "up to date"},
        {.fw = 18,
         .result = "skipped",
         .reason = "up to date",
         .allowedResult = "skipped",
         .allowedReason = "up to date"},
        {.fw = 19,
         .result = "skipped",
         .reason = "newer than the image, 19 > 18",
         .allowedResult = "ok",
         .allowedReason = ""},
    };
    std::vector<std::unique_ptr<TSim>> sims;
    QStringList targets;
    for (const TCase& c : cases) {
        sims.push_back(std::make_unique<TSim>(QStringList{"--fw", QString::number(c.fw)}));
        targets << sims.back()->Target();
    }
    const TCliRun plain = RunUpdate(WithKeys(targets + QStringList{"--json"}));
    EXPECT_EQ(plain.exitCode, 0) << plain.out << plain.err;
    const TCliRun allowed = RunUpdate(WithKeys(targets + QStringList{"--json", "--allow-older"}));
    EXPECT_EQ(allowed.exitCode, 0) << allowed.out << allowed.err;
    const auto firstRun = plain.Objects(), secondRun = allowed.Objects();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.fw);
        const auto& first = firstRun.at(sims[i]->Target().toStdString());
        EXPECT_EQ(first["result"], c.result) << first.dump();
        EXPECT_EQ(first["reason"], *c.reason ? nlohmann::json(c.reason) : nlohmann::json(nullptr));
        const auto& second = secondRun.at(sims[i]->Target().toStdString());
        EXPECT_EQ(second["result"], c.allowedResult) << second.dump();
        EXPECT_EQ(second["reason"],
                  *c.allowedReason ? nlohmann::json(c.allowedReason) : nlohmann::json(nullptr));
    }
    // Only the newer target was taken back, and only when asked.
    EXPECT_EQ(sims[2]->Count("EndOta"), 1u);
    EXPECT_EQ(secondRun.at(sims[2]->Target().toStdString())["newFW"], 18);
}

// ---- Answers in step ---------------------------------------------------------------------------------

// The lane read goes unanswered (its answer comes after the host gave up): on that link a late answer
// could be taken for a block's or the end's, so the update starts only on a fresh link.
TEST(Trust, AnUnansweredRequestMeansAFreshLinkBeforeTheFirstBlock) {
    for (const char* retries : {"1", "0"}) {
        SCOPED_TRACE(retries);
        TSim sim({"--fw", "6", "--fault-code", "0x85", "--fault-count", "1", "--delay", "700"});
        const TCliRun run =
            RunUpdate(WithKeys({sim.Target(), "--json", "--timeout", "500", "--retries", retries}));
        const auto objects = run.Objects();
        ASSERT_EQ(objects.count(sim.Target().toStdString()), 1u) << run.out << run.err;
        const auto& o = objects.at(sim.Target().toStdString());
        if (QString(retries) == "1") {
            EXPECT_EQ(o["result"], "ok") << o.dump();
            EXPECT_EQ(o["attempts"], 2);
        } else {
            EXPECT_EQ(o["result"], "failed") << o.dump();
            EXPECT_EQ(o["reason"],
                      "a request went unanswered on the link, so its answers may be out of step");
        }
        EXPECT_EQ(sim.Count("BeginOta"), QString(retries) == "1" ? 1u : 0u);
    }
}

// ---- The engine's own waits and merges -----------------------------------------------------------------

// Cancelled while the target restarts and does not come back: the wait ends at once.
TEST(Trust, CancelEndsTheWaitForARestartingTarget) {
    TEngine engine;
    engine.settings.comebackTimeout = std::chrono::milliseconds(30000);
    TSim sim({"--fw", "6"});
    TUpdateJob job(TEngine::Target(sim));
    update::TUpdateRunner runner({&job}, engine.image, engine.settings, 1);
    QElapsedTimer sinceCancel;
    runner.OnEvent = [&](TUpdateJob&, const update::TUpdateEvent& e) {
        if (e.state != TUpdateState::Restarting || sinceCancel.isValid()) return;
        sim.Kill();  // never comes back
        // Past the pause after the end request: the engine is waiting for the target now.
        QTimer::singleShot(2000, [&] {
            sinceCancel.start();
            runner.Cancel();
        });
    };
    runner.Run();
    ASSERT_TRUE(sinceCancel.isValid());
    const qint64 ms = sinceCancel.elapsed();
    std::cout << "[ measured ] the update ended " << ms << " ms after the cancel\n";
    EXPECT_LT(ms, 3000);  // not the 28 s left of the wait
    EXPECT_EQ(job.outcome.state, TUpdateState::Cancelled);
    EXPECT_EQ(job.outcome.reason, "cancelled while restarting; state unknown");
}

// Two jobs for one address: the same target once, or two targets one after the other (one of which
// is refused as another target). Never two updates of one link at once.
TEST(Trust, JobsForOneAddressNeverRunAtOnce) {
    TEngine engine;
    TSim sim({"--fw", "6", "--serial", kReal});
    std::vector<std::unique_ptr<TUpdateJob>> jobs;
    for (const char* serial : {kReal, kReal, kOther})
        jobs.push_back(std::make_unique<TUpdateJob>(TEngine::Target(sim, serial)));
    update::TUpdateRunner runner({jobs[0].get(), jobs[1].get(), jobs[2].get()}, engine.image, engine.settings,
                                 3);
    runner.Run();
    EXPECT_EQ(jobs[0]->outcome.state, TUpdateState::Done) << jobs[0]->outcome.reason;
    EXPECT_EQ(jobs[1]->outcome.state, TUpdateState::Done);  // merged into the first
    EXPECT_EQ(jobs[1]->outcome.newFW, 18);
    EXPECT_EQ(jobs[2]->outcome.state, TUpdateState::Failed);
    EXPECT_EQ(jobs[2]->outcome.failure, TUpdateFailure::WrongTarget) << jobs[2]->outcome.reason;
    EXPECT_EQ(sim.Count("BeginOta"), 1u);
    for (const auto& request : sim.Requests("WriteOta"))
        EXPECT_EQ(request.value("note", ""), "") << request.dump();  // never "block not at the next offset"
}

// The lost-link and cancel messages name the bytes the target acknowledged: three 512-byte blocks.
TEST(Trust, BytesAcknowledgedBeforeACancel) {
    TEngine engine;
    TSim sim({"--fw", "6"});
    TUpdateJob job(TEngine::Target(sim));
    std::atomic<bool> cancel{false};
    update::TUpdateReport report;
    report.cancel = &cancel;
    report.event = [&](const update::TUpdateEvent& e) {
        if (e.bytesSent >= 1536) cancel = true;  // seen before the fourth block
    };
    const update::TUpdateOutcome out = update::RunUpdate(job, engine.image, engine.settings, report);
    EXPECT_EQ(out.state, TUpdateState::Cancelled);
    EXPECT_EQ(out.reason, "cancelled after 1536 of 262144 bytes; the target keeps its old firmware");
    EXPECT_EQ(sim.Count("WriteOta"), 3u);
}

}  // namespace
}  // namespace quorvalix::test
