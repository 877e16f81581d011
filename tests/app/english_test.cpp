// The window under the English translation: a walk over the widget trees of the window and of
// every window it opens, in each state of the panel, the fleet view, the target view and the
// update history, finds no Russian text; and the choice of language follows the user's preferences.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QUdpSocket>
#include <memory>

#include "app/history_window.h"
#include "app/main_form.h"
#include "app/range_window.h"
#include "app/target_view.h"
#include "app/translation.h"
#include "history/history_store.h"
#include "tests/app/window_test_support.h"
#include "update/update_image.h"

namespace quorvalix {
namespace {

using test::GuiApp;

using test::TSimProcess;

// The build folder where the .qm files are installed; SetUp and the language tests load
// translations from here.
const QString kTranslations = QStringLiteral(QUORVALIX_BINARY_DIR "/share/quorvalix/translations");

// Every text a widget shows or announces: caption, tips, accessible name, its own text, and for
// item views each cell's display and tip.
QStringList ShownTexts(const QWidget& w) {
    // These texts exist on every widget whatever its class; empty ones are collected too but never
    // match the pattern.
    QStringList texts{w.toolTip(), w.statusTip(), w.whatsThis(), w.accessibleName(),
                      w.accessibleDescription()};
    // Only a top-level window shows its title, so children's titles are not read.
    if (w.isWindow()) texts << w.windowTitle();
    if (const auto* l = qobject_cast<const QLabel*>(&w)) texts << l->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(&w)) texts << b->text();
    if (const auto* e = qobject_cast<const QLineEdit*>(&w)) texts << e->text() << e->placeholderText();
    if (const auto* g = qobject_cast<const QGroupBox*>(&w)) texts << g->title();
    if (const auto* t = qobject_cast<const QTabWidget*>(&w))
        for (int i = 0; i < t->count(); ++i)
            texts << t->tabText(i) << t->tabToolTip(i);
    if (const auto* c = qobject_cast<const QComboBox*>(&w))
        for (int i = 0; i < c->count(); ++i)
            texts << c->itemText(i);
    // For item views every top-level cell is read in display and tooltip roles, plus each
    // horizontal header's text and tip, so model texts are checked as well as widget texts.
    if (const auto* v = qobject_cast<const QAbstractItemView*>(&w); v && v->model()) {
        const QAbstractItemModel& m = *v->model();
        for (int r = 0; r < m.rowCount(); ++r)
            for (int c = 0; c < m.columnCount(); ++c)
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
                    texts << m.data(m.index(r, c), role).toString();
        for (int c = 0; c < m.columnCount(); ++c)
            texts << m.headerData(c, Qt::Horizontal).toString()
                  << m.headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString();
    }
    // Actions attached to the widget, as in menus and toolbars, are checked by text and tip.
    for (const QAction* a : w.actions())
        texts << a->text() << a->toolTip();
    return texts;
}

// "QLabel lSerial: Серийный номер: ..." for every Russian text left in the window, its children
// and every other window on the screen (the target view, the history, message boxes).
QStringList RussianTexts(QWidget& window) {
    // Any character in the Cyrillic block U+0400–U+04FF marks a text as Russian.
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    QList<QWidget*> widgets{&window};
    // Visible top-level windows are added as further roots, because the target view, the history
    // and message boxes are not children of the main window.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != &window && top->isVisible()) widgets << top;
    // roots is fixed before the loop, so only the original roots are expanded. findChildren
    // already returns each whole subtree, so the appended entries need no walk of their own.
    for (qsizetype i = 0, roots = widgets.size(); i < roots; ++i)
        widgets << widgets[i]->findChildren<QWidget*>();
    QStringList found;
    for (QWidget* w : widgets) {
        for (const QString& text : ShownTexts(*w))
            if (text.contains(cyrillic))
                found << QStringLiteral("%1 %2: %3")
                             .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text);
    }
    // One text reached through several widgets or roles is reported once.
    found.removeDuplicates();
    return found;
}

void SaveShot(QWidget& w, const char* name) {
    // Screenshots go under the "english" folder with the given name.
    test::SaveShot(w, "english", name);
}

class EnglishWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // GuiApp makes sure the application exists before a translator is installed into it.
        GuiApp();
        // InstallTranslation gives null when no English file is found; the next line turns that
        // into a failure naming the folder.
        translator = InstallTranslation(GuiApp(), QStringLiteral("en"), kTranslations);
        ASSERT_NE(translator, nullptr) << "no quorvalix_en.qm in " << kTranslations.toStdString();
        ASSERT_TRUE(keysDir.isValid());
        // The target view remembers faces in the settings: a private folder, never the user's own.
        for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, keysDir.path());
        // The simulator and the form both use this private copy of the access keys, kept in the
        // temporary folder.
        accessKeys = test::PrivateCopy(keysDir, "pirox-access-keys.json");
        // Port 0 lets the system pick a free port. The form's discovery port is set to it in
        // Start, and its answers are injected by hand through FinderFoundEx.
        ASSERT_TRUE(searchSink.bind(QHostAddress::AnyIPv4, 0));
    }
    // The other window tests of this program expect the Russian texts.
    void TearDown() override {
        form.reset();
        // The translator is taken out of the application before it is deleted, so no freed
        // translator stays installed.
        if (translator) QCoreApplication::removeTranslator(translator);
        delete translator;
    }

    void Start(const QStringList& simArgs) {
        // The serial and firmware here match what Announce reports, so the listed entry and the
        // running simulator agree.
        QStringList args = TSimProcess::LoopbackArgs();
        args << "--keys" << accessKeys << "--serial"
             << "0A1B2C3D4E5F6071"
             << "--fw"
             << "6" << simArgs;
        ASSERT_TRUE(sim.Start(args));
        TForm1Options options;
        options.scope = {0x7FFFFFFF};  // 127.255.255.255
        options.discoveryPort = searchSink.localPort();
        options.accessKeysFile = accessKeys.toStdString();
        // The history and results databases also live in the temporary folder, so no run touches
        // the user's files.
        options.historyFile = HistoryFile().toStdString();
        options.resultsFile = keysDir.filePath("range.sqlite").toStdString();
        form = std::make_unique<TForm1>(options);
        // Errors are swallowed so that a failing step cannot stop the test behind a message box.
        form->ShowError = [](const QString&) {};
        form->show();
        QApplication::processEvents();
    }

    QString HistoryFile() const { return keysDir.filePath("history.sqlite"); }

    // A target discovery lists without a simulator behind it: its stream link is refused at once.
    void AnnounceUnreachable(const char* serial, int lane) {
        const nlohmann::json answer = {{"VID", 4644},       {"PID", 61440}, {"Serial", serial},
                                       {"Ip", "127.0.0.1"}, {"TcpPort", 1}, {"UdpPort", 0},
                                       {"HW", 1},           {"FW", 5},      {"Lane", lane}};
        // The answer is fed to the form as if its finder had received it. TCP port 1 on the
        // loopback address has nothing listening, so connecting is refused.
        form->FinderFoundEx(form->Finder(), answer.dump());
        QApplication::processEvents();
    }

    // The simulated target, listed and selected: its datagram link is open.
    void SelectSimulated() {
        Announce();
        ASSERT_EQ(form->Model->Count(), 1);
        // The click lands on the centre of row 0 as a user's would; the wait then allows up to 5
        // seconds for the address label to show UDP.
        const QRect row = form->ListBox1->visualRect(form->Model->index(0));
        QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, row.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->lAddress->text().contains("UDP"); }, 5000));
    }

    void Announce() {
        // The ports come from the running simulator, so the listed target can actually be reached.
        const nlohmann::json answer = {{"VID", 4644},
                                       {"PID", 61440},
                                       {"Serial", "0A1B2C3D4E5F6071"},
                                       {"Ip", "127.0.0.1"},
                                       {"TcpPort", sim.tcp},
                                       {"UdpPort", sim.udp},
                                       {"HW", 1},
                                       {"FW", 6},
                                       {"Lane", 3}};
        form->FinderFoundEx(form->Finder(), answer.dump());
        QApplication::processEvents();
    }

    void ExpectNoRussian(const char* state) {
        const QStringList russian = RussianTexts(*form);
        // On failure the message names the state and lists each Russian text on its own line.
        EXPECT_TRUE(russian.isEmpty()) << state << ":\n" << russian.join('\n').toStdString();
    }

    QTranslator* translator = nullptr;
    QTemporaryDir keysDir;
    QString accessKeys;
    QUdpSocket searchSink;
    TSimProcess sim;
    std::unique_ptr<TForm1> form;
};

// Each state of the panel shows its own texts: nothing selected, the datagram link, the stream
// link with the outcome of the previous update.
TEST_F(EnglishWindow, NoRussianTextInAnyStateOfThePanel) {
    // The simulator reports a previous update outcome, which the stream-link panel must show in
    // English as "Bad attribute".
    Start({"--ota-result", "FFFFFFFF:80000004"});
    ExpectNoRussian("no target");
    SaveShot(*form, "1-no-target");

    Announce();
    ASSERT_EQ(form->Model->Count(), 1);
    const QString ssid = QString::fromStdString(form->Devices().at(0)->SerialNumber.ToSsid());
    // The row text is built from the SSID, the lane from the announcement and the availability,
    // all of it in English.
    EXPECT_EQ(form->Devices().at(0)->ToStr(), (ssid + ", lane 3, available").toStdString());
    const QRect row = form->ListBox1->visualRect(form->Model->index(0));
    QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->lAddress->text().contains("UDP"); }, 5000));
    EXPECT_EQ(form->lSerial->text(), "Serial number: " + ssid);
    ExpectNoRussian("datagram link");
    SaveShot(*form, "2-datagram-link");

    // Connect switches to the stream link, after which the address label shows TCP.
    QTest::mouseClick(form->btnConnect, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->lAddress->text().contains("TCP"); }, 5000));
    EXPECT_EQ(form->lOtaStatus->text(), "Previous update status: Bad attribute");
    ExpectNoRussian("stream link");
    SaveShot(*form, "3-stream-link");
}

// Two rows selected: the fleet view, its rows through a run in which both targets fail, and the
// summary.
TEST_F(EnglishWindow, NoRussianTextInTheFleetView) {
    Start({});
    // Two unreachable targets, so the fleet update fails on both without any simulator behind
    // them.
    AnnounceUnreachable("0A1B2CB0FFFFFFFF", 1);
    AnnounceUnreachable("0A1B2CB1FFFFFFFF", 2);
    ASSERT_EQ(form->Model->Count(), 2);
    form->ListBox1->setFocus();
    // Ctrl+A selects both rows; with more than one row selected the fleet panel is shown.
    QTest::keyClick(form->ListBox1, Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->FleetPanel->isVisible(); }, 5000));
    QTest::mouseClick(form->FleetPanel->btnSelectOutdated, Qt::LeftButton);
    EXPECT_TRUE(form->FleetPanel->lFleetCount->text().startsWith("Selected: 2"))
        << form->FleetPanel->lFleetCount->text().toStdString();
    ExpectNoRussian("fleet view, two rows selected");
    SaveShot(*form, "4-fleet-selected");

    QString summary;
    // The summary hook is wrapped: the text is captured for the checks and the original handler
    // still runs, so what it shows is walked as well.
    const auto show = form->FleetPanel->ShowSummary;
    form->FleetPanel->ShowSummary = [&](const QString& text, bool failures) {
        summary = text;
        show(text, failures);
    };
    QTest::mouseClick(form->FleetPanel->btnFleetUpdate, Qt::LeftButton);
    // Up to 60 seconds are allowed, since both targets must fail first; an empty summary means the
    // run has not finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !summary.isEmpty(); }, 60000));
    QApplication::processEvents();
    EXPECT_TRUE(summary.startsWith("Update to version ")) << summary.toStdString();
    // A refused stream link gives the row text "failed: no connection".
    EXPECT_EQ(form->FleetPanel->RowText(*form->Devices().at(0)), "failed: no connection");
    ExpectNoRussian("fleet view after the run");
    SaveShot(*form, "5-fleet-finished");
}

// The live view of a target: face names, table headers and rows, totals.
TEST_F(EnglishWindow, NoRussianTextInTheTargetView) {
    Start({});
    SelectSimulated();
    QTest::mouseClick(form->btnTarget, Qt::LeftButton);
    TTargetView& view = *form->TargetView;
    ASSERT_TRUE(view.isVisible());
    view.resize(1100, 700);
    // One sighting shot, then a match shot and a miss. The book must hold three shots, the miss
    // counted among them.
    sim.Command("sighting");
    sim.Command("shot-json 1.5 -2");
    sim.Command("match");
    sim.Command("shot-json -3 4");
    sim.Command("miss-json");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.Book().Shots().size() == 3; }, 5000));
    QApplication::processEvents();
    // The face list offers the catalogue's English names.
    EXPECT_NE(view.cbFace->findText("Air pistol"), -1);
    ExpectNoRussian("target view");
    // Saved under artifacts/english for people to look at.
    view.grab().save(QStringLiteral(QUORVALIX_BINARY_DIR "/artifacts/english/6-target-view.png"));
}

// The update history: column headers, results, filters and the failure texts the update steps
// record in Russian (with their English details after them).
TEST_F(EnglishWindow, NoRussianTextInTheUpdateHistory) {
    {
        // The inner scope closes the store before the form opens the same history file.
        history::THistoryStore store(HistoryFile());
        history::THistoryConnection c(store);
        const struct {
            history::TAttemptResult result;
            const char* reason;
        } seeds[] = {
            {history::TAttemptResult::Ok, ""},
            {history::TAttemptResult::Failed, update::kTextWriteFailed},
            {history::TAttemptResult::Failed, "Ошибка записи прошивки at offset 5120 (VR_TIMEOUT)"},
            {history::TAttemptResult::Failed,
             "Ошибка верификации прошивки: Bad attribute (0x00000000:0x80000004)"},
            {history::TAttemptResult::Interrupted, "the program ended before the update finished"},
        };
        int day = 1;
        for (const auto& seed : seeds) {
            history::TAttemptStart start;
            // Each attempt is dated one day after the previous one, so every row differs.
            start.started = QDateTime(QDate(2026, 12, day++), QTime(21, 0), Qt::UTC);
            start.program = "quorvalix";
            start.serial = "0A1B2C3D4E5F6071";
            start.ssid = "VELTO_0A1B2C3D";
            start.address = "127.0.0.1:5000";
            start.lane = 3;
            start.firmwareBefore = 6;
            start.imageVersion = 18;
            start.blockSize = 512;
            history::TAttemptOutcome outcome;
            outcome.result = seed.result;
            outcome.reason = seed.reason;
            // Each attempt finishes 42 seconds after it started.
            outcome.finished = start.started.addSecs(42);
            ASSERT_TRUE(c.Finish(std::nullopt, start, outcome));
        }
    }
    Start({});
    SelectSimulated();
    // The panel's history line must begin in English once the target is selected.
    EXPECT_TRUE(form->lHistory->text().startsWith("Update ")) << form->lHistory->text().toStdString();
    QTest::mouseClick(form->btnHistory, Qt::LeftButton);
    THistoryWindow* w = form->HistoryWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Update history");
    QStringList reasons;
    ASSERT_NE(w->Model, nullptr);
    // The Reason column is found by its English header rather than by a fixed index.
    for (int c = 0; c < w->Model->columnCount(); ++c)
        if (w->Model->headerData(c, Qt::Horizontal).toString() == "Reason")
            reasons << test::HistoryColumn(*w, c);
    // The stored Russian prefix must be translated while its English detail after it stays as
    // recorded.
    EXPECT_TRUE(reasons.contains("Firmware write error at offset 5120 (VR_TIMEOUT)"))
        << reasons.join('|').toStdString();
    ExpectNoRussian("update history");
    w->grab().save(QStringLiteral(QUORVALIX_BINARY_DIR "/artifacts/english/7-update-history.png"));
}

// The walk itself finds Russian text: without the translation the panel is flagged.
TEST_F(EnglishWindow, TheRangeWindowItsPagesAndItsLaneSetup) {
    Start({});
    Announce();
    QTest::mouseClick(form->btnRange, Qt::LeftButton);
    TRangeWindow* range = form->RangeWindow();
    ASSERT_NE(range, nullptr);
    ASSERT_NE(range->Engine(), nullptr) << range->StoreError().toStdString();
    EXPECT_EQ(form->btnRange->text(), QStringLiteral("Range"));
    // One entry on lane 3, the lane Announce gives the simulated target.
    range->StartList->SetEntries({{3, "7", "Ivanov", "Dynamo", "AR60"}});
    QTest::mouseClick(range->StartList->btnApply, Qt::LeftButton);
    ExpectNoRussian("range window, start list applied");
    // Lane 3 is clicked on the board so that the sighting step below applies to it.
    range->Board->Click(3, Qt::NoModifier);
    // The simulated target's firmware is too old for a relay: a failed step is shown too.
    QTest::mouseClick(range->btnSighting, Qt::LeftButton);
    // The wait is for the step to end, failed or not, so its failure texts are on screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !range->StepRunning(); }, 10000));
    ExpectNoRussian("range window, a step failed");
    for (int tab = 0; tab < range->Tabs->count(); ++tab) {
        range->Tabs->setCurrentIndex(tab);
        QTest::qWait(350);  // the results page fills within 300 ms
        ExpectNoRussian(qPrintable(QStringLiteral("range window, tab %1").arg(tab)));
    }
    range->Tabs->setCurrentIndex(0);
    // Lanes are set up while no relay runs.
    EXPECT_FALSE(range->OpenLaneSetup());
    ExpectNoRussian("lane setup refused");
    range->Board->SetSelected({});
    QTest::mouseClick(range->btnStop, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !range->StepRunning(); }, 10000));
    // Once Stop has finished, the lane setup opens.
    ASSERT_TRUE(range->OpenLaneSetup());
    ASSERT_NE(range->LaneSetup(), nullptr);
    range->LaneSetup()->Blink(0);
    ExpectNoRussian("lane setup");
    range->LaneSetup()->grab().save(
        QStringLiteral(QUORVALIX_BINARY_DIR "/artifacts/english/8-lane-setup.png"));
    // accept closes the dialog before the test ends.
    range->LaneSetup()->accept();
}

TEST_F(EnglishWindow, TheWalkFindsRussianTextWithoutTheTranslation) {
    // The translator is only removed here; TearDown still deletes it.
    QCoreApplication::removeTranslator(translator);
    Start({});
    Announce();
    const QRect row = form->ListBox1->visualRect(form->Model->index(0));
    QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->lAddress->text().contains("UDP"); }, 5000));
    // Without the translation the serial label keeps its Russian prefix.
    EXPECT_TRUE(form->lSerial->text().startsWith("Серийный номер: ")) << form->lSerial->text().toStdString();
    EXPECT_FALSE(RussianTexts(*form).isEmpty());
    // The walk reaches the windows the main window opens, and the headers of their tables.
    QTest::mouseClick(form->btnTarget, Qt::LeftButton);
    QTest::mouseClick(form->btnHistory, Qt::LeftButton);
    QApplication::processEvents();
    const QString found = RussianTexts(*form).join('\n');
    // The walk must reach the target view's title, a face name and a column header, the history
    // window and its Reason header.
    for (const char* expected : {"quorvalix::TTargetView TargetView: Мишень", "Пневматический пистолет",
                                 "Направление", "quorvalix::THistoryWindow", "Причина"})
        EXPECT_TRUE(found.contains(QString::fromUtf8(expected))) << expected;
}

struct LanguageCase {
    const char* name;
    QStringList preferred;
    const char* chosen;
};

TEST(WindowLanguage, TheFirstPreferredLanguageWithTextsWins) {
    const QStringList available{"ru", "en"};
    const LanguageCase cases[] = {
        {.name = "English system", .preferred = {"en-US", "en"}, .chosen = "en"},
        {.name = "British English", .preferred = {"en-GB"}, .chosen = "en"},
        {.name = "Russian system", .preferred = {"ru-RU", "ru"}, .chosen = "ru"},
        {.name = "Russian before English", .preferred = {"ru-RU", "en-US"}, .chosen = "ru"},
        {.name = "German, then English", .preferred = {"de-DE", "en-US"}, .chosen = "en"},
        {.name = "no translation", .preferred = {"de-DE", "fr"}, .chosen = "ru"},
        {.name = "C locale", .preferred = {"C"}, .chosen = "ru"},
        {.name = "nothing", .preferred = {}, .chosen = "ru"},
    };
    // The first preferred language that has a translation wins, with the region ignored (en-GB
    // gives en). No match, the C locale or an empty list falls back to ru.
    for (const LanguageCase& c : cases)
        EXPECT_EQ(ChooseLanguage(c.preferred, available), QString::fromLatin1(c.chosen)) << c.name;
    // As Qt names the languages of whole locales: the C locale (LANG=C) keeps the Russian texts.
    EXPECT_EQ(ChooseLanguage(QLocale::c().uiLanguages(), available), "ru");
    EXPECT_EQ(ChooseLanguage(QLocale(QLocale::Russian, QLocale::Russia).uiLanguages(), available), "ru");
    EXPECT_EQ(ChooseLanguage(QLocale(QLocale::English, QLocale::Canada).uiLanguages(), available), "en");
}

TEST(WindowLanguage, InstallsOnlyExistingTranslations) {
    GuiApp();
    EXPECT_EQ(AvailableLanguages(kTranslations), (QStringList{"ru", "en"}));
    // Asking for ru installs nothing, since the source texts are already Russian; a missing
    // language or a missing folder give null too.
    EXPECT_EQ(InstallTranslation(GuiApp(), "ru", kTranslations), nullptr);
    EXPECT_EQ(InstallTranslation(GuiApp(), "de", kTranslations), nullptr);
    EXPECT_EQ(InstallTranslation(GuiApp(), "en", QStringLiteral(QUORVALIX_BINARY_DIR "/no-such-folder")),
              nullptr);
    // With no translator installed, translate returns the source text unchanged.
    EXPECT_EQ(QCoreApplication::translate("quorvalix::TFoundDevice", ", доступно"), ", доступно");

    QTranslator* english = InstallTranslation(GuiApp(), "en", kTranslations);
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(QCoreApplication::translate("quorvalix::TFoundDevice", ", доступно"), ", available");
    // OtaStatusText is translated at call time, so its text follows the installed translator.
    EXPECT_EQ(TForm1::OtaStatusText(0x12241224), "Success");
    QCoreApplication::removeTranslator(english);
    delete english;
    // Once the translator is removed, the Russian text comes back.
    EXPECT_EQ(TForm1::OtaStatusText(0x12241224), "Успешно");
}

}  // namespace
}  // namespace quorvalix
