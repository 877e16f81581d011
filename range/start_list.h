#pragma once

// The start list of a match: who shoots on which lane in which event. Read from and written to
// CSV, so that a list made in a spreadsheet or by another range program can be brought in.
//
// A file is taken whole or not at all: any bad row refuses the file, and every bad row is named
// ("line N: reason") so that the officer can fix them all in one go. Plain values, no threads.

#include <QString>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalix::range {

struct TStartEntry {
    int lane = 0;       // 1 .. kMaxLane, unique in a list
    std::string bib;    // unique in a list, never empty
    std::string name;   // never empty
    std::string club;   // may be empty
    std::string event;  // a code of the event table, as the table spells it
    friend bool operator==(const TStartEntry&, const TStartEntry&) = default;
};

inline constexpr int kMaxLane = 999;
// A start list is typed or exported by people for one range: anything larger is not one.
inline constexpr size_t kMaxStartListBytes = size_t(1) << 20;
inline constexpr size_t kMaxStartListEntries = 1000;

struct TStartListRead {
    std::vector<TStartEntry> entries;  // in file order; always empty when there are errors
    std::vector<std::string> errors;   // "line N: reason" in line order, or one error for the whole file
    bool Ok() const { return errors.empty(); }
};

// Reads a start list from the bytes of a CSV file:
// - UTF-8, a leading byte order mark skipped; lines end in LF, CR LF or CR;
// - the separator is ';' or ',', whichever the first line holds more of outside quotes;
// - fields in double quotes may hold the separator and doubled quotes; blanks (spaces, tabs) at
//   either end of a value are dropped, inside quotes too; a leading apostrophe that our own CSV writer put
//   before a formula character (base/csv_field.h) is dropped again;
// - columns in the fixed order lane, bib, name, club, event; a first row whose lane is no number
//   and whose event is no event code is a header and skipped; rows with nothing in them are
//   skipped, and empty fields after the fifth are ignored;
// - a value may not hold a control character or a line break (a name on a board has one line).
TStartListRead ReadStartList(std::string_view csv);
// Reads the file at path; a file that cannot be read, or that is larger than kMaxStartListBytes,
// gives one error naming it.
TStartListRead LoadStartList(const QString& path);

// The list as CSV with a header line ("lane,bib,name,club,event"), lines ended with CR LF, every
// field written by CsvField; ReadStartList reads it back as it was.
std::string StartListCsv(std::span<const TStartEntry> entries, char separator = ',');
// Writes the CSV to path; the file appears only whole (an earlier one stays until then).
bool SaveStartList(const QString& path, std::span<const TStartEntry> entries, std::string& error,
                   char separator = ',');

}  // namespace quorvalix::range
