/*
 * Checks that a FrameRate of rate over scale is usable only when both are nonzero and have the
 * same sign, and that PerSecond then gives their quotient and otherwise 0.
 */
#include "host_api/frame_rate.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

TEST(FrameRate, UsableOnlyWhenItGivesFramesPerSecond) {
    struct Case {
        int line;
        int32_t rate, scale;
        bool usable;
        double perSecond;
    } cases[] = {
        {__LINE__, 30, 1, true, 30.0},
        {__LINE__, 30000, 1001, true, 30000.0 / 1001.0},
        {__LINE__, -30, -1, true, 30.0},  // both signs wrong still divide to a rate
        {__LINE__, 1, INT32_MAX, true, 1.0 / INT32_MAX},  // a tiny rate is a rate
        {__LINE__, 0, 1, false, 0.0},
        {__LINE__, 30, 0, false, 0.0},
        {__LINE__, 0, 0, false, 0.0},
        {__LINE__, -30, 1, false, 0.0},
        {__LINE__, 25, -1, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        // For example, -30 over -1 gives 30.0, while -30 over 1 and 25 over -1 are refused and
        // give 0.0.
        const FrameRate rate{c.rate, c.scale};
        EXPECT_EQ(rate.Usable(), c.usable);
        EXPECT_EQ(rate.PerSecond(), c.perSecond);
    }
}
