#include "tools/sim/shooter.h"

#include <nlohmann/json.hpp>

#include "platform/win_time.h"
#include "tools/sim/sim_link.h"

namespace quorvalix::sim {

namespace {

constexpr int kDefaultIntervalMs = 1000;  // the pace of "shoot on" without --shoot-every

// The shot's time, whole milliseconds: the pushed JSON shot and the saved log item carry the same
// FILETIME, and a host that turns the pushed one into calendar time (milliseconds) gets it back.
platform::FILETIME ShotTime() {
    const uint64_t now = platform::LocalFileTimeNow().Value();
    return platform::FILETIME::FromValue(now - now % 10'000);
}

// A log not made yet holds no relay.
bool Started(const TSimTarget& t) {
    return t.pirox.started || (t.pirox.log && t.pirox.log->Started());
}

}  // namespace

bool RelayRunning(TSimTarget& t) {
    const bool hasLamps = t.versionFW >= kPiroxFirmwareSemaphores;
    return Started(t) && (!hasLamps || t.pirox.green);
}

void TargetChanged(TSimTarget& t) {
    if (t.shooter) t.shooter->Update();
    if (t.server && Started(t)) t.server->RelayStarted();
}

TSimShooter::TSimShooter(TSimTarget& target, TShooterOptions options)
    : fTarget(target), fOptions(options), fEnabled(options.everyMs > 0), fRandom(options.seed) {
    fTarget.shooter = this;
    connect(&fTimer, &QTimer::timeout, this, [this] { Fire(); });
}

TSimShooter::~TSimShooter() {
    if (fTarget.shooter == this) fTarget.shooter = nullptr;
}

int TSimShooter::IntervalMs() const {
    return fOptions.everyMs > 0 ? fOptions.everyMs : kDefaultIntervalMs;
}

void TSimShooter::SetEnabled(bool enabled) {
    fEnabled = enabled;
    LogLine(fTarget, {{"event", "shooter"}, {"on", enabled}});
    Update();
}

void TSimShooter::Update() {
    // Only targets that fire (or just stopped firing) look at their session at all.
    if (!fEnabled) {
        fTimer.stop();
        return;
    }
    const bool running = RelayRunning(fTarget);
    if (!running) {
        fTimer.stop();
    } else if (!fTimer.isActive()) {
        const int interval = IntervalMs();
        fTimer.start(std::uniform_int_distribution<int>(0, interval - 1)(fRandom));
    }
}

void TSimShooter::Fire() {
    fTimer.start(IntervalMs());  // the steady pace from the first shot on
    TPiroxSession& log = SessionLog(fTarget.pirox);
    if (fSessionCommandsSeen != fTarget.pirox.sessionCommands) {
        fSessionCommandsSeen = fTarget.pirox.sessionCommands;
        fUnsaved = 0;
    }
    const bool sighting = log.Sighting();
    const int32_t index = (sighting ? log.SightingIndex() : log.MatchIndex()) + int32_t(fUnsaved);
    const bool miss = std::bernoulli_distribution(std::clamp(fOptions.missShare, 0.0, 1.0))(fRandom);
    std::normal_distribution<float> spread(0.f, std::max(fOptions.spread, 0.f));
    const float x = fOptions.x + spread(fRandom), y = fOptions.y + spread(fRandom);
    const platform::FILETIME time = ShotTime();

    nlohmann::ordered_json shot{{"Relay", log.CurrentRelay()},
                                {"Phase", log.CurrentPhase()},
                                {"Sighting", sighting ? 1 : 0},
                                {"Index", index}};
    if (!miss) {
        shot["X"] = x;
        shot["Y"] = y;
    }
    shot["Miss"] = miss ? 1 : 0;
    shot["Time"] = time.Value();

    // Saved first: a host that reads the log on the pushed shot finds it there.
    const bool saved = log.Active();
    if (saved)
        miss ? log.AddItemInvalidShot(time) : log.AddItemValidShot(x, y, time);
    else
        ++fUnsaved;
    const std::string text = shot.dump();
    const bool pushed = PushPacket(fTarget, PACKET_TYPE_DATA, PIROX_DATA_SHOT_JSON,
                                   std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    nlohmann::json line{{"event", "fired"},
                        {"relay", log.CurrentRelay()},
                        {"phase", log.CurrentPhase()},
                        {"sighting", sighting},
                        {"index", index},
                        {"miss", miss},
                        {"filetime", time.Value()},
                        {"saved", saved},
                        {"pushed", pushed}};
    if (!miss) {
        line["x"] = x;
        line["y"] = y;
    }
    LogLine(fTarget, line);
}

namespace {

// "shoot on|off"
const TSimCommandRegistration kShootCommand{
    [](TSimTarget& target, const std::string& command, const std::vector<std::string>& words) {
        if (command != "shoot") return false;
        if (words.size() != 1 || (words[0] != "on" && words[0] != "off") || !target.shooter) {
            LogLine(target, {{"event", "bad command"}, {"command", command}, {"usage", "shoot on|off"}});
            return true;
        }
        target.shooter->SetEnabled(words[0] == "on");
        return true;
    }};

}  // namespace

}  // namespace quorvalix::sim
