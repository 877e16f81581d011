#pragma once

// What a request to the spectator board asks for: the route of its path and, for the live feed,
// the change it resumes after. Pure functions over the method, path and query as they arrived
// (still percent-encoded), so that every rule is tested and fuzzed without a socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvalix::board {

// Everything the board serves. Any other path is 404: no file is looked up by its name.
enum class EBoardRoute { Page, Style, Script, Lanes, Results, Faces, Feed };

// "Resume after change `since` of server run `run`": what a viewer that lost its feed gives back.
struct TBoardResume {
    std::string run;
    uint64_t since = 0;
    friend bool operator==(const TBoardResume&, const TBoardResume&) = default;
};

struct TBoardRequest {
    int status = 200;   // 200, or the 4xx to answer
    std::string error;  // one line saying why, for the answer's body and the debug output
    EBoardRoute route = EBoardRoute::Page;
    std::optional<TBoardResume> resume;  // the feed's resume point, when the viewer gave one

    bool Ok() const { return status == 200; }
};

// Path plus query longer than this is refused (414) before anything else is read from it.
constexpr size_t kMaxBoardTargetLength = 2048;
// A run id is 1 to this many lower-case hexadecimal digits.
constexpr size_t kMaxBoardRunLength = 32;

// get: the request's method is GET (the board answers nothing else: 405).
// The feed (/ws) takes `run=ID&since=N` together or neither; any other parameter, a repeated one,
// a run that is not hexadecimal or a since that is not a whole number below 2^64 is 400.
// Queries of the other routes are ignored (a browser may add one to bypass its cache).
TBoardRequest ParseBoardRequest(bool get, std::string_view path, std::string_view query);

// The resource file that holds a page route's bytes, and its content type; empty for API routes.
struct TBoardFile {
    std::string_view resource;
    std::string_view contentType;
};
TBoardFile BoardFile(EBoardRoute route);

}  // namespace quorvalix::board
