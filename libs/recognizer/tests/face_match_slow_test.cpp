// Face match and the skin sampler on real faces (Debian's stills with their committed 68
// landmarks): the five face points of grace_hopper land on the alignment template, the crop that the
// feature feeds its network is the picture warped through that similarity (read back through a
// generated network that copies its input to its output), and the skin colour of astronaut under a
// mask drawn from its face outline lies inside the outline's colours. With the derived face match
// network ($VNT_MODEL_DIR/flow/face_match.tflite, scripts/fetch-models) behind the face tracker: the
// same person's stills mirrored, shifted and darkened give vectors closer to each other than to any
// other person's, by a margin, and a picture without a face gives no vector and no error; and our
// interpreter runs the derived network as the public one on the face box it slices. Those skip
// without the models or the stills; VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a missing
// file fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <vnt/tflite/testing/model_builder.hpp>

#include "network_test_helpers.hpp"
#include "vnt/recognizer/internal/features/face/face_attributes_colors.hpp"
#include "vnt/recognizer/internal/features/face/face_match.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/recognizer/internal/features/other/activators.hpp"
#include "vnt/recognizer/testing/model_folder.hpp"
#include "vnt/recognizer/testing/real_faces.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/model_dir.hpp"
#include "vnt/types/face_data.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;
namespace fa = vnt::features::face_alignment;

std::vector<float> landmarks_of(const test::face_still& still) {
    return std::vector<float>(still.landmarks.begin(), still.landmarks.end());
}

// 112 x 112 x 3 in, the same out (a 1 x 1 identity convolution).
std::vector<uint8_t> copy_model() {
    tfl::test::model_builder b;
    const int in = b.input({1, 112, 112, 3});
    b.output(b.conv_2d(in, b.constant({3, 1, 1, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1}), b.constant({3}, {0, 0, 0})));
    return b.finish();
}

TEST(face_match_on_a_real_face, the_crop_is_the_picture_warped_onto_the_template) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    const std::vector<float> landmarks = landmarks_of(still);
    const cv::Mat src = fa::face_points(landmarks);
    const cv::Mat t = fa::estimate_similarity(src, [] {
        cv::Mat m(5, 2, CV_32F);
        for (int i = 0; i < 5; ++i) {
            m.at<float>(i, 0) = fa::alignment_template()[std::size_t(i)].x;
            m.at<float>(i, 1) = fa::alignment_template()[std::size_t(i)].y;
        }
        return m;
    }());
    double squares = 0;
    for (int i = 0; i < 5; ++i) {
        const float x = src.at<float>(i, 0), y = src.at<float>(i, 1);
        const float mx = t.at<float>(0, 0) * x + t.at<float>(0, 1) * y + t.at<float>(0, 2);
        const float my = t.at<float>(1, 0) * x + t.at<float>(1, 1) * y + t.at<float>(1, 2);
        const auto& target = fa::alignment_template()[std::size_t(i)];
        squares += double(mx - target.x) * (mx - target.x) + double(my - target.y) * (my - target.y);
    }
    EXPECT_LE(std::sqrt(squares / 5), 4.0) << "RMS distance to the template, input pixels";

    test::model_folder models;
    models.write("flow/face_match.tflite", copy_model());
    face_match<nn::tflite_runner> feature;
    auto frame = test::rgb_frame(still.width, still.height, still.rgb);
    frx_recognition_result r;
    r.basis_transform = frame->get_data<full_image_t>().image_basis();
    r.faces[0].landmarks = landmarks;
    frame->add_new_data<frx_recognition_result>(std::move(r));
    feature.process_impl(*frame);
    frame_data none;
    feature.postprocess_impl(*frame, none);
    const auto& e = frame->get_data<frx_recognition_result>().faces[0].embeddings;
    ASSERT_EQ(e.size(), 112u * 112u * 3u);

    const cv::Mat picture(still.height, still.width, CV_8UC3, const_cast<uint8_t*>(still.rgb.data()));
    // The engine's warps put pixel centres at +0.5 (OpenCV's at the integers) and take the nearest
    // pixel when they shrink.
    cv::Matx23f m(t.at<float>(0, 0), t.at<float>(0, 1), t.at<float>(0, 2), t.at<float>(1, 0), t.at<float>(1, 1),
                  t.at<float>(1, 2));
    m(0, 2) += (m(0, 0) + m(0, 1) - 1.f) / 2.f;
    m(1, 2) += (m(1, 0) + m(1, 1) - 1.f) / 2.f;
    const float s2 = m(0, 0) * m(0, 0) + m(1, 0) * m(1, 0);
    ASSERT_LT(s2, 1.f) << "the crop shrinks the face";
    cv::Mat direct;
    cv::warpAffine(picture, direct, m, cv::Size(112, 112), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    std::vector<float> expected(e.size());
    double z = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = float(direct.data[i]) / 127.5f - 1.f;
        z += double(expected[i]) * expected[i];
    }
    const float length = float(std::sqrt(z));
    int beyond = 0;
    float worst = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
        const float levels = std::abs(e[i] * length - expected[i]) * 127.5f;
        worst = std::max(worst, levels);
        beyond += levels > 2.f;
    }
    // The nearest pixel of a coordinate on a pixel boundary can differ with the rounding of the
    // composed transformation: a handful of values; a shifted, turned or mirrored crop moves every edge.
    EXPECT_LE(beyond, int(e.size() / 1000)) << "largest difference " << worst << " levels";
}

TEST(skin_colour_on_a_real_face, lies_inside_the_colours_of_the_face_outline) {
    VNT_FACE_STILL_OR_SKIP(still, "astronaut");
    const auto l = landmarks_of(still);
    const auto polygon = [&l](std::vector<int> indices) {
        std::vector<cv::Point> p;
        for (const int k : indices) p.emplace_back(int(l[std::size_t(2 * k)]), int(l[std::size_t(2 * k + 1)]));
        return p;
    };
    std::vector<int> outline;
    for (int k = 0; k <= 16; ++k) outline.push_back(k);
    for (int k = 26; k >= 17; --k) outline.push_back(k);
    cv::Mat mask(still.height, still.width, CV_8U, cv::Scalar(0));
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon(outline)}, 255);
    for (const auto& cut : {std::vector<int>{36, 37, 38, 39, 40, 41}, std::vector<int>{42, 43, 44, 45, 46, 47},
                            std::vector<int>{48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59}})
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon(cut)}, 0);
    const cv::Mat rgb(still.height, still.width, CV_8UC3, const_cast<uint8_t*>(still.rgb.data()));
    const rgb_color skin = sample_skin_color(rgb, mask);
    EXPECT_GT(skin.r, skin.g);
    EXPECT_GT(skin.g, skin.b);
    std::vector<uint8_t> channels[3];
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            if (mask.at<uint8_t>(y, x) > 127)
                for (int c = 0; c < 3; ++c) channels[c].push_back(rgb.at<cv::Vec3b>(y, x)[c]);
    const uint8_t values[3] = {skin.r, skin.g, skin.b};
    for (int c = 0; c < 3; ++c) {
        auto& v = channels[c];
        ASSERT_GT(v.size(), 1000u);
        std::sort(v.begin(), v.end());
        EXPECT_GE(values[c], v[v.size() * 5 / 100]) << "channel " << c;
        EXPECT_LE(values[c], v[v.size() * 95 / 100]) << "channel " << c;
    }
}

// The face tracker and the face match feature with the derived networks on one picture.
class real_face_match : public ::testing::Test {
protected:
    void SetUp() override {
        VNT_REAL_FACES_OR_SKIP(faces);
        if (test::models_with({"flow/face_match.tflite"}).empty())
            GTEST_SKIP() << "flow/face_match.tflite is not available (scripts/fetch-models)";
    }
    void TearDown() override { faces.tear_down(); }

    // The tracked faces' vectors after a few frames of the picture (a fresh tracker each time).
    std::vector<std::vector<float>> embeddings(const std::vector<uint8_t>& rgb, int width, int height) {
        features::frx_meta meta(faces.options);
        features::eyes_correction_activator eyes;
        features::lips_correction_activator lips;
        std::vector<std::vector<float>> out;
        for (int t = 0; t < 8; ++t) {
            auto frame = test::rgb_frame(width, height, rgb);
            test::real_faces::clock_ms += 33;
            eyes.process_impl(*frame);
            lips.process_impl(*frame);
            meta.process_impl(*frame);
            frame_data newer;
            meta.postprocess_impl(*frame, newer);
            match.process_impl(*frame);
            match.postprocess_impl(*frame, newer);
            out.clear();
            for (const face_data& face : frame->get_data<frx_recognition_result>().faces)
                if (!face.embeddings.empty()) out.push_back(face.embeddings);
        }
        return out;
    }

    test::real_faces faces;
    features::face_match<nn::tflite_runner> match;
};

float distance(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * (a[i] - b[i]);
    return float(std::sqrt(sum));
}

// The picture under one of the variants a camera gives of the same person; with `zoom`, a square of
// `zoom` face boxes a side around the face, at twice its size.
cv::Mat variant(const test::face_still& still, const std::string& kind, int zoom) {
    cv::Mat picture(still.height, still.width, CV_8UC3, const_cast<uint8_t*>(still.rgb.data()));
    if (zoom) {
        const int side = zoom * (still.face[2] - still.face[0]);
        const int cx = (still.face[0] + still.face[2]) / 2, cy = (still.face[1] + still.face[3]) / 2;
        const cv::Rect square =
            cv::Rect(cx - side / 2, cy - side / 2, side, side) & cv::Rect(0, 0, still.width, still.height);
        cv::resize(picture(square), picture, cv::Size(), 2, 2, cv::INTER_LINEAR);
    }
    cv::Mat out;
    if (kind == "mirrored") {
        cv::flip(picture, out, 1);
    } else if (kind == "darker") {
        picture.convertTo(out, -1, 0.6, 0);
    } else if (kind == "original") {
        out = picture;
    } else {
        const int dx = kind == "2 px right" ? 2 : kind == "2 px left" ? -2 : 0;
        const int dy = kind == "2 px down" ? 2 : kind == "2 px up" ? -2 : 0;
        cv::warpAffine(picture, out, cv::Matx23f(1, 0, float(dx), 0, 1, float(dy)), picture.size(), cv::INTER_NEAREST,
                       cv::BORDER_REPLICATE);
    }
    return out;
}

TEST_F(real_face_match, the_same_person_lies_closer_than_any_other_person_by_a_margin) {
    // messi5's face (36 pixels in a 548-pixel still) is too small for the tracker's detector: the
    // square of 5 face boxes around it.
    const std::pair<const char*, int> persons[] = {{"grace_hopper", 0}, {"astronaut", 0}, {"messi5", 3}};
    const char* const kinds[] = {"original", "mirrored", "2 px right", "2 px left", "2 px down", "2 px up", "darker"};
    std::vector<std::vector<std::vector<float>>> vectors; // person, variant
    for (const auto& [person, scale] : persons) {
        VNT_FACE_STILL_OR_SKIP(still, person);
        vectors.emplace_back();
        for (const char* kind : kinds) {
            const cv::Mat picture = variant(still, kind, scale);
            const auto found = embeddings(std::vector<uint8_t>(picture.data, picture.data + picture.total() * 3),
                                          picture.cols, picture.rows);
            ASSERT_EQ(found.size(), 1u) << person << ", " << kind << ": faces with a vector";
            ASSERT_EQ(found[0].size(), 128u);
            EXPECT_NEAR(distance(found[0], std::vector<float>(128, 0.f)), 1.f, 1e-4f) << "unit length";
            vectors.back().push_back(found[0]);
        }
    }
    // The farthest pair of one person and the closest pair of two, over every variant.
    struct pair {
        float d;
        std::string what;
    };
    pair same{0.f, ""}, other{2.f, ""};
    for (std::size_t p = 0; p < vectors.size(); ++p)
        for (std::size_t a = 0; a < vectors[p].size(); ++a) {
            const std::string first = std::string(persons[p].first) + " " + kinds[a];
            for (std::size_t b = a + 1; b < vectors[p].size(); ++b) {
                const float d = distance(vectors[p][a], vectors[p][b]);
                // The two frontal stills' faces are large: their variants lie close.
                if (persons[p].second == 0) {
                    EXPECT_LT(d, 0.25f) << first << " and " << kinds[b];
                }
                if (d > same.d) same = {d, first + " and " + kinds[b]};
            }
            for (std::size_t q = p + 1; q < vectors.size(); ++q)
                for (std::size_t b = 0; b < vectors[q].size(); ++b) {
                    const float d = distance(vectors[p][a], vectors[q][b]);
                    if (d < other.d) other = {d, first + " and " + persons[q].first + " " + kinds[b]};
                }
        }
    std::printf("unit vectors: one person at most %.3f apart (%s), two persons at least %.3f (%s)\n", same.d,
                same.what.c_str(), other.d, other.what.c_str());
    // Measured: 0.43 (grace_hopper and astronaut through the tracker).
    EXPECT_GT(other.d, 0.35f) << other.what;
    // messi5's small turned face, mirrored, lies furthest from its other variants (its landmarks move
    // most): still closer than any other person's face.
    EXPECT_GT(other.d - same.d, 0.05f) << same.what << "; " << other.what;
}

// The derived network in our interpreter: the public network (cut/face_recognition.tflite) on the
// box the derived one slices out of its 128-pixel input (FACE_MATCH_BOX of tools/derive_models/recipes.py:
// left 10, top 27, 93 a side), taken to 0..255 and resized to 150 as TensorFlow's legacy bilinear
// resize does (source = output x 93 / 150, the next sample clamped at the edge), answers the same.
TEST_F(real_face_match, the_derived_network_runs_the_public_one_on_its_face_box) {
    const std::string models = test::models_with({"cut/face_recognition.tflite"});
    if (models.empty()) GTEST_SKIP() << "cut/face_recognition.tflite is not available (scripts/fetch-models)";
    nn::tflite_runner derived(models + "/flow/face_match.tflite", "derived", nn::tflite_runner::mode::xnnpack, 1);
    nn::tflite_runner public_net(models + "/cut/face_recognition.tflite", "public", nn::tflite_runner::mode::xnnpack,
                                 1);
    const nn::tensor_dims in = derived.input_tensor(0), box_in = public_net.input_tensor(0);
    ASSERT_EQ(in, (nn::tensor_dims{128, 128, 3}));
    ASSERT_EQ(box_in, (nn::tensor_dims{150, 150, 3}));
    ASSERT_EQ(derived.output_tensor(0).total(), 128);
    std::vector<float> input(std::size_t(in.total()));
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = float((i * 7919) % 255) / 127.5f - 1.f;
    const int left = 10, top = 27, side = 93, size = 150;
    std::vector<float> box(std::size_t(box_in.total()));
    const auto at = [&](int y, int x, int c) {
        return input[(std::size_t(top + y) * 128 + std::size_t(left + x)) * 3 + std::size_t(c)] * 127.5f + 127.5f;
    };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float sy = float(y) * float(side) / float(size), sx = float(x) * float(side) / float(size);
            const int y0 = int(sy), x0 = int(sx), y1 = std::min(y0 + 1, side - 1), x1 = std::min(x0 + 1, side - 1);
            const float fy = sy - float(y0), fx = sx - float(x0);
            for (int c = 0; c < 3; ++c)
                box[(std::size_t(y) * size + std::size_t(x)) * 3 + std::size_t(c)] =
                    (at(y0, x0, c) * (1 - fx) + at(y0, x1, c) * fx) * (1 - fy) +
                    (at(y1, x0, c) * (1 - fx) + at(y1, x1, c) * fx) * fy;
        }
    std::vector<float> got(128), want(128);
    derived.input(input.data(), in).run().output(got.data(), derived.output_tensor(0));
    public_net.input(box.data(), box_in).run().output(want.data(), public_net.output_tensor(0));
    float largest = 0;
    for (const float v : want) largest = std::max(largest, std::abs(v));
    ASSERT_GT(largest, 0.01f);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3f * largest) << "value " << i;
}

TEST_F(real_face_match, a_picture_without_a_face_gives_no_vector_and_no_error) {
    for (const char* name : {"chelsea", "coffee"}) {
        VNT_FACELESS_STILL_OR_SKIP(picture, name);
        std::vector<std::vector<float>> found;
        EXPECT_NO_THROW(found = embeddings(picture.rgb, picture.width, picture.height)) << name;
        EXPECT_TRUE(found.empty()) << name;
    }
}

} // namespace
