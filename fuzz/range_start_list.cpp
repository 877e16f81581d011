// Reads arbitrary bytes as a start list CSV, as the range officer's import does, and checks what a
// read promises: a refused file gives no entries and at least one error; an accepted one has
// unique lanes from 1 to 999, unique bibs, known events and one-line values, and reads back the
// same from its own export with either separator.
// Seeds: seeds/range_start_list/ (fuzz/make_seeds.py): both separators, a header, a byte order
// mark, quotes, and a file with bad rows.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "range/range_event.h"
#include "range/start_list.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

bool OneLine(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvalix::range;
    const TStartListRead read = ReadStartList(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read.Ok()) {
        Check(read.entries.empty());
        return 0;
    }
    Check(!read.entries.empty() && read.entries.size() <= kMaxStartListEntries);
    std::set<int> lanes;
    std::set<std::string> bibs;
    for (const TStartEntry& e : read.entries) {
        Check(e.lane >= 1 && e.lane <= kMaxLane && lanes.insert(e.lane).second);
        Check(!e.bib.empty() && bibs.insert(e.bib).second);
        Check(!e.name.empty() && FindRangeEvent(e.event) && FindRangeEvent(e.event)->code == e.event);
        Check(OneLine(e.bib) && OneLine(e.name) && OneLine(e.club));
    }
    for (const char separator : {',', ';'}) {
        const TStartListRead again = ReadStartList(StartListCsv(read.entries, separator));
        Check(again.Ok() && again.entries == read.entries);
    }
    return 0;
}
