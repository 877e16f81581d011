#pragma once

// Standard-input control of pirox-sim: one command per line, for the first target, or for the
// target of a prefix "@K " (0-based index) or for every target ("@all ").

#include <string>
#include <vector>

#include "tools/sim/sim_core.h"

namespace quorvalix::sim {

// The targets a line is for and the command without its prefix; no targets (and a logged line)
// when the prefix names no target.
struct TControlLine {
    std::vector<TSimTarget*> targets;
    std::string command;
    std::vector<std::string> words;
};
TControlLine ParseControlLine(const std::string& text, const std::vector<TSimTarget*>& all);

// Runs one line on the main thread: each of its targets takes the command, then looks again at
// its relay (TargetChanged).
void RunControlLine(const std::string& text, const std::vector<TSimTarget*>& all);

// Reads standard input on a thread of its own and runs each line on the main thread. quitOnEof:
// the simulator ends when its standard input closes, as it does when the program that started it
// dies, however it dies. `all` must outlive the application's event loop.
void StartControlReader(const std::vector<TSimTarget*>& all, bool quitOnEof);

}  // namespace quorvalix::sim
