#include <gtest/gtest.h>

#include <cstring>

#include "devices/pirox_calibration.h"
#include "platform/base64.h"

namespace quorvalix {
namespace {

TVeltoPiroxCalibrationTimersSet Timers(uint16_t first) {
    TVeltoPiroxCalibrationTimersSet t;
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = uint16_t(first + i);
    return t;
}

TEST(Calibration, PointText) {
    const TVeltoPiroxCalibrationPoint p{1.5f, -2.f, Timers(1)};
    EXPECT_EQ(p.InfoStr(), "X=1.50, Y=-2.00, 1,2,3,4,5,6,7,8,9,10,11,12,");
}

TEST(Calibration, ListOperations) {
    TVeltoPiroxCalibration c;
    EXPECT_EQ(c.Count(), 0);
    c.AddPoint(1, 2, Timers(10));
    c.AddPoint(3, 4, Timers(20));
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(c.get_Point(1).wTimers[0], 20);
    const TVeltoPiroxCalibrationPoint pts[] = {{5, 6, Timers(0)}};
    c.SetPoints(pts);
    EXPECT_EQ(c.Count(), 1);
    EXPECT_EQ(c.get_Point(0), pts[0]);
    c.Clear();
    EXPECT_EQ(c.Count(), 0);
}

TEST(Calibration, QrTextLines) {
    const struct {
        int points;
        size_t length;
        bool endsWithBreak;
    } cases[] = {
        {0, 0, false},
        {1, 44, false},
        {2, 76 + 2 + 12, false},
        {16, 9 * 76 + 8 * 2, false},   // 512 bytes: the last full line ends in a padded group
        {57, 32 * 76 + 32 * 2, true},  // 1824 bytes: a multiple of 57
    };
    for (const auto& c : cases) {
        TVeltoPiroxCalibration cal;
        for (int i = 0; i < c.points; ++i)
            cal.AddPoint(float(i), float(-i), Timers(uint16_t(i)));
        const std::string qr = cal.QrCodeStr();
        EXPECT_EQ(qr.size(), c.length) << c.points;
        EXPECT_EQ(qr.size() >= 2 && qr.substr(qr.size() - 2) == "\r\n", c.endsWithBreak) << c.points;
        const auto back = platform::DecodeBase64(qr);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->size(), size_t(c.points) * 32);
        for (int i = 0; i < c.points; ++i)
            EXPECT_EQ(std::memcmp(back->data() + 32 * i, &cal.Points()[size_t(i)], 32), 0);
    }
    TVeltoPiroxCalibration one;
    one.AddPoint(0, 0, Timers(0));
    EXPECT_EQ(one.QrCodeStr().back(), '=');
    EXPECT_NE(one.QrCodeStr()[42], '=');
    TVeltoPiroxCalibration two;
    two.AddPoint(0, 0, Timers(0));
    two.AddPoint(0, 0, Timers(0));
    EXPECT_EQ(two.QrCodeStr().substr(76, 2), "\r\n");
    EXPECT_EQ(two.QrCodeStr().substr(88), "==");
}

}  // namespace
}  // namespace quorvalix
