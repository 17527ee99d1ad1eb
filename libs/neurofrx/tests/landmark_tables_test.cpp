// The landmark groups and polylines, and the shape prior's log density.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "frx.reproject/include/FRXLMSolver.h"
#include "frx.reproject/include/FRXLandmarkTables.h"

namespace {

// Holds the landmark tables and the shape prior to fixed expectations. The groups must equal
// inclusive index ranges that together hold 0 to 67 once each. The polylines are checked by their
// end keys, by sample lists and by membership of the landmark itself, and the prior's log density
// at its mean, at zero and far away.
TEST(landmark_tables, groups_cover_every_landmark_once) {
    const std::map<std::string, std::pair<int, int>> expected = {
        {"contour", {0, 16}}, {"r_brow", {17, 21}}, {"l_brow", {22, 26}}, {"nose", {27, 35}},
        {"r_eye", {36, 41}},  {"l_eye", {42, 47}},  {"mouth", {48, 67}}};
    ASSERT_EQ(frx::landmark_groups.size(), expected.size());
    // A multiset keeps duplicates, so a count of 1 rules out both a missing landmark and one
    // shared by two groups.
    std::multiset<int> seen;
    for (const auto& [name, range] : expected) {
        const auto& group = frx::landmark_groups.at(name);
        std::vector<int> want;
        for (int i = range.first; i <= range.second; ++i) want.push_back(i);
        EXPECT_EQ(group, want) << name;
        seen.insert(group.begin(), group.end());
    }
    for (int i = 0; i < 68; ++i) EXPECT_EQ(seen.count(i), 1u) << i;
}

TEST(landmark_tables, polylines) {
    ASSERT_EQ(frx::landmark_polylines.size(), 68u);
    EXPECT_EQ(frx::landmark_polylines.begin()->first, 0);
    EXPECT_EQ(frx::landmark_polylines.rbegin()->first, 67);
    // An open line gives its ends one neighbour (0 has 1) and its inner points two (8 has 7 and
    // 9); a closed one wraps round, as 59 to 48 and 67 to 60. Others stand alone, as 30.
    const std::vector<std::pair<int, std::vector<int>>> cases = {
        {0, {0, 1}},        {8, {7, 8, 9}}, {16, {15, 16}},     {17, {17, 18}},     {21, {20, 21}},
        {22, {22, 23}},     {26, {25, 26}}, {30, {30}},         {36, {36}},         {48, {48}},
        {49, {48, 49, 50}}, {54, {54}},     {58, {57, 58, 59}}, {59, {58, 59, 48}}, {60, {60}},
        {61, {60, 61, 62}}, {62, {62}},     {65, {64, 65, 66}}, {66, {66}},         {67, {66, 67, 60}},
    };
    for (const auto& [key, list] : cases) EXPECT_EQ(frx::landmark_polylines.at(key), list) << key;
    for (const auto& [key, list] : frx::landmark_polylines)
        EXPECT_NE(std::find(list.begin(), list.end(), key), list.end()) << key;
}

TEST(shape_prior, log_density) {
    frx::ShapeVector mean;
    for (int k = 0; k < 30; ++k) mean[k] = frx::shape_prior_mean[std::size_t(k)];
    EXPECT_EQ(frx::shape_log_prior(mean), -19.183168f);
    EXPECT_GT(frx::shape_log_prior(frx::ShapeVector::Zero().eval()), -60.0f);
    // Far from the mean: far below the plausibility line.
    EXPECT_LT(frx::shape_log_prior(frx::ShapeVector::Constant(8.0f).eval()), -200.0f);
    EXPECT_EQ(frx::shape_log_prior(std::vector<float>(mean.data(), mean.data() + 30)), -19.183168f);
}

} // namespace
