#include "tools/cli/cli.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace quorvalix::cli {
namespace {

std::vector<Command>& Commands() {
    static std::vector<Command> commands;
    return commands;
}

QString ToQString(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

void PrintCommandList(FILE* out) {
    std::vector<Command> sorted = Commands();
    std::sort(sorted.begin(), sorted.end(),
              [](const Command& a, const Command& b) { return a.path < b.path; });
    std::fprintf(out, "Usage: quorvalix-cli COMMAND [options]\n\nCommands:\n");
    for (const Command& c : sorted)
        std::fprintf(out, "  %-22.*s %.*s\n", int(c.path.size()), c.path.data(), int(c.summary.size()),
                     c.summary.data());
    std::fprintf(out, "\nRun 'quorvalix-cli COMMAND --help' for a command's options.\n");
}

// Number of leading words of args (after the program name) that spell the command's path.
int MatchWords(const Command& c, const QStringList& words) {
    const QStringList parts = ToQString(c.path).split(u' ');
    if (parts.size() > words.size()) return 0;
    for (qsizetype i = 0; i < parts.size(); ++i)
        if (parts[i] != words[i]) return 0;
    return int(parts.size());
}

}  // namespace

Registration::Registration(const Command& command) {
    Commands().push_back(command);
}

std::optional<int> Parse(QCommandLineParser& parser, const QStringList& args, std::string_view description) {
    parser.setApplicationDescription(ToQString(description));
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    parser.addOption(help);
    if (!parser.parse(args)) {
        PrintError(parser.errorText());
        return kExitUsage;
    }
    if (parser.isSet(help)) {
        // The parser names the program by its path; show the command as it is typed instead.
        QString text = parser.helpText();
        const QString program = QCoreApplication::arguments().value(0);
        if (!program.isEmpty()) text.replace(text.indexOf(program), program.size(), args.value(0));
        std::fputs(text.toUtf8().constData(), stdout);
        return kExitOk;
    }
    return std::nullopt;
}

void PrintError(const QString& text) {
    std::fprintf(stderr, "quorvalix-cli: %s\n", text.toUtf8().constData());
}

QString AboutFile(const QString& file, const QString& reason) {
    return reason.startsWith(file + QStringLiteral(": ")) ? reason : file + QStringLiteral(": ") + reason;
}

}  // namespace quorvalix::cli

int main(int argc, char** argv) {
    using namespace quorvalix::cli;
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    if (words.isEmpty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        PrintCommandList(words.isEmpty() ? stderr : stdout);
        return words.isEmpty() ? kExitUsage : kExitOk;
    }
    const Command* best = nullptr;
    int bestWords = 0;
    for (const Command& c : Commands()) {
        const int n = MatchWords(c, words);
        if (n > bestWords) {
            best = &c;
            bestWords = n;
        }
    }
    if (!best) {
        PrintError(QStringLiteral("unknown command '%1'").arg(words.join(u' ')));
        PrintCommandList(stderr);
        return kExitUsage;
    }
    std::optional<QTemporaryDir> runtimeDir;
    std::unique_ptr<QCoreApplication> app;
    if (best->gui) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") && runtimeDir.emplace().isValid())
            qputenv("XDG_RUNTIME_DIR", runtimeDir->path().toLocal8Bit());  // private, removed at exit
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QStringList args{QStringLiteral("quorvalix-cli ") + ToQString(best->path)};
    args += words.mid(bestWords);
    return best->run(args);
}
