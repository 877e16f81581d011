#pragma once

// Progress display of commands that move data to several targets at once: a bar per target on a
// terminal, plain lines otherwise. The rate and the remaining time are smoothed so that the
// display reads steadily although the samples arrive in bursts.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quorvalix::cli {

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

// "1.5 KiB", "256.0 KiB", "3.2 MiB": byte counts for people.
std::string FormatBytes(double bytes);
// "118/256 KiB": a part and its whole in the whole's unit.
std::string FormatBytePair(double done, double total);
// "0:07", "12:34", "1:02:03"; "--:--" for none.
std::string FormatDuration(std::optional<double> seconds);

// One row of the display: a target's name, what it is doing and how far its transfer is.
struct TProgressRow {
    std::string name;
    std::string phase;  // short text: "connecting", "writing", "done"...
    uint64_t done = 0;
    uint64_t total = 0;          // 0: no transfer (yet)
    double transferSeconds = 0;  // since the transfer began
    bool finished = false;
    bool failed = false;
};

// Redraws one line per row in place (ANSI cursor movement). Call Draw with the rows' current
// state; Finish leaves the last picture on screen.
class TTerminalProgress {
  public:
    TTerminalProgress(FILE* out, int width);

    void Draw(const std::vector<TProgressRow>& rows);
    void Finish(const std::vector<TProgressRow>& rows);
    // One row's text without any terminal control (also what the tests look at).
    std::string RowText(const TProgressRow& row, size_t rowIndex, size_t nameWidth) const;

  private:
    FILE* fOut;
    int fWidth;
    size_t fLinesDrawn = 0;
    std::vector<TRateEstimator> fRates;
};

// Whether a stream is a terminal, and its size (80 x 24 when unknown).
bool IsTerminal(FILE* stream);
int TerminalWidth(FILE* stream);
int TerminalHeight(FILE* stream);

}  // namespace quorvalix::cli
