#include "tools/sim/control.h"

#include <QCoreApplication>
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

void StartControlReader(const std::vector<TSimTarget*>& all, bool quitOnEof) {
    std::thread([&all, quitOnEof] {
        std::string line;
        while (std::getline(std::cin, line)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [line, &all] { RunControlLine(line, all); },
                Qt::QueuedConnection);
        }
        if (quitOnEof) QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    }).detach();
}

}  // namespace quorvalix::sim
