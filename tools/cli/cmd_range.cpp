// quorvalix-cli range: runs a match on every lane of the range from the terminal. Finds the
// targets, loads the start list, keeps a table of the lanes, and takes the officer's steps typed
// at its prompt or piped on standard input, one after the other.

#include <QCoreApplication>
#include <QDate>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "board/board_feed.h"
#include "board/board_server.h"
#include "range/range_engine.h"
#include "range/range_json.h"
#include "range/results_export.h"
#include "range/start_list.h"
#include "tools/cli/cli.h"
#include "tools/cli/discovery.h"
#include "tools/cli/progress.h"

namespace quorvalix::cli {
namespace {

using namespace quorvalix::range;

constexpr const char* kCommandHelp =
    "Commands (one per line, each may end with --lanes 1-10,12):\n"
    "  prepare        new session, shots saved to it, face and distance, bib\n"
    "  sighting       relay start, sighting shots, green lamp\n"
    "  match          match shots from here on\n"
    "  next           next phase\n"
    "  stop           red lamp, relay stop; the targets' logs are read and compared\n"
    "  lamps red|green|off\n"
    "  status         the table of lanes\n"
    "  results        the ranking of every event\n"
    "  wait SECONDS   pause before the next command (for scripts)\n"
    "  quit           end (also the end of standard input)\n";

// Pads with spaces up to a width counted in code points, never cutting text that is already wider.
// For example "Zoë" is 4 bytes but 3 characters, so Pad("Zoë", 5) appends 2 spaces, not 1.
std::string Pad(std::string text, size_t width) {
    // Width in characters, not bytes: names are UTF-8.
    size_t chars = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting every other byte counts each
    // code point once.
    for (unsigned char c : text)
        chars += (c & 0xC0) != 0x80;
    if (chars < width) text.append(width - chars, ' ');
    return text;
}

// Builds one line of the lane table; the pad widths here must match the header widths in
// LaneTable, or the columns drift apart.
std::string LaneRow(const TLaneView& lane) {
    std::string link = lane.link ? LinkStateName(*lane.link) : "-";
    // The seconds away are shown only when the link is not Live and the lane has a serial, e.g.
    // "lost 12s".
    if (lane.link && *lane.link != TLinkState::Live && lane.serial)
        link += " " + std::to_string(int(lane.AwaySeconds())) + "s";
    // A lane with no shots yet shows "-"; otherwise the column shows the newest shot, marked "(s)"
    // when it was a sighting shot.
    const TScoredShot* last = lane.book.Shots().empty() ? nullptr : &lane.book.Shots().back();
    std::string lastText = !last ? "-" : last->Miss() ? "miss" : last->resultText;
    if (last && last->shot.Sighting) lastText += " (s)";
    std::ostringstream row;
    // The Shots column reads as shots so far over the event's match shots when an event is known,
    // e.g. "7/60", else just "7".
    row << Pad(std::to_string(lane.lane), 5) << Pad(lane.entry ? lane.entry->bib : "-", 7)
        << Pad(lane.entry ? lane.entry->name.substr(0, 24) : "-", 25) << Pad(link, 16)
        << Pad(lane.firmware ? std::to_string(lane.firmware) : "-", 4)
        << Pad(std::to_string(lane.score.shots) +
                   (lane.event ? "/" + std::to_string(lane.event->matchShots) : ""),
               8)
        << Pad(lastText, 10) << Pad(lane.event ? TotalText(*lane.event, lane.score) : "-", 8)
        << (lane.rank ? std::to_string(lane.rank) : "-");
    return row.str();
}

std::string LaneTable(const TRangeEngine& engine) {
    // Header widths 5, 7, 25, 16, 4, 8, 10, 8 mirror the Pad widths used by LaneRow.
    std::string out = Pad("Lane", 5) + Pad("Bib", 7) + Pad("Name", 25) + Pad("Link", 16) + Pad("FW", 4) +
                      Pad("Shots", 8) + Pad("Last", 10) + Pad("Total", 8) + "Rank\n";
    for (const auto& [number, lane] : engine.Lanes())
        out += LaneRow(lane) + "\n";
    return out;
}

// Prints one block per event ranking: a heading with code and name, then one line per ranked entry
// with rank, bib, name, club, total, inner tens and the series totals.
std::string ResultsText(const std::vector<TEventRanking>& rankings) {
    std::string out;
    for (const TEventRanking& ranking : rankings) {
        out += std::string(ranking.event->code) + " " + std::string(ranking.event->name) + "\n";
        for (const TRankedEntry& e : ranking.entries) {
            std::string series;
            for (size_t i = 0; i < e.score.series.size(); ++i)
                series += (i ? " " : "") + SeriesText(*ranking.event, e.score, i);
            out += "  " + Pad(std::to_string(e.rank), 4) + Pad(e.entry.bib, 7) + Pad(e.entry.name, 25) +
                   Pad(e.entry.club, 16) + Pad(TotalText(*ranking.event, e.score), 8) +
                   Pad(std::to_string(e.score.innerTens) + "x", 5) + series + "\n";
        }
    }
    // The fallback appears only when there are no rankings at all; an event with no entries still
    // prints its heading.
    return out.empty() ? "No results yet\n" : out;
}

// Summarises a step as "name: ok of total lanes done", then adds one line for each failed lane
// with its reason and, when given, the target's status in parentheses.
std::string StepText(const TStepOutcome& step) {
    size_t ok = 0;
    for (const TLaneResult& r : step.lanes)
        ok += r.ok;
    std::string out = std::string(StepName(step.step)) + ": " + std::to_string(ok) + " of " +
                      std::to_string(step.lanes.size()) + " lanes done\n";
    for (const TLaneResult& r : step.lanes)
        if (!r.ok)
            out += "  lane " + std::to_string(r.lane) + ": " + r.reason +
                   (r.status.empty() ? "" : " (" + r.status + ")") + "\n";
    return out;
}

// --results FILE, as both range commands take it.
QCommandLineOption ResultsOption() {
    return {"results",
            "Results store (default: $QUORVALIX_RESULTS, else range.sqlite beside the update history).",
            "FILE"};
}

// Reads standard input on its own thread; each line goes to the owner's thread.
void ReadLines(QObject* owner, std::function<void(std::string)> line, std::function<void()> end) {
    // getline blocks, so reading runs on a detached thread. Each line is posted with a queued
    // call, so the callbacks, and the console they reach, run only on the owner's thread. The end
    // callback is posted after the last line, so it arrives after every line.
    std::thread([owner, line = std::move(line), end = std::move(end)] {
        std::string text;
        while (std::getline(std::cin, text))
            QMetaObject::invokeMethod(
                owner, [line, text] { line(text); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            owner, [end] { end(); }, Qt::QueuedConnection);
    }).detach();
}

// Bridges the engine and the terminal: it shows every engine change as JSON lines, as a redrawn
// table or as plain messages, and runs the officer's commands strictly one at a time.
class TRangeConsole {
  public:
    TRangeConsole(TRangeEngine& engine, bool json, bool terminal)
        : fEngine(engine), fJson(json), fTerminal(terminal) {
        // The engine's OnChange is assigned here, so every change passes through Show first and
        // then to the extra reader set by Also, if any.
        engine.OnChange = [this](const TRangeChange& change) {
            Show(change);
            if (fAlso) fAlso(change);
        };
        // Only a terminal gets the 500 ms redraw; changes just mark the screen dirty, so a burst
        // of shots costs at most one redraw per tick.
        if (fTerminal) {
            fRedraw.setInterval(500);
            QObject::connect(&fRedraw, &QTimer::timeout, [this] { Redraw(); });
            fRedraw.start();
        }
    }

    // Another reader of every change (the web board's feed).
    void Also(std::function<void(const TRangeChange&)> also) { fAlso = std::move(also); }

    // Lines are always queued first, so a line that arrives while a step is running waits its
    // turn.
    void Line(std::string text) {
        fQueue.push_back(std::move(text));
        Next();
    }
    // End does not quit at once; Next quits only when the queue is empty and nothing is running.
    void End() {
        fEnded = true;
        Next();
    }

  private:
    void Print(const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    void PrintJson(const nlohmann::ordered_json& j) { Print(j.dump() + "\n"); }

    // In JSON mode every change becomes one line. Otherwise lane and shot changes only mark the
    // table for redraw, while steps, reconciliations and notes become messages.
    void Show(const TRangeChange& change) {
        if (fJson) {
            PrintJson(ChangeJson(change, fEngine));
            return;
        }
        switch (change.kind) {
            case TRangeChange::TKind::Lane:
            case TRangeChange::TKind::Shot:
                fDirty = true;
                break;
            case TRangeChange::TKind::Step:
                Message(StepText(*change.step));
                break;
            case TRangeChange::TKind::Reconciled:
            case TRangeChange::TKind::Note:
                Message(change.text + "\n");
                break;
        }
    }

    // On a terminal messages stay under the table; elsewhere they are the output.
    void Message(const std::string& text) {
        // Without a terminal there is no table to redraw, so messages are printed straight away.
        if (!fTerminal) return Print(text);
        fMessages.push_back(text);
        // Only the last 8 messages are kept under the table.
        while (fMessages.size() > 8)
            fMessages.pop_front();
        fDirty = true;
    }

    void Redraw() {
        if (!fDirty) return;
        fDirty = false;
        // The ANSI sequences move the cursor home and clear the screen, so each redraw replaces
        // the whole screen.
        std::string screen = "\x1b[H\x1b[2J" + LaneTable(fEngine) + "\n";
        for (const std::string& m : fMessages)
            screen += m;
        // The prompt ends without a newline so typed input follows it; Print flushes it out.
        screen += "range> ";
        Print(screen);
    }

    // Runs queued commands one after the other: a step starts once the one before has finished.
    void Next() {
        // Commands that finish at once (status, results, help, errors) run in this loop. A step or
        // a wait sets fBusy, which stops the loop until its callback calls Next again.
        while (!fBusy && !fQueue.empty()) {
            const std::string line = fQueue.front();
            fQueue.pop_front();
            Run(line);
        }
        // Quitting is tied to the drained queue, so piped scripts run to the end before the
        // application exits.
        if (!fBusy && fQueue.empty() && fEnded) QCoreApplication::quit();
    }

    // Splits the line on whitespace and takes out an optional "--lanes LIST" from any position.
    // For example "stop --lanes 3-5" leaves the words {"stop"} and the lanes {3,4,5}.
    void Run(const std::string& line) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty()) return;
        std::set<int> lanes;
        if (const auto it = std::find(w.begin(), w.end(), "--lanes"); it != w.end()) {
            std::string error;
            const auto parsed = it + 1 != w.end() ? ParseLaneSet(*(it + 1), error) : std::nullopt;
            // A missing list or a parse failure rejects the whole command; nothing runs for it.
            if (!parsed)
                return Error("--lanes: " +
                             (error.empty() ? std::string("needs a list such as 1-10,12") : error));
            lanes = *parsed;
            w.erase(it, std::min(it + 2, w.end()));
        }
        // The words are rejoined with single spaces, so extra blanks do not matter and two-word
        // commands such as "lamps red" reach StepFromName as one name.
        std::string name = w[0];
        for (size_t i = 1; i < w.size(); ++i)
            name += " " + w[i];
        // Quit drops any commands still queued; Next then sees an empty queue with fEnded set and
        // quits the application.
        if (name == "quit" || name == "exit") {
            fEnded = true;
            fQueue.clear();
            return;
        }
        if (name == "status") return fJson ? StatusJson() : Print(LaneTable(fEngine));
        if (name == "results")
            return fJson ? PrintJson({{"event", "results"}, {"results", RankingJson(fEngine.Ranking())}})
                         : Print(ResultsText(fEngine.Ranking()));
        if (name == "help") return Print(kCommandHelp);
        // Wait holds the queue by marking the console busy until the timer fires. For example
        // "wait 1.5" gives a 1500 ms timer, and values outside 0 to 3600 are refused.
        if (w[0] == "wait" && w.size() == 2) {
            bool ok = false;
            const double seconds = QString::fromStdString(w[1]).toDouble(&ok);
            if (!ok || seconds < 0 || seconds > 3600) return Error("wait needs seconds from 0 to 3600");
            fBusy = true;
            QTimer::singleShot(int(seconds * 1000), [this] {
                fBusy = false;
                Next();
            });
            return;
        }
        // Every other name must be an engine step; an unknown name is reported with the whole line
        // as typed.
        const auto step = StepFromName(name);
        if (!step) return Error("unknown command \"" + line + "\" (help lists them)");
        fBusy = true;
        // The next command is started through a zero-delay timer, so it runs from the event loop
        // after the engine's completion callback has returned, not nested inside it.
        fEngine.RunStep(*step, lanes, [this](const TStepOutcome&) {
            fBusy = false;
            QTimer::singleShot(0, [this] { Next(); });
        });
    }

    // Emits one JSON line per lane rather than one document, matching the line-per-event JSON
    // output.
    void StatusJson() {
        for (const auto& [number, lane] : fEngine.Lanes())
            PrintJson({{"event", "lane"}, {"lane", LaneJson(lane)}});
    }

    // Errors follow the output mode: a JSON error event, or a message under the table or on
    // standard output.
    void Error(const std::string& text) {
        if (fJson) return PrintJson({{"event", "error"}, {"text", text}});
        Message(text + "\n");
    }

    TRangeEngine& fEngine;
    // Extra reader of each change, called after Show; cleared before the board feed it points to
    // is destroyed.
    std::function<void(const TRangeChange&)> fAlso;
    const bool fJson;
    const bool fTerminal;
    QTimer fRedraw;
    // Starts dirty so the first timer tick draws the table even before any change.
    bool fDirty = true;
    std::deque<std::string> fMessages;
    std::deque<std::string> fQueue;
    // True while a step or a wait is in progress; Next runs nothing while it is set.
    bool fBusy = false;
    // Set by the end of input or by quit; the application quits once it is set and the queue is
    // idle.
    bool fEnded = false;
};

// Sets up the match in a fixed order: options, settings, start list, store, engine and console,
// restore, board, discovery. Then it hands standard input to the console and runs the event loop
// until the console quits.
int RunRange(const QStringList& args) {
    QCommandLineParser parser;
    AddDiscoveryOptions(parser);
    const QCommandLineOption startList{"start-list",
                                       "Start list to load (CSV: lane, bib, name, club, event).", "FILE"};
    const QCommandLineOption results = ResultsOption();
    const QCommandLineOption match{"match", "Name of a new match (default: the date).", "NAME"};
    const QCommandLineOption json{"json", "Print every event as one JSON line instead of the table."};
    const QCommandLineOption timeout{"timeout", "Request time-out in milliseconds (default 2000).", "ms"};
    const QCommandLineOption connectTimeout{"connect-timeout",
                                            "Connect time-out in milliseconds (default 5000).", "ms"};
    const QCommandLineOption board{
        "board",
        "Serve the spectator board on ADDR:PORT (a loopback address keeps it on this "
        "machine; 0.0.0.0 opens it to the range network).",
        "ADDR:PORT"};
    const QCommandLineOption boardClients{"board-max-clients",
                                          "Most browsers the board serves at once (default 200).", "N"};
    parser.addOptions({startList, results, match, json, timeout, connectTimeout, board, boardClients});
    if (auto exit =
            Parse(parser, args,
                  std::string("Runs a match on every lane at once: finds the targets, loads the start list "
                              "and takes the range officer's steps from standard input.\n\n") +
                      kCommandHelp))
        return *exit;
    TDiscoveryScope scope;
    if (!ReadDiscoveryOptions(parser, scope)) return kExitUsage;

    TRangeSettings settings;
    // Validates an optional millisecond option against 1 to max and converts it to whatever type
    // the target field has. For example "--timeout 2500" stores 2500, while "--timeout 0" is a
    // usage error.
    const auto milliseconds = [&](const QCommandLineOption& o, int max, auto& out) {
        if (!parser.isSet(o)) return true;
        bool ok = false;
        const int v = parser.value(o).toInt(&ok);
        if (!ok || v < 1 || v > max) {
            PrintError(
                QStringLiteral("--%1 needs milliseconds from 1 to %2").arg(o.names().first()).arg(max));
            return false;
        }
        out = std::remove_reference_t<decltype(out)>(v);
        return true;
    };
    if (!milliseconds(timeout, 60000, settings.link.requestTimeout) ||
        !milliseconds(connectTimeout, 600000, settings.link.connectTimeout))
        return kExitUsage;
    // With no --match, the name is today's date in ISO form (YYYY-MM-DD).
    settings.matchName =
        parser.isSet(match) ? parser.value(match) : QDate::currentDate().toString(Qt::ISODate);

    board::TBoardSettings boardSettings;
    if (parser.isSet(board)) {
        QString error;
        if (!board::ParseBoardAddress(parser.value(board), boardSettings, error)) {
            PrintError("--board: " + error);
            return kExitUsage;
        }
    }
    if (parser.isSet(boardClients)) {
        bool ok = false;
        boardSettings.maxClients = parser.value(boardClients).toInt(&ok);
        if (!ok || boardSettings.maxClients < 1 || boardSettings.maxClients > 10000) {
            PrintError("--board-max-clients needs a number from 1 to 10000");
            return kExitUsage;
        }
    }

    // The start list is read and checked before the results store is opened. On any error it
    // prints every reported problem and exits without starting.
    std::vector<TStartEntry> entries;
    if (parser.isSet(startList)) {
        TStartListRead read = LoadStartList(parser.value(startList));
        if (!read.Ok()) {
            for (const std::string& e : read.errors)
                PrintError(AboutFile(parser.value(startList), QString::fromStdString(e)));
            PrintError("the start list was not loaded");
            return kExitFailed;
        }
        entries = std::move(read.entries);
    }

    QString error;
    auto store = TResultsStore::Open(ResultsPlace(parser.value(results)), error);
    if (!store) {
        PrintError(error);
        return kExitFailed;
    }
    // The engine takes ownership of the store.
    TRangeEngine engine(std::move(store), settings);
    const bool asJson = parser.isSet(json);
    // The redrawn table is used only when JSON is off and standard output is a terminal; piped
    // output gets plain messages instead.
    TRangeConsole console(engine, asJson, !asJson && IsTerminal(stdout));
    // The console is built before Restore and SetStartList, so any changes they raise already go
    // through OnChange to the output.
    engine.Restore();
    if (parser.isSet(startList) && !engine.SetStartList(std::move(entries), error)) {
        PrintError(error);
        return kExitFailed;
    }
    std::unique_ptr<board::TBoardServer> boardServer;
    std::unique_ptr<board::TBoardFeed> boardFeed;
    if (parser.isSet(board)) {
        boardServer = std::make_unique<board::TBoardServer>(boardSettings);
        if (!boardServer->Listen(error)) {
            PrintError("--board: " + error);
            return kExitFailed;
        }
        boardFeed = std::make_unique<board::TBoardFeed>(engine, *boardServer);
        // The board feed sees every change after the console has shown it.
        console.Also([feed = boardFeed.get()](const TRangeChange& change) { feed->Forward(change); });
        const QString url = boardServer->Url().toString();
        if (asJson)
            std::printf(
                "%s\n",
                nlohmann::ordered_json{{"event", "board"}, {"url", url.toStdString()}}.dump().c_str());
        else
            std::printf("Spectator board: %s\n", qPrintable(url));
        std::fflush(stdout);
    }
    // Targets are added only after the board is listening, so its feed receives the lanes as they
    // appear.
    const std::vector<TDiscoveredTarget> found = Discover(scope);
    if (!asJson) std::printf("Found %zu target(s)\n", found.size());
    for (const TDiscoveredTarget& t : found)
        engine.AddTarget(t);

    auto* app = QCoreApplication::instance();
    // Reading starts only after setup is complete, so the first command already finds the engine,
    // the targets and the board in place.
    ReadLines(
        app, [&console](std::string line) { console.Line(std::move(line)); }, [&console] { console.End(); });
    const int rc = QCoreApplication::exec();
    // Clearing the extra reader first stops changes raised during teardown from reaching the board
    // feed, which is destroyed before the console and the engine.
    console.Also({});
    return rc == 0 ? kExitOk : kExitFailed;
}

// Exports or lists stored matches without any targets or engine: it opens the store, picks one
// match and writes the requested formats.
int RunRangeResults(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption results = ResultsOption();
    const QCommandLineOption matchId{"match", "The match (default: the open one, else the newest).", "ID"};
    const QCommandLineOption list{"list", "List the matches of the store."};
    const QCommandLineOption csv{"csv", "Write the results as CSV to FILE.", "FILE"};
    const QCommandLineOption pdf{"pdf", "Write the results list as PDF to FILE.", "FILE"};
    const QCommandLineOption json{"json", "Print the results as one JSON document."};
    parser.addOptions({results, matchId, list, csv, pdf, json});
    if (auto exit = Parse(parser, args,
                          "Exports the results of a match from the results store, without a range: "
                          "--csv FILE, --pdf FILE or --json (or --list the matches)."))
        return *exit;
    // At least one action is required; --csv, --pdf and --json may be combined in one run.
    if (!parser.isSet(list) && !parser.isSet(csv) && !parser.isSet(pdf) && !parser.isSet(json)) {
        PrintError("give --csv FILE, --pdf FILE, --json or --list");
        return kExitUsage;
    }
    QString error;
    auto store = TResultsStore::Open(ResultsPlace(parser.value(results)), error);
    if (!store) {
        PrintError(error);
        return kExitFailed;
    }
    const auto matches = store->Matches();
    if (!matches) {
        PrintError(store->LastError());
        return kExitFailed;
    }
    if (parser.isSet(list)) {
        for (const TMatchRow& m : *matches)
            std::printf("%lld  %s  %s  relay %d%s\n", static_cast<long long>(m.id),
                        qPrintable(m.created.toString(Qt::ISODate)), m.name.c_str(), m.relay,
                        m.closed.isValid() ? ""
                        : m.relayRunning   ? "  (open, relay running)"
                                           : "  (open)");
        return kExitOk;
    }
    // The match is chosen in this order: an explicit --match number, else the open match, else the
    // first row returned by Matches.
    std::optional<int64_t> id;
    if (parser.isSet(matchId)) {
        bool ok = false;
        id = parser.value(matchId).toLongLong(&ok);
        if (!ok) {
            PrintError("--match needs a match number (--list shows them)");
            return kExitUsage;
        }
    } else if (const auto open = store->OpenMatch()) {
        id = open->id;
    } else if (!matches->empty()) {
        id = matches->front().id;
    }
    if (!id) {
        PrintError("the results store holds no match");
        return kExitFailed;
    }
    const auto loaded = LoadMatchResults(*store, *id, error);
    if (!loaded) {
        PrintError(error);
        return kExitFailed;
    }
    // Exports run in order CSV, PDF, JSON, and the first failure ends the command, so later
    // formats are not written.
    if (parser.isSet(csv) && !SaveResultsCsv(*loaded, parser.value(csv), error)) {
        PrintError(AboutFile(parser.value(csv), error));
        return kExitFailed;
    }
    if (parser.isSet(pdf) && !SaveResultsPdf(*loaded, parser.value(pdf), error)) {
        PrintError(AboutFile(parser.value(pdf), error));
        return kExitFailed;
    }
    if (parser.isSet(json)) std::printf("%s\n", ResultsJson(*loaded).dump(2).c_str());
    return kExitOk;
}

// Registers both subcommands under their command names with their one-line help texts.
const Registration kRange{
    {"range", "run a match on every lane at once (steps from standard input)", RunRange}};
const Registration kRangeResults{{"range results",
                                  "export a match's results from the results store (CSV, PDF, JSON)",
                                  RunRangeResults, true}};

}  // namespace
}  // namespace quorvalix::cli
