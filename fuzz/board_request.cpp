// Reads arbitrary bytes as a board request (the first byte's low bit: GET or not; then the path,
// and after the first '?' the query, as the server passes them) and checks what the rules
// promise: an answer is 200 or one of the board's 4xx with a reason, only the feed carries a
// resume point, a resume point is a valid run id, and it reads back the same from its own text.
// Seeds: seeds/board_request/ (fuzz/make_seeds.py).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/board_request.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvalix::board;
    if (size == 0) return 0;
    const bool get = (data[0] & 1) != 0;
    const std::string_view target(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

    const TBoardRequest r = ParseBoardRequest(get, path, query);
    switch (r.status) {
        case 200:
            Check(r.error.empty() && get && path.size() + query.size() <= kMaxBoardTargetLength);
            break;
        case 400:
            Check(r.route == EBoardRoute::Page && path == "/ws");
            [[fallthrough]];
        case 404:
        case 405:
        case 414:
            Check(!r.error.empty() && !r.resume);
            return 0;
        default:
            Check(false);
    }
    if (r.route != EBoardRoute::Feed) {
        Check(!r.resume);
        Check(!BoardFile(r.route).resource.empty() || r.route == EBoardRoute::Lanes ||
              r.route == EBoardRoute::Results || r.route == EBoardRoute::Faces);
        return 0;
    }
    if (!r.resume) return 0;
    const TBoardResume& resume = *r.resume;
    Check(!resume.run.empty() && resume.run.size() <= kMaxBoardRunLength);
    for (char c : resume.run)
        Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    const std::string again = "since=" + std::to_string(resume.since) + "&run=" + resume.run;
    const TBoardRequest back = ParseBoardRequest(true, "/ws", again);
    Check(back.Ok() && back.resume == r.resume);
    return 0;
}
