// The body box and pose estimation on real stills with the public networks ($VNT_MODEL_DIR/flow/,
// copied by scripts/fetch-models): people found on messi5.jpg and astronaut.png, nobody on
// coffee.png and chelsea.png; the pose's nose inside the detected face, the shoulders below it on
// their sides; a turned picture gives the turned joints of the upright one. Skipped without the
// models or the stills; VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a missing file fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/body/body_box.hpp"
#include "vnt/recognizer/internal/features/body/pose_estimation.hpp"
#include "vnt/recognizer/internal/features/face/face_detector_nn.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

#include "network_test_helpers.hpp"

namespace {

using namespace vnt;
using runner = nn::tflite_runner;

using test::models_with;
using test::rgb_frame;

// Joint i of the frame's pose in image pixels.
cv::Point2f joint_in_pixels(const frame_data& frame, std::size_t i) {
    const auto& pose = frame.get_data<body_pose_data_t>().poses.at(0);
    const transformation to_pixels = pose.basis_transform.inverse() >> frame.get_data<full_image_t>().basis_transform;
    const point2d p = to_pixels * point2d{pose.joints[3 * i], pose.joints[3 * i + 1]};
    return {p.x, p.y};
}

class body_stills : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir =
            models_with({"flow/body_box.tflite", "flow/pose_estimation.tflite", "flow/face_detector_online.tflite"});
        if (m_dir.empty()) GTEST_SKIP() << "the body networks are not available (scripts/fetch-models, VNT_MODEL_DIR)";
        m_resources = std::make_unique<resource_manager>();
        m_resources->add_url_scheme_handler("file");
        m_resources->add_base_url("file:///");
        m_resources->add_base_url("file://" + m_dir + "/");
    }
    std::string m_dir;
    std::unique_ptr<resource_manager> m_resources;
};

TEST_F(body_stills, body_box_finds_people_and_nobody_where_none_is) {
    struct still_case {
        const char* file;
        bool person;
    };
    features::body_box<runner> detector;
    for (const auto& c : {still_case{"messi5.jpg", true}, still_case{"astronaut.png", true},
                          still_case{"coffee.png", false}, still_case{"chelsea.png", false}}) {
        VNT_STILL_OR_SKIP(still, c.file);
        auto frame = rgb_frame(still.width, still.height, still.rgb);
        detector.process_impl(*frame);
        const auto& boxes = frame->get_data<body_box_data_t>().boxes;
        if (!c.person) {
            EXPECT_TRUE(boxes.empty()) << c.file << ": " << (boxes.empty() ? 0.f : boxes[0].score);
            continue;
        }
        ASSERT_FALSE(boxes.empty()) << c.file;
        EXPECT_GT(boxes[0].score, 0.6f) << c.file;
        EXPECT_LT(std::abs(boxes[0].angle), 30.f) << c.file << ": an upright person";
        std::printf("%s: body box score %.3f, angle %.1f\n", c.file, boxes[0].score, boxes[0].angle);
    }
}

TEST_F(body_stills, pose_places_the_nose_in_the_face_and_the_shoulders_below) {
    // The full-range face detector: messi5.jpg's face is small for the short-range one.
    features::options_storage options;
    options.use_offline_mode = true;
    features::face_detector_nn<runner> faces(options);
    for (const char* file : {"messi5.jpg", "astronaut.png"}) {
        VNT_STILL_OR_SKIP(still, file);
        features::pose_estimation<runner> pose;
        auto frame = rgb_frame(still.width, still.height, still.rgb);
        pose.process_impl(*frame);
        ASSERT_NE(frame->try_get_data<body_pose_data_t>(), nullptr) << file << ": no pose";
        ASSERT_EQ(frame->get_data<body_pose_data_t>().poses.at(0).joints.size(), 117u);
        EXPECT_TRUE(pose.tracking()) << file;

        faces.process_impl(*frame);
        const auto& rects = frame->get_data<face_rect_result>();
        ASSERT_FALSE(rects.rects.empty()) << file;
        const transformation to_pixels =
            rects.basis_transform.inverse() >> frame->get_data<full_image_t>().basis_transform;
        const point2d a = to_pixels * rects.rects[0].corners[0], c = to_pixels * rects.rects[0].corners[2];
        const float left = std::min(a.x, c.x), right = std::max(a.x, c.x), top = std::min(a.y, c.y),
                    bottom = std::max(a.y, c.y);
        const cv::Point2f nose = joint_in_pixels(*frame, 0);
        EXPECT_TRUE(nose.x > left && nose.x < right && nose.y > top && nose.y < bottom)
            << file << ": nose " << nose << " face " << left << "," << top << " - " << right << "," << bottom;
        // Joint 11 is the person's left shoulder: on the right of the picture for a person facing it.
        const cv::Point2f left_shoulder = joint_in_pixels(*frame, 11), right_shoulder = joint_in_pixels(*frame, 12);
        EXPECT_GT(left_shoulder.y, bottom - 0.2f * (bottom - top)) << file;
        EXPECT_GT(right_shoulder.y, bottom - 0.2f * (bottom - top)) << file;
        EXPECT_GT(left_shoulder.x, nose.x) << file;
        EXPECT_LT(right_shoulder.x, nose.x) << file;

        // The second frame tracks: its box comes from the landmarks with score 1.
        auto second = rgb_frame(still.width, still.height, still.rgb);
        pose.process_impl(*second);
        ASSERT_NE(second->try_get_data<body_pose_data_t>(), nullptr) << file;
        EXPECT_EQ(second->get_data<body_box_data_t>().boxes.at(0).score, 1.f) << file;
        EXPECT_LT(cv::norm(joint_in_pixels(*second, 0) - nose), 0.1f * (right - left)) << file;
    }
    VNT_STILL_OR_SKIP(coffee, "coffee.png");
    features::pose_estimation<runner> pose;
    auto frame = rgb_frame(coffee.width, coffee.height, coffee.rgb);
    pose.process_impl(*frame);
    EXPECT_EQ(frame->try_get_data<body_pose_data_t>(), nullptr);
    EXPECT_FALSE(pose.tracking());
}

// astronaut.png upright in the middle of a larger canvas, and turned by 30 degrees about the
// canvas centre: two frames each; the turned picture's joints, turned back, match the upright ones.
TEST_F(body_stills, a_turned_picture_gives_the_turned_joints) {
    VNT_STILL_OR_SKIP(still, "astronaut.png");
    const int side = 900;
    cv::Mat canvas(side, side, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat picture(still.height, still.width, CV_8UC3, const_cast<uint8_t*>(still.rgb.data()));
    picture.copyTo(canvas(cv::Rect((side - still.width) / 2, (side - still.height) / 2, still.width, still.height)));
    const cv::Point2f centre(float(side) / 2.f, float(side) / 2.f);
    const cv::Mat turn = cv::getRotationMatrix2D(centre, 30.0, 1.0); // counter-clockwise on the screen
    cv::Mat turned;
    cv::warpAffine(canvas, turned, turn, canvas.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);

    const auto joints_of = [&](const cv::Mat& image, std::vector<cv::Point2f>& out) {
        features::pose_estimation<runner> pose;
        std::vector<uint8_t> rgb(image.data, image.data + image.total() * 3);
        for (int n = 0; n < 2; ++n) {
            auto frame = rgb_frame(side, side, rgb);
            pose.process_impl(*frame);
            ASSERT_NE(frame->try_get_data<body_pose_data_t>(), nullptr) << "frame " << n;
            out.clear();
            for (std::size_t i = 0; i < 33; ++i) out.push_back(joint_in_pixels(*frame, i));
        }
    };
    std::vector<cv::Point2f> upright, rotated;
    joints_of(canvas, upright);
    joints_of(turned, rotated);
    ASSERT_EQ(upright.size(), 33u);
    ASSERT_EQ(rotated.size(), 33u);
    const float body = float(cv::norm(upright[0] - (upright[23] + upright[24]) * 0.5f)); // nose to hips
    ASSERT_GT(body, 50.f);
    std::vector<cv::Point2f> expected;
    cv::transform(upright, expected, turn);
    // The head and shoulders (the hips lie at the edge of this half-length picture).
    for (std::size_t i : {0, 2, 5, 7, 8, 11, 12}) {
        EXPECT_LT(cv::norm(rotated[i] - expected[i]), 0.05f * body)
            << "joint " << i << ": " << rotated[i] << " vs " << expected[i] << " (body " << body << ")";
    }
}

} // namespace
