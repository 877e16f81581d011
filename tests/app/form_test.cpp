/*
 * Tests how the main form turns discovery answers into list rows. Each JSON answer string is fed
 * straight to FinderFoundEx, and the tests check which answers become device entries and rows,
 * what each row and the side panel say, and how the window is laid out. The fixture builds a fresh
 * TForm1 per test with discovery off and a clock that reads the fixture's `now`, so time moves
 * only when a test adds to it and calls tmrTimeoutTimer. All tests share one QApplication.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <nlohmann/json.hpp>
#include <string>

#include "app/found_device.h"
#include "app/main_form.h"

namespace quorvalix {
namespace {

// Creates the QApplication at most once per process and reuses qApp if another test file already
// made it.
QApplication& App() {
    // A private runtime folder, not /tmp/runtime-<user>.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // When the variable is unset, the runtime folder goes under the build directory with
        // owner-only permissions, because Qt expects the runtime folder to be accessible by its
        // owner only.
        static const QString runtime = QStringLiteral(QUORVALIX_BINARY_DIR) + "/runtime";
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }
    // These are static because QApplication keeps referring to argc and argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    // Every test file of this program shares the one application object.
    static QApplication* app = qApp ? static_cast<QApplication*>(qApp) : new QApplication(argc, argv);
    return *app;
}

// An answer as a target sends it; fields can be replaced or removed.
std::string Answer(const std::string& serial, nlohmann::json changes = nlohmann::json::object(),
                   std::initializer_list<const char*> remove = {}) {
    // The defaults form an answer that is listed, as the "valid" case shows. `update` replaces
    // top-level keys, and `erase` drops each named key.
    nlohmann::json j = {{"VID", 4644},     {"PID", 61440},    {"Serial", serial}, {"Ip", "10.0.0.20"},
                        {"TcpPort", 5000}, {"UdpPort", 5001}, {"HW", 3},          {"FW", 12},
                        {"Lane", 7},       {"Busy", 0}};
    // The default empty object leaves every field unchanged.
    if (changes.is_object()) j.update(changes);
    for (const char* key : remove)
        j.erase(key);
    return j.dump();
}

constexpr const char* kSerialA = "01020A0BFFFFFFFF";  // short wired: VELTO_01020A0B
// Its row shows as VELTO_11223344.
constexpr const char* kSerialB = "1122334455667788";

class Form : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application must exist before any widget is built.
        App();
        TForm1Options options;
        options.startDiscovery = false;  // answers are fed directly; nothing goes on the network
        // The lambda captures the fixture, so the form reads `now` at each call and sees any later
        // change to it.
        options.clock = [this] { return now; };
        form = std::make_unique<TForm1>(options);
    }
    // Passes the form's own finder as the sender, as a real discovery answer would arrive.
    void Feed(const std::string& text) { form->FinderFoundEx(form->Finder(), text); }
    std::string Row(int i) {
        return form->Model->data(form->Model->index(i), Qt::DisplayRole).toString().toStdString();
    }

    int64_t now = 1000;
    std::unique_ptr<TForm1> form;
};

// `listed` says whether feeding `answer` adds one row.
struct AnswerCase {
    const char* name;
    std::string answer;
    bool listed;
};

// All cases go into the same form in order, so the expected count accumulates. Every listed case
// has its own serial, so it adds a row instead of updating one.
TEST_F(Form, AnswersBecomeRowsOnlyWhenWellFormed) {
    const AnswerCase cases[] = {
        {"valid", Answer("0102030405060708"), true},
        {"not json", "{\"VID\":4644,", false},
        {"json array", "[1,2]", false},
        {"foreign product", Answer("0102030405060709", {{"PID", 61441}}), false},
        {"foreign vendor", Answer("010203040506070A", {{"VID", 1}}), false},
        {"vendor out of range", Answer("010203040506070B", {{"VID", 4644 + 65536}}), false},
        {"vendor as text", Answer("010203040506070C", {{"VID", "4644"}}), false},
        {"serial lower case", Answer("01020304050607ab"), false},
        {"serial short", Answer("01020304"), false},
        {"serial with hex letters", Answer("ABCDEF0123456789"), true},
        {"serial number", Answer("x", {{"Serial", 5}}), false},
        {"no serial", Answer("0102030405060711", {}, {"Serial"}), false},
        {"ip is a name", Answer("0102030405060712", {{"Ip", "target.local"}}), false},
        {"ip malformed", Answer("0102030405060713", {{"Ip", "10.0.0.256"}}), false},
        {"ip number", Answer("0102030405060714", {{"Ip", 167772180}}), false},
        {"tcp port out of range", Answer("0102030405060715", {{"TcpPort", 70000}}), false},
        {"tcp port negative", Answer("0102030405060716", {{"TcpPort", -1}}), false},
        {"no udp port", Answer("0102030405060717", {}, {"UdpPort"}), false},
        {"fw as text", Answer("0102030405060718", {{"FW", "12"}}), false},
        {"hw float", Answer("0102030405060719", {{"HW", 1.5}}), false},
        {"no lane: lane 0", Answer("0102030405060720", {}, {"Lane"}), true},
        {"lane out of range: lane 0", Answer("0102030405060721", {{"Lane", 65536}}), true},
        {"no busy", Answer("0102030405060722", {}, {"Busy"}), true},
        {"empty ip", Answer("0102030405060723", {{"Ip", ""}}), true},
    };
    size_t expected = 0;
    for (const AnswerCase& c : cases) {
        Feed(c.answer);
        if (c.listed) ++expected;
        EXPECT_EQ(form->Devices().size(), expected) << c.name;
        EXPECT_EQ(form->Model->rowCount(), int(expected)) << c.name;
    }
    // The d[] indices follow the listed cases: 0 valid, 1 hex letters, 2 no lane, 3 lane 65536, 4
    // no busy, 5 empty ip.
    const auto& d = form->Devices();
    EXPECT_EQ(d[0]->Ip, HostToNet32(0x0A000014));
    EXPECT_EQ(d[0]->TcpPort, 5000);
    EXPECT_EQ(d[0]->UdpPort, 5001);
    EXPECT_EQ(d[0]->VersionHW, 3);
    EXPECT_EQ(d[0]->VersionFW, 12);
    // A missing lane and a lane of 65536 both give lane 0.
    EXPECT_EQ(d[2]->Lane, 0);
    EXPECT_EQ(d[3]->Lane, 0);
    EXPECT_FALSE(d[4]->Busy);
    // An empty Ip string is accepted and stored as 0.
    EXPECT_EQ(d[5]->Ip, 0u);
}

TEST_F(Form, RowTextsAndDuplicatesKeepOneRowWithTheLatestValues) {
    Feed(Answer(kSerialA));
    Feed(Answer(kSerialB, {{"Lane", 3}, {"FW", 40}}));
    // The same serial updates row 0 in place, taking lane 12 and FW 13.
    Feed(Answer(kSerialA, {{"Ip", "10.0.0.99"}, {"Lane", 12}, {"FW", 13}, {"Busy", 1}}));
    ASSERT_EQ(form->Devices().size(), 2u);
    EXPECT_EQ(Row(0), "VELTO_01020A0B, щит № 12, доступно\nВерсия прошивки: 13");
    EXPECT_EQ(Row(1), "VELTO_11223344, щит № 3, доступно\nВерсия прошивки: 40");
    EXPECT_EQ(form->Devices()[0]->Ip, HostToNet32(0x0A000063));
    EXPECT_TRUE(form->Devices()[0]->Busy);

    // A failed update of a known device keeps the fields read before the failure.
    Feed(Answer(kSerialA, {{"Ip", "10.0.0.50"}, {"TcpPort", 70000}}));
    EXPECT_EQ(form->Devices()[0]->Ip, HostToNet32(0x0A000032));
    EXPECT_EQ(form->Devices()[0]->TcpPort, 5000);
    // The rejected answer neither added nor reordered entries.
    EXPECT_EQ(form->IndexOfDevice(form->Devices()[1]->SerialNumber), 1);
}

TEST_F(Form, LivenessFollowsTheLastGoodAnswer) {
    Feed(Answer(kSerialA));
    // The answer came at 1000 and the clock now reads 6000. An age of exactly 5000 ms still counts
    // as available.
    now += 5000;
    form->tmrTimeoutTimer();
    EXPECT_EQ(Row(0).find("доступно") != std::string::npos, true);
    // At 6001 the age is 5001 ms, and the row loses its ", доступно" part.
    now += 1;
    form->tmrTimeoutTimer();
    EXPECT_EQ(Row(0), "VELTO_01020A0B, щит № 7\nВерсия прошивки: 12");
    // A failed answer does not restart the timer.
    Feed(Answer(kSerialA, {{"HW", -5}}));
    form->tmrTimeoutTimer();
    EXPECT_EQ(Row(0).find("доступно"), std::string::npos);
    // A good answer shows at the next tick.
    Feed(Answer(kSerialA));
    // The good answer at 6001 is recorded, but row texts change only on a tick.
    EXPECT_EQ(Row(0).find("доступно"), std::string::npos);
    form->tmrTimeoutTimer();
    EXPECT_NE(Row(0).find("доступно"), std::string::npos);
}

TEST_F(Form, PanelFollowsAcceptedAnswersButNotForeignOnes) {
    EXPECT_FALSE(form->btnConnect->isEnabled());
    EXPECT_FALSE(form->btnBlink->isEnabled());
    // No datagram port: selecting the row opens no link (these answers name no real target).
    Feed(Answer(kSerialA, {{"UdpPort", 0}}));
    form->ListBox1->setCurrentIndex(form->Model->index(0));
    ASSERT_EQ(form->ActiveDevice(), form->Devices()[0].get());
    EXPECT_EQ(form->lSerial->text().toStdString(), "Серийный номер: VELTO_01020A0B");
    EXPECT_EQ(form->lAddress->text().toStdString(), "Сетевой адрес: 10.0.0.20:5000(0)");
    EXPECT_EQ(form->lVersion->text().toStdString(), "Версия устройства: 3, версия прошивки: 12");
    EXPECT_TRUE(form->btnConnect->isEnabled());

    // The label is overwritten so the test can see whether a later answer refreshes the panel.
    form->lSerial->setText("x");
    Feed(Answer(kSerialA, {{"PID", 1}}));  // foreign: no refresh
    Feed("not json at all");               // not JSON: no refresh
    EXPECT_EQ(form->lSerial->text().toStdString(), "x");
    Feed("[]");  // JSON, but the answer fails: refresh
    EXPECT_EQ(form->lSerial->text().toStdString(), "Серийный номер: VELTO_01020A0B");
}

TEST_F(Form, LayoutFontRowHeightAndScreenshot) {
    EXPECT_EQ(form->windowTitle().toStdString(), "ВЕЛТО мишени в сети / обновление до версии 18");
    const QFontMetrics fm(form->ListBox1->font());
    // Every character of the row texts must exist in the list's font.
    for (const QChar c : QStringLiteral("Устройствадоступнощит№"))
        EXPECT_TRUE(fm.inFont(c)) << int(c.unicode());
    // Six devices with serials ending 11 to 16, lanes 1 to 6 and FW 20 to 25.
    for (int i = 0; i < 6; ++i)
        Feed(Answer("0A0B0C0D0E0F10" + std::to_string(11 + i),
                    {{"Lane", i + 1}, {"FW", 20 + i}, {"UdpPort", 0}}));
    // At 7000 every answer is 6000 ms old, so the tick marks all six as absent.
    now += 6000;
    form->tmrTimeoutTimer();
    Feed(Answer("0A0B0C0D0E0F1011", {{"Lane", 1}, {"FW", 20}, {"UdpPort", 0}}));
    form->tmrTimeoutTimer();  // row 0 present again, the others absent
    form->ListBox1->setCurrentIndex(form->Model->index(0));
    // Each row fits two text lines plus 4 pixels.
    EXPECT_EQ(form->ListBox1->sizeHintForRow(0), 2 * fm.height() + 4);
    EXPECT_EQ(form->size(), QSize(928, 430));

    form->show();
    QApplication::processEvents();
    EXPECT_EQ(form->Panel1->width(), 416);
    const QImage image = form->grab().toImage();
    ASSERT_FALSE(image.isNull());
    // The screenshot is kept under the build directory for inspection.
    const QString dir = QStringLiteral(QUORVALIX_BINARY_DIR) + "/artifacts";
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + "/main_window.png"));
    // The first row's text is dark on light: some dark pixels inside the list.
    const QRect row = form->ListBox1->visualRect(form->Model->index(1));
    // Maps the row rectangle from viewport coordinates to the form's coordinates, which the
    // grabbed image uses.
    const QPoint origin = form->ListBox1->viewport()->mapTo(form.get(), row.topLeft());
    int dark = 0;
    for (int y = origin.y(); y < origin.y() + row.height(); ++y)
        for (int x = origin.x(); x < origin.x() + row.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 100;
    EXPECT_GT(dark, 50);
}

}  // namespace
}  // namespace quorvalix
