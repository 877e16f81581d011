#pragma once

// Progress display of commands that move data to several targets at once: a bar per target on a
// terminal, plain lines otherwise. The rate and the remaining time are smoothed so that the
// display reads steadily although the samples arrive in bursts.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "update/rate_estimator.h"

namespace quorvalix::cli {

using update::TRateEstimator;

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
