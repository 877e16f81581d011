#include "range/lane_link.h"

#include <QEventLoop>
#include <algorithm>
#include <array>

#include "devices/velto_devices_net.h"
#include "devices/velto_devices_pirox.h"
#include "platform/event_wait.h"
#include "platform/guid.h"
#include "platform/net_endpoint.h"
#include "platform/win_time.h"
#include "shots/shot_book.h"

namespace quorvalix::range {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRelayFirmware = 17;  // RelayStart, RelayStop and reading the target's log
constexpr int kLampsFirmware = 8;   // the semaphore lamps

// One request of a step. minFirmware here marks a request the step leaves out on older targets
// (a target without lamps has none to switch); the step's own gate refuses the whole step.
struct TStepRequest {
    const char* name;
    TVeltoStatus (*call)(TVeltoPiroxDevice&, const TLaneCommand&);
    int minFirmware = 0;
};

struct TStepPlan {
    TRangeStep step;
    int minFirmware;
    std::vector<TStepRequest> requests;
    bool readLog = false;  // read the target's log once the requests are through
};

TVeltoStatus Lamps(TVeltoPiroxDevice& d, bool red, bool green) {
    return d.SetSemaphores(red, green);
}

// The requests of each step, in the order they are sent (docs/range.md has the same table).
const std::array<TStepPlan, 8>& StepPlans() {
    static const std::array<TStepPlan, 8> plans{{
        {TRangeStep::Prepare,
         0,
         {{"StartNewSession",
           [](TVeltoPiroxDevice& d, const TLaneCommand&) {
               return d.StartNewSession(platform::CreateGuid(), platform::LocalFileTimeNow());
           }},
          {"SetSaveShotsToSession",
           [](TVeltoPiroxDevice& d, const TLaneCommand&) { return d.SetSaveShotsToSession(true); }},
          {"SetTarget",
           [](TVeltoPiroxDevice& d, const TLaneCommand& c) {
               return c.faceTag.empty() ? VR_OK : d.SetTarget(c.faceTag, c.distanceMM);
           }},
          {"SetBib",
           [](TVeltoPiroxDevice& d, const TLaneCommand& c) { return c.bib ? d.SetBib(*c.bib) : VR_OK; }}}},
        {TRangeStep::Sighting,
         kRelayFirmware,
         {{"RelayStart", [](TVeltoPiroxDevice& d, const TLaneCommand& c) { return d.RelayStart(c.relay); }},
          {"SetMatch", [](TVeltoPiroxDevice& d, const TLaneCommand&) { return d.SetMatch(false); }},
          {"Start", [](TVeltoPiroxDevice& d, const TLaneCommand&) { return d.Start(); }},
          {"SetSemaphores",
           [](TVeltoPiroxDevice& d, const TLaneCommand&) { return Lamps(d, false, true); }}}},
        {TRangeStep::Match,
         0,
         {{"SetMatch", [](TVeltoPiroxDevice& d, const TLaneCommand&) { return d.SetMatch(true); }}}},
        {TRangeStep::NextPhase,
         0,
         {{"NextPhase", [](TVeltoPiroxDevice& d, const TLaneCommand&) { return d.NextPhase(); }}}},
        {TRangeStep::Stop,
         kRelayFirmware,
         {{"SetSemaphores", [](TVeltoPiroxDevice& d, const TLaneCommand&) { return Lamps(d, true, false); }},
          {"RelayStop", [](TVeltoPiroxDevice& d, const TLaneCommand&) { return d.RelayStop(); }},
          {"Stop", [](TVeltoPiroxDevice& d, const TLaneCommand&) { return d.Stop(); }}},
         true},
        {TRangeStep::LampsRed,
         kLampsFirmware,
         {{"SetSemaphores",
           [](TVeltoPiroxDevice& d, const TLaneCommand&) { return Lamps(d, true, false); }}}},
        {TRangeStep::LampsGreen,
         kLampsFirmware,
         {{"SetSemaphores",
           [](TVeltoPiroxDevice& d, const TLaneCommand&) { return Lamps(d, false, true); }}}},
        {TRangeStep::LampsOff,
         kLampsFirmware,
         {{"SetSemaphores",
           [](TVeltoPiroxDevice& d, const TLaneCommand&) { return Lamps(d, false, false); }}}},
    }};
    return plans;
}

const TStepPlan& PlanOf(TRangeStep step) {
    const auto& plans = StepPlans();
    return *std::find_if(plans.begin(), plans.end(), [step](const TStepPlan& p) { return p.step == step; });
}

}  // namespace

// Lives on the worker thread. A string-named queued call to it wakes the worker: the event carries
// nothing, so every byte that crosses threads goes through the link's own locked queue, where a
// thread checker sees it.
class TLaneWaker : public QObject {
    Q_OBJECT
  public:
    explicit TLaneWaker(TLaneLink& link) : fLink(link) {}
    Q_INVOKABLE void Wake() { fLink.OnWake(); }

  private:
    TLaneLink& fLink;
};

int StepMinFirmware(TRangeStep step) {
    return PlanOf(step).minFirmware;
}

// The worker thread's side: the device and its link, created, used and destroyed on that thread.
class TLaneLink::TWorker {
  public:
    explicit TWorker(TLaneLink& link) : L(link), fBackoff(link.fSettings.backoffFirst) {}

    void Run() {
        while (!L.fStop) {
            if (!fUp && Clock::now() >= fNextAttempt) Connect();
            for (const TLaneCommand& command : L.TakeCommands()) {
                if (L.fStop) break;
                Execute(command);
            }
            if (L.fStop) break;
            const auto wait =
                fUp ? milliseconds(1000)
                    : std::max(milliseconds(1),
                               std::chrono::duration_cast<milliseconds>(fNextAttempt - Clock::now()));
            platform::TEventWait(wait).PumpOnce();
        }
        DropDevice();
    }

    // The owner is ending the link: cut a request or connect in flight short.
    void Abort() {
        if (fDevice) fDevice->Disconnect();
    }

  private:
    void Report(TLinkReport report) {
        TLaneLink* link = &L;
        L.fHandOver.Post([link, report = std::move(report)] { link->fReport(report); });
    }

    void ReportState(TLinkState state, std::string reason = {}) {
        TLinkReport r;
        r.kind = TLinkReport::TKind::State;
        r.state = state;
        r.reason = std::move(reason);
        if (state == TLinkState::Live) {
            r.firmware = fDevice->FirmwareVersion();
            if (r.firmware >= kLampsFirmware) {
                r.green = fDevice->GreenSemaphore();
                r.red = fDevice->RedSemaphore();
            }
            r.log = Log();
        }
        Report(std::move(r));
    }

    TLaneLog Log() {
        TLaneLog log;
        log.read = fDevice->FirmwareVersion() >= kRelayFirmware && !fDevice->SessionUnreadable();
        if (log.read) log.shots = ShotsFromSession(fDevice->Session());
        return log;
    }

    void DropDevice() {
        if (!fDevice) return;
        fDevice->ClearEvents();
        fDevice->OnShot = {};
        fDevice->Disconnect();
        fDevice.reset();
    }

    void Retry(milliseconds pause) {
        fNextAttempt = Clock::now() + pause;
        fBackoff = std::min(fBackoff * 2, L.fSettings.backoffMax);
    }

    void Connect() {
        DropDevice();  // the last link's device, never freed inside its own calls
        fDevice = CreateDevice<TVeltoPiroxDevice>(nullptr);
        fDevice->SetRequestTimeout(L.fSettings.requestTimeout);
        // Shots pushed while the connect reads the target's log may be fired after the piece of
        // the log that holds them was read: they are kept, and reported once the target has
        // shown to be the lane's (a shot also in the log is then known and not counted twice).
        fHeld.clear();
        fDevice->OnShot = [this](QObject*, const TVeltoShotInfo& shot) {
            TLinkReport r;
            r.kind = TLinkReport::TKind::Shot;
            r.shot = shot;
            r.receivedNs = Clock::now().time_since_epoch().count();
            if (fUp)
                Report(std::move(r));
            else
                fHeld.push_back(std::move(r));
        };
        auto* phy = new TVeltoTcpPhyDevice(fDevice.get(), HostToNet32(L.fHostAddress), L.fTcpPort);
        const auto result =
            ConnectAndWait(*fDevice, phy, L.fSettings.connectTimeout, [this] { return L.fStop.load(); });
        if (L.fStop) return;
        const std::string address = TNetEndpoint::Make(L.fHostAddress, L.fTcpPort).ToString();
        if (result != TConnectWait::Connected) {
            DropDevice();
            if (!fAway)
                ReportState(fEverUp ? TLinkState::Reconnecting : TLinkState::Connecting,
                            "no answer at " + address);
            fAway = true;
            Retry(fBackoff);
            return;
        }
        const TSerialNum& told = fDevice->SerialNum();
        if (!told.SameAs(L.fSerial)) {
            const std::string reason =
                told.IsEmpty()
                    ? "the target at " + address + " did not tell its serial, expected " + L.fSerial.ToHex()
                    : "another target answers at " + address + ": serial " + told.ToHex() + ", expected " +
                          L.fSerial.ToHex();
            DropDevice();
            ReportState(TLinkState::Refused, reason);
            fAway = true;
            Retry(L.fSettings.backoffMax);
            return;
        }
        fUp = true;
        fEverUp = true;
        fAway = false;
        fBackoff = L.fSettings.backoffFirst;
        // Called inside whatever was running when the link went: only note it here, the loop
        // reconnects once the call on the stack has returned.
        fDevice->OnDisconnect = [this](QObject*) {
            if (!fUp) return;
            fUp = false;
            fAway = true;
            if (!L.fStop) ReportState(TLinkState::Reconnecting, "link lost");
            Retry(L.fSettings.backoffFirst);
        };
        ReportState(TLinkState::Live);
        for (TLinkReport& held : std::exchange(fHeld, {}))
            Report(std::move(held));
    }

    void Execute(const TLaneCommand& command) {
        TLinkReport r;
        r.kind = TLinkReport::TKind::StepDone;
        r.stepId = command.stepId;
        const TStepPlan& plan = PlanOf(command.step);
        if (!fUp || !fDevice || !fDevice->Connected()) {
            r.reason = "not connected";
            r.status = StatusName(VR_NO_PHY);
        } else if (fDevice->FirmwareVersion() < plan.minFirmware) {
            r.reason = "needs firmware " + std::to_string(plan.minFirmware);
            r.status = StatusName(VR_NOT_SUPPORTED);
        } else {
            r.ok = true;
            for (const TStepRequest& request : plan.requests) {
                if (fDevice->FirmwareVersion() < request.minFirmware) continue;
                const TVeltoStatus status = request.call(*fDevice, command);
                if (status < 0 || L.fStop) {
                    r.ok = false;
                    r.reason = std::string(request.name) + " failed";
                    r.status = StatusName(status);
                    break;
                }
            }
            if (r.ok && plan.readLog && fDevice->Connected()) {
                const TVeltoStatus status = fDevice->ReadSession();
                r.log.read = status == VR_OK;
                if (r.log.read) r.log.shots = ShotsFromSession(fDevice->Session());
            }
        }
        if (fDevice && fDevice->FirmwareVersion() >= kLampsFirmware) {
            r.green = fDevice->GreenSemaphore();
            r.red = fDevice->RedSemaphore();
        }
        Report(std::move(r));
    }

    TLaneLink& L;
    std::unique_ptr<TVeltoPiroxDevice> fDevice;
    std::vector<TLinkReport> fHeld;  // shots that came while connecting
    bool fUp = false;
    bool fEverUp = false;
    bool fAway = false;  // the down state has been reported
    milliseconds fBackoff;
    Clock::time_point fNextAttempt{};
};

TLaneLink::TLaneLink(int lane, TSerialNum serial, uint32_t hostAddress, uint16_t tcpPort,
                     TLaneLinkSettings settings, TReportHandler report)
    : fLane(lane),
      fSerial(serial),
      fHostAddress(hostAddress),
      fTcpPort(tcpPort),
      fSettings(settings),
      fReport(std::move(report)) {
    // A plain thread, joined in the destructor: the join is what tells a thread checker that the
    // worker's last writes come before the owner frees the link.
    fThread = std::thread([this] {
        // The thread's event dispatcher, before the device makes its socket on this thread.
        QEventLoop dispatcher;
        QThread::currentThread()->setObjectName(QStringLiteral("lane %1").arg(fLane));
        // Made and freed on this thread: the owner only posts to it, under the lock.
        auto waker = std::make_unique<TLaneWaker>(*this);
        {
            platform::TMutexLock lock(fLock);
            fWaker = waker.get();
        }
        TWorker worker(*this);
        fWorker = &worker;
        worker.Run();
        fWorker = nullptr;
        {
            platform::TMutexLock lock(fLock);
            fWaker = nullptr;
        }
        waker.reset();
        fHandOver.Finish();
    });
}

TLaneLink::~TLaneLink() {
    fStop = true;
    fHandOver.Cancel();
    Wake();
    fThread.join();
}

void TLaneLink::Run(TLaneCommand command) {
    {
        platform::TMutexLock lock(fLock);
        fCommands.push_back(std::move(command));
    }
    Wake();
}

std::deque<TLaneCommand> TLaneLink::TakeCommands() {
    platform::TMutexLock lock(fLock);
    return std::exchange(fCommands, {});
}

void TLaneLink::Wake() {
    platform::TMutexLock lock(fLock);
    // Before the worker has made its waker it has not looked at the queue yet either.
    if (fWaker) QMetaObject::invokeMethod(fWaker, "Wake", Qt::QueuedConnection);
}

void TLaneLink::OnWake() {
    // On the worker thread: a stop cuts the request or connect in flight short there.
    if (fStop && fWorker) fWorker->Abort();
}

}  // namespace quorvalix::range

#include "lane_link.moc"
