#include "platform/random.h"

#include <chrono>
#include <mutex>
#include <random>

namespace quorvalix::platform {
namespace {

struct Generator {
    std::mutex mutex;
    std::mt19937 engine{uint32_t(std::chrono::steady_clock::now().time_since_epoch().count())};
};

Generator& Instance() {
    static Generator g;
    return g;
}

}  // namespace

void Randomize() {
    Generator& g = Instance();
    std::lock_guard lock(g.mutex);
    g.engine.seed(uint32_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}

int32_t Random(int32_t range) {
    if (range <= 0) return 0;
    Generator& g = Instance();
    std::lock_guard lock(g.mutex);
    return std::uniform_int_distribution<int32_t>(0, range - 1)(g.engine);
}

}  // namespace quorvalix::platform
