#pragma once

// One lane's link to its target, held for the whole match on a thread of its own: a slow or dead
// target then never delays another lane's shots or steps (a request waits by pumping its own
// thread's events, so several devices on one thread would nest their waits).
//
// The worker connects over the stream link, checks that the target is the lane's (by serial),
// reconnects with backoff when the link drops, runs the officer's steps it is given one after the
// other, and reports everything (link state, shots, step outcomes, the target's session log) to
// the owner's thread through a hand-over. The owner never touches the worker's device.

#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/velto_types.h"
#include "devices/velto_shot_info.h"
#include "platform/hand_over.h"
#include "platform/mutex.h"

namespace quorvalix::range {

// The officer's steps as one lane carries them out (docs/range.md maps each to its requests).
enum class TRangeStep { Prepare, Sighting, Match, NextPhase, Stop, LampsRed, LampsGreen, LampsOff };

// The lowest firmware that takes a step (0: any).
int StepMinFirmware(TRangeStep step);

// What a step needs to know of the lane beyond the step itself.
struct TLaneCommand {
    uint64_t stepId = 0;
    TRangeStep step = TRangeStep::Prepare;
    uint8_t relay = 0;            // Prepare (the bib and face), Sighting (RelayStart)
    std::string faceTag;          // Prepare: SetTarget
    uint32_t distanceMM = 0;      // Prepare: SetTarget
    std::optional<uint16_t> bib;  // Prepare: SetBib (a bib that is no number is not sent)
};

// The target's session log as the shots it holds, read at a (re)connect or after a stop.
struct TLaneLog {
    bool read = false;  // false: the target keeps no log we could read (firmware, or a failure)
    std::vector<TVeltoShotInfo> shots;
};

enum class TLinkState { Connecting, Live, Reconnecting, Refused };

// What a worker tells its owner.
struct TLinkReport {
    enum class TKind { State, Shot, StepDone };
    TKind kind = TKind::State;

    // State: the link's state; on Live the target's firmware, lamps and log at the connect.
    TLinkState state = TLinkState::Connecting;
    std::string reason;  // why the link is down or refused; a step's failure
    uint16_t firmware = 0;
    std::optional<bool> green, red;  // lamps as the target told them (no lamps before firmware 8)
    TLaneLog log;                    // Live: the log read by the connect; StepDone after Stop

    // Shot: the shot and when it came in (steady clock, for the latency figures).
    TVeltoShotInfo shot;
    int64_t receivedNs = 0;

    // StepDone
    uint64_t stepId = 0;
    bool ok = false;
    std::string status;  // the failed request's status name ("VR_TIMEOUT"), empty when none
};

struct TLaneLinkSettings {
    std::chrono::milliseconds connectTimeout{5000};
    uint32_t requestTimeout = 2000;
    std::chrono::milliseconds backoffFirst{250};
    std::chrono::milliseconds backoffMax{5000};
};

class TLaneLink {
  public:
    using TReportHandler = std::function<void(const TLinkReport&)>;

    // Starts the worker thread, which connects at once. report is called on the thread that
    // creates the link, from its event loop.
    TLaneLink(int lane, TSerialNum serial, uint32_t hostAddress, uint16_t tcpPort, TLaneLinkSettings settings,
              TReportHandler report);
    // Ends the link and joins the worker; a request in flight is cut short.
    ~TLaneLink();
    TLaneLink(const TLaneLink&) = delete;
    TLaneLink& operator=(const TLaneLink&) = delete;

    int Lane() const { return fLane; }
    // Queues a step; its outcome comes back as a StepDone report with the command's stepId.
    void Run(TLaneCommand command);

  private:
    class TWorker;
    friend class TWorker;
    friend class TLaneWaker;
    // Worker side: the wake call's work.
    void OnWake();
    // Worker side: the commands queued so far (empty when stopping).
    std::deque<TLaneCommand> TakeCommands();
    void Wake();

    const int fLane;
    const TSerialNum fSerial;
    const uint32_t fHostAddress;
    const uint16_t fTcpPort;
    const TLaneLinkSettings fSettings;
    TReportHandler fReport;
    platform::THandOver fHandOver;
    std::atomic<bool> fStop{false};
    platform::TMutex fLock;
    std::deque<TLaneCommand> fCommands QX_GUARDED_BY(fLock);
    // Lives on the worker thread while it runs; queued calls to it wake the worker.
    QObject* fWaker QX_GUARDED_BY(fLock) = nullptr;
    TWorker* fWorker = nullptr;  // worker thread only
    std::thread fThread;
};

}  // namespace quorvalix::range
