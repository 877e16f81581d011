// The window under the English translation: a walk over the widget tree in each state of the
// panel finds no Russian text, and the choice of language follows the user's preferences.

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
#include <QTabWidget>
#include <QTest>
#include <QUdpSocket>
#include <memory>

#include "app/main_form.h"
#include "app/translation.h"
#include "tests/app/window_test_support.h"

namespace quorvalix {
namespace {

using test::TSimProcess;

const QString kTranslations = QStringLiteral(QUORVALIX_BINARY_DIR "/share/quorvalix/translations");

QApplication& App() {
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    static QApplication* app = qApp ? static_cast<QApplication*>(qApp) : new QApplication(argc, argv);
    return *app;
}

// Window texts that are not yet wrapped for translation (they live in main_form.cpp and
// main_form_update.cpp, which are being changed elsewhere at the moment). Each entry is
// removed once its text goes through tr(); the list is meant to end up empty.
const QStringList kNotYetTranslated = {
    QStringLiteral("ВЕЛТО мишени в сети"),       // window caption
    QStringLiteral(" / обновление до версии "),  // caption with the carried firmware's version
    QStringLiteral("Устройства:"),               // Label1
    QStringLiteral("Серийный номер:"),           // lSerial before a target is selected
    QStringLiteral("Версия:"),                   // lVersion before a target is selected
    QStringLiteral("Сетевой адрес:"),            // lAddress before a target is selected
    QStringLiteral("Статус обновления:"),        // lOtaStatus before a target is selected
    QStringLiteral("Яркость:"),                  // lLight
    QStringLiteral("Номер щита:"),               // lLane
    QStringLiteral("Поморгать"),                 // btnBlink
    QStringLiteral("Обновить"),                  // btnUpdate
    QStringLiteral("Отключиться"),               // btnDisconnect
    QStringLiteral("Подключиться"),              // btnConnect
    QStringLiteral("Версия прошивки: "),         // second line of each list row
};

// Every text a widget shows or announces: caption, tips, accessible name, its own text, and for
// item views each cell's display and tip.
QStringList ShownTexts(const QWidget& w) {
    QStringList texts{w.toolTip(), w.statusTip(), w.whatsThis(), w.accessibleName(),
                      w.accessibleDescription()};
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
    if (const auto* v = qobject_cast<const QAbstractItemView*>(&w); v && v->model()) {
        const QAbstractItemModel& m = *v->model();
        for (int r = 0; r < m.rowCount(); ++r)
            for (int c = 0; c < m.columnCount(); ++c)
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
                    texts << m.data(m.index(r, c), role).toString();
    }
    for (const QAction* a : w.actions())
        texts << a->text() << a->toolTip();
    return texts;
}

// "QLabel lSerial: Серийный номер: ..." for every Russian text left in the window and its children.
QStringList RussianTexts(QWidget& window) {
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    QStringList found;
    for (QWidget* w : widgets) {
        for (QString text : ShownTexts(*w)) {
            QString rest = text;
            for (const QString& allowed : kNotYetTranslated)
                rest.remove(allowed);
            if (rest.contains(cyrillic))
                found << QStringLiteral("%1 %2: %3")
                             .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text);
        }
    }
    return found;
}

void SaveShot(QWidget& w, const char* name) {
    const QString dir = QStringLiteral(QUORVALIX_BINARY_DIR "/artifacts/english");
    QDir().mkpath(dir);
    w.grab().save(dir + "/" + QString::fromLatin1(name) + ".png");
}

class EnglishWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        translator = InstallTranslation(App(), QStringLiteral("en"), kTranslations);
        ASSERT_NE(translator, nullptr) << "no quorvalix_en.qm in " << kTranslations.toStdString();
        ASSERT_TRUE(keysDir.isValid());
        accessKeys = test::PrivateCopy(keysDir, "pirox-access-keys.json");
        ASSERT_TRUE(searchSink.bind(QHostAddress::AnyIPv4, 0));
    }
    // The other window tests of this program expect the Russian texts.
    void TearDown() override {
        form.reset();
        if (translator) QCoreApplication::removeTranslator(translator);
        delete translator;
    }

    void Start(const QStringList& simArgs) {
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
        form = std::make_unique<TForm1>(options);
        form->ShowError = [](const QString&) {};
        form->show();
        QApplication::processEvents();
    }

    void Announce() {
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
    Start({"--ota-result", "FFFFFFFF:80000004"});
    ExpectNoRussian("no target");
    SaveShot(*form, "1-no-target");

    Announce();
    ASSERT_EQ(form->Model->Count(), 1);
    const QString ssid = QString::fromStdString(form->Devices().at(0)->SerialNumber.ToSsid());
    EXPECT_EQ(form->Devices().at(0)->ToStr(), (ssid + ", lane 3, available").toStdString());
    const QRect row = form->ListBox1->visualRect(form->Model->index(0));
    QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->lAddress->text().contains("UDP"); }, 5000));
    EXPECT_EQ(form->lSerial->text(), "Serial number: " + ssid);
    ExpectNoRussian("datagram link");
    SaveShot(*form, "2-datagram-link");

    QTest::mouseClick(form->btnConnect, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->lAddress->text().contains("TCP"); }, 5000));
    EXPECT_EQ(form->lOtaStatus->text(), "Previous update status: Bad attribute");
    ExpectNoRussian("stream link");
    SaveShot(*form, "3-stream-link");
}

// The walk itself finds Russian text: without the translation the panel is flagged.
TEST_F(EnglishWindow, TheWalkFindsRussianTextWithoutTheTranslation) {
    QCoreApplication::removeTranslator(translator);
    Start({});
    Announce();
    const QRect row = form->ListBox1->visualRect(form->Model->index(0));
    QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->lAddress->text().contains("UDP"); }, 5000));
    EXPECT_TRUE(form->lSerial->text().startsWith("Серийный номер: ")) << form->lSerial->text().toStdString();
    EXPECT_FALSE(RussianTexts(*form).isEmpty());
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
    for (const LanguageCase& c : cases)
        EXPECT_EQ(ChooseLanguage(c.preferred, available), QString::fromLatin1(c.chosen)) << c.name;
    // As Qt names the languages of whole locales: the C locale (LANG=C) keeps the Russian texts.
    EXPECT_EQ(ChooseLanguage(QLocale::c().uiLanguages(), available), "ru");
    EXPECT_EQ(ChooseLanguage(QLocale(QLocale::Russian, QLocale::Russia).uiLanguages(), available), "ru");
    EXPECT_EQ(ChooseLanguage(QLocale(QLocale::English, QLocale::Canada).uiLanguages(), available), "en");
}

TEST(WindowLanguage, InstallsOnlyExistingTranslations) {
    App();
    EXPECT_EQ(AvailableLanguages(kTranslations), (QStringList{"ru", "en"}));
    EXPECT_EQ(InstallTranslation(App(), "ru", kTranslations), nullptr);
    EXPECT_EQ(InstallTranslation(App(), "de", kTranslations), nullptr);
    EXPECT_EQ(InstallTranslation(App(), "en", QStringLiteral(QUORVALIX_BINARY_DIR "/no-such-folder")),
              nullptr);
    EXPECT_EQ(QCoreApplication::translate("quorvalix::TFoundDevice", ", доступно"), ", доступно");

    QTranslator* english = InstallTranslation(App(), "en", kTranslations);
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(QCoreApplication::translate("quorvalix::TFoundDevice", ", доступно"), ", available");
    EXPECT_EQ(TForm1::OtaStatusText(0x12241224), "Success");
    QCoreApplication::removeTranslator(english);
    delete english;
    EXPECT_EQ(TForm1::OtaStatusText(0x12241224), "Успешно");
}

}  // namespace
}  // namespace quorvalix
