// The face catalogue as geometry for the board's page.

#include "board/board_faces.h"

#include <nlohmann/json.hpp>

#include "faces/velto_lib.h"

namespace quorvalix::board {

// Builds one entry per catalogue face. A face is a sheet if it is a custom-shape or a null target,
// archery if it is a FITA custom target, and rings otherwise. Sheets and archery faces report a
// black of 0.
std::string BoardFacesDocument() {
    using nlohmann::json;
    json faces = json::array();
    for (const TTargetFaceEntry& entry : TargetFaces()) {
        const TTargetFaceBase& face = *entry.face;
        const bool archery = dynamic_cast<const TFITACustomTarget*>(&face) != nullptr;
        const bool sheet = dynamic_cast<const TCustomShapeFace*>(&face) != nullptr ||
                           dynamic_cast<const TNullTarget*>(&face) != nullptr;
        json f = {
            {"tag", face.Tag()},
            {"name", face.Name(kLangEnglish)},
            {"nameRu", face.Name(kLangRussian)},
            {"kind", sheet     ? "sheet"
                     : archery ? "archery"
                               : "rings"},
            {"width", face.BlankWidth()},
            {"height", face.BlankHeight()},
            {"caliber", face.Caliber()},
            {"black", sheet || archery ? 0.0 : face.BlackSize()},
        };
        // Rings wider than the sheet are scored but not printed (the rapid-fire face starts at 5).
        json rings = json::array();
        int first = 1;
        if (!sheet) {
            // The larger side of the blank is the limit a ring's diameter is tested against.
            const double sheetSize = std::max(face.BlankWidth(), face.BlankHeight());
            // Rings wider than that are skipped from ring 1 upward, stopping at 10, so ring 10 is
            // always included. If rings 1 to 4 are too wide, first is 5 and rings holds six
            // diameters, 5 to 10.
            while (first < 10 && face.GetRingSize(first) > sheetSize)
                ++first;
            for (int n = first; n <= 10; ++n)
                rings.push_back(face.GetRingSize(n));
        }
        // Sheet faces keep firstRing 1 with an empty ring list.
        f["firstRing"] = first;
        f["rings"] = std::move(rings);
        faces.push_back(std::move(f));
    }
    // Dumped compact; invalid UTF-8 in a name is replaced instead of throwing.
    return json{{"faces", std::move(faces)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quorvalix::board
