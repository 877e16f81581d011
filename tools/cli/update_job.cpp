/*
 * Runs the firmware update of one or more targets. TUpdateFlow carries a single target through
 * connect, version and access check, block-wise write, end request and reconnect-and-confirm,
 * filling a TUpdateOutcome and moving the job's phase as it goes. RunUpdate wraps that flow with
 * timing, the final phase and the history record. TUpdateRunner starts up to fParallel worker
 * threads, each running RunUpdate. Its own event loop polls for the notes the workers queue under
 * fNotesLock and for each job's finished flag. LoadUpdateImage turns a firmware document into the
 * enciphered bytes and the values the end request carries.
 */
#include "tools/cli/update_job.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <sstream>

#include "devices/velto_devices_net.h"
#include "devices/velto_devices_pirox.h"
#include "firmware/mylib_md5.h"
#include "firmware/velto_at32_firmware.h"
#include "history/attempt_recorder.h"
#include "platform/event_wait.h"
#include "platform/net_endpoint.h"

namespace quorvalix::cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using TDevicePtr = std::unique_ptr<TCliDevice>;

// Waits out the duration by calling the event wait's PumpOnce until it expires, instead of
// sleeping the thread.
void Pause(milliseconds duration) {
    platform::TEventWait wait(duration);
    while (!wait.Expired())
        wait.PumpOnce();
}

// Connects the device over a new stream transport: true when the link is up and the startup
// information has been read.
bool ConnectStream(TCliDevice& device, const TTargetAddress& address, milliseconds timeout) {
    // The error text is dropped: callers build their own reason, which names the target.
    QString error;
    return ConnectDevice(device, address, uint32_t(timeout.count()), error);
}

// A positive status is a transferred byte count (compare the lane read) and has no name, so 7
// becomes "status 7"; zero and negative statuses go through StatusName.
std::string StatusText(TVeltoStatus status) {
    return status > 0 ? "status " + std::to_string(status) : StatusName(status);
}

// Eight upper-case hex digits after "0x": 255 gives "0x000000FF". The buffer holds those 10
// characters and the terminator.
std::string Hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// Carries one target through the flow; every step either goes on or records why it stopped.
class TUpdateFlow {
  public:
    // Only references are kept to job, image, settings, note and recorder, so they must outlive
    // Run; RunUpdate builds and runs the flow within one expression.
    TUpdateFlow(TUpdateJob& job, const TUpdateImage& image, const TUpdateSettings& settings,
                const std::function<void(const std::string&)>& note, history::TAttemptRecorder& recorder,
                const QDateTime& started)
        : fJob(job),
          fImage(image),
          fSettings(settings),
          fNote(note),
          fRecorder(recorder),
          fStarted(started) {}

    // Each step returns false once Fail has stored a reason, so fOut.ok stays false and the later
    // steps are skipped. On every path that does not throw, the device is disconnected and
    // destroyed here, on the thread that created it.
    TUpdateOutcome Run() {
        fOut.dryRun = fSettings.dryRun;
        // Created here, on the worker's thread: the device and its link belong to this thread.
        fDevice = CreateDevice<TCliDevice>(nullptr);
        fDevice->SetRequestTimeout(fSettings.requestTimeout);
        fDevice->LoadAccessLevelKeys(fSettings.keys);
        if (Connect() && CheckVersionAndAccess()) {
            if (fSettings.dryRun) {
                // oldFW is certainly set here, because CheckVersionAndAccess only returns true
                // after storing it.
                Note("dry run: would send " + std::to_string(fImage.bytes.size()) + " bytes in " +
                     std::to_string(fOut.blockSize) + "-byte blocks, firmware " +
                     std::to_string(*fOut.oldFW) + " -> " + std::to_string(fImage.versionFW));
                fOut.ok = true;
            } else if (Send() && Confirm()) {
                fOut.ok = true;
            }
        }
        if (fDevice) fDevice->Disconnect();
        fDevice.reset();
        return fOut;
    }

  private:
    void Note(const std::string& text) {
        if (fNote) fNote(text);
    }
    void Phase(TUpdatePhase phase) { fJob.phase = phase; }
    // Always returns false, so a step can end with `return Fail(...)`. A status is both kept in
    // fOut.status and appended, e.g. "cannot read the firmware version (VR_TIMEOUT)".
    bool Fail(std::string reason, std::optional<TVeltoStatus> status = std::nullopt) {
        if (status) {
            fOut.status = StatusText(*status);
            reason += " (" + fOut.status + ")";
        }
        fOut.reason = std::move(reason);
        return false;
    }

    bool Connect() {
        Phase(TUpdatePhase::Connecting);
        if (!ConnectStream(*fDevice, fJob.Address(), fSettings.connectTimeout))
            return Fail("cannot connect to " + fJob.Name());
        // The connect itself can succeed while the startup requests went unanswered; only a link
        // failure among them stops the flow.
        if (IsLinkFailure(fDevice->StartupInfoStatus()))
            return Fail("no answer to the startup requests", fDevice->StartupInfoStatus());
        return true;
    }

    bool CheckVersionAndAccess() {
        // The version decides the block size and whether the access level matters, so it must
        // really have been read: a version left at 0 by a failed read would skip the access rule.
        uint16_t hw = 0, fw = 0;
        const TVeltoStatus version = fDevice->GetVersion(hw, fw);
        if (version != VR_OK) return Fail("cannot read the firmware version", version);
        fOut.oldFW = fw;
        fOut.deviceHW = hw;
        ReadIdentity();
        // Firmware 5 gives 256-byte blocks; firmware 6 and later give 512.
        fOut.blockSize = UpdateBlockSize(fw);
        Note("connected, firmware " + std::to_string(fw) + ", hardware " + std::to_string(hw));

        Phase(TUpdatePhase::Access);
        // The returned status is not tested. The level actually held decides, and a lower number
        // is the better level. Firmware 4 still holding level 100 fails; firmware 3 passes at any
        // level.
        const TVeltoStatus access = fDevice->SetAccessLevel(kUpdateAccessLevel);
        // The window's rule: from firmware 4 on, the update needs level 96 or better.
        if (fDevice->AccessLevel() > kUpdateAccessLevel && fw >= kAccessCheckedFromFW) {
            Fail("access level " + std::to_string(kUpdateAccessLevel) + " not granted", access);
            // A hint is added only when no keys were given at all.
            if (fSettings.keys.empty()) fOut.reason += "; no access keys loaded, give --keys";
            return false;
        }
        return true;
    }

    // The serial and lane, for the history only: a failed read leaves them unknown.
    void ReadIdentity() {
        // Serial and SSID are taken only when the device marks its serial valid; otherwise they
        // stay empty.
        if (fDevice->SerialNumValid()) {
            fOut.serial = fDevice->SerialNum().ToHex();
            fOut.ssid = fDevice->SerialNum().ToSsid();
        }
        if (!fSettings.history) return;
        uint16_t lane = 0;
        // The lane counts only when exactly two bytes come back; any other status leaves it
        // unknown.
        if (fDevice->VendorRequestRead(&lane, sizeof lane, PIROX_REQUEST_LANE, 0, 0) ==
            TVeltoStatus(sizeof lane))
            fOut.lane = lane;
    }

    bool Send() {
        Phase(TUpdatePhase::Writing);
        const std::vector<uint8_t>& bytes = fImage.bytes;
        // Reset before the history row and BeginOta, so a failed begin shows zero progress.
        fJob.bytesSent = 0;
        // History: the row exists before the first block, so a killed run leaves a trace.
        history::TAttemptStart start = AttemptStart(fJob, fImage, fOut);
        start.started = fStarted;
        fRecorder.Begin(start);
        TVeltoStatus status = fDevice->BeginOta();
        // The history row already begun is finished as a failure by RunUpdate.
        if (IsFailure(status)) return Fail(kTextBeginFailed, status);
        fJob.transferStartNs = Clock::now().time_since_epoch().count();
        fJob.bytesTotal = bytes.size();
        Note("writing " + std::to_string(bytes.size()) + " bytes in " + std::to_string(fOut.blockSize) +
             "-byte blocks");
        int lastQuarter = 0;
        for (size_t offset = 0; offset < bytes.size();) {
            // The last block may be shorter. For 1300 bytes in 512-byte blocks the sizes are 512,
            // 512, 276. The cast is lossless because the block size is at most 512.
            const auto size = uint16_t(std::min<size_t>(fOut.blockSize, bytes.size() - offset));
            status = fDevice->WriteOta(uint32_t(offset), size, bytes.data() + offset);
            if (IsFailure(status))
                return Fail(std::string(kTextWriteFailed) + " at offset " + std::to_string(offset), status);
            offset += size;
            fOut.bytesSent = offset;
            fJob.bytesSent = offset;
            // Integer quarters, each noted once; 100% is never noted. Large blocks can skip a
            // quarter: 1000 bytes in 512-byte blocks reach quarter 2 after the first block, so
            // only "50%" appears.
            const int quarter = int(offset * 4 / bytes.size());
            if (quarter > lastQuarter && quarter < 4) {
                lastQuarter = quarter;
                Note("written " + std::to_string(quarter * 25) + "%");
            }
        }
        Phase(TUpdatePhase::Verifying);
        status = fDevice->EndOta(fImage.idVendor, fImage.idProduct, fImage.versionHW, fImage.versionFW,
                                 fImage.synchro, fImage.checksum);
        // The end request must return exactly VR_OK, whereas begin and write only need to avoid
        // being a failure.
        if (status != VR_OK) return Fail(kTextVerifyFailed, status);
        Note("image accepted, target restarting");
        Phase(TUpdatePhase::Restarting);
        // As the window does: let the target finish answering, then close the link.
        Pause(fSettings.settleDelay);
        // Closed here so that Confirm opens a fresh link to the restarted target.
        fDevice->Disconnect();
        return true;
    }

    // Reconnects to the restarted target and checks that it runs the image's version.
    bool Confirm() {
        // Each attempt gets the lesser of the time left and connectTimeout, and a failed attempt
        // pauses retryInterval, capped at the time left. With the defaults 15000, 5000 and 250 ms,
        // a target that never answers is tried until the deadline passes.
        const auto deadline = Clock::now() + fSettings.comebackTimeout;
        bool up = false;
        while (!up) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left <= milliseconds(0)) break;
            up = ConnectStream(*fDevice, fJob.Address(), std::min(left, fSettings.connectTimeout));
            if (!up) Pause(std::min(fSettings.retryInterval, left));
        }
        if (!up)
            return Fail("target did not come back within " +
                        std::to_string(fSettings.comebackTimeout.count() / 1000) + " s after the update");

        Phase(TUpdatePhase::Confirming);
        fDevice->SetAccessLevel(kUpdateAccessLevel);  // as after any stream connect; the reads need none
        TVeltoAT32OtaResult result{};
        // When the result cannot be read, the version check alone decides, and a note records it
        // after success.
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
                return Fail(std::string(kTextVerifyFailed) + ": " + OtaResultText(result.dwResult) + " (" +
                            Hex32(result.dwStatus) + ":" + Hex32(result.dwResult) + ")");
        }
        // The version is checked even when the OTA result reported success.
        uint16_t hw = 0, fw = 0;
        const TVeltoStatus version = fDevice->GetVersion(hw, fw);
        if (version != VR_OK) return Fail("cannot read the firmware version after the update", version);
        fOut.newFW = fw;
        if (fw != fImage.versionFW)
            return Fail("target runs firmware " + std::to_string(fw) + " after the update, expected " +
                        std::to_string(fImage.versionFW));
        if (otaStatus != VR_OK) Note("update result not readable (" + StatusText(otaStatus) + ")");
        Note("running firmware " + std::to_string(fw));
        return true;
    }

    TUpdateJob& fJob;
    const TUpdateImage& fImage;
    const TUpdateSettings& fSettings;
    const std::function<void(const std::string&)>& fNote;
    history::TAttemptRecorder& fRecorder;
    QDateTime fStarted;
    TDevicePtr fDevice;
    TUpdateOutcome fOut;
};

}  // namespace

// ---- Image ---------------------------------------------------------------------------------------

std::optional<std::string> LoadUpdateImage(const std::string& file, TUpdateImage& image) {
    TVeltoAT32Firmware fw;
    // Loader exceptions become the returned text. The image is left untouched on every error,
    // because it is only written after the cipher check.
    try {
        if (file.empty())
            fw.LoadFromResourceJson();
        else
            fw.LoadFromJson(file);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    if (!fw.Crypted())
        return std::string("the image is not enciphered; the targets accept enciphered images only");
    std::ostringstream stream;
    // The bytes sent are the container's enciphered serialization, not the plain image.
    fw.SaveCryptedToStream(stream);
    const std::string bytes = stream.str();
    image.bytes.assign(bytes.begin(), bytes.end());
    image.idVendor = fw.idVendor();
    image.idProduct = fw.idProduct();
    image.versionHW = fw.HardwareVersion();
    image.versionFW = fw.FirmwareVersion();
    image.synchro = fw.Synchro();
    image.checksum = fw.Checksum();
    image.source = file.empty() ? std::string("(carried) ") + kCarriedFirmwareResource : file;
    std::string md5 = MD5Of(image.bytes.data(), image.bytes.size()).ToHex();
    // Lower-cased, so the hash stays lower-case hex whatever case ToHex produces.
    for (char& c : md5)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    image.md5 = md5;
    return std::nullopt;
}

// ---- Phases ------------------------------------------------------------------------

const char* PhaseText(TUpdatePhase phase) {
    // Indexed by the enum's value, so the order must match TUpdatePhase exactly.
    static constexpr const char* kTexts[] = {"queued",     "connecting", "access", "writing", "verifying",
                                             "restarting", "confirming", "done",   "failed"};
    return kTexts[int(phase)];
}

double TUpdateJob::TransferSeconds() const {
    // Read once, so the zero check and the arithmetic use the same value; a value of 0 means the
    // blocks have not started.
    const int64_t start = transferStartNs;
    if (start == 0) return 0;
    return std::chrono::duration<double>(Clock::now().time_since_epoch() - Clock::duration(start)).count();
}

// ---- History ------------------------------------------------------------------------------------

history::TAttemptStart AttemptStart(const TUpdateJob& job, const TUpdateImage& image,
                                    const TUpdateOutcome& out) {
    // Widens a known value to int and keeps nullopt for one never read.
    const auto number = [](const std::optional<uint16_t>& v) {
        return v ? std::optional<int>(*v) : std::nullopt;
    };
    history::TAttemptStart s;
    s.program = "quorvalix-cli";
    s.serial = out.serial;
    s.ssid = out.ssid;
    // Formatted from the address's host and port fields for every target kind.
    s.address = IPv4ToString(job.Address().hostAddress) + ":" + std::to_string(job.Address().port);
    s.lane = number(out.lane);
    s.hardware = number(out.deviceHW);
    s.firmwareBefore = number(out.oldFW);
    s.imageVersion = image.versionFW;
    s.imageMd5 = image.md5;
    s.imageSource = image.source;
    s.imageSize = image.bytes.size();
    s.blockSize = out.blockSize;
    return s;
}

history::TAttemptOutcome AttemptOutcome(const TUpdateOutcome& out) {
    history::TAttemptOutcome o;
    // Only two results are possible, Ok and Failed; the OTA fields are copied only when the result
    // was read.
    o.result = out.ok ? history::TAttemptResult::Ok : history::TAttemptResult::Failed;
    o.reason = out.reason;
    o.statusName = out.status;
    if (out.otaResult) {
        o.otaStatus = out.otaResult->dwStatus;
        o.otaResult = out.otaResult->dwResult;
    }
    if (out.newFW) o.firmwareAfter = *out.newFW;
    o.bytesSent = out.bytesSent;
    o.seconds = out.seconds;
    return o;
}

// ---- One update ----------------------------------------------------------------------------------

TUpdateOutcome RunUpdate(TUpdateJob& job, const TUpdateImage& image, const TUpdateSettings& settings,
                         const std::function<void(const std::string&)>& note) {
    // The measured time covers the whole flow, including connect and confirm.
    const auto start = Clock::now();
    // History hook: begun by the flow before its first block, finished here on every way out.
    // A dry run changes nothing on the target and is not an attempt.
    history::TAttemptRecorder recorder(settings.dryRun ? nullptr : settings.history);
    const QDateTime started = QDateTime::currentDateTimeUtc();
    TUpdateOutcome out;
    // An exception becomes an "internal error" outcome, so the phase and the history are still
    // finished. The flow's unique_ptr releases the device during unwinding.
    try {
        out = TUpdateFlow(job, image, settings, note, recorder, started).Run();
    } catch (const std::exception& e) {
        out.ok = false;
        out.reason = std::string("internal error: ") + e.what();
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    job.phase = out.ok ? TUpdatePhase::Done : TUpdatePhase::Failed;
    // Rebuilt from the final outcome, so the finished row carries everything learned. Finish is
    // reached on every path, whether or not the flow got as far as Begin.
    history::TAttemptStart attempt = AttemptStart(job, image, out);
    attempt.started = started;
    recorder.Finish(attempt, AttemptOutcome(out));
    return out;
}

// ---- Runner --------------------------------------------------------------------------------------

TUpdateRunner::TUpdateRunner(std::vector<TUpdateJob*> jobs, const TUpdateImage& image,
                             const TUpdateSettings& settings, int parallel)
    : fJobs(std::move(jobs)), fImage(image), fSettings(settings), fParallel(std::max(parallel, 1)) {}

// Waits for each worker still listed before the unique_ptrs destroy their QThreads.
TUpdateRunner::~TUpdateRunner() {
    for (TWorker& w : fWorkers)
        w.thread->wait();
}

// With no jobs it returns without entering a loop. On each tick Poll runs first, then OnTick, and
// only then does the loop quit, so the last tick still reaches OnTick.
void TUpdateRunner::Run() {
    if (fJobs.empty()) return;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, this, [this, &loop] {
        const bool done = Poll();
        if (OnTick) OnTick();
        if (done) loop.quit();
    });
    // Started before the timer, so the first workers begin at once rather than after one tick.
    StartNext();
    tick.start(int(tickInterval.count()));
    loop.exec();
}

void TUpdateRunner::StartNext() {
    // Fills free slots up to fParallel. fNext only grows, so each job is started once.
    while (int(fWorkers.size()) < fParallel && fNext < fJobs.size()) {
        TUpdateJob* job = fJobs[fNext++];
        // Runs on the worker's thread and only queues under the lock; Poll delivers the queued
        // text on the runner's thread.
        auto note = [this, job](const std::string& text) {
            std::lock_guard lock(fNotesLock);
            fNotes.emplace_back(job, text);
        };
        // The outcome is written before the release store of finished, so Poll's acquire load sees
        // a complete outcome.
        std::unique_ptr<QThread> thread(QThread::create([this, job, note] {
            job->outcome = RunUpdate(*job, fImage, fSettings, note);
            job->finished.store(true, std::memory_order_release);
        }));
        thread->setObjectName(QString::fromStdString("update " + job->Name()));
        thread->start();
        fWorkers.push_back({job, std::move(thread)});
    }
}

bool TUpdateRunner::Poll() {
    // Swapped under the lock and delivered outside it, so a slow OnNote never blocks a worker's
    // note.
    std::vector<std::pair<TUpdateJob*, std::string>> notes;
    {
        std::lock_guard lock(fNotesLock);
        notes.swap(fNotes);
    }
    // A job's notes were queued before it finished, so they all come out before its outcome.
    for (auto& [job, text] : notes)
        if (OnNote) OnNote(*job, text);
    for (auto it = fWorkers.begin(); it != fWorkers.end();) {
        if (!it->job->finished.load(std::memory_order_acquire)) {
            ++it;
            continue;
        }
        // Returns promptly because the worker's function has already set finished; the thread is
        // joined before erase destroys it.
        it->thread->wait();
        TUpdateJob* job = it->job;
        it = fWorkers.erase(it);
        ++fFinished;
        if (OnFinished) OnFinished(*job);
    }
    // Refills the slots just freed. Run ends once the finished count reaches the number of jobs.
    StartNext();
    return fFinished == fJobs.size();
}

}  // namespace quorvalix::cli
