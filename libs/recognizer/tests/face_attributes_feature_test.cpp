// The face attributes feature over eight small generated networks (fixed scores, or scores that
// copy chosen input values so the inputs can be read back) on a grey 512 x 600 frame with the real
// landmarks of grace_hopper (tests/data/faces) and drawn masks: computed once per appearance and
// published every frame, the cache emptied by an untracked face and by clean, the gender branch,
// only the first face, the landmark and pixel inputs, a missing mask, and refused and missing models.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <vnt/tflite/testing/model_builder.hpp>

#include "network_test_helpers.hpp"
#include "recognizer_fixture.hpp"
#include "vnt/recognizer/internal/features/face/face_attributes.hpp"
#include "vnt/recognizer/internal/features/face/face_match.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/internal/nn/roi.hpp"
#include "vnt/recognizer/internal/nn/tensors.hpp"
#include "vnt/recognizer/internal/nn/warps.hpp"
#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/recognizer/testing/model_folder.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/testing/camera_frame.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;
using runner = nn::tflite_runner;

// `side` is the edge of the square image input of the eight attribute models, and also the crop
// size the tests pass when they rebuild a crop themselves, so the two have to change together.
constexpr int frame_w = 512, frame_h = 600, side = 32;

// out[o] = bias[o] + the input values that `image_picks` (of the image input) and `landmark_picks`
// (of the landmark input) name for o.
std::vector<uint8_t> attribute_model(int channels, int landmarks, const std::vector<float>& bias,
                                     const std::vector<std::pair<int, int>>& image_picks = {},
                                     const std::vector<std::pair<int, int>>& landmark_picks = {}) {
    // The graph is one fully connected layer on the flattened image, plus, when `landmarks` is not
    // 0, a second one on the landmarks whose result is added. Inputs are numbered in the order
    // they are declared, so the image is input 0 and the landmarks are input 1.
    tfl::test::model_builder b;
    const int image = b.input({1, side, side, channels});
    const int n = int(bias.size());
    const int total = side * side * channels;
    // The weights are laid out row by row, one row of `total` values per output. A zero weight
    // makes the output ignore that input value. The pick {0, 1584} of a three-channel model sets
    // index 0 * 3072 + 1584, and output 0 then adds exactly that value to its bias.
    std::vector<float> wi(std::size_t(n) * std::size_t(total), 0.f);
    for (const auto& [o, i] : image_picks) wi[std::size_t(o) * std::size_t(total) + std::size_t(i)] = 1.f;
    int out = b.fully_connected(image, b.constant({n, total}, wi), b.constant({n}, bias), false);
    // With `landmarks` at 0 the model has a single input, which is the form of the nose model.
    if (landmarks) {
        const int lms = b.input({1, landmarks});
        std::vector<float> wl(std::size_t(n) * std::size_t(landmarks), 0.f);
        // For the eyewear model the pick {2, 53} sets index 2 * 54 + 53 = 161, the last of its 3 *
        // 54 = 162 weights. The bias of this layer is zero because the image layer has already
        // added `bias`.
        for (const auto& [o, i] : landmark_picks) wl[std::size_t(o) * std::size_t(landmarks) + std::size_t(i)] = 1.f;
        out = b.add(out, b.fully_connected(lms, b.constant({n, landmarks}, wl),
                                           b.constant({n}, std::vector<float>(std::size_t(n), 0.f)), false));
    }
    b.output(out);
    return b.finish();
}

// `hot` counts from 0 and must be below `n`, since the index is not range-checked. one_hot(5, 2)
// gives 0, 0, 1, 0, 0.
std::vector<float> one_hot(std::size_t n, std::size_t hot) {
    std::vector<float> v(n, 0.f);
    v[hot] = 1.f;
    return v;
}

// Channels are interleaved, so the index is the pixel number times 3: (16 * 32 + 16) * 3 = 1584.
// It suits the three-channel models only.
constexpr int centre_pixel = (side / 2 * side + side / 2) * 3; // red of the crop's centre

// The eight models: a male face (gender 0 copies the crop centre's red / 255, against 0.5), a
// goatee, earrings, bald, bun, eyewear scores copying landmark inputs 0, 1 and 53, a nose whose
// first value copies the crop centre's red and a round face.
void write_models(const test::model_folder& models, std::vector<float> gender_bias = {0.f, 0.5f}) {
    // With the default bias and the default grey of 200 the scores are 200 / 255 = 0.784 against
    // 0.5, so the first one wins. Other biases let a test choose a tie.
    models.write("flow/gender.tflite", attribute_model(3, 136, gender_bias, {{0, centre_pixel}}));
    models.write("flow/beard.tflite", attribute_model(3, 136, one_hot(5, 2)));
    models.write("flow/earrings.tflite", attribute_model(3, 136, {0.1f, 0.9f}));
    models.write("flow/hairstyle_men.tflite", attribute_model(3, 136, one_hot(16, 12)));
    models.write("flow/hairstyle_women.tflite", attribute_model(3, 136, one_hot(13, 4)));
    // Its landmark input takes 54 values, 27 points of x and y, where the other models with
    // landmarks take all 68 points as 136 values.
    models.write("flow/eyewear.tflite", attribute_model(3, 54, {0.f, 0.f, 0.f}, {}, {{0, 0}, {1, 1}, {2, 53}}));
    // Twelve points as x, y pairs that run along one side and back along the other: the first six
    // have x 10 and y from 10 to 15, the last six x 18 and y from 15 back to 10.
    std::vector<float> nose(24, 0.f);
    for (int k = 0; k < 12; ++k) {
        nose[std::size_t(2 * k)] = float(10 + (k < 6 ? 0 : 8));
        nose[std::size_t(2 * k + 1)] = float(10 + (k < 6 ? k : 11 - k));
    }
    // The pick lands on the x of the first point, so on a grey of 200 the model returns 10 + 200 =
    // 210 there and the other 23 values stay as listed.
    models.write("flow/landmarks_nose.tflite", attribute_model(3, 0, nose, {{0, centre_pixel}}));
    // One channel, because this model is fed a mask and not the picture. The second score, 0.7, is
    // the one the document reports as round.
    models.write("flow/face_shape.tflite", attribute_model(1, 136, {0.2f, 0.7f, 0.1f}));
}

// Without the variable the path is relative to the working directory, so the tests then have to be
// started from the source root.
std::filesystem::path source_dir() {
    const char* dir = std::getenv("VNT_SOURCE_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path(".");
}

// Returns x and y alternating, 136 values for the 68 points, in image pixels. `dx` moves the face
// sideways and leaves y alone. If the file can't be opened the parser gets no input and throws,
// which fails the test at its first face.
std::vector<float> fixture_landmarks(float dx = 0.f) {
    std::ifstream in(source_dir() / "tests/data/faces/grace_hopper.68.json");
    const auto j = nlohmann::json::parse(in);
    std::vector<float> l;
    for (const auto& p : j.at("landmarks")) {
        l.push_back(p.at(0).get<float>() + dx);
        l.push_back(p.at(1).get<float>());
    }
    return l;
}

// A face with landmarks and brow points. The tracker flag keeps its default here; the test that
// needs an untracked face clears it itself.
face_data tracked_face(float dx = 0.f) {
    face_data f;
    f.landmarks = fixture_landmarks(dx);
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 17; k <= 26; ++k) {
            // Points 17 to 26 are the brows. The first pass copies them and the second repeats
            // them 8 pixels higher, so the list holds 20 points, 40 values, that enclose a strip
            // and not just a line.
            f.brows_lms.push_back(f.landmarks[std::size_t(2 * k)]);
            f.brows_lms.push_back(f.landmarks[std::size_t(2 * k + 1)] - 8.f * float(pass));
        }
    return f;
}

// A full-frame byte mask in the image's pixels: 255 inside the rectangle, 0 elsewhere.
transformed_mask<std::vector<uint8_t>> drawn_mask(cv::Rect r) {
    transformed_mask<std::vector<uint8_t>> m(frame_w, frame_h, 0);
    // The transformation is borrowed from an image of the same size, so that mask pixel (x, y) and
    // image pixel (x, y) are the same place.
    m.basis_transform = test::gray_frame(frame_w, frame_h, 0)->get_data<full_image_t>().basis_transform;
    m.data.assign(std::size_t(frame_w) * frame_h, 0);
    // The rectangle isn't clipped, so it must lie wholly inside the 512 x 600 frame; a larger one
    // would write to wrong pixels or past the buffer.
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) m.data[std::size_t(y) * frame_w + std::size_t(x)] = 255;
    return m;
}

// What a test may vary about its frame. The picture is one uniform grey, which makes every crop
// pixel inside it equal to `grey` and the expected scores easy to work out.
struct frame_options {
    uint8_t grey = 200;
    std::vector<face_data> faces = {tracked_face()};
    bool hair_mask = true;
};

std::shared_ptr<frame_data> face_frame(const frame_options& o = {}) {
    auto frame = test::gray_frame(frame_w, frame_h, o.grey);
    frx_recognition_result r;
    r.faces = o.faces;
    // The landmarks are in image pixels, so the result takes its basis from the image of this same
    // frame.
    r.basis_transform = frame->get_data<full_image_t>().image_basis();
    frame->add_new_data<frx_recognition_result>(std::move(r));
    // Leaving out this one mask is enough to make the feature wait; the other masks are present in
    // each frame built here.
    if (o.hair_mask) frame->add_new_data<hair_mask_event>(drawn_mask({160, 60, 220, 80}));
    frame->add_new_data<face_skin_mask_event>(drawn_mask({200, 220, 140, 80}));
    frame->add_new_data<face_mask_event>(drawn_mask({170, 140, 200, 200}));
    frame->add_new_data<lips_mask_event>(drawn_mask({240, 290, 50, 20}));
    // Both irises travel in one event, and the brows below do the same, so each pair is added to
    // the frame as a unit.
    eyes_iris_mask iris;
    iris.left = drawn_mask({220, 200, 10, 10});
    iris.right = drawn_mask({300, 200, 10, 10});
    frame->add_new_data<eyes_iris_mask>(std::move(iris));
    brows_mask brows;
    brows.left = drawn_mask({200, 180, 40, 8});
    brows.right = drawn_mask({290, 180, 40, 8});
    frame->add_new_data<brows_mask>(std::move(brows));
    return frame;
}

// Empty when the frame carries no document, otherwise the JSON text. Comparing it with a string is
// false for an empty value, so such a check also proves that something was published.
std::optional<std::string> published(frame_data& frame) { return frame.get_face_attributes(); }

// Each test gets its own fixture object and so its own model folder, which a test fills before its
// feature first processes a frame.
class face_attributes_feature : public ::testing::Test {
protected:
    // The count is asked of the runner type by the model's full path, not of a feature object, so
    // it tells how often a file was run even though the feature keeps its runners to itself.
    uint64_t runs(const char* model) const { return runner::runs_of_model((models.path() / "flow" / model).string()); }
    test::model_folder models;
};

TEST_F(face_attributes_feature, computed_once_per_appearance_of_the_first_face_and_published_every_frame) {
    write_models(models);
    face_attributes<runner> feature;
    std::vector<std::string> texts;
    for (int i = 0; i < 10; ++i) {
        auto frame = face_frame();
        // The implementation is called directly on this thread, so the document can be read from
        // the frame as soon as the call returns.
        feature.process_impl(*frame);
        ASSERT_TRUE(published(*frame).has_value()) << "frame " << i;
        texts.push_back(*published(*frame));
    }
    // Ten frames with one run mean that nine of them were served from the cache. The text
    // comparison below shows that they got the same document.
    EXPECT_EQ(runs("gender.tflite"), 1u);
    EXPECT_EQ(runs("face_shape.tflite"), 1u);
    for (const auto& t : texts) EXPECT_EQ(t, texts[0]);
    const auto doc = nlohmann::json::parse(texts[0]);
    EXPECT_EQ(doc["Face"]["gender"], "male") << "200 / 255 beats 0.5";
    EXPECT_EQ(doc["Hair"]["shape"], "default") << "bald";
    EXPECT_EQ(doc["FacialHair"]["shape"], "shape_5") << "goatee";
    // The male result decides the branch: beard and men's hairstyle run, while the models for
    // earrings and women's hairstyles are not touched.
    EXPECT_EQ(runs("earrings.tflite"), 0u);
    EXPECT_EQ(runs("hairstyle_women.tflite"), 0u);
    EXPECT_EQ(doc["Face"]["color"], "@0.929412, 0.800000, 0.698039, 0.000000") << "uniform skin: its default";
    // Each channel is 200 / 255 = 0.784314, and the last number is the opacity, 0.5 for a male
    // face.
    EXPECT_EQ(doc["Face"]["lips"]["color"], "@0.784314, 0.784314, 0.784314, 0.500000") << "lips: the mean";
    // The score 0.7 is rescaled to (0.7 - 1/3) * 0.6 / (2/3) - 0.3, about 0.03. The comparison is
    // exact, so the float constant is widened to double first and the operations are kept in this
    // order.
    EXPECT_EQ(doc["Face"]["shape"]["round"].get<double>(),
              (double(0.7f) - 0.3333333333333333) * 0.6 / 0.6666666666666666 - 0.3);

    // An untracked first face empties the cache and publishes nothing; the next tracked frame and
    // a frame after clean compute again.
    frame_options untracked;
    untracked.faces[0].tracker_flag = false;
    auto lost = face_frame(untracked);
    feature.process_impl(*lost);
    EXPECT_FALSE(published(*lost).has_value());
    auto back = face_frame();
    feature.process_impl(*back);
    EXPECT_EQ(published(*back), texts[0]);
    // The equal text alone could have come from a kept cache; the second run shows that it was
    // computed again.
    EXPECT_EQ(runs("gender.tflite"), 2u);
    feature.clean();
    auto cleaned = face_frame();
    feature.process_impl(*cleaned);
    EXPECT_EQ(runs("gender.tflite"), 3u);
    // A face without landmarks. The frame before it filled the cache, so the empty result shows
    // that the stored document is not handed to such a face.
    frame_options no_face;
    no_face.faces = {face_data()};
    auto empty = face_frame(no_face);
    feature.process_impl(*empty);
    EXPECT_FALSE(published(*empty).has_value());

    // Only the first face counts: a second face changes nothing.
    face_attributes<runner> two;
    // The pair goes to a fresh feature; the earlier one could have answered from its cache without
    // looking at the second face.
    frame_options pair;
    pair.faces.push_back(tracked_face(-120.f));
    auto both = face_frame(pair);
    two.process_impl(*both);
    EXPECT_EQ(published(*both), texts[0]);

    // With a runner that doesn't run models, a frame that has every mask still comes back without
    // a document.
    face_attributes<nn::dummy_runner> dummy;
    auto untouched = face_frame();
    dummy.process(untouched);
    EXPECT_FALSE(published(*untouched).has_value());
}

TEST_F(face_attributes_feature, inputs_are_the_crop_and_its_landmarks_in_the_units_of_each_model) {
    write_models(models);
    face_attributes<runner> feature;
    auto frame = face_frame();
    feature.process_impl(*frame);
    ASSERT_TRUE(published(*frame).has_value());
    // The scores are the raw model outputs. Since the generated models copy inputs to outputs,
    // reading them here is reading what the feature fed in.
    const attribute_scores s = feature.scores();
    // The bias of this output is 0, so the score is the centre pixel itself after scaling. An
    // unscaled input would give 200.
    EXPECT_FLOAT_EQ(s.gender[0], 200.f / 255.f) << "image inputs in 0..1";
    EXPECT_FLOAT_EQ(s.nose_landmarks[0], 10.f + 200.f) << "the nose input keeps 0..255";

    // Eyewear: the 27 listed points mapped into its crop, x / width and y / height.
    const face_data face = tracked_face();
    const auto& image = frame->get_data<full_image_t>();
    // The order matters: value 2 * k of the model's input is the x of the k-th point in this list.
    // The last entry, number 26, is point 47, so input 53 is its y.
    const std::vector<int> listed{0,  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                  29, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47};
    // The margins, the roll angle and the point list have to equal those the feature uses for
    // eyewear, otherwise the mapped points below describe another crop.
    const transformation crop = nn::landmarks_roi_transformation(
        image, face.landmarks, side, side, utils::face_roll_angle(face.landmarks), {8, 8, 8, 8}, listed, false);
    std::vector<float> mapped = face.landmarks;
    // All 68 points are mapped, so `mapped` is indexed by landmark number, not by position in the
    // list. The results are in crop pixels, and dividing by 32 brings them to the model's units.
    utils::transform_landmarks(mapped, crop, 1.f);
    ASSERT_EQ(s.eyewear.size(), 3u);
    EXPECT_NEAR(s.eyewear[0], mapped[0] / side, 1e-5) << "point 0, x";
    EXPECT_NEAR(s.eyewear[1], mapped[1] / side, 1e-5) << "point 0, y";
    EXPECT_NEAR(s.eyewear[2], mapped[2 * 47 + 1] / side, 1e-5) << "point 47, y";
    // Point 0 must fall strictly inside the crop, so the match above can't be one of clamped or
    // zero values.
    EXPECT_GT(s.eyewear[0], 0.f);
    EXPECT_LT(s.eyewear[0], 1.f);
}

TEST_F(face_attributes_feature, colours_are_those_of_the_whole_frame_under_each_mask) {
    write_models(models);
    // A textured picture (fixed seed) with the drawn masks of face_frame, as RGB and as YUV.
    cv::Mat texture(frame_h, frame_w, CV_8UC3);
    cv::RNG(48).fill(texture, cv::RNG::UNIFORM, 0, 256);
    // Blurring in place keeps the same allocation, whose rows follow each other without gaps. The
    // copy below relies on that when it takes total() * 3 bytes as one run.
    cv::GaussianBlur(texture, texture, cv::Size(5, 5), 0);
    // This frame only lends its faces and masks. It has the size of the textured frames, so their
    // placement is valid on both.
    const auto drawn = face_frame();
    for (auto frame :
         {test::rgb_frame(frame_w, frame_h, std::vector<uint8_t>(texture.data, texture.data + texture.total() * 3)),
          vnt::test::camera_frame(texture, vnt::test::layout::nv12)}) {
        SCOPED_TRACE(frame->get_data<full_image_t>().has_data<yuv_image_t>() ? "YUV" : "RGB");
        // A new feature per picture format; a shared one would answer the YUV frame from the RGB
        // frame's cache.
        face_attributes<runner> feature;
        frame->add_new_data<frx_recognition_result>(drawn->get_data<frx_recognition_result>());
        frame->add_new_data<hair_mask_event>(drawn->get_data<hair_mask_event>());
        frame->add_new_data<face_skin_mask_event>(drawn->get_data<face_skin_mask_event>());
        frame->add_new_data<face_mask_event>(drawn->get_data<face_mask_event>());
        // Lips: a 13 x 7 mask shown at twice its size from image pixel (250, 300), selecting in its
        // last column only.
        lips_mask_event lips(13, 7, 0);
        lips.data.assign(13 * 7, 0);
        // Index y * 13 + 12 is the last column, so seven pixels are selected, one in each row.
        // Sampling that lost the mask's edge would miss them all.
        for (int y = 0; y < 7; ++y) lips.data[std::size_t(y * 13 + 12)] = 255;
        // The added step maps image to mask: x goes to 0.5 * x - 125 and y to 0.5 * y - 150. Image
        // pixel (250, 300) becomes mask pixel (0, 0), and mask column 12 sits at image x 274.
        lips.basis_transform =
            frame->get_data<full_image_t>().basis_transform >>
            transformation(0.5f, 0.5f, -125.f, -150.f, transformation::rotate_t::deg_0, false, false);
        frame->add_new_data<lips_mask_event>(std::move(lips));
        frame->add_new_data<eyes_iris_mask>(drawn->get_data<eyes_iris_mask>());
        frame->add_new_data<brows_mask>(drawn->get_data<brows_mask>());
        feature.process_impl(*frame);
        ASSERT_TRUE(published(*frame).has_value());
        const auto doc = nlohmann::json::parse(*published(*frame));
        // Guards the lips check below: if no pixel passed 127 after resampling, both sides would
        // be computed from an empty selection and agree for no reason.
        EXPECT_GT(cv::countNonZero(nn::get_mask_from_fd<lips_mask_event>(*frame, 1.f, 0.f, cv::Rect()) > 127), 0);
        const cv::Mat rgb = nn::full_image_to_mat(frame->get_data<full_image_t>());
        // The expected colour comes from the same sampler applied to the full picture and the full
        // mask, then turned into the same text, so the checks compare the printed digits.
        const auto whole = [&](auto sampler, const cv::Mat& mask, double alpha) {
            return color_text(sampler(rgb, mask), alpha);
        };
        // An empty rectangle asks for the mask over the whole image and not a part of it.
        const cv::Rect all;
        EXPECT_EQ(doc["Face"]["color"],
                  whole(sample_skin_color, nn::get_mask_from_fd<face_skin_mask_event>(*frame, 1.f, 0.f, all), 0.0));
        EXPECT_EQ(doc["Hair"]["color"],
                  whole(sample_hair_color, nn::get_mask_from_fd<hair_mask_event>(*frame, 1.f, 0.f, all), 0.0));
        EXPECT_EQ(doc["Eyes"]["color"],
                  whole(sample_eyes_color, nn::get_mask_from_fd<eyes_iris_mask>(*frame, 1.f, 0.f, all), 0.0));
        EXPECT_EQ(doc["Brows"]["color"],
                  whole(sample_brows_color, nn::get_mask_from_fd<brows_mask>(*frame, 1.f, 0.f, all), 0.0));
        // The gender here depends on the texture under the crop's centre, so the opacity is chosen
        // from the document: 0.5 for male, 0.8 otherwise.
        EXPECT_EQ(doc["Face"]["lips"]["color"],
                  whole(sample_lips_color, nn::get_mask_from_fd<lips_mask_event>(*frame, 1.f, 0.f, all),
                        doc["Face"]["gender"] == "male" ? 0.5 : 0.8));
        // If the sampler fell back to its default on both sides the earlier check would pass
        // without testing anything; this rules it out.
        EXPECT_NE(doc["Face"]["color"], "@0.929412, 0.800000, 0.698039, 0.000000") << "not the default";
    }
}

TEST_F(face_attributes_feature, equal_gender_scores_run_the_female_pair_only) {
    write_models(models, {0.5f, 0.5f});
    // The gender model's first score is its bias plus the crop's red: a black frame leaves 0.5.
    face_attributes<runner> feature;
    // A fixed seed makes whatever the feature draws from it the same on each run.
    feature.set_seed_source([] { return 7u; });
    frame_options black;
    // The black frame is essential to the tie: a red value of 1 would already give 0.5 + 1 / 255
    // and turn the result male.
    black.grey = 0;
    auto frame = face_frame(black);
    feature.process_impl(*frame);
    ASSERT_TRUE(published(*frame).has_value());
    EXPECT_EQ(runs("earrings.tflite"), 1u);
    EXPECT_EQ(runs("hairstyle_women.tflite"), 1u);
    EXPECT_EQ(runs("beard.tflite"), 0u);
    EXPECT_EQ(runs("hairstyle_men.tflite"), 0u);
    const attribute_scores s = feature.scores();
    // The feature is new and the beard model hasn't run, so its five scores still hold their
    // initial zeros.
    EXPECT_EQ(std::vector<float>(s.beard.begin(), s.beard.end()), std::vector<float>(5, 0.f))
        << "the male pair's outputs keep their old values";
    const auto doc = nlohmann::json::parse(*published(*frame));
    EXPECT_EQ(doc["Face"]["gender"], "female");
    EXPECT_EQ(doc["Hair"]["shape"], "shape_15") << "bun";
    EXPECT_NE(doc["Ears"]["left_earring"]["shape"], "none");
}

// Three weighted sums of every pixel of a one-channel crop (weights 1, 1..7, 1..11 by pixel), so
// that a single pixel of the crop differing shows in the scores.
std::vector<float> crop_sum_weights(int o, int pixels) {
    // Neighbouring pixels get different weights in rows 1 and 2, so a shifted or swapped crop
    // changes a sum that a plain total would miss. For pixel 1 the weights are 1, 1 % 7 + 1 = 2
    // and 31 % 11 + 1 = 10.
    std::vector<float> w(static_cast<std::size_t>(pixels));
    for (int i = 0; i < pixels; ++i)
        w[std::size_t(i)] = o == 0 ? 1.f : o == 1 ? float(i % 7 + 1) : float(i * 31 % 11 + 1);
    return w;
}

// Takes the place of the face shape model, so it has the same inputs, one 32 x 32 channel and 136
// landmarks, and three outputs.
std::vector<uint8_t> crop_sums_model() {
    tfl::test::model_builder b;
    const int image = b.input({1, side, side, 1});
    std::vector<float> w;
    // The rows are appended in output order, which is the layout the {3, pixels} weight constant
    // needs.
    for (int o = 0; o < 3; ++o) {
        const auto row = crop_sum_weights(o, side * side);
        w.insert(w.end(), row.begin(), row.end());
    }
    int out = b.fully_connected(image, b.constant({3, side * side}, w), b.constant({3}, {0.f, 0.f, 0.f}), false);
    // The landmarks are an input only because the feature supplies them; with zero weights they
    // add nothing to the sums.
    const int lms = b.input({1, 136});
    out = b.add(out, b.fully_connected(lms, b.constant({3, 136}, std::vector<float>(3 * 136, 0.f)),
                                       b.constant({3}, {0.f, 0.f, 0.f}), false));
    b.output(out);
    return b.finish();
}

TEST_F(face_attributes_feature, face_shape_input_is_the_crop_of_the_whole_face_mask) {
    write_models(models);
    // Replaces the round-face model in the folder. It has to be done before the feature below is
    // created and loads its models.
    models.write("flow/face_shape.tflite", crop_sums_model());
    // A soft-edged face on a textured ground, so interpolation shows and the crop's edges read
    // values that differ from what an earlier frame left.
    cv::Mat soft(frame_h, frame_w, CV_8UC1, cv::Scalar(0)), noise(frame_h, frame_w, CV_8UC1);
    cv::ellipse(soft, cv::Point(270, 240), cv::Size(110, 140), 10, 0, 360, cv::Scalar(180), -1);
    cv::GaussianBlur(soft, soft, cv::Size(31, 31), 0);
    // The upper bound is exclusive, so the noise is 0 to 59. With the 10 added next, the brightest
    // value is 180 + 59 + 10 = 249, which doesn't saturate, and the darkest is 10, which differs
    // from the 0 read outside the frame.
    cv::RNG(40).fill(noise, cv::RNG::UNIFORM, 0, 60);
    soft += noise + cv::Scalar(10);
    // drawn_mask supplies the size and the placement, and its content is then replaced. `m` must
    // therefore be 512 x 600 bytes without gaps between rows.
    const auto full_frame_mask = [&](const cv::Mat& m) {
        transformed_mask<std::vector<uint8_t>> mask = drawn_mask({0, 0, 1, 1});
        mask.data.assign(m.data, m.data + m.total());
        return mask;
    };
    // The same mask at half size placed by its transformation, and at 0.37 of the size shifted.
    const auto scaled_mask = [&](float scale, float dx, float dy) {
        cv::Mat small;
        // The size follows from the scale: 0.5 gives 256 x 300 and 0.37 gives 189 x 222.
        cv::resize(soft, small, cv::Size(), scale, scale, cv::INTER_AREA);
        transformed_mask<std::vector<uint8_t>> mask(small.cols, small.rows, 0);
        mask.data.assign(small.data, small.data + small.total());
        // Image x maps to scale * x + dx in the mask. In the shifted case image point (100, 100)
        // lands at (40.25, 29.5), so the feature has to interpolate between mask pixels.
        mask.basis_transform = test::gray_frame(frame_w, frame_h, 0)->get_data<full_image_t>().basis_transform >>
                               transformation(scale, scale, dx, dy, transformation::rotate_t::deg_0, false, false);
        return mask;
    };
    // One mask and a sideways shift of the face. A shift of -230 pushes part of the crop over the
    // left edge, where there are no mask pixels to read.
    struct case_t {
        const char* name;
        transformed_mask<std::vector<uint8_t>> mask;
        float face_dx;
    };
    const case_t cases[] = {
        {"a full-frame mask in image pixels", full_frame_mask(soft), 0.f},
        {"a half-size mask", scaled_mask(0.5f, 0.f, 0.f), 0.f},
        {"a shifted mask at 0.37", scaled_mask(0.37f, 3.25f, -7.5f), 0.f},
        {"a face partly left of the frame", full_frame_mask(soft), -230.f},
        {"a scaled mask, the face partly out", scaled_mask(0.5f, 0.f, 0.f), -230.f},
    };
    // One feature serves all cases on purpose: anything a crop leaves behind in a reused buffer
    // can then show up in the next case.
    face_attributes<runner> feature;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // First a larger face over a mask of 250 everywhere, then the case's frame.
        frame_options large;
        large.faces = {tracked_face()};
        for (std::size_t i = 0; i < large.faces[0].landmarks.size(); i += 2) {
            float& x = large.faces[0].landmarks[i];
            float& y = large.faces[0].landmarks[i + 1];
            // Enlarges the face 1.6 times about the frame's centre (256, 300); x 156 becomes 256 -
            // 160 = 96.
            x = 256.f + 1.6f * (x - 256.f);
            y = 300.f + 1.6f * (y - 300.f);
        }
        auto earlier = face_frame(large);
        // The check depends on this mask being used instead of the rectangle face_frame already
        // put in the frame. Its 250 is above the 249 that a case's mask can reach, so left-over
        // values would raise the sums.
        earlier->add_new_data<face_mask_event>(full_frame_mask(cv::Mat(frame_h, frame_w, CV_8UC1, cv::Scalar(250))));
        feature.process_impl(*earlier);
        ASSERT_TRUE(published(*earlier).has_value());
        // Drops the cached document while keeping the feature object. Without it the case's frame
        // would be answered from the cache and its crop would not be computed.
        feature.clean_impl();

        frame_options o;
        o.faces = {tracked_face(c.face_dx)};
        auto frame = face_frame(o);
        frame->add_new_data<face_mask_event>(c.mask);
        feature.process_impl(*frame);
        ASSERT_TRUE(published(*frame).has_value());
        // The face mask over the whole image, then cropped.
        const face_data& face = o.faces[0];
        const auto& image = frame->get_data<full_image_t>();
        // The four margins belong to the face shape crop and have to match the feature's own, as
        // does the roll angle.
        const transformation crop =
            nn::landmarks_roi_transformation(image, face.landmarks, side, side, utils::face_roll_angle(face.landmarks),
                                             {10.f, 10.f, 5.f / 3.f, 20.f / 3.f}, {}, false);
        const cv::Mat whole = nn::get_mask_from_fd<face_mask_event>(*frame, 1.f, 0.f, cv::Rect());
        cv::Mat warped(side, side, CV_8UC1, cv::Scalar(0));
        // Crop pixels outside the frame become 0, which is what the two cases with the face partly
        // out are about.
        nn::transform_mat(whole, warped, transformation(), crop, 0, cv::BORDER_CONSTANT);
        // More than 512 of the 1024 crop pixels must be non-zero, so that a nearly empty crop
        // can't make the sums agree.
        ASSERT_GT(cv::countNonZero(warped), side * side / 2);
        const attribute_scores s = feature.scores();
        for (int o = 0; o < 3; ++o) {
            const auto w = crop_sum_weights(o, side * side);
            double expected = 0;
            // The model receives the mask as 0..1, so the byte values are divided by 255 before
            // weighting.
            for (int i = 0; i < side * side; ++i) expected += w[std::size_t(i)] * warped.data[i] / 255.0;
            // The tolerance covers float rounding over 1024 terms. Sum 0 stays below about 1000,
            // so its limit is about 0.021, and one pixel six grey levels off, 6 / 255 = 0.0235,
            // already exceeds it.
            EXPECT_NEAR(s.face_shape[std::size_t(o)], expected, 0.02 + 1e-6 * expected) << "sum " << o;
        }
    }
}

TEST_F(face_attributes_feature, a_missing_mask_waits_with_one_warning_and_a_later_frame_computes) {
    write_models(models);
    test::log_recording log;
    face_attributes<runner> feature;
    frame_options no_hair;
    no_hair.hair_mask = false;
    for (int i = 0; i < 5; ++i) {
        auto frame = face_frame(no_hair);
        ASSERT_NO_THROW(feature.process_impl(*frame));
        EXPECT_FALSE(published(*frame).has_value());
    }
    // Not even the first model ran: the masks are looked for before any inference is spent.
    EXPECT_EQ(runs("gender.tflite"), 0u);
    EXPECT_EQ(log.count("FaceAttributesTFL", "Face attributes waiting for masks: hair", severity_level::warning), 1);
    // The same feature goes on to compute, so waiting leaves no lasting state that would block a
    // later frame.
    auto frame = face_frame();
    feature.process_impl(*frame);
    EXPECT_TRUE(published(*frame).has_value());
    // Cached: later frames publish without looking at masks.
    auto cached = face_frame(no_hair);
    feature.process_impl(*cached);
    // The hair mask is gone again, yet the document is the stored one; masks matter only while
    // there is something to compute.
    EXPECT_EQ(published(*cached), published(*frame));
}

TEST(face_attributes_models, missing_and_unfit_models_publish_nothing_and_warn_once_per_file) {
    {
        // The folder stays empty, so each of the eight files is missing.
        test::model_folder models;
        test::log_recording log;
        face_attributes<runner> feature;
        for (int i = 0; i < 100; ++i) {
            auto frame = face_frame();
            ASSERT_NO_THROW(feature.process_impl(*frame));
            EXPECT_FALSE(published(*frame).has_value());
        }
        feature.clean();
        int warnings = 0;
        // The comparison adds 1 for a warning and 0 for anything else.
        for (const auto& e : log.entries()) warnings += e.level == severity_level::warning;
        // One for each file over a hundred frames, including both hairstyle models, although
        // without a gender score neither branch was ever chosen.
        EXPECT_EQ(warnings, 8);
        EXPECT_EQ(
            log.count("HairStyleWomenTFL", "Model not available: flow/hairstyle_women.tflite", severity_level::warning),
            1);
    }
    // `runner_name` is the source under which the log entry is expected, and `warning` its full
    // text, with the size found and the size wanted.
    struct row {
        const char* file;
        std::vector<uint8_t> model;
        const char* runner_name;
        const char* warning;
    };
    // Each model is wrong in a single respect, the number of outputs, landmark values or channels.
    // The nose check is a lower bound, so 22 values fail where 24 or more would do.
    const std::vector<row> rows = {
        {"flow/beard.tflite", attribute_model(3, 136, std::vector<float>(4, 0.f)), "BeardTFL",
         "Model not available: flow/beard.tflite: output 0 holds 4 values, 5 expected"},
        {"flow/eyewear.tflite", attribute_model(3, 136, std::vector<float>(3, 0.f)), "EyewearTFL",
         "Model not available: flow/eyewear.tflite: input 1 holds 136 values, 54 expected"},
        {"flow/landmarks_nose.tflite", attribute_model(3, 0, std::vector<float>(22, 0.f)), "NoseLandmarksTFL",
         "Model not available: flow/landmarks_nose.tflite: output 0 holds 22 values, at least 24 expected"},
        {"flow/face_shape.tflite", attribute_model(3, 136, std::vector<float>(3, 0.f)), "FaceShapeTFL",
         "Model not available: flow/face_shape.tflite: input 0 has 3 channels, 1 expected"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        test::model_folder models;
        write_models(models);
        // The other seven models stay fit, so the lack of a document shows that one unfit file is
        // enough to withhold all of it.
        models.write(r.file, r.model);
        test::log_recording log;
        face_attributes<runner> feature;
        auto frame = face_frame();
        feature.process_impl(*frame);
        EXPECT_FALSE(published(*frame).has_value());
        EXPECT_EQ(log.count(r.runner_name, r.warning, severity_level::warning), 1);
    }
}

// Face match and face attributes in the recognizer's cycle over two tracked faces, while a third
// feature reads the faces in the first phase, with frames held back and not: every delivered face
// carries its vector and every delivered frame the document. Run under the thread sanitizer
// (scripts/test --tsan), it shows that nothing writes the faces while others read them.
TEST(face_identity_in_the_recognizer, embeddings_and_attributes_reach_the_delivered_frames) {
    for (const bool with_models : {true, false})
        for (const bool future : {true, false}) {
            SCOPED_TRACE(future ? "frames held back" : "frames delivered at once");
            SCOPED_TRACE(with_models ? "with models" : "without models");
            test::model_folder models;
            if (with_models) {
                write_models(models);
                // Four outputs, which is the embedding length expected on the delivered faces.
                models.write("flow/face_match.tflite", test::linear_model({1, 112, 112, 3}, {0.5f, 0.25f, 0.f, 1.f},
                                                                          {{0, 0}, {1, 5000}, {2, 20000}}));
            }
            test::log_recording log(severity_level::warning);
            vnt::recognizer r(interfaces::recognizer_mode::SYNCHRONOUS);
            auto& registry = r.get_impl().m_registry;
            // Removes the registered features, so that the cycle runs just the four entries added
            // below.
            registry.clear();
            test::feature_script faces;
            faces.on_process = [](frame_data& frame) {
                // The scripted detector builds a complete frame aside and copies only its faces
                // and masks over. The pushed frame keeps its own picture, which has the same size,
                // so the placements still fit.
                auto made = face_frame(frame_options{200, {tracked_face(), tracked_face(-120.f)}, true});
                frame.add_new_data<frx_recognition_result>(made->get_data<frx_recognition_result>());
                frame.add_new_data<hair_mask_event>(made->get_data<hair_mask_event>());
                frame.add_new_data<face_skin_mask_event>(made->get_data<face_skin_mask_event>());
                frame.add_new_data<face_mask_event>(made->get_data<face_mask_event>());
                frame.add_new_data<lips_mask_event>(made->get_data<lips_mask_event>());
                frame.add_new_data<eyes_iris_mask>(made->get_data<eyes_iris_mask>());
                frame.add_new_data<brows_mask>(made->get_data<brows_mask>());
            };
            test::feature_script reader;
            // Atomic because the reader may run on a thread of the recognizer. The total isn't
            // checked; what counts is that the faces are read at that moment.
            std::atomic<std::size_t> seen{0};
            reader.on_process = [&seen](frame_data& frame) {
                // Reads the embeddings, which face match fills, as well as the landmarks, so a
                // write into the shared faces would collide with this loop.
                for (const auto& f : frame.get_data<frx_recognition_result>().faces)
                    seen += f.embeddings.size() + f.landmarks.size();
            };
            registry.push_back(test::test_entry<1>(faces));
            registry.push_back(test::test_entry<2>(reader, {test::id<1>()}));
            // Registers a feature under its id and makes it depend on the scripted detector, so
            // the faces exist before it runs. `make` is captured by value because the factory is
            // called after this lambda has returned.
            const auto add = [&registry](uint64_t id, auto make) {
                feature_entry e;
                e.id = id;
                e.name = "under test";
                e.factory = [make](features::options_storage&) -> std::shared_ptr<interfaces::feature> {
                    return make();
                };
                e.dependencies[0] = test::id<1>();
                registry.push_back(e);
            };
            add(identified_class<unsigned int, face_match<runner>>::get_id(),
                [] { return std::make_shared<face_match<runner>>(); });
            add(identified_class<unsigned int, face_attributes<runner>>::get_id(),
                [] { return std::make_shared<face_attributes<runner>>(); });
            r.set_use_future_filter(future);
            // The reader and the two features under test all depend on entry 1 and not on one
            // another, so none of them has to wait for the others.
            r.set_features({test::id<1>(), test::id<2>(),
                            unsigned(identified_class<unsigned int, face_match<runner>>::get_id()),
                            unsigned(identified_class<unsigned int, face_attributes<runner>>::get_id())});
            int delivered = 0;
            for (int n = 1; n <= 6; ++n) {
                auto frame = test::gray_frame(frame_w, frame_h, uint8_t(100 + n));
                frame->frame_number = uint64_t(n);
                r.push(*frame);
                test::wait_cycles(r);
                frame_data out;
                // A push need not yield a frame at once, above all while frames are held back, so
                // an empty pop is skipped and not counted as a failure.
                if (!r.pop(out)) continue;
                const auto* result = out.try_get_data<frx_recognition_result>();
                if (!result) continue;
                ++delivered;
                ASSERT_EQ(result->faces.size(), 2u);
                // Without models the faces still arrive with all 136 landmark values; just the
                // embeddings and the document are absent.
                if (!with_models) {
                    EXPECT_TRUE(result->faces[0].embeddings.empty());
                    EXPECT_EQ(result->faces[0].landmarks.size(), 136u);
                    EXPECT_FALSE(out.get_face_attributes().has_value());
                    continue;
                }
                for (const auto& f : result->faces) {
                    ASSERT_EQ(f.embeddings.size(), 4u) << "frame " << out.frame_number;
                    // The squares of a vector's values must add up to 1, so the embedding is
                    // delivered at unit length whatever the model returned.
                    float z = 0.f;
                    for (const float v : f.embeddings) z += v * v;
                    EXPECT_NEAR(z, 1.f, 1e-5f);
                }
                EXPECT_TRUE(out.get_face_attributes().has_value());
            }
            // Of six pushed frames up to two may still be held back at the end. The bound also
            // keeps the loop from passing without having checked anything.
            EXPECT_GE(delivered, 4);
            r.stop();
            int warnings = 0;
            for (const auto& e : log.entries()) warnings += e.level == severity_level::warning;
            // Nine is the eight attribute models plus the face match model.
            EXPECT_EQ(warnings, with_models ? 0 : 9) << "one per missing file";
        }
}

} // namespace
