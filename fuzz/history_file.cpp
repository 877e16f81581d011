// Reads arbitrary bytes as an update history file: the store's look at what the file holds, its
// layout migration and the marking of dead writers' rows, then every row read back, counted and
// written as CSV, as the window and the command line read a history they were pointed at.
// Seed: seeds/history_file/history_v2, a layout-2 history of two rows (one failed with a reason
// that needs quoting, one left running by a dead writer).
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "history/history_csv.h"
#include "history/history_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_history_file";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + suffix);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    using namespace quorvalix::history;
    THistoryStore store(path);
    if (!store.Usable()) return 0;
    THistoryConnection connection(store);
    (void)connection.Count({});
    (void)ToCsv(connection.Query({.limit = 100}));
    (void)connection.Query({.serial = "VELTO_0A1B2C3D", .failedOnly = true, .order = TAttemptOrder::Target});
    return 0;
}
