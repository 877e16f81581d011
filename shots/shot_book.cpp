// Scoring of shots on a face, series and totals, and the shots of a session log.

#include "shots/shot_book.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/pirox_session.h"

namespace quorvalix {

// A shot counts as a miss when the target flagged it or when either coordinate is NaN or infinite.
// ScoreShot, the totals, the exports and the painting all use this one test, so a shot with X =
// NaN is a miss even if its Miss flag is false.
bool TScoredShot::Miss() const {
    return shot.Miss || !std::isfinite(shot.X) || !std::isfinite(shot.Y);
}

bool HasInnerTen(const TTargetFaceBase& face) {
    // Only these faces mark an inner ten in their results.
    static constexpr std::string_view kTags[] = {"AP10", "AR10"};
    // The match is on the face's tag alone. Any other face gets no inner-ten figure in TotalsLine
    // or ShotsJson, even if its results set the X mark.
    return std::find(std::begin(kTags), std::end(kTags), face.Tag()) != std::end(kTags);
}

TScoredShot ScoreShot(const TTargetFaceBase& face, const TVeltoShotInfo& shot) {
    TScoredShot s{.shot = shot};
    // A miss keeps result, resultText and direction at their defaults, so its Result10 adds
    // nothing to any total.
    if (s.Miss()) return s;
    s.result = face.GetShotResult(shot.X, shot.Y);
    s.resultText = face.GetResultStr(shot.X, shot.Y);
    s.direction = shot.nDirection();
    return s;
}

void TShotTotals::Add(const TScoredShot& s) {
    if (s.shot.Sighting) {
        ++sightingShots;
        return;
    }
    // A missed match shot counts in its series with nothing: ten shots make a series.
    if (series.empty() || series.back().count == kShotsPerSeries) series.emplace_back();
    TSeries& last = series.back();
    ++last.count;
    ++matchShots;
    // A miss still filled a place in the series and in matchShots above; it only adds nothing to
    // the score.
    if (s.Miss()) {
        ++misses;
        return;
    }
    last.result10 += s.result.Result10();
    result10 += s.result.Result10();
    innerTens += s.result.X;
}

TShotTotals Totals(std::span<const TScoredShot> shots) {
    TShotTotals t;
    for (const TScoredShot& s : shots)
        t.Add(s);
    return t;
}

TShotBook::TShotBook(const TTargetFaceBase* face) : fFace(face) {}

// Relay goes in the high 32 bits and phase in the low 32. Going through uint32_t keeps a negative
// phase from spilling into the relay half: relay 1, phase 2 gives 0x0000000100000002, and phase -1
// only fills the low half, so distinct pairs get distinct keys.
uint64_t TShotBook::Key(const TRelayPhase& rp) {
    return uint64_t(uint32_t(rp.relay)) << 32 | uint32_t(rp.phase);
}

void TShotBook::SetFace(const TTargetFaceBase* face) {
    fFace = face;
    std::vector<TScoredShot> shots;
    shots.swap(fShots);
    // Clear also empties fShots, which is why the old shots were swapped out first. Each is then
    // rescored and appended, and Count rebuilds the phase index and totals in the original order.
    Clear();
    fShots.reserve(shots.size());
    for (TScoredShot& s : shots) {
        // Without a face a shot keeps only its raw data, with the scored fields at their defaults.
        fShots.push_back(fFace ? ScoreShot(*fFace, s.shot) : TScoredShot{.shot = s.shot});
        Count();
    }
}

TScoredShot TShotBook::Score(const TVeltoShotInfo& shot) const {
    return fFace ? ScoreShot(*fFace, shot) : TScoredShot{.shot = shot};
}

const TScoredShot& TShotBook::Add(const TVeltoShotInfo& shot) {
    return Add(Score(shot));
}

const TScoredShot& TShotBook::Add(TScoredShot scored) {
    // The returned reference points into fShots, so a later Add that grows the vector leaves it
    // dangling.
    fShots.push_back(std::move(scored));
    Count();
    return fShots.back();
}

void TShotBook::Count() {
    const TScoredShot& s = fShots.back();
    const TRelayPhase rp{s.shot.Relay, s.shot.Phase};
    // try_emplace stores the next fPhases position only for a new pair and returns the existing
    // slot for a known one. That keeps fRelayPhases and fPhases in first-seen order and in step.
    const auto [where, added] = fPhaseIndex.try_emplace(Key(rp), fPhases.size());
    if (added) {
        fRelayPhases.push_back(rp);
        fPhases.emplace_back();
    }
    TPhaseShots& phase = fPhases[where->second];
    // Count files fShots.back(), so it must be called right after each append and for no other
    // shot.
    phase.index.push_back(fShots.size() - 1);
    phase.totals.Add(s);
    fTotals.Add(s);
}

void TShotBook::Replace(const std::vector<TVeltoShotInfo>& shots) {
    Clear();
    fShots.reserve(shots.size());
    for (const TVeltoShotInfo& s : shots)
        Add(s);
}

void TShotBook::Clear() {
    // fPhases holds positions into fShots, so every index and total must be reset together with
    // the shots.
    fShots.clear();
    fTotals = {};
    fRelayPhases.clear();
    fPhases.clear();
    fPhaseIndex.clear();
}

std::vector<TScoredShot> TShotBook::Select(const std::optional<TRelayPhase>& which) const {
    // With no pair given, all shots are copied. A pair never seen gives an empty list, not an
    // error.
    if (!which) return fShots;
    std::vector<TScoredShot> out;
    const auto where = fPhaseIndex.find(Key(*which));
    if (where == fPhaseIndex.end()) return out;
    const std::vector<size_t>& index = fPhases[where->second].index;
    out.reserve(index.size());
    for (size_t i : index)
        out.push_back(fShots[i]);
    return out;
}

const TShotTotals& TShotBook::TotalsOf(const std::optional<TRelayPhase>& which) const {
    // An unknown pair gets a reference to this shared empty value, so callers always receive a
    // valid reference.
    static const TShotTotals kNone;
    if (!which) return fTotals;
    const auto where = fPhaseIndex.find(Key(*which));
    return where == fPhaseIndex.end() ? kNone : fPhases[where->second].totals;
}

std::vector<TVeltoShotInfo> ShotsFromSession(const TPiroxSession& log) {
    std::vector<TVeltoShotInfo> out;
    // The walk rebuilds the counters; a copy keeps the caller's log as it is.
    TPiroxSession copy = log;
    copy.Iterate(
        [&out](TPiroxSession& s, uint8_t type, FILETIME time, const uint8_t* data, uint16_t size, uintptr_t) {
            // Other item types only move the counters read below; just the two shot item types
            // become shots.
            if (type != PXS_ITEM_VALID_SHOT && type != PXS_ITEM_INVALID_SHOT) return;
            // Shot items come before their counter change: the indexes are those of this shot.
            TVeltoShotInfo shot;
            shot.Valid = true;
            shot.Relay = s.CurrentRelay();
            shot.Phase = s.CurrentPhase();
            shot.Sighting = s.Sighting();
            // Only one index is set. A sighting shot carries its sighting index and -1 as match
            // index, and a match shot the reverse.
            shot.IndexSighting = s.Sighting() ? s.SightingIndex() : -1;
            shot.IndexMatch = s.Sighting() ? -1 : s.MatchIndex();
            // memcpy reads the two floats without assuming data is aligned for float. The first
            // float is X and the next is Y, so at least 8 bytes are needed.
            if (type == PXS_ITEM_VALID_SHOT && data && size >= 2 * sizeof(float)) {
                std::memcpy(&shot.X, data, sizeof(float));
                std::memcpy(&shot.Y, data + sizeof(float), sizeof(float));
            } else {
                // A shot item without its two coordinates is a miss, whatever its type says.
                shot.X = shot.Y = ShotNaN();
            }
            // Both an invalid shot item and a valid one whose stored coordinates are not finite
            // end up with Miss set.
            shot.Miss = !std::isfinite(shot.X) || !std::isfinite(shot.Y);
            // A time the conversion rejects becomes a default SYSTEMTIME instead of dropping the
            // shot.
            shot.Time = platform::FileTimeToSystemTime(time).value_or(platform::SYSTEMTIME{});
            out.push_back(shot);
        },
        0);
    return out;
}

}  // namespace quorvalix
