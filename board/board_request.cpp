// Routes and the feed's resume parameters of board requests.

#include "board/board_request.h"

#include <array>
#include <charconv>

namespace quorvalix::board {
namespace {

// One exact path and the route it maps to.
struct TRouteRow {
    std::string_view path;
    EBoardRoute route;
};

// Paths match exactly, in their encoded form: "/" and "/index.html" both give the page, and a
// prefix such as "/api/lanes/1" matches nothing.
constexpr std::array kRoutes = {
    TRouteRow{"/", EBoardRoute::Page},           TRouteRow{"/index.html", EBoardRoute::Page},
    TRouteRow{"/board.css", EBoardRoute::Style}, TRouteRow{"/board.js", EBoardRoute::Script},
    TRouteRow{"/api/lanes", EBoardRoute::Lanes}, TRouteRow{"/api/results", EBoardRoute::Results},
    TRouteRow{"/api/faces", EBoardRoute::Faces}, TRouteRow{"/ws", EBoardRoute::Feed},
};

// The route is left at its default, which callers ignore because the status is not 200.
TBoardRequest Refuse(int status, std::string error) {
    TBoardRequest r;
    r.status = status;
    r.error = std::move(error);
    return r;
}

// Only lower-case hex is accepted: "abc" passes, while "ABC" and a 33-digit id fail.
bool IsRunId(std::string_view v) {
    if (v.empty() || v.size() > kMaxBoardRunLength) return false;
    for (char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Digits only (no sign, no blanks), at most 20 of them, and the value must fit.
std::optional<uint64_t> WholeNumber(std::string_view v) {
    // 2^64 − 1 has 20 digits, so a longer value cannot fit. A 20-digit value that overflows, such
    // as 18446744073709551616, is rejected by from_chars' range error.
    if (v.empty() || v.size() > 20) return std::nullopt;
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || v.front() == '+' || v.front() == '-')
        return std::nullopt;
    return n;
}

// The feed's query: `run` and `since`, each at most once, together or not at all.
TBoardRequest ParseFeedQuery(std::string_view query) {
    std::optional<std::string_view> run, since;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // Splits on '&': each pass takes one pair and keeps the rest, until nothing is left.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;  // "a=1&&b=2"
        const size_t eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        // A key with no '=' gets an empty value, which the checks below then refuse, so
        // "run&since=1" is a 400.
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        // Keys are compared as sent, still encoded, so "r%75n" is an unknown parameter.
        std::optional<std::string_view>* slot = key == "run" ? &run : key == "since" ? &since : nullptr;
        if (!slot) return Refuse(400, "unknown parameter of /ws (only run and since)");
        if (*slot) return Refuse(400, "parameter given twice: " + std::string(key));
        *slot = value;
    }
    TBoardRequest r;
    r.route = EBoardRoute::Feed;
    // No parameters means a plain feed with no resume point.
    if (!run && !since) return r;
    if (!run || !since) return Refuse(400, "run and since go together");
    if (!IsRunId(*run)) return Refuse(400, "run is not a run id (1 to 32 hexadecimal digits)");
    const std::optional<uint64_t> n = WholeNumber(*since);
    if (!n) return Refuse(400, "since is not a whole number below 2^64");
    r.resume = TBoardResume{std::string(*run), *n};
    return r;
}

}  // namespace

// The checks run in a fixed order: length (414), then method (405), then route (404). An overlong
// POST therefore gets 414, not 405.
TBoardRequest ParseBoardRequest(bool get, std::string_view path, std::string_view query) {
    if (path.size() + query.size() > kMaxBoardTargetLength) return Refuse(414, "request target too long");
    if (!get) return Refuse(405, "the board is read-only: only GET");
    for (const TRouteRow& row : kRoutes) {
        if (row.path != path) continue;
        // Only the feed reads its query; the query of any other route is never parsed.
        if (row.route == EBoardRoute::Feed) return ParseFeedQuery(query);
        TBoardRequest r;
        r.route = row.route;
        return r;
    }
    return Refuse(404, "no such page");
}

TBoardFile BoardFile(EBoardRoute route) {
    switch (route) {
        case EBoardRoute::Page:
            return {":/board/index.html", "text/html; charset=utf-8"};
        case EBoardRoute::Style:
            return {":/board/board.css", "text/css; charset=utf-8"};
        case EBoardRoute::Script:
            return {":/board/board.js", "text/javascript; charset=utf-8"};
        // API routes and the feed get empty views; HandleRequest only asks for page routes.
        default:
            return {};
    }
}

}  // namespace quorvalix::board
