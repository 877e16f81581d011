#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "devices/pirox_session.h"

namespace quorvalix {
namespace {

const GUID kUuid{0x6B29FC40, 0xCA47, 0x1A67, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
const FILETIME kStart = FILETIME::FromValue(133'000'000'000'000'000ull);
FILETIME T(uint64_t n) {
    return FILETIME::FromValue(kStart.Value() + n);
}

struct Seen {
    uint8_t type;
    uint64_t time;
    uint16_t size;
    std::vector<uint8_t> data;
};

std::vector<Seen> Walk(TPiroxSession& s) {
    std::vector<Seen> seen;
    s.Iterate(
        [&](TPiroxSession&, uint8_t type, FILETIME t, const uint8_t* data, uint16_t size, uintptr_t ctx) {
            EXPECT_EQ(ctx, 77u);
            seen.push_back({type, t.Value(), size,
                            data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{}});
        },
        77);
    return seen;
}

TEST(SessionItem, ChecksumOfExample) {
    const uint8_t item[12] = {5, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(PiroxItemChecksum(item), 0xEE);
    EXPECT_EQ(PiroxItemChecksum(std::span(item, 1)), 0xFF);
    uint8_t ok[12] = {5, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE};
    EXPECT_TRUE(PiroxItemChecksumOk(ok));
    ok[3] = 1;
    EXPECT_FALSE(PiroxItemChecksumOk(ok));
}

TEST(Session, NewLogLayout) {
    TPiroxSession s(256, kUuid, kStart);
    EXPECT_EQ(s.BinarySize(), 0u);
    EXPECT_FALSE(s.Active());
    EXPECT_EQ(std::memcmp(s.Memory().data(), "PXS_0001", 8), 0);
    EXPECT_EQ(s.Uuid(), kUuid);
    EXPECT_EQ(s.Time(), kStart);
    for (size_t i = 32; i < s.Memory().size(); ++i)
        ASSERT_EQ(s.Memory()[i], 0xFF) << i;
    EXPECT_TRUE(s.Sighting());
}

TEST(Session, ValidShotItemBytes) {
    TPiroxSession s(256, kUuid, kStart);
    ASSERT_EQ(s.AddItemValidShot(1.0f, 2.0f, T(5)), 0);
    EXPECT_EQ(s.BinarySize(), 20u);
    const uint8_t* item = s.Memory().data() + 32;
    EXPECT_EQ(item[0], 1);
    EXPECT_EQ(item[1] | item[2] << 8, 20);
    uint64_t t;
    std::memcpy(&t, item + 3, 8);
    EXPECT_EQ(t, T(5).Value());
    float xy[2];
    std::memcpy(xy, item + 11, 8);
    EXPECT_EQ(xy[0], 1.0f);
    EXPECT_EQ(xy[1], 2.0f);
    EXPECT_TRUE(PiroxItemChecksumOk(std::span(item, 20)));
    EXPECT_EQ(s.SessionIndex(), 1);
    EXPECT_EQ(s.SightingIndex(), 1);
    EXPECT_EQ(s.MatchIndex(), 0);
}

TEST(Session, FullLogRefusesItem) {
    TPiroxSession s(64, kUuid, kStart);
    EXPECT_EQ(s.AddItemValidShot(1, 2, T(1)), 0);
    const std::vector<uint8_t> before(s.Memory().begin(), s.Memory().end());
    EXPECT_EQ(s.AddItemValidShot(1, 2, T(2)), PXS_MEMORY_FULL);
    EXPECT_EQ(std::vector<uint8_t>(s.Memory().begin(), s.Memory().end()), before);
    EXPECT_EQ(s.SessionIndex(), 1);
    EXPECT_EQ(s.AddItemInvalidShot(T(3)), 0);  // 32 + 20 + 12 = 64 still fits
    EXPECT_EQ(s.AddItem(1, {}, T(4)), PXS_MEMORY_FULL);
    s.SetActive(true);
    EXPECT_EQ(s.NextPhase(T(5)), PXS_MEMORY_FULL);
}

TEST(Session, CommandsOnActiveLog) {
    TPiroxSession s(1024, kUuid, kStart);
    s.SetActive(true);
    EXPECT_EQ(s.SetBib(T(1), 5), 0);
    EXPECT_EQ(s.SetBib(T(2), 5), 0);
    EXPECT_EQ(s.BinarySize(), 14u);  // one bib item
    EXPECT_EQ(s.Bib(), 5);
    EXPECT_EQ(s.SetMatch(false, T(3)), 0);  // already sighting: nothing
    EXPECT_EQ(s.BinarySize(), 14u);
    EXPECT_EQ(s.SetMatch(true, T(4)), 0);
    EXPECT_FALSE(s.Sighting());
    EXPECT_EQ(s.SetMatch(true, T(5)), 0);
    EXPECT_EQ(s.BinarySize(), 26u);
    EXPECT_EQ(s.RelayStart(T(6), 2), 0);
    EXPECT_EQ(s.RelayStart(T(7), 2), 0);
    EXPECT_EQ(s.BinarySize(), 39u);
    EXPECT_TRUE(s.Started());
    EXPECT_EQ(s.SetTarget("ISSF_AIR_RIFLE_10M_LONG", 10000, T(8)), 0);
    EXPECT_EQ(s.CurrentTarget(), "ISSF_AIR_RIFLE_1");  // cut to 16 bytes in the item
    EXPECT_EQ(s.CurrentDistanceMM(), 10000u);
    EXPECT_EQ(s.RelayStop(T(9)), 0);
    EXPECT_EQ(s.RelayStop(T(10)), 0);
    EXPECT_FALSE(s.Started());
    const auto seen = Walk(s);
    const uint8_t types[] = {0xFE, 7, 3, 6, 9, 8, 0xFD};
    ASSERT_EQ(seen.size(), std::size(types));
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].type, types[i]) << i;
    EXPECT_EQ(seen.back().time, T(9).Value());
}

TEST(Session, CommandsOnInactiveLogTouchOnlyCounters) {
    TPiroxSession s(1024, kUuid, kStart);
    EXPECT_EQ(s.RelayStart(T(1), 2), 0);
    EXPECT_EQ(s.CurrentRelay(), 2);
    EXPECT_TRUE(s.Started());
    EXPECT_EQ(s.RelayStart(T(2), 2), 0);
    EXPECT_EQ(s.RelayStop(T(3)), 0);
    EXPECT_FALSE(s.Started());
    EXPECT_EQ(s.SetTarget("A_VERY_LONG_TARGET_TAG", 25000, T(4)), 0);
    EXPECT_EQ(s.CurrentTarget(), "A_VERY_LONG_TARGET_TAG");  // not cut while inactive
    EXPECT_EQ(s.BinarySize(), 0u);
    // Turning the log on rebuilds the counters from the (empty) items.
    s.SetBib(T(5), 9);
    s.SetActive(true);
    EXPECT_EQ(s.Bib(), 0);
    EXPECT_EQ(s.CurrentRelay(), 0);
}

TEST(Session, NextPhaseKeepsSessionIndex) {
    TPiroxSession s(1024, kUuid, kStart);
    s.AddItemValidShot(1, 1, T(1));
    s.AddItemSetMatch(T(2));
    s.AddItemInvalidShot(T(3));
    EXPECT_EQ(s.MatchIndex(), 1);
    EXPECT_EQ(s.SightingIndex(), 1);
    s.AddItemNextPhase(T(4));
    EXPECT_EQ(s.MatchIndex(), 0);
    EXPECT_EQ(s.SightingIndex(), 0);
    EXPECT_EQ(s.SessionIndex(), 2);
    EXPECT_EQ(s.CurrentPhase(), 1);
    EXPECT_TRUE(s.Sighting());
}

TEST(Session, IterateMarkersAndCallbackOrder) {
    TPiroxSession s(1024, kUuid, kStart);
    EXPECT_EQ(Walk(s).size(), 2u);
    EXPECT_EQ(Walk(s).back().time, kStart.Value());  // end marker carries the header time
    s.AddItemValidShot(3, 4, T(1));
    s.AddItemBib(T(2), 0x1234);
    std::vector<int> sessionIndexSeen;
    s.Iterate([&](TPiroxSession& self, uint8_t, FILETIME, const uint8_t*, uint16_t,
                  uintptr_t) { sessionIndexSeen.push_back(self.SessionIndex()); },
              0);
    // The shot is reported before its counter change, the bib after its own.
    EXPECT_EQ(sessionIndexSeen, (std::vector<int>{0, 0, 1, 1}));
    const auto seen = Walk(s);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].type, 0xFE);
    EXPECT_EQ(seen[0].time, kStart.Value());
    EXPECT_EQ(seen[1].type, 1);
    EXPECT_EQ(seen[1].size, 8);
    EXPECT_EQ(seen[2].data, (std::vector<uint8_t>{0x34, 0x12}));
    EXPECT_EQ(seen[3].type, 0xFD);
    EXPECT_EQ(seen[3].time, T(2).Value());
    EXPECT_EQ(s.Bib(), 0x1234);
}

TEST(Session, ThrowingCallbackLosesOnlyItsItem) {
    TPiroxSession s(1024, kUuid, kStart);
    s.AddItemValidShot(1, 1, T(1));
    s.AddItemValidShot(2, 2, T(2));
    s.AddItemBib(T(3), 8);
    int calls = 0;
    s.Iterate(
        [&](TPiroxSession&, uint8_t type, FILETIME, const uint8_t*, uint16_t, uintptr_t) {
            ++calls;
            if (type == 1) throw std::runtime_error("handler failed");
        },
        0);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(s.Bib(), 8);
}

TEST(Session, CallbackAppendingDuringWalkIsSafe) {
    TPiroxSession s(1024, kUuid, kStart);
    s.AddItemValidShot(1, 1, T(1));
    int items = 0;
    s.Iterate(
        [&](TPiroxSession& self, uint8_t type, FILETIME, const uint8_t*, uint16_t, uintptr_t) {
            if (type < 0xFD) {
                ++items;
                self.AddItemInvalidShot(T(9));
            }
        },
        0);
    EXPECT_EQ(items, 1);
    EXPECT_EQ(s.BinarySize(), 32u);
}

TEST(Session, GetBinaryDataBounds) {
    TPiroxSession s(64, kUuid, kStart);
    s.AddItemInvalidShot(T(1));
    std::vector<uint8_t> buf(100, 0xAA);
    EXPECT_EQ(s.GetBinaryData(buf, 0), 32u);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(buf[12], 0xFF);
    EXPECT_EQ(buf[32], 0xAA);
    EXPECT_EQ(s.GetBinaryData(std::span(buf).first(5), 10), 5u);
    EXPECT_EQ(s.GetBinaryData(buf, 32), 0u);
    EXPECT_EQ(s.GetBinaryData(buf, 1000), 0u);
}

// The item kinds, their payloads and the JSON export of a log with one item of each kind.
TEST(Session, JsonExportTableOfKinds) {
    TPiroxSession s(2048, kUuid, FILETIME::FromValue(116'444'736'000'000'000ull + 12'345'670'000ull));
    const struct {
        int type;
        int size;
        std::function<int16_t()> add;
    } kinds[] = {
        {1, 20, [&] { return s.AddItemValidShot(1, 2, T(1)); }},
        {2, 12, [&] { return s.AddItemInvalidShot(T(2)); }},
        {3, 12, [&] { return s.AddItemSetMatch(T(3)); }},
        {4, 12, [&] { return s.AddItemSetSighting(T(4)); }},
        {5, 12, [&] { return s.AddItemNextPhase(T(5)); }},
        {6, 13, [&] { return s.AddItemRelayStart(T(6), 3); }},
        {7, 14, [&] { return s.AddItemBib(T(7), 44); }},
        {8, 12, [&] { return s.AddItemRelayStop(T(8)); }},
        {9, 32, [&] { return s.AddItemTarget("RIFLE", 10000, T(9)); }},
    };
    uint32_t total = 0;
    for (const auto& k : kinds) {
        ASSERT_EQ(k.add(), 0);
        total += uint32_t(k.size);
        EXPECT_EQ(s.BinarySize(), total) << k.type;
    }
    const auto j = s.ToJson();
    EXPECT_EQ(j.dump().substr(0, 89),
              R"({"uuid":"{6B29FC40-CA47-1A67-B31D-00DD010662DA}","Time":"1970-01-01T00:20:34.567Z","Items)");
    ASSERT_EQ(j["Items"].size(), std::size(kinds));
    for (size_t i = 0; i < std::size(kinds); ++i) {
        EXPECT_EQ(j["Items"][i].dump(), "{\"Type\":" + std::to_string(kinds[i].type) +
                                            ",\"Size\":" + std::to_string(kinds[i].size) +
                                            ",\"Time\":" + std::to_string(T(i + 1).Value()) + "}");
    }
    EXPECT_EQ(s.CurrentRelay(), 3);
    EXPECT_EQ(s.CurrentTarget(), "RIFLE");
    // After a bare Clear the header time is all 0xFF bytes: exported as null.
    s.Clear();
    EXPECT_TRUE(s.ToJson()["Time"].is_null());
    EXPECT_TRUE(s.ToJson()["Items"].empty());
}

class SessionLoad : public ::testing::Test {
  protected:
    std::vector<uint8_t> Image() {
        TPiroxSession src(512, kUuid, kStart);
        src.AddItemRelayStart(T(1), 4);
        src.AddItemValidShot(1, 2, T(2));
        src.AddItemBib(T(3), 17);
        return {src.Memory().begin(), src.Memory().begin() + 32 + src.BinarySize()};
    }
};

TEST_F(SessionLoad, ReplaysWhenActiveAndGrows) {
    const auto image = Image();
    TPiroxSession s(40, GUID{}, FILETIME{});
    s.SetActive(true);
    EXPECT_TRUE(s.LoadBinary(image));
    EXPECT_EQ(s.MemorySize(), image.size());
    EXPECT_EQ(s.Uuid(), kUuid);
    EXPECT_EQ(s.BinarySize(), 13u + 20 + 14);
    EXPECT_EQ(s.CurrentRelay(), 4);
    EXPECT_EQ(s.Bib(), 17);
    EXPECT_EQ(s.SessionIndex(), 1);
    // A full (exactly fitting) block refuses the next item.
    EXPECT_EQ(s.AddItemInvalidShot(T(4)), PXS_MEMORY_FULL);

    TPiroxSession inactive(4096, GUID{}, FILETIME{});
    EXPECT_TRUE(inactive.LoadBinary(image));
    EXPECT_EQ(inactive.MemorySize(), 4096u);
    EXPECT_EQ(inactive.Bib(), 0);  // no replay while inactive
    EXPECT_EQ(inactive.BinarySize(), 47u);
}

TEST_F(SessionLoad, BadChecksumKeepsEveryItem) {
    auto image = Image();
    image[32 + 13 + 19] ^= 0x01;  // checksum byte of the shot
    TPiroxSession s(4096, GUID{}, FILETIME{});
    s.SetActive(true);
    EXPECT_FALSE(s.LoadBinary(image));  // reported, yet loaded
    EXPECT_EQ(s.BinarySize(), 13u + 20 + 14);
    EXPECT_EQ(s.BadChecksumCount(), 1u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), s.Memory().begin()));
    EXPECT_EQ(s.CurrentRelay(), 4);
    EXPECT_EQ(s.SessionIndex(), 1);
    EXPECT_EQ(s.Bib(), 17);
    const auto json = s.ToJson();
    ASSERT_EQ(json["Items"].size(), 3u);
    // The mark comes after the three exported keys, on the worn item only.
    const std::vector<std::string> keys = [&] {
        std::vector<std::string> k;
        for (const auto& [key, value] : json["Items"][1].items())
            k.push_back(key);
        return k;
    }();
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Size", "Time", "ChecksumError"}));
    EXPECT_FALSE(json["Items"][0].contains("ChecksumError"));
    EXPECT_FALSE(json["Items"][2].contains("ChecksumError"));
    // The walk and Iterate see the worn item too.
    int calls = 0;
    s.Iterate([&](TPiroxSession&, uint8_t, FILETIME, const uint8_t*, uint16_t, uintptr_t) { ++calls; }, 0);
    EXPECT_EQ(calls, 3 + 2);
    EXPECT_EQ(s.AddItemInvalidShot(T(9)), 0);
    EXPECT_EQ(s.BinarySize(), 13u + 20 + 14 + 12);
}

TEST_F(SessionLoad, DamagedSizesEndTheWalk) {
    const auto good = Image();
    const struct {
        const char* what;
        size_t offset;
        uint8_t value;
        uint32_t keep;
    } cases[] = {
        {"size below the fixed part", 32 + 13 + 1, 5, 13},
        {"size zero", 32 + 13 + 1, 0, 13},
        {"size past the block", 32 + 13 + 2, 0x7F, 13},
        {"first item damaged", 32 + 1, 200, 0},
    };
    for (const auto& c : cases) {
        auto image = good;
        image[c.offset] = c.value;
        TPiroxSession s(0, GUID{}, FILETIME{});
        EXPECT_FALSE(s.LoadBinary(image)) << c.what;
        EXPECT_EQ(s.BinarySize(), c.keep) << c.what;
        EXPECT_TRUE(s.Damaged()) << c.what;
    }
    // Truncated in the middle of the last item.
    TPiroxSession s(0, GUID{}, FILETIME{});
    EXPECT_FALSE(s.LoadBinary(std::span(good).first(good.size() - 3)));
    EXPECT_EQ(s.BinarySize(), 33u);
    EXPECT_TRUE(s.Damaged());
    TPiroxSession whole(0, GUID{}, FILETIME{});
    EXPECT_TRUE(whole.LoadBinary(good));
    EXPECT_FALSE(whole.Damaged());
    // Shorter than a header: nothing to walk, no read beyond it.
    TPiroxSession tiny(0, GUID{}, FILETIME{});
    EXPECT_TRUE(tiny.LoadBinary(std::span(good).first(10)));
    EXPECT_EQ(tiny.BinarySize(), 0u);
    EXPECT_EQ(tiny.MemorySize(), 32u);
}

TEST_F(SessionLoad, UnknownTypesAndShortPayloadsChangeNothing) {
    TPiroxSession src(512, kUuid, kStart);
    src.AddItem(0x42, std::vector<uint8_t>{1, 2, 3}, T(1));
    src.AddItem(PXS_ITEM_RELAY_START, {}, T(2));
    src.AddItem(PXS_ITEM_TARGET, std::vector<uint8_t>{'A', 0}, T(3));
    src.AddItem(PXS_ITEM_BIB, std::vector<uint8_t>{7}, T(4));
    EXPECT_EQ(src.CurrentRelay(), 0);
    EXPECT_FALSE(src.Started());
    EXPECT_EQ(src.Bib(), 0);
    const auto seen = Walk(src);
    ASSERT_EQ(seen.size(), 5u);  // the unknown type gets no callback
    EXPECT_EQ(src.ToJson()["Items"].size(), 4u);
}

}  // namespace
}  // namespace quorvalix
