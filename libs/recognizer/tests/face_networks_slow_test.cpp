// The face networks on real stills with the derived models ($VNT_MODEL_DIR/flow/, made by
// scripts/fetch-models): the detector finds one box, online near the committed landmarks' centre
// and about as wide as the face, offline around the nose tip (also on messi5.jpg's small face), and
// nothing on the faceless stills; the prior network's 42 points on the detector's box land near the
// committed landmarks. Skipped without the models or the stills; VNT_REQUIRE_MODELS=1 and
// VNT_REQUIRE_TEST_DATA=1 make a missing file fail instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/face/face_detector_nn.hpp"
#include "vnt/recognizer/internal/features/face/frx_prior_nn.hpp"
#include "vnt/recognizer/internal/features/face/landmark_detector_nn.hpp"
#include "vnt/test/model_dir.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/testing/camera_frame.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;

// The models folder when it holds the file, else empty after skipping or failing.
std::string models_with(const std::string& resource) { return test::models_with({resource}); }

// The still on a square black canvas (top left), as the frame's image: a narrow frame from an
// upright camera would reach the detector turned by a quarter, and these models look for upright
// faces.
void add_on_square_canvas(frame_data& frame, const std::vector<std::uint8_t>& rgb, int width, int height) {
    const int side = std::max(width, height);
    std::shared_ptr<unsigned char> pixels(new unsigned char[std::size_t(side) * side * 3](),
                                          std::default_delete<unsigned char[]>());
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.get() + std::size_t(y) * side * 3, rgb.data() + std::size_t(y) * width * 3,
                    std::size_t(width) * 3);
    frame.add_new_data<full_image_t>(full_image_t(
        bpc8_image_t(pixels, interfaces::pixel_format::rgb,
                     image_format(uint32_t(side), uint32_t(side), camera_orientation::deg_0, false, 0, std::nullopt))));
}

struct model_folder {
    resource_manager resources;
    explicit model_folder(const std::string& dir) {
        resources.add_url_scheme_handler("file");
        resources.add_base_url("file:///");
        resources.add_base_url("file://" + dir + "/");
    }
};

float iod_of(const test::face_still& still) {
    return std::hypot(still.landmarks[2 * 45] - still.landmarks[2 * 36],
                      still.landmarks[2 * 45 + 1] - still.landmarks[2 * 36 + 1]);
}

class face_detector_stills : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(face_detector_stills, finds_the_one_face_around_its_landmarks) {
    const auto [name, offline] = GetParam();
    const std::string resource = offline ? "flow/face_detector_offline.tflite" : "flow/face_detector_online.tflite";
    const std::string dir = models_with(resource);
    if (dir.empty()) GTEST_SKIP() << resource << " not available (scripts/fetch-models, VNT_MODEL_DIR)";
    VNT_FACE_STILL_OR_SKIP(still, name);

    model_folder models(dir);
    features::options_storage options;
    options.use_offline_mode = offline;
    features::face_detector_nn<nn::tflite_runner> detector(options);

    frame_data frame;
    add_on_square_canvas(frame, still.rgb, still.width, still.height);
    detector.process_impl(frame);
    const auto* result = frame.try_get_data<face_rect_result>();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->rects.size(), 1u) << name;
    const detected_rect& r = result->rects[0];

    // Input pixels -> frame basis -> image pixels.
    const full_image_t& image = frame.get_data<full_image_t>();
    const transformation to_pixels = result->basis_transform.inverse() >> image.basis_transform;
    const point2d a = to_pixels * r.corners[0];
    const point2d c = to_pixels * r.corners[2];
    const float cx = (a.x + c.x) / 2.f, cy = (a.y + c.y) / 2.f, width = std::abs(c.x - a.x);

    if (offline) {
        // The full-range model: the box holds the nose tip.
        const float nx = still.landmarks[2 * 30], ny = still.landmarks[2 * 30 + 1];
        EXPECT_TRUE(nx > std::min(a.x, c.x) && nx < std::max(a.x, c.x) && ny > std::min(a.y, c.y) &&
                    ny < std::max(a.y, c.y))
            << name;
        return;
    }
    EXPECT_GE(r.confidence, 80.f) << name;
    float mx = 0.f, my = 0.f;
    for (std::size_t k = 0; k < 68; ++k) mx += still.landmarks[2 * k], my += still.landmarks[2 * k + 1];
    mx /= 68.f;
    my /= 68.f;
    const float iod = iod_of(still);
    EXPECT_LE(std::hypot(cx - mx, cy - my), 0.1f * iod)
        << name << ": centre " << cx << "," << cy << " vs " << mx << "," << my << " (IOD " << iod << ")";
    EXPECT_GE(width, 1.2f * iod) << name;
    EXPECT_LE(width, 2.5f * iod) << name;
}

INSTANTIATE_TEST_SUITE_P(stills, face_detector_stills,
                         ::testing::Values(std::make_tuple("grace_hopper", false), std::make_tuple("astronaut", false),
                                           std::make_tuple("grace_hopper", true), std::make_tuple("astronaut", true),
                                           std::make_tuple("messi5", true)));

class faceless_stills : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(faceless_stills, have_no_face) {
    const auto [name, offline] = GetParam();
    const std::string resource = offline ? "flow/face_detector_offline.tflite" : "flow/face_detector_online.tflite";
    const std::string dir = models_with(resource);
    if (dir.empty()) GTEST_SKIP() << resource << " not available (scripts/fetch-models, VNT_MODEL_DIR)";
    VNT_FACELESS_STILL_OR_SKIP(still, name);
    model_folder models(dir);
    features::options_storage options;
    options.use_offline_mode = offline;
    features::face_detector_nn<nn::tflite_runner> detector(options);
    frame_data frame;
    add_on_square_canvas(frame, still.rgb, still.width, still.height);
    detector.process_impl(frame);
    const auto* result = frame.try_get_data<face_rect_result>();
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->rects.empty()) << name << ": " << result->rects.size() << " faces, the first scored "
                                       << (result->rects.empty() ? 0.f : result->rects[0].confidence);
}

INSTANTIATE_TEST_SUITE_P(stills, faceless_stills,
                         ::testing::Combine(::testing::Values("coffee", "chelsea"), ::testing::Bool()));

// The prior network on the online detector's box, mapped into the frame's basis as the face tracker
// does: its 42 points (the prior list) near the committed landmarks.
class prior_stills : public ::testing::TestWithParam<const char*> {};

TEST_P(prior_stills, places_the_prior_list_near_the_landmarks) {
    const char* name = GetParam();
    const std::string dir = models_with("flow/frx_prior.tflite");
    if (dir.empty() || models_with("flow/face_detector_online.tflite").empty())
        GTEST_SKIP() << "flow/frx_prior.tflite or flow/face_detector_online.tflite not available";
    VNT_FACE_STILL_OR_SKIP(still, name);
    model_folder models(dir);
    features::options_storage options;
    features::face_detector_nn<nn::tflite_runner> detector(options);
    features::frx_prior_nn<nn::tflite_runner> prior(options);
    frame_data frame;
    add_on_square_canvas(frame, still.rgb, still.width, still.height);
    detector.process_impl(frame);
    const auto* result = frame.try_get_data<face_rect_result>();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->rects.size(), 1u) << name;

    // Detector input -> frame basis: the box's bounds there.
    const transformation to_basis = result->basis_transform.inverse();
    float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
    for (const point2d& corner : result->rects[0].corners) {
        const point2d p = to_basis * corner;
        left = std::min(left, p.x), right = std::max(right, p.x);
        top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    }
    const pixel_rect box(int32_t(std::lround(left)), int32_t(std::lround(top)), int32_t(std::lround(right - left)),
                         int32_t(std::lround(bottom - top)));
    const frx_prior_result answer = prior.predict(frame, box);
    ASSERT_EQ(answer.points.size(), 84u);

    // Network input -> frame basis -> image pixels.
    const transformation to_pixels = answer.transform.inverse() >> frame.get_data<full_image_t>().basis_transform;
    const std::vector<int> prior_list = [] {
        std::vector<int> l;
        for (int i = 0; i <= 36; ++i) l.push_back(i);
        for (int i : {39, 42, 45, 48, 54}) l.push_back(i);
        return l;
    }();
    // The jaw (landmarks 0-16) is held apart: the mesh's outline points sit farther from the
    // fixtures' jaw (mesh68.json's residuals), on grace_hopper's turned head most.
    double jaw = 0.0, rest = 0.0;
    for (std::size_t k = 0; k < prior_list.size(); ++k) {
        const point2d p = to_pixels * point2d{answer.points[2 * k] * float(answer.input_size),
                                              answer.points[2 * k + 1] * float(answer.input_size)};
        const auto l = std::size_t(prior_list[k]);
        (l <= 16 ? jaw : rest) += std::hypot(p.x - still.landmarks[2 * l], p.y - still.landmarks[2 * l + 1]);
    }
    const double iod = iod_of(still);
    const double all = (jaw + rest) / double(prior_list.size()) / iod;
    jaw /= 17.0 * iod;
    rest /= double(prior_list.size() - 17) * iod;
    EXPECT_LE(rest, 0.05) << name;
    EXPECT_LE(jaw, 0.10) << name;
    std::printf("%s: prior list mean %.1f %% of the IOD (jaw %.1f %%, the rest %.1f %%)\n", name, 100.0 * all,
                100.0 * jaw, 100.0 * rest);
}

INSTANTIATE_TEST_SUITE_P(stills, prior_stills, ::testing::Values("grace_hopper", "astronaut"));

// Far faces: grace_hopper.jpg shrunk until its face box is a share of a 1280x720 camera frame's
// width (a person a few metres from a laptop camera) and pasted on coffee.png stretched over the
// frame, at a few places. From the target share up the online detector must find that one face;
// below it, it may miss it; never a box elsewhere. The online detector (the short-range model on the
// whole frame) finds it from 20 % at every place and from 12 % at two of the three; from 3 to 5 % it
// answers a box over most of the frame as well. So the case stays disabled until the detector
// reaches the target (--gtest_also_run_disabled_tests shows where it stands).
constexpr int camera_width = 1280, camera_height = 720;
constexpr float far_face_target = 0.05f;

cv::Mat camera_picture(const test::still_picture& background) {
    const cv::Mat still(background.height, background.width, CV_8UC3, const_cast<std::uint8_t*>(background.rgb.data()));
    cv::Mat frame;
    cv::resize(still, frame, cv::Size(camera_width, camera_height), 0, 0, cv::INTER_AREA);
    return frame;
}

struct far_face {
    float share; // the face box's width over the frame's width
    float x, y;  // the face box's centre, as shares of the frame's width and height
};

std::ostream& operator<<(std::ostream& os, const far_face& f) {
    return os << f.share * 100.f << " % at " << f.x << ", " << f.y;
}

class far_faces : public ::testing::TestWithParam<far_face> {};

TEST_P(far_faces, DISABLED_are_found_from_the_target_size_up_and_nothing_else) {
    const far_face& f = GetParam();
    const std::string dir = models_with("flow/face_detector_online.tflite");
    if (dir.empty()) GTEST_SKIP() << "flow/face_detector_online.tflite not available";
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    VNT_FACELESS_STILL_OR_SKIP(background, "coffee");
    cv::Mat picture = camera_picture(background);
    const float box_width = float(still.face[2] - still.face[0]);
    const double scale = f.share * camera_width / box_width;
    const cv::Mat face_still(still.height, still.width, CV_8UC3, const_cast<std::uint8_t*>(still.rgb.data()));
    cv::Mat small;
    cv::resize(face_still, small, cv::Size(), scale, scale, cv::INTER_AREA);
    // The face box's centre where the case puts it; the still's corner follows.
    const float cx = float(still.face[0] + still.face[2]) / 2.f * float(scale);
    const float cy = float(still.face[1] + still.face[3]) / 2.f * float(scale);
    const int x0 = std::clamp(int(std::lround(f.x * camera_width - cx)), 0, camera_width - small.cols);
    const int y0 = std::clamp(int(std::lround(f.y * camera_height - cy)), 0, camera_height - small.rows);
    small.copyTo(picture(cv::Rect(x0, y0, small.cols, small.rows)));

    model_folder models(dir);
    features::options_storage options;
    features::face_detector_nn<nn::tflite_runner> detector(options);
    const auto frame = test::camera_frame(picture, test::layout::nv12);
    detector.process_impl(*frame);
    const auto* result = frame->try_get_data<face_rect_result>();
    ASSERT_NE(result, nullptr);
    const transformation to_pixels =
        result->basis_transform.inverse() >> frame->get_data<full_image_t>().basis_transform;
    const float face_cx = float(x0) + cx, face_cy = float(y0) + cy, face_width = box_width * float(scale);
    std::size_t on_the_face = 0;
    for (const detected_rect& r : result->rects) {
        const point2d a = to_pixels * r.corners[0], c = to_pixels * r.corners[2];
        const float off = std::hypot((a.x + c.x) / 2.f - face_cx, (a.y + c.y) / 2.f - face_cy) / face_width;
        const float width = std::abs(c.x - a.x) / face_width;
        std::printf("%s: score %.0f, centre off by %.2f of the face's width, width %.2f of it\n",
                    testing::PrintToString(f).c_str(), r.confidence, off, width);
        const bool on = off <= 0.25f && width >= 0.6f && width <= 1.6f;
        EXPECT_TRUE(on) << f << ": a box off the face";
        on_the_face += on ? 1 : 0;
    }
    if (f.share >= far_face_target) {
        EXPECT_EQ(on_the_face, 1u) << f;
    }
}

std::vector<far_face> far_face_cases() {
    std::vector<far_face> cases;
    for (const float share : {0.03f, 0.04f, 0.05f, 0.07f, 0.09f, 0.12f, 0.2f})
        for (const auto& [x, y] : {std::pair{0.5f, 0.45f}, std::pair{0.2f, 0.3f}, std::pair{0.8f, 0.7f}})
            cases.push_back({share, x, y});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(camera, far_faces, ::testing::ValuesIn(far_face_cases()));

// The faceless stills filling a camera frame: no face.
class faceless_camera_frames : public ::testing::TestWithParam<const char*> {};

TEST_P(faceless_camera_frames, have_no_face) {
    const std::string dir = models_with("flow/face_detector_online.tflite");
    if (dir.empty()) GTEST_SKIP() << "flow/face_detector_online.tflite not available";
    VNT_FACELESS_STILL_OR_SKIP(still, GetParam());
    model_folder models(dir);
    features::options_storage options;
    features::face_detector_nn<nn::tflite_runner> detector(options);
    const auto frame = test::camera_frame(camera_picture(still), test::layout::nv12);
    detector.process_impl(*frame);
    const auto* result = frame->try_get_data<face_rect_result>();
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->rects.empty()) << GetParam() << ": " << result->rects.size() << " faces, the first scored "
                                       << (result->rects.empty() ? 0.f : result->rects[0].confidence);
}

INSTANTIATE_TEST_SUITE_P(camera, faceless_camera_frames, ::testing::Values("coffee", "chelsea"));

} // namespace

// The landmark detector, one `process_face` from the fixture's landmarks moved by 3 % of the IOD
// and turned by 5 degrees about their centre: the face is kept and every group lands near the
// fixture. The same landmarks on a faceless still: the face is lost.
// grace_hopper's head is turned: the main network's outline sits farther from the fixture there
// (mesh68.json's jaw residuals), and the eye and lips crops placed on it inherit that; its bounds
// are the measured figures with a margin.
struct landmark_bounds {
    const char* still;
    double contour, eyes, mouth, brows;
};

class landmark_detector_stills : public ::testing::TestWithParam<landmark_bounds> {
protected:
    void SetUp() override {
        for (const char* resource :
             {"flow/landmarks_contour_prior.tflite", "flow/landmarks_lips_fast.tflite", "flow/landmarks_eyes.tflite"})
            if (m_dir = models_with(resource); m_dir.empty()) GTEST_SKIP() << resource << " not available";
        m_models = std::make_unique<model_folder>(m_dir);
        m_detector = std::make_unique<features::landmark_detector_nn<nn::tflite_runner>>(m_options);
    }

    // Pixels -> the frame's basis.
    static std::vector<float> to_basis(const frame_data& frame, const std::vector<float>& pixels) {
        const transformation t = frame.get_data<full_image_t>().basis_transform.inverse();
        std::vector<float> out(pixels.size());
        for (std::size_t k = 0; k < pixels.size() / 2; ++k) {
            const point2d p = t * point2d{pixels[2 * k], pixels[2 * k + 1]};
            out[2 * k] = p.x, out[2 * k + 1] = p.y;
        }
        return out;
    }

    // The fixture's landmarks moved by (3 %, 3 %) of the IOD and turned by 5 degrees, in pixels.
    static std::vector<float> displaced(const test::face_still& still) {
        float cx = 0.f, cy = 0.f;
        for (std::size_t k = 0; k < 68; ++k)
            cx += still.landmarks[2 * k] / 68.f, cy += still.landmarks[2 * k + 1] / 68.f;
        const float shift = 0.03f * iod_of(still), c = std::cos(0.0872665f), s = std::sin(0.0872665f);
        std::vector<float> out(136);
        for (std::size_t k = 0; k < 68; ++k) {
            const float x = still.landmarks[2 * k] - cx, y = still.landmarks[2 * k + 1] - cy;
            out[2 * k] = cx + shift + c * x - s * y;
            out[2 * k + 1] = cy + shift + s * x + c * y;
        }
        return out;
    }

    std::string m_dir;
    std::unique_ptr<model_folder> m_models;
    features::options_storage m_options;
    std::unique_ptr<features::landmark_detector_nn<nn::tflite_runner>> m_detector;
};

TEST_P(landmark_detector_stills, follows_a_displaced_face_within_the_group_bounds) {
    const landmark_bounds bounds = GetParam();
    const char* name = bounds.still;
    VNT_FACE_STILL_OR_SKIP(still, name);
    frame_data frame;
    add_on_square_canvas(frame, still.rgb, still.width, still.height);
    features::face_state face;
    face.landmarks = to_basis(frame, displaced(still));
    ASSERT_FALSE(m_detector->process_face(frame, face)) << name << " was lost";

    const transformation to_pixels = frame.get_data<full_image_t>().basis_transform;
    const auto error = [&](const std::vector<int>& group) {
        double sum = 0.0;
        for (int l : group) {
            const point2d p = to_pixels * point2d{face.landmarks[2 * l], face.landmarks[2 * l + 1]};
            sum += std::hypot(p.x - still.landmarks[2 * l], p.y - still.landmarks[2 * l + 1]);
        }
        return sum / double(group.size()) / iod_of(still);
    };
    const auto range = [](int from, int to) {
        std::vector<int> l;
        for (int i = from; i <= to; ++i) l.push_back(i);
        return l;
    };
    std::vector<int> contour = range(0, 16);
    for (int i : range(27, 36)) contour.push_back(i);
    for (int i : {39, 42, 45, 48, 54}) contour.push_back(i);
    struct group {
        const char* name;
        std::vector<int> landmarks;
        double bound;
    };
    const group groups[] = {
        {"contour list", contour, bounds.contour},
        {"eyes", range(36, 47), bounds.eyes},
        {"mouth", range(48, 67), bounds.mouth},
        {"brows", range(17, 26), bounds.brows},
    };
    for (const group& g : groups) {
        const double e = error(g.landmarks);
        std::printf("%s: %s %.1f %% of the IOD\n", name, g.name, 100.0 * e);
        EXPECT_LE(e, g.bound) << name << ": " << g.name;
    }
}

INSTANTIATE_TEST_SUITE_P(stills, landmark_detector_stills,
                         ::testing::Values(landmark_bounds{"astronaut", 0.04, 0.03, 0.03, 0.05},
                                           landmark_bounds{"grace_hopper", 0.08, 0.03, 0.05, 0.08}));

TEST_F(landmark_detector_stills, loses_a_face_on_a_faceless_background) {
    VNT_FACE_STILL_OR_SKIP(face_still, "astronaut");
    VNT_FACELESS_STILL_OR_SKIP(still, "coffee");
    frame_data frame;
    add_on_square_canvas(frame, still.rgb, still.width, still.height);
    features::face_state face;
    // The astronaut's landmarks, scaled to the middle of the coffee still.
    std::vector<float> pixels(136);
    for (std::size_t k = 0; k < 136; ++k) pixels[k] = face_still.landmarks[k] * 0.7f + (k % 2 ? 20.f : 80.f);
    face.landmarks = to_basis(frame, pixels);
    const std::vector<float> before = face.landmarks;
    EXPECT_TRUE(m_detector->process_face(frame, face));
    EXPECT_EQ(face.landmarks, before);
}
