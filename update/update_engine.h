#pragma once

// The update engine: carries targets through their firmware update, each on its own thread with
// its own event loop and its own device object, at most N at once, and reports every state change
// as a TUpdateEvent.
//
// Rule for front ends: the engine knows no front end. It prints nothing, shows nothing and takes
// no front end's types; everything a front end needs comes out through the runner's handlers,
// called on the thread that owns the runner. A third front end (a service, a script binding)
// drives it exactly as the command line and the window do, without a change here.

#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/velto_devices_at32.h"
#include "platform/mutex.h"
#include "update/image_sender.h"
#include "update/update_events.h"
#include "update/update_image.h"

namespace quorvalix::history {
class THistoryStore;
}

namespace quorvalix::update {

struct TUpdateSettings {
    bool dryRun = false;
    // Update targets already at the image's version, newer than it, or made for other hardware.
    bool force = false;
    // Update targets whose firmware is newer than the image's (take them back to the image).
    bool allowOlder = false;
    // Extra attempts after a link failure (each starts again from the beginning).
    int retries = 0;
    std::chrono::milliseconds retryPause{1000};
    std::vector<TVeltoAccessLevelKey> keys;
    std::chrono::milliseconds connectTimeout{5000};
    uint32_t requestTimeout = kDefaultRequestTimeout;
    // After a successful end request: the pause before the link is closed, and how long to keep
    // trying to reach the restarted target.
    std::chrono::milliseconds settleDelay = kRestartPause;
    std::chrono::milliseconds comebackTimeout{15000};
    std::chrono::milliseconds comebackInterval{250};
    // The update history to record every attempt in (none: nothing is recorded; a dry run never
    // is). Each worker writes through a connection of its own: the "running" row just before the
    // first block, completed when the attempt ends. A store that cannot be used never stops an
    // update. historyProgram names the front end in the rows ("quorvalix-cli").
    history::THistoryStore* history = nullptr;
    std::string historyProgram;
};

// The outcome of one target's update.
struct TUpdateOutcome {
    TUpdateState state = TUpdateState::Queued;  // Done, Failed, Skipped or Cancelled once finished
    bool dryRun = false;
    int attempts = 0;
    std::optional<uint16_t> oldFW;
    std::optional<uint16_t> newFW;
    std::optional<uint16_t> deviceHW;
    // As the target told them on the link (for the records; discovery's values when it did not).
    std::optional<TSerialNum> serial;
    std::optional<uint16_t> lane;
    uint16_t blockSize = 0;
    uint64_t bytesSent = 0;
    TUpdateFailure failure = TUpdateFailure::None;
    TUpdateSkip skip = TUpdateSkip::None;
    std::string reason;  // empty on success
    std::string status;  // status name of the failed request, empty when none
    std::optional<TVeltoAT32OtaResult> otaResult;
    double seconds = 0;
    // Done and skipped count as success.
    bool ok() const { return state == TUpdateState::Done || state == TUpdateState::Skipped; }
};

// One target's update: the live figures the owner's thread may read at any time while the worker
// runs, and the outcome, which is complete once `finished` is seen.
class TUpdateJob {
  public:
    explicit TUpdateJob(TUpdateTarget target) : fTarget(std::move(target)) {}

    const TUpdateTarget& Target() const { return fTarget; }
    const std::string& Name() const { return fTarget.address; }

    std::atomic<TUpdateState> state{TUpdateState::Queued};
    std::atomic<uint64_t> bytesSent{0};
    std::atomic<uint64_t> bytesTotal{0};      // set when the blocks start to flow
    std::atomic<int64_t> transferStartNs{0};  // steady_clock time of that moment
    // Seconds since the blocks started to flow (0 before).
    double TransferSeconds() const;
    // Written by the worker before it sets `finished`; read only once `finished` is seen.
    TUpdateOutcome outcome;
    std::atomic<bool> finished{false};

  private:
    TUpdateTarget fTarget;
};

// Where a running update reports to: state changes, free-text progress notes, and whether to stop.
struct TUpdateReport {
    std::function<void(const TUpdateEvent&)> event;
    std::function<void(const std::string&)> note;
    const std::atomic<bool>* cancel = nullptr;
};

// Runs the whole update of one target (with its retries) on the calling thread, which must be able
// to pump a Qt event loop; the device objects are created and destroyed on that thread.
TUpdateOutcome RunUpdate(TUpdateJob& job, const TUpdateImage& image, const TUpdateSettings& settings,
                         const TUpdateReport& report);

// Updates the jobs, at most `parallel` at once, each on its own QThread. Lives on the thread that
// creates it; every handler is called there, from that thread's event loop. The workers hand their
// events and notes over through a locked queue that the owner's thread drains every tickInterval:
// no object crosses threads through the event queue.
//
// A target takes one update at a time, so jobs that share an address are never run at once:
// a job for the same address and serial number as an earlier one (or both without a serial) is
// merged into it and shares its events and outcome; one for another serial waits until the
// address is free (one of the two is then refused as another target).
class TUpdateRunner : public QObject {
  public:
    TUpdateRunner(std::vector<TUpdateJob*> jobs, TUpdateImage image, TUpdateSettings settings, int parallel,
                  QObject* parent = nullptr);
    // Cancels, and waits for the running workers to stop.
    ~TUpdateRunner() override;

    std::function<void(TUpdateJob&, const TUpdateEvent&)> OnEvent;  // every state change
    std::function<void(TUpdateJob&, const std::string&)> OnNote;    // a job's progress message
    std::function<void(TUpdateJob&)> OnFinished;                    // its outcome is ready
    std::function<void()> OnTick;                                   // every tickInterval while running
    std::function<void()> OnAllFinished;                            // the last job has finished
    std::chrono::milliseconds tickInterval{50};

    // Starts the first jobs and returns; the owner's event loop carries the rest.
    void Start();
    // Start, then runs the owner's event loop until every job has finished.
    void Run();
    // Jobs not started yet are not started (they end cancelled); running ones stop before their
    // next block, close their links and end cancelled. They never stop halfway through a request.
    void Cancel();
    bool Cancelling() const { return fCancel.load(); }
    bool Running() const { return fStarted && fFinished < fJobs.size(); }
    size_t FinishedCount() const { return fFinished; }
    const TUpdateImage& Image() const { return fImage; }

  private:
    struct TWorker {
        TUpdateJob* job;
        std::unique_ptr<QThread> thread;
    };
    struct TMessage {
        TUpdateJob* job;
        bool isEvent;
        TUpdateEvent event;
        std::string note;
    };
    void StartNext();
    void Finish(TUpdateJob& job);
    // Jobs merged into the one given (the same address and serial number).
    std::vector<TUpdateJob*> FollowersOf(const TUpdateJob* leader) const;
    bool LinkBusy(const TUpdateJob& job) const;
    // Hands out the queued messages and the finished jobs; true once every job has finished.
    bool Poll();
    void Post(TMessage message);

    std::vector<TUpdateJob*> fJobs;
    const TUpdateImage fImage;
    const TUpdateSettings fSettings;
    int fParallel;
    bool fStarted = false;
    std::vector<TUpdateJob*> fPending;                         // not started yet, in order
    std::vector<std::pair<TUpdateJob*, TUpdateJob*>> fMerged;  // follower, leader
    size_t fFinished = 0;
    std::atomic<bool> fCancel{false};
    std::vector<TWorker> fWorkers;
    QTimer fTick;
    platform::TMutex fLock;
    std::vector<TMessage> fMessages QX_GUARDED_BY(fLock);
};

}  // namespace quorvalix::update
