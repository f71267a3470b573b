// The emulated camera's sensor adjustments add up without overflowing: a sum past the 32-bit
// range stays at its end.
#include "sensor_bank.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

std::string adjustment(int type, int sensor, std::int32_t value) {
    std::string r(140, '\0');
    const std::uint32_t size = 140;
    std::memcpy(&r[0], &size, 4);
    r[4] = static_cast<char>(type);
    r[5] = static_cast<char>(sensor);
    std::memcpy(&r[8], &value, 4);
    return r;
}

TEST(SensorBank, AdjustmentsSaturateAtTheirRange) {
    qvs::emulator::sensor_bank bank;
    std::string status;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(bank.control(3758, adjustment(0, 1, INT_MAX), status), 0);
        ASSERT_EQ(bank.control(3758, adjustment(3, 1, INT_MIN), status), 0);
    }
    EXPECT_EQ(bank.get(1).tilt, INT_MAX);
    EXPECT_EQ(bank.get(1).fov, INT_MIN);
    ASSERT_EQ(bank.control(3758, adjustment(0, 1, -5), status), 0);
    EXPECT_EQ(bank.get(1).tilt, INT_MAX - 5);
}

}  // namespace
