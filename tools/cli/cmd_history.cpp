// quorvalix-cli history: the update attempts recorded on this machine, as a table, JSON lines or
// a CSV file, filtered by target, lane, date and outcome.

#include <QTimeZone>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "history/history_csv.h"
#include "history/history_store.h"
#include "tools/cli/cli.h"

namespace quorvalix::cli {
namespace {

using history::TAttemptRow;

// Holds the filter and file options that history and history export share, so both accept the same
// flags; AddTo must be called on a parser before Read reads from it.
struct TFilterOptions {
    QCommandLineOption serial{"serial", "Only this target (its 16-digit serial number in hex).", "HEX"};
    QCommandLineOption lane{"lane", "Only attempts on targets set to this lane.", "N"};
    QCommandLineOption since{"since",
                             "Only attempts started on or after DATE (YYYY-MM-DD, local time, or "
                             "YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM]).",
                             "DATE"};
    QCommandLineOption failed{"failed", "Only failed and interrupted attempts."};
    QCommandLineOption limit{"limit", "At most N attempts (the newest).", "N"};
    QCommandLineOption file{"history",
                            "Update history file (default: $QUORVALIX_HISTORY, else "
                            "$XDG_STATE_HOME/quorvalix/history.sqlite).",
                            "FILE"};

    void AddTo(QCommandLineParser& parser) const {
        parser.addOptions({serial, lane, since, failed, limit, file});
    }

    // The filter, or false after printing what is wrong.
    bool Read(const QCommandLineParser& parser, history::THistoryFilter& filter) const {
        // A serial must be trimmed text of 1 to 16 characters, each 0-9 or A-F in either case.
        // "00ab" passes and becomes "00AB"; an empty value or "0x1F" fails.
        if (parser.isSet(serial)) {
            const QString text = parser.value(serial).trimmed();
            const bool hex =
                !text.isEmpty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](QChar c) {
                    return c.isDigit() || (c.toUpper() >= 'A' && c.toUpper() <= 'F');
                });
            if (!hex) {
                PrintError(
                    QStringLiteral("--serial needs up to 16 hexadecimal digits, not \"%1\"").arg(text));
                return false;
            }
            // Stored serials have all 16 digits.
            filter.serial = text.toUpper().toStdString();
        }
        // ok is shared by the lane and limit parses; each toInt call overwrites it, so a stale
        // value never leaks between them.
        bool ok = true;
        if (parser.isSet(lane)) {
            const int value = parser.value(lane).toInt(&ok);
            // Lanes are 16-bit, so anything outside 0..65535, or text that is not a whole number,
            // is refused.
            if (!ok || value < 0 || value > 0xFFFF) {
                PrintError("--lane needs a whole number from 0 to 65535");
                return false;
            }
            filter.lane = value;
        }
        if (parser.isSet(limit)) {
            // The limit is parsed straight into the filter, and then zero, negatives and
            // non-numbers are rejected.
            filter.limit = parser.value(limit).toInt(&ok);
            if (!ok || filter.limit < 1) {
                PrintError("--limit needs a whole number of at least 1");
                return false;
            }
        }
        if (parser.isSet(since)) {
            // An invalid QDateTime from ParseSince is the only error signal, so the message
            // repeats the raw text the user gave.
            filter.since = ParseSince(parser.value(since));
            if (!filter.since.isValid()) {
                PrintError(
                    QStringLiteral("--since needs a date YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], not \"%1\"")
                        .arg(parser.value(since)));
                return false;
            }
        }
        // Always assigned, so the filter is false when --failed is absent.
        filter.failedOnly = parser.isSet(failed);
        return true;
    }

    // A bare YYYY-MM-DD becomes the start of that day in local time. Anything else goes to the ISO
    // date-time parser, which honours a trailing Z or +HH:MM offset.
    static QDateTime ParseSince(const QString& text) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        // The length test lets only a bare ten-character date take this path; every longer text is
        // parsed as a date-time.
        if (date.isValid() && text.size() == 10) return date.startOfDay();
        // Without a zone a date-time is local time, as the table prints it.
        return QDateTime::fromString(text, Qt::ISODate);
    }
};

// Invalid times print "-" so the column stays filled; valid ones are shown in local time.
std::string LocalTime(const QDateTime& t) {
    return t.isValid() ? t.toLocalTime().toString("yyyy-MM-dd HH:mm:ss").toStdString() : std::string("-");
}

// An absent number prints "-", as in the table's empty cells.
std::string Number(const std::optional<int>& v) {
    return v ? std::to_string(*v) : std::string("-");
}

// Every cell is built first, with the header as line zero, because each column's width depends on
// the longest cell in it.
void PrintTable(const std::vector<TAttemptRow>& rows) {
    constexpr size_t kColumns = 8;
    std::vector<std::array<std::string, kColumns>> lines{
        {"STARTED", "TARGET", "LANE", "FW", "IMAGE", "RESULT", "TIME", "REASON"}};
    for (const TAttemptRow& r : rows) {
        char time[32] = "-";
        // Only attempts with a duration fill TIME, rounded to one decimal: 12.34 seconds prints
        // "12.3 s".
        if (r.outcome.seconds) std::snprintf(time, sizeof time, "%.1f s", *r.outcome.seconds);
        // The TARGET column prefers the ssid, then the serial, then the address, taking the first
        // that is not empty.
        const std::string target = !r.start.ssid.empty()     ? r.start.ssid
                                   : !r.start.serial.empty() ? r.start.serial
                                                             : r.start.address;
        lines.push_back({LocalTime(r.start.started), target, Number(r.start.lane),
                         Number(r.start.firmwareBefore) + " -> " + Number(r.outcome.firmwareAfter),
                         Number(r.start.imageVersion), history::ResultName(r.outcome.result), time,
                         r.outcome.reason});
    }
    // Each width starts at zero and grows to the longest cell in its column, header included.
    std::array<size_t, kColumns> width{};
    for (const auto& l : lines)
        for (size_t c = 0; c < kColumns; ++c)
            width[c] = std::max(width[c], l[c].size());
    for (const auto& l : lines) {
        std::string text;
        for (size_t c = 0; c < kColumns; ++c) {
            text += l[c];
            // Each cell but the last is padded to its column width plus two spaces: a "12" in a
            // column 4 wide is followed by 4 spaces.
            if (c + 1 < kColumns) text.append(width[c] - l[c].size() + 2, ' ');
        }
        // Trailing spaces are stripped, so a row whose last cells are empty ends cleanly.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        std::printf("%s\n", text.c_str());
    }
}

// ordered_json keeps the keys in the order listed. Absent optionals and invalid times become null
// rather than being dropped, so every line carries the same keys.
nlohmann::ordered_json RowJson(const TAttemptRow& r) {
    const auto optional = [](const auto& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
    const auto time = [](const QDateTime& t) {
        // Times use history::StoredTime, not the table's local-time text.
        return t.isValid() ? nlohmann::json(history::StoredTime(t).toStdString()) : nlohmann::json(nullptr);
    };
    const auto hex32 = [](const std::optional<uint32_t>& v) {
        if (!v) return nlohmann::json(nullptr);
        char text[16];
        // Always 0x and eight uppercase hex digits: 255 prints as "0x000000FF". The 16-byte buffer
        // holds those ten characters and the terminator.
        std::snprintf(text, sizeof text, "0x%08X", *v);
        return nlohmann::json(text);
    };
    const history::TAttemptStart& s = r.start;
    const history::TAttemptOutcome& o = r.outcome;
    return {{"id", r.id},
            {"started", time(s.started)},
            {"finished", time(o.finished)},
            {"program", s.program},
            {"programVersion", s.programVersion},
            {"serial", s.serial},
            {"ssid", s.ssid},
            {"address", s.address},
            {"lane", optional(s.lane)},
            {"hardware", optional(s.hardware)},
            {"firmwareBefore", optional(s.firmwareBefore)},
            {"imageVersion", optional(s.imageVersion)},
            {"imageMd5", s.imageMd5},
            {"imageSource", s.imageSource},
            {"imageSize", s.imageSize},
            {"blockSize", s.blockSize},
            {"bytesSent", o.bytesSent},
            {"seconds", optional(o.seconds)},
            {"attempt", s.attempt},
            {"result", history::ResultName(o.result)},
            {"reason", o.reason},
            {"status", o.statusName},
            {"otaStatus", hex32(o.otaStatus)},
            {"otaResult", hex32(o.otaResult)},
            {"firmwareAfter", optional(o.firmwareAfter)},
            {"pid", r.pid},
            {"host", r.host}};
}

// Opens the store and hands the rows the filter selects to row, one at a time as they are read
// (the memory used stays flat whatever their number); false after printing why it failed.
bool Select(const QCommandLineParser& parser, const TFilterOptions& options,
            const std::function<bool(const TAttemptRow&)>& row) {
    // A fresh filter for each call; Read prints its own message when a flag is bad.
    history::THistoryFilter filter;
    if (!options.Read(parser, filter)) return false;
    // The history file comes from --history, resolved by HistoryPlace; warnings from the store are
    // printed with a "warning: " prefix and do not stop the command.
    history::THistoryStore store(history::HistoryPlace(parser.value(options.file)),
                                 [](const QString& warning) { PrintError("warning: " + warning); });
    // An unusable store ends the command with failure before any query is made.
    if (!store.Usable()) return false;
    history::THistoryConnection connection(store);
    QString error;
    // ForEach hands rows to the callback as they are read; on failure its error text is printed
    // after the store's path.
    if (!connection.ForEach(filter, row, &error)) {
        PrintError(store.Path() + ": " + error);
        return false;
    }
    return true;
}

int RunHistory(const QStringList& args) {
    QCommandLineParser parser;
    TFilterOptions options;
    const QCommandLineOption json("json",
                                  "One JSON object per attempt, one line each, instead of the table.");
    options.AddTo(parser);
    parser.addOption(json);
    if (auto exit = Parse(parser, args,
                          "Lists the firmware update attempts recorded on this machine by the window and the "
                          "command line, newest first. See also: history export."))
        return *exit;
    // history takes no positionals; the first stray word is named.
    if (!parser.positionalArguments().isEmpty()) {
        PrintError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
        return kExitUsage;
    }
    if (parser.isSet(json)) {
        // Streamed: each line is printed as its row is read.
        const bool ok = Select(parser, options, [](const TAttemptRow& r) {
            // Each row is printed as one compact JSON line as soon as it arrives.
            std::printf("%s\n", RowJson(r).dump().c_str());
            return true;
        });
        return ok ? kExitOk : kExitFailed;
    }
    // The table's column widths need every row first.
    std::vector<TAttemptRow> rows;
    // The comma expression stores the row and then returns true, so reading goes on to the next
    // row.
    if (!Select(parser, options, [&rows](const TAttemptRow& r) { return rows.push_back(r), true; }))
        return kExitFailed;
    PrintTable(rows);
    return kExitOk;
}

int RunHistoryExport(const QStringList& args) {
    QCommandLineParser parser;
    TFilterOptions options;
    const QCommandLineOption csv("csv", "Write the attempts to FILE as CSV (comma-separated, RFC 4180).",
                                 "FILE");
    options.AddTo(parser);
    parser.addOption(csv);
    if (auto exit =
            Parse(parser, args,
                  "Exports the recorded firmware update attempts, newest first, with every field; the "
                  "filters are those of history."))
        return *exit;
    if (!parser.isSet(csv)) {
        PrintError("expected --csv FILE");
        return kExitUsage;
    }
    // The destination is opened before the store is read, so a file that cannot be opened fails
    // before any query is made.
    history::THistoryCsvFile file(parser.value(csv));
    QString error;
    if (!file.Open(error)) {
        PrintError(error);
        return kExitFailed;
    }
    // count includes each row handed to Add; it is printed only when every row was added and the
    // file was committed.
    size_t count = 0;
    // A row that cannot be written stops the reading; Commit then says why.
    if (!Select(parser, options, [&](const TAttemptRow& r) {
            ++count;
            return file.Add(r);
        }))
        return kExitFailed;  // the file is not committed: an earlier export stays as it was
    // Only a successful Commit makes the export visible; its error also says why an earlier Add
    // stopped the reading.
    if (!file.Commit(error)) {
        PrintError(error);
        return kExitFailed;
    }
    // The summary goes to stderr and leaves stdout untouched.
    std::fprintf(stderr, "%zu attempt(s) written to %s\n", count, qPrintable(parser.value(csv)));
    return kExitOk;
}

// The history command and its export subcommand each pair their words and summary with a handler.
const Registration kHistory{{"history", "list the recorded firmware update attempts", RunHistory}};
const Registration kHistoryExport{
    {"history export", "export the recorded firmware update attempts as CSV", RunHistoryExport}};

}  // namespace
}  // namespace quorvalix::cli
