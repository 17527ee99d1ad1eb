// Face-attribute features over a tracked face: eyes, ruler, light correction, glasses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vnt/recognizer/internal/features/builtin_features.hpp"
#include "vnt/recognizer/internal/features/face/eyes.hpp"
#include "vnt/recognizer/internal/features/face/pulse.hpp"
#include "vnt/recognizer/internal/features/face/ruler.hpp"
#include "vnt/recognizer/internal/features/other/glasses.hpp"
#include "vnt/recognizer/internal/features/other/light_correction.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/testing/test_features.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/not_owning_shared.hpp"

namespace {

using namespace vnt;

// 68 distinct points: point n at (3n + 1, 100 - 2n).
std::vector<float> numbered_landmarks() {
    // Points are stored flat as x, y pairs: point n sits at indices 2n and 2n + 1, so 68 points
    // fill 136 floats. Since no two points share a coordinate, a feature that reads the wrong
    // index gives a visibly wrong number.
    std::vector<float> l(136);
    for (int n = 0; n < 68; ++n) {
        l[static_cast<std::size_t>(2 * n)] = 3.f * static_cast<float>(n) + 1.f;
        l[static_cast<std::size_t>(2 * n + 1)] = 100.f - 2.f * static_cast<float>(n);
    }
    return l;
}

// A face result with one face per landmark list (latents as given for every face).
frx_recognition_result faces_result(const std::vector<std::vector<float>>& landmarks,
                                    const std::vector<float>& latents = {}) {
    frx_recognition_result r;
    // A default result already holds one face without landmarks. Without this clear, an empty list
    // would still give one face and the first real list would land in second place.
    r.faces.clear();
    for (const auto& l : landmarks) {
        face_data f;
        f.landmarks = l;
        f.latents = latents;
        r.faces.push_back(std::move(f));
    }
    return r;
}

// Compares the coordinates one by one with gtest's few-ULP float tolerance, so a failure tells
// which of x and y is off.
void expect_point(cv::Point2f got, cv::Point2f want, const char* what) {
    EXPECT_FLOAT_EQ(got.x, want.x) << what;
    EXPECT_FLOAT_EQ(got.y, want.y) << what;
}

// The returned pointer comes from the runner's frame, so the runner must outlive its use.
// Comparing two results therefore takes two runners.
const eye_position* run_eyes(const frx_recognition_result& result, test::feature_runner& run) {
    run.frame().add_new_data<frx_recognition_result>(result);
    run.process();
    return run.frame().try_get_data<eye_position>();
}

// The second face is the first shifted by 50 in x and y, so a value taken from it would miss every
// expectation. Slot 0 of each pair holds points 36 to 41 and slot 1 points 42 to 47.
TEST(eyes, pairs_the_eye_points_and_measures_from_the_first_face) {
    const auto l = numbered_landmarks();
    auto other = l;
    for (auto& v : other) v += 50.f;
    test::feature_runner run(std::make_shared<features::eyes>());
    const auto* e = run_eyes(faces_result({l, other}), run);
    ASSERT_NE(e, nullptr);
    auto p = [&](int n) { return cv::Point2f(3.f * n + 1.f, 100.f - 2.f * n); };
    expect_point(e->outer_corner[0], p(36), "outer 0");
    expect_point(e->outer_corner[1], p(45), "outer 1");
    expect_point(e->upper_outer[1], p(44), "upper outer 1");
    expect_point(e->upper_inner[1], p(43), "upper inner 1");
    expect_point(e->inner_corner[0], p(39), "inner 0");
    expect_point(e->inner_corner[1], p(42), "inner 1");
    expect_point(e->lower_inner[1], p(47), "lower inner 1");
    expect_point(e->lower_outer[0], p(41), "lower outer 0");
    expect_point(e->lower_outer[1], p(46), "lower outer 1");
    // A centre is the mean of all six points of an eye, not the midpoint of its corners: (36 + ...
    // + 41) / 6 = 38.5, where the corners 36 and 39 would give 37.5. Point 38.5 lies at (116.5,
    // 23).
    expect_point(e->center[0], {3.f * 38.5f + 1.f, 100.f - 77.f}, "center 0");
    expect_point(e->center[1], {3.f * 44.5f + 1.f, 100.f - 89.f}, "center 1");
    expect_point(e->middle, {3.f * 41.5f + 1.f, 100.f - 83.f}, "middle");
    // The axis runs from centre 1 to centre 0: (116.5, 23) - (134.5, 11) = (-18, 12). Its sign
    // depends on which eye is which.
    expect_point(e->axis, {-18.f, 12.f}, "axis");
}

TEST(eyes, swapped_eyes_negate_the_axis_and_keep_the_middle) {
    const auto l = numbered_landmarks();
    auto swapped = l;
    // Each pair joins points with the same role in the two eyes, such as outer corner 36 with
    // outer corner 45. Exchanging them swaps the two centres, which turns the axis round but
    // leaves their mean where it was.
    const std::pair<int, int> mirror[] = {{36, 45}, {37, 44}, {38, 43}, {39, 42}, {40, 47}, {41, 46}};
    for (auto [a, b] : mirror)
        for (int c = 0; c < 2; ++c)
            std::swap(swapped[static_cast<std::size_t>(2 * a + c)], swapped[static_cast<std::size_t>(2 * b + c)]);
    test::feature_runner run_a(std::make_shared<features::eyes>());
    test::feature_runner run_b(std::make_shared<features::eyes>());
    const auto* a = run_eyes(faces_result({l}), run_a);
    const auto* b = run_eyes(faces_result({swapped}), run_b);
    ASSERT_TRUE(a && b);
    expect_point(b->axis, -a->axis, "axis");
    expect_point(b->middle, a->middle, "middle");
}

// Only the first face counts: a measurable second face is no fallback. The short list has 90
// floats, which is 45 points, so it ends at point 44 and lacks 45 to 47 of the second eye.
TEST(eyes, no_event_without_a_measurable_first_face) {
    const auto l = numbered_landmarks();
    struct row {
        const char* what;
        frx_recognition_result result;
    } rows[] = {
        {"no face record", faces_result({})},
        {"default face without landmarks", frx_recognition_result()},
        {"first face empty, second measured", faces_result({{}, l})},
        {"a short landmark list", faces_result({std::vector<float>(l.begin(), l.begin() + 90)})},
    };
    for (const auto& r : rows) {
        test::feature_runner run(std::make_shared<features::eyes>());
        EXPECT_EQ(run_eyes(r.result, run), nullptr) << r.what;
    }
}

// One ruler frame: a 1280 x 720 image (field of view as given), one face whose landmarks 27 and 8
// are `d` apart, latents (pitch, yaw), and an eye position whose axis is `e` long (none when e < 0).
struct ruler_frame {
    // Below zero no eye position is added to the frame. Zero does add one, with an axis of no
    // length, which is a separate case for the ruler.
    float e = 100.f;
    float d = 120.f;
    // Pitch and yaw are in radians; the expected values pass them straight to std::cos.
    float pitch = 0.f;
    float yaw = 0.f;
    // Full angle in degrees. When it is left empty the ruler is expected to work with 60.
    std::optional<float> fov;
};

// The ruler's published value after the frame, or nullopt without an event.
std::optional<float> run_ruler(features::ruler& ruler, const ruler_frame& f) {
    // Every call builds a new frame, so whatever carries over from one call to the next lives in
    // the ruler passed in.
    frame_data frame;
    const image_format format(1280, 720, camera_orientation::deg_0, false, 0, f.fov);
    std::shared_ptr<unsigned char> pixels(new unsigned char[1280 * 720 * 3](), std::default_delete<unsigned char[]>());
    frame.add_new_data<full_image_t>(bpc8_image_t(pixels, interfaces::pixel_format::rgb, format));
    std::vector<float> l(136, 0.f);
    l[54] = 300.f; // landmark 27
    l[55] = 200.f;
    // The offsets 0.6 and 0.8 make the distance exactly d: for d = 120 the step is (72, 96), whose
    // length is 120.
    l[16] = 300.f + f.d * 0.6f; // landmark 8
    l[17] = 200.f + f.d * 0.8f;
    // Pitch is the first latent and yaw the second. The other four are fixed, so the expected
    // values depend on these two angles alone.
    frame.add_new_data<frx_recognition_result>(faces_result({l}, {f.pitch, f.yaw, 0.f, 0.f, 0.f, 1.f}));
    if (f.e >= 0.f) {
        auto eyes = make_unique_event<eye_position>();
        // The axis is slanted, with 0.8 and 0.6 keeping its length at e. A ruler that read only
        // its x part would come out a fifth short.
        eyes->axis = {f.e * 0.8f, -f.e * 0.6f};
        frame.add_data(std::move(eyes));
    }
    // The frame is a local variable and the wrapper only lends it, so it must not be used through
    // that pointer once this function returns.
    ruler.process(not_owning_shared(&frame));
    const auto* event = frame.try_get_data<ruler_event>();
    if (!event) return std::nullopt;
    return event->value;
}

// Near frontal, the distance is half the image width times 6.5 cm over tan(fov / 2) times the eye
// distance: 640 * 6.5 / (0.577 * 100) = 72.05. The face length then moves halfway from its start
// of 10 to the measured one: 5 + 3.9 = 8.9. At a yaw of 0.1 or more either way the face length
// gives the distance instead and stays unchanged: with pitch 0.3 and d = 120 that is about 85.6.
TEST(ruler, first_estimates_from_eye_distance_or_face_length) {
    const double tan30 = std::tan(30.0 * M_PI / 180.0);
    struct row {
        const char* what;
        ruler_frame frame;
        double distance, face_length;
    } rows[] = {
        {"frontal, default 60 degrees",
         {100.f, 120.f, 0.f, 0.f, {}},
         640.0 * 6.5 / (tan30 * 100.0),
         0.5 * 10.0 + 0.5 * 6.5 * 120.0 / 100.0},
        {"frontal, yaw 0.05",
         {100.f, 120.f, 0.f, 0.05f, {}},
         640.0 * 6.5 * std::cos(0.05) / (tan30 * 100.0),
         5.0 + 0.5 * 6.5 * 120.0 / 100.0 * std::cos(0.05)},
        {"yaw 0.1 takes the face length",
         {100.f, 120.f, 0.3f, 0.1f, {}},
         640.0 * 10.0 * 0.97 * std::cos(0.3) / (tan30 * 120.0),
         10.0},
        {"yaw -0.4 takes the face length",
         {100.f, 80.f, -0.2f, -0.4f, {}},
         640.0 * 10.0 * 0.97 * std::cos(0.2) / (tan30 * 80.0),
         10.0},
        {"90 degrees", {100.f, 120.f, 0.f, 0.f, 90.f}, 640.0 * 6.5 / 100.0, 8.9},
        {"5 degrees", {100.f, 120.f, 0.f, 0.f, 5.f}, 640.0 * 6.5 / (std::tan(2.5 * M_PI / 180.0) * 100.0), 8.9},
    };
    for (const auto& r : rows) {
        // A new ruler per row, because a second estimate would be averaged with the first and the
        // face length would no longer start from 10.
        features::ruler ruler;
        const auto got = run_ruler(ruler, r.frame);
        ASSERT_TRUE(got) << r.what;
        EXPECT_NEAR(*got, r.distance, 1e-4 * r.distance) << r.what;
        EXPECT_NEAR(ruler.face_length, r.face_length, 1e-5) << r.what;
    }
    features::ruler ruler;
    EXPECT_NEAR(*run_ruler(ruler, ruler_frame{}), 72.05, 0.01);
}

// Each new estimate is averaged with the previous smoothed value: 70 then 80 gives 75, and 85
// after that gives 80. A plain mean of the three would be 78.3.
TEST(ruler, smooths_and_skips_frames_it_cannot_measure) {
    const double tan30 = std::tan(30.0 * M_PI / 180.0);
    // The eye distance that gives an estimate of `cm`.
    auto eyes_for = [&](double cm) { return static_cast<float>(640.0 * 6.5 / (tan30 * cm)); };
    auto frontal = [](float e) { return ruler_frame{e, 120.f, 0.f, 0.f, {}}; };
    features::ruler ruler;
    EXPECT_NEAR(*run_ruler(ruler, frontal(eyes_for(70.0))), 70.f, 1e-3);
    EXPECT_NEAR(*run_ruler(ruler, frontal(eyes_for(80.0))), 75.f, 1e-3);
    const float length = ruler.face_length;
    // The three frames lack an eye position, have an axis of zero length, and have a turned face
    // of zero length. The last does have a usable eye distance of 100, but at yaw 0.3 it is not
    // used as a substitute.
    for (const auto& skipped : {frontal(-1.f), frontal(0.f), ruler_frame{100.f, 0.f, 0.f, 0.3f, {}}}) {
        EXPECT_FALSE(run_ruler(ruler, skipped));
        // A skipped frame publishes nothing and leaves both the smoothed distance and the face
        // length alone, so the next good frame continues from 75.
        EXPECT_NEAR(ruler.distance, 75.f, 1e-3);
        EXPECT_EQ(ruler.face_length, length);
    }
    EXPECT_NEAR(*run_ruler(ruler, frontal(eyes_for(85.0))), 80.f, 1e-3);

    frame_data empty; // no image, no face result
    ruler.process(not_owning_shared(&empty));
    EXPECT_EQ(empty.try_get_data<ruler_event>(), nullptr);
}

// An 8 x 8 RGB image whose pixel (x, y) has the grey value values[y * 8 + x] (0 elsewhere).
full_image_t grey_image(const std::vector<uint8_t>& values) {
    // The trailing parentheses zero the buffer, which makes pixels beyond the given values black.
    // The array needs the array deleter, as it comes from new[].
    std::shared_ptr<unsigned char> pixels(new unsigned char[8 * 8 * 3](), std::default_delete<unsigned char[]>());
    for (std::size_t i = 0; i < values.size(); ++i)
        for (int c = 0; c < 3; ++c) pixels.get()[3 * i + static_cast<std::size_t>(c)] = values[i];
    return bpc8_image_t(pixels, interfaces::pixel_format::rgb,
                        image_format(8, 8, camera_orientation::deg_0, false, 0, std::nullopt));
}

// The basis of an 8 x 8 image: mask pixels under it are the image's pixels.
transformation image_pixels() { return grey_image({}).basis_transform; }

// 8 x 8 eye masks over the image's pixels, marked with the given (index, byte) pairs.
eyes_corneosclera_mask eye_masks(std::initializer_list<std::pair<int, uint8_t>> left,
                                 std::initializer_list<std::pair<int, uint8_t>> right) {
    eyes_corneosclera_mask m;
    // Both masks get the image's own basis and size, so a marked index i = y * 8 + x names the
    // image pixel with the same index.
    for (auto* mask : {&m.left, &m.right}) {
        mask->basis_transform = image_pixels();
        mask->width = 8;
        mask->height = 8;
        mask->data.assign(64, 0);
    }
    for (auto [i, v] : left) m.left.data[static_cast<std::size_t>(i)] = v;
    for (auto [i, v] : right) m.right.data[static_cast<std::size_t>(i)] = v;
    return m;
}

// The published gamma after one frame, nullopt without an event.
std::optional<float> run_light(features::light_correction& feature, const full_image_t& image,
                               const std::optional<eyes_corneosclera_mask>& masks) {
    frame_data frame;
    frame.add_new_data<full_image_t>(image);
    // Without masks the event is left out altogether, which is not the same as masks with nothing
    // marked: the first gives no gamma event, the second still publishes the current gamma.
    if (masks) frame.add_new_data<eyes_corneosclera_mask>(*masks);
    feature.process(not_owning_shared(&frame));
    const auto* event = frame.try_get_data<light_correction_event>();
    if (!event) return std::nullopt;
    return event->value;
}

// Gamma is the exponent that brings the average brightness of the marked pixels to one half:
// ln(0.5) / ln(average). The 0.25 row averages one white and three black pixels over both masks,
// giving 0.5; the 0.8 row averages four white and one black, giving 3.106.
TEST(light_correction, first_measurement_from_the_marked_eye_whites) {
    // Pixels 0..4 are 255, 8 is 128, 9 is 129, 10 is 0.
    const auto image = grey_image({255, 255, 255, 255, 255, 0, 0, 0, 128, 129, 0});
    struct row {
        const char* what;
        eyes_corneosclera_mask masks;
        float gamma;
        // False when the average yields no exponent: with nothing marked, or at average 1, where
        // ln(1) = 0 would be the divisor. Gamma then stays at 1 and the next usable frame still
        // counts as the first. An average of 0 does count and gives gamma 0.
        bool measured;
    } rows[] = {
        {"128/255", eye_masks({{8, 255}}, {}), 1.0057f, true},
        {"0.25", eye_masks({{0, 200}, {5, 200}, {6, 200}}, {{7, 129}}), 0.5f, true},
        {"0.8", eye_masks({{0, 129}, {1, 129}, {2, 255}}, {{3, 255}, {10, 255}}), 3.106f, true},
        {"a byte of 128 is not marked", eye_masks({{8, 255}, {0, 128}}, {{1, 128}}), 1.0057f, true},
        {"a byte of 129 is", eye_masks({{0, 129}, {1, 255}, {10, 255}}, {}), 1.7095f, true},
        {"a pixel in both masks counts twice", eye_masks({{0, 255}, {10, 255}}, {{0, 255}}), 1.7095f, true},
        {"average 1 keeps the exponent", eye_masks({{0, 255}}, {{1, 255}}), 1.f, false},
        {"no marked pixel", eye_masks({}, {}), 1.f, false},
        {"black eye whites", eye_masks({{10, 255}}, {}), 0.f, true},
    };
    for (const auto& r : rows) {
        features::options_storage options;
        // A new feature per row, since only the first measurement is taken whole; later ones move
        // gamma by one percent.
        features::light_correction feature(options);
        const auto got = run_light(feature, image, r.masks);
        ASSERT_TRUE(got) << r.what;
        EXPECT_NEAR(*got, r.gamma, 1e-3) << r.what;
        EXPECT_EQ(feature.first_estimate, !r.measured) << r.what;
    }
}

TEST(light_correction, smooths_by_one_percent_and_cleans) {
    features::options_storage options;
    features::light_correction feature(options);
    const auto image = grey_image({255, 255, 255, 255, 0, 0});
    // A frame without masks publishes nothing and does not use up the first measurement: the next
    // frame still jumps straight to 0.5.
    EXPECT_FALSE(run_light(feature, image, std::nullopt));
    // Pixel 5 is marked in both masks and counts twice, so one white among four samples gives the
    // average 0.25 and gamma 0.5.
    EXPECT_NEAR(*run_light(feature, image, eye_masks({{0, 255}, {4, 255}, {5, 255}}, {{5, 255}})), 0.5f, 1e-5);
    const float target = std::log(0.5f) / std::log(0.8f);
    // The average is now 0.8 and the target about 3.106. Gamma moves one percent of the way: 0.5 +
    // 2.606 * 0.01 = 0.526.
    EXPECT_NEAR(*run_light(feature, image, eye_masks({{0, 255}, {1, 255}, {2, 255}, {3, 255}, {4, 255}}, {})),
                0.5f + (target - 0.5f) * 0.01f, 1e-5);
    // With nothing marked the last gamma is published again, unchanged.
    EXPECT_NEAR(*run_light(feature, image, eye_masks({}, {})), 0.5f + (target - 0.5f) * 0.01f, 1e-5);
    // Cleaning also restores the first-measurement flag. Without that, the next frame would creep
    // from 1 towards the target and not take it whole.
    feature.clean();
    EXPECT_EQ(feature.gamma, 1.f);
    EXPECT_TRUE(feature.first_estimate);
    EXPECT_NEAR(*run_light(feature, image, eye_masks({{0, 255}, {1, 255}, {2, 255}, {3, 255}, {4, 255}}, {})), target,
                1e-5);
}

TEST(light_correction, mask_bases_and_yuv_frames) {
    features::options_storage options;
    // A 4 x 4 mask at half the image's resolution: mask pixel (1, 1) samples image pixel (2, 2); a
    // point mapped past the image is clamped onto its border.
    std::vector<uint8_t> values(64, 0);
    // These are the two pixels the masks should sample; all others are black. Reading any other
    // place would pull the average down.
    values[2 * 8 + 2] = 64;
    values[7 * 8 + 7] = 200;
    eyes_corneosclera_mask masks;
    // The scale maps image to mask coordinates: image pixel 2 goes to 2 * 0.5 = 1. Sampling runs
    // the other way, from mask pixel 1 back to image pixel 2.
    const transformation half(0.5f, 0.5f, 0.f, 0.f, transformation::rotate_t::deg_0, false, false);
    const transformation far(0.25f, 0.25f, 0.f, 0.f, transformation::rotate_t::deg_0, false, false);
    for (auto* mask : {&masks.left, &masks.right}) {
        mask->width = 4;
        mask->height = 4;
        mask->data.assign(16, 0);
    }
    masks.left.basis_transform = image_pixels() >> half;
    masks.left.data[1 * 4 + 1] = 255;
    masks.right.basis_transform = image_pixels() >> far; // (3, 3) maps to (12, 12), clamped to (7, 7)
    masks.right.data[3 * 4 + 3] = 255;
    features::light_correction scaled(options);
    // The samples are 64 and 200, whose mean is 132, so gamma is about 1.053.
    EXPECT_NEAR(*run_light(scaled, grey_image(values), masks), std::log(0.5f) / std::log(132.f / 255.f), 1e-4);

    // An NV12 frame reads the same values as its conversion to RGB.
    const int w = 8, h = 8;
    std::shared_ptr<unsigned char> y(new unsigned char[w * h], std::default_delete<unsigned char[]>());
    // NV12 stores one interleaved U, V pair for each 2 x 2 block, so the chroma plane has half as
    // many bytes as the luma plane.
    std::shared_ptr<unsigned char> uv(new unsigned char[w * h / 2], std::default_delete<unsigned char[]>());
    for (int i = 0; i < w * h; ++i) y.get()[i] = static_cast<unsigned char>(40 + 3 * i);
    // The odd entries fall below zero from i = 23 (200 - 207 = -7) and wrap in the cast, to 249
    // there. This does no harm, as both paths read the same planes.
    for (int i = 0; i < w * h / 2; ++i) uv.get()[i] = static_cast<unsigned char>(i % 2 ? 200 - 9 * i : 60 + 7 * i);
    const yuv_image_t yuv(y, uv, image_format(w, h, camera_orientation::deg_0, false, 0, std::nullopt));
    std::shared_ptr<unsigned char> rgb(new unsigned char[w * h * 3], std::default_delete<unsigned char[]>());
    nn::yuv_image_to_rgb(yuv, w, h, rgb.get());
    const full_image_t rgb_image(
        bpc8_image_t(rgb, interfaces::pixel_format::rgb, image_format(w, h, camera_orientation::deg_0, false, 0, {})));
    // The marks fall on even and odd rows and columns and include the last pixel, so the lookup of
    // the shared chroma pair is tried at different places within a block.
    const auto marks = eye_masks({{9, 255}, {22, 255}, {63, 255}}, {{13, 255}, {40, 255}});
    // Two features, so that both values are first measurements and neither is smoothed towards the
    // other.
    features::light_correction from_yuv(options);
    features::light_correction from_rgb(options);
    EXPECT_FLOAT_EQ(*run_light(from_yuv, full_image_t(yuv), marks), *run_light(from_rgb, rgb_image, marks));
}

// An occlusion whose mask is given by the test (identity basis).
class drawn_occlusion : public features::occlusion<nn::dummy_runner> {
public:
    // The size and the bytes are given separately and not checked against each other, which lets a
    // test describe a mask shorter than its size claims.
    drawn_occlusion(int width, int height, std::vector<uint8_t> data) : m_width(width), m_height(height) {
        m_mask.data = std::move(data);
    }
    // The frame is ignored and the same mask returned each time, so the outcome depends only on
    // the drawn bytes and the landmarks.
    features::occlusion_mask mask(frame_data&) override { return m_mask; }
    std::pair<int32_t, int32_t> mask_size() const override { return {m_width, m_height}; }

private:
    int m_width, m_height;
    features::occlusion_mask m_mask;
};

// Eye corners 36 (100, 50), 39 (140, 56), 42 (160, 50), 45 (200, 56): squares (110, 43) and
// (170, 43), 20 x 20.
frx_recognition_result glasses_face() {
    // Corners 36 and 39 have the midpoint (120, 53), and the square reaches 10 pixels from it each
    // way: columns 110 to 129 and rows 43 to 62. The second midpoint, (180, 53), gives columns 170
    // to 189.
    std::vector<float> l(136, 0.f);
    auto set = [&](int n, float x, float y) {
        l[std::size_t(2 * n)] = x;
        l[std::size_t(2 * n + 1)] = y;
    };
    set(36, 100.f, 50.f);
    set(39, 140.f, 56.f);
    set(42, 160.f, 50.f);
    set(45, 200.f, 56.f);
    return faces_result({l});
}

// An empty optional means no event at all, which the tests keep apart from an event that says
// false.
std::optional<bool> run_glasses(features::glasses& feature, bool with_face) {
    frame_data frame;
    if (with_face) frame.add_new_data<frx_recognition_result>(glasses_face());
    feature.process(not_owning_shared(&frame));
    const auto* event = frame.try_get_data<glasses_event>();
    if (!event) return std::nullopt;
    return event->value;
}

TEST(glasses, placeholder_occlusion_is_never_glasses) {
    features::options_storage options;
    features::glasses feature(options);
    EXPECT_EQ(feature.name(), "glasses");
    EXPECT_FALSE(feature.runs_on_recognizer_scheduler());
    // The feature publishes false on every frame, with or without a face. Running it three times
    // also shows that a frame with a face changes nothing for the one after it.
    for (const bool face : {false, true, false}) EXPECT_EQ(run_glasses(feature, face), std::optional<bool>(false));
    features::occlusion<nn::dummy_runner> occlusion;
    frame_data frame;
    EXPECT_TRUE(occlusion.mask(frame).data.empty());
    EXPECT_EQ(occlusion.mask_size(), (std::pair<int32_t, int32_t>{0, 0}));
    // The occlusion on its own publishes no glasses event; that event comes from the glasses
    // feature.
    occlusion.process(not_owning_shared(&frame));
    EXPECT_EQ(frame.try_get_data<glasses_event>(), nullptr);
}

// Glasses are reported when one square holds more than 10 zero bytes. The squares are judged
// separately: 10 in each, 20 together, is still no. The blocks touch the first and last rows and
// columns, where an off-by-one in the bounds would flip the answer.
TEST(glasses, counts_zero_mask_pixels_in_each_eye_square) {
    struct zeros {
        int x, y, columns, rows; // a block of zero bytes
    };
    struct row {
        const char* what;
        // Also the row stride of the mask. At 120 the first square, columns 110 to 129, is cut
        // after column 119; index arithmetic without a bounds check would go on at column 0 of the
        // next row.
        int width;
        std::vector<zeros> blocks;
        bool face, worn;
    } rows[] = {
        {"11 in the first square's top row", 240, {{110, 43, 11, 1}}, true, true},
        {"11 just above it", 240, {{110, 42, 11, 1}}, true, false},
        {"11 down its last column", 240, {{129, 43, 1, 11}}, true, true},
        {"11 just right of it", 240, {{130, 43, 1, 11}}, true, false},
        {"11 in the second square", 240, {{170, 62, 11, 1}}, true, true},
        {"10 in each", 240, {{110, 43, 10, 1}, {189, 53, 1, 10}}, true, false},
        {"no face", 240, {{110, 43, 11, 1}}, false, false},
        // The mask ends at column 120: the square's 10 columns past it are not counted, nor are
        // the zeros at the start of the next rows that a wrapped index would reach.
        {"past the edge, 10 inside", 120, {{110, 43, 10, 1}, {0, 44, 10, 2}}, true, false},
        {"past the edge, 11 inside", 120, {{110, 43, 10, 1}, {110, 60, 1, 1}}, true, true},
    };
    for (const auto& r : rows) {
        const int height = 200;
        // Starts with every byte non-zero, so only the drawn blocks can be counted.
        std::vector<uint8_t> data(std::size_t(r.width) * height, 255);
        for (const auto& z : r.blocks)
            for (int j = 0; j < z.rows; ++j)
                for (int k = 0; k < z.columns; ++k)
                    data[std::size_t(z.y + j) * std::size_t(r.width) + std::size_t(z.x + k)] = 0;
        features::options_storage options;
        features::glasses feature(options, std::make_unique<drawn_occlusion>(r.width, height, data));
        EXPECT_EQ(run_glasses(feature, r.face), std::optional<bool>(r.worn)) << r.what;
    }
    // A mask with fewer bytes than its size is not read.
    features::options_storage options;
    // The size calls for 48000 bytes but there are 100, all zero. The first square starts at index
    // 43 * 240 + 110 = 10430, far past the end, so the length has to be checked before any pixel
    // is read.
    features::glasses short_mask(options, std::make_unique<drawn_occlusion>(240, 200, std::vector<uint8_t>(100, 0)));
    EXPECT_EQ(run_glasses(short_mask, true), std::optional<bool>(false));
}

// The registry builds each of these features, under its name.
TEST(face_attribute_registry, entries_have_factories) {
    std::vector<feature_entry> registry;
    features::register_builtin_features(registry);
    // Entries are looked up by class id, and the name is then checked on the built feature. The
    // spelling must match exactly, including the mixed capitals: "Eyes" but "glasses".
    const std::pair<uint64_t, const char*> expected[] = {
        {identified_class<unsigned int, features::eyes>::get_id(), "Eyes"},
        {identified_class<unsigned int, features::ruler>::get_id(), "Ruler"},
        {identified_class<unsigned int, features::light_correction>::get_id(), "light_correction"},
        {identified_class<unsigned int, features::glasses>::get_id(), "glasses"},
        {identified_class<unsigned int, features::occlusion<nn::dummy_runner>>::get_id(), "occlusionDummy"},
        {identified_class<unsigned int, features::pulse>::get_id(), "pulse"},
    };
    features::options_storage options;
    for (const auto& [id, name] : expected) {
        const auto entry = std::find_if(registry.begin(), registry.end(), [&](const auto& e) { return e.id == id; });
        // Stops the test here when the id is not registered, since the next lines read through the
        // iterator.
        ASSERT_NE(entry, registry.end()) << name;
        // An entry can be registered without a factory, and an empty one cannot be called below.
        ASSERT_TRUE(entry->factory) << name;
        EXPECT_EQ(entry->factory(options)->name(), name);
    }
}

} // namespace
