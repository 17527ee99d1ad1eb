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

#include "far_face_picture.hpp"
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

// One box of the detector, in the picture's pixels, and whether the near pass gave it.
struct found_box {
    float cx, cy, width, score;
    bool near = false;
};

// The boxes of one round of the online detector's turns on a frame of the picture: the near pass
// and the far pass over each tile (at most 32 tiles: a square frame), each turn on a frame of its
// own.
std::vector<found_box> boxes_of_a_round(features::face_detector_nn<nn::tflite_runner>& detector,
                                        const frame_data& picture) {
    std::vector<found_box> boxes;
    for (int turn = 0; turn < 66; ++turn) {
        frame_data frame;
        frame.add_new_data<full_image_t>(picture.get_data<full_image_t>());
        detector.process_impl(frame);
        const auto* result = frame.try_get_data<face_rect_result>();
        if (!result) ADD_FAILURE() << "turn " << turn << " published no result";
        if (!result) break;
        const transformation to_pixels =
            result->basis_transform.inverse() >> frame.get_data<full_image_t>().basis_transform;
        const auto* reach = frame.try_get_data<features::face_detection_reach>();
        const bool near = !reach || reach->max_box > float(features::far_box_limit);
        for (const detected_rect& r : result->rects) {
            const point2d a = to_pixels * r.corners[0], c = to_pixels * r.corners[2];
            boxes.push_back({(a.x + c.x) / 2.f, (a.y + c.y) / 2.f, std::abs(c.x - a.x), r.confidence, near});
        }
    }
    return boxes;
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
    // Online: with the far pass.
    const std::string dir =
        offline ? models_with(resource) : test::models_with({resource, "flow/face_detector_far.tflite"});
    if (dir.empty()) GTEST_SKIP() << resource << " or the far detector not available (scripts/fetch-models)";
    VNT_FACELESS_STILL_OR_SKIP(still, name);
    model_folder models(dir);
    features::options_storage options;
    options.use_offline_mode = offline;
    features::face_detector_nn<nn::tflite_runner> detector(options);
    frame_data frame;
    add_on_square_canvas(frame, still.rgb, still.width, still.height);
    // Online: a whole round of the near and far turns.
    const std::vector<found_box> boxes = offline ? [&] {
        detector.process_impl(frame);
        const auto* result = frame.try_get_data<face_rect_result>();
        std::vector<found_box> found;
        if (result)
            for (const detected_rect& r : result->rects) found.push_back({0.f, 0.f, 0.f, r.confidence});
        return found;
    }()
                                                 : boxes_of_a_round(detector, frame);
    EXPECT_TRUE(boxes.empty()) << name << ": " << boxes.size() << " faces, the first scored "
                               << (boxes.empty() ? 0.f : boxes[0].score);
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
// frame, at a few places. From the target share up one round of the online detector's turns must
// find that face, and every box of the far pass must lie on it; below it, it may miss it; at no
// size a box that does not hold the face. The near pass alone (the short-range model on the whole
// frame) finds it from 20 % at every place and from 12 % at two of the three; from 3 to 5 % it
// answers, at two of the places, a box 7 to 12 times the face's width that holds it (the model's
// answer, kept: the face tracker's checks do not judge a face that small by the near pass).
constexpr int camera_width = 1280, camera_height = 720;
constexpr float far_face_target = 0.04f;

cv::Mat camera_picture(const test::still_picture& background) {
    return test::stretched_picture(background, camera_width, camera_height);
}

struct far_face {
    float share; // the face box's width over the frame's width
    float x, y;  // the face box's centre, as shares of the frame's width and height
};

std::ostream& operator<<(std::ostream& os, const far_face& f) {
    return os << f.share * 100.f << " % at " << f.x << ", " << f.y;
}

class far_faces : public ::testing::TestWithParam<far_face> {};

TEST_P(far_faces, are_found_from_the_target_size_up_and_nothing_else) {
    const far_face& f = GetParam();
    const std::string dir = test::models_with({"flow/face_detector_online.tflite", "flow/face_detector_far.tflite"});
    if (dir.empty()) GTEST_SKIP() << "the online or far face detector is not available";
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    VNT_FACELESS_STILL_OR_SKIP(background, "coffee");
    const test::far_face_picture picture =
        test::paste_far_face(still, background, camera_width, camera_height, f.share, f.x, f.y);

    model_folder models(dir);
    features::options_storage options;
    features::face_detector_nn<nn::tflite_runner> detector(options);
    const auto frame = test::camera_frame(picture.rgb, test::layout::nv12);
    const float face_cx = picture.face_x, face_cy = picture.face_y, face_width = picture.face_width;
    std::size_t on_the_face = 0;
    for (const found_box& b : boxes_of_a_round(detector, *frame)) {
        const float off = std::hypot(b.cx - face_cx, b.cy - face_cy) / face_width;
        const float width = b.width / face_width;
        std::printf("%s: %s pass, score %.0f, centre off by %.2f of the face's width, width %.2f of it\n",
                    testing::PrintToString(f).c_str(), b.near ? "near" : "far", b.score, off, width);
        const bool on = off <= 0.25f && width >= 0.6f && width <= 1.6f;
        const bool holds = std::abs(b.cx - face_cx) < b.width / 2.f && std::abs(b.cy - face_cy) < b.width / 2.f;
        EXPECT_TRUE(holds) << f << ": a box elsewhere";
        if (!b.near && f.share >= far_face_target) {
            EXPECT_TRUE(on) << f << ": a far box off the face";
        }
        on_the_face += on ? 1 : 0;
    }
    if (f.share >= far_face_target) {
        EXPECT_GE(on_the_face, 1u) << f;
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
    const std::string dir = test::models_with({"flow/face_detector_online.tflite", "flow/face_detector_far.tflite"});
    if (dir.empty()) GTEST_SKIP() << "the online or far face detector is not available";
    VNT_FACELESS_STILL_OR_SKIP(still, GetParam());
    model_folder models(dir);
    features::options_storage options;
    features::face_detector_nn<nn::tflite_runner> detector(options);
    const auto frame = test::camera_frame(camera_picture(still), test::layout::nv12);
    const std::vector<found_box> boxes = boxes_of_a_round(detector, *frame);
    EXPECT_TRUE(boxes.empty()) << GetParam() << ": " << boxes.size() << " faces, the first scored "
                               << (boxes.empty() ? 0.f : boxes[0].score);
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
