// Start list CSV: the record cutter, the row checks and the writer.

#include "range/start_list.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include "base/csv_field.h"
#include "range/range_event.h"

namespace quorvalix::range {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
enum TColumn : size_t { kLane, kBib, kName, kClub, kEvent, kColumnCount };
constexpr std::array<std::string_view, kColumnCount> kColumns = {"lane", "bib", "name", "club", "event"};
// Values quoted in an error are cut to this many bytes: a garbled file must not make a page of
// text out of one field.
constexpr size_t kShownValueBytes = 32;

std::string LineError(int line, std::string_view reason) {
    return "line " + std::to_string(line) + ": " + std::string(reason);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsLineBreak(char c) {
    return c == '\n' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The value in double quotes for an error, cut at a character boundary when it is long.
std::string Shown(std::string_view value) {
    if (value.size() <= kShownValueBytes) return "\"" + std::string(value) + "\"";
    size_t end = kShownValueBytes;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80)
        --end;
    return "\"" + std::string(value.substr(0, end)) + "...\"";
}

// The offset of the first byte that does not belong to well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), or npos.
size_t FirstInvalidUtf8(std::string_view s) {
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t code = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07;
        } else {
            return i;
        }
        if (s.size() - i < length) return i;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80) return i;
            code = code << 6 | (next & 0x3F);
        }
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
        i += length;
    }
    return std::string_view::npos;
}

// The line number of a byte offset, counting line ends as the cutter does.
int LineOf(std::string_view text, size_t offset) {
    int line = 1;
    for (size_t i = 0; i < offset; ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
    return line;
}

// ';' when the first line that holds a separator has more semicolons than commas outside quotes:
// a list from a spreadsheet with a decimal comma uses ';', one from anywhere else ','.
char DetectSeparator(std::string_view text) {
    size_t semicolons = 0;
    size_t commas = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == ';') {
            ++semicolons;
        } else if (c == ',') {
            ++commas;
        } else if (IsLineBreak(c) && semicolons + commas > 0) {
            break;
        }
    }
    return semicolons > commas ? ';' : ',';
}

struct TRecord {
    int line = 0;  // where the record begins
    std::vector<std::string> fields;
    std::string error;  // why the record could not be cut; fields are then incomplete
};

// Cuts CSV text into records one at a time, so that a file of many lines costs the memory of one.
class TRecordCutter {
  public:
    TRecordCutter(std::string_view text, char separator) : fText(text), fSeparator(separator) {}

    bool AtEnd() const { return fPos >= fText.size(); }

    TRecord Next() {
        TRecord record{.line = fLine};
        for (;;) {
            SkipBlanks();
            if (Peek() == '"') {
                if (!TakeQuoted(record)) return record;
            } else {
                size_t end = fPos;
                while (end < fText.size() && fText[end] != fSeparator && !IsLineBreak(fText[end]))
                    ++end;
                record.fields.emplace_back(fText.substr(fPos, end - fPos));
                fPos = end;
            }
            if (Peek() != fSeparator) break;
            ++fPos;
        }
        TakeLineBreak();
        return record;
    }

  private:
    char Peek() const { return fPos < fText.size() ? fText[fPos] : '\0'; }

    void SkipBlanks() {
        while (fPos < fText.size() && IsBlank(fText[fPos]))
            ++fPos;
    }

    // One line end (LF, CR LF or a lone CR) at the position, if there is one.
    void TakeLineBreak() {
        if (Peek() == '\r') ++fPos;
        if (Peek() == '\n') ++fPos;
        ++fLine;
    }

    void CountLineBreak(size_t at) {
        if (fText[at] == '\n' || (fText[at] == '\r' && (at + 1 >= fText.size() || fText[at + 1] != '\n')))
            ++fLine;
    }

    bool TakeQuoted(TRecord& record) {
        ++fPos;  // the opening quote
        std::string value;
        for (;;) {
            if (fPos >= fText.size()) {
                record.error = "a quote is not closed";
                return false;
            }
            const char c = fText[fPos];
            if (c == '"') {
                if (fPos + 1 < fText.size() && fText[fPos + 1] == '"') {
                    value += '"';
                    fPos += 2;
                    continue;
                }
                ++fPos;
                break;
            }
            CountLineBreak(fPos);
            value += c;
            ++fPos;
        }
        SkipBlanks();
        if (fPos < fText.size() && fText[fPos] != fSeparator && !IsLineBreak(fText[fPos])) {
            record.error = "text after a closing quote";
            while (fPos < fText.size() && !IsLineBreak(fText[fPos]))
                ++fPos;
            TakeLineBreak();
            return false;
        }
        record.fields.push_back(std::move(value));
        return true;
    }

    std::string_view fText;
    char fSeparator;
    size_t fPos = 0;
    int fLine = 1;
};

bool IsEmptyRecord(const TRecord& record) {
    return std::all_of(record.fields.begin(), record.fields.end(),
                       [](const std::string& f) { return Trimmed(f).empty(); });
}

// Column names in any language, but no lane number: a data row always has its lane's digits.
bool IsHeader(const TRecord& record) {
    return std::none_of(record.fields.begin(), record.fields.end(),
                        [](const std::string& f) { return std::any_of(f.begin(), f.end(), IsDigit); });
}

bool HasControlCharacter(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Undoes the apostrophe that CsvField puts before a text a spreadsheet would run as a formula.
std::string WithoutFormulaGuard(std::string value) {
    if (value.size() >= 2 && value.front() == '\'' &&
        std::string_view("=+-@").find(value[1]) != std::string::npos &&
        !IsPlainDecimal(std::string_view(value).substr(1)))
        value.erase(0, 1);
    return value;
}

// A lane is plain digits (leading zeros allowed) from 1 to kMaxLane.
bool ReadLane(std::string_view text, int& lane) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return false;
    while (text.size() > 1 && text.front() == '0')
        text.remove_prefix(1);
    if (text.size() > 3) return false;
    lane = std::stoi(std::string(text));
    return lane >= 1 && lane <= kMaxLane;
}

std::string MissingField(size_t column) {
    return "missing field: " + std::string(kColumns[column]);
}

// The entry of one row, or the row's first fault.
bool ReadEntry(const std::vector<std::string>& fields, TStartEntry& entry, std::string& error) {
    if (fields.size() < kColumnCount) {
        error = MissingField(fields.size()) + " (a row is lane, bib, name, club, event)";
        return false;
    }
    if (std::any_of(fields.begin() + kColumnCount, fields.end(),
                    [](const std::string& f) { return !f.empty(); })) {
        error = "more than 5 fields (a row is lane, bib, name, club, event)";
        return false;
    }
    for (size_t column = 0; column < kColumnCount; ++column) {
        if (HasControlCharacter(fields[column])) {
            error = "a control character or line break in " + std::string(kColumns[column]);
            return false;
        }
        if (column != kClub && fields[column].empty()) {
            error = MissingField(column);
            return false;
        }
    }
    if (!ReadLane(fields[kLane], entry.lane)) {
        error = "lane " + Shown(fields[kLane]) + " is not a number from 1 to " + std::to_string(kMaxLane);
        return false;
    }
    const TRangeEvent* event = FindRangeEvent(fields[kEvent]);
    if (!event) {
        error = "unknown event " + Shown(fields[kEvent]);
        return false;
    }
    entry.event = event->code;
    entry.bib = WithoutFormulaGuard(fields[kBib]);
    entry.name = WithoutFormulaGuard(fields[kName]);
    entry.club = WithoutFormulaGuard(fields[kClub]);
    return true;
}

// The fields with their blanks dropped, also inside quotes: a blank around a name is never meant,
// and the writer does not quote one, so it would not survive an export.
std::vector<std::string> TrimmedFields(const std::vector<std::string>& fields) {
    std::vector<std::string> out;
    out.reserve(fields.size());
    for (const std::string& f : fields)
        out.emplace_back(Trimmed(f));
    return out;
}

}  // namespace

TStartListRead ReadStartList(std::string_view csv) {
    TStartListRead out;
    if (csv.size() > kMaxStartListBytes) {
        out.errors.push_back("the start list is larger than 1 MiB");
        return out;
    }
    if (csv.starts_with(kByteOrderMark)) csv.remove_prefix(kByteOrderMark.size());
    if (const size_t bad = FirstInvalidUtf8(csv); bad != std::string_view::npos) {
        out.errors.push_back(LineError(LineOf(csv, bad), "not UTF-8 text (save the file as UTF-8)"));
        return out;
    }

    TRecordCutter cutter(csv, DetectSeparator(csv));
    std::map<int, int> laneLines;
    std::map<std::string, int> bibLines;
    bool first = true;
    size_t rows = 0;
    while (!cutter.AtEnd()) {
        const TRecord record = cutter.Next();
        if (record.error.empty() && IsEmptyRecord(record)) continue;
        if (std::exchange(first, false) && record.error.empty() && IsHeader(record)) continue;
        if (++rows > kMaxStartListEntries) {
            out.errors.push_back(
                LineError(record.line, "more than 1000 entries; a start list holds at most 1000"));
            break;
        }
        if (!record.error.empty()) {
            out.errors.push_back(LineError(record.line, record.error));
            continue;
        }
        TStartEntry entry;
        std::string error;
        if (!ReadEntry(TrimmedFields(record.fields), entry, error)) {
            out.errors.push_back(LineError(record.line, error));
            continue;
        }
        if (const auto [it, added] = laneLines.try_emplace(entry.lane, record.line); !added) {
            out.errors.push_back(LineError(record.line, "duplicate lane " + std::to_string(entry.lane) +
                                                            " (also on line " + std::to_string(it->second) +
                                                            ")"));
            continue;
        }
        if (const auto [it, added] = bibLines.try_emplace(entry.bib, record.line); !added) {
            out.errors.push_back(LineError(
                record.line,
                "duplicate bib " + Shown(entry.bib) + " (also on line " + std::to_string(it->second) + ")"));
            continue;
        }
        out.entries.push_back(std::move(entry));
    }
    if (out.errors.empty() && out.entries.empty()) out.errors.push_back("the start list has no entries");
    // Nothing half-imported: a list with a bad row is refused whole.
    if (!out.errors.empty()) out.entries.clear();
    return out;
}

TStartListRead LoadStartList(const QString& path) {
    const std::string name = path.toStdString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {.errors = {name + ": cannot be read: " + file.errorString().toStdString()}};
    // One byte more than the limit tells a file at the limit from a larger one, also where the
    // size is not known beforehand (a pipe).
    const QByteArray bytes = file.read(qint64(kMaxStartListBytes) + 1);
    if (file.error() != QFileDevice::NoError)
        return {.errors = {name + ": cannot be read: " + file.errorString().toStdString()}};
    if (size_t(bytes.size()) > kMaxStartListBytes)
        return {.errors = {name + ": larger than 1 MiB, not a start list"}};
    return ReadStartList(std::string_view(bytes.constData(), size_t(bytes.size())));
}

std::string StartListCsv(std::span<const TStartEntry> entries, char separator) {
    std::string out;
    const auto line = [&](std::initializer_list<std::string_view> fields) {
        bool first = true;
        for (std::string_view field : fields) {
            if (!std::exchange(first, false)) out += separator;
            out += CsvField(field, separator);
        }
        out += "\r\n";
    };
    line({kColumns[kLane], kColumns[kBib], kColumns[kName], kColumns[kClub], kColumns[kEvent]});
    for (const TStartEntry& e : entries)
        line({std::to_string(e.lane), e.bib, e.name, e.club, e.event});
    return out;
}

bool SaveStartList(const QString& path, std::span<const TStartEntry> entries, std::string& error,
                   char separator) {
    QSaveFile file(path);
    const std::string csv = StartListCsv(entries, separator);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), qint64(csv.size())) != qint64(csv.size()) || !file.commit()) {
        error = path.toStdString() + ": cannot be written: " + file.errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace quorvalix::range
