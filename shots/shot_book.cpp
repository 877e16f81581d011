// Scoring of shots on a face, series and totals, and the shots of a session log.

#include "shots/shot_book.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/pirox_session.h"

namespace quorvalix {

bool TScoredShot::Miss() const {
    return shot.Miss || !std::isfinite(shot.X) || !std::isfinite(shot.Y);
}

bool HasInnerTen(const TTargetFaceBase& face) {
    // Only these faces mark an inner ten in their results.
    static constexpr std::string_view kTags[] = {"AP10", "AR10"};
    return std::find(std::begin(kTags), std::end(kTags), face.Tag()) != std::end(kTags);
}

TScoredShot ScoreShot(const TTargetFaceBase& face, const TVeltoShotInfo& shot) {
    TScoredShot s{.shot = shot};
    if (s.Miss()) return s;
    s.result = face.GetShotResult(shot.X, shot.Y);
    s.resultText = face.GetResultStr(shot.X, shot.Y);
    s.direction = shot.nDirection();
    return s;
}

TShotBook::TShotBook(const TTargetFaceBase* face) : fFace(face) {}

void TShotBook::SetFace(const TTargetFaceBase* face) {
    fFace = face;
    for (TScoredShot& s : fShots)
        s = fFace ? ScoreShot(*fFace, s.shot) : TScoredShot{.shot = s.shot};
}

const TScoredShot& TShotBook::Add(const TVeltoShotInfo& shot) {
    fShots.push_back(fFace ? ScoreShot(*fFace, shot) : TScoredShot{.shot = shot});
    return fShots.back();
}

void TShotBook::Replace(const std::vector<TVeltoShotInfo>& shots) {
    fShots.clear();
    fShots.reserve(shots.size());
    for (const TVeltoShotInfo& s : shots)
        Add(s);
}

std::vector<TRelayPhase> TShotBook::RelayPhases() const {
    std::vector<TRelayPhase> out;
    for (const TScoredShot& s : fShots) {
        const TRelayPhase rp{s.shot.Relay, s.shot.Phase};
        if (std::find(out.begin(), out.end(), rp) == out.end()) out.push_back(rp);
    }
    return out;
}

std::vector<TScoredShot> TShotBook::Select(const std::optional<TRelayPhase>& which) const {
    if (!which) return fShots;
    std::vector<TScoredShot> out;
    for (const TScoredShot& s : fShots)
        if (TRelayPhase{s.shot.Relay, s.shot.Phase} == *which) out.push_back(s);
    return out;
}

TShotTotals Totals(const std::vector<TScoredShot>& shots) {
    TShotTotals t;
    for (size_t i = 0; i < shots.size(); ++i) {
        const TScoredShot& s = shots[i];
        if (s.shot.Sighting) {
            ++t.sightingShots;
            continue;
        }
        // A missed match shot counts in its series with nothing: ten shots make a series.
        if (t.series.empty() || t.series.back().count == kShotsPerSeries)
            t.series.push_back({.first = int(i)});
        TSeries& series = t.series.back();
        ++series.count;
        ++t.matchShots;
        if (s.Miss()) {
            ++t.misses;
            continue;
        }
        series.result10 += s.result.Result10();
        t.result10 += s.result.Result10();
        t.innerTens += s.result.X;
    }
    return t;
}

std::vector<TVeltoShotInfo> ShotsFromSession(const TPiroxSession& log) {
    std::vector<TVeltoShotInfo> out;
    // The walk rebuilds the counters; a copy keeps the caller's log as it is.
    TPiroxSession copy = log;
    copy.Iterate(
        [&out](TPiroxSession& s, uint8_t type, FILETIME time, const uint8_t* data, uint16_t size, uintptr_t) {
            if (type != PXS_ITEM_VALID_SHOT && type != PXS_ITEM_INVALID_SHOT) return;
            // Shot items come before their counter change: the indexes are those of this shot.
            TVeltoShotInfo shot;
            shot.Valid = true;
            shot.Relay = s.CurrentRelay();
            shot.Phase = s.CurrentPhase();
            shot.Sighting = s.Sighting();
            shot.IndexSighting = s.Sighting() ? s.SightingIndex() : -1;
            shot.IndexMatch = s.Sighting() ? -1 : s.MatchIndex();
            if (type == PXS_ITEM_VALID_SHOT && data && size >= 2 * sizeof(float)) {
                std::memcpy(&shot.X, data, sizeof(float));
                std::memcpy(&shot.Y, data + sizeof(float), sizeof(float));
            } else {
                // A shot item without its two coordinates is a miss, whatever its type says.
                shot.X = shot.Y = ShotNaN();
            }
            shot.Miss = !std::isfinite(shot.X) || !std::isfinite(shot.Y);
            shot.Time = platform::FileTimeToSystemTime(time).value_or(platform::SYSTEMTIME{});
            out.push_back(shot);
        },
        0);
    return out;
}

}  // namespace quorvalix
