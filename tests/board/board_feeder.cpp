// board-feeder: serves N synthetic lanes of the board's data contract, for the browser test and
// for looking at the page by hand. Prints the address to open as its first line, then takes
// commands on standard input, one per line:
//   shot LANE X Y SCORE     a shot at X, Y mm with its score ("10.4"); a match shot
//   link LANE STATE         live, connecting, reconnecting, refused or offline
//   quit
// Usage: board-feeder [--lanes N] [--board ADDR:PORT]   (default 8 lanes on 127.0.0.1, any port)

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "board/board_server.h"

namespace {

using nlohmann::json;
using quorvalix::board::TBoardServer;

// Lanes pick a name and a club by (lane - 1) modulo the array size, so lane 9 reuses the first
// name and lane 5 the first club. LaneObject and Rank use the same formula, so a tile and its
// results entry always agree.
const char* const kNames[] = {"Иванова Анна",   "Petrova Maria", "Сидоров Павел",   "Kuznetsov Ilya",
                              "Смирнова Ольга", "Popov Dmitry",  "Васильева Елена", "Sokolov Artem"};
const char* const kClubs[] = {"Динамо", "ЦСКА", "Spartak", "Локомотив"};

// One lane as the feeder holds it. link starts as "live" and awaySeconds stays 0 until a link
// command changes them.
struct TFeedLane {
    int lane = 0;
    std::string link = "live";
    // Shot objects in arrival order. The last one becomes lastShot, and their score strings feed
    // Total and InnerTens.
    json shots = json::array();
    int awaySeconds = 0;
};

class TFeeder {
  public:
    TFeeder(TBoardServer& server, int lanes) : fServer(server) {
        // Lanes are numbered 1 to lanes inclusive. Lane n is seeded with n % 4 + 1 shots whose
        // scores alternate 9.8 and 10.2: lane 3 gets four shots totalling 40.0, and lane 4 gets
        // one of 9.8.
        for (int n = 1; n <= lanes; ++n) {
            TFeedLane& lane = fLanes[n];
            lane.lane = n;
            // A few shots per lane to start with, so that every tile shows a group.
            for (int i = 0; i < n % 4 + 1; ++i)
                lane.shots.push_back(Shot(0.8 * i - 1.0, 0.5 * (n % 3) - 0.4 * i, i % 2 ? "10.2" : "9.8"));
        }
        // Every lane is sent once before any ranking. fRanks is still empty here, so each goes out
        // with rank 0.
        for (const auto& [n, lane] : fLanes)
            fServer.SetLane(LaneObject(lane));
        // With fRanks empty, std::exchange finds 0 for every lane, so this call sends every lane a
        // second time, now carrying its rank.
        Rank();
    }

    // One command line; false for "quit".
    bool Command(const std::string& line) {
        // Only the verb is read here. The lane number and arguments are read per verb below.
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        // n stays 0 for quit, for an empty line and for a rejected line, so nothing below is sent
        // for those.
        int n = 0;
        // A false return is what makes main stop the event loop.
        if (verb == "quit") return false;
        if (verb == "shot") {
            double x = 0, y = 0;
            std::string score;
            // A parse failure or an unknown lane number goes to Bad, which returns true, so a bad
            // line never ends the feeder. The score string is stored as typed.
            if (!(in >> n >> x >> y >> score) || !fLanes.count(n)) return Bad(line);
            fLanes[n].shots.push_back(Shot(x, y, score));
        } else if (verb == "link") {
            std::string state;
            if (!(in >> n >> state) || !fLanes.count(n)) return Bad(line);
            // The state string is stored as given and is not checked against the listed states
            // here.
            fLanes[n].link = state;
            // Any state other than "live" shows 12 seconds away. Going back to "live" resets it to
            // 0.
            fLanes[n].awaySeconds = state == "live" ? 0 : 12;
        } else if (!verb.empty()) {
            return Bad(line);
        }
        // The changed lane goes out first, still with its old rank. Rank then sends it again only
        // if its place moved.
        if (n) {
            fServer.SetLane(LaneObject(fLanes[n]));
            Rank();
        }
        return true;
    }

  private:
    // Every shot the feeder makes counts for the match, because sighting and miss are both false.
    static json Shot(double x, double y, const std::string& score) {
        return {{"x", x}, {"y", y}, {"score", score}, {"sighting", false}, {"miss", false}};
    }
    // Returning true keeps the feeder running after a line it could not read.
    static bool Bad(const std::string& line) {
        std::fprintf(stderr, "board-feeder: not understood: %s\n", line.c_str());
        return true;
    }
    // Sums the parsed score strings: seeded lane 1 has "9.8" and "10.2", so its total is 20.0.
    static double Total(const TFeedLane& lane) {
        double total = 0;
        for (const json& s : lane.shots)
            total += std::stod(s["score"].get<std::string>());
        return total;
    }
    // Counts shots scoring 10.3 or more. Seeded scores of 9.8 and 10.2 never count, so every lane
    // shows 0 until a shot like "10.4" arrives.
    static int InnerTens(const TFeedLane& lane) {
        return int(std::count_if(lane.shots.begin(), lane.shots.end(), [](const json& s) {
            return std::stod(s["score"].get<std::string>()) >= 10.3;
        }));
    }
    // One decimal place, so a total of 30 becomes "30.0".
    static std::string Fixed(double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", v);
        return text;
    }

    // Builds the full engine-side lane object, including fields the spectator side may filter out.
    // The rank is read with count and at because this method is const; a lane not yet ranked shows
    // 0. Only a "refused" link gets a non-empty reason, and lastShot is null while the lane has no
    // shots.
    json LaneObject(const TFeedLane& lane) const {
        const int n = lane.lane;
        json o = {{"lane", n},
                  {"serial", "00112233445566" + std::to_string(10 + n)},
                  {"link", lane.link},
                  {"awaySeconds", lane.awaySeconds},
                  {"reason", lane.link == "refused" ? "another serial answers" : ""},
                  {"firmware", 17},
                  {"lamps", "green"},
                  {"bib", std::to_string(100 + n)},
                  {"name", kNames[(n - 1) % std::size(kNames)]},
                  {"club", kClubs[(n - 1) % std::size(kClubs)]},
                  {"event", "AR60"},
                  {"face", "AR10"},
                  {"decimal", true},
                  {"matchShots", 60},
                  {"relay", 1},
                  {"phase", 0},
                  {"mode", "match"},
                  {"fired", lane.shots.size()},
                  {"total", Fixed(Total(lane))},
                  {"innerTens", InnerTens(lane)},
                  {"rank", fRanks.count(n) ? fRanks.at(n) : 0},
                  {"lastShot", lane.shots.empty() ? json(nullptr) : lane.shots.back()},
                  {"shots", lane.shots}};
        return o;
    }

    // Ranks by total; a lane whose rank moved is sent again.
    void Rank() {
        // Pointers into the map stay valid for this call because std::map nodes do not move.
        std::vector<const TFeedLane*> order;
        for (const auto& [n, lane] : fLanes)
            order.push_back(&lane);
        // Sorts by total, descending. stable_sort keeps map order on ties, so ranks are ordinal.
        // The seeded eight lanes end up ranked in the order 3, 7, 2, 6, 1, 5, 4, 8, with lane 3
        // ahead of lane 7 at 40.0 each.
        std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return Total(*a) > Total(*b); });
        json entries = json::array();
        for (size_t i = 0; i < order.size(); ++i) {
            const TFeedLane& lane = *order[i];
            const int rank = int(i) + 1;
            // std::exchange creates the entry on first sight and stores the new rank before
            // LaneObject reads it. So a lane whose place moved is resent carrying its new rank.
            if (std::exchange(fRanks[lane.lane], rank) != rank) fServer.SetLane(LaneObject(lane));
            // The series holds one element, equal to the total.
            entries.push_back({{"rank", rank},
                               {"lane", lane.lane},
                               {"bib", std::to_string(100 + lane.lane)},
                               {"name", kNames[(lane.lane - 1) % std::size(kNames)]},
                               {"club", kClubs[(lane.lane - 1) % std::size(kClubs)]},
                               {"series", {Fixed(Total(lane))}},
                               {"total", Fixed(Total(lane))},
                               {"innerTens", InnerTens(lane)},
                               {"shots", lane.shots.size()}});
        }
        // The whole results document is replaced on every call, as one AR60 event holding every
        // lane.
        fServer.SetResults({{"events",
                             {{{"event", "AR60"},
                               {"name", "10 m air rifle, 60 shots"},
                               {"nameRu", "Пневматическая винтовка 10 м, 60 выстрелов"},
                               {"decimal", true},
                               {"entries", entries}}}}});
    }

    TBoardServer& fServer;
    // Lanes keyed by lane number. Command checks membership before touching an entry, so commands
    // never add lanes.
    std::map<int, TFeedLane> fLanes;
    // Lane number to the rank last sent for that lane.
    std::map<int, int> fRanks;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    quorvalix::board::TBoardSettings settings;
    int lanes = 8;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        QString error;
        // QString::toInt gives 0 for a value that is not a number, so "--lanes x" is clamped up to
        // 1 lane.
        if (args[i] == QLatin1String("--lanes") && i + 1 < args.size()) {
            lanes = std::clamp(args[++i].toInt(), 1, quorvalix::board::kMaxBoardLane);
        } else if (args[i] == QLatin1String("--board") && i + 1 < args.size()) {
            // On success the address and port are written into settings. An unusable value exits
            // with status 2.
            if (!quorvalix::board::ParseBoardAddress(args[++i], settings, error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 2;
            }
        } else {
            // Any other argument, including an option with no value after it, prints the usage and
            // exits with status 2.
            std::fprintf(stderr, "usage: board-feeder [--lanes N] [--board ADDR:PORT]\n");
            return 2;
        }
    }
    TBoardServer server(settings);
    QString error;
    // A port that cannot be taken exits with status 1, before any lane exists.
    if (!server.Listen(error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // The feeder seeds its lanes before the address is printed, so whoever reads the first line
    // finds lanes already being served.
    TFeeder feeder(server, lanes);
    std::printf("%s\n", qPrintable(server.Url().toString()));
    // stdout to a pipe is block-buffered. Without the flush, a test reading the first line would
    // wait.
    std::fflush(stdout);

    // Lets the Qt event loop react to input on standard input while the server keeps running.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // read returns 0 at end of input and a negative value on error. Both quit, and any partial
        // line left in pending is dropped.
        if (n <= 0) {  // end of input
            app.quit();
            return;
        }
        // A read may end in the middle of a line, so bytes are kept until a newline completes it.
        pending.append(buffer, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // After quit, lines still waiting in pending are not run.
            if (!feeder.Command(line)) {
                app.quit();
                return;
            }
        }
    });
    return app.exec();
}
