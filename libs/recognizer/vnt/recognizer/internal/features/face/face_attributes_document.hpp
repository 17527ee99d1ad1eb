#pragma once
// The face attributes document: what the face attributes networks, the landmark measures and the
// sampled colours say about a face, as settings of a stylised avatar (morph weights of face, mouth,
// nose, eyes and brows, colours, and asset choices for hair, facial hair, earrings and glasses). Hosts
// read its text (`vnt::frame_data::get_face_attributes`), so its 59 leaves, their nesting, types,
// defaults and the text form are a fixed external format:
//
// - `make_default_attributes` gives the document with every leaf at its default;
// - `fill_attributes` overwrites leaves from the decoded network scores, the landmark measures and
//   the colours, never adding or removing one;
// - `attributes_text` is the text: 4 spaces of indent, members sorted by key bytes (capitals first),
//   numbers in the shortest form that reads back ("0.0", "-0.0", widened floats in full).
//
// Scores are read by position against the class tables of face_attribute_tables.hpp; the measures
// compare single-precision ratios with fixed thresholds (strictly below the first: first class,
// below the second: second class, anything else, NaN included: the default class). Only the gender's
// own outputs are read: beard and men's hair style for "male", earrings and women's hair style for
// "female". Pure functions; any thread.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vnt/recognizer/internal/features/face/face_attributes_colors.hpp"

namespace vnt::features {

// The network outputs of one face, as the feature's model slots hold them (each as long as its table).
struct attribute_scores {
    std::span<const float> gender;           // male, female
    std::span<const float> beard;            // beard_classes
    std::span<const float> earrings;         // earring_classes
    std::span<const float> hair_style_men;   // hairstyle_classes "male"
    std::span<const float> hair_style_women; // hairstyle_classes "female"
    std::span<const float> eyewear;          // eyewear_classes
    std::span<const float> nose_landmarks;   // x, y pairs, at least 12 points
    std::span<const float> face_shape;       // face_shape_types
};

// Where the earring draw's generator gets its seed (called at most once per fill, only for a face
// with earrings); the default draws from std::random_device.
using seed_source = std::function<uint32_t()>;

std::string decode_gender(const attribute_scores& s);
std::string decode_beard(const attribute_scores& s);
std::string decode_earrings(const attribute_scores& s);
std::string decode_hair_style(const attribute_scores& s);
std::string decode_eyewear(const attribute_scores& s);
std::string decode_face_shape(const attribute_scores& s);

struct brows_measure {
    std::string shape;     // brows_shape_types
    std::string thickness; // "thin", "medium", "thick"
};
struct eyes_measure {
    std::string position; // "close", "common", "wide"
    float tilt = 0.f;     // radians
    std::string height;   // "narrow", "common", "wide"
    std::string width;    // "narrow", "common", "wide"
};
struct mouth_measure {
    std::string size; // "small", "medium", "big"
};
struct nose_measure {
    std::string width;  // "narrow", "common", "wide"
    std::string length; // "short", "common", "long"
    std::string size;   // "small", "common", "big"
};

// Brow landmarks: x, y pairs, at least 20 points. Face landmarks: the 68-point layout.
brows_measure measure_brows(const std::vector<float>& brows);
eyes_measure measure_eyes(const std::vector<float>& face);
mouth_measure measure_mouth(const std::vector<float>& face);
nose_measure measure_nose(const std::vector<float>& face, std::span<const float> nose);

// "@r, g, b, a" with each byte / 255 (float) and the alpha in fixed notation, six decimals.
std::string color_text(const rgb_color& color, double alpha);

nlohmann::json make_default_attributes();
// Face and brow landmarks as the feature hands them over (in nose-crop units).
void fill_attributes(const attribute_scores& scores, nlohmann::json& document, const std::vector<float>& face,
                     const std::vector<float>& brows, const face_colors& colors, const seed_source& seed = {});
std::string attributes_text(const nlohmann::json& document);

} // namespace vnt::features
