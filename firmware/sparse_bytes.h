#pragma once

// Bytes by address for the Intel HEX reader's sparse image: only the bytes written cost memory,
// whatever their spread over the 32-bit address space, and a write costs the same near the end
// of a 64 MiB run as at its start.

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace quorvalix {

// Addresses run from 0 up to 2^32 (an end address may be 2^32 itself).
//
// Held as a std::map of small pages. A page keeps its pieces (runs of written bytes) sorted by
// address, and their bytes side by side in one vector in the same order, at most kPageBytes
// bytes and kPagePieces pieces. So a write touches one page (or two, where it crosses a page's
// edge): finding it costs log(pages), the write itself at most one page's bytes, never the rest
// of a long run. Memory is the data plus 16 bytes a piece plus a page's bookkeeping; a file of
// millions of one-byte runs costs tens of bytes a run, not a map node and a heap block each.
// A page holds the addresses from its key up to the next page's key; pieces within a page never
// touch (they join), but a long run continues across pages as touching pieces.
class TSparseBytes {
  public:
    static constexpr size_t kPageBytes = 4096;
    static constexpr size_t kPagePieces = 64;

    void Clear();
    // Stores the bytes at [address, address + data.size()), over what was there.
    void Write(uint64_t address, std::span<const uint8_t> data);
    // Forgets the bytes in [low, high).
    void Erase(uint64_t low, uint64_t high);
    // How many bytes in [low, high) are held.
    uint64_t Covered(uint64_t low, uint64_t high) const;
    // How many bytes are held in all.
    uint64_t Size() const { return fSize; }

    // Calls visit(address, bytes) for every piece that lies in [low, high), cut to that range,
    // in address order; a run that spans pages comes as several touching pieces.
    template <class Visit>
    void ForEach(uint64_t low, uint64_t high, Visit&& visit) const {
        for (auto page = PageAtOrBefore(low); page != fPages.end() && page->first < high; ++page)
            for (const TPiece& piece : page->second.pieces) {
                const uint64_t from = std::max(low, piece.address), to = std::min(high, piece.End());
                if (from < to)
                    visit(from, std::span<const uint8_t>(
                                    page->second.bytes.data() + piece.offset + (from - piece.address),
                                    size_t(to - from)));
            }
    }

  private:
    struct TPiece {
        uint64_t address;
        uint32_t offset;  // of its first byte in the page's bytes
        uint32_t size;
        uint64_t End() const { return address + size; }
    };
    struct TPage {
        std::vector<TPiece> pieces;
        std::vector<uint8_t> bytes;
    };
    using TPages = std::map<uint64_t, TPage>;

    TPages::const_iterator PageAtOrBefore(uint64_t address) const;
    TPages::iterator PageFor(uint64_t address);
    void WriteInPage(TPage& page, uint64_t address, std::span<const uint8_t> data);
    void EraseInPage(TPage& page, uint64_t low, uint64_t high);
    void Balance(TPages::iterator page, bool appended);
    TPages::iterator Split(TPages::iterator page, size_t byteOffset);

    TPages fPages;
    uint64_t fSize = 0;
};

}  // namespace quorvalix
