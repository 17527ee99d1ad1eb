/*
 * Turns network scores, landmark points and sampled colours into the settings of an avatar, held
 * as a JSON document. `make_default_attributes` lays out the document, `fill_attributes` writes
 * one face's results over it and `attributes_text` serialises it. The `decode_*` functions turn
 * scores into class names and the `measure_*` functions turn landmark ratios into size classes;
 * `fill_attributes` then maps those names to numbers and assets. Several leaves are written for
 * some classes alone and otherwise keep what they held, so each fill needs a fresh default
 * document, or values of an earlier face stay behind.
 */
#include "vnt/recognizer/internal/features/face/face_attributes_document.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <random>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/other/face_attribute_tables.hpp"
#include "vnt/recognizer/internal/nn/roi.hpp"
#include "vnt/recognizer/internal/utils/landmarks.hpp"

namespace vnt::features {

namespace {

using point = cv::Point2f;

// The strict comparison gives a tie to the lower index: 0.2, 0.5, 0.5 yields 1. An empty span
// yields 0, and so does a NaN in first place, since nothing compares greater than it.
std::size_t arg_max(std::span<const float> scores) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < scores.size(); ++i)
        if (scores[i] > scores[best]) best = i;
    return best;
}

float d(point a, point b) { return nn::point_distance(a.x, a.y, b.x, b.y); }
point m(point a, point b) { return (a + b) / 2.f; }

// Distance of q from the line through p0 and p1, in double.
double line_distance(point q, point p0, point p1) {
    // The cross product is the area of the parallelogram on the line's direction and the vector
    // from q to p0; divided by the base length it leaves the height. For q (1, 3) and the line (0,
    // 0) to (4, 0) that is 12 / 4 = 3. If p0 and p1 coincide it is 0 / 0, a NaN, which fails the
    // threshold tests of the callers.
    const double ux = double(p1.x) - p0.x, uy = double(p1.y) - p0.y;
    const double vx = double(p0.x) - q.x, vy = double(p0.y) - q.y;
    return std::abs(ux * vy - uy * vx) / std::sqrt(ux * ux + uy * uy);
}

// first below t0, second below t1, else the default.
const char* classify(float ratio, float t0, const char* first, float t1, const char* second, const char* fallback) {
    // A ratio equal to a threshold belongs to the class above it: with the eye position limits
    // 1.407 and 1.5418, 1.407 itself is already "common".
    if (ratio < t0) return first;
    if (ratio < t1) return second;
    return fallback;
}

std::vector<point> points_of(std::span<const float> values) {
    std::vector<point> out;
    out.reserve(values.size() / 2);
    // An odd value at the end has no partner and is dropped: 24 and 25 values both give 12 points.
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) out.emplace_back(values[i], values[i + 1]);
    return out;
}

// With the oriented flag false OpenCV returns the absolute area, so the winding of the points does
// not matter, but they must follow the outline in order.
double polygon_area(const std::vector<point>& polygon) { return cv::contourArea(polygon, false); }

using json_pointer = nlohmann::json::json_pointer;

// Indexing by pointer creates missing objects on the way, which is how the nesting comes about. A
// misspelt path therefore adds a leaf without any error.
void set(nlohmann::json& document, const char* path, nlohmann::json value) {
    document[json_pointer(path)] = std::move(value);
}

} // namespace

// Equal scores give "female". The other gender-dependent choices go through this function, so they
// agree with each other.
std::string decode_gender(const attribute_scores& s) { return s.gender[0] > s.gender[1] ? "male" : "female"; }

std::string decode_beard(const attribute_scores& s) {
    const std::size_t max_i = arg_max(s.beard);
    // The assert vanishes when NDEBUG is defined; what keeps the index in range then is that the
    // scores are no longer than the table. The same holds for the decoders below.
    assert(max_i < beard_classes.size() && "max_i < beard_classes.size()");
    return beard_classes[max_i];
}

std::string decode_earrings(const attribute_scores& s) {
    const std::size_t max_i = arg_max(s.earrings);
    assert(max_i < earring_classes.size() && "max_i < earring_classes.size()");
    return earring_classes[max_i];
}

std::string decode_hair_style(const attribute_scores& s) {
    const std::string gender = decode_gender(s);
    // The scores and the class table are both chosen by the same gender, because an index into one
    // style list means nothing in the other.
    const std::size_t max_i = arg_max(gender == "male" ? s.hair_style_men : s.hair_style_women);
    assert(max_i < hairstyle_classes.at(gender).size() && "max_i < hairstyle_classes.at(gender).size()");
    return hairstyle_classes.at(gender)[max_i];
}

std::string decode_eyewear(const attribute_scores& s) {
    const std::size_t max_i = arg_max(s.eyewear);
    assert(max_i < eyewear_classes.size() && "max_i < eyewear_classes.size()");
    return eyewear_classes[max_i];
}

std::string decode_face_shape(const attribute_scores& s) {
    const std::size_t max_i = arg_max(s.face_shape);
    assert(max_i < face_shape_types.size() && "max_i < face_shape_types.size()");
    return face_shape_types[max_i];
}

brows_measure measure_brows(const std::vector<float>& brows) {
    const auto b = utils::to_points(brows);
    // The second line point takes its y from point 12, so the line is horizontal and the distance
    // is the height difference of points 18 and 12. It is not divided by any face size, so the
    // limits below hold just for the units the landmarks come in.
    const float arch = static_cast<float>(line_distance(b[18], b[12], point(b[18].x, b[12].y)));
    brows_measure out;
    // The table is not ordered by height: a difference of 0.03 takes entry 2, 0.07 entry 0 and
    // 0.12 entry 1. Reordering the table would change the result.
    if (arch < 0.05f)
        out.shape = brows_shape_types[2];
    else if (arch < 0.1f)
        out.shape = brows_shape_types[0];
    else
        out.shape = brows_shape_types[1];
    // The mean of three gaps over the brow's length, free of scale: gaps of 4, 5 and 6 with a
    // length of 25 give 0.2, "medium".
    const float thickness = (d(b[16], b[17]) + d(b[14], b[15]) + d(b[12], b[13])) / 3.f / d(b[10], b[18]);
    out.thickness = classify(thickness, 0.199253f, "thin", 0.2424181f, "medium", "thick");
    return out;
}

eyes_measure measure_eyes(const std::vector<float>& face) {
    const auto p = utils::to_points(face);
    eyes_measure out;
    // The gap between the inner eye corners in units of one eye's width: 30 / 20 = 1.5 is
    // "common".
    const float position = d(p[39], p[42]) / d(p[42], p[45]);
    out.position = classify(position, 1.407f, "close", 1.5418f, "common", "wide");
    const point mid = m(p[39], p[42]);
    // The angle of the line between the outer corners minus the angle from corner 36 to the middle
    // of the inner corners; a roll of the head is in both and cancels. With corners at (0, 0) and
    // (10, 0) and the middle at (5, 1) the tilt is -0.197, which `fill_attributes` negates.
    out.tilt = std::atan2(p[45].y - p[36].y, p[45].x - p[36].x) - std::atan2(mid.y - p[36].y, mid.x - p[36].x);
    const float contour = d(p[0], p[16]);
    // The mean of four lid gaps over the face's width: 9 / 150 = 0.06 is "common".
    const float height = (d(p[37], p[41]) + d(p[38], p[40]) + d(p[43], p[47]) + d(p[44], p[46])) / 4.f / contour;
    out.height = classify(height, 0.0536f, "narrow", 0.0612f, "common", "wide");
    const float width = (d(p[36], p[39]) + d(p[42], p[45])) / 2.f / contour;
    out.width = classify(width, 0.18273f, "narrow", 0.1927f, "common", "wide");
    return out;
}

mouth_measure measure_mouth(const std::vector<float>& face) {
    const auto p = utils::to_points(face);
    // The heights of the two lips above and below the line through the mouth's corners. Distances
    // carry no sign, so their sum is the full height: (9 + 11) over a width of 50 gives 0.4,
    // "medium".
    const float upper = static_cast<float>(line_distance(m(p[50], p[52]), p[48], p[54]));
    const float lower = static_cast<float>(line_distance(p[57], p[48], p[54]));
    const float size = (upper + lower) / d(p[48], p[54]);
    return {classify(size, 0.348f, "small", 0.438f, "medium", "big")};
}

nose_measure measure_nose(const std::vector<float>& face, std::span<const float> nose) {
    const auto p = utils::to_points(face);
    const auto n = points_of(nose);
    nose_measure out;
    // The pairs reach index 11, hence the need for 12 nose points. Nose points are divided by a
    // width of face points here, so both sets must be in the same units.
    const float width = (d(n[0], n[7]) + d(n[2], n[9]) + d(n[4], n[11])) / 3.f / d(p[1], p[15]);
    out.width = classify(width, 0.2222f, "narrow", 0.247f, "common", "wide");
    const float length = d(p[27], p[33]) / d(m(p[21], p[22]), p[8]);
    out.length = classify(length, 0.3361f, "short", 0.3609f, "common", "long");
    const std::vector<point> contour(p.begin(), p.begin() + 16);
    // A ratio of areas, so the scale cancels: a nose of 60 in a face polygon of 10000 gives 0.006,
    // "common".
    const float size = static_cast<float>(polygon_area(n) / polygon_area(contour));
    out.size = classify(size, 0.00525f, "small", 0.00685f, "common", "big");
    return out;
}

std::string color_text(const rgb_color& color, double alpha) {
    // to_chars ignores the locale, so the decimal sign stays a point on any host. It writes no
    // terminating zero, hence the string is built from the end pointer.
    const auto fixed = [](double v) {
        char buffer[64];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6);
        return std::string(buffer, r.ptr);
    };
    // The bytes 255, 128, 0 with alpha 0.5 become "@1.000000, 0.501961, 0.000000, 0.500000".
    return "@" + fixed(float(color.r) / 255.f) + ", " + fixed(float(color.g) / 255.f) + ", " +
           fixed(float(color.b) / 255.f) + ", " + fixed(alpha);
}

nlohmann::json make_default_attributes() {
    // Starts as null and becomes an object with the first write. Numeric defaults are written as
    // doubles, since an integer 0 would appear in the text as "0" and not "0.0".
    nlohmann::json doc;
    set(doc, "/Background/set", "default");
    set(doc, "/Brows/color", "default");
    set(doc, "/Brows/shape/ShapeBrowSizeHorizontal", 0.15);
    set(doc, "/Brows/shape/angular", 0.0);
    set(doc, "/Brows/shape/classic", 0.0);
    set(doc, "/Brows/shape/rounded", 0.0);
    set(doc, "/Brows/shape/thick", 0.0);
    set(doc, "/Ears/left_earring/color", "default");
    set(doc, "/Ears/left_earring/shape", "none");
    set(doc, "/Ears/right_earring/color", "default");
    set(doc, "/Ears/right_earring/shape", "none");
    set(doc, "/Ears/shape", "default");
    set(doc, "/Eyelashes/shape", "default");
    set(doc, "/Eyes/color", "default");
    set(doc, "/Eyes/eyelids/color", "none");
    set(doc, "/Eyes/eyelids/type", "none");
    set(doc, "/Eyes/shadows/color", "@1.0, 0.0, 0.0, 0.8");
    set(doc, "/Eyes/shadows/type", "none");
    set(doc, "/Eyes/shape/ShapeEyePositionHorizontal", 0.0);
    set(doc, "/Eyes/shape/ShapeEyePositionVertical", 0.0);
    set(doc, "/Eyes/shape/ShapeEyeRoll", 0.0);
    set(doc, "/Eyes/shape/ShapeEyeSizeHorizontal", 0.0);
    set(doc, "/Eyes/shape/ShapeEyeSizeVertical", 0.0);
    set(doc, "/Face/color", "color_26");
    set(doc, "/Face/gender", "male");
    set(doc, "/Face/lips/color", "@0.9176470588235294, 0.20392156862745098, 0.30980392156862746, .0");
    set(doc, "/Face/lips/type", "matte");
    for (const char* makeup : {"blush", "freckles", "moles", "wrinkles"}) {
        set(doc, ("/Face/makeups/" + std::string(makeup) + "/color").c_str(), "none");
        set(doc, ("/Face/makeups/" + std::string(makeup) + "/type").c_str(), "none");
    }
    // `fill_attributes` writes just square, round, oblong and rectangular of these; the others
    // stay at 0.0.
    for (const char* shape : {"diamond", "heart", "oblong", "pear", "rectangular", "round", "square", "triangle"})
        set(doc, ("/Face/shape/" + std::string(shape)).c_str(), 0.0);
    set(doc, "/FacialHair/color", "default");
    set(doc, "/FacialHair/shape", "default");
    set(doc, "/Glasses/color", "default");
    set(doc, "/Glasses/frame", "default");
    set(doc, "/Hair/color", "default");
    set(doc, "/Hair/shape", "shape_1");
    set(doc, "/Headwear/color", "@1., 1., 1.");
    set(doc, "/Headwear/shape", "default");
    set(doc, "/Mouth/shape/ShapeMouthPositionVertical", 0.0);
    set(doc, "/Mouth/shape/ShapeMouthSizeHorizontal", 0.0);
    set(doc, "/Mouth/shape/ShapeMouthSizeVertical", -0.2);
    set(doc, "/Mouth/shape/ShapeMouthSmile", 0.0);
    set(doc, "/Nose/shape/height", 0.0);
    set(doc, "/Nose/shape/length", 0.25);
    set(doc, "/Nose/shape/width", 0.1);
    set(doc, "/Outfit/set", "default");
    return doc;
}

// Takes the measures first, then writes leaf by leaf; some later leaves are copied from earlier
// ones, so the order of the writes matters.
void fill_attributes(const attribute_scores& scores, nlohmann::json& doc, const std::vector<float>& face,
                     const std::vector<float>& brows_lms, const face_colors& colors, const seed_source& seed) {
    const std::string gender = decode_gender(scores);
    const eyes_measure eyes = measure_eyes(face);
    const nose_measure nose = measure_nose(face, scores.nose_landmarks);
    const mouth_measure mouth = measure_mouth(face);
    const brows_measure brows = measure_brows(brows_lms);

    set(doc, "/Face/gender", gender);

    constexpr double third = 0.3333333333333333, two_thirds = 0.6666666666666666;
    const std::string shape = decode_face_shape(scores);
    // These positions are tied to the names tested below, so face_shape_types must run square,
    // round, oval. If the three scores sum to 1 the winner is at least a third, and (p - third) /
    // two_thirds stretches its range to 0 to 1.
    const double p0 = scores.face_shape[0], p1 = scores.face_shape[1], p2 = scores.face_shape[2];
    if (shape == "square") {
        // For a score of 0.8 the male weight is 0.49 - 0.2 = 0.29 and the female one 0.42 - 0.3 =
        // 0.12.
        if (gender == "male")
            set(doc, "/Face/shape/square", (p0 - third) * 0.7 / two_thirds - 0.2);
        else
            set(doc, "/Face/shape/square", (p0 - third) * 0.6 / two_thirds - 0.3);
    } else if (shape == "round") {
        set(doc, "/Face/shape/round", (p1 - third) * 0.6 / two_thirds - 0.3);
        set(doc, "/Face/shape/oblong", (p1 - third) * 0.3 / two_thirds);
    } else if (shape == "oval") {
        set(doc, "/Face/shape/oblong", (p2 - third) * 0.9 / two_thirds);
        set(doc, "/Face/shape/rectangular", (p2 - third) * (-0.45) / two_thirds);
    } else {
        // Reached just if the table gains another name; without asserts the shape weights then
        // keep their defaults.
        assert(false);
    }

    set(doc, "/Face/color", color_text(colors.skin, 0.0));

    // "small" writes nothing and keeps the default -0.2, which completes the steps -0.2, 0.05,
    // 0.3.
    if (mouth.size == "medium") set(doc, "/Mouth/shape/ShapeMouthSizeVertical", 0.05);
    if (mouth.size == "big") set(doc, "/Mouth/shape/ShapeMouthSizeVertical", 0.3);

    set(doc, "/Face/lips/color", color_text(colors.lips, gender == "male" ? 0.5 : 0.8));

    // Any other brow shape leaves both weights at 0.0.
    if (brows.shape == "angled") set(doc, "/Brows/shape/angular", 0.7);
    if (brows.shape == "round") set(doc, "/Brows/shape/rounded", 0.9);
    set(doc, "/Brows/shape/thick", brows.thickness == "medium" ? 0.0 : brows.thickness == "thick" ? 0.3 : -0.3);
    set(doc, "/Brows/color", color_text(colors.brows, 0.0));

    set(doc, "/Eyes/shape/ShapeEyePositionHorizontal",
        eyes.position == "close"  ? 0.0
        : eyes.position == "wide" ? 0.35
                                  : 0.15);
    set(doc, "/Eyes/shape/ShapeEyeRoll", static_cast<double>(-eyes.tilt));
    set(doc, "/Eyes/shape/ShapeEyeSizeVertical",
        eyes.height == "wide"     ? -0.15
        : eyes.height == "narrow" ? -0.35
                                  : -0.25);
    set(doc, "/Eyes/shape/ShapeEyeSizeHorizontal", eyes.width == "wide" ? 0.15 : eyes.width == "narrow" ? -0.15 : 0.0);
    set(doc, "/Eyes/color", color_text(colors.eyes, 0.0));

    // "common" keeps the default 0.1, midway between the two values set here.
    if (nose.width == "wide") set(doc, "/Nose/shape/width", 0.2);
    if (nose.width == "narrow") set(doc, "/Nose/shape/width", 0.0);
    // The leaf names differ from the measures: the measured length drives /Nose/shape/height, with
    // a long nose negative, and the measured size drives /Nose/shape/length.
    if (nose.length == "long") set(doc, "/Nose/shape/height", -0.25);
    if (nose.length == "short") set(doc, "/Nose/shape/height", 0.25);
    if (nose.size == "small") set(doc, "/Nose/shape/length", 0.0);
    if (nose.size == "big") set(doc, "/Nose/shape/length", 0.5);

    set(doc, "/Hair/color", color_text(colors.hair, 0.0));

    // The style is looked up with `at` in the shape map of the same gender, which throws for a
    // name it lacks, so a new class needs an entry there too.
    const std::string style = decode_hair_style(scores);
    if (gender == "female") {
        const std::string earrings = decode_earrings(scores);
        set(doc, "/Hair/shape", female_hairstyle_shapes.at(style));
        if (earrings == "has_earrings") {
            // Built just for a face with earrings, so other faces draw no seed. A fixed seed
            // repeats the pick within one standard library; the distribution's algorithm may
            // differ between libraries.
            std::mt19937 generator(seed ? seed() : std::random_device()());
            // Both bounds are inclusive, hence size - 1. There is a single draw, and the right ear
            // copies the left one's leaf, so the pair matches.
            std::uniform_int_distribution<std::size_t> pick(0, earring_shapes.size() - 1);
            set(doc, "/Ears/left_earring/shape", earring_shapes[pick(generator)]);
            set(doc, "/Ears/right_earring/shape", doc[json_pointer("/Ears/left_earring/shape")]);
        }
    } else {
        // The beard's colour is copied from the brows for a bald head and from the hair otherwise,
        // so both colour leaves must have been written before this branch.
        const std::string beard = decode_beard(scores);
        set(doc, "/Hair/shape", male_hairstyle_shapes.at(style));
        set(doc, "/FacialHair/shape", beard_shapes.at(beard));
        set(doc, "/FacialHair/color",
            style == "bald" ? doc[json_pointer("/Brows/color")] : doc[json_pointer("/Hair/color")]);
    }

    set(doc, "/Glasses/frame", eyewear_shapes.at(decode_eyewear(scores)));
}

std::string attributes_text(const nlohmann::json& document) {
    // Non-ASCII text is written as it is, and the strict handler throws on invalid UTF-8. The
    // library writes a NaN or infinite number as null.
    return document.dump(4, ' ', false, nlohmann::json::error_handler_t::strict);
}

} // namespace vnt::features
