// The face, face-skin, lips and teeth masks on the real stills with the derived networks
// ($VNT_MODEL_DIR/flow/face_segm.tflite, face_skin_segm.tflite and lips_segmentation.tflite, made by
// scripts/fetch-models from the public face meshes), the face result the stills' 68-point fixtures:
// the published masks are placed back on the picture through their transformations and measured
// against the fixtures' face, eyes, brows and lips (astronaut.png smiles with her teeth showing,
// grace_hopper.jpg's mouth is closed). A picture without a face publishes nothing and raises nothing. Skipped without the models or
// the stills; VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a missing file fail instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/face/face_masks.hpp"
#include "vnt/recognizer/internal/nn/helpers.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

#include "network_test_helpers.hpp"

namespace {

using namespace vnt;
using runner_t = nn::tflite_runner;

// messi5's turned face is measured against the public mesh (tools/derive_models/
// face_masks_stills_test.py): the mesh lies 10 % of the eyes' distance from its fixture.
const char* const stills[] = {"grace_hopper", "astronaut"};

class face_masks_stills : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        dir =
            test::models_with({"flow/face_segm.tflite", "flow/face_skin_segm.tflite", "flow/lips_segmentation.tflite"});
        if (dir.empty()) GTEST_SKIP() << "the face mask networks are not available (scripts/fetch-models)";
        resources.emplace();
        resources->add_url_scheme_handler("file");
        resources->add_base_url("file:///");
        resources->add_base_url("file://" + dir + "/");
    }
    std::string dir;
    std::optional<resource_manager> resources;
};

// The picture with `landmarks` (none: a face result without a face) as the first face.
std::shared_ptr<frame_data> with_face(int width, int height, const std::vector<uint8_t>& rgb,
                                      std::vector<float> landmarks) {
    auto frame = test::rgb_frame(width, height, rgb);
    frx_recognition_result result;
    result.faces.front().landmarks = std::move(landmarks);
    result.faces.front().tracker_flag = true;
    result.basis_transform = frame->get_data<full_image_t>().basis_transform;
    frame->add_new_data<frx_recognition_result>(std::move(result));
    return frame;
}

cv::Mat on_picture(const frame_data& frame, const transformed_mask<std::vector<uint8_t>>& mask, const cv::Rect& box) {
    return nn::mask_to_roi_mat(mask, frame.get_data<full_image_t>().basis_transform, box);
}

// The fixture's points `ids` as a filled polygon over `box` (255 inside), grown or shrunk by
// `grow` pixels (negative: shrunk).
cv::Mat region(const test::face_still& still, const std::vector<int>& ids, const cv::Rect& box, int grow) {
    std::vector<cv::Point> points;
    for (const int i : ids)
        points.emplace_back(int(std::lround(still.landmarks[std::size_t(2 * i)])) - box.x,
                            int(std::lround(still.landmarks[std::size_t(2 * i + 1)])) - box.y);
    cv::Mat m = cv::Mat::zeros(box.height, box.width, CV_8U);
    cv::fillPoly(m, std::vector<std::vector<cv::Point>>{points}, 255);
    const cv::Mat kernel =
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * std::abs(grow) + 1, 2 * std::abs(grow) + 1));
    if (grow > 0) cv::dilate(m, m, kernel);
    if (grow < 0) cv::erode(m, m, kernel);
    return m;
}

double mean_on(const cv::Mat& mask, const cv::Mat& where) { return cv::mean(mask, where)[0] / 255.0; }

std::vector<int> range(int first, int last) {
    std::vector<int> ids;
    for (int i = first; i <= last; ++i) ids.push_back(i);
    return ids;
}

TEST_P(face_masks_stills, the_face_covers_the_face_and_the_skin_leaves_out_eyes_brows_and_lips) {
    VNT_FACE_STILL_OR_SKIP(still, GetParam());
    const std::vector<float> landmarks(still.landmarks.begin(), still.landmarks.end());
    auto frame = with_face(still.width, still.height, still.rgb, landmarks);
    features::face_segm<runner_t> face;
    features::face_skin_segm<runner_t> skin;
    face.process_impl(*frame);
    skin.process_impl(*frame);
    ASSERT_NE(frame->try_get_data<face_mask_event>(), nullptr) << GetParam();
    ASSERT_NE(frame->try_get_data<face_skin_mask_event>(), nullptr) << GetParam();
    const auto& face_mask = frame->get_data<face_mask_event>();
    const auto& skin_mask = frame->get_data<face_skin_mask_event>();
    // The networks' contract: a 256 x 256 mask of the crop.
    EXPECT_EQ(face_mask.get().width, 256);
    EXPECT_EQ(face_mask.get().height, 256);
    EXPECT_EQ(skin_mask.get().width, 256);
    EXPECT_EQ(skin_mask.get().height, 256);

    // Over the landmarks' box grown by half of it a side.
    const auto pt = [&](int i) { return cv::Point2f(still.landmarks[2 * i], still.landmarks[2 * i + 1]); };
    std::vector<cv::Point2f> all;
    for (int i = 0; i < 68; ++i) all.push_back(pt(i));
    const cv::Rect tight = cv::boundingRect(all);
    const cv::Rect box =
        cv::Rect(tight.x - tight.width / 2, tight.y - tight.height / 2, 2 * tight.width, 2 * tight.height) &
        cv::Rect(0, 0, still.width, still.height);
    const cv::Mat f = on_picture(*frame, face_mask, box);
    const cv::Mat s = on_picture(*frame, skin_mask, box);
    const int iod = int(cv::norm(pt(36) - pt(45)));
    const int margin = std::max(2, iod / 20);

    // The face: on inside the jaw line and the brows, off a tenth of the eyes' distance beyond the
    // jaw line (the forehead above the brows is the face's too).
    std::vector<int> outline = range(0, 16);
    for (int i = 26; i >= 17; --i) outline.push_back(i);
    const cv::Mat inside = region(still, outline, box, -margin);
    cv::Mat beyond;
    cv::bitwise_not(region(still, outline, box, iod / 5), beyond);
    for (int y = 0; y < beyond.rows; ++y) // above the brows is not "beyond"
        if (float(y + box.y) < std::min(pt(19).y, pt(24).y)) beyond.row(y).setTo(0);
    const double face_in = mean_on(f, inside), face_out = mean_on(f, beyond);
    EXPECT_GE(face_in, 0.9) << GetParam();
    EXPECT_LE(face_out, 0.03) << GetParam();

    // The skin: off the eyes' middles, the lips and a band along each brow (the fixtures' brow
    // points lie on the brow's upper edge: within a tenth of the eyes' distance below each there is
    // no skin); on the cheeks.
    const auto skin_at = [&](cv::Point2f p) { return s.at<uint8_t>(int(p.y) - box.y, int(p.x) - box.x) / 255.0; };
    for (const int first : {36, 42}) {
        cv::Point2f middle(0, 0);
        for (int i = first; i < first + 6; ++i) middle += pt(i) / 6.f;
        EXPECT_LE(skin_at(middle), 0.25) << GetParam() << ": the eye " << first << "'s middle " << middle;
    }
    for (const int i : {18, 19, 20, 23, 24, 25}) {
        double least = 1.0;
        for (int k = 0; k <= 10; ++k) least = std::min(least, skin_at(pt(i) + cv::Point2f(0, 0.01f * float(k * iod))));
        EXPECT_LE(least, 0.25) << GetParam() << ": skin all along the brow below point " << i;
    }
    const double on_lips = mean_on(s, region(still, range(48, 59), box, -1));
    EXPECT_LE(on_lips, 0.25) << GetParam();
    for (const cv::Point2f cheek : {(pt(2) + pt(31)) / 2.f, (pt(14) + pt(35)) / 2.f})
        EXPECT_GE(skin_at(cheek), 0.8) << GetParam() << ": the cheek at " << cheek;
    std::printf("%s: face %.3f inside, %.3f beyond the jaw; skin %.2f on the lips\n", GetParam(), face_in, face_out,
                on_lips);
}

INSTANTIATE_TEST_SUITE_P(stills, face_masks_stills, ::testing::ValuesIn(stills));

double sum_on(const cv::Mat& mask, const cv::Mat& where) { return cv::sum(mask & where)[0] / 255.0; }

TEST_P(face_masks_stills, the_lips_lie_between_the_contours_and_the_teeth_inside_the_inner_one) {
    VNT_FACE_STILL_OR_SKIP(still, GetParam());
    auto frame = with_face(still.width, still.height, still.rgb, {still.landmarks.begin(), still.landmarks.end()});
    features::lips_segm<runner_t> mouth;
    mouth.process_impl(*frame);
    ASSERT_NE(frame->try_get_data<lips_mask_event>(), nullptr) << GetParam();
    ASSERT_NE(frame->try_get_data<teeth_mask_event>(), nullptr) << GetParam();
    const auto& lips_mask = frame->get_data<lips_mask_event>();
    EXPECT_EQ(lips_mask.get().width, 96);
    EXPECT_EQ(lips_mask.get().height, 96);
    const auto pt = [&](int i) { return cv::Point2f(still.landmarks[2 * i], still.landmarks[2 * i + 1]); };
    const int iod = int(cv::norm(pt(36) - pt(45)));
    const int width = int(cv::norm(pt(48) - pt(54)));
    const cv::Rect box = cv::Rect(int(pt(48).x) - width / 2, int(std::min(pt(50).y, pt(52).y)) - width / 2, 2 * width,
                                  int(pt(57).y - std::min(pt(50).y, pt(52).y)) + width) &
                         cv::Rect(0, 0, still.width, still.height);
    const cv::Mat lips = on_picture(*frame, lips_mask, box);
    const cv::Mat teeth = on_picture(*frame, frame->get_data<teeth_mask_event>(), box);
    const int margin = std::max(2, iod / 20);
    std::vector<int> inner = range(60, 67);
    const cv::Mat outer_grown = region(still, range(48, 59), box, margin);
    const cv::Mat inner_grown = region(still, inner, box, margin);
    const cv::Mat inner_shrunk = region(still, inner, box, -margin);
    // The band between the contours, a pixel off each (astronaut's lips are a few pixels thick).
    const cv::Mat band = region(still, range(48, 59), box, -1) & ~region(still, inner, box, 1);
    ASSERT_GT(cv::countNonZero(band), 0) << GetParam();

    // The lips: nearly all of the mask within the outer contour, little of it in the mouth's
    // opening, and the band between the contours mostly covered.
    const double lips_all = cv::sum(lips)[0] / 255.0;
    ASSERT_GT(lips_all, 0.0) << GetParam();
    EXPECT_GE(sum_on(lips, outer_grown) / lips_all, 0.9) << GetParam();
    EXPECT_LE(sum_on(lips, inner_shrunk) / lips_all, 0.05) << GetParam();
    EXPECT_GE(mean_on(lips, band), 0.6) << GetParam();
    // The teeth: within the inner contour; astronaut's smile shows them over most of her mouth's
    // opening, grace_hopper's closed mouth none.
    const double teeth_all = cv::sum(teeth)[0] / 255.0;
    const bool smiling = std::string(GetParam()) == "astronaut";
    if (smiling) {
        ASSERT_GT(teeth_all, 0.0);
        EXPECT_GE(sum_on(teeth, inner_grown) / teeth_all, 0.95);
        EXPECT_GE(mean_on(teeth, inner_shrunk), 0.5);
    } else {
        EXPECT_LE(teeth_all, 0.01 * lips_all) << GetParam();
    }
    std::printf("%s: lips %.2f within the outer contour, %.2f in the opening, band covered %.2f; teeth %.0f "
                "pixels, %.2f within the inner contour, opening covered %.2f\n",
                GetParam(), sum_on(lips, outer_grown) / lips_all, sum_on(lips, inner_shrunk) / lips_all,
                mean_on(lips, band), teeth_all, teeth_all > 0 ? sum_on(teeth, inner_grown) / teeth_all : 0.0,
                mean_on(teeth, inner_shrunk));
}

TEST_F(face_masks_stills, a_picture_without_a_face_publishes_no_mask_and_raises_nothing) {
    VNT_FACELESS_STILL_OR_SKIP(picture, "coffee");
    features::face_segm<runner_t> face;
    features::face_skin_segm<runner_t> skin;
    features::lips_segm<runner_t> mouth;
    for (const bool with_result : {false, true}) {
        auto frame = with_result ? with_face(picture.width, picture.height, picture.rgb, {})
                                 : test::rgb_frame(picture.width, picture.height, picture.rgb);
        EXPECT_NO_THROW(face.process_impl(*frame));
        EXPECT_NO_THROW(skin.process_impl(*frame));
        EXPECT_NO_THROW(mouth.process_impl(*frame));
        EXPECT_EQ(frame->try_get_data<face_mask_event>(), nullptr);
        EXPECT_EQ(frame->try_get_data<lips_mask_event>(), nullptr);
        EXPECT_EQ(frame->try_get_data<teeth_mask_event>(), nullptr);
        EXPECT_EQ(frame->try_get_data<face_skin_mask_event>(), nullptr);
    }
}

} // namespace
