// Spectator copies of the engine's objects, change numbering and the ring of recent changes.

#include "board/board_state.h"

#include <algorithm>
#include <span>

namespace quorvalix::board {
namespace {

using nlohmann::json;

// The data contract as a table: each field the board passes on and the type it must have.
enum class EKind { String, Number, Bool, Object, ObjectOrNull, Objects, Strings };

struct TField {
    std::string_view key;
    EKind kind;
    std::span<const TField> fields = {};  // of an Object, ObjectOrNull or Objects field
};

constexpr TField kShotFields[] = {
    {"x", EKind::Number},      {"y", EKind::Number},  {"score", EKind::String},
    {"sighting", EKind::Bool}, {"miss", EKind::Bool},
};

// "serial" is left out on purpose: spectators identify a lane by its number and shooter.
constexpr TField kLaneFields[] = {
    {"lane", EKind::Number},
    {"link", EKind::String},
    {"awaySeconds", EKind::Number},
    {"reason", EKind::String},
    {"firmware", EKind::Number},
    {"lamps", EKind::String},
    {"bib", EKind::String},
    {"name", EKind::String},
    {"club", EKind::String},
    {"event", EKind::String},
    {"face", EKind::String},
    {"decimal", EKind::Bool},
    {"matchShots", EKind::Number},
    {"relay", EKind::Number},
    {"phase", EKind::Number},
    {"mode", EKind::String},
    {"fired", EKind::Number},
    {"total", EKind::String},
    {"innerTens", EKind::Number},
    {"rank", EKind::Number},
    {"lastShot", EKind::ObjectOrNull, kShotFields},
    {"shots", EKind::Objects, kShotFields},
};

constexpr TField kEntryFields[] = {
    {"rank", EKind::Number},  {"lane", EKind::Number},      {"bib", EKind::String},
    {"name", EKind::String},  {"club", EKind::String},      {"series", EKind::Strings},
    {"total", EKind::String}, {"innerTens", EKind::Number}, {"shots", EKind::Number},
};

constexpr TField kEventFields[] = {
    {"event", EKind::String},
    {"name", EKind::String},
    {"nameRu", EKind::String},
    {"decimal", EKind::Bool},
    {"entries", EKind::Objects, kEntryFields},
};

constexpr TField kResultsFields[] = {{"events", EKind::Objects, kEventFields}};

// Declared ahead because Filter and FilterValue call each other for nested objects.
json Filter(const json& in, std::span<const TField> fields);

// Checks one field's value against its kind and returns a copy when the type matches, filtering
// nested objects through their own tables; nullopt makes Filter leave the key out, so "x":"3"
// under a Number field is dropped rather than converted.
std::optional<json> FilterValue(const json& v, const TField& f) {
    switch (f.kind) {
        case EKind::String:
            if (v.is_string()) return v;
            break;
        case EKind::Number:
            if (v.is_number()) return v;
            break;
        case EKind::Bool:
            if (v.is_boolean()) return v;
            break;
        // Null is kept for this kind; anything else falls through to the object check.
        case EKind::ObjectOrNull:
            if (v.is_null()) return v;
            [[fallthrough]];
        case EKind::Object:
            if (v.is_object()) return Filter(v, f.fields);
            break;
        case EKind::Objects:
            // Array items of the wrong type are skipped and the rest kept: [{"x":1}, 5] becomes
            // [{"x":1}], and an array with no valid items still yields an empty array.
            if (v.is_array()) {
                json out = json::array();
                for (const json& item : v)
                    if (item.is_object()) out.push_back(Filter(item, f.fields));
                return out;
            }
            break;
        case EKind::Strings:
            if (v.is_array()) {
                json out = json::array();
                for (const json& item : v)
                    if (item.is_string()) out.push_back(item);
                return out;
            }
            break;
    }
    return std::nullopt;
}

// Copies only keys named in the table, each through FilterValue; a key missing from the input is
// skipped, and input that is not an object yields an empty object.
json Filter(const json& in, std::span<const TField> fields) {
    json out = json::object();
    if (!in.is_object()) return out;
    for (const TField& f : fields) {
        const auto it = in.find(f.key);
        if (it == in.end()) continue;
        if (std::optional<json> v = FilterValue(*it, f)) out[std::string(f.key)] = std::move(*v);
    }
    return out;
}

// Text the board can always send: invalid UTF-8 from a start list becomes U+FFFD, never an error.
std::string Dump(const json& j) {
    // Indent -1 gives compact one-line text with no added whitespace.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Makes a JSON string literal, so quotes or backslashes in the run id are escaped before it goes
// into a hand-built message.
std::string Quoted(const std::string& s) {
    return Dump(json(s));
}

}  // namespace

// The lane number must be a JSON integer, so a float such as 3.0 is refused along with 0,
// negatives and numbers above kMaxBoardLane.
json SpectatorLane(const json& lane) {
    if (!lane.is_object()) return nullptr;
    const auto it = lane.find("lane");
    if (it == lane.end() || !it->is_number_integer()) return nullptr;
    const int64_t n = it->get<int64_t>();
    if (n < 1 || n > kMaxBoardLane) return nullptr;
    return Filter(lane, kLaneFields);
}

// Always has an "events" array, even for input that is not an object; the constructor uses this on
// an empty object, so a first SetResults with nothing valid reports no change.
json SpectatorResults(const json& results) {
    json out = Filter(results, kResultsFields);
    if (!out.contains("events")) out["events"] = json::array();
    return out;
}

TBoardState::TBoardState(std::string run, TBoardRingLimits limits)
    : fRun(std::move(run)), fLimits(limits), fResults(SpectatorResults(json::object())) {}

// Called after the caller has raised fSeq, so each entry carries its own change number. The cached
// snapshot is dropped, and the oldest entries go until both limits hold; one message above the
// byte limit empties the ring, sending every returning viewer to a snapshot.
std::string TBoardState::Record(std::string message) {
    fSnapshot.reset();
    fRing.push_back({fSeq, message});
    fRingBytes += message.size();
    while (!fRing.empty() && (fRing.size() > fLimits.changes || fRingBytes > fLimits.bytes)) {
        fRingBytes -= fRing.front().message.size();
        fRing.pop_front();
    }
    return message;
}

std::optional<std::string> TBoardState::SetLane(const json& lane) {
    json spectator = SpectatorLane(lane);
    if (spectator.is_null()) return std::nullopt;
    // Safe as int: SpectatorLane has already checked the range.
    const int n = spectator["lane"].get<int>();
    json& slot = fLanes[n];
    // operator[] inserts a null slot for a new lane, which never equals a filtered object, so a
    // new lane is always recorded.
    if (slot == spectator) return std::nullopt;
    slot = std::move(spectator);
    ++fSeq;
    return Record(R"({"type":"lane","seq":)" + std::to_string(fSeq) + R"(,"lane":)" + Dump(slot) + "}");
}

std::optional<std::string> TBoardState::RemoveLane(int lane) {
    // erase returns the number removed, 0 for a lane never set.
    if (fLanes.erase(lane) == 0) return std::nullopt;
    ++fSeq;
    return Record(R"({"type":"remove","seq":)" + std::to_string(fSeq) + R"(,"lane":)" + std::to_string(lane) +
                  "}");
}

std::optional<std::string> TBoardState::SetResults(const json& results) {
    json spectator = SpectatorResults(results);
    if (spectator == fResults) return std::nullopt;
    fResults = std::move(spectator);
    ++fSeq;
    return Record(R"({"type":"results","seq":)" + std::to_string(fSeq) + R"(,"results":)" + Dump(fResults) +
                  "}");
}

std::string TBoardState::LanesArray() const {
    std::string out = "[";
    for (const auto& [n, lane] : fLanes) {
        // A size above 1 means something follows the "[", so a comma is needed.
        if (out.size() > 1) out += ',';
        out += Dump(lane);
    }
    return out + "]";
}

const std::string& TBoardState::Snapshot() {
    // Built only when Record has cleared the cache since the last call.
    if (!fSnapshot)
        fSnapshot = R"({"type":"snapshot","run":)" + Quoted(fRun) + R"(,"seq":)" + std::to_string(fSeq) +
                    R"(,"lanes":)" + LanesArray() + R"(,"results":)" + Dump(fResults) + "}";
    return *fSnapshot;
}

std::string TBoardState::LanesDocument() const {
    return R"({"run":)" + Quoted(fRun) + R"(,"seq":)" + std::to_string(fSeq) + R"(,"lanes":)" + LanesArray() +
           "}";
}

std::string TBoardState::ResultsDocument() const {
    return R"({"run":)" + Quoted(fRun) + R"(,"seq":)" + std::to_string(fSeq) + R"(,"results":)" +
           Dump(fResults) + "}";
}

std::optional<std::vector<const std::string*>> TBoardState::ChangesSince(const std::string& run,
                                                                         uint64_t since) {
    if (run != fRun || since > fSeq) return std::nullopt;
    std::vector<const std::string*> out;
    // Up to date gives an empty list, not nullopt, so no snapshot is sent.
    if (since == fSeq) return out;
    // The ring holds consecutive numbers; the viewer needs since + 1 to be among them.
    if (fRing.empty() || fRing.front().seq > since + 1) return std::nullopt;
    size_t bytes = 0;
    const size_t snapshot = Snapshot().size();
    // Walks newest first, stopping at the viewer's number; the pointers stay valid only until the
    // next Record trims or grows the ring.
    for (auto it = fRing.rbegin(); it != fRing.rend() && it->seq > since; ++it) {
        if ((bytes += it->message.size()) > snapshot) return std::nullopt;
        out.push_back(&it->message);
    }
    // Restores oldest-first order for sending.
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace quorvalix::board
