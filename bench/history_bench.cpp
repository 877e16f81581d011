// The update history at the size of years of use: writes a history of 200,000 attempts itself,
// then prints how long the history window takes to show its table, the process's resident
// memory with the window open and after scrolling to the end, how long a filter by serial takes
// to show its rows, and the peak memory of `quorvalix-cli history --json` printing every row and
// of `history export --csv`. Goals: table shown in under 0.5 s, process under 100 MB, filter
// under 100 ms, --json under 40 MB.
//
// Usage: bench_history [ROWS]

#include <QApplication>
#include <QHeaderView>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>

#include "app/history_table_model.h"
#include "app/history_window.h"
#include "bench/bench_support.h"
#include "history/history_store.h"

namespace quorvalix {
namespace {

using bench::Now;

constexpr const char* kSerials[] = {"0A1B2C3D4E5F6071", "0A1B2C3D4E5F6072", "0A1B2C3D4E5F6073",
                                    "0A1B2C3D4E5F6074", "0A1B2C3D4E5F6075", "0A1B2C3D4E5F6076",
                                    "0A1B2C3D4E5F6077", "0A1B2C3D4E5F6078"};

// Rows as the updates write them, in one transaction (one commit per row would take minutes).
bool WriteRows(const QString& path, int rows) {
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench-seed");
        db.setDatabaseName(path);
        ok = db.open() && db.transaction();
        QSqlQuery q(db);
        q.prepare(
            "INSERT INTO attempts (started, finished, program, program_version, pid, host, serial, ssid, "
            "address, lane, hardware, firmware_before, image_version, image_md5, image_source, image_size, "
            "block_size, bytes_sent, seconds, attempt, result, reason, status_name, firmware_after) VALUES "
            "(:started, :finished, 'quorvalix-cli', '1.0.0', 4242, 'bench', :serial, :ssid, "
            "'192.168.1.40:5000', "
            ":lane, 1, 6, 18, '0123456789abcdef0123456789abcdef', '/home/range/firmware/target-18.fw', "
            "262144, "
            "512, :bytes, 41.7, 1, :result, :reason, :status, :after)");
        const QDateTime first(QDate(2020, 1, 1), QTime(8, 0), Qt::UTC);
        for (int i = 0; ok && i < rows; ++i) {
            const bool failed = i % 10 == 0;
            const char* serial = kSerials[i % std::size(kSerials)];
            q.bindValue(":started", history::StoredTime(first.addSecs(600LL * i)));
            q.bindValue(":finished", history::StoredTime(first.addSecs(600LL * i + 42)));
            q.bindValue(":serial", serial);
            q.bindValue(":ssid", QStringLiteral("VELTO_%1").arg(serial + 8));
            q.bindValue(":lane", i % 40);
            q.bindValue(":bytes", failed ? 5120 : 262144);
            q.bindValue(":result", failed ? "failed" : "ok");
            q.bindValue(":reason", failed ? "Ошибка записи прошивки at offset 5120 (VR_TIMEOUT)" : "");
            q.bindValue(":status", failed ? "VR_TIMEOUT" : "");
            q.bindValue(":after", failed ? QVariant(QMetaType(QMetaType::Int)) : QVariant(18));
            ok = q.exec();
            if (!ok) std::fprintf(stderr, "insert: %s\n", qPrintable(q.lastError().text()));
        }
        ok = ok && db.commit();
    }
    QSqlDatabase::removeDatabase("bench-seed");
    return ok;
}

double ResidentMb() {
    const auto stats = platform::CurrentProcessStats();
    return stats ? double(stats->residentKb) / 1024 : -1;
}

// Waits until the table has its count and the rows it asked for; seconds taken, -1 on time-out.
double WaitShown(THistoryWindow& w, double since) {
    const bool shown = bench::WaitUntil(
        [&] { return w.Model->Settled() && (w.Model->rowCount() == 0 || w.Model->Row(0)); }, 30000);
    return shown ? Now() - since : -1;
}

// Peak resident memory of quorvalix-cli running args, measured by GNU time; -1 when unknown.
double CliPeakMb(const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(
        "/usr/bin/time",
        QStringList{"-f", "%M", QCoreApplication::applicationDirPath() + "/../tools/quorvalix-cli"} + args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return -1;
    const QList<QByteArray> lines = p.readAllStandardError().trimmed().split('\n');
    bool ok = false;
    const double kb = lines.isEmpty() ? 0 : lines.last().toDouble(&ok);
    return ok ? kb / 1024 : -1;
}

}  // namespace
}  // namespace quorvalix

int main(int argc, char** argv) {
    using namespace quorvalix;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    {
        history::THistoryStore store(path);
        if (!store.Usable()) return 1;
    }
    double t = Now();
    if (!WriteRows(path, rows)) return 1;
    std::printf("history of %d rows written in %.1f s\n", rows, Now() - t);

    history::THistoryStore store(path);
    const double before = ResidentMb();
    t = Now();
    auto window = std::make_unique<THistoryWindow>(&store);
    window->show();
    const double open = WaitShown(*window, t);
    std::printf("window table shown:        %7.3f s   (goal < 0.5 s)\n", open);
    std::printf(
        "resident memory:           %7.1f MB before the window, %.1f MB with it open (goal < 100 MB)\n",
        before, ResidentMb());

    t = Now();
    window->Table->scrollToBottom();
    bench::WaitUntil([&] { return window->Model->Settled() && window->Model->Row(rows - 1); }, 30000);
    std::printf("scrolled to the oldest row: %6.3f s, resident memory %.1f MB\n", Now() - t, ResidentMb());

    t = Now();
    window->edtSerial->setText(kSerials[3]);
    const double filter = WaitShown(*window, t);
    std::printf("filter by serial shown:    %7.3f s   (goal < 0.1 s), %lld rows\n", filter,
                (long long)window->Model->Count().value_or(-1));

    t = Now();
    window->edtSerial->clear();
    window->Table->sortByColumn(10, Qt::AscendingOrder);  // by reason: no index, a sort in SQL
    const double sorted = WaitShown(*window, t);
    std::printf("sort by an unindexed column: %5.3f s\n", sorted);
    window.reset();

    const double json = CliPeakMb({"history", "--json", "--history", path});
    std::printf("history --json, every row: %7.1f MB peak   (goal < 40 MB)\n", json);
    const double csv = CliPeakMb({"history", "export", "--csv", dir.filePath("all.csv"), "--history", path});
    std::printf("history export --csv:      %7.1f MB peak\n", csv);
    return 0;
}
