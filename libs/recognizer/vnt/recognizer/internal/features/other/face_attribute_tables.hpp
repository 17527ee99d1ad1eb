#pragma once
// The vocabulary of the face-attributes feature: the words its classification networks stand for
// (the position of a word is the index of its network output) and the decoration asset shapes the
// words map to ("default": no decoration). One copy per library; never changed.
#include <string>
#include <unordered_map>
#include <vector>

namespace vnt::features {

inline const std::vector<std::string> beard_classes{"No_Beard", "Mustache", "Goatee", "5_o_Clock_Shadow", "Beard"};
inline const std::vector<std::string> earring_classes{"no_earrings", "has_earrings"};
inline const std::vector<std::string> eyewear_classes{"eyeglasses", "no_eyewear", "sunglasses"};
inline const std::vector<std::string> face_shape_types{"square", "round", "oval"};
// Indexed by the brow-shape rule: 0 round, 1 angled, 2 flat.
inline const std::vector<std::string> brows_shape_types{"round", "angled", "flat"};
// Drawn at random for a face with earrings.
inline const std::vector<std::string> earring_shapes{"shape_1", "shape_2", "shape_3", "shape_4", "shape_5", "shape_6"};

// Hair-style classes by gender word.
inline const std::unordered_map<std::string, std::vector<std::string>> hairstyle_classes{
    {"female",
     {"curly", "bangs", "long_wavy", "assymetric_cut", "bun", "bowl_cut", "curly_bob", "shoulder_bangs",
      "medium_straight", "bob", "ponytail", "flip", "long_straight"}},
    {"male",
     {"raised_up", "bangs", "fringe", "flip", "faux", "curly", "quiff", "short_bangs", "duke", "side_part",
      "short_curly", "pushed_back", "bald", "buzz", "medium_bangs", "receeding"}},
};

inline const std::unordered_map<std::string, std::string> beard_shapes{
    {"5_o_Clock_Shadow", "shape_1"}, {"Beard", "shape_1"},    {"Mustache", "shape_2"},
    {"Goatee", "shape_5"},           {"No_Beard", "default"},
};

inline const std::unordered_map<std::string, std::string> eyewear_shapes{
    {"eyeglasses", "shape_5"}, {"sunglasses", "shape_2"}, {"no_eyewear", "default"}};

inline const std::unordered_map<std::string, std::string> female_hairstyle_shapes{
    {"curly", "shape_14"},
    {"bangs", "shape_17"},
    {"long_wavy", "shape_14"},
    {"assymetric_cut", "shape_18"},
    {"bun", "shape_15"},
    {"bowl_cut", "shape_18"},
    {"curly_bob", "shape_16"},
    {"shoulder_bangs", "shape_4"},
    {"medium_straight", "shape_8"},
    {"bob", "shape_4"},
    {"ponytail", "shape_15"},
    {"flip", "shape_3"},
    {"long_straight", "shape_8"},
};

inline const std::unordered_map<std::string, std::string> male_hairstyle_shapes{
    {"raised_up", "shape_11"}, {"bangs", "shape_17"},    {"fringe", "shape_1"},        {"flip", "shape_1"},
    {"faux", "shape_1"},       {"curly", "shape_14"},    {"quiff", "shape_1"},         {"short_bangs", "shape_1"},
    {"duke", "shape_1"},       {"side_part", "shape_1"}, {"short_curly", "shape_7"},   {"pushed_back", "shape_3"},
    {"bald", "default"},       {"buzz", "shape_2"},      {"medium_bangs", "shape_18"}, {"receeding", "shape_6"},
};

} // namespace vnt::features
