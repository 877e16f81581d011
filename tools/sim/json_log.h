#pragma once

#include <QFile>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>

namespace quorvalix::sim {

// One JSON object per line, to stdout or to a file, flushed per line (tests read it live).
class TJsonLog {
  public:
    // Empty path: stdout. False when the file cannot be opened.
    bool Open(const QString& path);
    void Write(nlohmann::ordered_json line);

  private:
    QFile fFile;
};

}  // namespace quorvalix::sim
