/*
 * Starts the desktop application. It reads and checks the whole command line before any Qt
 * application object exists, and reports bad options on stderr with exit code 2; an unusable key
 * file or a missing display gives 1. It then creates the application, installs a translation and
 * shows the main form with the collected TForm1Options. With --range or --board it also opens the
 * range window and prints either the board's address or its error.
 */
#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/main_form.h"
#include "app/range_window.h"
#include "app/translation.h"
#include "devices/access_keys.h"
#include "platform/net_endpoint.h"
#include "platform/random.h"

namespace {

// A display counts as present when QT_QPA_PLATFORM is set at all, even empty, or when DISPLAY or
// WAYLAND_DISPLAY is non-empty.
bool HaveDisplay() {
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || !qgetenv("DISPLAY").isEmpty() ||
           !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

constexpr const char* kDescription =
    "Finds the electronic targets on the local network and lists them.\n"
    "Without --broadcast it searches on every IPv4 interface and on 255.255.255.255.";

}  // namespace

int main(int argc, char* argv[]) {
    // Options are read before the application object exists: without a display Qt would abort.
    QStringList args;
    // The arguments are converted from the local 8-bit encoding because the parser takes a
    // QStringList here, with no application object to read them from.
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addHelpOption();
    parser.addOption(
        {"broadcast",
         "Search only on the broadcast address ADDR (repeatable), e.g. 127.255.255.255 for targets "
         "simulated on this machine.",
         "ADDR"});
    parser.addOption({"keys",
                      "Access-level key file (default: $QUORVALIX_ACCESS_KEYS, else "
                      "$XDG_CONFIG_HOME/quorvalix/access-keys.json).",
                      "FILE"});
    parser.addOption({"lang",
                      "Language of the window: en or ru (default: the system's language; Russian where "
                      "no translation exists).",
                      "LANG"});
    parser.addOption(
        {"history",
         "Update history file (default: $QUORVALIX_HISTORY, else "
         "$XDG_STATE_HOME/quorvalix/history.sqlite, else ~/.local/state/quorvalix/history.sqlite).",
         "FILE"});
    parser.addOption({"range", "Open the range window (every lane, the officer's steps, results) at start."});
    parser.addOption({"results",
                      "The range's results store (default: $QUORVALIX_RESULTS, else range.sqlite beside "
                      "the update history).",
                      "FILE"});
    parser.addOption({"board",
                      "Serve the spectator board of the range on ADDR:PORT (opens the range window; a "
                      "loopback address keeps it on this machine, 0.0.0.0 opens it to the range network).",
                      "ADDR:PORT"});
    parser.addOption({"board-max-clients", "Most browsers the board serves at once (default 200).", "N"});
    if (!parser.parse(args)) {
        std::fprintf(stderr, "quorvalix: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet("help")) {
        // The help text carries a placeholder for the program's name, which is replaced before
        // printing.
        std::fputs(qPrintable(parser.helpText().replace("<executable_name>", "quorvalix")), stdout);
        return 0;
    }
    quorvalix::TForm1Options options;
    // Every --broadcast value must parse, and one bad address exits with 2. When none is given,
    // options.scope stays empty.
    for (const QString& text : parser.values("broadcast")) {
        uint32_t address = 0;
        if (!quorvalix::ParseIPv4(text.toStdString(), address)) {
            std::fprintf(stderr, "quorvalix: --broadcast needs a dotted IPv4 address, not \"%s\"\n",
                         qPrintable(text));
            return 2;
        }
        options.scope.push_back(address);
    }
    if (parser.isSet("keys")) {
        // Checked here so that an unusable file is reported, not silently left out.
        const quorvalix::TAccessKeysLoad load =
            quorvalix::LoadAccessKeysFile(parser.value("keys").toStdString());
        if (load.error) {
            std::fprintf(stderr, "quorvalix: %s\n", load.error->c_str());
            return 1;
        }
        // The path the loader resolved is stored, so the form loads the file that was just
        // checked.
        options.accessKeysFile = load.path;
    }
    // An absent --history or --results leaves an empty string in the options.
    options.historyFile = parser.value("history").toStdString();
    options.resultsFile = parser.value("results").toStdString();
    if (parser.isSet("board")) {
        quorvalix::board::TBoardSettings board;
        QString error;
        if (!quorvalix::board::ParseBoardAddress(parser.value("board"), board, error)) {
            std::fprintf(stderr, "quorvalix: --board: %s\n", qPrintable(error));
            return 2;
        }
        // The value must be a whole number from 1 to 10000: "0", "20000" or "many" all exit with
        // 2. Without the option, board keeps its own maxClients.
        if (parser.isSet("board-max-clients")) {
            bool ok = false;
            board.maxClients = parser.value("board-max-clients").toInt(&ok);
            if (!ok || board.maxClients < 1 || board.maxClients > 10000) {
                std::fputs("quorvalix: --board-max-clients needs a number from 1 to 10000\n", stderr);
                return 2;
            }
        }
        options.board = board;
    }
    // The display is checked only after every option, so mistakes in the options are reported even
    // on a machine without a display.
    if (!HaveDisplay()) {
        std::fputs(
            "quorvalix: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); the window cannot open.\n"
            "Run it on a desktop, set QT_QPA_PLATFORM (e.g. offscreen), or use "
            "`quorvalix-cli discover` to list the targets in a terminal.\n",
            stderr);
        return 1;
    }
    QApplication app(argc, argv);
    // Checked once the application exists: the translations are found beside the executable.
    const QString translations = quorvalix::TranslationFolder();
    const QStringList available = quorvalix::AvailableLanguages(translations);
    QString language = parser.value("lang");
    // Without --lang the system's UI languages choose among the installed translations. An
    // explicit language that is not installed exits with 2 and lists the installed ones.
    if (language.isEmpty()) {
        language = quorvalix::ChooseLanguage(QLocale::system().uiLanguages(), available);
    } else if (!available.contains(language)) {
        std::fprintf(stderr, "quorvalix: no translation for --lang %s (available: %s)\n",
                     qPrintable(language), qPrintable(available.join(", ")));
        return 2;
    }
    quorvalix::InstallTranslation(app, language, translations);
    quorvalix::platform::Randomize();
    quorvalix::TForm1 form(options);
    form.show();
    // --board alone also opens the range window, because the board's address and error are read
    // from it.
    if (parser.isSet("range") || options.board) form.OpenRangeWindow();
    if (options.board && form.RangeWindow()) {
        const auto* range = form.RangeWindow();
        // A board that failed to start is reported, but the application keeps running.
        if (range->BoardUrl().isEmpty()) {
            std::fprintf(stderr, "quorvalix: --board: %s\n", qPrintable(range->BoardError()));
        } else {
            std::printf("Spectator board: %s\n", qPrintable(range->BoardUrl()));
            // Flushing makes the address appear at once even when stdout is a pipe, where the C
            // library buffers output by block.
            std::fflush(stdout);
        }
    }
    return app.exec();
}
