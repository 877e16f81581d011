#pragma once

// The results of a match as they leave the program: the ranking of each event as CSV, as one
// JSON document and as a PDF results list with each shooter's face and group. Read from the
// results store on the calling thread (the store's own); the texts are English, as the command
// line's.

#include <QIODevice>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

#include "range/ranking.h"
#include "range/results_store.h"

namespace quorvalix::range {

// One match's results: the ranking of every event and, for the faces drawn, each entry's match
// shots (sighting shots are never kept here).
struct TMatchResults {
    TMatchRow match;
    std::vector<TEventRanking> events;
    std::vector<TEntryShots> entries;           // in start-list order
    std::unordered_map<int, size_t> laneEntry;  // lane -> index in entries

    // The match shots of the entry on the lane, in the order they were fired.
    std::span<const TScoredShot> ShotsOf(int lane) const;
};

// Ranks the match from the store: its entries, and its shots read once in lane order.
std::optional<TMatchResults> LoadMatchResults(TResultsStore& store, int64_t matchId, QString& error);

// One line per ranked entry, events in the order of the event table: event, rank, bib, name,
// club, one column per series of ten (as many as the longest event has), total, inner tens,
// shots. Series and totals in tenths ("104.3") where the event is scored in tenths. Lines end in
// CR LF; every field goes through CsvField.
bool WriteResultsCsv(const TMatchResults& results, QIODevice& out, QString& error);
// The same into a file that appears only whole.
bool SaveResultsCsv(const TMatchResults& results, const QString& path, QString& error);

// {"match": {"id", "name", "created", "closed"}, "events": [{"event", "name", "decimal",
// "entries": [{"rank", "bib", "name", "club", "series", "total", "innerTens", "shots"}]}]};
// series and totals of events in tenths are numbers with tenths (104.3).
nlohmann::ordered_json ResultsJson(const TMatchResults& results);

// An A4 results list: per event a title, a table (rank, bib, name, club, series, total, inner
// tens) and each shooter's face with the group drawn on it, over as many pages as needed. Needs a
// QGuiApplication (fonts); the file appears only whole.
bool SaveResultsPdf(const TMatchResults& results, const QString& path, QString& error);
// The same pages painted on any paged device (a printer) by a painter begun on it; sizes follow
// the device's resolution.
void PaintResults(const TMatchResults& results, QPagedPaintDevice& device, QPainter& painter);

}  // namespace quorvalix::range
