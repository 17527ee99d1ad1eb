// The "flow/" networks tools/derive_models makes from the public models (VNT_MODEL_DIR/flow/, written
// by scripts/fetch-models): on the same input our interpreter gives what the public model gives
// followed by the operators the recipe added, computed here in plain C++ (input map, logistic,
// row selection, anchor centres). On the real-face stills the derived detectors' best row lies on
// the face, which holds the anchor layout to the public model's. Missing models skip, unless
// VNT_REQUIRE_MODELS=1 (CI).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine_run.hpp"
#include "vnt/test/face_stills.hpp"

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

} // namespace
