#include "vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_v = std::numeric_limits<double>::infinity();

// Agreement with the scalar library to a few units in the last place, NaN where it gives NaN.
void expect_close(double got, double want, const char* what, double arg) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << "(" << arg << ")";
        return;
    }
    EXPECT_NEAR(got, want, 4.0 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::abs(want)))
        << what << "(" << arg << ")";
}

}  // namespace

TEST(VectorMath, MatchesTheScalarLibrary) {
    // An odd count exercises the last, unpaired element.
    std::vector<double> x, y;
    for (int i = -200; i <= 200; ++i) x.push_back(i * 0.0173);
    x.insert(x.end(), {0.0, -0.0, 1.0, -1.0, 1e-300, nan_v, inf_v, -inf_v, 1.0000001});
    for (std::size_t i = 0; i < x.size(); ++i) y.push_back(std::cos(3.0 * i) * 2.0);
    y.back() = -0.0;
    ASSERT_EQ(x.size() % 2, 0u);
    x.push_back(0.7);
    y.push_back(-0.0);
    const std::size_t n = x.size();
    std::vector<double> out(n);

    qvs::vmath::atan2(y.data(), x.data(), out.data(), n);
    for (std::size_t i = 0; i < n; ++i) expect_close(out[i], std::atan2(y[i], x[i]), "atan2", x[i]);
    qvs::vmath::atan(x.data(), out.data(), n);
    for (std::size_t i = 0; i < n; ++i) expect_close(out[i], std::atan(x[i]), "atan", x[i]);
    qvs::vmath::asin(x.data(), out.data(), n);
    for (std::size_t i = 0; i < n; ++i) expect_close(out[i], std::asin(x[i]), "asin", x[i]);
    qvs::vmath::sin(x.data(), out.data(), n);
    for (std::size_t i = 0; i < n; ++i) expect_close(out[i], std::sin(x[i]), "sin", x[i]);
    qvs::vmath::cos(x.data(), out.data(), n);
    for (std::size_t i = 0; i < n; ++i) expect_close(out[i], std::cos(x[i]), "cos", x[i]);

    // The O axis: atan2 of +0 radius gives 0 in front and pi behind.
    const double r[2] = {0.0, 0.0}, z[2] = {5.0, -5.0};
    double th[2];
    qvs::vmath::atan2(r, z, th, 2);
    EXPECT_EQ(th[0], 0.0);
    EXPECT_EQ(th[1], std::acos(-1.0));
}
