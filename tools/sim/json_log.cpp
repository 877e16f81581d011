#include "tools/sim/json_log.h"

#include <QDateTime>
#include <cstdio>

namespace quorvalix::sim {

bool TJsonLog::Open(const QString& path) {
    if (path.isEmpty()) return fFile.open(1, QIODevice::WriteOnly | QIODevice::Unbuffered);  // stdout
    fFile.setFileName(path);
    return fFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

void TJsonLog::Write(nlohmann::ordered_json line) {
    nlohmann::ordered_json out = {
        {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()}};
    out.update(line);
    const std::string text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    fFile.write(text.data(), qint64(text.size()));
}

}  // namespace quorvalix::sim
