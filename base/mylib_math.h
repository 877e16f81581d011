#pragma once

namespace quorvalix {

// A point of two 32-bit floats, 8 bytes: the target's sensor positions travel in this layout.
struct TFPoint {
    float X = 0;
    float Y = 0;
    friend constexpr bool operator==(const TFPoint&, const TFPoint&) = default;
};
static_assert(sizeof(TFPoint) == 8);

}  // namespace quorvalix
