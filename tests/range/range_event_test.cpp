// The table of events: every event shoots at a face that the catalogue has, and is found by its
// code.

#include <gtest/gtest.h>

#include <string>

#include "faces/velto_lib.h"
#include "range/range_event.h"

namespace quorvalix::range {
namespace {

TEST(RangeEvents, EveryEventShootsAtAFaceOfTheCatalogue) {
    ASSERT_FALSE(RangeEvents().empty());
    for (const TRangeEvent& event : RangeEvents()) {
        SCOPED_TRACE(std::string(event.code));
        const TTargetFaceBase* face = FindTargetFace(event.face);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(FindRangeEvent(event.code), &event);
        EXPECT_GT(event.matchShots, 0);
        EXPECT_EQ(event.distance, face->Distance());
        // Tenths mean something only on a face that scores them.
        if (event.decimal) {
            EXPECT_EQ(face->FormatResultStr(97), "9.7");
        }
    }
    EXPECT_EQ(FindRangeEvent("ar60"), FindRangeEvent("AR60"));
    EXPECT_EQ(FindRangeEvent("AR6"), nullptr);
    EXPECT_EQ(FindRangeEvent(""), nullptr);
}

}  // namespace
}  // namespace quorvalix::range
