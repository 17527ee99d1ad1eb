// The network runner on the public models (scripts/fetch-models): shapes, inputs prepared from an
// NV12 frame with the input helpers, runs in the XNNPACK mode and in a GPU mode (which falls back),
// outputs held against the independent test reference. Skipped without VNT_MODEL_DIR; with
// VNT_REQUIRE_MODELS=1 a missing model fails instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vnt/tflite/testing/reference_interpreter.hpp>

#include "vnt/recognizer/internal/nn/helpers.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using nn::tensor_dims;
using nn::tflite_runner;

// The model's path, or empty after skipping or failing the test.
std::string model_path(const std::string& name) {
    // getenv returns null for an unset variable, so both pointers are tested before a string is
    // built from them.
    const char* dir = std::getenv("VNT_MODEL_DIR");
    const char* required = std::getenv("VNT_REQUIRE_MODELS");
    // Only the exact text "1" turns a missing model into a failure; any other value counts as not
    // required.
    const bool require = required && std::string(required) == "1";
    // An empty variable is treated like an unset one. With "/m" and "face_landmark" the path is
    // "/m/face_landmark.tflite".
    const std::string path = dir && *dir ? std::string(dir) + "/" + name + ".tflite" : std::string();
    if (!path.empty() && std::filesystem::exists(path)) return path;
    const std::string why = path.empty() ? "VNT_MODEL_DIR is not set" : path + " is missing";
    // ADD_FAILURE records the failure and goes on, so the empty path is still returned; FAIL()
    // would not compile in a function that returns a value.
    if (require) ADD_FAILURE() << why << " (VNT_REQUIRE_MODELS=1)";
    return {};
}

// A 640 x 480 NV12 frame with a soft gradient and a bright disc in the middle.
frame_data nv12_frame() {
    const int w = 640, h = 480;
    // The array deleter is needed because the memory comes from new[]; the default deleter of this
    // pointer type would call plain delete.
    std::shared_ptr<unsigned char> y(new unsigned char[w * h], std::default_delete<unsigned char[]>());
    // NV12 keeps one interleaved chroma pair for each 2 x 2 block of pixels: 153600 bytes beside
    // 307200 bytes of luma.
    std::shared_ptr<unsigned char> uv(new unsigned char[w * h / 2], std::default_delete<unsigned char[]>());
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int dx = c - w / 2, dy = r - h / 2;
            // The disc has a radius of 120 px. Outside it the luma peaks at 40 + (479 + 639) / 10
            // = 151, so it fits a byte and stays darker than the disc's 200.
            y.get()[r * w + c] = dx * dx + dy * dy < 120 * 120 ? 200 : uint8_t(40 + (r + c) / 10);
        }
    for (int i = 0; i < w * h / 2; ++i) uv.get()[i] = i % 2 ? 150 : 110;
    frame_data frame;
    frame.add_new_data<full_image_t>(
        full_image_t(yuv_image_t(y, uv, image_format(w, h, camera_orientation::deg_0, false, 0, std::nullopt))));
    return frame;
}

class public_models : public ::testing::Test {
protected:
    void SetUp() override {
        m_resources.add_url_scheme_handler("file");
        m_resources.add_base_url("file:///");
    }
    resource_manager m_resources;
};

TEST_F(public_models, run_on_prepared_nv12_frames) {
    // Dimensions are width, height, channels, so a [1, 896, 16] tensor is listed as {896, 1, 16}.
    // Taken as pixel * scale + offset, the first model's factors map 0..255 to -1..1 and the
    // others' map it to 0..1.
    struct model_case {
        std::string name;
        tensor_dims input;
        std::vector<tensor_dims> outputs;
        double scale;
        double offset;
    };
    const model_case cases[] = {
        {"face_detection_short_range", {128, 128, 3}, {{896, 1, 16}, {896, 1, 1}}, 1.0 / 127.5, -1.0},
        {"face_landmark", {192, 192, 3}, {{1, 1, 1404}, {1, 1, 1}}, 1.0 / 255.0, 0.0},
        {"selfie_segmentation", {256, 256, 3}, {{256, 256, 1}}, 1.0 / 255.0, 0.0},
    };
    const frame_data frame = nv12_frame();
    int models_run = 0;
    for (const auto& c : cases) {
        const std::string path = model_path(c.name);
        // A missing model is passed over so that the remaining ones still run; the count decides
        // at the end whether the test is reported as skipped.
        if (path.empty()) continue;
        ++models_run;
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        vnt::tfl::test::reference_interpreter reference(bytes);
        // Both modes get a tensor prepared from the same frame with the same arguments, so the
        // reference runs once and its outputs serve both comparisons.
        bool reference_ran = false;
        for (const auto m : {tflite_runner::mode::xnnpack, tflite_runner::mode::gpu}) {
            tflite_runner runner(path, "TFLPublic", m, 1);
            ASSERT_TRUE(runner.is_valid());
            const tensor_dims in = runner.input_tensor(0);
            EXPECT_EQ(in, c.input) << c.name;
            std::vector<std::vector<float>> outputs;
            for (std::size_t i = 0; i < c.outputs.size(); ++i) {
                EXPECT_EQ(runner.output_tensor(i), c.outputs[i]) << c.name << " output " << i;
                // The buffers take their size from the table, in floats: the first output of the
                // first model needs 896 * 1 * 16 = 14336.
                outputs.emplace_back(std::size_t(c.outputs[i].total()));
            }
            // The index just past the table must throw, which pins the number of outputs to the
            // table's.
            EXPECT_THROW(runner.output_tensor(c.outputs.size()), std::runtime_error);

            const nn::input_roi roi = nn::frame_input_roi(frame, in.width, in.height, 0, rect_fit_mode::fit);
            std::vector<float> tensor(std::size_t(in.total()));
            std::vector<uint8_t> buffer(6 * std::size_t(in.width) * std::size_t(in.height));
            nn::preprocess_rgb_input(frame, tensor, buffer, std::nullopt, in.width, in.height, in.channels, c.scale,
                                     c.offset, roi.transform, cv::BORDER_CONSTANT);
            // The input copy goes to input 0, and each output copy below moves on by one, so the
            // outputs have to be fetched in the table's order.
            runner.input(tensor.data(), in).run();
            for (std::size_t i = 0; i < outputs.size(); ++i) runner.output(outputs[i].data(), c.outputs[i]);
            for (const auto& values : outputs) {
                for (const float v : values) ASSERT_TRUE(std::isfinite(v)) << c.name;
            }
            if (c.name == "selfie_segmentation") {
                for (const float v : outputs[0]) ASSERT_TRUE(v >= 0.f && v <= 1.f) << "a mask of probabilities";
            }

            if (!reference_ran) {
                reference.set_input(0, tensor);
                reference.invoke();
                reference_ran = true;
            }
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                const std::vector<float>& expected = reference.output(i);
                // This has to stop the test on a mismatch, because the loop below indexes both
                // vectors by the reference's size.
                ASSERT_EQ(expected.size(), outputs[i].size());
                float largest = 0.f, worst = 0.f;
                // A largest magnitude of 200 allows an error of 0.02, one of 0.5 still allows
                // 0.0001. std::max would pass over a NaN difference, so the finiteness check above
                // must come first.
                for (std::size_t k = 0; k < expected.size(); ++k) {
                    largest = std::max(largest, std::abs(expected[k]));
                    worst = std::max(worst, std::abs(expected[k] - outputs[i][k]));
                }
                // Relative to the output's range: at least 0 .. 1, the range of the mask's probabilities.
                EXPECT_LE(worst, 1e-4f * std::max(largest, 1.f))
                    << c.name << " output " << i << ", largest magnitude " << largest;
            }

            // The same frame again gives the same outputs.
            std::vector<float> again(outputs[0].size());
            // The comparison is exact, without a tolerance, and covers output 0 only. The new
            // input copy starts another cycle, as run() is refused once outputs have been read.
            runner.input(tensor.data(), in).run().output(again.data(), c.outputs[0]);
            EXPECT_EQ(again, outputs[0]) << c.name;
        }
    }
    // One model found is enough to avoid the skip. Failures recorded for required models still
    // count, since a skip does not hide them.
    if (models_run == 0) GTEST_SKIP() << "no public model found (set VNT_MODEL_DIR; scripts/fetch-models)";
}

} // namespace
