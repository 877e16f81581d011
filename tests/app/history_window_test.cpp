// The window's update history: the single-target update writes its attempt, the panel shows the
// selected target's last one, and the "История обновлений" window lists, sorts and filters them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <functional>
#include <iostream>

#include "app/history_window.h"
#include "app/main_form.h"
#include "history/history_store.h"
#include "history/history_writer.h"
#include "tests/app/window_test_support.h"
#include "update/update_image.h"

namespace quorvalix {
namespace {

using test::GuiApp;

using history::TAttemptResult;
using history::TAttemptRow;

constexpr const char* kSerial = "0A1B2C3D4E5F6071";

TSerialNum SerialOf(const char* hex) {
    TSerialNum serial{};
    serial.FromHex(hex);
    return serial;
}

class WindowHistory : public ::testing::Test {
  public:
    void SetUp() override {
        GuiApp();
        ASSERT_TRUE(dir.isValid());
        historyPath = dir.filePath("history.sqlite");
        accessKeys = test::PrivateCopy(dir, "pirox-access-keys.json");
        firmwareKey = test::PrivateCopy(dir, "firmware-test-key.json");
        ASSERT_TRUE(searchSink.bind(QHostAddress::AnyIPv4, 0));
    }

    void StartForm() {
        TForm1Options options;
        options.scope = {0x7FFFFFFF};
        options.discoveryPort = searchSink.localPort();
        options.accessKeysFile = accessKeys.toStdString();
        options.historyFile = historyPath.toStdString();
        form = std::make_unique<TForm1>(options);
        form->ShowError = [this](const QString& text) { errors.push_back(text.toStdString()); };
        form->show();
        QApplication::processEvents();
    }

    // The simulated target, listed and connected over its stream link.
    void StartConnected(QStringList simArgs) {
        simArgs << "--keys" << accessKeys << "--serial" << kSerial << "--lane"
                << "7"
                << "--fw"
                << "6" << test::TSimProcess::LoopbackArgs();
        if (!simArgs.removeAll("--no-firmware-key")) simArgs << "--firmware-key" << firmwareKey;
        ASSERT_TRUE(sim.Start(simArgs));
        StartForm();
        const nlohmann::json answer = {
            {"VID", 4644},        {"PID", 61440},       {"Serial", kSerial}, {"Ip", "127.0.0.1"},
            {"TcpPort", sim.tcp}, {"UdpPort", sim.udp}, {"HW", 1},           {"FW", 6},
            {"Lane", 7}};
        form->FinderFoundEx(form->Finder(), answer.dump());
        const QRect rect = form->ListBox1->visualRect(form->Model->index(0));
        QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseClick(form->btnConnect, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return form->Devices()[0]->Device->Connected() && form->lAddress->text().contains("TCP"); },
            5000));
    }

    // The rows once the window's writer has written what it was given.
    std::vector<TAttemptRow> Rows(const history::THistoryFilter& filter = {}) {
        form->HistoryWriter()->Flush();
        QApplication::processEvents();  // the panel line follows the writes
        history::THistoryConnection c(*form->History());
        return c.Query(filter);
    }

    void Reconnect() {
        QTest::mouseClick(form->btnDisconnect, Qt::LeftButton);
        QTest::mouseClick(form->btnConnect, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Devices()[0]->Device->Connected(); }, 5000));
    }

    QTemporaryDir dir;
    QString historyPath, accessKeys, firmwareKey;
    QUdpSocket searchSink;
    test::TSimProcess sim;
    std::unique_ptr<TForm1> form;
    std::vector<std::string> errors;
};

TEST_F(WindowHistory, SingleUpdateWritesItsAttemptAndThePanelShowsIt) {
    StartConnected({});
    EXPECT_EQ(form->lHistory->text(), "");  // nothing recorded yet
    QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
    ASSERT_TRUE(errors.empty());
    const auto rows = Rows();
    // The target accepted the image; only the target itself can say how the update ended.
    ASSERT_EQ(rows.size(), 1u);
    const TAttemptRow& r = rows[0];
    EXPECT_EQ(r.start.program, "quorvalix");
    EXPECT_EQ(r.start.serial, kSerial);
    EXPECT_EQ(r.start.ssid, SerialOf(kSerial).ToSsid());
    EXPECT_EQ(r.start.lane, 7);
    EXPECT_EQ(r.start.hardware, 1);
    EXPECT_EQ(r.start.firmwareBefore, 6);
    EXPECT_EQ(r.start.imageVersion, 18);
    // Named and digested as every other update path names and digests the carried image.
    update::TUpdateImage carried;
    ASSERT_FALSE(update::LoadUpdateImage({}, carried));
    EXPECT_EQ(r.start.imageMd5, carried.md5);
    EXPECT_EQ(r.start.imageSource, carried.source);
    EXPECT_EQ(r.start.blockSize, 512);
    EXPECT_EQ(r.outcome.result, TAttemptResult::Unconfirmed);
    EXPECT_EQ(r.outcome.bytesSent, 262144u);
    // The panel's new line, below the others, which keep their texts.
    const QString expected = QStringLiteral("Обновление %1: 6 → 18, не подтверждено")
                                 .arg(r.start.started.toLocalTime().toString("dd.MM.yy HH:mm"));
    EXPECT_EQ(form->lHistory->text(), expected);
    EXPECT_GT(form->lHistory->y(), form->btnConnect->geometry().bottom());
    EXPECT_FALSE(r.outcome.otaResult);

    // Reached again after its restart, the target tells how the update ended.
    QTest::mouseClick(form->btnConnect, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Devices()[0]->Device->Connected(); }, 5000));
    const auto after = Rows();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].outcome.result, TAttemptResult::Ok);
    EXPECT_TRUE(form->lHistory->text().endsWith(": 6 → 18, успешно")) << form->lHistory->text().toStdString();
    EXPECT_EQ(after[0].outcome.otaStatus, 0xFFFFFFFFu);
    EXPECT_EQ(after[0].outcome.otaResult, 0x12241224u);
    EXPECT_EQ(after[0].outcome.firmwareAfter, 18);
}

TEST_F(WindowHistory, AFailedUpdateIsRecordedWithItsReasonAndStatus) {
    StartConnected(
        {"--fault-code", "251", "--fault-index", "2", "--fault-skip", "3", "--fault-status", "-1"});
    QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
    EXPECT_EQ(errors, std::vector<std::string>{"Ошибка записи прошивки"});
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome.result, TAttemptResult::Failed);
    EXPECT_EQ(rows[0].outcome.reason, "Ошибка записи прошивки");
    EXPECT_EQ(rows[0].outcome.statusName, "VR_FAILED");
    EXPECT_EQ(rows[0].outcome.bytesSent, 3u * 512);
    EXPECT_TRUE(form->lHistory->text().endsWith("ошибка")) << form->lHistory->text().toStdString();
    // The target's report after a reconnect belongs to an earlier update, not to this cut-short one.
    Reconnect();
    EXPECT_FALSE(Rows()[0].outcome.otaResult);
}

// The target took the image, restarted, and says the update failed (or runs its old version): the
// unconfirmed row becomes a failure, which the failed-only view lists.
void ExpectFailedAfterTheRestart(WindowHistory& t, const char* afterRestart, const char* reason) {
    t.StartConnected({"--after-restart", afterRestart});
    QTest::mouseClick(t.form->btnUpdate, Qt::LeftButton);
    EXPECT_TRUE(t.errors.empty());
    ASSERT_EQ(t.Rows().at(0).outcome.result, TAttemptResult::Unconfirmed);
    EXPECT_TRUE(t.Rows({.failedOnly = true}).empty());
    t.Reconnect();
    const auto rows = t.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome.result, TAttemptResult::Failed);
    EXPECT_EQ(rows[0].outcome.reason, reason);
    EXPECT_EQ(rows[0].outcome.firmwareAfter, 6);
    EXPECT_EQ(t.Rows({.failedOnly = true}).size(), 1u);
}

TEST_F(WindowHistory, AFailedOutcomeAfterTheRestartMakesTheAttemptFailed) {
    ExpectFailedAfterTheRestart(*this, "failed-outcome",
                                "Ошибка верификации прошивки: verification error (0xFFFFFFFF:0x80000002)");
}

TEST_F(WindowHistory, TheOldVersionAfterTheRestartMakesTheAttemptFailed) {
    ExpectFailedAfterTheRestart(*this, "old-version", "target runs firmware 6 after the update, expected 18");
}

// A row whose address another target holds now: the update is refused before anything is sent.
TEST_F(WindowHistory, AnotherTargetAtTheRowsAddressIsNotUpdated) {
    StartConnected({"--link-serial", "0A1B2C3D4E5F6099"});
    QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
    const QString address = QString::fromStdString(form->Devices()[0]->Device->HardwareAddress());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(QString::fromStdString(errors[0]),
              QStringLiteral("По адресу %1 отвечает другая мишень: серийный номер %2, ожидался %3. "
                             "Обновление не начато.")
                  .arg(address, QString::fromStdString(SerialOf("0A1B2C3D4E5F6099").ToSsid()),
                       QString::fromStdString(SerialOf(kSerial).ToSsid())));
    EXPECT_TRUE(sim.Requests("BeginOta").empty());
    EXPECT_TRUE(Rows().empty());
}

// A request of the link went unanswered (here the update result read when the link opened): a late
// answer could pass for a block's, so the update waits for a fresh link.
TEST_F(WindowHistory, ALinkWithAnUnansweredRequestIsNotUpdatedUntilReconnected) {
    StartConnected({"--fault-code", "251", "--fault-index", "6", "--fault-count", "1", "--drop"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.Requests("GetOtaResult").size() == 1; }, 5000));
    QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "Мишень ответила не по порядку: запрос остался без ответа или пришёл лишний ответ. "
              "Отключитесь, подключитесь снова и повторите обновление.");
    EXPECT_TRUE(sim.Requests("BeginOta").empty());
    Reconnect();
    QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(sim.Requests("EndOta").size(), 1u);
}

// Another program holds the history file: the window goes on answering, the link closes one second
// after the end request as always, and the attempt is written once the file is free.
TEST_F(WindowHistory, ABusyHistoryNeverHoldsTheWindow) {
    StartConnected({});
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other-program");
    other.setDatabaseName(historyPath);
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(QSqlQuery(other).exec("BEGIN EXCLUSIVE"));
    // The window thread's longest stretch without running its event loop.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    sinceTick.start();
    tick.start(10);
    bool released = false;
    QTimer::singleShot(3000, [&] { released = QSqlQuery(other).exec("ROLLBACK"); });
    QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
    tick.stop();
    std::cout << "[ measured ] longest time the window did not answer during the update: " << longest
              << " ms\n";
    EXPECT_LT(longest, 1000);  // the history's busy wait is 5000 ms
    const auto end = sim.Requests("EndOta");
    ASSERT_EQ(end.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Devices()[0]->Device->Connected(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return released; }, 10000));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome.result, TAttemptResult::Unconfirmed);
    other.close();
    other = {};
    QSqlDatabase::removeDatabase("other-program");
}

TEST_F(WindowHistory, HistoryWindowSortsFiltersAndIsPhotographed) {
    StartForm();
    {
        history::THistoryConnection c(*form->History());
        struct Seed {
            const char* serial;
            int lane, day, before, after;
            TAttemptResult result;
            const char* reason;
        };
        const Seed seeds[] = {
            {"0A1B2C3D4E5F6071", 12, 1, 5, 6, TAttemptResult::Ok, ""},
            {"0A1B2C3D4E5F6072", 3, 2, 6, 0, TAttemptResult::Failed,
             "Ошибка записи прошивки at offset 5120 (VR_TIMEOUT)"},
            {"0A1B2C3D4E5F6073", 7, 3, 6, 18, TAttemptResult::Ok, ""},
            {"0A1B2C3D4E5F6072", 3, 4, 6, 0, TAttemptResult::Interrupted,
             "the program ended before the update finished"},
            {"0A1B2C3D4E5F6072", 3, 5, 6, 18, TAttemptResult::Ok, ""},
        };
        for (const Seed& s : seeds) {
            history::TAttemptStart start;
            start.started = QDateTime(QDate(2026, 12, s.day), QTime(21, 0), Qt::UTC);
            start.program = s.day % 2 ? "quorvalix-cli" : "quorvalix";
            start.serial = s.serial;
            start.ssid = SerialOf(s.serial).ToSsid();
            start.address = "127.0.0.1:5003";
            start.lane = s.lane;
            start.firmwareBefore = s.before;
            start.imageVersion = 18;
            start.blockSize = 512;
            history::TAttemptOutcome o;
            o.result = s.result;
            o.reason = s.reason;
            o.finished = start.started.addSecs(42);
            o.seconds = 41.7;
            o.bytesSent = s.result == TAttemptResult::Ok ? 262144 : 5120;
            if (s.after) o.firmwareAfter = s.after;
            ASSERT_TRUE(c.Finish(std::nullopt, start, o));
        }
    }
    QTest::mouseClick(form->btnHistory, Qt::LeftButton);
    THistoryWindow* w = form->HistoryWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "История обновлений");
    const auto column = [&](int c) { return test::HistoryColumn(*w, c); };
    constexpr int kLane = 4, kResult = 9;
    // Newest first.
    EXPECT_EQ(column(kLane), (QStringList{"3", "3", "7", "3", "12"}));
    EXPECT_EQ(column(kResult), (QStringList{"успешно", "прервано", "успешно", "ошибка", "успешно"}));

    struct Case {
        const char* name;
        std::function<void()> set;
        QStringList lanes;
    };
    const Case cases[] = {
        {"failed only", [&] { w->chkFailed->setChecked(true); }, {"3", "3"}},
        {"and a serial", [&] { w->edtSerial->setText("0a1b2c3d4e5f6071"); }, {}},
        {"serial alone", [&] { w->chkFailed->setChecked(false); }, {"12"}},
        {"lane",
         [&] {
             w->edtSerial->clear();
             w->edtLane->setText("7");
         },
         {"7"}},
        {"since a date",
         [&] {
             w->edtLane->clear();
             w->edtSince->setDate(QDate(2026, 12, 3));
             w->chkSince->setChecked(true);
         },
         {"3", "3", "7"}},
        {"no filter", [&] { w->chkSince->setChecked(false); }, {"3", "3", "7", "3", "12"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        EXPECT_EQ(column(kLane), c.lanes);
    }
    // Sorting by a column sorts numbers as numbers.
    w->Table->sortByColumn(kLane, Qt::AscendingOrder);
    EXPECT_EQ(column(kLane), (QStringList{"3", "3", "3", "7", "12"}));
    w->Table->sortByColumn(THistoryWindow::kStartedColumn, Qt::DescendingOrder);

    w->resize(1280, 300);
    QApplication::processEvents();
    test::HistoryColumn(*w, 0);  // the rows read before the picture is taken
    const QString shots = QStringLiteral(QUORVALIX_BINARY_DIR "/artifacts/history");
    QDir().mkpath(shots);
    EXPECT_TRUE(w->grab().save(shots + "/history_window.png"));
    // The panel with a target selected and its last update on the new line.
    const nlohmann::json answer = {{"VID", 4644},       {"PID", 61440}, {"Serial", "0A1B2C3D4E5F6072"},
                                   {"Ip", "127.0.0.1"}, {"TcpPort", 1}, {"UdpPort", 0},
                                   {"HW", 1},           {"FW", 18},     {"Lane", 3}};
    form->FinderFoundEx(form->Finder(), answer.dump());
    form->ListBox1->setCurrentIndex(form->Model->index(0));
    QApplication::processEvents();
    EXPECT_TRUE(form->lHistory->text().endsWith(": 6 → 18, успешно")) << form->lHistory->text().toStdString();
    // The whole line is on the window, not cut at its right edge.
    const int left = form->lHistory->mapTo(form.get(), QPoint(0, 0)).x();
    EXPECT_LE(left + QFontMetrics(form->lHistory->font()).horizontalAdvance(form->lHistory->text()),
              form->width());
    EXPECT_TRUE(form->grab().save(shots + "/panel_last_update.png"));
}

// Only the programs' own default file is moved aside; a file the user named stays as it is.
TEST_F(WindowHistory, AStoreThatWasNotADatabaseIsSaidOnThePanel) {
    const QByteArray garbage = QByteArray("not a database\n").repeated(100);
    struct Case {
        const char* name;
        bool named;
        bool usable;
        const char* said;
    };
    const Case cases[] = {
        {.name = "named with --history", .named = true, .usable = false, .said = "it is not a database"},
        {.name = "at the default path", .named = false, .usable = true, .said = "moved aside"},
    };
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        const QString stateDir = dir.filePath(c.name);
        historyPath = c.named ? dir.filePath("named.sqlite") : stateDir + "/quorvalix/history.sqlite";
        QDir().mkpath(QFileInfo(historyPath).absolutePath());
        QFile f(historyPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
        f.close();
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateDir));
        const QString named = historyPath;
        if (!c.named) historyPath.clear();
        StartForm();
        qputenv("XDG_STATE_HOME", state);
        EXPECT_EQ(form->History()->Usable(), c.usable);
        EXPECT_TRUE(form->lHistory->text().contains(c.said)) << form->lHistory->text().toStdString();
        // The named file is left exactly as it was; the default one was replaced by a new history.
        QFile kept(named);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll() == garbage, c.named);
    }
}

// A history of thousands of rows: the table reads them page by page, the count comes from SQL,
// scrolling to the end shows the oldest row, and a filter with a sort shows the right rows in the
// right order.
TEST_F(WindowHistory, ALongHistoryIsReadPageByPage) {
    constexpr int kRows = 5000;
    const char* serials[] = {"0A1B2C3D4E5F6071", "0A1B2C3D4E5F6072", "0A1B2C3D4E5F6073", "0A1B2C3D4E5F6074"};
    const QDateTime first(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    const auto lane = [](int i) { return (i * 7) % 13; };
    StartForm();
    {
        // One transaction: a row per commit would take minutes.
        const QString name = "seed-long-history";
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(form->History()->Path());
            ASSERT_TRUE(db.open());
            ASSERT_TRUE(db.transaction());
            QSqlQuery q(db);
            q.prepare(
                "INSERT INTO attempts (started, finished, program, program_version, pid, serial, lane, "
                "result) "
                "VALUES (:started, :finished, 'quorvalix-cli', '1', 1, :serial, :lane, 'ok')");
            for (int i = 0; i < kRows; ++i) {
                q.bindValue(":started", history::StoredTime(first.addSecs(60 * i)));
                q.bindValue(":finished", history::StoredTime(first.addSecs(60 * i + 30)));
                q.bindValue(":serial", serials[i % 4]);
                q.bindValue(":lane", lane(i));
                ASSERT_TRUE(q.exec());
            }
            ASSERT_TRUE(db.commit());
        }
        QSqlDatabase::removeDatabase(name);
    }
    QTest::mouseClick(form->btnHistory, Qt::LeftButton);
    THistoryWindow* w = form->HistoryWindow();
    ASSERT_NE(w, nullptr);
    test::WaitForHistory(*w);
    ASSERT_EQ(w->Model->rowCount(), kRows);
    EXPECT_EQ(w->lStatus->text(), "Записей: 5000");
    const auto shown = [](const QDateTime& t) { return t.toLocalTime().toString("dd.MM.yyyy HH:mm:ss"); };

    // The view asks for the pages it shows: at the end, the oldest row.
    w->Table->scrollToBottom();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QApplication::processEvents();
            return w->Model->Settled() && w->Model->Row(kRows - 1) != nullptr;
        },
        20000));
    EXPECT_EQ(w->Table->rowAt(w->Table->viewport()->height() - 1), kRows - 1);
    EXPECT_EQ(w->Model->index(kRows - 1, THistoryWindow::kStartedColumn).data().toString(), shown(first));

    // A filter and a sort together: lanes ascending, and within a lane the oldest first.
    constexpr int kLane = 4;
    w->edtSerial->setText("0a1b2c3d4e5f6072");
    w->Table->sortByColumn(kLane, Qt::AscendingOrder);
    std::vector<int> expected;
    for (int i = 1; i < kRows; i += 4)
        expected.push_back(i);
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) { return lane(a) < lane(b); });
    QStringList lanes, starts;
    for (int i : expected) {
        lanes << QString::number(lane(i));
        starts << shown(first.addSecs(60 * i));
    }
    EXPECT_EQ(test::HistoryColumn(*w, kLane), lanes);
    EXPECT_EQ(test::HistoryColumn(*w, THistoryWindow::kStartedColumn), starts);
    EXPECT_EQ(w->lStatus->text(), QStringLiteral("Записей: %1").arg(expected.size()));
}

}  // namespace
}  // namespace quorvalix
