// Face match: the five-point similarity estimate on a table of point sets, and the feature over a
// generated 112 x 112 network whose output is the means of 28 x 28 windows of its input (so the
// embedding follows the crop): which faces get vectors, unit length, no state between frames, the
// all-zero output, a degenerate face among good ones, the frame the vectors land in, and the missing
// model.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp>

#include "network_test_helpers.hpp"
#include "vnt/recognizer/internal/features/face/face_match.hpp"
#include "vnt/recognizer/testing/model_folder.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/face_data.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;
namespace fa = vnt::features::face_alignment;

cv::Mat points(const std::vector<cv::Point2f>& p) {
    cv::Mat m(int(p.size()), 2, CV_32F);
    for (int i = 0; i < m.rows; ++i) {
        m.at<float>(i, 0) = p[std::size_t(i)].x;
        m.at<float>(i, 1) = p[std::size_t(i)].y;
    }
    return m;
}

std::vector<cv::Point2f> mapped(const std::vector<cv::Point2f>& p, float angle, float scale, cv::Point2f shift,
                                bool mirror = false) {
    std::vector<cv::Point2f> out;
    const float c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    for (auto q : p) {
        if (mirror) q.x = -q.x;
        out.emplace_back(c * q.x - s * q.y + shift.x, s * q.x + c * q.y + shift.y);
    }
    return out;
}

const std::vector<cv::Point2f> five{{10, 12}, {40, 11}, {26, 30}, {14, 45}, {38, 44}};
const std::vector<cv::Point2f> on_a_line{{0, 1}, {1, 3}, {2, 5}, {4, 9}, {7, 15}};

TEST(face_alignment, similarity_estimates_reproduce_rotations_and_never_mirror) {
    struct row {
        const char* name;
        std::vector<cv::Point2f> src, dst;
        bool exact;                 // dst is a similarity image of src
        float angle, scale, tx, ty; // the expected block and shift when exact and not collinear
        bool collinear;
    };
    const float a = 0.5f;
    const std::vector<row> rows = {
        {"identity", five, five, true, 0.f, 1.f, 0.f, 0.f, false},
        {"rotation, scale and shift", five, mapped(five, a, 1.7f, {12, -5}), true, a, 1.7f, 12, -5, false},
        {"mirrored destination", five, mapped(five, 0.f, 1.f, {0, 0}, true), false, 0, 0, 0, 0, false},
        {"collinear, rotated", on_a_line, mapped(on_a_line, a, 2.f, {3, 4}), true, 0, 0, 0, 0, true},
        {"collinear, mirrored", on_a_line, mapped(on_a_line, 0.f, 0.5f, {1, 1}, true), true, 0, 0, 0, 0, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const cv::Mat src = points(r.src), dst = points(r.dst);
        const cv::Mat t = fa::estimate_similarity(src, dst);
        ASSERT_EQ(t.type(), CV_32F);
        EXPECT_EQ(t.at<float>(2, 0), 0.f);
        EXPECT_EQ(t.at<float>(2, 1), 0.f);
        EXPECT_EQ(t.at<float>(2, 2), 1.f);
        const double det =
            double(t.at<float>(0, 0)) * t.at<float>(1, 1) - double(t.at<float>(0, 1)) * t.at<float>(1, 0);
        EXPECT_GT(det, 0.0) << "a proper rotation";
        // A similarity block: equal diagonal, opposite off-diagonal.
        EXPECT_NEAR(t.at<float>(0, 0), t.at<float>(1, 1), 1e-4);
        EXPECT_NEAR(t.at<float>(0, 1), -t.at<float>(1, 0), 1e-4);
        EXPECT_EQ(fa::matrix_rank(fa::subtract_row(src, fa::column_mean(src))), r.collinear ? 1 : 2);
        if (r.exact && !r.collinear) {
            EXPECT_NEAR(t.at<float>(0, 0), std::cos(r.angle) * r.scale, 1e-4);
            EXPECT_NEAR(t.at<float>(1, 0), std::sin(r.angle) * r.scale, 1e-4);
            EXPECT_NEAR(t.at<float>(0, 2), r.tx, 1e-3);
            EXPECT_NEAR(t.at<float>(1, 2), r.ty, 1e-3);
        }
        const transformation tr = fa::similarity_to_transformation(src, dst);
        for (std::size_t i = 0; i < r.src.size(); ++i) {
            const auto p = r.src[i];
            const float x = t.at<float>(0, 0) * p.x + t.at<float>(0, 1) * p.y + t.at<float>(0, 2);
            const float y = t.at<float>(1, 0) * p.x + t.at<float>(1, 1) * p.y + t.at<float>(1, 2);
            const point2d q = tr * point2d{p.x, p.y};
            EXPECT_NEAR(q.x, x, 1e-3) << "point " << i;
            EXPECT_NEAR(q.y, y, 1e-3) << "point " << i;
            if (r.exact) {
                EXPECT_NEAR(x, r.dst[i].x, 2e-3) << "point " << i;
                EXPECT_NEAR(y, r.dst[i].y, 2e-3) << "point " << i;
            }
        }
    }
    const cv::Mat all_equal = points({{5, 5}, {5, 5}, {5, 5}, {5, 5}, {5, 5}});
    const cv::Mat t = fa::estimate_similarity(all_equal, points(five));
    EXPECT_FALSE(std::isfinite(t.at<float>(0, 0)) && std::isfinite(t.at<float>(0, 2)));
    EXPECT_FALSE(fa::usable_similarity(t));
    EXPECT_FALSE(fa::usable_similarity(fa::estimate_similarity(points(five), all_equal))) << "scale 0";
    EXPECT_TRUE(fa::usable_similarity(fa::estimate_similarity(points(five), points(five))));
}

TEST(face_alignment, column_helpers_follow_population_statistics) {
    const cv::Mat x = points({{1, 10}, {3, 10}, {5, 40}});
    const cv::Mat mean = fa::column_mean(x);
    EXPECT_FLOAT_EQ(mean.at<float>(0, 0), 3.f);
    EXPECT_FLOAT_EQ(mean.at<float>(0, 1), 20.f);
    const cv::Mat centred = fa::subtract_row(x, mean);
    EXPECT_FLOAT_EQ(centred.at<float>(2, 1), 20.f);
    const cv::Mat var = fa::column_variance(x);
    EXPECT_FLOAT_EQ(var.at<float>(0, 0), 8.f / 3.f);
    EXPECT_FLOAT_EQ(var.at<float>(0, 1), 200.f);
    EXPECT_EQ(fa::matrix_rank(cv::Mat::zeros(2, 2, CV_32F)), 0);
    EXPECT_EQ(fa::matrix_rank(points({{1, 2}, {2, 4}})), 1);
}

// ---- the feature ---------------------------------------------------------------------------------

// 112 x 112 x 3 in, the means of 28 x 28 windows out (4 x 4 x 3 = 48 values).
std::vector<uint8_t> window_means_model() {
    tfl::test::model_builder b;
    const int in = b.input({1, 112, 112, 3});
    tfl::test::pool_options o;
    o.padding = tfl::fb::Padding::VALID;
    o.filter_w = o.filter_h = o.stride_w = o.stride_h = 28;
    b.output(b.average_pool_2d(in, o));
    return b.finish();
}

// 68 landmarks whose five alignment points are the template scaled by `scale` and shifted.
std::vector<float> face_landmarks(float scale, float dx, float dy) {
    std::vector<float> l(136, 0.f);
    const auto& m = fa::alignment_template();
    const auto set = [&l](int k, cv::Point2f p) {
        l[std::size_t(2 * k)] = p.x;
        l[std::size_t(2 * k + 1)] = p.y;
    };
    const auto at = [&](int i) {
        return cv::Point2f(m[std::size_t(i)].x * scale + dx, m[std::size_t(i)].y * scale + dy);
    };
    set(36, at(0));
    set(38, at(0));
    set(42, at(1));
    set(44, at(1));
    set(30, at(2));
    set(48, at(3));
    set(54, at(4));
    return l;
}

// A 240 x 200 picture with a horizontal ramp in red and a vertical one in green.
std::shared_ptr<frame_data> picture_frame(uint8_t blue = 40) {
    const int w = 240, h = 200;
    std::vector<uint8_t> rgb(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(std::size_t(y) * w + std::size_t(x)) * 3];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = blue;
        }
    return test::rgb_frame(w, h, rgb);
}

void add_faces(frame_data& frame, const std::vector<std::vector<float>>& landmarks) {
    frx_recognition_result r;
    r.basis_transform = frame.get_data<full_image_t>().image_basis();
    r.faces.clear();
    for (const auto& l : landmarks) {
        face_data f;
        f.landmarks = l;
        r.faces.push_back(std::move(f));
    }
    frame.add_new_data<frx_recognition_result>(std::move(r));
}

const std::vector<face_data>& faces(const frame_data& frame) { return frame.get_data<frx_recognition_result>().faces; }

// One frame through both phases, the vectors landing in `frame` itself.
void run(face_match<nn::tflite_runner>& feature, frame_data& frame) {
    feature.process_impl(frame);
    frame_data none;
    feature.postprocess_impl(frame, none);
}

float length(const std::vector<float>& v) { return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.f)); }

class face_match_feature : public ::testing::Test {
protected:
    void SetUp() override { models.write("flow/face_match.tflite", window_means_model()); }
    uint64_t runs() const {
        return nn::tflite_runner::runs_of_model((models.path() / "flow/face_match.tflite").string());
    }
    test::model_folder models;
};

TEST_F(face_match_feature, every_tracked_face_up_to_the_first_untracked_gets_a_unit_vector_of_its_crop) {
    face_match<nn::tflite_runner> feature;
    {
        auto frame = picture_frame();
        add_faces(*frame, {});
        run(feature, *frame);
        EXPECT_EQ(runs(), 0u) << "no faces, no run";
    }
    const auto a = face_landmarks(1.f, 10, 5), b = face_landmarks(0.8f, 100, 40);
    auto frame = picture_frame();
    add_faces(*frame, {a, {}, b});
    run(feature, *frame);
    EXPECT_EQ(runs(), 1u);
    ASSERT_EQ(faces(*frame)[0].embeddings.size(), 48u);
    EXPECT_NEAR(length(faces(*frame)[0].embeddings), 1.f, 1e-5f);
    EXPECT_TRUE(faces(*frame)[1].embeddings.empty());
    EXPECT_TRUE(faces(*frame)[2].embeddings.empty()) << "the pass ends at the face without landmarks";

    // An untracked face ends the pass too; a degenerate face is skipped and the pass goes on.
    std::vector<float> degenerate(136, 50.f);
    auto second = picture_frame();
    add_faces(*second, {a, degenerate, b});
    auto untracked = picture_frame();
    add_faces(*untracked, {a, b});
    const_cast<face_data&>(faces(*untracked)[1]).tracker_flag = false;
    run(feature, *second);
    run(feature, *untracked);
    EXPECT_EQ(faces(*second)[0].embeddings, faces(*frame)[0].embeddings) << "same picture, same vector";
    EXPECT_TRUE(faces(*second)[1].embeddings.empty());
    ASSERT_EQ(faces(*second)[2].embeddings.size(), 48u);
    EXPECT_NE(faces(*second)[2].embeddings, faces(*second)[0].embeddings) << "its own crop";
    EXPECT_FALSE(faces(*untracked)[0].embeddings.empty());
    EXPECT_TRUE(faces(*untracked)[1].embeddings.empty());

    // The crop follows the face: the same face points on a picture with more blue give a vector
    // with larger blue entries (channel 2 of every window).
    auto bluer = picture_frame(200);
    add_faces(*bluer, {a});
    run(feature, *bluer);
    const auto& e0 = faces(*frame)[0].embeddings;
    const auto& e1 = faces(*bluer)[0].embeddings;
    ASSERT_EQ(e1.size(), 48u);
    for (std::size_t i = 2; i < 48; i += 3) EXPECT_LT(e0[i], e1[i]) << "window " << i / 3;
}

TEST_F(face_match_feature, vectors_land_in_the_processed_frame_and_clean_keeps_the_model) {
    face_match<nn::tflite_runner> feature;
    const auto a = face_landmarks(1.f, 10, 5);
    auto previous = picture_frame();
    add_faces(*previous, {a});
    auto work = picture_frame();
    add_faces(*work, {a});
    // Held-back frames: the pair is (delivered, newer) and the newer one was processed.
    feature.process_impl(*work);
    EXPECT_TRUE(faces(*work)[0].embeddings.empty()) << "nothing written while other features read the faces";
    feature.postprocess_impl(*previous, *work);
    EXPECT_TRUE(faces(*previous)[0].embeddings.empty());
    EXPECT_EQ(faces(*work)[0].embeddings.size(), 48u);

    std::filesystem::remove(models.path() / "flow/face_match.tflite");
    feature.clean();
    auto later = picture_frame();
    add_faces(*later, {a});
    run(feature, *later);
    EXPECT_EQ(faces(*later)[0].embeddings, faces(*work)[0].embeddings) << "clean does not reload";
    EXPECT_EQ(runs(), 2u);

    face_match<nn::dummy_runner> dummy;
    auto untouched = picture_frame();
    add_faces(*untouched, {a});
    dummy.process(untouched);
    EXPECT_TRUE(faces(*untouched)[0].embeddings.empty());
}

TEST(face_match_models, an_all_zero_output_is_stored_unchanged_and_a_missing_model_warns_once) {
    {
        test::model_folder models;
        models.write("flow/face_match.tflite", test::linear_model({1, 112, 112, 3}, std::vector<float>(8, 0.f)));
        face_match<nn::tflite_runner> feature;
        auto frame = picture_frame();
        add_faces(*frame, {face_landmarks(1.f, 10, 5)});
        run(feature, *frame);
        EXPECT_EQ(faces(*frame)[0].embeddings, std::vector<float>(8, 0.f));
    }
    struct row {
        const char* name;
        std::vector<uint8_t> model; // empty: no file
        const char* warning;
    };
    const std::vector<row> rows = {
        {"missing", {}, "Model not available: flow/face_match.tflite"},
        {"one channel", test::linear_model({1, 112, 112, 1}, {0.f}),
         "Model not available: flow/face_match.tflite: input 0 has 1 channels, 3 expected"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        test::model_folder models;
        if (!r.model.empty()) models.write("flow/face_match.tflite", r.model);
        test::log_recording log;
        face_match<nn::tflite_runner> feature;
        for (int i = 0; i < 100; ++i) {
            auto frame = picture_frame();
            add_faces(*frame, {face_landmarks(1.f, 10, 5)});
            ASSERT_NO_THROW(run(feature, *frame));
            EXPECT_TRUE(faces(*frame)[0].embeddings.empty());
            EXPECT_EQ(faces(*frame)[0].landmarks.size(), 136u) << "the face result is delivered";
        }
        int warnings = 0;
        for (const auto& e : log.entries()) warnings += e.level == severity_level::warning;
        EXPECT_EQ(warnings, 1);
        EXPECT_EQ(log.count("FaceMatchTFL", r.warning, severity_level::warning), 1);
    }
}

} // namespace
