// Loads arbitrary bytes as a target's session log, reads its shots back and scores, totals and
// exports them on a face picked by the first byte.
#include <cstddef>
#include <cstdint>
#include <span>

#include "devices/pirox_session.h"
#include "shots/shot_book.h"
#include "shots/shot_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvalix;
    if (size == 0) return 0;
    const auto& faces = TargetFaces();
    const TTargetFaceBase& face = *faces[data[0] % faces.size()].face;
    TPiroxSession session(64, platform::GUID{}, platform::FILETIME{});
    session.LoadBinary(std::span<const uint8_t>(data + 1, size - 1));
    TShotBook book(&face);
    book.Replace(ShotsFromSession(session));
    const TShotTotals totals = Totals(book.Shots());
    if (totals.matchShots + totals.sightingShots != int(book.Shots().size())) __builtin_trap();
    (void)ShotsCsv(face, book.Shots());
    (void)ShotsJson(face, book.Shots()).dump();
    // The totals the book keeps shot by shot are those of a count over the same shots.
    if (!(book.TotalsOf(std::nullopt) == totals)) __builtin_trap();
    for (const TRelayPhase& rp : book.RelayPhases())
        if (!(book.TotalsOf(rp) == Totals(book.Select(rp)))) __builtin_trap();
    return 0;
}
