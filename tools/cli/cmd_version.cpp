#include "tools/cli/cli.h"

#include <cstdio>

namespace quorvalix::cli {
namespace {

int RunVersion(const QStringList& args) {
    QCommandLineParser parser;
    if (auto exit = Parse(parser, args, "Prints the program's version.")) return *exit;
    std::puts("quorvalix-cli " QUORVALIX_VERSION);
    return kExitOk;
}

const Registration kVersion{{"version", "print the program's version", RunVersion}};

}  // namespace
}  // namespace quorvalix::cli
