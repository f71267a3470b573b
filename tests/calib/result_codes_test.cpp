// The mapping from internal result codes to the codes the exports return.
#include "result_codes.h"

#include <gtest/gtest.h>

#include <climits>

using namespace qvs::calib;

TEST(ResultCodes, MapEveryInternalCode) {
    struct {
        int internal, exported;
    } cases[] = {
        {0, 0}, {1, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6},
        // No exported counterpart: the caller sees an internal failure.
        {2, -1}, {-1, -1}, {-2, -1}, {8, -1}, {INT_MAX, -1}, {INT_MIN, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(map_result_code(c.internal), c.exported) << c.internal;
}
