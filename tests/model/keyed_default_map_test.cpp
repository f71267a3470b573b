/*
 * Checks keyed_default_map, whose operator[] inserts a copy of its default under a missing key.
 * Its other lookups must not insert, keys() must list keys in ascending order, and move assignment
 * must swap defaults. It also covers tabulate_by_key and union_of_keys.
 */
#include "keyed_default_map.h"

#include <gtest/gtest.h>

using qvs::keyed_default_map;

TEST(KeyedDefaultMap, MissingKeyInsertsCopyOfDefault) {
    keyed_default_map<int, Eigen::VectorXd> m(Eigen::VectorXd::Constant(1, 7.0));
    EXPECT_EQ(m[5](0), 7.0);
    EXPECT_EQ(m.keys(), std::vector<int>{5});
    // The entry is a copy, so changing it leaves the default that key 9 receives untouched.
    m[5](0) = 8.0;
    EXPECT_EQ(m[9](0), 7.0);
    EXPECT_EQ(m[5](0), 8.0);
    EXPECT_EQ(m.keys(), (std::vector<int>{5, 9}));
}

TEST(KeyedDefaultMap, NonInsertingLookupsLeaveMapUnchanged) {
    keyed_default_map<int, double> m(1.5);
    // find, contains and at report the miss without inserting.
    EXPECT_EQ(m.find(3), nullptr);
    EXPECT_FALSE(m.contains(3));
    EXPECT_THROW(m.at(3), std::out_of_range);
    EXPECT_TRUE(m.empty());
    m[3] = 2.0;
    ASSERT_NE(m.find(3), nullptr);
    EXPECT_EQ(*m.find(3), 2.0);
}

TEST(KeyedDefaultMap, KeysAscendWhateverTheInsertionOrder) {
    keyed_default_map<qvs::index_list, int> m(0);
    EXPECT_TRUE(m.keys().empty());
    m[{1, 3}] = 1;
    m[{1, 2, 0}] = 2;
    m[{1, 2}] = 3;
    // index_list keys compare lexicographically, so a prefix sorts first: {1, 2} < {1, 2, 0} < {1,
    // 3}.
    const std::vector<qvs::index_list> expected{{1, 2}, {1, 2, 0}, {1, 3}};
    EXPECT_EQ(m.keys(), expected);
}

TEST(KeyedDefaultMap, MoveAssignmentTakesEntriesAndExchangesDefaults) {
    keyed_default_map<int, int> a(1), b(2);
    a[10] = 100;
    b[20] = 200;
    a = std::move(b);
    EXPECT_EQ(a.keys(), std::vector<int>{20});
    EXPECT_EQ(a.default_value(), 2);
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
    // The moved-from map is empty and holds the target's old default.
    EXPECT_EQ(b.default_value(), 1);
}

TEST(KeyedDefaultMap, TabulateAndUnionOfKeys) {
    Eigen::MatrixX3d reference(4, 3);
    int calls = 0;
    auto node = [&](int k) {
        ++calls;
        return Eigen::VectorXd::Constant(4, k);
    };
    // With no keys wanted the node function never runs, and the default is four zeros, one per
    // reference row.
    auto none = qvs::tabulate_by_key<Eigen::VectorXd>(reference, node, {1, 2, 3}, {});
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(none[7], Eigen::VectorXd::Zero(4));

    auto some = qvs::tabulate_by_key<Eigen::VectorXd>(reference, node, {3, 1, 2}, {{1, 0}, {3, 0}});
    // The node function runs once per wanted key.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(some.keys(), (std::vector<int>{1, 3}));
    EXPECT_EQ(some[3], Eigen::VectorXd::Constant(4, 3));

    keyed_default_map<int, double> x(0), y(0);
    x[1];
    x[3];
    y[3];
    y[2];
    // The union is sorted with no duplicates, for two maps or three.
    EXPECT_EQ(qvs::union_of_keys(x, y), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(qvs::union_of_keys(x, y, some), (std::vector<int>{1, 2, 3}));
}
