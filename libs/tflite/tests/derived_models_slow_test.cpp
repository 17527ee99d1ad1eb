// The "flow/" networks tools/derive_models makes from the public models (VNT_MODEL_DIR/flow/, written
// by scripts/fetch-models): on the same input our interpreter gives what the public model gives
// followed by the operators the recipe added, computed here in plain C++ (input map, logistic,
// row selection, anchor centres). On the real-face stills the derived detectors' best row lies on
// the face, which holds the anchor layout to the public model's. The prior and landmark networks
// (over the public face mesh) are checked the same way, with the landmark selection of
// tools/derive_models/mesh68.json computed here, and on the stills their points land on the
// fixtures' landmarks. The eyes and lips networks (parts of the public attention mesh, whose own
// window operators our interpreter does not run) are checked against the test reference
// interpreter on the same file, and against the public trunk and head cut out of the attention
// mesh (VNT_MODEL_DIR/cut/, tools/derive_models --cut) with the window between them sampled here.
// Missing models skip, unless VNT_REQUIRE_MODELS=1 (CI).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_run.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/tflite/testing/reference_interpreter.hpp"

namespace {

using namespace vnt::tfl::test;

struct detector_case {
    const char* derived;
    const char* public_file;
    int size;
    std::vector<std::pair<int, int>> layers; // stride, anchors per cell
};

std::ostream& operator<<(std::ostream& os, const detector_case& c) { return os << c.derived; }

const detector_case detectors[] = {
    {"face_detector_online.tflite", "face_detection_short_range.tflite", 128, {{8, 2}, {16, 6}}},
    {"face_detector_offline.tflite", "face_detection_full_range.tflite", 192, {{4, 1}}},
};

bool models_required() {
    const char* v = std::getenv("VNT_REQUIRE_MODELS");
    return v && std::string(v) == "1";
}

std::vector<uint8_t> read_model(const std::string& relative) {
    std::vector<uint8_t> bytes;
    const char* dir = std::getenv("VNT_MODEL_DIR");
    if (dir && *dir) {
        std::ifstream in(std::string(dir) + "/" + relative, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
}

#define MODEL_OR_SKIP(bytes, relative)                                                                                 \
    const std::vector<uint8_t> bytes = read_model(relative);                                                           \
    if (bytes.empty()) {                                                                                               \
        const std::string message = std::string(relative) + " not found in VNT_MODEL_DIR (" +                          \
                                    (std::getenv("VNT_MODEL_DIR") ? std::getenv("VNT_MODEL_DIR") : "unset") +          \
                                    "); scripts/fetch-models fetches and derives it";                                  \
        if (models_required()) FAIL() << message;                                                                      \
        GTEST_SKIP() << message;                                                                                       \
    }

// Anchor centres in input pixels, in row order: per stride, row by row, cell by cell.
std::vector<std::pair<float, float>> anchors(const detector_case& c) {
    std::vector<std::pair<float, float>> out;
    for (auto [stride, per_cell] : c.layers) {
        const int cells = (c.size + stride - 1) / stride;
        for (int y = 0; y < cells; ++y)
            for (int x = 0; x < cells; ++x)
                for (int k = 0; k < per_cell; ++k)
                    out.emplace_back((x + 0.5f) / cells * c.size, (y + 0.5f) / cells * c.size);
    }
    return out;
}

// The derived rows computed from the public model's outputs on input × 2 − 1.
std::vector<float> expected_rows(const detector_case& c, const std::vector<uint8_t>& public_model,
                                 const std::vector<float>& input) {
    std::vector<float> mapped(input.size());
    for (size_t i = 0; i < input.size(); ++i) mapped[i] = input[i] * 2.0f - 1.0f;
    const engine_result r = run_engine(public_model, path::backend, 1, {mapped});
    EXPECT_EQ(r.error, "");
    if (r.outputs.size() != 2) return {};
    const std::vector<float>& regressors = r.outputs[0];
    const std::vector<float>& scores = r.outputs[1];
    const auto centres = anchors(c);
    EXPECT_EQ(centres.size(), scores.size());
    std::vector<float> rows;
    for (size_t i = 0; i < scores.size() && i < centres.size(); ++i) {
        const float* b = &regressors[i * 16];
        rows.insert(rows.end(), {b[0] + centres[i].first, b[1] + centres[i].second, b[2], b[3],
                                 1.0f / (1.0f + std::exp(-scores[i])), 0.0f});
    }
    return rows;
}

// The still letterboxed into size × size RGB in [0, 1] (nearest sample), black bars; returns the
// scale and the offsets that map still pixels into the input.
std::vector<float> letterbox(const vnt::test::face_still& s, int size, float& scale, float& dx, float& dy) {
    scale = static_cast<float>(size) / static_cast<float>(std::max(s.width, s.height));
    dx = (size - s.width * scale) / 2.0f;
    dy = (size - s.height * scale) / 2.0f;
    std::vector<float> out(static_cast<size_t>(size) * size * 3, 0.0f);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int sx = static_cast<int>(std::floor((x + 0.5f - dx) / scale));
            const int sy = static_cast<int>(std::floor((y + 0.5f - dy) / scale));
            if (sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) continue;
            for (int ch = 0; ch < 3; ++ch)
                out[(static_cast<size_t>(y) * size + x) * 3 + ch] =
                    s.rgb[(static_cast<size_t>(sy) * s.width + sx) * 3 + ch] / 255.0f;
        }
    return out;
}

class derived_detector_test : public ::testing::TestWithParam<detector_case> {};

TEST_P(derived_detector_test, equals_public_plus_added_operators) {
    const detector_case& c = GetParam();
    MODEL_OR_SKIP(derived, std::string("flow/") + c.derived);
    MODEL_OR_SKIP(public_model, c.public_file);
    std::vector<float> input = pattern(static_cast<size_t>(c.size) * c.size * 3, 7);
    for (float& v : input) v = (v + 1.0f) / 2.0f;
    const std::vector<float> expected = expected_rows(c, public_model, input);
    ASSERT_FALSE(expected.empty());
    for (path p : {path::backend, path::reference_only}) {
        const engine_result r = run_engine(derived, p, 1, {input});
        ASSERT_EQ(r.error, "") << path_name(p);
        ASSERT_EQ(r.shapes.size(), 1u);
        EXPECT_EQ(r.shapes[0], (std::vector<int32_t>{1, static_cast<int32_t>(expected.size() / 6), 6}));
        ASSERT_EQ(r.outputs[0].size(), expected.size());
        double px = 0.0, score = 0.0;
        for (size_t i = 0; i < expected.size(); ++i) {
            const double d = std::fabs(double(r.outputs[0][i]) - double(expected[i]));
            (i % 6 < 4 ? px : score) = std::max(i % 6 < 4 ? px : score, d);
        }
        EXPECT_LE(px, 1e-3) << path_name(p) << ": largest box difference in input pixels";
        EXPECT_LE(score, 1e-4) << path_name(p) << ": largest score difference";
    }
}

TEST_P(derived_detector_test, best_row_lies_on_the_face_of_each_still) {
    const detector_case& c = GetParam();
    MODEL_OR_SKIP(derived, std::string("flow/") + c.derived);
    for (const char* name : {"grace_hopper", "astronaut"}) {
        VNT_FACE_STILL_OR_SKIP(still, name);
        float scale = 0, dx = 0, dy = 0;
        const engine_result r = run_engine(derived, path::backend, 1, {letterbox(still, c.size, scale, dx, dy)});
        ASSERT_EQ(r.error, "");
        const std::vector<float>& rows = r.outputs[0];
        size_t best = 0;
        for (size_t i = 0; i < rows.size() / 6; ++i)
            if (rows[i * 6 + 4] > rows[best * 6 + 4]) best = i;
        const float* b = &rows[best * 6];
        // The box centre in still pixels lies inside the fixture's face box.
        const float cx = (b[0] - dx) / scale, cy = (b[1] - dy) / scale;
        const auto& f = still.face;
        EXPECT_GT(b[4], 0.5f) << name; // the engine detector's score threshold
        EXPECT_GE(cx, f[0]) << name;
        EXPECT_LE(cx, f[2]) << name;
        EXPECT_GE(cy, f[1]) << name;
        EXPECT_LE(cy, f[3]) << name;
        // Its width is about the face box's.
        const float w = b[2] / scale;
        EXPECT_GT(w, 0.5f * (f[2] - f[0])) << name;
        EXPECT_LT(w, 2.0f * (f[2] - f[0])) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(derived, derived_detector_test, ::testing::ValuesIn(detectors), [](const auto& info) {
    std::string name = info.param.derived;
    return name.substr(0, name.find('.'));
});

// --- the prior and landmark networks over the public face mesh ---------------------------------------

const std::vector<int> prior_list = [] {
    std::vector<int> l;
    for (int i = 0; i <= 36; ++i) l.push_back(i);
    for (int i : {39, 42, 45, 48, 54}) l.push_back(i);
    return l;
}();
const std::vector<int> brow_list = {17, 18, 19, 20, 21, 22, 23, 24, 25, 26};
const std::vector<int> contour_list = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                       16, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 39, 42, 45, 48, 54};

struct mesh_case {
    const char* derived;
    int size;              // the network's input side
    int pad;               // black border a side up to the mesh's 192
    bool landmark_network; // brows, contour points and lost score (else the 42 prior points)
};

std::ostream& operator<<(std::ostream& os, const mesh_case& c) { return os << c.derived; }

const mesh_case mesh_cases[] = {
    {"frx_prior.tflite", 176, 8, false},
    {"landmarks_contour_prior.tflite", 148, 22, true},
    {"landmarks_224.tflite", 148, 22, true},
};

struct mesh_point {
    int a = 0, b = 0;
    float w = 0;
};

std::vector<mesh_point> mesh68() {
    const char* source = std::getenv("VNT_SOURCE_DIR");
    const std::string path = std::string(source && *source ? source : ".") + "/tools/derive_models/mesh68.json";
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    if (!in) return {};
    const auto json = nlohmann::json::parse(in);
    std::vector<mesh_point> out;
    for (const auto& p : json.at("points"))
        out.push_back({p.at("a").get<int>(), p.at("b").get<int>(), p.at("w").get<float>()});
    EXPECT_EQ(out.size(), 68u);
    return out;
}

// The landmarks' (x, y) from the mesh (468 x (x, y, z) in padded input pixels), normalised to the
// unpadded input side.
std::vector<float> select(const std::vector<float>& mesh, const std::vector<mesh_point>& table,
                          const std::vector<int>& landmarks, const mesh_case& c) {
    std::vector<float> out;
    for (int l : landmarks) {
        const mesh_point& p = table[l];
        for (int axis = 0; axis < 2; ++axis)
            out.push_back(((1.0f - p.w) * mesh[p.a * 3 + axis] + p.w * mesh[p.b * 3 + axis] - c.pad) / c.size);
    }
    return out;
}

// The derived outputs computed from the public mesh's outputs on the input ÷ 255, padded black.
std::vector<std::vector<float>> expected_mesh_outputs(const mesh_case& c, const std::vector<uint8_t>& public_model,
                                                      const std::vector<float>& input) {
    const int full = c.size + 2 * c.pad;
    std::vector<float> padded(static_cast<size_t>(full) * full * 3, 0.0f);
    for (int y = 0; y < c.size; ++y)
        for (int x = 0; x < c.size * 3; ++x)
            padded[static_cast<size_t>(y + c.pad) * full * 3 + c.pad * 3 + x] =
                input[static_cast<size_t>(y) * c.size * 3 + x] / 255.0f;
    const engine_result r = run_engine(public_model, path::backend, 1, {padded});
    EXPECT_EQ(r.error, "");
    const auto table = mesh68();
    if (r.outputs.size() != 2 || r.outputs[0].size() != 1404 || table.size() != 68) return {};
    if (!c.landmark_network) return {select(r.outputs[0], table, prior_list, c)};
    std::vector<float> contour = select(r.outputs[0], table, contour_list, c);
    contour.push_back(-r.outputs[1][0] - 2.0f);
    return {select(r.outputs[0], table, brow_list, c), contour};
}

// Mean distances ÷ IOD on the stills, each a little above the worse still's measured figure
// (grace_hopper.jpg; astronaut.png is 1.5 to 3 times closer). The jaw carries most of it: the mesh's
// face oval and the fixtures' jaw disagree by 5 to 9 % IOD (tools/derive_models/mesh68.json).
constexpr double prior_tolerance = 0.06;           // measured 0.053
constexpr double prior_jawless_tolerance = 0.03;   // measured 0.026
constexpr double brows_tolerance = 0.04;           // measured 0.031
constexpr double contour_tolerance = 0.08;         // measured 0.068
constexpr double contour_jawless_tolerance = 0.03; // measured 0.022

std::vector<int> without_jaw(const std::vector<int>& landmarks, std::vector<float>& points,
                             const std::vector<float>& all) {
    std::vector<int> kept;
    points.clear();
    for (size_t i = 0; i < landmarks.size(); ++i)
        if (landmarks[i] > 16) {
            kept.push_back(landmarks[i]);
            points.insert(points.end(), {all[2 * i], all[2 * i + 1]});
        }
    return kept;
}

class derived_mesh_test : public ::testing::TestWithParam<mesh_case> {};

TEST_P(derived_mesh_test, equals_public_plus_added_operators) {
    const mesh_case& c = GetParam();
    MODEL_OR_SKIP(derived, std::string("flow/") + c.derived);
    MODEL_OR_SKIP(public_model, "face_landmark.tflite");
    std::vector<float> input = pattern(static_cast<size_t>(c.size) * c.size * 3, 11);
    for (float& v : input) v = (v + 1.0f) * 127.5f;
    const auto expected = expected_mesh_outputs(c, public_model, input);
    ASSERT_FALSE(expected.empty());
    for (path p : {path::backend, path::reference_only}) {
        // The second input of the landmark network is accepted and not read: any values do.
        const engine_result r = run_engine(derived, p, 1, {input});
        ASSERT_EQ(r.error, "") << path_name(p);
        ASSERT_EQ(r.outputs.size(), expected.size()) << path_name(p);
        for (size_t o = 0; o < expected.size(); ++o) {
            ASSERT_EQ(r.outputs[o].size(), expected[o].size()) << path_name(p) << " output " << o;
            double points = 0.0, score = 0.0;
            for (size_t i = 0; i < expected[o].size(); ++i) {
                const double d = std::fabs(double(r.outputs[o][i]) - double(expected[o][i]));
                const bool is_score = c.landmark_network && o == 1 && i + 1 == expected[o].size();
                (is_score ? score : points) = std::max(is_score ? score : points, d);
            }
            RecordProperty(std::string(path_name(p)) + "_output" + std::to_string(o) + "_largest_difference",
                           std::to_string(std::max(points, score)));
            EXPECT_LE(points, 1e-4) << path_name(p) << " output " << o << ": largest normalised point difference";
            EXPECT_LE(score, 1e-3) << path_name(p) << ": lost score difference";
        }
    }
}

// The still's square crop (left, top, side) sampled bilinearly into size x size RGB 0..255, black
// outside the still.
std::vector<float> crop(const vnt::test::face_still& s, float left, float top, float side, int size) {
    std::vector<float> out(static_cast<size_t>(size) * size * 3, 0.0f);
    const float scale = side / size;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float fx = left + (x + 0.5f) * scale - 0.5f, fy = top + (y + 0.5f) * scale - 0.5f;
            const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
            const float ax = fx - x0, ay = fy - y0;
            for (int k = 0; k < 4; ++k) {
                const int sx = x0 + (k & 1), sy = y0 + (k >> 1);
                if (sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) continue;
                const float wk = ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay);
                for (int ch = 0; ch < 3; ++ch)
                    out[(static_cast<size_t>(y) * size + x) * 3 + ch] +=
                        wk * s.rgb[(static_cast<size_t>(sy) * s.width + sx) * 3 + ch];
            }
        }
    return out;
}

// Mean distance of the normalised points (crop coordinates) to the fixture's landmarks, ÷ IOD.
double mean_error(const vnt::test::face_still& s, const std::vector<float>& points, const std::vector<int>& landmarks,
                  float left, float top, float side) {
    const double iod = std::hypot(s.landmarks[72] - s.landmarks[90], s.landmarks[73] - s.landmarks[91]);
    double sum = 0.0;
    for (size_t i = 0; i < landmarks.size(); ++i) {
        const double x = left + points[2 * i] * side - 0.5, y = top + points[2 * i + 1] * side - 0.5;
        sum += std::hypot(x - s.landmarks[2 * landmarks[i]], y - s.landmarks[2 * landmarks[i] + 1]);
    }
    return sum / landmarks.size() / iod;
}

// On the stills: the prior network on the engine's prior crop of the fixture's face box, the landmark
// network on an upright crop of the fixture's contour-list landmarks with the engine's margins (a
// tenth of the box left, right and below, three tenths above, squared about its centre).
TEST_P(derived_mesh_test, points_land_on_the_fixture_landmarks) {
    const mesh_case& c = GetParam();
    MODEL_OR_SKIP(derived, std::string("flow/") + c.derived);
    for (const char* name : {"grace_hopper", "astronaut"}) {
        VNT_FACE_STILL_OR_SKIP(still, name);
        float left = 0, top = 0, right = 0, bottom = 0;
        if (!c.landmark_network) {
            const auto& f = still.face;
            left = f[0], top = f[1], right = f[2], bottom = f[3];
            const float w = right - left, h = bottom - top;
            left -= w / 10, right += w / 10, top -= h / 3, bottom += h / 10;
        } else {
            left = top = 1e9f, right = bottom = -1e9f;
            for (int l : contour_list) {
                left = std::min(left, still.landmarks[2 * l]), right = std::max(right, still.landmarks[2 * l]);
                top = std::min(top, still.landmarks[2 * l + 1]), bottom = std::max(bottom, still.landmarks[2 * l + 1]);
            }
            const float w = right - left, h = bottom - top;
            left -= w / 10, right += w / 10, top -= h * 0.3f, bottom += h / 10;
        }
        const float side = std::max(right - left, bottom - top);
        left = (left + right - side) / 2, top = (top + bottom - side) / 2;
        if (!c.landmark_network) left = std::trunc(left), top = std::trunc(top);
        const engine_result r = run_engine(derived, path::backend, 1, {crop(still, left, top, side, c.size)});
        ASSERT_EQ(r.error, "") << name;
        if (!c.landmark_network) {
            ASSERT_EQ(r.outputs[0].size(), 84u);
            const double e = mean_error(still, r.outputs[0], prior_list, left, top, side);
            RecordProperty(std::string(name) + "_prior_mean_iod", std::to_string(e));
            EXPECT_LE(e, prior_tolerance) << name << ": the 42 prior points' mean distance / IOD";
            std::vector<float> points;
            const auto kept = without_jaw(prior_list, points, r.outputs[0]);
            const double jawless = mean_error(still, points, kept, left, top, side);
            RecordProperty(std::string(name) + "_prior_jawless_mean_iod", std::to_string(jawless));
            EXPECT_LE(jawless, prior_jawless_tolerance) << name << ": the prior points but the jaw";
        } else {
            ASSERT_EQ(r.outputs.size(), 2u);
            ASSERT_EQ(r.outputs[1].size(), 65u);
            const double brows = mean_error(still, r.outputs[0], brow_list, left, top, side);
            const double contour = mean_error(still, r.outputs[1], contour_list, left, top, side);
            RecordProperty(std::string(name) + "_brows_mean_iod", std::to_string(brows));
            RecordProperty(std::string(name) + "_contour_mean_iod", std::to_string(contour));
            EXPECT_LE(brows, brows_tolerance) << name << ": the brow points' mean distance / IOD";
            EXPECT_LE(contour, contour_tolerance) << name << ": the contour-list points' mean distance / IOD";
            std::vector<float> points;
            const auto kept = without_jaw(contour_list, points, r.outputs[1]);
            const double jawless = mean_error(still, points, kept, left, top, side);
            RecordProperty(std::string(name) + "_contour_jawless_mean_iod", std::to_string(jawless));
            EXPECT_LE(jawless, contour_jawless_tolerance) << name << ": the contour-list points but the jaw";
            EXPECT_LT(r.outputs[1][64], -3.0f) << name << ": the lost score of a face";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(derived, derived_mesh_test, ::testing::ValuesIn(mesh_cases), [](const auto& info) {
    std::string name = info.param.derived;
    return name.substr(0, name.find('.'));
});

class derived_head_test : public ::testing::TestWithParam<const char*> {};

TEST_P(derived_head_test, agrees_with_the_reference_interpreter) {
    MODEL_OR_SKIP(derived, std::string("flow/") + GetParam());
    reference_interpreter reference(derived);
    ASSERT_EQ(reference.input_count(), 1u);
    ASSERT_EQ(reference.output_count(), 1u);
    size_t count = 1;
    for (int32_t d : reference.input_shape(0)) count *= static_cast<size_t>(d);
    std::vector<float> input = pattern(count, 23);
    for (float& v : input) v = (v + 1.0f) * 127.5f; // RGB 0..255
    reference.set_input(0, input);
    reference.invoke();
    const std::vector<float>& expected = reference.output(0);
    for (path p : {path::backend, path::reference_only}) {
        const engine_result r = run_engine(derived, p, 1, {input});
        ASSERT_EQ(r.error, "") << path_name(p);
        ASSERT_EQ(r.outputs.size(), 1u);
        ASSERT_EQ(r.outputs[0].size(), expected.size());
        // Points normalised to the input width: 1e-4 is a hundredth of a pixel of the crop.
        double largest = 0.0;
        for (size_t i = 0; i < expected.size(); ++i)
            largest = std::max(largest, std::fabs(double(r.outputs[0][i]) - double(expected[i])));
        EXPECT_LE(largest, 1e-4) << path_name(p);
    }
}

INSTANTIATE_TEST_SUITE_P(derived, derived_head_test,
                         ::testing::Values("landmarks_eyes.tflite", "landmarks_lips_fast.tflite"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// --- the eyes and lips networks against the cut parts of the public attention mesh ------------------
//
// scripts/fetch-models cuts the attention mesh's trunk (on the eyes and lips networks' black canvases,
// and on its own 192 input with its mesh), its eye and lips heads and the scaling of a head's window
// matrix into VNT_MODEL_DIR/cut/ (tools/derive_models --cut). Here the window between trunk and head
// is sampled in plain C++: the fixed windows of the derived files, and the attention model's own
// windows placed from its mesh.

// The vertices each head answers for, in its output order: the subset the public model's window
// placement bounds.
const std::vector<int> eye_subset = {33,  7,   163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157,
                                     173, 130, 25,  110, 24,  23,  22,  26,  112, 243, 247, 30,  29,  27,  28,
                                     56,  190, 226, 31,  228, 229, 230, 231, 232, 233, 244, 113, 225, 224, 223,
                                     222, 221, 189, 35,  124, 46,  53,  52,  65,  143, 111, 117, 118, 119, 120,
                                     121, 128, 245, 156, 70,  63,  105, 66,  107, 55,  193};
const std::vector<int> lips_subset = {61,  146, 91,  181, 84,  17,  314, 405, 321, 375, 291, 185, 40,  39,  37,  0,
                                      267, 269, 270, 409, 78,  95,  88,  178, 87,  14,  317, 402, 318, 324, 308, 191,
                                      80,  81,  82,  13,  312, 311, 310, 415, 76,  77,  90,  180, 85,  16,  315, 404,
                                      320, 307, 306, 184, 74,  73,  72,  11,  302, 303, 304, 408, 62,  96,  89,  179,
                                      86,  15,  316, 403, 319, 325, 292, 183, 42,  41,  38,  12,  268, 271, 272, 407};

// Points first .. first + count - 1 of a derived file, and the bound of their mean distance from the
// attention head's answer on its own window, ÷ IOD.
struct point_group {
    const char* name;
    size_t first, count;
    double bound;
};

struct head_case {
    const char* derived;
    const char* trunk; // the trunk on the derived file's canvas
    const char* head;
    int size;                         // the derived file's input side
    std::array<int, 4> window;        // left, top, right, bottom in input pixels
    std::vector<int> vertices;        // the derived file's points
    std::array<float, 4> calibration; // (ax, bx, ay, by) of the first `calibrated` points
    int calibrated;
    const std::vector<int>* subset;
    int rotation_from, rotation_to;  // the vertices whose line turns the attention model's window
    int mesh_output;                 // the attention mesh part's output of the mesh this head's window is placed on
    int placement_output;            // the placement part's output of this head's matrix
    std::vector<int> crop_landmarks; // the engine's crop of the derived file's input
    float crop_margin;               // box side / margin on each side
    std::vector<int> landmarks;      // the 68-layout landmarks of the derived file's first points
    std::vector<point_group> groups;
};

std::ostream& operator<<(std::ostream& os, const head_case& c) { return os << c.derived; }

// Bounds of the mean distance from the attention heads on their own windows, ÷ IOD, each above the
// worse still's measured figure (grace_hopper / astronaut): the six eye points 2.0 / 1.6 %, the brow
// pairs 4.5 / 3.1 %, the mouth 1.1 / 2.5 %. The reference moves by 1 to 3 % with the face's framing
// on the model's input (x 1.3 to x 1.7 of the face box), so the bounds keep a margin over it.
constexpr double EYE_BOUND = 0.025, BROWS_BOUND = 0.055, MOUTH_BOUND = 0.03;

// The derived files' constants (tools/derive_models/recipes.py): windows, vertices, the eye fit.
const head_case head_cases[] = {
    {"landmarks_eyes.tflite",
     "cut/attention_trunk_eyes.tflite",
     "cut/attention_eye_head.tflite",
     48,
     {-8, 4, 64, 56},
     {33, 160, 158, 133, 153, 144, 70, 46, 63, 53, 105, 52, 66, 65, 107, 55},
     {0.7847f, 5.752f, 1.0518f, -0.449f},
     6,
     &eye_subset,
     33,
     133,
     1,
     0,
     {17, 18, 19, 20, 21, 36, 39},
     7.0f,
     {36, 37, 38, 39, 40, 41},
     {{"eye", 0, 6, EYE_BOUND}, {"brows", 6, 10, BROWS_BOUND}}},
    {"landmarks_lips_fast.tflite",
     "cut/attention_trunk_lips.tflite",
     "cut/attention_lips_head.tflite",
     60,
     {-8, 8, 64, 36},
     {61, 40, 37, 0, 267, 270, 291, 321, 314, 17, 84, 91, 78, 81, 13, 311, 308, 402, 14, 178},
     {1.0f, 0.0f, 1.0f, 0.0f},
     0,
     &lips_subset,
     61,
     291,
     2,
     1,
     {8, 33, 48, 54},
     20.0f,
     {48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67},
     {{"mouth", 0, 20, MOUTH_BOUND}}},
};

constexpr int trunk_stride = 4, head_grid = 16, head_units = 64, trunk_channels = 32, mesh_input = 192;

// Bilinear resampling of an h x w x c tensor to oh x ow with half-pixel centres (as RESIZE_BILINEAR
// with half_pixel_centers): source = (destination + 0.5) x scale - 0.5, clamped to the edges.
std::vector<float> resize_half_pixel(const std::vector<float>& in, int h, int w, int c, int oh, int ow) {
    std::vector<float> out(static_cast<size_t>(oh) * ow * c);
    const auto axis = [](int d, int in_size, int out_size, int& i0, int& i1, float& f) {
        const float s = (d + 0.5f) * static_cast<float>(in_size) / static_cast<float>(out_size) - 0.5f;
        const float lower = std::floor(s);
        i0 = std::max(static_cast<int>(lower), 0);
        i1 = std::min(static_cast<int>(std::ceil(s)), in_size - 1);
        f = s - lower;
    };
    for (int y = 0; y < oh; ++y) {
        int y0, y1;
        float fy;
        axis(y, h, oh, y0, y1, fy);
        for (int x = 0; x < ow; ++x) {
            int x0, x1;
            float fx;
            axis(x, w, ow, x0, x1, fx);
            for (int ch = 0; ch < c; ++ch) {
                const auto at = [&](int yy, int xx) { return in[(static_cast<size_t>(yy) * w + xx) * c + ch]; };
                const float top = at(y0, x0) + (at(y0, x1) - at(y0, x0)) * fx;
                const float bottom = at(y1, x0) + (at(y1, x1) - at(y1, x0)) * fx;
                out[(static_cast<size_t>(y) * ow + x) * c + ch] = top + (bottom - top) * fy;
            }
        }
    }
    return out;
}

// The derived file's answer computed from the cut parts: the input ÷ 255 on the black canvas that
// holds the window, the trunk, the window's cells resampled to the head's grid, the head, and the
// points in input pixels of the window (head units x window side / 64 + window corner), through
// the calibration, ÷ the input side.
std::vector<float> expected_head_points(const head_case& c, const std::vector<uint8_t>& trunk,
                                        const std::vector<uint8_t>& head, const std::vector<float>& input) {
    const auto [left, top, right, bottom] = c.window;
    const int pl = std::max(0, -left), pr = std::max(0, right - c.size);
    const int pt = std::max(0, -top), pb = std::max(0, bottom - c.size);
    const int ch = c.size + pt + pb, cw = c.size + pl + pr;
    std::vector<float> canvas(static_cast<size_t>(ch) * cw * 3, 0.0f);
    for (int y = 0; y < c.size; ++y)
        for (int x = 0; x < c.size * 3; ++x)
            canvas[static_cast<size_t>(y + pt) * cw * 3 + pl * 3 + x] =
                input[static_cast<size_t>(y) * c.size * 3 + x] / 255.0f;
    const engine_result features = run_engine(trunk, path::backend, 1, {canvas});
    EXPECT_EQ(features.error, "") << c.trunk;
    if (features.outputs.size() != 1) return {};
    const int fh = ch / trunk_stride, fw = cw / trunk_stride;
    EXPECT_EQ(features.shapes[0], (std::vector<int32_t>{1, fh, fw, trunk_channels}))
        << c.trunk << ": not the trunk on this canvas (scripts/fetch-models cuts it)";
    if (features.shapes[0] != std::vector<int32_t>{1, fh, fw, trunk_channels}) return {};
    const int r0 = (top + pt) / trunk_stride, c0 = (left + pl) / trunk_stride;
    const int r1 = (bottom + pt) / trunk_stride, c1 = (right + pl) / trunk_stride;
    std::vector<float> window;
    for (int y = r0; y < r1; ++y)
        for (int x = c0; x < c1; ++x)
            for (int k = 0; k < trunk_channels; ++k)
                window.push_back(features.outputs[0][(static_cast<size_t>(y) * fw + x) * trunk_channels + k]);
    const std::vector<float> grid = resize_half_pixel(window, r1 - r0, c1 - c0, trunk_channels, head_grid, head_grid);
    const engine_result answer = run_engine(head, path::backend, 1, {grid});
    EXPECT_EQ(answer.error, "") << c.head;
    if (answer.outputs.size() != 1 || answer.outputs[0].size() != 2 * c.subset->size()) return {};
    std::vector<float> points;
    for (size_t row = 0; row < c.vertices.size(); ++row) {
        const auto k =
            static_cast<size_t>(std::find(c.subset->begin(), c.subset->end(), c.vertices[row]) - c.subset->begin());
        EXPECT_LT(k, c.subset->size()) << "vertex " << c.vertices[row];
        if (k >= c.subset->size()) return {};
        const auto [ax, bx, ay, by] =
            static_cast<int>(row) < c.calibrated ? c.calibration : std::array{1.f, 0.f, 1.f, 0.f};
        const float x = answer.outputs[0][2 * k] * static_cast<float>(right - left) / head_units + left;
        const float y = answer.outputs[0][2 * k + 1] * static_cast<float>(bottom - top) / head_units + top;
        points.push_back((ax * x + bx) / c.size);
        points.push_back((ay * y + by) / c.size);
    }
    return points;
}

class derived_attention_head_test : public ::testing::TestWithParam<head_case> {};

TEST_P(derived_attention_head_test, equals_the_cut_trunk_and_head_over_its_window) {
    const head_case& c = GetParam();
    MODEL_OR_SKIP(derived, std::string("flow/") + c.derived);
    MODEL_OR_SKIP(trunk, c.trunk);
    MODEL_OR_SKIP(head, c.head);
    std::vector<float> input = pattern(static_cast<size_t>(c.size) * c.size * 3, 31);
    for (float& v : input) v = (v + 1.0f) * 127.5f; // RGB 0..255
    const std::vector<float> expected = expected_head_points(c, trunk, head, input);
    ASSERT_EQ(expected.size(), 2 * c.vertices.size());
    for (path p : {path::backend, path::reference_only}) {
        const engine_result r = run_engine(derived, p, 1, {input});
        ASSERT_EQ(r.error, "") << path_name(p);
        ASSERT_EQ(r.outputs.size(), 1u);
        ASSERT_EQ(r.outputs[0].size(), expected.size());
        double largest = 0.0;
        for (size_t i = 0; i < expected.size(); ++i)
            largest = std::max(largest, std::fabs(double(r.outputs[0][i]) - double(expected[i])));
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.2e", largest);
        RecordProperty(std::string(path_name(p)) + "_largest_difference", figure);
        // Points normalised to the input side: 1e-4 is a hundredth of a pixel of the crop.
        EXPECT_LE(largest, 1e-4) << path_name(p) << ": largest normalised point difference";
    }
}

// The attention model's own window for a head, a 4 x 4 matrix (row-major, acting on (x, y, z, 1))
// from the head's grid (16 cells a side) into the trunk's features, from its mesh in feature units:
// turned by the line between the two rotation vertices, centred on the box of the head's subset in
// that frame, its sides 1.5 times the box's.
std::array<float, 16> own_window(const head_case& c, const std::vector<float>& mesh) {
    const auto vertex = [&](int v) { return std::pair{mesh[3 * v], mesh[3 * v + 1]}; };
    const auto [x0, y0] = vertex(c.rotation_from);
    const auto [x1, y1] = vertex(c.rotation_to);
    const float angle = std::atan2(y1 - y0, x1 - x0), cs = std::cos(angle), sn = std::sin(angle);
    float lo_x = 1e9f, lo_y = 1e9f, hi_x = -1e9f, hi_y = -1e9f;
    for (int v : *c.subset) {
        const auto [x, y] = vertex(v);
        const float u = cs * x + sn * y, w = -sn * x + cs * y; // turned by -angle
        lo_x = std::min(lo_x, u), hi_x = std::max(hi_x, u), lo_y = std::min(lo_y, w), hi_y = std::max(hi_y, w);
    }
    constexpr float scale = 1.5f;
    const float mu = (lo_x + hi_x) / 2, mw = (lo_y + hi_y) / 2;
    const float cx = cs * mu - sn * mw, cy = sn * mu + cs * mw;
    const float sx = scale * (hi_x - lo_x) / head_grid, sy = scale * (hi_y - lo_y) / head_grid;
    const float a00 = cs * sx, a01 = -sn * sy, a10 = sn * sx, a11 = cs * sy;
    const float half = head_grid / 2.0f;
    return {a00, a01, 0, cx - a00 * half - a01 * half, a10, a11, 0, cy - a10 * half - a11 * half, 0, 0, 1, 0, 0,
            0,   0,   1};
}

// The trunk's h x w features sampled on the window's grid: cell (u, v) at the matrix's image of its
// centre (feature (i, j) centred at (i + 0.5, j + 0.5)), bilinearly; zero where that image falls
// outside the features' centres.
std::vector<float> sample_window(const std::vector<float>& features, int h, int w, const std::array<float, 16>& m) {
    std::vector<float> out(static_cast<size_t>(head_grid) * head_grid * trunk_channels, 0.0f);
    for (int v = 0; v < head_grid; ++v)
        for (int u = 0; u < head_grid; ++u) {
            const float x = m[0] * (u + 0.5f) + m[1] * (v + 0.5f) + m[3] - 0.5f;
            const float y = m[4] * (u + 0.5f) + m[5] * (v + 0.5f) + m[7] - 0.5f;
            if (x < 0 || y < 0 || x > static_cast<float>(w - 1) || y > static_cast<float>(h - 1)) continue;
            const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
            const float fx = x - ix, fy = y - iy;
            for (int k = 0; k < 4; ++k) {
                const int sx = ix + (k & 1), sy = iy + (k >> 1);
                if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                const float weight = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
                for (int ch = 0; ch < trunk_channels; ++ch)
                    out[(static_cast<size_t>(v) * head_grid + u) * trunk_channels + ch] +=
                        weight * features[(static_cast<size_t>(sy) * w + sx) * trunk_channels + ch];
            }
        }
    return out;
}

// Mean distance between two point lists (x, y pairs, still pixels), ÷ the still's IOD.
double mean_distance(const vnt::test::face_still& s, const std::vector<double>& a, const std::vector<double>& b) {
    const double iod = std::hypot(s.landmarks[72] - s.landmarks[90], s.landmarks[73] - s.landmarks[91]);
    double sum = 0.0;
    for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2)
        sum += std::hypot(a[i] - b[i], a[i + 1] - b[i + 1]);
    return sum / static_cast<double>(a.size() / 2) / iod;
}

// On the frontal stills the derived file, on the engine's crop of it (the box of its crop landmarks
// with its margins, squared), lands near where the attention model's head lands on the model's own
// window: the trunk and mesh on the model's 192 input (the fixture's face box x 1.5), the window
// placed from the mesh, the head, and its points through the public model's scaling of the window
// matrix. The figures are recorded; the bounds are in head_cases.
TEST_P(derived_attention_head_test, lands_on_the_attention_head_over_its_own_window) {
    const head_case& c = GetParam();
    MODEL_OR_SKIP(derived, std::string("flow/") + c.derived);
    MODEL_OR_SKIP(mesh_part, "cut/attention_trunk_mesh.tflite");
    MODEL_OR_SKIP(head, c.head);
    MODEL_OR_SKIP(placement, "cut/attention_head_placement.tflite");
    for (const char* name : {"grace_hopper", "astronaut"}) {
        VNT_FACE_STILL_OR_SKIP(still, name);
        // The attention model on the face, framed as the public mesh is: the face box x 1.5, squared.
        const auto& f = still.face;
        const float side = 1.5f * static_cast<float>(std::max(f[2] - f[0], f[3] - f[1]));
        const float left = static_cast<float>(f[0] + f[2]) / 2 - side / 2,
                    top = static_cast<float>(f[1] + f[3]) / 2 - side / 2;
        std::vector<float> face = crop(still, left, top, side, mesh_input);
        for (float& v : face) v /= 255.0f;
        const engine_result trunk = run_engine(mesh_part, path::backend, 1, {face});
        ASSERT_EQ(trunk.error, "") << name;
        ASSERT_EQ(trunk.outputs.size(), 3u);
        ASSERT_EQ(trunk.shapes[0], (std::vector<int32_t>{1, 48, 48, trunk_channels}));
        ASSERT_EQ(trunk.outputs[c.mesh_output].size(), 468u * 3);
        const std::array<float, 16> window = own_window(c, trunk.outputs[c.mesh_output]);
        const engine_result answer =
            run_engine(head, path::backend, 1, {sample_window(trunk.outputs[0], 48, 48, window)});
        ASSERT_EQ(answer.error, "") << name;
        ASSERT_EQ(answer.outputs[0].size(), 2 * c.subset->size());
        std::vector<std::vector<float>> matrices(2, std::vector<float>(window.begin(), window.end()));
        const engine_result placed = run_engine(placement, path::backend, 1, matrices);
        ASSERT_EQ(placed.error, "") << name;
        ASSERT_EQ(placed.outputs.size(), 2u);
        const std::vector<float>& m = placed.outputs[c.placement_output];
        ASSERT_EQ(m.size(), 16u);
        std::vector<double> reference;
        for (int v : c.vertices) {
            const auto k = static_cast<size_t>(std::find(c.subset->begin(), c.subset->end(), v) - c.subset->begin());
            ASSERT_LT(k, c.subset->size());
            const float px = answer.outputs[0][2 * k], py = answer.outputs[0][2 * k + 1];
            const double x = m[0] * px + m[1] * py + m[3], y = m[4] * px + m[5] * py + m[7]; // face crop pixels
            reference.push_back(left + x * side / mesh_input - 0.5);
            reference.push_back(top + y * side / mesh_input - 0.5);
        }

        // The derived file on the engine's crop.
        float bl = 1e9f, bt = 1e9f, br = -1e9f, bb = -1e9f;
        for (int l : c.crop_landmarks) {
            bl = std::min(bl, still.landmarks[2 * l]), br = std::max(br, still.landmarks[2 * l]);
            bt = std::min(bt, still.landmarks[2 * l + 1]), bb = std::max(bb, still.landmarks[2 * l + 1]);
        }
        const float bw = br - bl, bh = bb - bt;
        bl -= bw / c.crop_margin, br += bw / c.crop_margin, bt -= bh / c.crop_margin, bb += bh / c.crop_margin;
        const float crop_side = std::max(br - bl, bb - bt);
        const float crop_left = std::trunc((bl + br - crop_side) / 2), crop_top = std::trunc((bt + bb - crop_side) / 2);
        const engine_result r =
            run_engine(derived, path::backend, 1, {crop(still, crop_left, crop_top, crop_side, c.size)});
        ASSERT_EQ(r.error, "") << name;
        ASSERT_EQ(r.outputs[0].size(), 2 * c.vertices.size());
        std::vector<double> points, uncalibrated, fixture;
        for (size_t row = 0; row < c.vertices.size(); ++row) {
            const auto [ax, bx, ay, by] =
                static_cast<int>(row) < c.calibrated ? c.calibration : std::array{1.f, 0.f, 1.f, 0.f};
            const double x = r.outputs[0][2 * row] * c.size, y = r.outputs[0][2 * row + 1] * c.size; // crop pixels
            for (auto [list, px, py] :
                 {std::tuple{&points, x, y}, std::tuple{&uncalibrated, (x - bx) / ax, (y - by) / ay}}) {
                list->push_back(crop_left + px * crop_side / c.size - 0.5);
                list->push_back(crop_top + py * crop_side / c.size - 0.5);
            }
        }
        const auto part = [](const std::vector<double>& v, size_t first, size_t count) {
            return std::vector<double>(v.begin() + 2 * first, v.begin() + 2 * (first + count));
        };
        for (const point_group& g : c.groups) {
            const double e = mean_distance(still, part(points, g.first, g.count), part(reference, g.first, g.count));
            RecordProperty(std::string(name) + "_" + g.name + "_mean_iod", std::to_string(e));
            if (static_cast<int>(g.first) < c.calibrated)
                RecordProperty(std::string(name) + "_" + g.name + "_uncalibrated_mean_iod",
                               std::to_string(mean_distance(still, part(uncalibrated, g.first, g.count),
                                                            part(reference, g.first, g.count))));
            EXPECT_LE(e, g.bound) << name << ": " << g.name
                                  << " points' mean distance from the attention head's on its own window / IOD";
        }
        // Both against the fixture, for the record.
        for (int l : c.landmarks) fixture.insert(fixture.end(), {still.landmarks[2 * l], still.landmarks[2 * l + 1]});
        RecordProperty(std::string(name) + "_attention_vs_fixture_mean_iod",
                       std::to_string(mean_distance(still, part(reference, 0, c.landmarks.size()), fixture)));
        RecordProperty(std::string(name) + "_derived_vs_fixture_mean_iod",
                       std::to_string(mean_distance(still, part(points, 0, c.landmarks.size()), fixture)));
    }
}

INSTANTIATE_TEST_SUITE_P(derived, derived_attention_head_test, ::testing::ValuesIn(head_cases), [](const auto& info) {
    std::string name = info.param.derived;
    return name.substr(0, name.find('.'));
});

} // namespace
