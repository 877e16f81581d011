#include "firmware/sparse_bytes.h"

#include <cstring>
#include <limits>

namespace quorvalix {
namespace {

// A vector that kept twice its size after a split gives the rest back: pages stay near their data.
template <class T>
void Trim(std::vector<T>& v) {
    if (v.capacity() > v.size() + v.size() / 2) v.shrink_to_fit();
}

}  // namespace

void TSparseBytes::Clear() {
    fPages.clear();
    fSize = 0;
}

TSparseBytes::TPages::const_iterator TSparseBytes::PageAtOrBefore(uint64_t address) const {
    auto it = fPages.upper_bound(address);
    return it == fPages.begin() ? it : std::prev(it);
}

TSparseBytes::TPages::iterator TSparseBytes::PageFor(uint64_t address) {
    auto it = fPages.upper_bound(address);
    if (it != fPages.begin()) return std::prev(it);
    if (it == fPages.end()) return fPages.emplace(address, TPage{}).first;
    // Below every page: the first page takes the address in (its key is only a lower bound).
    auto node = fPages.extract(it);
    node.key() = address;
    return fPages.insert(std::move(node)).position;
}

void TSparseBytes::Write(uint64_t address, std::span<const uint8_t> data) {
    while (!data.empty()) {
        const auto page = PageFor(address);
        const auto next = std::next(page);
        const uint64_t limit = next == fPages.end() ? std::numeric_limits<uint64_t>::max() : next->first;
        const size_t count = size_t(std::min<uint64_t>({data.size(), limit - address, kPageBytes}));
        const auto& pieces = page->second.pieces;
        const bool appended = pieces.empty() || address >= pieces.back().End();
        WriteInPage(page->second, address, data.first(count));
        Balance(page, appended);
        address += count;
        data = data.subspan(count);
    }
}

void TSparseBytes::WriteInPage(TPage& page, uint64_t address, std::span<const uint8_t> data) {
    auto& pieces = page.pieces;
    auto& bytes = page.bytes;
    const uint32_t count = uint32_t(data.size());
    const uint64_t end = address + count;
    const auto byAddress = [](uint64_t a, const TPiece& p) { return a < p.address; };
    size_t at = size_t(std::upper_bound(pieces.begin(), pieces.end(), address, byAddress) - pieces.begin());
    // The usual cases in place: bytes written again inside a piece, a piece growing at the end,
    // a new piece after the last.
    if (at > 0) {
        TPiece& before = pieces[at - 1];
        if (end <= before.End()) {
            std::memcpy(bytes.data() + before.offset + (address - before.address), data.data(), count);
            return;
        }
        if (at == pieces.size() && address == before.End()) {
            bytes.insert(bytes.end(), data.begin(), data.end());
            before.size += count;
            fSize += count;
            return;
        }
    }
    if (at == pieces.size() && (at == 0 || address > pieces[at - 1].End())) {
        pieces.push_back({address, uint32_t(bytes.size()), count});
        bytes.insert(bytes.end(), data.begin(), data.end());
        fSize += count;
        return;
    }
    // Anything else: drop what the range held, put the bytes in and join touching neighbours.
    EraseInPage(page, address, end);
    at = size_t(std::upper_bound(pieces.begin(), pieces.end(), address, byAddress) - pieces.begin());
    const uint32_t offset = at < pieces.size() ? pieces[at].offset : uint32_t(bytes.size());
    bytes.insert(bytes.begin() + offset, data.begin(), data.end());
    for (size_t i = at; i < pieces.size(); ++i)
        pieces[i].offset += count;
    fSize += count;
    if (at > 0 && pieces[at - 1].End() == address) {
        pieces[--at].size += count;
    } else {
        pieces.insert(pieces.begin() + std::ptrdiff_t(at), TPiece{address, offset, count});
    }
    if (at + 1 < pieces.size() && pieces[at].End() == pieces[at + 1].address) {
        pieces[at].size += pieces[at + 1].size;
        pieces.erase(pieces.begin() + std::ptrdiff_t(at + 1));
    }
}

void TSparseBytes::EraseInPage(TPage& page, uint64_t low, uint64_t high) {
    auto& pieces = page.pieces;
    const auto byAddress = [](uint64_t a, const TPiece& p) { return a < p.address; };
    size_t first = size_t(std::upper_bound(pieces.begin(), pieces.end(), low, byAddress) - pieces.begin());
    if (first > 0 && pieces[first - 1].End() > low) --first;
    const size_t last = size_t(std::lower_bound(pieces.begin(), pieces.end(), high,
                                                [](const TPiece& p, uint64_t a) { return p.address < a; }) -
                               pieces.begin());
    if (first >= last) return;
    // The pieces' bytes lie side by side in address order, so what goes is one stretch of bytes.
    const TPiece head = pieces[first], tail = pieces[last - 1];
    const uint32_t from = head.offset + uint32_t(std::max(low, head.address) - head.address);
    const uint32_t to = tail.offset + uint32_t(std::min(high, tail.End()) - tail.address);
    TPiece kept[2];
    size_t keptCount = 0;
    if (head.address < low) kept[keptCount++] = {head.address, head.offset, uint32_t(low - head.address)};
    if (tail.End() > high) kept[keptCount++] = {high, from, uint32_t(tail.End() - high)};
    pieces.erase(pieces.begin() + std::ptrdiff_t(first), pieces.begin() + std::ptrdiff_t(last));
    pieces.insert(pieces.begin() + std::ptrdiff_t(first), kept, kept + keptCount);
    for (size_t i = first + keptCount; i < pieces.size(); ++i)
        pieces[i].offset -= to - from;
    page.bytes.erase(page.bytes.begin() + from, page.bytes.begin() + to);
    fSize -= to - from;
}

void TSparseBytes::Erase(uint64_t low, uint64_t high) {
    if (low >= high) return;
    auto page = fPages.upper_bound(low);
    if (page != fPages.begin()) --page;
    while (page != fPages.end() && page->first < high) {
        EraseInPage(page->second, low, high);
        // An empty page goes; the page before it then holds its addresses.
        page = page->second.pieces.empty() ? fPages.erase(page) : std::next(page);
    }
}

uint64_t TSparseBytes::Covered(uint64_t low, uint64_t high) const {
    uint64_t covered = 0;
    ForEach(low, high, [&](uint64_t, std::span<const uint8_t> bytes) { covered += bytes.size(); });
    return covered;
}

// A full page splits in the middle, so that writes in any order leave pages half full or more;
// a page that overflows at its end (a file read in address order) splits at its limit instead
// and stays full.
void TSparseBytes::Balance(TPages::iterator page, bool appended) {
    const TPage& p = page->second;
    size_t at;
    if (p.pieces.size() > kPagePieces)
        at = p.pieces[appended ? kPagePieces : p.pieces.size() / 2].offset;
    else if (p.bytes.size() > kPageBytes)
        at = appended ? kPageBytes : p.bytes.size() / 2;
    else
        return;
    const auto upper = Split(page, at);
    Balance(page, false);
    Balance(upper, appended);
}

TSparseBytes::TPages::iterator TSparseBytes::Split(TPages::iterator page, size_t byteOffset) {
    auto& pieces = page->second.pieces;
    auto& bytes = page->second.bytes;
    const uint32_t at = uint32_t(byteOffset);
    size_t k = size_t(std::upper_bound(pieces.begin(), pieces.end(), at,
                                       [](uint32_t o, const TPiece& p) { return o < p.offset; }) -
                      pieces.begin()) -
               1;
    const uint64_t splitAddress = pieces[k].address + (at - pieces[k].offset);
    TPage upper;
    if (at > pieces[k].offset) {
        // The piece at the cut goes on in the upper page: two touching pieces, one a page.
        upper.pieces.push_back({splitAddress, 0, uint32_t(pieces[k].End() - splitAddress)});
        pieces[k].size = at - pieces[k].offset;
        ++k;
    }
    for (size_t i = k; i < pieces.size(); ++i)
        upper.pieces.push_back({pieces[i].address, pieces[i].offset - at, pieces[i].size});
    pieces.erase(pieces.begin() + std::ptrdiff_t(k), pieces.end());
    upper.bytes.assign(bytes.begin() + at, bytes.end());
    bytes.resize(at);
    Trim(pieces);
    Trim(bytes);
    return fPages.emplace_hint(std::next(page), splitAddress, std::move(upper));
}

}  // namespace quorvalix
