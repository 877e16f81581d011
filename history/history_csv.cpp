#include "history/history_csv.h"

#include "base/csv_field.h"
#include "history/history_store.h"

namespace quorvalix::history {
namespace {

std::string Number(const std::optional<int>& v) {
    return v ? std::to_string(*v) : std::string();
}

std::string Hex32(const std::optional<uint32_t>& v) {
    if (!v) return {};
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", *v);
    return text;
}

std::string Time(const QDateTime& t) {
    return t.isValid() ? StoredTime(t).toStdString() : std::string();
}

}  // namespace

const std::vector<std::string>& ColumnNames() {
    static const std::vector<std::string> names = {"id",
                                                   "started",
                                                   "finished",
                                                   "program",
                                                   "program_version",
                                                   "serial",
                                                   "ssid",
                                                   "address",
                                                   "lane",
                                                   "hardware",
                                                   "firmware_before",
                                                   "image_version",
                                                   "image_md5",
                                                   "image_source",
                                                   "image_size",
                                                   "block_size",
                                                   "bytes_sent",
                                                   "seconds",
                                                   "attempt",
                                                   "result",
                                                   "reason",
                                                   "status_name",
                                                   "ota_status",
                                                   "ota_result",
                                                   "firmware_after",
                                                   "pid",
                                                   "host"};
    return names;
}

std::vector<std::string> RowTexts(const TAttemptRow& r) {
    const TAttemptStart& s = r.start;
    const TAttemptOutcome& o = r.outcome;
    char seconds[32] = "";
    if (o.seconds) std::snprintf(seconds, sizeof seconds, "%.3f", *o.seconds);
    return {std::to_string(r.id),
            Time(s.started),
            Time(o.finished),
            s.program,
            s.programVersion,
            s.serial,
            s.ssid,
            s.address,
            Number(s.lane),
            Number(s.hardware),
            Number(s.firmwareBefore),
            Number(s.imageVersion),
            s.imageMd5,
            s.imageSource,
            std::to_string(s.imageSize),
            std::to_string(s.blockSize),
            std::to_string(o.bytesSent),
            seconds,
            std::to_string(s.attempt),
            ResultName(o.result),
            o.reason,
            o.statusName,
            Hex32(o.otaStatus),
            Hex32(o.otaResult),
            Number(o.firmwareAfter),
            std::to_string(r.pid),
            r.host};
}

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i)
        out += (i ? "," : "") + CsvField(fields[i]);
    return out + "\r\n";
}

std::string ToCsv(const std::vector<TAttemptRow>& rows) {
    std::string out = CsvLine(ColumnNames());
    for (const TAttemptRow& r : rows)
        out += CsvLine(RowTexts(r));
    return out;
}

THistoryCsvFile::THistoryCsvFile(const QString& path) : fFile(path), fPath(path) {}

bool THistoryCsvFile::Write(const std::string& line) {
    return fFile.write(line.data(), qint64(line.size())) == qint64(line.size());
}

bool THistoryCsvFile::Open(QString& error) {
    if (fFile.open(QIODevice::WriteOnly) && Write(CsvLine(ColumnNames()))) return true;
    error = fPath + ": " + fFile.errorString();
    return false;
}

bool THistoryCsvFile::Add(const TAttemptRow& row) {
    return Write(CsvLine(RowTexts(row)));
}

bool THistoryCsvFile::Commit(QString& error) {
    if (fFile.commit()) return true;
    error = fPath + ": " + fFile.errorString();
    return false;
}

bool WriteCsv(const std::vector<TAttemptRow>& rows, const QString& path, QString& error) {
    THistoryCsvFile file(path);
    if (!file.Open(error)) return false;
    for (const TAttemptRow& r : rows)
        if (!file.Add(r)) break;  // Commit reports the write error
    return file.Commit(error);
}

}  // namespace quorvalix::history
