// Face reconstruction over generated paint models (1 x 1 convolutions that pass chosen input
// channels through): the host's regions, the mask holes, the known mask, the paste into copies of
// the frame (8-bit and YUV), the fast paste against a footprint-by-footprint one, hostile
// parameters, two repainting features on one frame, and the unavailable model.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>

#include <opencv2/imgproc.hpp>

#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/recognizer/internal/features/face/face_reconstruction.hpp"
#include "vnt/recognizer/internal/features/other/reconstruction_owners.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/recognizer/internal/nn/warps.hpp"
#include "vnt/recognizer/recognizer.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using features::face_reconstruction;
using features::read_inpaint_regions;
using vnt::tfl::test::model_builder;
using paint = face_reconstruction<nn::tflite_runner>;

// outputs = the input channels first..first + 2 (of 9), at the given size.
std::vector<uint8_t> pass_through_model(int first, int w = 512, int h = 512, int in_channels = 9) {
    // The 1 x 1 filter holds three rows of in_channels weights, and row k has its single 1 at
    // column first + k, so output k copies input first + k. With first = 3 and nine channels the
    // ones sit at indices 3, 13 and 23. The tests use this to look at a chosen part of what the
    // feature feeds its network.
    std::vector<float> weights(std::size_t(3 * in_channels), 0.0f);
    for (int k = 0; k < 3; ++k) weights[std::size_t(k * in_channels + first + k)] = 1.0f;
    model_builder b;
    const int in = b.input({1, h, w, in_channels});
    // With a zero bias and one-hot weights the convolution changes no value, so what a test reads
    // back in a hole is the feature's own input after the mapping to bytes.
    b.output(b.conv_2d(in, b.constant({3, 1, 1, in_channels}, weights), b.constant({3}, {0, 0, 0})));
    return b.finish();
}

// Fixture that gives each test a resource manager looking into a temporary folder. That folder has
// no model until write_model is called, so a test that never calls it runs the missing-model path.
class face_reconstruction_test : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_folder();
        // Missing-model warnings are issued once and then remembered, so the memory is cleared
        // here. Otherwise a test that counts warnings would depend on which tests ran before it.
        nn::forget_optional_model_warnings();
    }
    // Each model in a folder of its own (loaded models are kept by path).
    void write_model(const std::vector<uint8_t>& bytes) {
        // This also replaces the resource manager, so a test calls it before it makes the feature
        // that has to find the model.
        fresh_folder();
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before anything loads it.
        std::ofstream(m_dirs.back()->path() / "flow" / "paint.tflite", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void fresh_folder() {
        // The old manager is destroyed before the next is built. Assigning the new one directly
        // would construct it while the old one still existed.
        m_resources.reset();
        // Earlier folders stay in the list until the fixture ends, so a path is not used twice
        // within a test and a model kept by path cannot stand in for a later one.
        m_dirs.push_back(std::make_unique<test::temp_dir>());
        std::filesystem::create_directories(m_dirs.back()->path() / "flow");
        m_resources = std::make_unique<resource_manager>();
        m_resources->add_url_scheme_handler("file");
        m_resources->add_base_url("file:///");
        m_resources->add_base_url("file://" + m_dirs.back()->path().string() + "/");
    }
    // Declared before the manager and therefore destroyed after it, so the folders outlive the
    // manager that points into them.
    std::vector<std::unique_ptr<test::temp_dir>> m_dirs;
    std::unique_ptr<resource_manager> m_resources;
};

// Pixel positions in the tests that use the default frame refer to this size. The paste comparison
// uses a smaller frame of its own.
constexpr int width = 320, height = 240;

// An 8-bit frame of a smooth pattern (pixel format as given: 3 or 4 bytes a pixel).
std::shared_ptr<frame_data> rgb_frame(interfaces::pixel_format format = interfaces::pixel_format::rgb, int w = width,
                                      int h = height) {
    const int channels = format == interfaces::pixel_format::rgb || format == interfaces::pixel_format::bgr ? 3 : 4;
    // The raw array is owned by nobody until the shared pointer below takes it, with an array
    // deleter to match new[].
    auto* data = new unsigned char[std::size_t(w) * std::size_t(h) * std::size_t(channels)];
    // Colour bytes stay within 20 to 219, so a pasted 255 cannot be mistaken for the pattern. At x
    // = 100, y = 120 the first channel is (300 + 600) % 200 + 20 = 120. A fourth byte is 255.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                data[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * std::size_t(channels) + std::size_t(c)] =
                    uint8_t(c == 3 ? 255 : (x * 3 + y * 5 + c * 60) % 200 + 20);
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(full_image_t(
        bpc8_image_t(std::shared_ptr<unsigned char>(data, std::default_delete<unsigned char[]>()), format,
                     image_format(uint32_t(w), uint32_t(h), camera_orientation::deg_0, false, 0, std::nullopt))));
    return frame;
}

std::shared_ptr<frame_data> yuv_frame(int w = width, int h = height) {
    std::shared_ptr<unsigned char> y(new unsigned char[std::size_t(w) * std::size_t(h)],
                                     std::default_delete<unsigned char[]>());
    // Chroma is one plane of interleaved pairs, a pair for each 2 x 2 block of pixels, which makes
    // w x h / 2 bytes. Width and height have to be even for this to hold.
    std::shared_ptr<unsigned char> uv(new unsigned char[std::size_t(w) * std::size_t(h) / 2],
                                      std::default_delete<unsigned char[]>());
    // Luma runs from 40 to 189, which leaves the range above it free for the paste: a test that
    // finds more than 230 knows that the value did not come from the pattern.
    for (int i = 0; i < w * h; ++i) y.get()[i] = uint8_t(40 + (i % w + i / w) % 150);
    for (int i = 0; i < w * h / 2; ++i) uv.get()[i] = uint8_t(100 + i % 50);
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(full_image_t(
        yuv_image_t(y, uv, image_format(uint32_t(w), uint32_t(h), camera_orientation::deg_0, false, 0, std::nullopt))));
    return frame;
}

void add_parameters(frame_data& frame, std::vector<interfaces::feature_parameter> list) {
    feature_parameters p;
    // The records go under the FACE_ACNE id whichever feature the test runs, since the
    // reconstruction reads its regions from there.
    p.params[interfaces::feature_id::FACE_ACNE] = std::move(list);
    frame.add_data(make_unique_event<feature_parameters>(std::move(p)));
}

// A frame-sized mask of the frame's basis with 255 inside `hole`.
transformed_mask<std::vector<uint8_t>> hole_mask(const frame_data& frame, cv::Rect hole, bool inverse = false) {
    const auto& image = frame.get_data<full_image_t>();
    const int w = int(image.get_format().width), h = int(image.get_format().height);
    // The inverse mask is the exact complement: background 255, hole 0, and shader_flag set so
    // that the reader swaps the meaning. Both forms describe the same hole.
    cv::Mat m(h, w, CV_8U, cv::Scalar(inverse ? 255 : 0));
    // An empty rectangle leaves the mask without holes, which a test uses to run the whole path
    // with nothing to repaint.
    if (hole.area() > 0) m(hole).setTo(inverse ? 0 : 255);
    transformed_mask<std::vector<uint8_t>> mask(w, h, 0);
    mask.shader_flag = inverse;
    // Copying from datastart to dataend is right because a freshly allocated matrix has no padding
    // between its rows.
    mask.data.assign(m.datastart, m.dataend);
    // Sharing the image's basis makes mask pixel (x, y) mean frame pixel (x, y); with another
    // basis the hole would land elsewhere.
    mask.basis_transform = image.basis_transform;
    return mask;
}

// The newest image as RGB.
cv::Mat newest_rgb(const frame_data& frame) { return nn::full_image_to_mat(frame.get_data<full_image_t>()); }

// Counts by taking the images out until none is left, so the frame is briefly without images and
// must not be in use by another thread.
int image_count(frame_data& frame) {
    int n = 0;
    std::vector<event_ptr> taken;
    while (auto e = frame.take_data(full_image_t::get_id())) taken.push_back(std::move(e));
    n = int(taken.size());
    // Put back in the reverse of the order taken, so the last one out goes in first. The tests
    // read the newest image after counting, and putting them back in the order taken would make an
    // old image the newest.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) frame.add_data(std::move(*it));
    return n;
}

TEST(face_reconstruction_regions, parameters_become_regions_and_hostile_values_are_tamed) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct regions_case {
        const char* name;
        // The optional tells a frame without a parameters event (nullopt) from a frame whose event
        // holds an empty list. Both must give the defaults.
        std::optional<std::vector<interfaces::feature_parameter>> list;
        int reference_width, reference_height, fit_mode;
        std::vector<pixel_rect> regions;
    };
    // Record 0 is reference width, reference height and fit mode; later records are centre and
    // size. The corner is computed before truncation: 10.7 - 5.5 / 2 = 7.95 gives 7, where
    // truncating first would give 10 - 2 = 8. A NaN resets the whole of record 0 but drops just
    // its own region. Huge values stop at 2^30 either way, so corner plus size still fits an int.
    // An unknown fit mode becomes 1, and sizes of zero or less are dropped.
    const regions_case cases[] = {
        {"no parameters", std::nullopt, 0, 0, 1, {}},
        {"empty list", std::vector<interfaces::feature_parameter>{}, 0, 0, 1, {}},
        {"record 0 only", std::vector<interfaces::feature_parameter>{{640, 480, 2, 0}}, 640, 480, 2, {}},
        {"one region",
         std::vector<interfaces::feature_parameter>{{0, 0, 0, 0}, {100, 50, 20, 10}},
         0,
         0,
         0,
         {{90, 45, 20, 10}}},
        {"truncation",
         std::vector<interfaces::feature_parameter>{{640.9f, 480.7f, 3.9f, 0}, {10.7f, 10.3f, 5.5f, 3.5f}},
         640,
         480,
         3,
         {{7, 8, 5, 3}}},
        {"NaN record 0",
         std::vector<interfaces::feature_parameter>{{nan, 480, 2, 0}, {100, 50, 20, 10}},
         0,
         0,
         1,
         {{90, 45, 20, 10}}},
        {"NaN region",
         std::vector<interfaces::feature_parameter>{{0, 0, 1, 0}, {nan, 50, 20, 10}, {100, 50, 20, 10}},
         0,
         0,
         1,
         {{90, 45, 20, 10}}},
        {"huge values",
         std::vector<interfaces::feature_parameter>{{1e30f, -1e30f, 1, 0}, {0, 0, 1e30f, 1e30f}},
         1073741824,
         -1073741824,
         1,
         {{-1073741824, -1073741824, 1073741824, 1073741824}}},
        {"fit mode 7", std::vector<interfaces::feature_parameter>{{10, 10, 7, 0}}, 10, 10, 1, {}},
        {"negative sizes",
         std::vector<interfaces::feature_parameter>{{0, 0, 1, 0}, {50, 50, -20, 10}, {50, 50, 20, 0}},
         0,
         0,
         1,
         {}},
    };
    for (const auto& c : cases) {
        frame_data frame;
        if (c.list) add_parameters(frame, *c.list);
        const auto r = read_inpaint_regions(frame);
        EXPECT_EQ(r.reference_width, c.reference_width) << c.name;
        EXPECT_EQ(r.reference_height, c.reference_height) << c.name;
        EXPECT_EQ(int(r.fit_mode), c.fit_mode) << c.name;
        // A fatal check, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(r.regions.size(), c.regions.size()) << c.name;
        for (std::size_t i = 0; i < c.regions.size(); ++i) {
            EXPECT_EQ(r.regions[i].x, c.regions[i].x) << c.name;
            EXPECT_EQ(r.regions[i].y, c.regions[i].y) << c.name;
            EXPECT_EQ(r.regions[i].width, c.regions[i].width) << c.name;
            EXPECT_EQ(r.regions[i].height, c.regions[i].height) << c.name;
        }
    }
}

TEST_F(face_reconstruction_test, holes_turn_white_through_the_colour_channels_and_show_the_known_mask) {
    for (const int first : {0, 3}) {
        write_model(pass_through_model(first));
        paint feature;
        auto frame = rgb_frame();
        const cv::Mat before = newest_rgb(*frame);
        // A region in stored-frame pixels: centre (100, 120), 40 x 30; its ellipse grows by half.
        add_parameters(*frame, {{0, 0, 1, 0}, {100, 120, 40, 30}});
        feature.process_impl(*frame);
        ASSERT_EQ(image_count(*frame), 2) << first;
        const cv::Mat after = newest_rgb(*frame);
        const cv::Vec3b centre = after.at<cv::Vec3b>(120, 100);
        // The byte mapping turns 0 into 127.5, which is stored as 128, while a white input of 1
        // becomes (1 + 1) x 127.5 = 255.
        const uint8_t expected = first == 0 ? 255 : 128; // white; known 0 -> (0 + 1) x 127.5
        EXPECT_EQ(centre, cv::Vec3b(expected, expected, expected)) << first;
        // Far from the hole, the frame is unchanged.
        EXPECT_EQ(after.at<cv::Vec3b>(20, 300), before.at<cv::Vec3b>(20, 300));
        EXPECT_EQ(after.at<cv::Vec3b>(120, 160), before.at<cv::Vec3b>(120, 160));
        // The ellipse reaches beyond the rectangle (grown by half) but not far beyond.
        EXPECT_EQ(after.at<cv::Vec3b>(120, 100 - 26), cv::Vec3b(expected, expected, expected));
        // Half the width is 20, and grown by half it is 30. So x = 74, 26 from the centre, is past
        // the rectangle's edge at 80 but inside the ellipse, and x = 60, 40 from the centre, is
        // outside it.
        EXPECT_EQ(after.at<cv::Vec3b>(120, 100 - 40), before.at<cv::Vec3b>(120, 100 - 40));
    }
}

TEST_F(face_reconstruction_test, regions_in_a_reference_picture_and_the_landmark_sketch) {
    // Channels 6-8: the sketch; the hole shows it: (value + 1) x 127.5.
    write_model(pass_through_model(6));
    paint feature;
    auto frame = rgb_frame();
    // A 640 x 480 reference of the 320 x 240 frame: centre (320, 240), 200 x 160 there is the frame's
    // (160, 120), 100 x 80.
    add_parameters(*frame, {{640, 480, 2, 0}, {320, 240, 200, 160}});
    frx_recognition_result result;
    std::vector<float> l(136);
    // Lays the 68 points out as four rows of 17, at y = 100, 112, 124 and 136, with x from 140 to
    // 180. Nothing is drawn to the right of x = 180, which the check at x = 200 relies on.
    for (int k = 0; k < 68; ++k) {
        l[std::size_t(2 * k)] = 140.0f + float(k % 17) * 2.5f;
        l[std::size_t(2 * k + 1)] = 100.0f + float(k / 17) * 12.0f;
    }
    result.faces.front().landmarks = l; // the jaw 0-16: a red line along y = 100, x 140..180
    // The landmarks are given in the frame's stored pixels, so the result has to carry the image's
    // own basis.
    result.basis_transform = frame->get_data<full_image_t>().basis_transform;
    frame->add_new_data<frx_recognition_result>(std::move(result));
    feature.process_impl(*frame);
    const cv::Mat after = newest_rgb(*frame);
    const cv::Vec3b on_jaw = after.at<cv::Vec3b>(100, 160);
    // A lower bound instead of an exact 255, since the line is drawn in the crop and resampled on
    // its way to the frame.
    EXPECT_GE(on_jaw[0], 200) << "red: the jaw";
    EXPECT_EQ(after.at<cv::Vec3b>(140, 200), cv::Vec3b(128, 128, 128)) << "no line: sketch 0";
    EXPECT_EQ(after.at<cv::Vec3b>(120, 160 + 70), cv::Vec3b(128, 128, 128)) << "inside the grown ellipse";
    const cv::Mat before = newest_rgb(*rgb_frame()); // a copy of the same pattern
    // The region is 100 wide in the frame, so its half width grows from 50 to 75: 70 from the
    // centre is repainted and 80 is not.
    EXPECT_EQ(after.at<cv::Vec3b>(120, 160 + 80), before.at<cv::Vec3b>(120, 160 + 80)) << "outside it";
}

// The sketch is drawn only over the part of the crop its lines can reach; drawn over the whole crop
// it must be zero outside that part and equal inside, for faces inside the crop, across its edges
// and outside it.
TEST(face_reconstruction_sketch, the_sketch_over_its_area_equals_the_sketch_over_the_whole_crop) {
    struct sketch_case {
        const char* name;
        float x, y, step; // landmark k at (x + (k % 17) x step, y + (k / 17) x 2 step)
        bool touches;     // whether the lines reach the crop
    };
    // The points span 16 steps across and 6 steps down. The case just outside on the left ends at
    // x = -60 + 16 x 1.2 = -40.8, so none of its lines gets to x = 0; the one far below starts at
    // y = 900 under a frame 240 high.
    const sketch_case cases[] = {
        {"inside", 100.0f, 80.0f, 6.0f, true},
        {"across the left and top edges", -30.0f, -20.0f, 5.0f, true},
        {"across the right and bottom edges", 290.0f, 210.0f, 3.0f, true},
        {"larger than the crop", -200.0f, -300.0f, 60.0f, true},
        {"just outside on the left", -60.0f, 50.0f, 1.2f, false},
        {"far below", 100.0f, 900.0f, 4.0f, false},
    };
    for (const auto& c : cases) {
        auto frame = rgb_frame();
        frx_recognition_result result;
        std::vector<float> l(136);
        for (int k = 0; k < 68; ++k) {
            l[std::size_t(2 * k)] = c.x + float(k % 17) * c.step;
            l[std::size_t(2 * k + 1)] = c.y + float(k / 17) * 2.0f * c.step;
        }
        result.faces.front().landmarks = l;
        result.basis_transform = frame->get_data<full_image_t>().basis_transform;
        frame->add_new_data<frx_recognition_result>(std::move(result));
        const transformation crop = features::paint_crop_transformation(frame->get_data<full_image_t>(), 512, 512);
        const cv::Rect whole(0, 0, 512, 512);
        cv::Mat full, part;
        // True means that there was a face to draw, not that a line landed in the crop: the cases
        // outside it must return true as well and leave the canvas zero.
        ASSERT_TRUE(features::draw_landmark_sketch(*frame, crop, whole, full)) << c.name;
        const cv::Rect area = features::landmark_sketch_area(*frame, crop, whole.size());
        ASSERT_TRUE(features::draw_landmark_sketch(*frame, crop, area, part)) << c.name;
        // The area must lie within the crop, or taking full(area) below would throw instead of
        // failing a check.
        ASSERT_EQ(area & whole, area) << c.name;
        EXPECT_EQ(area.area() > 0, c.touches) << c.name;
        // countNonZero accepts a single channel, so the picture is viewed as one channel with
        // three times the columns.
        EXPECT_EQ(cv::countNonZero(full.reshape(1)) > 0, c.touches) << c.name;
        cv::Mat outside = full.clone();
        if (area.area() > 0) {
            // The part has its origin at the area's corner, so it is compared with the same
            // cut-out of the whole drawing, and exactly: clipping a line must not shift its
            // pixels.
            EXPECT_EQ(cv::norm(full(area), part, cv::NORM_INF), 0.0) << c.name;
            outside(area).setTo(cv::Scalar::all(0));
        }
        // The area has been blanked in the copy, so anything left is a line that the area missed.
        // For an empty area nothing was blanked and the whole drawing must be zero.
        EXPECT_EQ(cv::countNonZero(outside.reshape(1)), 0) << c.name << ": lines outside the area";
    }
    // Without a recognition result on the frame the drawing reports false and the area is empty,
    // so callers can tell no face from a face out of view.
    auto faceless = rgb_frame();
    cv::Mat canvas;
    const transformation crop = features::paint_crop_transformation(faceless->get_data<full_image_t>(), 512, 512);
    EXPECT_FALSE(features::draw_landmark_sketch(*faceless, crop, cv::Rect(0, 0, 512, 512), canvas));
    EXPECT_EQ(features::landmark_sketch_area(*faceless, crop, cv::Size(512, 512)).area(), 0);
}

TEST_F(face_reconstruction_test, edge_cases_of_restore) {
    write_model(pass_through_model(0));
    paint feature;
    {
        auto frame = rgb_frame();
        feature.process_impl(*frame);
        EXPECT_EQ(image_count(*frame), 1) << "no region, no mask: untouched";
        add_parameters(*frame, {{640, 480, 1, 0}});
        feature.process_impl(*frame);
        EXPECT_EQ(image_count(*frame), 1) << "record 0 only: no region";
        const auto mask = hole_mask(*frame, cv::Rect(10, 10, 20, 20));
        // A mask is enough to run even when the parameters give no region. The same frame and
        // feature were left alone twice just before, so the second image comes from the mask.
        feature.restore(*frame, &mask);
        EXPECT_EQ(image_count(*frame), 2) << "record 0 only with a mask: runs";
        EXPECT_EQ(newest_rgb(*frame).at<cv::Vec3b>(20, 20), cv::Vec3b(255, 255, 255));
    }
    {
        // Inverse flag: the holes are the bytes of 127 or less.
        auto frame = rgb_frame();
        const cv::Mat before = newest_rgb(*frame);
        const auto mask = hole_mask(*frame, cv::Rect(200, 100, 30, 30), true);
        feature.restore(*frame, &mask);
        const cv::Mat after = newest_rgb(*frame);
        // Matrices are indexed row first, so (115, 215) is the centre of the hole at x = 200, y =
        // 100.
        EXPECT_EQ(after.at<cv::Vec3b>(115, 215), cv::Vec3b(255, 255, 255));
        EXPECT_EQ(after.at<cv::Vec3b>(20, 20), before.at<cv::Vec3b>(20, 20));
    }
    for (const auto format : {interfaces::pixel_format::rgb, interfaces::pixel_format::bgra}) {
        // A mask without holes: a new image equal to the frame, as RGB.
        auto frame = rgb_frame(format);
        const cv::Mat before = newest_rgb(*frame);
        const auto mask = hole_mask(*frame, cv::Rect());
        feature.restore(*frame, &mask);
        ASSERT_EQ(image_count(*frame), 2);
        const auto& added = frame->get_data<full_image_t>();
        ASSERT_TRUE(added.has_data<bpc8_image_t>());
        EXPECT_EQ(added.get_data<bpc8_image_t>().get_pixel_format(), interfaces::pixel_format::rgb);
        // Equality is exact: pixels outside the holes must be copied from the frame and not
        // resampled through the crop. Comparing as RGB makes the check hold for the BGRA frame
        // too.
        EXPECT_EQ(cv::norm(newest_rgb(*frame), before, cv::NORM_INF), 0.0);
    }
    {
        // The whole frame a hole: everything white but the last row and column.
        auto frame = rgb_frame();
        const cv::Mat before = newest_rgb(*frame);
        const auto mask = hole_mask(*frame, cv::Rect(0, 0, width, height));
        feature.restore(*frame, &mask);
        const cv::Mat after = newest_rgb(*frame);
        EXPECT_EQ(cv::countNonZero(after(cv::Rect(0, 0, width - 1, height - 1)).reshape(1) != 255), 0);
        // The paste stops one short of the frame's last row and column, so row 239 and column 319
        // keep the frame's own pixels even when the mask covers them.
        EXPECT_EQ(cv::norm(after.row(height - 1), before.row(height - 1), cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(after.col(width - 1), before.col(width - 1), cv::NORM_INF), 0.0);
    }
}

TEST_F(face_reconstruction_test, a_yuv_paste_writes_into_copies) {
    write_model(pass_through_model(0));
    paint feature;
    auto frame = yuv_frame();
    const auto& original = frame->get_data<full_image_t>();
    const auto [y0, uv0] = nn::yuv_image_to_mats(original);
    // Deep copies taken before the paste, so that a write into the frame's own planes would show
    // as a difference afterwards.
    const cv::Mat y_before = y0.clone(), uv_before = uv0.clone();
    const auto mask = hole_mask(*frame, cv::Rect(40, 40, 60, 60));
    feature.restore(*frame, &mask);
    ASSERT_EQ(image_count(*frame), 2);
    EXPECT_EQ(cv::norm(y0, y_before, cv::NORM_INF), 0.0) << "the frame's own luma is unchanged";
    EXPECT_EQ(cv::norm(uv0, uv_before, cv::NORM_INF), 0.0) << "the frame's own chroma is unchanged";
    const auto [y1, uv1] = nn::yuv_image_to_mats(frame->get_data<full_image_t>());
    // The generated luma does not exceed 189, so a value above 230 at the hole's centre has to
    // come from the paste.
    EXPECT_GT(y1.at<uint8_t>(70, 70), 230) << "white in the hole";
    EXPECT_EQ(y1.at<uint8_t>(10, 10), y_before.at<uint8_t>(10, 10));
}

// The paste footprint by footprint, as the network's crop pixels map onto the frame.
struct direct_paste {
    cv::Mat values;  // what each written pixel got (RGB or Y, U, V)
    cv::Mat written; // 255 where written
};

// Slow reference for the fast paste: it warps a separate patch for each unknown crop pixel and
// records both the values and where they were written. Pixels not marked as written say nothing
// about the frame.
direct_paste paste_directly(const full_image_t& image, const cv::Mat& source, const transformation& crop,
                            const cv::Mat& known) {
    const int w = int(image.get_format().width), h = int(image.get_format().height);
    direct_paste out{cv::Mat::zeros(h, w, CV_8UC3), cv::Mat::zeros(h, w, CV_8U)};
    // Leads from crop pixels back to the basis and from there to the image's stored pixels, the
    // left operand being applied first.
    const transformation f = crop.inverse() >> image.basis_transform;
    for (int i = 0; i < known.rows; ++i)
        for (int j = 0; j < known.cols; ++j) {
            // Known is 1 where the frame is kept and 0 in a hole, so the pixels above one half are
            // skipped.
            if (known.at<float>(i, j) > 0.5f) continue;
            const pixel_rect b = transform(pixel_rect(j, i, 1, 1), f);
            const int x0 = std::max(b.x, 0), y0 = std::max(b.y, 0);
            // The extra one covers the fraction lost when the footprint became whole pixels. The
            // ends are exclusive and stop at w - 1 and h - 1: for w = 64, a footprint starting at
            // 63 has x1 = 63 and is dropped, so the last column and row are not written.
            const int x1 = std::min(b.x + b.width + 1, w - 1), y1 = std::min(b.y + b.height + 1, h - 1);
            // Footprints in the bands beside the frame end up empty or reversed after clipping,
            // and a matrix of such a size could not be made.
            if (x1 <= x0 || y1 <= y0) continue;
            cv::Mat patch(y1 - y0, x1 - x0, CV_8UC3);
            // Moves the origin to (x0, y0), so the patch's first pixel samples what belongs at
            // that place in the frame.
            const transformation shift(1.f, 1.f, -float(x0), -float(y0), transformation::rotate_t::deg_0, false, false);
            nn::transform_mat(source, patch, crop, image.basis_transform >> shift, 0, cv::BORDER_CONSTANT);
            patch.copyTo(out.values(cv::Rect(x0, y0, x1 - x0, y1 - y0)));
            out.written(cv::Rect(x0, y0, x1 - x0, y1 - y0)).setTo(255);
        }
    return out;
}

// Compares the two pastes pixel by pixel on an RGB and a YUV frame. Random picture content makes
// neighbouring pixels differ, so a paste that is off by one pixel is caught.
TEST(face_reconstruction_paste, the_fast_paste_equals_the_footprint_paste) {
    constexpr int w = 64, h = 48;
    cv::Mat picture(512, 512, CV_8UC3);
    cv::randu(picture, 0, 256);
    // Starts with everything known, then cuts a disc, a tall bar and a strip along the top. The
    // strip maps outside the frame and checks that such holes write nothing.
    cv::Mat known(512, 512, CV_32F, cv::Scalar(1.0f));
    cv::circle(known, {200, 250}, 90, 0.0, cv::FILLED);
    cv::rectangle(known, cv::Rect(400, 100, 30, 200), 0.0, cv::FILLED);
    cv::rectangle(known, cv::Rect(0, 0, 512, 5), 0.0, cv::FILLED); // the band above the frame
    for (const bool yuv : {false, true}) {
        auto frame = yuv ? yuv_frame(w, h) : rgb_frame(interfaces::pixel_format::rgb, w, h);
        // A copy, not a reference, because the original image is still needed after the paste has
        // added a newer one to the frame.
        const full_image_t original = frame->get_data<full_image_t>();
        const transformation crop = features::paint_crop_transformation(original, 512, 512);
        cv::Mat source = yuv ? cv::Mat() : picture; // merged into a matrix of its own
        if (yuv) {
            cv::Mat bgr;
            cv::cvtColor(picture, bgr, cv::COLOR_RGB2BGR);
            cv::Mat y(512, 512, CV_8U), u(256, 256, CV_8U), v(256, 256, CV_8U), uf, vf;
            nn::rgb_to_yuv_i420(original.get_data<yuv_image_t>().get_yuv_format(), bgr.data, int(bgr.step), y.data,
                                int(y.step), u.data, int(u.step), v.data, int(v.step), 512, 512);
            // Half-size chroma is stretched to the luma's size so that the reference can sample Y,
            // U and V together in one three-channel warp.
            cv::resize(u, uf, y.size(), 0, 0, cv::INTER_LINEAR);
            cv::resize(v, vf, y.size(), 0, 0, cv::INTER_LINEAR);
            const cv::Mat parts[] = {y, uf, vf};
            cv::merge(parts, 3, source);
        }
        const direct_paste direct = paste_directly(original, source, crop, known);
        // Guards against an empty comparison: if the reference wrote almost nothing, the checks
        // below would pass for a paste that does nothing.
        ASSERT_GT(cv::countNonZero(direct.written), 100);
        // The paste is given the RGB picture in both rounds and does its own conversion for a YUV
        // frame; the converted source serves the reference alone.
        features::paste_paint_output(*frame, picture, crop, known);
        const auto& pasted = frame->get_data<full_image_t>();
        if (!yuv) {
            const cv::Mat before = nn::full_image_to_mat(original), after = nn::full_image_to_mat(pasted);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) {
                    const cv::Vec3b expected = direct.written.at<uint8_t>(r, c) ? direct.values.at<cv::Vec3b>(r, c)
                                                                                : before.at<cv::Vec3b>(r, c);
                    ASSERT_EQ(after.at<cv::Vec3b>(r, c), expected) << r << ", " << c;
                }
            continue;
        }
        const auto [y0, uv0] = nn::yuv_image_to_mats(original);
        const auto [y1, uv1] = nn::yuv_image_to_mats(pasted);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const bool written = direct.written.at<uint8_t>(r, c) != 0;
                ASSERT_EQ(y1.at<uint8_t>(r, c), written ? direct.values.at<cv::Vec3b>(r, c)[0] : y0.at<uint8_t>(r, c))
                    << r << ", " << c;
            }
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c) {
                const cv::Vec2b got = uv1.at<cv::Vec2b>(r, c);
                bool any = false, matched = false;
                // One chroma pair covers four pixels, with k / 2 as the row offset and k % 2 as
                // the column offset: r = 3, c = 5, k = 2 is pixel (7, 10). The pair may come from
                // whichever written pixel of the block the paste chose, so a match with one of
                // them is enough.
                for (int k = 0; k < 4; ++k) {
                    const int pr = 2 * r + k / 2, pc = 2 * c + k % 2;
                    if (!direct.written.at<uint8_t>(pr, pc)) continue;
                    any = true;
                    const cv::Vec3b v = direct.values.at<cv::Vec3b>(pr, pc);
                    matched = matched || (got[0] == v[1] && got[1] == v[2]);
                }
                if (any) {
                    ASSERT_TRUE(matched) << "chroma " << r << ", " << c;
                } else {
                    // A block with no written pixel must keep its chroma exactly, so the paste may
                    // not spill over the edge of a hole.
                    ASSERT_EQ(got, uv0.at<cv::Vec2b>(r, c)) << "chroma " << r << ", " << c;
                }
            }
    }
}

// Two features repaint the same frame from two threads. For both holes to be white in the newest
// image, the later repaint has to start from the earlier one's result; if both started from the
// original picture, the last one added would lose the other's hole.
TEST_F(face_reconstruction_test, two_repaints_of_one_frame_at_once_both_survive) {
    write_model(pass_through_model(0));
    paint regions_feature, mask_feature;
    // Which thread gets there first varies, so several rounds give both orders a chance.
    for (int round = 0; round < 3; ++round) {
        auto frame = rgb_frame();
        add_parameters(*frame, {{0, 0, 1, 0}, {60, 60, 30, 30}});
        const auto mask = hole_mask(*frame, cv::Rect(230, 150, 30, 30));
        std::thread a([&] { regions_feature.process_impl(*frame); });
        std::thread b([&] { mask_feature.restore(*frame, &mask); });
        // Both threads hold references to the frame and the mask of this round, so they are joined
        // before the checks read the frame and before those go out of scope.
        a.join();
        b.join();
        ASSERT_EQ(image_count(*frame), 3);
        const cv::Mat after = newest_rgb(*frame);
        EXPECT_EQ(after.at<cv::Vec3b>(60, 60), cv::Vec3b(255, 255, 255)) << "the region";
        EXPECT_EQ(after.at<cv::Vec3b>(165, 245), cv::Vec3b(255, 255, 255)) << "the mask";
    }
}

TEST_F(face_reconstruction_test, a_missing_or_misshapen_model_warns_once_and_leaves_frames_alone) {
    for (const bool present : {false, true}) {
        // Cleared for each round as well, since the warning about the missing file would otherwise
        // silence the one about the wrong shape.
        nn::forget_optional_model_warnings();
        if (present) write_model(pass_through_model(0, 256, 256));
        test::log_recording log(severity_level::warning);
        // A new feature is made each time, so the single warning expected below is shared by all
        // three and is not one per feature.
        for (int i = 0; i < 3; ++i) {
            std::unique_ptr<paint> feature;
            ASSERT_NO_THROW(feature = std::make_unique<paint>());
            auto frame = rgb_frame();
            add_parameters(*frame, {{0, 0, 1, 0}, {60, 60, 30, 30}});
            const auto mask = hole_mask(*frame, cv::Rect(10, 10, 20, 20));
            ASSERT_NO_THROW(feature->restore(*frame, &mask));
            EXPECT_EQ(image_count(*frame), 1);
        }
        int warnings = 0;
        for (const auto& e : log.entries())
            if (e.level == severity_level::warning &&
                e.line.find("Model not available: flow/paint.tflite") != std::string::npos) {
                ++warnings;
                if (present) {
                    // For a model that is there but has the wrong size, the message must also say
                    // what was expected, which tells it apart from a missing file.
                    EXPECT_NE(e.line.find("expected"), std::string::npos) << e.line;
                }
            }
        EXPECT_EQ(warnings, 1) << (present ? "wrong shapes" : "missing");
    }
}

TEST_F(face_reconstruction_test, the_owners_load_the_paint_network_and_do_nothing_per_frame) {
    // One recording spans both rounds: the two owners without a model give one warning together,
    // and the round with a model must add none.
    test::log_recording log(severity_level::warning);
    for (const bool present : {false, true}) {
        if (present) write_model(pass_through_model(0));
        features::eyebags_inpaint eyebags;
        features::acne_eyebags acne;
        EXPECT_FALSE(eyebags.runs_on_recognizer_scheduler());
        EXPECT_FALSE(acne.runs_on_recognizer_scheduler());
        auto frame = rgb_frame();
        add_parameters(*frame, {{0, 0, 1, 0}, {60, 60, 30, 30}});
        eyebags.process_impl(*frame);
        acne.process_impl(*frame);
        eyebags.clean();
        acne.clean();
        // The frame carries a region, and in the second round the model is there too, so a
        // reconstruction that did run would have added an image.
        EXPECT_EQ(image_count(*frame), 1) << "the owned reconstructions never run";
    }
    EXPECT_EQ(log.count("face_model_tfl", "Model not available: flow/paint.tflite", severity_level::warning), 1)
        << "one warning for both owners without the model";
}

TEST_F(face_reconstruction_test, the_repainting_ids_without_their_networks_leave_frames_alone) {
    // The engine's resources for the head model, no paint or acne model.
    const char* source = std::getenv("VNT_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "VNT_SOURCE_DIR is not set";
    // Added next to the test's empty folder, so the head model's files can be found while the
    // paint and acne models stay missing.
    m_resources->add_base_url("file://" + std::string(source) + "/resources/");
    test::log_recording log(severity_level::warning);
    vnt::recognizer r(interfaces::recognizer_mode::SYNCHRONOUS);
    r.set_offline_mode(true);
    // Missing networks must not stop the features from being switched on: failure shows as a
    // warning, not as an exception.
    ASSERT_NO_THROW(r.set_features(std::unordered_set<interfaces::feature_id>{
        interfaces::feature_id::ACNE, interfaces::feature_id::FACE_ACNE, interfaces::feature_id::EYE_BAGS,
        interfaces::feature_id::ACNE_EYEBAGS}));
    for (int i = 0; i < 2; ++i) {
        frame_data frame;
        // The temporary frame lives until the end of this statement, long enough for its image to
        // be copied into the new frame.
        frame.add_new_data<full_image_t>(rgb_frame()->get_data<full_image_t>());
        add_parameters(frame, {{0, 0, 1, 0}, {60, 60, 30, 30}});
        r.push(frame);
        frame_data out;
        ASSERT_TRUE(r.pop(out));
        EXPECT_EQ(image_count(out), 1) << "no repaint without the paint network";
        // A missing acne network must leave no mask event at all, so whoever reads the frame does
        // not take an empty mask for a result.
        EXPECT_EQ(out.try_get_data<acne_mask_event>(), nullptr);
    }
    EXPECT_EQ(log.count("face_model_tfl", "Model not available: flow/paint.tflite", severity_level::warning), 1);
    // Each missing network is reported once under its own tag, however many of the four features
    // ask for it and however many frames are pushed.
    EXPECT_EQ(log.count("TFLFaceAcne", "Model not available: flow/acne.tflite", severity_level::warning), 1);
}

} // namespace
