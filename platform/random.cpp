#include "platform/random.h"

#include <chrono>
#include <random>

#include "platform/mutex.h"

namespace quorvalix::platform {
namespace {

// One engine for the whole process: any thread may ask for a number.
struct Generator {
    TMutex mutex;
    std::mt19937 engine QX_GUARDED_BY(mutex){
        uint32_t(std::chrono::steady_clock::now().time_since_epoch().count())};
};

Generator& Instance() {
    static Generator g;
    return g;
}

}  // namespace

void Randomize() {
    Generator& g = Instance();
    TMutexLock lock(g.mutex);
    g.engine.seed(uint32_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}

int32_t Random(int32_t range) {
    if (range <= 0) return 0;
    Generator& g = Instance();
    TMutexLock lock(g.mutex);
    return std::uniform_int_distribution<int32_t>(0, range - 1)(g.engine);
}

}  // namespace quorvalix::platform
