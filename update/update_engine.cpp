#include "update/update_engine.h"

#include <QDateTime>
#include <QEventLoop>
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

void Pause(milliseconds duration) {
    platform::TEventWait wait(duration);
    while (!wait.Expired())
        wait.PumpOnce();
}

// Connects over a new stream transport; on failure the transport is freed again.
bool ConnectStream(TVeltoCustomDevice& device, const TUpdateTarget& target, milliseconds timeout) {
    auto* phy = new TVeltoTcpPhyDevice(&device, HostToNet32(target.hostAddress), target.port);
    if (ConnectAndWait(device, phy, timeout) == TConnectWait::Connected) return true;
    device.Disconnect();
    return false;
}

std::string StatusText(TVeltoStatus status) {
    return status > 0 ? "status " + std::to_string(status) : StatusName(status);
}

std::string Hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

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
    if (const auto serial = out.serial ? out.serial : target.serial) {
        s.serial = serial->ToHex();
        s.ssid = serial->ToSsid();
    }
    s.address = IPv4ToString(target.hostAddress) + ":" + std::to_string(target.port);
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
        default:
            o.result = history::TAttemptResult::Failed;
            break;
    }
    o.reason = out.reason;
    o.statusName = out.status;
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

    void Run() {
        // Created here, on the worker's thread: the device and its link belong to this thread.
        fDevice = CreateDevice<TUpdateDevice>(nullptr);
        fDevice->SetRequestTimeout(fSettings.requestTimeout);
        fDevice->LoadAccessLevelKeys(fSettings.keys);
        if (Connect() && Check()) {
            if (fSettings.dryRun) {
                Note("dry run: would send " + std::to_string(fImage.bytes.size()) + " bytes in " +
                     std::to_string(fOut.blockSize) + "-byte blocks, firmware " +
                     std::to_string(*fOut.oldFW) + " -> " + std::to_string(fImage.versionFW));
                fOut.state = TUpdateState::Done;
            } else if (Send() && Confirm()) {
                fOut.state = TUpdateState::Done;
            }
        }
        if (fDevice) fDevice->Disconnect();
        fDevice.reset();
    }

  private:
    bool Cancelled() const { return fReport.cancel && fReport.cancel->load(); }
    void Note(const std::string& text) {
        if (fReport.note) fReport.note(text);
    }
    void Emit(TUpdateState state) {
        fJob.state = state;
        if (fReport.event) fReport.event(MakeEvent(fJob, fImage, fOut, state, fStart));
    }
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
    bool Cancel(std::string reason) {
        fOut.state = TUpdateState::Cancelled;
        fOut.reason = std::move(reason);
        return false;
    }

  public:
    bool fLinkLost = false;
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
        if (IsFinal(state)) {
            e.reason = out.reason;
            e.statusName = out.status;
        }
        return e;
    }

  private:
    bool Connect() {
        Emit(TUpdateState::Connecting);
        if (Cancelled()) return Cancel("cancelled before it started");
        if (!ConnectStream(*fDevice, fJob.Target(), fSettings.connectTimeout))
            return Fail(TUpdateFailure::Connect, "cannot connect to " + fJob.Name());
        if (IsLinkFailure(fDevice->StartupInfoStatus()))
            return Fail(TUpdateFailure::StartupInfo, "no answer to the startup requests",
                        fDevice->StartupInfoStatus());
        return true;
    }

    bool Check() {
        Emit(TUpdateState::Checking);
        // The version decides the block size, the skips and whether the access level matters, so
        // it must really have been read: a version left at 0 by a failed read would skip the rule.
        uint16_t hw = 0, fw = 0;
        const TVeltoStatus version = fDevice->GetVersion(hw, fw);
        if (version != VR_OK)
            return Fail(TUpdateFailure::VersionUnreadable, "cannot read the firmware version", version);
        fOut.oldFW = fw;
        fOut.deviceHW = hw;
        fOut.blockSize = UpdateBlockSize(fw);
        ReadIdentity();
        Note("connected, firmware " + std::to_string(fw) + ", hardware " + std::to_string(hw));
        if (!fSettings.force) {
            if (hw != fImage.versionHW) {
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
        }
        const TVeltoStatus access = fDevice->SetAccessLevel(kUpdateAccessLevel);
        if (!AccessAllowsUpdate(fDevice->AccessLevel(), fw)) {
            Fail(TUpdateFailure::AccessRefused,
                 "access level " + std::to_string(kUpdateAccessLevel) + " not granted", access);
            if (fSettings.keys.empty()) fOut.reason += "; no access keys loaded, give --keys";
            return false;
        }
        return true;
    }

    // The serial (from the startup information) and the lane, for the records only: a failed read
    // leaves them as discovery knew them. The lane costs a request, made only when recording.
    void ReadIdentity() {
        if (fDevice->SerialNumValid()) fOut.serial = fDevice->SerialNum();
        if (!fRecorder) return;
        uint16_t lane = 0;
        if (fDevice->VendorRequestRead(&lane, sizeof lane, PIROX_REQUEST_LANE, 0, 0) ==
            TVeltoStatus(sizeof lane))
            fOut.lane = lane;
    }

    bool Send() {
        // The row exists before the first block goes out, so that a run killed while sending
        // leaves a trace.
        if (fRecorder) fRecorder->Begin(AttemptStart(fJob, fImage, fOut, fSettings, fStarted));
        fJob.bytesSent = 0;
        fJob.bytesTotal = fImage.bytes.size();
        fJob.transferStartNs = Clock::now().time_since_epoch().count();
        Emit(TUpdateState::Updating);
        Note("writing " + std::to_string(fImage.bytes.size()) + " bytes in " +
             std::to_string(fOut.blockSize) + "-byte blocks");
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
            if (const int quarter = int(sent * 4 / total); quarter > lastQuarter && quarter < 4) {
                lastQuarter = quarter;
                Note("written " + std::to_string(quarter * 25) + "%");
            }
        };
        const TSendResult sent = SendImage(*fDevice, fImage, fOut.blockSize, hooks);
        switch (sent.failedAt) {
            case TSendStep::None:
                break;
            case TSendStep::Cancelled:
                return Cancel(sent.bytesSent == 0 ? "cancelled before the first block"
                                                  : "cancelled after " + std::to_string(sent.bytesSent) +
                                                        " of " + std::to_string(fImage.bytes.size()) +
                                                        " bytes; the target keeps its old firmware");
            case TSendStep::Begin:
                return Fail(TUpdateFailure::Begin, kTextBeginFailed, sent.status);
            case TSendStep::Write:
                return Fail(TUpdateFailure::Write,
                            std::string(kTextWriteFailed) + " at offset " + std::to_string(sent.bytesSent),
                            sent.status);
            case TSendStep::End:
                return Fail(TUpdateFailure::Verify, kTextVerifyFailed, sent.status);
        }
        Note("image accepted, target restarting");
        Emit(TUpdateState::Restarting);
        PauseAndDisconnect(*fDevice, fSettings.settleDelay);
        return true;
    }

    // Reconnects to the restarted target and checks that it runs the image's version.
    bool Confirm() {
        const auto deadline = Clock::now() + fSettings.comebackTimeout;
        bool up = false;
        while (!up) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left <= milliseconds(0)) break;
            up = ConnectStream(*fDevice, fJob.Target(), std::min(left, fSettings.connectTimeout));
            if (!up) Pause(std::min(fSettings.comebackInterval, left));
        }
        if (!up)
            return Fail(TUpdateFailure::NoComeback,
                        "target did not come back within " +
                            std::to_string(fSettings.comebackTimeout.count() / 1000) + " s after the update");

        Emit(TUpdateState::Verifying);
        fDevice->SetAccessLevel(kUpdateAccessLevel);  // as after any stream connect; the reads need none
        TVeltoAT32OtaResult result{};
        const TVeltoStatus otaStatus = fDevice->GetOtaResult(result);
        if (otaStatus == VR_OK) {
            fOut.otaResult = result;
            const bool failed =
                result.dwStatus == OTA_STATUS_FAILED_1 || result.dwStatus == OTA_STATUS_FAILED_2;
            // Idle with an outcome: that of the update just made. "Not set" proves nothing either
            // way (a target may not keep it across its restart); the version check decides then.
            const bool outcomeFailed = result.dwStatus == OTA_STATUS_IDLE &&
                                       result.dwResult != OTA_RESULT_SUCCESS &&
                                       result.dwResult != OTA_RESULT_NOT_SET;
            if (failed || outcomeFailed)
                return Fail(TUpdateFailure::Verify,
                            std::string(kTextVerifyFailed) + ": " + OtaResultText(result.dwResult) + " (" +
                                Hex32(result.dwStatus) + ":" + Hex32(result.dwResult) + ")");
        }
        uint16_t hw = 0, fw = 0;
        const TVeltoStatus version = fDevice->GetVersion(hw, fw);
        if (version != VR_OK)
            return Fail(TUpdateFailure::VersionUnreadable,
                        "cannot read the firmware version after the update", version);
        fOut.newFW = fw;
        if (fw != fImage.versionFW)
            return Fail(TUpdateFailure::WrongVersion, "target runs firmware " + std::to_string(fw) +
                                                          " after the update, expected " +
                                                          std::to_string(fImage.versionFW));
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
};

}  // namespace

// ---- States and failures -----------------------------------------------------------------------

const char* StateName(TUpdateState state) {
    static constexpr const char* kNames[] = {"queued",    "connecting", "checking", "updating", "restarting",
                                             "verifying", "done",       "failed",   "skipped",  "cancelled"};
    return kNames[int(state)];
}

const char* FailureName(TUpdateFailure failure) {
    static constexpr const char* kNames[] = {
        "none",  "connect", "startup-info", "version-unreadable", "access-refused", "begin",
        "write", "verify",  "no-comeback",  "wrong-version",      "internal"};
    static_assert(std::size(kNames) == size_t(TUpdateFailure::Internal) + 1);
    return kNames[int(failure)];
}

bool IsRetryable(TUpdateFailure failure, bool linkLost) {
    switch (failure) {
        case TUpdateFailure::Connect:
        case TUpdateFailure::StartupInfo:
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
    if (start == 0) return 0;
    return std::chrono::duration<double>(Clock::now().time_since_epoch() - Clock::duration(start)).count();
}

// ---- One target ----------------------------------------------------------------------------------

TUpdateOutcome RunUpdate(TUpdateJob& job, const TUpdateImage& image, const TUpdateSettings& settings,
                         const TUpdateReport& report) {
    const auto start = Clock::now();
    TUpdateOutcome out;
    out.dryRun = settings.dryRun;
    for (;;) {
        // Each attempt starts from nothing but keeps the count.
        const int attempt = out.attempts + 1;
        out = TUpdateOutcome{};
        out.dryRun = settings.dryRun;
        out.attempts = attempt;
        job.transferStartNs = 0;
        job.bytesSent = 0;
        bool linkLost = false;
        // Each attempt is a row of its own, written on this thread through this thread's own
        // connection; a dry run changes nothing on the target and is no attempt.
        std::optional<history::TAttemptRecorder> recorder;
        if (settings.history && !settings.dryRun) recorder.emplace(settings.history);
        const QDateTime started = QDateTime::currentDateTimeUtc();
        const auto attemptStart = Clock::now();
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
        if (out.state != TUpdateState::Failed || attempt > settings.retries || cancelled ||
            !IsRetryable(out.failure, linkLost))
            break;
        if (report.event) {
            out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            TUpdateEvent failed = TUpdateFlow::MakeEvent(job, image, out, TUpdateState::Failed, start);
            failed.willRetry = true;
            report.event(failed);
        }
        if (report.note)
            report.note("attempt " + std::to_string(attempt) + " failed: " + out.reason + "; trying again");
        Pause(settings.retryPause);
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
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
    fCancel = true;
    for (TWorker& w : fWorkers)
        w.thread->wait();
}

void TUpdateRunner::Post(TMessage message) {
    platform::TMutexLock lock(fLock);
    fMessages.push_back(std::move(message));
}

void TUpdateRunner::Start() {
    if (fStarted) return;
    fStarted = true;
    if (OnEvent)
        for (TUpdateJob* job : fJobs) {
            TUpdateOutcome queued;
            OnEvent(*job, TUpdateFlow::MakeEvent(*job, fImage, queued, TUpdateState::Queued, Clock::now()));
        }
    StartNext();
    fTick.start(int(tickInterval.count()));
}

void TUpdateRunner::Run() {
    if (fJobs.empty()) return;
    QEventLoop loop;
    const auto previous = OnAllFinished;
    OnAllFinished = [&] {
        if (previous) previous();
        loop.quit();
    };
    Start();
    if (Running()) loop.exec();
    OnAllFinished = previous;
}

void TUpdateRunner::Cancel() {
    if (fCancel.exchange(true)) return;
    // Jobs that never started end here, on the owner's thread.
    while (fNext < fJobs.size()) {
        TUpdateJob& job = *fJobs[fNext++];
        job.outcome.state = TUpdateState::Cancelled;
        job.outcome.reason = "cancelled before it started";
        job.state = TUpdateState::Cancelled;
        job.finished = true;
        if (OnEvent)
            OnEvent(job,
                    TUpdateFlow::MakeEvent(job, fImage, job.outcome, TUpdateState::Cancelled, Clock::now()));
        Finish(job);
    }
}

void TUpdateRunner::Finish(TUpdateJob& job) {
    ++fFinished;
    if (OnFinished) OnFinished(job);
}

void TUpdateRunner::StartNext() {
    while (!fCancel && int(fWorkers.size()) < fParallel && fNext < fJobs.size()) {
        TUpdateJob* job = fJobs[fNext++];
        std::unique_ptr<QThread> thread(QThread::create([this, job] {
            TUpdateReport report;
            report.cancel = &fCancel;
            report.event = [this, job](const TUpdateEvent& e) { Post({job, true, e, {}}); };
            report.note = [this, job](const std::string& text) { Post({job, false, {}, text}); };
            job->outcome = RunUpdate(*job, fImage, fSettings, report);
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
        messages.swap(fMessages);
    }
    // A job's messages were queued before it finished, so they all come out before its outcome.
    for (TMessage& m : messages) {
        if (m.isEvent) {
            if (OnEvent) OnEvent(*m.job, m.event);
        } else if (OnNote) {
            OnNote(*m.job, m.note);
        }
    }
    for (auto it = fWorkers.begin(); it != fWorkers.end();) {
        if (!it->job->finished.load(std::memory_order_acquire)) {
            ++it;
            continue;
        }
        it->thread->wait();
        TUpdateJob* job = it->job;
        it = fWorkers.erase(it);
        Finish(*job);
    }
    StartNext();
    return fFinished == fJobs.size();
}

}  // namespace quorvalix::update
