#include "history/history_csv.h"

#include <QSaveFile>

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

std::string Quoted(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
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

std::string ToCsv(const std::vector<TAttemptRow>& rows) {
    std::string out;
    const auto line = [&out](const std::vector<std::string>& fields) {
        for (size_t i = 0; i < fields.size(); ++i)
            out += (i ? "," : "") + Quoted(fields[i]);
        out += "\r\n";
    };
    line(ColumnNames());
    for (const TAttemptRow& r : rows)
        line(RowTexts(r));
    return out;
}

bool WriteCsv(const std::vector<TAttemptRow>& rows, const QString& path, QString& error) {
    // A half-written export never replaces an earlier one.
    QSaveFile file(path);
    const std::string csv = ToCsv(rows);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), qint64(csv.size())) != qint64(csv.size()) || !file.commit()) {
        error = path + ": " + file.errorString();
        return false;
    }
    return true;
}

}  // namespace quorvalix::history
