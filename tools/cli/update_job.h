#pragma once

// Firmware update of one target over its stream link, and the runner that updates several
// targets at once, each on its own thread with its own event loop and its own device objects.

#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/velto_devices_at32.h"
#include "history/attempt.h"
#include "tools/cli/target.h"

namespace quorvalix::history {
class THistoryStore;
}

namespace quorvalix::cli {

// What an update sends: the enciphered image exactly as the container writes it, and the values
// that the end request carries.
struct TUpdateImage {
    std::vector<uint8_t> bytes;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t versionHW = 0;
    uint16_t versionFW = 0;
    TGOSTDataBlock synchro{};
    TGOSTDataBlock checksum{};
    std::string source;  // for messages: the file, or the carried document's name
    std::string md5;     // of bytes, lower-case hex
};

// Loads a firmware document (or the carried one when file is empty). The image must be
// enciphered: the targets only accept enciphered images. Error text on failure.
std::optional<std::string> LoadUpdateImage(const std::string& file, TUpdateImage& image);

struct TUpdateSettings {
    bool dryRun = false;
    std::vector<TVeltoAccessLevelKey> keys;
    // Connecting to a target.
    std::chrono::milliseconds connectTimeout{5000};
    uint32_t requestTimeout = kDefaultRequestTimeout;
    // After a successful end request: the pause before the link is closed (the window's), and how
    // long to keep trying to reach the restarted target.
    std::chrono::milliseconds settleDelay{1000};
    std::chrono::milliseconds comebackTimeout{15000};
    std::chrono::milliseconds retryInterval{250};
    // Where every attempt is recorded (null: nowhere). Shared by the workers; each writes through
    // its own connection.
    history::THistoryStore* history = nullptr;
};

// The access level the update needs (the one the window asks for on a stream link).
inline constexpr uint8_t kUpdateAccessLevel = 96;
// Devices with firmware below this are updated whatever their access level.
inline constexpr uint16_t kAccessCheckedFromFW = 4;
// Block sizes: the larger one for device firmware from kLargeBlockFromFW on.
inline constexpr uint16_t kSmallBlock = 256;
inline constexpr uint16_t kLargeBlock = 512;
inline constexpr uint16_t kLargeBlockFromFW = 6;

inline uint16_t UpdateBlockSize(uint16_t deviceFW) {
    return deviceFW >= kLargeBlockFromFW ? kLargeBlock : kSmallBlock;
}

// The window's texts for the failures of the three update steps.
inline constexpr char kTextBeginFailed[] = "Невозможно начать обновление";
inline constexpr char kTextWriteFailed[] = "Ошибка записи прошивки";
inline constexpr char kTextVerifyFailed[] = "Ошибка верификации прошивки";

enum class TUpdatePhase : int {
    Queued,
    Connecting,
    Access,
    Writing,
    Verifying,
    Restarting,
    Confirming,
    Done,
    Failed,
};
const char* PhaseText(TUpdatePhase phase);

// The outcome of one target's update.
struct TUpdateOutcome {
    bool ok = false;
    bool dryRun = false;
    std::optional<uint16_t> oldFW;
    std::optional<uint16_t> newFW;
    std::optional<uint16_t> deviceHW;
    // The target as it introduced itself (empty / nullopt when the link never came up).
    std::string serial;
    std::string ssid;
    std::optional<uint16_t> lane;
    uint16_t blockSize = 0;
    uint64_t bytesSent = 0;
    std::string reason;  // empty on success
    std::string status;  // status name of the failed request, empty when none
    std::optional<TVeltoAT32OtaResult> otaResult;
    double seconds = 0;
};

// One target's update: the live state that the main thread shows while the worker runs, and
// the outcome, which the worker writes before its thread finishes.
class TUpdateJob {
  public:
    explicit TUpdateJob(TTargetAddress address) : fAddress(std::move(address)) {}

    const TTargetAddress& Address() const { return fAddress; }
    const std::string& Name() const { return fAddress.text; }

    std::atomic<TUpdatePhase> phase{TUpdatePhase::Queued};
    std::atomic<uint64_t> bytesSent{0};
    std::atomic<uint64_t> bytesTotal{0};      // set when the blocks start to flow
    std::atomic<int64_t> transferStartNs{0};  // steady_clock time of that moment
    // Seconds since the blocks started to flow (0 before).
    double TransferSeconds() const;
    // Written by the worker, then `finished` is set; read only once `finished` is seen.
    TUpdateOutcome outcome;
    std::atomic<bool> finished{false};

  private:
    TTargetAddress fAddress;
};

// The history's view of an attempt, from what the job and its outcome know.
history::TAttemptStart AttemptStart(const TUpdateJob& job, const TUpdateImage& image,
                                    const TUpdateOutcome& out);
history::TAttemptOutcome AttemptOutcome(const TUpdateOutcome& out);

// Runs the whole update of one target on the calling thread, which must be able to run a Qt event
// loop; the device objects are created and destroyed on that thread. note receives progress
// messages (called on the calling thread).
TUpdateOutcome RunUpdate(TUpdateJob& job, const TUpdateImage& image, const TUpdateSettings& settings,
                         const std::function<void(const std::string&)>& note);

// Updates the jobs, at most `parallel` at once, each on its own QThread. Lives on the thread that
// calls Run, where every callback is delivered. The workers hand over their notes and outcomes
// through a locked queue and atomics, which the calling thread polls every tickInterval: no
// object crosses threads through the event queue.
class TUpdateRunner : public QObject {
  public:
    TUpdateRunner(std::vector<TUpdateJob*> jobs, const TUpdateImage& image, const TUpdateSettings& settings,
                  int parallel);
    ~TUpdateRunner() override;

    std::function<void(TUpdateJob&, const std::string&)> OnNote;  // a job's progress message
    std::function<void(TUpdateJob&)> OnFinished;                  // its outcome is ready
    std::function<void()> OnTick;                                 // every tickInterval while jobs run
    std::chrono::milliseconds tickInterval{50};

    // Runs every job and returns when all have finished.
    void Run();

  private:
    struct TWorker {
        TUpdateJob* job;
        std::unique_ptr<QThread> thread;
    };
    void StartNext();
    // Hands out the queued notes and the finished jobs; true once every job has finished.
    bool Poll();

    std::vector<TUpdateJob*> fJobs;
    const TUpdateImage& fImage;
    const TUpdateSettings& fSettings;
    int fParallel;
    size_t fNext = 0;
    size_t fFinished = 0;
    std::vector<TWorker> fWorkers;
    std::mutex fNotesLock;
    std::vector<std::pair<TUpdateJob*, std::string>> fNotes;  // guarded by fNotesLock
};

}  // namespace quorvalix::cli
