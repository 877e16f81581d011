#include "tools/sim/control.h"

#include "platform/mutex.h"

#include <QCoreApplication>
#include <deque>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace quorvalix::sim {

TControlLine ParseControlLine(const std::string& text, const std::vector<TSimTarget*>& all) {
    std::istringstream in(text);
    TControlLine line;
    in >> line.command;
    if (!line.command.empty() && line.command[0] == '@') {
        const std::string which = line.command.substr(1);
        line.command.clear();
        in >> line.command;
        if (which == "all") {
            line.targets = all;
        } else {
            char* end = nullptr;
            const unsigned long k = std::strtoul(which.c_str(), &end, 10);
            if (which.empty() || *end != 0 || k >= all.size()) {
                LogLine(nlohmann::json{{"event", "unknown target"}, {"target", which}}.dump());
                return {};
            }
            line.targets = {all[k]};
        }
    } else if (!all.empty()) {
        line.targets = {all[0]};
    }
    for (std::string w; in >> w;)
        line.words.push_back(w);
    return line;
}

void RunControlLine(const std::string& text, const std::vector<TSimTarget*>& all) {
    const TControlLine line = ParseControlLine(text, all);
    if (line.command.empty()) return;
    for (TSimTarget* target : line.targets) {
        if (!RunRegisteredCommand(*target, line.command, line.words))
            LogLine(*target, {{"event", "unknown command"}, {"command", line.command}});
        TargetChanged(*target);
    }
}

// Lines read from standard input wait here for the main thread. The queued call that wakes it
// carries nothing: the lines cross threads under this lock, where a thread checker sees them.
class TControlQueue : public QObject {
    Q_OBJECT
  public:
    explicit TControlQueue(const std::vector<TSimTarget*>& all)
        : QObject(QCoreApplication::instance()), fAll(all) {}

    // Reader thread.
    void Push(std::string line) {
        {
            platform::TMutexLock lock(fLock);
            fLines.push_back(std::move(line));
        }
        QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
    }

    // Main thread.
    Q_INVOKABLE void Drain() {
        std::deque<std::string> lines;
        {
            platform::TMutexLock lock(fLock);
            lines.swap(fLines);
        }
        for (const std::string& line : lines)
            RunControlLine(line, fAll);
    }

  private:
    const std::vector<TSimTarget*>& fAll;
    platform::TMutex fLock;
    std::deque<std::string> fLines QX_GUARDED_BY(fLock);
};

void StartControlReader(const std::vector<TSimTarget*>& all, bool quitOnEof) {
    // Made on the main thread and kept for the program's life: the reader thread is never joined.
    auto* queue = new TControlQueue(all);
    std::thread([queue, quitOnEof] {
        std::string line;
        while (std::getline(std::cin, line))
            queue->Push(line);
        if (quitOnEof) QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    }).detach();
}

}  // namespace quorvalix::sim

#include "control.moc"
