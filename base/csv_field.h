#pragma once

// One field of a CSV line, as every CSV the programs write quotes it: safe to open in a
// spreadsheet, and read back field for field by an RFC 4180 reader.

#include <string>
#include <string_view>

namespace quorvalix {

// The field as it goes between the separators:
// - a text that begins with '=', '+', '-' or '@' gets a leading apostrophe, so that a spreadsheet
//   shows it as text instead of running it as a formula; a plain decimal number ("-3", "-10.00")
//   is left as it is, since it cannot be a formula and is meant to read as a number;
// - a field with the separator, a double quote, a carriage return or a line feed is put in
//   double quotes, with its double quotes doubled.
std::string CsvField(std::string_view field, char separator = ',');

// True for an optional minus, digits, and optionally a point with more digits.
bool IsPlainDecimal(std::string_view text);

}  // namespace quorvalix
