#include "update/rate_estimator.h"

#include <algorithm>
#include <cmath>

namespace quorvalix::update {

TRateEstimator::TRateEstimator(double rateTau, double etaTau) : fRateTau(rateTau), fEtaTau(etaTau) {}

void TRateEstimator::Reset() {
    fLastTime = 0;
    fLastBytes = 0;
    fRate = 0;
    fEta.reset();
    fComplete = false;
}

void TRateEstimator::Sample(double seconds, uint64_t bytes, uint64_t total) {
    // Once complete, the rate stays the transfer's last one (the idle time after it is not
    // part of the transfer).
    if (fComplete) return;
    const double dt = seconds - fLastTime;
    if (dt <= 0) return;
    const double instant = double(bytes - std::min(bytes, fLastBytes)) / dt;
    if (seconds <= fRateTau) {
        // Warming up: the average since the start, so that an early burst (or an early gap)
        // does not set the tone for the whole transfer.
        fRate = double(bytes) / seconds;
    } else {
        // The weight of a sample grows with the time it covers, so the smoothing does not
        // depend on how often the caller samples.
        fRate += (1 - std::exp(-dt / fRateTau)) * (instant - fRate);
    }
    fLastTime = seconds;
    fLastBytes = bytes;

    if (bytes >= total) {
        fEta = 0.0;
        fComplete = true;
        return;
    }
    if (fRate <= 0) return;  // stalled from the start: nothing sensible to say yet
    const double raw = double(total - bytes) / fRate;
    if (!fEta) {
        fEta = raw;
        return;
    }
    // Count down with the clock, then move part of the way towards the fresh estimate.
    const double predicted = std::max(0.0, *fEta - dt);
    fEta = predicted + (1 - std::exp(-dt / fEtaTau)) * (raw - predicted);
}

}  // namespace quorvalix::update
