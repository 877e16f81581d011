// The match's results read from the store and written as CSV and JSON.

#include "range/results_export.h"

#include <QSaveFile>
#include <algorithm>
#include <string>

#include "base/csv_field.h"
#include "range/results_text.h"

namespace quorvalix::range {
namespace {

// Number of series columns: the longest event's.
size_t SeriesColumns(const TMatchResults& results) {
    // The widest event sets the count: events of 6 and 4 series give 6 columns, and the shorter
    // event's rows leave the last two empty. With no events the header has no series columns.
    size_t n = 0;
    for (const TEventRanking& r : results.events)
        n = std::max(n, size_t(SeriesCount(*r.event)));
    return n;
}

// Succeeds only when the device takes every byte; a short or failed write puts the device's
// errorString into error.
bool Write(QIODevice& out, const std::string& line, QString& error) {
    if (out.write(line.data(), qint64(line.size())) == qint64(line.size())) return true;
    error = out.errorString();
    return false;
}

nlohmann::ordered_json Points(const TRangeEvent& event, int points, int tenths) {
    // Events scored in tenths use the tenths value, so 1043 gives 104.3; other events give their
    // whole points as an integer.
    if (event.decimal) return tenths / 10.0;
    return points;
}

}  // namespace

// A lane outside the start list gives an empty span. Otherwise the span points into entries and
// holds only while this object and that vector stay unchanged.
std::span<const TScoredShot> TMatchResults::ShotsOf(int lane) const {
    const auto it = laneEntry.find(lane);
    if (it == laneEntry.end()) return {};
    return entries[it->second].shots;
}

std::optional<TMatchResults> LoadMatchResults(TResultsStore& store, int64_t matchId, QString& error) {
    TMatchResults results;
    auto match = store.Match(matchId);
    // Entries are read only when the match was found, so a missing match or either failed read
    // leaves the store's last error in error.
    auto entries = match ? store.Entries(matchId) : std::nullopt;
    if (!entries) {
        error = store.LastError();
        return std::nullopt;
    }
    results.match = std::move(*match);
    results.entries.reserve(entries->size());
    for (TStartEntry& e : *entries) {
        // The index is the entry's position before push_back; emplace keeps the first index should
        // a lane repeat.
        results.laneEntry.emplace(e.lane, results.entries.size());
        results.entries.push_back({.entry = std::move(e)});
    }
    // One pass in lane order; only the match shots of lanes in the start list are kept.
    const bool read = store.ForEachShot(matchId, [&results](const TStoredShot& s) {
        // Every row returns true so that the whole match is read. Each entry's shots keep the
        // store's order within their lane.
        if (s.sighting) return true;
        const auto it = results.laneEntry.find(s.lane);
        if (it != results.laneEntry.end()) results.entries[it->second].shots.push_back(ScoredShot(s));
        return true;
    });
    if (!read) {
        error = store.LastError();
        return std::nullopt;
    }
    // Ranking runs only after every entry has all its shots.
    results.events = RankEvents(results.entries);
    return results;
}

bool WriteResultsCsv(const TMatchResults& results, QIODevice& out, QString& error) {
    const size_t seriesColumns = SeriesColumns(results);
    // The header and every row use the same seriesColumns, so all lines have the same number of
    // fields.
    std::string line = "event,rank,bib,name,club";
    for (size_t i = 1; i <= seriesColumns; ++i)
        line += ",series " + std::to_string(i);
    line += ",total,inner tens,shots\r\n";
    if (!Write(out, line, error)) return false;
    for (const TEventRanking& ranking : results.events) {
        const TRangeEvent& event = *ranking.event;
        for (const TRankedEntry& r : ranking.entries) {
            line = CsvField(event.code) + ',' + std::to_string(r.rank) + ',' + CsvField(r.entry.bib) + ',' +
                   CsvField(r.entry.name) + ',' + CsvField(r.entry.club);
            for (size_t i = 0; i < seriesColumns; ++i)
                line += ',' + (i < r.score.series.size() ? SeriesText(event, r.score, i) : std::string());
            line += ',' + TotalText(event, r.score) + ',' + std::to_string(r.score.innerTens) + ',' +
                    std::to_string(r.score.shots) + "\r\n";
            if (!Write(out, line, error)) return false;
        }
    }
    return true;
}

bool SaveResultsCsv(const TMatchResults& results, const QString& path, QString& error) {
    // QSaveFile writes to a temporary file and replaces path only on commit, so any return before
    // commit leaves the existing file untouched. Each error is prefixed with the path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = path + ": " + file.errorString();
        return false;
    }
    if (!WriteResultsCsv(results, file, error)) {
        error = path + ": " + error;
        return false;
    }
    if (!file.commit()) {
        error = path + ": " + file.errorString();
        return false;
    }
    return true;
}

nlohmann::ordered_json ResultsJson(const TMatchResults& results) {
    const TMatchRow& m = results.match;
    nlohmann::ordered_json match = {{"id", m.id},
                                    {"name", m.name},
                                    {"created", m.created.toString(Qt::ISODateWithMs).toStdString()},
                                    {"closed", nullptr}};
    // An open match keeps closed as JSON null; created and closed are ISO dates with milliseconds.
    if (m.closed.isValid()) match["closed"] = m.closed.toString(Qt::ISODateWithMs).toStdString();
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    for (const TEventRanking& ranking : results.events) {
        const TRangeEvent& event = *ranking.event;
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        for (const TRankedEntry& r : ranking.entries) {
            nlohmann::ordered_json series = nlohmann::ordered_json::array();
            for (size_t i = 0; i < r.score.series.size(); ++i)
                series.push_back(Points(event, r.score.series[i], r.score.series10[i]));
            entries.push_back({{"rank", r.rank},
                               {"bib", r.entry.bib},
                               {"name", r.entry.name},
                               {"club", r.entry.club},
                               {"series", std::move(series)},
                               {"total", Points(event, r.score.total, r.score.total10)},
                               {"innerTens", r.score.innerTens},
                               {"shots", r.score.shots}});
        }
        events.push_back({{"event", std::string(event.code)},
                          {"name", std::string(event.name)},
                          {"decimal", event.decimal},
                          {"entries", std::move(entries)}});
    }
    return {{"match", std::move(match)}, {"events", std::move(events)}};
}

}  // namespace quorvalix::range
