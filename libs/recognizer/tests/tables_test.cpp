// The recognizer's constant tables.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "vnt/recognizer/internal/features/face/landmark_groups.hpp"
#include "vnt/recognizer/internal/features/hands/hand_model_tables.hpp"
#include "vnt/recognizer/internal/features/nails/nail_tables.hpp"
#include "vnt/recognizer/internal/features/other/face_attribute_tables.hpp"

namespace {

using namespace vnt::features;

TEST(landmark_groups, sizes_range_and_no_repeats) {
    struct row {
        const char* name;
        // The rows refer to the tables instead of copying them, so the checks run on the tables
        // themselves.
        const std::vector<int>& group;
        std::size_t size;
    };
    // The sizes fit together: the base group of 42 is the 32 without brows plus the 10 brow
    // points.
    const std::vector<row> rows{{"brows", brows_landmark_indices, 10},
                                {"base", base_landmark_indices, 42},
                                {"base without brows", base_landmark_indices_without_brows, 32},
                                {"eyes", eyes_landmark_indices, 12},
                                {"mouth", mouth_landmark_indices, 20},
                                {"upper face", upper_face_landmark_indices, 27},
                                {"nose", nose_landmark_indices, 9}};
    for (const auto& r : rows) {
        EXPECT_EQ(r.group.size(), r.size) << r.name;
        // A set drops repeats, so equal sizes mean that no index occurs twice.
        EXPECT_EQ(std::set<int>(r.group.begin(), r.group.end()).size(), r.group.size()) << r.name;
        for (int i : r.group) EXPECT_TRUE(i >= 0 && i < 68) << r.name << " " << i;
    }
    std::vector<int> without(base_landmark_indices.begin(), base_landmark_indices.end());
    // Indices 17 to 26 are the ten brow points. Removing them keeps the order of the rest, so the
    // comparison below also fails if the two tables list the same points in a different order.
    std::erase_if(without, [](int i) { return i >= 17 && i <= 26; });
    EXPECT_EQ(without, base_landmark_indices_without_brows);
    EXPECT_EQ(base_landmark_indices.back(), 54);
}

TEST(nail_tables, strip_vertices_and_triangles) {
    const auto& v = nail_strip_vertices;
    const auto near = [](const std::array<float, 3>& p, float x, float y, float z) {
        return std::abs(p[0] - x) < 1e-6f && std::abs(p[1] - y) < 1e-6f && std::abs(p[2] - z) < 1e-6f;
    };
    // The vertices come in pairs across the strip, even ones at x = 1 and odd ones at x = -1.
    // Pairs 0, 8 and 16 are its start, middle and end: y goes from -1 up to 0 and back to -1 while
    // z goes from -1 to 1.
    EXPECT_TRUE(near(v[0], 1, -1, -1));
    EXPECT_TRUE(near(v[1], -1, -1, -1));
    EXPECT_TRUE(near(v[16], 1, 0, 0));
    EXPECT_TRUE(near(v[17], -1, 0, 0));
    EXPECT_TRUE(near(v[32], 1, -1, 1));
    EXPECT_TRUE(near(v[33], -1, -1, 1));
    // Each of the 17 pairs must mirror in x and agree in y and z. The comparison is exact, without
    // the tolerance used above.
    for (std::size_t q = 0; q < 17; ++q) {
        EXPECT_EQ(v[2 * q][0], -v[2 * q + 1][0]);
        EXPECT_EQ(v[2 * q][1], v[2 * q + 1][1]);
        EXPECT_EQ(v[2 * q][2], v[2 * q + 1][2]);
    }
    const auto& i = nail_strip_indices;
    // 17 pairs bound 16 quads of two triangles each: 16 * 6 = 96 indices.
    ASSERT_EQ(i.size(), 96u);
    // Quad k is 2k, 2k+1, 2k+3 and 2k+3, 2k+2, 2k, which keeps one winding along the strip. For k
    // = 1 that is 2, 3, 5, 5, 4, 2, and for the last quad, k = 15, it starts at 30.
    EXPECT_EQ(std::vector<int>(i.begin(), i.begin() + 12), (std::vector<int>{0, 1, 3, 3, 2, 0, 2, 3, 5, 5, 4, 2}));
    EXPECT_EQ(std::vector<int>(i.end() - 6, i.end()), (std::vector<int>{30, 31, 33, 33, 32, 30}));
    // 34 different indices with a highest of 33 mean that every vertex is used and none lies past
    // the end.
    std::set<int> used(i.begin(), i.end());
    EXPECT_EQ(used.size(), 34u);
    EXPECT_EQ(*used.rbegin(), 33);
}

TEST(nail_tables, frame_rate_lookups_and_anchor_strides) {
    struct row {
        float rate;
        float a, b;
    };
    // Fractions do not move a rate to the next entry: 40.5 still gives the values of 40, while 41
    // changes b from 0.4 to 0.3 and leaves a alone. A negative rate must give a usable pair too,
    // here the same one as 18.9.
    for (const auto& r : std::vector<row>{{25.9f, 1.9f, 0.55f},
                                          {40.0f, 1.0f, 0.4f},
                                          {40.5f, 1.0f, 0.4f},
                                          {41.0f, 1.0f, 0.3f},
                                          {-3.0f, 2.7f, 0.7f},
                                          {18.9f, 2.7f, 0.7f}}) {
        EXPECT_EQ(look_up_by_frame_rate(nail_filter_table_a, r.rate, nail_filter_default_a), r.a) << r.rate;
        EXPECT_EQ(look_up_by_frame_rate(nail_filter_table_b, r.rate, nail_filter_default_b), r.b) << r.rate;
    }
    EXPECT_EQ(palm_anchor_strides, (std::vector<int>{8, 16, 16, 16}));
}

TEST(hand_model_tables, groups_and_fingertips) {
    for (std::size_t e = 0; e < hand_bone_vertex_groups.size(); ++e) {
        // A bone has two vertex groups, first on the palm side and second on the tip side. Both
        // must be sorted and stay below 1257, so 1256 is the highest index allowed.
        for (const auto* group : {&hand_bone_vertex_groups[e].first, &hand_bone_vertex_groups[e].second}) {
            EXPECT_TRUE(std::is_sorted(group->begin(), group->end())) << e;
            for (auto i : *group) EXPECT_LT(i, 1257) << e;
        }
    }
    EXPECT_EQ(hand_bone_vertex_groups[0].first.size(), 18u);
    EXPECT_EQ(hand_bone_vertex_groups[0].second.size(), 21u);
    EXPECT_EQ(hand_bone_vertex_groups[2].first, hand_bone_vertex_groups[1].second);
    // The thumb's first two bones do not share a group, which is why the loop below starts at k =
    // 1 for finger 0.
    EXPECT_NE(hand_bone_vertex_groups[1].first, hand_bone_vertex_groups[0].second);
    // Bones are numbered finger * 4 + k with k from 0 at the palm to 3 at the tip, so finger 2
    // owns bones 8 to 11.
    for (std::size_t finger = 0; finger < 5; ++finger) {
        // Within a finger each tip-side group is the next bone's palm-side group (the thumb's first
        // two bones excepted), and the last one reaches into the fingertip set.
        for (std::size_t k = (finger == 0 ? 1 : 0); k < 3; ++k)
            EXPECT_EQ(hand_bone_vertex_groups[finger * 4 + k].second,
                      hand_bone_vertex_groups[finger * 4 + k + 1].first);
        EXPECT_EQ(fingertip_vertex_sets[finger].size(), 12u);
        // Each vertex of the last bone's tip-side group adds 1 if it is in the fingertip set; one
        // shared vertex is enough.
        int shared = 0;
        for (auto i : hand_bone_vertex_groups[finger * 4 + 3].second) shared += fingertip_vertex_sets[finger].count(i);
        EXPECT_GE(shared, 1) << finger;
        for (int i : fingertip_vertex_sets[finger]) EXPECT_LT(i, 1257);
    }
    const auto has = [](const vertex_group& g, uint16_t v) { return std::find(g.begin(), g.end(), v) != g.end(); };
    // The highest index is in use: by the tip side of bone 0 and the palm side of the first bones
    // of fingers 2 and 3.
    EXPECT_TRUE(has(hand_bone_vertex_groups[0].second, 1256));
    EXPECT_TRUE(has(hand_bone_vertex_groups[8].first, 1256));
    EXPECT_TRUE(has(hand_bone_vertex_groups[12].first, 1256));
}

TEST(face_attribute_tables, every_class_has_its_shape) {
    struct row {
        const char* name;
        const std::vector<std::string>& classes;
        const std::unordered_map<std::string, std::string>& shapes;
    };
    const std::vector<row> rows{{"beard", beard_classes, beard_shapes},
                                {"eyewear", eyewear_classes, eyewear_shapes},
                                {"female hair", hairstyle_classes.at("female"), female_hairstyle_shapes},
                                {"male hair", hairstyle_classes.at("male"), male_hairstyle_shapes}};
    for (const auto& r : rows) {
        // Equal sizes together with the lookups below work in both directions: each class has a
        // shape, and with no class repeated, no shape belongs to an unknown class.
        EXPECT_EQ(r.classes.size(), r.shapes.size()) << r.name;
        for (const auto& c : r.classes) EXPECT_EQ(r.shapes.count(c), 1u) << r.name << " " << c;
    }
    EXPECT_EQ(hairstyle_classes.at("female").size(), 13u);
    EXPECT_EQ(hairstyle_classes.at("male").size(), 16u);
    // Position and spelling are both pinned. The strings are map keys, so correcting the spelling
    // in one table alone would break the lookup.
    EXPECT_EQ(hairstyle_classes.at("female")[3], "assymetric_cut");
    EXPECT_EQ(hairstyle_classes.at("male")[15], "receeding");
    EXPECT_EQ(beard_shapes.at(beard_classes[0]), "default");
    EXPECT_EQ(male_hairstyle_shapes.at("bald"), "default");
    // The same class name leads to different shapes for the two hair tables, so their maps cannot
    // be merged into one.
    EXPECT_EQ(female_hairstyle_shapes.at("flip"), "shape_3");
    EXPECT_EQ(male_hairstyle_shapes.at("flip"), "shape_1");
    EXPECT_EQ(face_shape_types[1], "round");
    EXPECT_EQ(brows_shape_types[0], "round");
    EXPECT_EQ(earring_shapes.size(), 6u);
    EXPECT_EQ(earring_classes, (std::vector<std::string>{"no_earrings", "has_earrings"}));
}

} // namespace
