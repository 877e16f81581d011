#include "tools/cli/progress.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvalix::cli {

// ---- Texts ---------------------------------------------------------------------------------------

namespace {

constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB"};

// The unit in which a count reads best, and the count's divisor.
size_t UnitOf(double bytes, double& divisor) {
    size_t unit = 0;
    divisor = 1;
    while (bytes / divisor >= 1024 && unit + 1 < std::size(kUnits)) {
        divisor *= 1024;
        ++unit;
    }
    return unit;
}

std::string Number(double value, size_t unit) {
    char text[32];
    // Three significant figures are plenty for a display that changes ten times a second.
    std::snprintf(text, sizeof text, unit == 0 || value >= 100 ? "%.0f" : "%.1f", value);
    return text;
}

}  // namespace

std::string FormatBytes(double bytes) {
    double divisor = 1;
    const size_t unit = UnitOf(bytes, divisor);
    return Number(bytes / divisor, unit) + " " + kUnits[unit];
}

std::string FormatBytePair(double done, double total) {
    double divisor = 1;
    const size_t unit = UnitOf(total, divisor);
    return Number(done / divisor, unit) + "/" + Number(total / divisor, unit) + " " + kUnits[unit];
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
    constexpr size_t kPhaseWidth = 11;
    std::string line = row.name;
    if (line.size() < nameWidth) line.append(nameWidth - line.size(), ' ');
    line += "  " + row.phase;
    if (row.total == 0) return line;
    if (row.phase.size() < kPhaseWidth) line.append(kPhaseWidth - row.phase.size(), ' ');

    const double fraction = std::min(1.0, double(row.done) / double(row.total));
    const TRateEstimator* rate = rowIndex < fRates.size() ? &fRates[rowIndex] : nullptr;
    const bool complete = row.done >= row.total;
    char figures[96];
    std::snprintf(figures, sizeof figures, " %3d%% %s %s/s ETA %s", int(std::floor(fraction * 100)),
                  FormatBytePair(double(row.done), double(row.total)).c_str(),
                  FormatBytes(rate ? rate->Rate() : 0).c_str(),
                  FormatDuration(complete ? std::optional<double>(0.0)
                                 : rate   ? rate->Eta()
                                          : std::nullopt)
                      .c_str());
    // The bar takes what is left of the line, between 6 and 40 cells.
    const int used = int(line.size() + std::char_traits<char>::length(figures) + 2);
    const int cells = std::clamp(fWidth - 1 - used, 6, 40);
    const int filled = int(std::floor(fraction * cells));
    line += '[';
    line.append(size_t(filled), '#');
    line.append(size_t(cells - filled), '.');
    line += ']';
    line += figures;
    return line;
}

void TTerminalProgress::Draw(const std::vector<TProgressRow>& rows) {
    if (fRates.size() < rows.size()) fRates.resize(rows.size());
    size_t nameWidth = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        nameWidth = std::max(nameWidth, rows[i].name.size());
        if (rows[i].total != 0) fRates[i].Sample(rows[i].transferSeconds, rows[i].done, rows[i].total);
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

void TTerminalProgress::Finish(const std::vector<TProgressRow>& rows) {
    Draw(rows);
    fLinesDrawn = 0;
}

bool IsTerminal(FILE* stream) {
#ifdef _WIN32
    return ::_isatty(::_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) == 1;
#endif
}

namespace {

// Columns and rows of the terminal behind a stream; 0 when unknown.
std::pair<int, int> TerminalSize(FILE* stream) {
#ifndef _WIN32
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0) return {size.ws_col, size.ws_row};
#else
    (void)stream;
#endif
    return {0, 0};
}

}  // namespace

int TerminalWidth(FILE* stream) {
    const int columns = TerminalSize(stream).first;
    return columns > 0 ? columns : 80;
}

int TerminalHeight(FILE* stream) {
    const int rows = TerminalSize(stream).second;
    return rows > 0 ? rows : 24;
}

}  // namespace quorvalix::cli
