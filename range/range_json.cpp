/*
 * Turns the engine's values into ordered JSON: lanes, per-event rankings, step outcomes and the
 * change events built on them. ChangeJson picks a form by the change's kind and reuses ShotJson,
 * LaneJson and StepJson, looking a lane up in the engine by its number. ordered_json keeps keys in
 * the order they are written, so every object's fields come out in the order of the code below.
 * Totals and series are rendered with TotalText and SeriesText, so whole points versus tenths
 * follow the event.
 */
#include "range/range_json.h"

#include <cmath>

namespace quorvalix::range {
namespace {

using json = nlohmann::ordered_json;

// A coordinate in mm, kept to the hundredth: finer is noise, and NaN is no JSON number.
json Coordinate(float v) {
    // NaN and infinities become JSON null instead of a number.
    if (!std::isfinite(v)) return nullptr;
    // Rounds to the nearest hundredth through double: 3.14159 becomes 314.159, rounds to 314, and
    // comes out as 3.14.
    return std::round(double(v) * 100) / 100;
}

// The score is the shot's own result text, so the reader gets the face's formatting, not a number
// to format again.
json ShotJson(const TScoredShot& s) {
    return {{"x", Coordinate(s.shot.X)},
            {"y", Coordinate(s.shot.Y)},
            {"score", s.resultText},
            {"sighting", s.shot.Sighting},
            {"miss", s.Miss()}};
}

}  // namespace

// Any value the switch does not name falls to "offline", the same word LaneJson uses for a lane
// with no link at all.
const char* LinkStateName(TLinkState state) {
    switch (state) {
        case TLinkState::Connecting:
            return "connecting";
        case TLinkState::Live:
            return "live";
        case TLinkState::Reconnecting:
            return "reconnecting";
        case TLinkState::Refused:
            return "refused";
    }
    return "offline";
}

// Unknown breaks out to the shared "unknown" return, as would any value outside the enum.
const char* LampsName(TLamps lamps) {
    switch (lamps) {
        case TLamps::Off:
            return "off";
        case TLamps::Red:
            return "red";
        case TLamps::Green:
            return "green";
        case TLamps::Unknown:
            break;
    }
    return "unknown";
}

json LaneJson(const TLaneView& lane) {
    json shots = json::array();
    const TScoredShot* last = nullptr;
    // lastShot follows the whole book, whatever its relay or phase, while the shots array holds
    // only the lane's current relay and phase.
    for (const TScoredShot& s : lane.book.Shots()) {
        last = &s;
        if (s.shot.Relay == lane.relay && s.shot.Phase == lane.phase) shots.push_back(ShotJson(s));
    }
    const TEntryScore& score = lane.score;
    // Comparing the optional link with Live is false when there is no link, so a reason is shown
    // then. awaySeconds is cut to whole seconds, mode is empty before the first shot, and total is
    // empty for a lane without an event.
    return {{"lane", lane.lane},
            {"serial", lane.serial ? lane.serial->ToHex() : std::string()},
            {"link", lane.link ? LinkStateName(*lane.link) : "offline"},
            {"awaySeconds", int(lane.AwaySeconds())},
            {"reason", lane.link == TLinkState::Live ? std::string() : lane.reason},
            {"firmware", lane.firmware},
            {"lamps", LampsName(lane.lamps)},
            {"bib", lane.entry ? lane.entry->bib : std::string()},
            {"name", lane.entry ? lane.entry->name : std::string()},
            {"club", lane.entry ? lane.entry->club : std::string()},
            {"event", lane.entry ? lane.entry->event : std::string()},
            {"face", lane.event ? std::string(lane.event->face) : std::string()},
            {"decimal", lane.event && lane.event->decimal},
            {"matchShots", lane.event ? lane.event->matchShots : 0},
            {"relay", lane.relay},
            {"phase", lane.phase},
            {"mode", lane.book.Shots().empty() ? ""
                     : lane.sighting           ? "sighting"
                                               : "match"},
            {"fired", score.shots},
            {"total", lane.event ? TotalText(*lane.event, score) : std::string()},
            {"innerTens", score.innerTens},
            {"rank", lane.rank},
            {"lastShot", last ? ShotJson(*last) : json(nullptr)},
            {"shots", std::move(shots)}};
}

// Each event's entries keep the order RankScores gave them, and their series are turned into text
// one index at a time so each series uses the event's point or tenth format.
json RankingJson(std::span<const TEventRanking> rankings) {
    json events = json::array();
    for (const TEventRanking& ranking : rankings) {
        const TRangeEvent& event = *ranking.event;
        json entries = json::array();
        for (const TRankedEntry& e : ranking.entries) {
            json series = json::array();
            for (size_t i = 0; i < e.score.series.size(); ++i)
                series.push_back(SeriesText(event, e.score, i));
            entries.push_back({{"rank", e.rank},
                               {"lane", e.entry.lane},
                               {"bib", e.entry.bib},
                               {"name", e.entry.name},
                               {"club", e.entry.club},
                               {"series", std::move(series)},
                               {"total", TotalText(event, e.score)},
                               {"innerTens", e.score.innerTens},
                               {"shots", e.score.shots}});
        }
        events.push_back({{"event", std::string(event.code)},
                          {"name", std::string(event.name)},
                          {"nameRu", std::string(event.nameRu)},
                          {"decimal", event.decimal},
                          {"entries", std::move(entries)}});
    }
    return {{"events", std::move(events)}};
}

// A lane's reason and status appear only when it failed, and status only when the failed request
// gave one.
json StepJson(const TStepOutcome& step) {
    json lanes = json::array();
    for (const TLaneResult& r : step.lanes) {
        json lane = {{"lane", r.lane}, {"ok", r.ok}};
        if (!r.ok) {
            lane["reason"] = r.reason;
            if (!r.status.empty()) lane["status"] = r.status;
        }
        lanes.push_back(std::move(lane));
    }
    return {{"step", StepName(step.step)}, {"ok", step.AllOk()}, {"lanes", std::move(lanes)}};
}

// A Lane change for a lane number the engine no longer knows, like a Note, falls through to the
// closing note form carrying the change's text.
json ChangeJson(const TRangeChange& change, const TRangeEngine& engine) {
    switch (change.kind) {
        case TRangeChange::TKind::Lane:
            if (const TLaneView* lane = engine.Lane(change.lane)) {
                json out = LaneJson(*lane);
                out.erase("shots");  // a script follows the shots through the shot events
                return {{"event", "lane"}, {"lane", std::move(out)}};
            }
            break;
        case TRangeChange::TKind::Shot: {
            json shot = ShotJson(*change.shot);
            shot["relay"] = change.shot->shot.Relay;
            shot["phase"] = change.shot->shot.Phase;
            // The index is taken from the counter of the shot's own mode, so sighting and match
            // shots number separately.
            shot["index"] =
                change.shot->shot.Sighting ? change.shot->shot.IndexSighting : change.shot->shot.IndexMatch;
            return {{"event", "shot"}, {"lane", change.lane}, {"shot", std::move(shot)}};
        }
        case TRangeChange::TKind::Step: {
            json step = StepJson(*change.step);
            // The step's fields go at the top level with an added event key, not nested under one.
            step["event"] = "step";
            return step;
        }
        case TRangeChange::TKind::Reconciled:
            return {{"event", "reconciled"}, {"lane", change.lane}, {"text", change.text}};
        case TRangeChange::TKind::Note:
            break;
    }
    return {{"event", "note"}, {"lane", change.lane}, {"text", change.text}};
}

}  // namespace quorvalix::range
