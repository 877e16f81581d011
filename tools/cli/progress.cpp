#include "tools/cli/progress.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>

namespace quorvalix::cli {

// ---- TRateEstimator ------------------------------------------------------------------------------

TRateEstimator::TRateEstimator(double rateTau, double etaTau) : fRateTau(rateTau), fEtaTau(etaTau) {}

void TRateEstimator::Reset() {
    fLastTime.reset();
    fLastBytes = 0;
    fRate = 0;
    fEta.reset();
}

void TRateEstimator::Sample(double seconds, uint64_t bytes, uint64_t total) {
    if (!fLastTime) {
        fLastTime = seconds;
        fLastBytes = bytes;
        return;
    }
    const double dt = seconds - *fLastTime;
    if (dt <= 0) return;
    const double instant = double(bytes - std::min(bytes, fLastBytes)) / dt;
    // The weight of a sample grows with the time it covers, so the smoothing does not depend on
    // how often the caller samples.
    fRate = fRate == 0 ? instant : fRate + (1 - std::exp(-dt / fRateTau)) * (instant - fRate);
    fLastTime = seconds;
    fLastBytes = bytes;

    if (bytes >= total) {
        fEta = 0.0;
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

// ---- Texts ---------------------------------------------------------------------------------------

std::string FormatBytes(double bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB"};
    size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else
        std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
    return text;
}

std::string FormatDuration(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "--:--";
    const long total = std::lround(*seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// ---- TTerminalProgress ---------------------------------------------------------------------------

TTerminalProgress::TTerminalProgress(FILE* out, int width) : fOut(out), fWidth(std::max(width, 40)) {}

std::string TTerminalProgress::RowText(const TProgressRow& row, size_t rowIndex, size_t nameWidth) const {
    std::string name = row.name;
    if (name.size() < nameWidth) name.append(nameWidth - name.size(), ' ');
    std::string line = name + "  ";
    if (row.total == 0) return line + row.phase;

    const double fraction = std::min(1.0, double(row.done) / double(row.total));
    const TRateEstimator* rate = rowIndex < fRates.size() ? &fRates[rowIndex] : nullptr;
    char figures[96];
    std::snprintf(figures, sizeof figures, " %3d%%  %s/%s  %s/s  ETA %s  ", int(std::floor(fraction * 100)),
                  FormatBytes(double(row.done)).c_str(), FormatBytes(double(row.total)).c_str(),
                  FormatBytes(rate ? rate->Rate() : 0).c_str(),
                  FormatDuration(row.finished ? std::optional<double>(0.0)
                                 : rate       ? rate->Eta()
                                              : std::nullopt)
                      .c_str());
    // The bar takes what is left of the line, between 10 and 40 cells.
    const int used = int(line.size() + std::char_traits<char>::length(figures) + row.phase.size() + 2);
    const int cells = std::clamp(fWidth - 1 - used, 10, 40);
    const int filled = int(std::floor(fraction * cells));
    line += '[';
    line.append(size_t(filled), '#');
    line.append(size_t(cells - filled), '.');
    line += ']';
    line += figures;
    line += row.phase;
    return line;
}

void TTerminalProgress::Draw(const std::vector<TProgressRow>& rows, double seconds) {
    if (fRates.size() < rows.size()) fRates.resize(rows.size());
    size_t nameWidth = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        nameWidth = std::max(nameWidth, rows[i].name.size());
        if (rows[i].total != 0 && !rows[i].finished) fRates[i].Sample(seconds, rows[i].done, rows[i].total);
    }
    std::string out;
    if (fLinesDrawn > 0) out += "\x1b[" + std::to_string(fLinesDrawn) + "F";  // back to the first row
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string text = RowText(rows[i], i, nameWidth);
        if (text.size() >= size_t(fWidth)) text.resize(size_t(fWidth - 1));
        out += text + "\x1b[K\n";  // clear what a longer earlier text left behind
    }
    std::fputs(out.c_str(), fOut);
    std::fflush(fOut);
    fLinesDrawn = rows.size();
}

void TTerminalProgress::Finish(const std::vector<TProgressRow>& rows, double seconds) {
    Draw(rows, seconds);
    fLinesDrawn = 0;
}

bool IsTerminal(FILE* stream) {
#ifdef _WIN32
    return ::_isatty(::_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) == 1;
#endif
}

int TerminalWidth(FILE* stream) {
#ifndef _WIN32
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#else
    (void)stream;
#endif
    return 80;
}

}  // namespace quorvalix::cli
