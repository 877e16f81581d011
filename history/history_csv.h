#pragma once

// The history as CSV (RFC 4180: comma-separated, fields with a comma, quote or line break quoted),
// one header line, then one line per attempt in the order given.

#include <QString>
#include <string>
#include <vector>

#include "history/attempt.h"

namespace quorvalix::history {

// The column names, shared by the CSV header and the command line's JSON lines.
const std::vector<std::string>& ColumnNames();
// The row's values as text, in ColumnNames order (empty for an unknown value).
std::vector<std::string> RowTexts(const TAttemptRow& row);

std::string ToCsv(const std::vector<TAttemptRow>& rows);
// Writes the CSV to path; false with error on failure.
bool WriteCsv(const std::vector<TAttemptRow>& rows, const QString& path, QString& error);

}  // namespace quorvalix::history
