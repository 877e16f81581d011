#pragma once

// The history as CSV (RFC 4180: comma-separated, fields with a comma, quote or line break quoted,
// texts that a spreadsheet would run as a formula led by an apostrophe; base/csv_field.h), one
// header line, then one line per attempt in the order given.

#include <QSaveFile>
#include <QString>
#include <string>
#include <vector>

#include "history/attempt.h"

namespace quorvalix::history {

// The column names, shared by the CSV header and the command line's JSON lines.
const std::vector<std::string>& ColumnNames();
// The row's values as text, in ColumnNames order (empty for an unknown value).
std::vector<std::string> RowTexts(const TAttemptRow& row);

// One CSV line (with its CR LF) of the header or of a row.
std::string CsvLine(const std::vector<std::string>& fields);
std::string ToCsv(const std::vector<TAttemptRow>& rows);

// A CSV file written row by row, so that an export of any size takes the memory of one row. The
// file appears at path only on Commit: a half-written export never replaces an earlier one.
class THistoryCsvFile {
  public:
    explicit THistoryCsvFile(const QString& path);
    // Opens the file and writes the header; false with error on failure.
    bool Open(QString& error);
    bool Add(const TAttemptRow& row);
    bool Commit(QString& error);

  private:
    bool Write(const std::string& line);
    QSaveFile fFile;
    QString fPath;
};

// Writes the CSV to path; false with error on failure.
bool WriteCsv(const std::vector<TAttemptRow>& rows, const QString& path, QString& error);

}  // namespace quorvalix::history
