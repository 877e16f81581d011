/*
 * Runs firmware updates of network targets, each on a worker thread of its own, up to a parallel
 * limit. TUpdateRunner folds jobs that share address, port and serial into one leader whose
 * outcome its followers copy; StartNext starts a thread per leader that calls RunUpdate. Events
 * and notes from workers go into a mutex-guarded queue, and Poll, driven by a timer, hands them
 * out on the owner's thread. RunUpdate repeats attempts through TUpdateFlow while the failure is
 * retryable, recording each attempt that is not a dry run. TUpdateFlow goes Connect, Check, Send,
 * Confirm; a step that stops has already set the outcome's state and reason.
 */
#include "update/update_engine.h"

#include <QDateTime>
#include <QEventLoop>
#include <algorithm>
#include <cmath>

#include "devices/velto_devices_net.h"
#include "devices/velto_devices_pirox.h"
#include "history/attempt_recorder.h"
#include "platform/event_wait.h"
#include "platform/net_endpoint.h"
#include "update/image_sender.h"

namespace quorvalix::update {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using TUpdateDevice = TVeltoAT32PlainDevice;

// Pumps events one at a time until the duration has passed or stop returns true; an empty stop
// never ends the wait early.
void Pause(milliseconds duration, const std::function<bool()>& stop = {}) {
    platform::TEventWait wait(duration);
    while (!wait.Expired() && !(stop && stop()))
        wait.PumpOnce();
}

// Connects over a new stream transport; on failure the transport is freed again. stop ends the
// wait early.
bool ConnectStream(TVeltoCustomDevice& device, const TUpdateTarget& target, milliseconds timeout,
                   const std::function<bool()>& stop = {}) {
    // The host address is turned to network order for the transport; on any result but Connected
    // the device is disconnected, so the next try starts on a fresh link.
    auto* phy = new TVeltoTcpPhyDevice(&device, HostToNet32(target.hostAddress), target.port);
    if (ConnectAndWait(device, phy, timeout, stop) == TConnectWait::Connected) return true;
    device.Disconnect();
    return false;
}

// Positive statuses print as a number, e.g. 3 becomes "status 3"; zero and negative ones go by
// their name.
std::string StatusText(TVeltoStatus status) {
    return status > 0 ? "status " + std::to_string(status) : StatusName(status);
}

// Widens to int and keeps an empty value empty, as the history fields expect.
std::optional<int> Number(const std::optional<uint16_t>& v) {
    return v ? std::optional<int>(*v) : std::nullopt;
}

// What the history keeps of an attempt before its first block: the target as far as it is known
// (the link's own words first, discovery's otherwise), the image and the block size.
history::TAttemptStart AttemptStart(const TUpdateJob& job, const TUpdateImage& image,
                                    const TUpdateOutcome& out, const TUpdateSettings& settings,
                                    const QDateTime& started) {
    const TUpdateTarget& target = job.Target();
    history::TAttemptStart s;
    s.started = started;
    s.program = settings.historyProgram;
    // A serial read over the link wins over discovery's; with neither, serial and ssid stay unset.
    if (const auto serial = out.serial ? out.serial : target.serial) {
        s.serial = serial->ToHex();
        s.ssid = serial->ToSsid();
    }
    s.address = IPv4ToString(target.hostAddress) + ":" + std::to_string(target.port);
    // The lane follows the same rule: ReadLane's answer first, discovery's otherwise.
    s.lane = Number(out.lane ? out.lane : target.lane);
    s.hardware = Number(out.deviceHW);
    s.firmwareBefore = Number(out.oldFW);
    s.imageVersion = image.versionFW;
    s.imageMd5 = image.md5;
    s.imageSource = image.source;
    s.imageSize = image.bytes.size();
    s.blockSize = out.blockSize;
    s.attempt = out.attempts;
    return s;
}

history::TAttemptOutcome AttemptOutcome(const TUpdateOutcome& out, double seconds) {
    history::TAttemptOutcome o;
    switch (out.state) {
        case TUpdateState::Done:
            o.result = history::TAttemptResult::Ok;
            break;
        case TUpdateState::Skipped:
            o.result = history::TAttemptResult::Skipped;
            break;
        case TUpdateState::Cancelled:
            o.result = history::TAttemptResult::Cancelled;
            break;
        // Any state other than the three above is recorded as a failure.
        default:
            o.result = history::TAttemptResult::Failed;
            break;
    }
    o.reason = out.reason;
    o.statusName = out.status;
    // OTA codes are present only when Confirm could read the result from the restarted target.
    if (out.otaResult) {
        o.otaStatus = out.otaResult->dwStatus;
        o.otaResult = out.otaResult->dwResult;
    }
    o.firmwareAfter = Number(out.newFW);
    o.bytesSent = out.bytesSent;
    o.seconds = seconds;
    return o;
}

// Carries one target through one attempt; every step either goes on or records why it stopped.
class TUpdateFlow {
  public:
    // All but the clock values are held by reference, so the job, image, settings, report and
    // outcome must outlive the flow; RunUpdate keeps them alive for the whole call to Run.
    TUpdateFlow(TUpdateJob& job, const TUpdateImage& image, const TUpdateSettings& settings,
                const TUpdateReport& report, TUpdateOutcome& out, Clock::time_point start,
                history::TAttemptRecorder* recorder = nullptr, const QDateTime& started = {})
        : fJob(job),
          fImage(image),
          fSettings(settings),
          fReport(report),
          fOut(out),
          fStart(start),
          fRecorder(recorder),
          fStarted(started) {}

    // The steps short-circuit: Done is set only when every step passes, otherwise the step that
    // stopped has already set the state.
    void Run() {
        // Created here, on the worker's thread: the device and its link belong to this thread.
        fDevice = CreateDevice<TUpdateDevice>(nullptr);
        fDevice->SetRequestTimeout(fSettings.requestTimeout);
        fDevice->LoadAccessLevelKeys(fSettings.keys);
        if (Connect() && Check()) {
            // A dry run stops after Check, so nothing is written; *fOut.oldFW is set because Check
            // passed.
            if (fSettings.dryRun) {
                Note("dry run: would send " + std::to_string(fImage.bytes.size()) + " bytes in " +
                     std::to_string(fOut.blockSize) + "-byte blocks, firmware " +
                     std::to_string(*fOut.oldFW) + " -> " + std::to_string(fImage.versionFW));
                fOut.state = TUpdateState::Done;
            } else if (Send() && Confirm()) {
                fOut.state = TUpdateState::Done;
            }
        }
        // Every path ends here, so the device is disconnected and destroyed on this thread before
        // Run returns.
        if (fDevice) fDevice->Disconnect();
        fDevice.reset();
    }

  private:
    // With no cancel flag given, the flow is never cancelled.
    bool Cancelled() const { return fReport.cancel && fReport.cancel->load(); }
    void Note(const std::string& text) {
        if (fReport.note) fReport.note(text);
    }
    // The job's state is set before the event goes out, so an observer reading the job sees the
    // state the event carries.
    void Emit(TUpdateState state) {
        fJob.state = state;
        if (fReport.event) fReport.event(MakeEvent(fJob, fImage, fOut, state, fStart));
    }
    // Returns false so a step can end with return Fail(...). With a status, e.g. 3, the reason
    // gains " (status 3)".
    bool Fail(TUpdateFailure failure, std::string reason, std::optional<TVeltoStatus> status = std::nullopt) {
        if (status) {
            fOut.status = StatusText(*status);
            reason += " (" + fOut.status + ")";
        }
        fOut.state = TUpdateState::Failed;
        fOut.failure = failure;
        // A request that went unanswered, or whose link closed under it: the link is to blame.
        fLinkLost = (status && IsLinkFailure(*status)) || !fDevice || !fDevice->Connected();
        fOut.reason = std::move(reason);
        return false;
    }
    // The failure is reset to None, which IsRetryable never retries, so a cancel ends RunUpdate's
    // loop.
    bool Cancel(std::string reason) {
        fOut.state = TUpdateState::Cancelled;
        fOut.failure = TUpdateFailure::None;
        fOut.reason = std::move(reason);
        return false;
    }

  public:
    // Read by RunUpdate after Run; it decides whether VersionUnreadable, Begin and Write failures
    // are tried again.
    bool fLinkLost = false;
    // Static, so RunUpdate and the runner can build events without a flow. The rate is bytes sent
    // over the time since transferStartNs, e.g. 512000 bytes in 4 s gives 128000; before Send it
    // is 0.
    static TUpdateEvent MakeEvent(const TUpdateJob& job, const TUpdateImage& image, const TUpdateOutcome& out,
                                  TUpdateState state, Clock::time_point start) {
        TUpdateEvent e;
        e.state = state;
        e.target = job.Target();
        e.imageVersion = image.versionFW;
        e.imageHardware = image.versionHW;
        e.imageMd5 = image.md5;
        e.imageSource = image.source;
        e.attempt = out.attempts;
        e.hardware = out.deviceHW;
        e.firmwareBefore = out.oldFW;
        e.firmwareAfter = out.newFW;
        e.blockSize = out.blockSize;
        e.bytesSent = out.bytesSent;
        e.bytesTotal = image.bytes.size();
        e.percent = ProgressPercent(out.bytesSent, image.bytes.size());
        e.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double transfer = job.TransferSeconds();
        e.bytesPerSecond = transfer > 0 ? double(out.bytesSent) / transfer : 0;
        e.otaResult = out.otaResult;
        e.failure = out.failure;
        e.skip = out.skip;
        // Only final states carry the reason and status, so progress events never show a stale
        // one.
        if (IsFinal(state)) {
            e.reason = out.reason;
            e.statusName = out.status;
        }
        return e;
    }

  private:
    bool Connect() {
        // Connecting is emitted before the cancel check, so even a job cancelled here shows the
        // state.
        Emit(TUpdateState::Connecting);
        if (Cancelled()) return Cancel("cancelled before it started");
        if (!ConnectStream(*fDevice, fJob.Target(), fSettings.connectTimeout))
            return Fail(TUpdateFailure::Connect, "cannot connect to " + fJob.Name());
        // Only a link failure of the startup requests stops the flow; other statuses are left for
        // the later steps to meet.
        if (IsLinkFailure(fDevice->StartupInfoStatus()))
            return Fail(TUpdateFailure::StartupInfo, "no answer to the startup requests",
                        fDevice->StartupInfoStatus());
        return true;
    }

    // "127.0.0.1:5000"
    std::string Address() const {
        return IPv4ToString(fJob.Target().hostAddress) + ":" + std::to_string(fJob.Target().port);
    }

    // Whoever answers at the address must be the target that was chosen: a row of the window may
    // be stale (its target moved and another took the address), and anyone on the range network
    // can announce somebody else's serial. A target named by its address alone is taken as it is.
    bool CheckIdentity(const char* when) {
        // The serial as told, valid in form or not: a test target's may not be, and it is still
        // what tells targets apart. Empty: the startup read did not get it.
        const TSerialNum& told = fDevice->SerialNum();
        // A told serial is kept even when none is expected, so the history and notes have it.
        if (!told.IsEmpty()) fOut.serial = told;
        const std::optional<TSerialNum>& expected = fJob.Target().serial;
        // A target with no expected serial passes with any answer, even an empty one.
        if (!expected) return true;
        if (told.IsEmpty())
            return Fail(TUpdateFailure::WrongTarget, "the target at " + Address() +
                                                         " did not tell its serial" + when + ", expected " +
                                                         expected->ToHex());
        if (!told.SameAs(*expected))
            return Fail(TUpdateFailure::WrongTarget, "another target answers at " + Address() + when +
                                                         ": serial " + told.ToHex() + ", expected " +
                                                         expected->ToHex());
        return true;
    }

    bool Check() {
        // Order matters: identity first, then the version, which the skip rules, the block size
        // and the access check all need.
        Emit(TUpdateState::Checking);
        if (!CheckIdentity("")) return false;
        // The version decides the block size, the skips and whether the access level matters, so
        // it must really have been read: a version left at 0 by a failed read would skip the rule.
        uint16_t hw = 0, fw = 0;
        const TVeltoStatus version = fDevice->GetVersion(hw, fw);
        if (version != VR_OK)
            return Fail(TUpdateFailure::VersionUnreadable, "cannot read the firmware version", version);
        fOut.oldFW = fw;
        fOut.deviceHW = hw;
        // The block size follows the firmware running now, not the image's.
        fOut.blockSize = UpdateBlockSize(fw);
        ReadLane();
        Note("connected, " + (fOut.serial ? "serial " + fOut.serial->ToHex() + ", " : std::string()) +
             "firmware " + std::to_string(fw) + ", hardware " + std::to_string(hw));
        // force bypasses all three skips. For an image of firmware 12: a device on 12 is up to
        // date, one on 14 is skipped unless allowOlder, one on 10 goes on.
        if (!fSettings.force) {
            if (hw != fImage.versionHW) {
                // A skip returns false without Fail, so fLinkLost stays false and the Skipped
                // state ends RunUpdate's loop.
                fOut.state = TUpdateState::Skipped;
                fOut.skip = TUpdateSkip::OtherHardware;
                fOut.reason =
                    "hardware " + std::to_string(hw) + ", image for " + std::to_string(fImage.versionHW);
                return false;
            }
            if (fw == fImage.versionFW) {
                fOut.state = TUpdateState::Skipped;
                fOut.skip = TUpdateSkip::UpToDate;
                fOut.reason = "up to date";
                return false;
            }
            // Never back to an older image by accident: that takes --allow-older.
            if (fw > fImage.versionFW && !fSettings.allowOlder) {
                fOut.state = TUpdateState::Skipped;
                fOut.skip = TUpdateSkip::Newer;
                fOut.reason =
                    "newer than the image, " + std::to_string(fw) + " > " + std::to_string(fImage.versionFW);
                return false;
            }
        }
        // As in the window: a level counts once it is granted, and a device never granted one is
        // updated all the same; the target then decides at the begin request.
        fAccess = fDevice->SetAccessLevel(kUpdateAccessLevel);
        // A refused or failed request counts as level 0; AccessAllowsUpdate weighs that against
        // the firmware version.
        const uint8_t level = fAccess == VR_OK ? fDevice->AccessLevel() : 0;
        if (!AccessAllowsUpdate(level, fw)) {
            // Fail's result is not returned here; the step returns false either way.
            Fail(TUpdateFailure::AccessRefused,
                 "access level " + std::to_string(kUpdateAccessLevel) + " not granted", fAccess);
            return false;
        }
        // A refusal the link did not cause is only noted; the flow still goes on.
        if (fAccess != VR_OK && !IsLinkFailure(fAccess))
            Note("access level " + std::to_string(kUpdateAccessLevel) + " not granted (" +
                 StatusText(fAccess) + "); the target decides at the start");
        // Answers are matched by request code only: after a request that went unanswered (or an
        // answer nobody asked for) a late answer could be taken for a block's or the end's, and a
        // refused image would pass for an accepted one. The update wants a link in step.
        if (fDevice->AnswersMayBeOutOfStep()) {
            Fail(TUpdateFailure::OutOfStep,
                 "a request went unanswered on the link, so its answers may be out of step");
            fLinkLost = true;  // a fresh link mends it
            return false;
        }
        return true;
    }

    // The lane as the target tells it (discovery's when the read fails), for the records and the
    // output.
    void ReadLane() {
        // The read counts only when the returned status equals the byte count, 2; otherwise
        // fOut.lane stays empty.
        uint16_t lane = 0;
        if (fDevice->VendorRequestRead(&lane, sizeof lane, PIROX_REQUEST_LANE, 0, 0) ==
            TVeltoStatus(sizeof lane))
            fOut.lane = lane;
    }

    bool Send() {
        // The row exists before the first block goes out, so that a run killed while sending
        // leaves a trace.
        if (fRecorder) fRecorder->Begin(AttemptStart(fJob, fImage, fOut, fSettings, fStarted));
        // Counters restart for this attempt; transferStartNs becomes nonzero, which starts
        // TransferSeconds and so the event rate.
        fJob.bytesSent = 0;
        fJob.bytesTotal = fImage.bytes.size();
        fJob.transferStartNs = Clock::now().time_since_epoch().count();
        Emit(TUpdateState::Updating);
        Note("writing " + std::to_string(fImage.bytes.size()) + " bytes in " +
             std::to_string(fOut.blockSize) + "-byte blocks");
        // Captured by reference by the progress hook, which only runs during SendImage while these
        // are alive.
        int lastPercent = 0, lastQuarter = 0;
        TSendHooks hooks;
        hooks.cancelled = [this] { return Cancelled(); };
        hooks.progress = [&](uint64_t sent, uint64_t total) {
            fOut.bytesSent = sent;
            fJob.bytesSent = sent;
            // One event per percent: a recorder or a display needs no more.
            if (const int percent = ProgressPercent(sent, total); percent != lastPercent) {
                lastPercent = percent;
                Emit(TUpdateState::Updating);
            }
            // E.g. 300 of 1000 bytes gives quarter 1, "written 25%"; quarter 4 (all sent) is left
            // out, so the notes read 25, 50 and 75 only.
            if (const int quarter = int(sent * 4 / total); quarter > lastQuarter && quarter < 4) {
                lastQuarter = quarter;
                Note("written " + std::to_string(quarter * 25) + "%");
            }
        };
        const TSendResult sent = SendImage(*fDevice, fImage, fOut.blockSize, hooks);
        // Each step of the transfer maps to its own failure; only None goes on to the restart.
        switch (sent.failedAt) {
            case TSendStep::None:
                break;
            case TSendStep::Cancelled:
                // Reports how far the transfer got, e.g. "cancelled after 4096 of 65536 bytes".
                return Cancel(sent.bytesSent == 0 ? "cancelled before the first block"
                                                  : "cancelled after " + std::to_string(sent.bytesSent) +
                                                        " of " + std::to_string(fImage.bytes.size()) +
                                                        " bytes; the target keeps its old firmware");
            case TSendStep::Begin:
                // When access was not granted and the link stayed up, the refusal is the likely
                // cause, so the reason says so, and names the missing keys when none were loaded.
                Fail(TUpdateFailure::Begin, kTextBeginFailed, sent.status);
                if (fAccess != VR_OK && !fLinkLost) {
                    fOut.reason +=
                        "; access level " + std::to_string(kUpdateAccessLevel) + " was not granted";
                    if (fSettings.keys.empty()) fOut.reason += ", no access keys loaded (give --keys)";
                }
                return false;
            case TSendStep::Write:
                // The offset is the byte count sent before the failing block.
                return Fail(TUpdateFailure::Write,
                            std::string(kTextWriteFailed) + " at offset " + std::to_string(sent.bytesSent),
                            sent.status);
            case TSendStep::End:
                return Fail(TUpdateFailure::Verify, kTextVerifyFailed, sent.status);
        }
        Note("image accepted, target restarting");
        Emit(TUpdateState::Restarting);
        // Given the settle delay and the cancel check, so a cancel can cut the wait short.
        PauseAndDisconnect(*fDevice, fSettings.settleDelay, [this] { return Cancelled(); });
        return true;
    }

    // After the image was accepted the target's state cannot be known, so the reason says so.
    bool CancelWhileRestarting() { return Cancel("cancelled while restarting; state unknown"); }

    // Reconnects to the restarted target and checks that it runs the image's version.
    bool Confirm() {
        // Tries to connect until the deadline; each try is bounded by the time left and the
        // connect timeout, and a failed try is followed by a pause of at most the time left.
        const auto deadline = Clock::now() + fSettings.comebackTimeout;
        bool up = false;
        const auto cancelled = [this] { return Cancelled(); };
        while (!up) {
            if (Cancelled()) return CancelWhileRestarting();
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            // Deadline passed with no link: falls out with up false.
            if (left <= milliseconds(0)) break;
            up = ConnectStream(*fDevice, fJob.Target(), std::min(left, fSettings.connectTimeout), cancelled);
            if (!up) Pause(std::min(fSettings.comebackInterval, left), cancelled);
        }
        // Checked again, since a cancel during the last connect or pause ends the loop with up
        // false.
        if (Cancelled()) return CancelWhileRestarting();
        if (!up)
            return Fail(TUpdateFailure::NoComeback,
                        "target did not come back within " +
                            std::to_string(fSettings.comebackTimeout.count() / 1000) + " s after the update");

        // The restarted target must still be the one chosen; a different device at the address
        // fails as WrongTarget.
        if (!CheckIdentity(" after the restart")) return false;
        Emit(TUpdateState::Verifying);
        fDevice->SetAccessLevel(kUpdateAccessLevel);  // as after any stream connect; the reads need none
        TVeltoAT32OtaResult result{};
        const TVeltoStatus otaStatus = fDevice->GetOtaResult(result);
        // An unreadable OTA result is not a failure, only a read result that OtaFailure flags; the
        // version below decides.
        if (otaStatus == VR_OK) {
            fOut.otaResult = result;
            if (auto failure = OtaFailure(result)) return Fail(TUpdateFailure::Verify, std::move(*failure));
        }
        uint16_t hw = 0, fw = 0;
        const TVeltoStatus version = fDevice->GetVersion(hw, fw);
        if (version != VR_OK)
            return Fail(TUpdateFailure::VersionUnreadable,
                        "cannot read the firmware version after the update", version);
        fOut.newFW = fw;
        // The running version must equal the image's exactly; an older or newer one both fail.
        if (fw != fImage.versionFW)
            return Fail(TUpdateFailure::WrongVersion, "target runs firmware " + std::to_string(fw) +
                                                          " after the update, expected " +
                                                          std::to_string(fImage.versionFW));
        // The unread result is noted only once the version has confirmed the update.
        if (otaStatus != VR_OK) Note("update result not readable (" + StatusText(otaStatus) + ")");
        Note("running firmware " + std::to_string(fw));
        return true;
    }

    TUpdateJob& fJob;
    const TUpdateImage& fImage;
    const TUpdateSettings& fSettings;
    const TUpdateReport& fReport;
    TUpdateOutcome& fOut;
    Clock::time_point fStart;
    history::TAttemptRecorder* fRecorder;
    QDateTime fStarted;
    std::unique_ptr<TUpdateDevice> fDevice;
    // Starts as failed, so Send's begin hint holds if the access request never ran.
    TVeltoStatus fAccess = VR_FAILED;  // of the access level request
};

}  // namespace

// ---- States and failures -----------------------------------------------------------------------

const char* StateName(TUpdateState state) {
    // Indexed by the enum's value, so the names must stay in TUpdateState's order.
    static constexpr const char* kNames[] = {"queued",    "connecting", "checking", "updating", "restarting",
                                             "verifying", "done",       "failed",   "skipped",  "cancelled"};
    return kNames[int(state)];
}

const char* FailureName(TUpdateFailure failure) {
    static constexpr const char* kNames[] = {
        "none",   "connect",     "startup-info",  "version-unreadable", "access-refused", "begin",   "write",
        "verify", "no-comeback", "wrong-version", "wrong-target",       "out-of-step",    "internal"};
    // Fails the build when a failure is added without a name.
    static_assert(std::size(kNames) == size_t(TUpdateFailure::Internal) + 1);
    return kNames[int(failure)];
}

// Connect, StartupInfo and OutOfStep are always retried; VersionUnreadable, Begin and Write only
// when the link was lost; every other failure, including those after the image was sent, never is.
bool IsRetryable(TUpdateFailure failure, bool linkLost) {
    switch (failure) {
        case TUpdateFailure::Connect:
        case TUpdateFailure::StartupInfo:
        case TUpdateFailure::OutOfStep:
            return true;
        case TUpdateFailure::VersionUnreadable:
        case TUpdateFailure::Begin:
        case TUpdateFailure::Write:
            return linkLost;
        default:
            return false;
    }
}

double TUpdateJob::TransferSeconds() const {
    const int64_t start = transferStartNs;
    // 0 means Send has not started the transfer in this attempt.
    if (start == 0) return 0;
    // Converts back through Clock::duration, the unit Send stored it in.
    return std::chrono::duration<double>(Clock::now().time_since_epoch() - Clock::duration(start)).count();
}

// ---- One target ----------------------------------------------------------------------------------

TUpdateOutcome RunUpdate(TUpdateJob& job, const TUpdateImage& image, const TUpdateSettings& settings,
                         const TUpdateReport& report) {
    // Taken once, so the event and outcome seconds cover all attempts and the pauses between them.
    const auto start = Clock::now();
    TUpdateOutcome out;
    out.dryRun = settings.dryRun;
    for (;;) {
        // Each attempt starts from nothing but keeps the count.
        const int attempt = out.attempts + 1;
        // Each attempt gets a fresh outcome; only the attempt number carries over.
        out = TUpdateOutcome{};
        out.dryRun = settings.dryRun;
        out.attempts = attempt;
        job.transferStartNs = 0;
        job.bytesSent = 0;
        bool linkLost = false;
        // Each attempt is a row of its own, written on this thread through this thread's own
        // connection; a dry run changes nothing on the target and is no attempt.
        std::optional<history::TAttemptRecorder> recorder;
        // A recorder per attempt, so each attempt writes its own row.
        if (settings.history && !settings.dryRun) recorder.emplace(settings.history);
        const QDateTime started = QDateTime::currentDateTimeUtc();
        const auto attemptStart = Clock::now();
        // An exception becomes an Internal failure, which IsRetryable never retries.
        try {
            TUpdateFlow flow(job, image, settings, report, out, start, recorder ? &*recorder : nullptr,
                             started);
            flow.Run();
            linkLost = flow.fLinkLost;
        } catch (const std::exception& e) {
            out.state = TUpdateState::Failed;
            out.failure = TUpdateFailure::Internal;
            out.reason = std::string("internal error: ") + e.what();
        }
        if (recorder)
            recorder->Finish(
                AttemptStart(job, image, out, settings, started),
                AttemptOutcome(out, std::chrono::duration<double>(Clock::now() - attemptStart).count()));
        const bool cancelled = report.cancel && report.cancel->load();
        // With retries 2, attempts 1, 2 and 3 may run; after attempt 3, attempt > retries ends the
        // loop.
        if (out.state != TUpdateState::Failed || attempt > settings.retries || cancelled ||
            !IsRetryable(out.failure, linkLost))
            break;
        // A failed event marked willRetry, so a display can tell it from the final failure.
        if (report.event) {
            out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            TUpdateEvent failed = TUpdateFlow::MakeEvent(job, image, out, TUpdateState::Failed, start);
            failed.willRetry = true;
            report.event(failed);
        }
        if (report.note)
            report.note("attempt " + std::to_string(attempt) + " failed: " + out.reason + "; trying again");
        // No stop check is passed, so a cancel does not shorten this pause; the next attempt's
        // Connect sees it.
        Pause(settings.retryPause);
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The job's final state matches the last event sent for it.
    job.state = out.state;
    if (report.event) report.event(TUpdateFlow::MakeEvent(job, image, out, out.state, start));
    return out;
}

// ---- Runner --------------------------------------------------------------------------------------

TUpdateRunner::TUpdateRunner(std::vector<TUpdateJob*> jobs, TUpdateImage image, TUpdateSettings settings,
                             int parallel, QObject* parent)
    : QObject(parent),
      fJobs(std::move(jobs)),
      fImage(std::move(image)),
      fSettings(std::move(settings)),
      fParallel(std::max(parallel, 1)) {
    // Jobs with equal address, port and serial (both absent counts as equal) are merged: the first
    // becomes the leader in fPending, later ones become its followers in fMerged. Two rows for one
    // address without serials thus update once.
    for (TUpdateJob* job : fJobs) {
        const TUpdateTarget& t = job->Target();
        const auto leader = std::find_if(fPending.begin(), fPending.end(), [&](const TUpdateJob* other) {
            const TUpdateTarget& o = other->Target();
            const bool sameSerial =
                t.serial && o.serial ? t.serial->SameAs(*o.serial) : !t.serial && !o.serial;
            return o.hostAddress == t.hostAddress && o.port == t.port && sameSerial;
        });
        if (leader != fPending.end())
            fMerged.emplace_back(job, *leader);
        else
            fPending.push_back(job);
    }
    // Each tick delivers queued messages and refills the workers; once every job is finished the
    // timer stops and OnAllFinished runs.
    connect(&fTick, &QTimer::timeout, this, [this] {
        const bool done = Poll();
        if (OnTick) OnTick();
        if (done) {
            fTick.stop();
            if (OnAllFinished) OnAllFinished();
        }
    });
}

TUpdateRunner::~TUpdateRunner() {
    // Running workers see the cancel through report.cancel; each thread is waited for because it
    // uses this runner.
    fCancel = true;
    for (TWorker& w : fWorkers)
        w.thread->wait();
}

void TUpdateRunner::Post(TMessage message) {
    // Called from worker threads; the lock guards fMessages against Poll.
    platform::TMutexLock lock(fLock);
    fMessages.push_back(std::move(message));
}

void TUpdateRunner::Start() {
    // A second call does nothing.
    if (fStarted) return;
    fStarted = true;
    if (OnEvent)
        for (TUpdateJob* job : fJobs) {
            // Merged jobs report as their own selves while queued.
            TUpdateOutcome queued;
            // Every job, followers included, gets a Queued event with an empty outcome.
            OnEvent(*job, TUpdateFlow::MakeEvent(*job, fImage, queued, TUpdateState::Queued, Clock::now()));
        }
    StartNext();
    fTick.start(int(tickInterval.count()));
}

// Runs a nested event loop until all jobs finish, wrapping OnAllFinished to quit it and restoring
// the caller's handler afterwards.
void TUpdateRunner::Run() {
    if (fJobs.empty()) return;
    QEventLoop loop;
    const auto previous = OnAllFinished;
    OnAllFinished = [&] {
        if (previous) previous();
        loop.quit();
    };
    Start();
    // The loop is entered only while something runs, since a finished run would never quit it.
    if (Running()) loop.exec();
    OnAllFinished = previous;
}

void TUpdateRunner::Cancel() {
    // exchange makes any later call a no-op; running workers stop on their own through the flag.
    if (fCancel.exchange(true)) return;
    // Jobs that never started end here, on the owner's thread.
    std::vector<TUpdateJob*> pending;
    // Swapping empties fPending first, so StartNext finds nothing more to start.
    pending.swap(fPending);
    for (TUpdateJob* job : pending) {
        job->outcome.state = TUpdateState::Cancelled;
        job->outcome.reason = "cancelled before it started";
        job->state = TUpdateState::Cancelled;
        job->finished = true;
        const TUpdateEvent cancelled =
            TUpdateFlow::MakeEvent(*job, fImage, job->outcome, TUpdateState::Cancelled, Clock::now());
        if (OnEvent) {
            OnEvent(*job, cancelled);
            for (TUpdateJob* follower : FollowersOf(job))
                OnEvent(*follower, cancelled);
        }
        Finish(*job);
    }
}

std::vector<TUpdateJob*> TUpdateRunner::FollowersOf(const TUpdateJob* leader) const {
    std::vector<TUpdateJob*> followers;
    for (const auto& [follower, lead] : fMerged)
        if (lead == leader) followers.push_back(follower);
    return followers;
}

// Compares address and port only, so even leaders with different serials never share a link at
// once.
bool TUpdateRunner::LinkBusy(const TUpdateJob& job) const {
    return std::any_of(fWorkers.begin(), fWorkers.end(), [&](const TWorker& w) {
        return w.job->Target().hostAddress == job.Target().hostAddress &&
               w.job->Target().port == job.Target().port;
    });
}

// fFinished counts followers too, so Poll's end test compares it with the number of all jobs.
void TUpdateRunner::Finish(TUpdateJob& job) {
    // A merged job ends with its leader, with the same outcome.
    for (TUpdateJob* follower : FollowersOf(&job)) {
        follower->outcome = job.outcome;
        follower->state = job.state.load();
        follower->finished = true;
        ++fFinished;
        if (OnFinished) OnFinished(*follower);
    }
    ++fFinished;
    if (OnFinished) OnFinished(job);
}

void TUpdateRunner::StartNext() {
    // Stops at a cancel or at the parallel limit; a job whose link is busy stays pending in its
    // place.
    for (auto it = fPending.begin(); it != fPending.end() && !fCancel && int(fWorkers.size()) < fParallel;) {
        TUpdateJob* job = *it;
        // Two updates of one target at once would interleave their blocks.
        if (LinkBusy(*job)) {
            ++it;
            continue;
        }
        it = fPending.erase(it);
        // The report lives in the thread; its callbacks only post to the queue, so OnEvent and
        // OnNote run on the owner's thread in Poll.
        std::unique_ptr<QThread> thread(QThread::create([this, job] {
            TUpdateReport report;
            report.cancel = &fCancel;
            report.event = [this, job](const TUpdateEvent& e) { Post({job, true, e, {}}); };
            report.note = [this, job](const std::string& text) { Post({job, false, {}, text}); };
            job->outcome = RunUpdate(*job, fImage, fSettings, report);
            // The release store pairs with Poll's acquire load, so the outcome written above is
            // visible once finished is seen.
            job->finished.store(true, std::memory_order_release);
        }));
        thread->setObjectName(QString::fromStdString("update " + job->Name()));
        thread->start();
        fWorkers.push_back({job, std::move(thread)});
    }
}

bool TUpdateRunner::Poll() {
    std::vector<TMessage> messages;
    {
        platform::TMutexLock lock(fLock);
        // Swapped under the lock and handled without it, so workers can keep posting while
        // callbacks run.
        messages.swap(fMessages);
    }
    // A job's messages were queued before it finished, so they all come out before its outcome.
    for (TMessage& m : messages) {
        if (m.isEvent) {
            if (!OnEvent) continue;
            OnEvent(*m.job, m.event);
            for (TUpdateJob* follower : FollowersOf(m.job))
                OnEvent(*follower, m.event);
        } else if (OnNote) {
            OnNote(*m.job, m.note);
        }
    }
    for (auto it = fWorkers.begin(); it != fWorkers.end();) {
        if (!it->job->finished.load(std::memory_order_acquire)) {
            ++it;
            continue;
        }
        // finished is set before the thread's function returns, so the thread is waited for before
        // it is dropped.
        it->thread->wait();
        TUpdateJob* job = it->job;
        it = fWorkers.erase(it);
        Finish(*job);
    }
    // Finished workers free slots, so pending jobs can start on the same tick.
    StartNext();
    return fFinished == fJobs.size();
}

}  // namespace quorvalix::update
