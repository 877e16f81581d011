/*
 * Turns text into CSV fields: IsPlainDecimal tells a plain number from other text, and CsvField
 * first guards a formula start with an apostrophe, then quotes the result if it holds a special
 * character.
 */
#include "base/csv_field.h"

#include <algorithm>

namespace quorvalix {
namespace {

// The characters a spreadsheet takes as the start of a formula.
constexpr std::string_view kFormulaStarts = "=+-@";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool IsPlainDecimal(std::string_view text) {
    // Only one leading minus is dropped, so "-" alone has no whole part and fails, as do "3." and
    // ".5".
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    const size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || !std::all_of(whole.begin(), whole.end(), IsDigit)) return false;
    if (point == std::string_view::npos) return true;
    return !fraction.empty() && std::all_of(fraction.begin(), fraction.end(), IsDigit);
}

std::string CsvField(std::string_view field, char separator) {
    std::string text;
    if (!field.empty() && kFormulaStarts.find(field.front()) != std::string_view::npos &&
        !IsPlainDecimal(field))
        text += '\'';
    text += field;
    // The closing '\0' only ends the C string that find_first_of reads, so the set searched is the
    // separator, the double quote, CR and LF.
    const char special[] = {separator, '"', '\r', '\n', '\0'};
    if (text.find_first_of(special) == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace quorvalix
