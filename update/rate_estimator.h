#pragma once

// A transfer's rate and remaining time, smoothed so that a display reads steadily although the
// samples arrive in bursts.

#include <cstdint>
#include <optional>

namespace quorvalix::update {

// Transfer rate and remaining time of one transfer, from samples (seconds since the transfer
// began, bytes done so far).
// The rate is the average since the start for the first `rateTau` seconds, then an exponentially
// weighted average over about `rateTau` seconds. The remaining
// time counts down with the clock and is pulled towards the raw estimate (remaining / rate) over
// about `etaTau` seconds, so that it neither jumps nor stalls when the rate wobbles.
class TRateEstimator {
  public:
    explicit TRateEstimator(double rateTau = 2.0, double etaTau = 2.0);

    void Reset();
    // seconds: since the transfer began (0 bytes at 0 s); bytes: done so far (never decreasing).
    void Sample(double seconds, uint64_t bytes, uint64_t total);
    // Bytes per second; 0 until a sample after the start has arrived.
    double Rate() const { return fRate; }
    // Seconds left; none until the rate is known. 0 once everything is done.
    std::optional<double> Eta() const { return fEta; }

  private:
    double fRateTau;
    double fEtaTau;
    double fLastTime = 0;
    uint64_t fLastBytes = 0;
    double fRate = 0;
    std::optional<double> fEta;
    bool fComplete = false;
};

}  // namespace quorvalix::update
