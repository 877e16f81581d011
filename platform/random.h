#pragma once

#include <cstdint>

namespace quorvalix::platform {

// The process-wide pseudo-random generator (not a cryptographic source). Safe to call from
// any thread.

// Reseeds the generator from the clock.
void Randomize();
// A uniform whole number in 0 .. range - 1; 0 when range <= 0.
int32_t Random(int32_t range);

}  // namespace quorvalix::platform
