// quorvalix-cli update --all against eight simulated targets found on loopback: the skips (up to
// date, other hardware) and --force, the lane and serial filters, and the retries after a lost
// link (never after a refused image).

#include <gtest/gtest.h>

#include <QUdpSocket>
#include <memory>

#include "tests/update/update_test_support.h"

namespace quorvalix::test {
namespace {

struct TFleetTarget {
    const char* serial;
    int lane;
    int fw;
    int hw = 1;
};

// Eight targets: two already at the image's version (18), one made for other hardware.
constexpr TFleetTarget kFleet[] = {
    {.serial = "00000000000000A1", .lane = 1, .fw = 6},
    {.serial = "00000000000000A2", .lane = 2, .fw = 5},
    {.serial = "00000000000000A3", .lane = 3, .fw = 18},
    {.serial = "00000000000000A4", .lane = 4, .fw = 6},
    {.serial = "00000000000000A5", .lane = 5, .fw = 6, .hw = 2},
    {.serial = "00000000000000A6", .lane = 6, .fw = 7},
    {.serial = "00000000000000A7", .lane = 7, .fw = 18},
    {.serial = "00000000000000A8", .lane = 8, .fw = 3},
};

class Fleet : public ::testing::Test {
  protected:
    void SetUp() override {
        port = FreeDiscoveryPort();
        ASSERT_NE(port, 0);
        for (const TFleetTarget& t : kFleet) {
            sims.push_back(std::make_unique<TSim>(QStringList{
                "--port", QString::number(port), "--serial", t.serial, "--lane", QString::number(t.lane),
                "--fw", QString::number(t.fw), "--hw", QString::number(t.hw)}));
            ASSERT_NE(sims.back()->tcp, 0) << t.serial;
        }
    }
    // update --all over the loopback broadcast, one JSON object per target.
    TCliRun UpdateAll(QStringList extra) {
        return RunUpdate(
            WithKeys(QStringList{"--all", "--broadcast", "127.255.255.255", "--port", QString::number(port),
                                 "--seconds", "1.5", "--json", "--jobs", "8"} +
                     extra));
    }
    // The JSON objects by serial number.
    static std::map<std::string, nlohmann::ordered_json> BySerial(const TCliRun& run) {
        std::map<std::string, nlohmann::ordered_json> out;
        for (const auto& [target, o] : run.Objects())
            out[o.value("serial", "")] = o;
        return out;
    }

    uint16_t port = 0;
    std::vector<std::unique_ptr<TSim>> sims;
};

TEST_F(Fleet, FoundTargetsAreUpdatedOrSkippedThenForced) {
    struct TExpect {
        const char* result;
        const char* reason;  // "" for none
    };
    // Without --force: five updated, three skipped; skips count as success.
    const TExpect plain[] = {
        {"ok", ""},
        {"ok", ""},
        {"skipped", "up to date"},
        {"ok", ""},
        {"skipped", "hardware 2, image for 1"},
        {"ok", ""},
        {"skipped", "up to date"},
        {"ok", ""},
    };
    const TCliRun first = UpdateAll({});
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    auto objects = BySerial(first);
    ASSERT_EQ(objects.size(), std::size(kFleet)) << first.out;
    for (size_t i = 0; i < std::size(kFleet); ++i) {
        SCOPED_TRACE(kFleet[i].serial);
        const auto& o = objects.at(kFleet[i].serial);
        EXPECT_EQ(o["result"], plain[i].result);
        EXPECT_TRUE(o["ok"]);
        EXPECT_EQ(o["lane"], kFleet[i].lane);
        EXPECT_EQ(o["attempts"], 1);
        if (*plain[i].reason) {
            EXPECT_EQ(o["reason"], plain[i].reason);
            EXPECT_EQ(sims[i]->Count("BeginOta"), 0u);  // a skipped target is not touched
            EXPECT_EQ(o["oldFW"], kFleet[i].fw);
        } else {
            EXPECT_EQ(o["newFW"], 18);
            EXPECT_EQ(sims[i]->Count("EndOta"), 1u);
        }
    }

    // With --force every target is sent the image: all are at 18 now, and the one made for other
    // hardware refuses it at its end.
    const TCliRun forced = UpdateAll({"--force"});
    EXPECT_EQ(forced.exitCode, 1) << forced.out;
    objects = BySerial(forced);
    ASSERT_EQ(objects.size(), std::size(kFleet)) << forced.out;
    for (size_t i = 0; i < std::size(kFleet); ++i) {
        SCOPED_TRACE(kFleet[i].serial);
        const auto& o = objects.at(kFleet[i].serial);
        if (kFleet[i].hw != 1) {
            EXPECT_EQ(o["result"], "failed");
            EXPECT_EQ(o["reason"].get<std::string>().rfind("Ошибка верификации прошивки", 0), 0u) << o.dump();
            EXPECT_EQ(o["attempts"], 1);  // a refused image is never sent again
            EXPECT_EQ(sims[i]->Count("BeginOta"), 1u);
        } else {
            EXPECT_EQ(o["result"], "ok") << o.dump();
            EXPECT_EQ(o["oldFW"], 18);
            EXPECT_EQ(o["newFW"], 18);
        }
    }
}

TEST_F(Fleet, LaneAndSerialFiltersChooseAmongTheFound) {
    struct TCase {
        const char* name;
        QStringList filter;
        std::vector<std::string> serials;
    };
    const TCase cases[] = {
        {.name = "range",
         .filter = {"--lane", "2-4"},
         .serials = {"00000000000000A2", "00000000000000A3", "00000000000000A4"}},
        {.name = "list", .filter = {"--lane", "1,8"}, .serials = {"00000000000000A1", "00000000000000A8"}},
        {.name = "serials",
         .filter = {"--serial", "00000000000000A6", "--serial", "00000000000000a7"},
         .serials = {"00000000000000A6", "00000000000000A7"}},
        {.name = "both",
         .filter = {"--lane", "1-5", "--serial", "00000000000000A5"},
         .serials = {"00000000000000A5"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TCliRun run = UpdateAll(c.filter + QStringList{"--dry-run", "--force"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        std::vector<std::string> got;
        for (const auto& [serial, o] : BySerial(run))
            got.push_back(serial);
        EXPECT_EQ(got, c.serials);
    }
    for (auto& sim : sims)
        EXPECT_EQ(sim->Count("BeginOta"), 0u);  // dry runs change nothing
    // Filters without --all, and malformed filters, are usage errors.
    for (const QStringList& args :
         {QStringList{"tcp://127.0.0.1:5000", "--lane", "1"}, QStringList{"--all", "--lane", "3-1"},
          QStringList{"--all", "--serial", "XYZ"}, QStringList{"--all", "--retries", "-1"}})
        EXPECT_EQ(RunUpdate(args).exitCode, 2) << args.join(' ').toStdString();
}

// ---- Retries ------------------------------------------------------------------------------------

TEST(Retries, ALostLinkIsTriedAgainARefusedImageIsNot) {
    struct TCase {
        const char* name;
        QStringList simArgs;
        bool firmwareKey = true;
        const char* result;
        int attempts;
        size_t begins;  // BeginOta requests the target saw
    };
    const TCase cases[] = {
        // Drops its link once, at the tenth block: the second attempt sends the whole image again.
        {.name = "link dropped once",
         .simArgs = {"--fw", "6", "--close-after-blocks", "10", "--close-links", "1"},
         .result = "ok",
         .attempts = 2,
         .begins = 2},
        // Without the firmware key the target refuses the image at its end: final at once.
        {.name = "image refused",
         .simArgs = {"--fw", "6"},
         .firmwareKey = false,
         .result = "failed",
         .attempts = 1,
         .begins = 1},
        // The version read goes unanswered once: a time-out is a link failure, tried again.
        {.name = "version read unanswered once",
         .simArgs = {"--fw", "6", "--fault-code", "0x44", "--fault-count", "1", "--drop"},
         .result = "ok",
         .attempts = 2,
         .begins = 1},
        // A target that drops every link uses up all the attempts.
        {.name = "link dropped always",
         .simArgs = {"--fw", "6", "--close-after-blocks", "2"},
         .result = "failed",
         .attempts = 3,
         .begins = 3},
    };
    std::vector<std::unique_ptr<TSim>> sims;
    QStringList args;
    for (const TCase& c : cases) {
        sims.push_back(std::make_unique<TSim>(c.simArgs, true, c.firmwareKey));
        ASSERT_NE(sims.back()->tcp, 0) << c.name;
        args << sims.back()->Target();
    }
    const TCliRun run = RunUpdate(WithKeys(args << "--json"
                                                << "--jobs"
                                                << "3"
                                                << "--retries"
                                                << "2"));
    EXPECT_EQ(run.exitCode, 1);
    const auto objects = run.Objects();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto& o = objects.at(sims[i]->Target().toStdString());
        EXPECT_EQ(o["result"], c.result) << o.dump();
        EXPECT_EQ(o["attempts"], c.attempts);
        EXPECT_EQ(sims[i]->Count("BeginOta"), c.begins);
    }
    EXPECT_EQ(objects.at(sims[0]->Target().toStdString())["newFW"], 18);
}

}  // namespace
}  // namespace quorvalix::test
