// Reads arbitrary bytes as a range results file: the store's look at what the file holds and its
// layout migration, then everything the restore after a restart and the exports read: the open
// match, its relays, lanes, entries and shots, ranked and written as CSV and JSON.
// Seed: seeds/range_results_file/match_v1, a layout-1 file with one open match of three entries,
// a running relay, two lane targets and shots of both kinds (one a miss without a position).
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "range/results_export.h"
#include "range/results_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_range_results_file";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    const QString path = dir.filePath("range.sqlite");
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + suffix);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    using namespace quorvalix::range;
    QString error;
    auto store = TResultsStore::Open({path}, error);
    if (!store) return 0;
    const auto open = store->OpenMatch();
    (void)store->Matches();
    if (!open) return 0;
    (void)store->Relays(open->id);
    (void)store->LaneTargets(open->id);
    (void)store->CountShots(open->id);
    if (const auto lanes = store->LaneTargets(open->id); lanes && !lanes->empty())
        (void)store->ShotsOf(open->id, lanes->front().lane);
    if (const auto results = LoadMatchResults(*store, open->id, error)) {
        QBuffer csv;
        csv.open(QIODevice::WriteOnly);
        (void)WriteResultsCsv(*results, csv, error);
        (void)ResultsJson(*results).dump();
    }
    return 0;
}
