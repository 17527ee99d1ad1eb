// The committed landmark filter networks (resources/flow/landmarks_contour_filter.tflite and
// landmarks_lips_filter.tflite) through the tracker's filter: their tensors and operators, and on
// generated landmark tracks (a fixture face moved by known similarities, an opening mouth, noise of
// the landmark network's size) that a still face gets steadier, a moving one is not followed worse
// or later than a frame, and a fast move passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp> // the FlatBuffers schema of .tflite files

#include "vnt/recognizer/internal/features/face/landmarks_filter_nn.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;

std::string source_dir() {
    const char* folder = std::getenv("VNT_SOURCE_DIR");
    return folder ? folder : "";
}

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The 68 landmarks of a committed face fixture.
std::vector<float> fixture(const std::string& name) {
    const std::vector<uint8_t> bytes = file_bytes(source_dir() + "/tests/data/faces/" + name + ".68.json");
    const std::string text(bytes.begin(), bytes.end());
    std::vector<float> v;
    for (std::size_t i = text.find('[', text.find("\"landmarks\"")); i < text.size() && v.size() < 136;) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-') {
            std::size_t used = 0;
            v.push_back(std::stof(text.substr(i, 32), &used));
            i += used;
        } else {
            ++i;
        }
    }
    return v;
}

class landmark_filter_networks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(source_dir().empty()) << "VNT_SOURCE_DIR is not set";
        m_resources.add_url_scheme_handler("file");
        m_resources.add_base_url("file:///");
        m_resources.add_base_url("file://" + source_dir() + "/resources/");
    }
    resource_manager m_resources;
};

TEST_F(landmark_filter_networks, tensors_and_operators_are_the_filters_contract) {
    struct model_case {
        const char* file;
        int in_points, out_points;
    };
    for (const auto& c :
         {model_case{"landmarks_contour_filter.tflite", 42, 36}, model_case{"landmarks_lips_filter.tflite", 20, 20}}) {
        const std::string path = source_dir() + "/resources/flow/" + c.file;
        const std::vector<uint8_t> bytes = file_bytes(path);
        ASSERT_FALSE(bytes.empty()) << path;
        flatbuffers::Verifier verifier(bytes.data(), bytes.size());
        ASSERT_TRUE(tfl::fb::VerifyModelBuffer(verifier)) << c.file;
        const tfl::fb::Model* model = tfl::fb::GetModel(bytes.data());
        std::set<tfl::fb::BuiltinOperator> ops;
        for (const auto* code : *model->operator_codes())
            ops.insert(std::max(tfl::fb::BuiltinOperator(code->deprecated_builtin_code()), code->builtin_code()));
        EXPECT_EQ(ops, (std::set<tfl::fb::BuiltinOperator>{tfl::fb::BuiltinOperator::FULLY_CONNECTED,
                                                           tfl::fb::BuiltinOperator::DENSIFY}))
            << c.file;

        nn::tflite_runner runner(path, "nn_filter", nn::tflite_runner::mode::xnnpack, 1);
        ASSERT_TRUE(runner.is_valid()) << c.file;
        EXPECT_EQ(runner.input_tensor(0).total(), 5 * c.in_points * 2) << c.file;
        EXPECT_EQ(runner.output_tensor(0).total(), c.out_points * 2) << c.file;
    }
    // The tracker's filters find both files: no error at construction or first use.
    test::log_recording log;
    landmarks_filter_nn<nn::tflite_runner> contour(0), lips(1);
    landmarks_filter_nn_state contour_history, lips_history;
    std::vector<float> v(136, 0.f);
    for (int k = 0; k < 68; ++k) v[2 * std::size_t(k)] = float(k), v[2 * std::size_t(k) + 1] = float(k % 7);
    for (int call = 0; call < 6; ++call) contour.filter(v, contour_history), lips.filter(v, lips_history);
    for (const auto& e : log.entries("NNFilterTflite")) EXPECT_NE(e.level, severity_level::error) << e.line;
}

// A track: the fixture face under the similarity and mouth opening of frame t (t may be
// fractional, for measuring lag).
struct track {
    int frames;
    std::function<void(double t, double& dx, double& roll_deg, double& scale, double& mouth)> motion;
};

std::vector<float> clean_frame(const std::vector<float>& face, const track& tr, double t) {
    double dx = 0, roll = 0, scale = 1, mouth = 0;
    tr.motion(t, dx, roll, scale, mouth);
    double cx = 0, cy = 0;
    for (int k = 0; k < 68; ++k) cx += face[2 * std::size_t(k)] / 68.0, cy += face[2 * std::size_t(k) + 1] / 68.0;
    const double c = std::cos(roll * std::numbers::pi / 180) * scale,
                 s = std::sin(roll * std::numbers::pi / 180) * scale;
    std::vector<float> v(136);
    for (int k = 0; k < 68; ++k) {
        double x = face[2 * std::size_t(k)] - cx, y = face[2 * std::size_t(k) + 1] - cy;
        // The mouth opens: the lower lip and chin go down, the corners and the jaw half as much.
        if ((k >= 55 && k <= 59) || (k >= 65 && k <= 67) || (k >= 6 && k <= 10)) y += mouth;
        if (k == 48 || k == 54 || k == 60 || k == 64 || k == 5 || k == 11) y += mouth / 2;
        v[2 * std::size_t(k)] = float(cx + 0.6 * dx + x * c - y * s);
        v[2 * std::size_t(k) + 1] = float(cy + 0.8 * dx + x * s + y * c);
    }
    return v;
}

struct track_figures {
    double still_raw = 0, still_filtered = 0;   // mean error on the still frames before the motion
    double motion_raw = 0, motion_filtered = 0; // mean error during the motion
    double lag_frames = 0;                      // the delay that best explains the filtered motion
    double settled_filtered = 0;                // mean error from 3 frames after the motion's end
    double jitter_raw = 0, jitter_filtered = 0; // mean frame-to-frame motion on the still frames
    double iod = 0;
};

// Frames [0, begin) and [end, frames) are still. Errors are point distances (px) over the points
// the two networks write (0-35, 48-67).
// The noise is what the landmark network shows on identical frames of a still: about 0.005 of the
// inter-ocular distance per frame on average, more on the jaw line.
track_figures run_track(const std::vector<float>& face, const track& tr, int begin, int end, unsigned seed) {
    const float iod = std::hypot(face[90] - face[72], face[91] - face[73]);
    landmarks_filter_nn<nn::tflite_runner> contour(0), lips(1);
    landmarks_filter_nn_state contour_history, lips_history;
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.f, 1.f);
    std::vector<int> points;
    for (int k = 0; k < 36; ++k) points.push_back(k);
    for (int k = 48; k < 68; ++k) points.push_back(k);
    auto distance = [&](const std::vector<float>& a, const std::vector<float>& b) {
        double sum = 0;
        for (const int k : points)
            sum += std::hypot(a[2 * std::size_t(k)] - b[2 * std::size_t(k)],
                              a[2 * std::size_t(k) + 1] - b[2 * std::size_t(k) + 1]);
        return sum / double(points.size());
    };
    std::vector<std::vector<float>> raw, filtered;
    for (int t = 0; t < tr.frames; ++t) {
        std::vector<float> v = clean_frame(face, tr, t);
        for (int k = 0; k < 68; ++k) {
            const float sigma = (k <= 16 ? 0.005f : 0.0022f) * iod;
            v[2 * std::size_t(k)] += sigma * noise(rng);
            v[2 * std::size_t(k) + 1] += sigma * noise(rng);
        }
        raw.push_back(v);
        contour.filter(v, contour_history);
        lips.filter(v, lips_history);
        filtered.push_back(v);
    }
    track_figures f;
    f.iod = iod;
    int still = 0, moving = 0, settled = 0;
    for (int t = 5; t < tr.frames; ++t) {
        const std::vector<float> clean = clean_frame(face, tr, t);
        if (t < begin) {
            f.still_raw += distance(raw[std::size_t(t)], clean);
            f.still_filtered += distance(filtered[std::size_t(t)], clean);
            f.jitter_raw += distance(raw[std::size_t(t)], raw[std::size_t(t - 1)]);
            f.jitter_filtered += distance(filtered[std::size_t(t)], filtered[std::size_t(t - 1)]);
            ++still;
        } else if (t < end) {
            f.motion_raw += distance(raw[std::size_t(t)], clean);
            f.motion_filtered += distance(filtered[std::size_t(t)], clean);
            ++moving;
        } else if (t >= end + 3) {
            f.settled_filtered += distance(filtered[std::size_t(t)], clean);
            ++settled;
        }
    }
    f.still_raw /= still, f.still_filtered /= still, f.jitter_raw /= still, f.jitter_filtered /= still;
    f.motion_raw /= moving, f.motion_filtered /= moving, f.settled_filtered /= settled;
    double best = 1e30;
    for (int step = 0; step <= 40; ++step) {
        const double tau = 0.1 * step;
        double e = 0;
        for (int t = begin; t < end; ++t) e += distance(filtered[std::size_t(t)], clean_frame(face, tr, t - tau));
        if (e < best) best = e, f.lag_frames = tau;
    }
    return f;
}

// A smooth rise from 0 at frame `begin` to 1 at frame `end`.
double rise(double t, int begin, int end) {
    const double u = std::clamp((t - begin) / double(end - begin), 0.0, 1.0);
    return (1 - std::cos(std::numbers::pi * u)) / 2;
}

TEST_F(landmark_filter_networks, a_still_face_steadies_a_moving_one_is_followed_within_a_frame) {
    struct track_case {
        const char* name;
        const char* face;
        int begin, end, frames;
        double shift, roll, scale, mouth; // at the motion's end
    };
    // The motion video of the tracker's goals (40 px, 10 degrees, 15 % over 50 frames) and a fast
    // move (the same in 8 frames, with the mouth opening 12 px) on two faces.
    for (const auto& c : {track_case{"smooth", "astronaut", 50, 100, 150, 40, 10, 0.15, 6},
                          track_case{"smooth", "messi5", 50, 100, 150, 40, -10, -0.15, 2},
                          track_case{"fast", "astronaut", 30, 38, 60, 40, 10, 0.15, 12},
                          track_case{"fast", "grace_hopper", 30, 38, 60, -40, -10, 0.15, 12}}) {
        std::vector<float> face = fixture(c.face);
        ASSERT_EQ(face.size(), 136u) << c.face;
        if (std::string(c.face) == "messi5") // a 36 px face: at the size the tracker's crop sees it
            for (float& v : face) v *= 6.f;
        const track tr{c.frames, [&](double t, double& dx, double& roll, double& scale, double& mouth) {
                           const double r = rise(t, c.begin, c.end);
                           dx = c.shift * r, roll = c.roll * r, scale = 1 + c.scale * r, mouth = c.mouth * r;
                       }};
        const track_figures f = run_track(face, tr, c.begin, c.end, 62);
        std::printf("%s %s (IOD %.0f px): still error %.3f -> %.3f px, jitter %.4f -> %.4f IOD/frame; motion error "
                    "%.3f -> %.3f px, lag %.1f frames; settled %.3f px\n",
                    c.name, c.face, f.iod, f.still_raw, f.still_filtered, f.jitter_raw / f.iod,
                    f.jitter_filtered / f.iod, f.motion_raw, f.motion_filtered, f.lag_frames, f.settled_filtered);
        EXPECT_LT(f.still_filtered, f.still_raw) << c.name << " " << c.face;
        EXPECT_LE(f.jitter_filtered, 0.002 * f.iod) << c.name << " " << c.face;
        if (c.end - c.begin >= 50) {
            EXPECT_LE(f.motion_filtered, f.motion_raw) << c.name << " " << c.face;
        }
        EXPECT_LE(f.lag_frames, 1.0) << c.name << " " << c.face;
        EXPECT_LE(f.settled_filtered, f.still_raw) << c.name << " " << c.face << ": settled within 3 frames";
    }
}

} // namespace
