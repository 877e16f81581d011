#pragma once

#include <QCommandLineParser>
#include <QStringList>
#include <optional>
#include <string_view>

namespace quorvalix::cli {

// Exit statuses shared by every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// One command of quorvalix-cli, e.g. path "firmware info". Each command's source file registers
// itself with a static Registration, so adding a command touches no shared file.
struct Command {
    std::string_view path;                // words after the program name
    std::string_view summary;             // one line for the command list
    int (*run)(const QStringList& args);  // args[0] is "quorvalix-cli <path>", then the command's own
    bool gui = false;  // paints text (fonts need a GUI application; it runs offscreen without a display)
};

struct Registration {
    explicit Registration(const Command& command);
};

// Sets up the parser with the command's description and --help, parses args and handles the
// usual outcomes: --help prints the help and yields kExitOk, a usage error prints one line on
// stderr and yields kExitUsage. nullopt means: go on, the parser holds the options.
std::optional<int> Parse(QCommandLineParser& parser, const QStringList& args, std::string_view description);

// One error line on stderr, "quorvalix-cli: <text>".
void PrintError(const QString& text);
// "FILE: <reason>": the library's file errors name the file already, and keep it said once.
QString AboutFile(const QString& file, const QString& reason);

}  // namespace quorvalix::cli
