// The Makeup effect's eye, brow and lash layers on real faces, measured on the engine's output frames
// against the tracker's own landmarks of the still: the eyes' light lies inside the eye openings,
// the whitening off the iris and the colour on it (the stills' irises as marked by eye, and irises
// that the eye segmentation is made to see aside); closed eyes get no eye light; the layers' edges
// ramp softly; the brow colour lies on the real brow and tints in strokes; each region matches its
// golden picture. With VNT_MAKEUP_EYE_PICTURES set to a folder, pictures_for_review writes the eyes
// and brows of both stills there (PNG), bare, with the tracker's points, and with each layer. Skipped without the models or the stills (VNT_REQUIRE_MODELS=1 and
// VNT_REQUIRE_TEST_DATA=1 make that a failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <tuple>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stb_image_write.h>

#include "processing_testing.hpp"
#include "vnt/effect_player/interfaces/effect.hpp"
#include "vnt/effect_player/interfaces/effect_manager.hpp"
#include "vnt/effect_player/interfaces/effect_player.hpp"
#include "vnt/effect_player/utility.hpp"
#include "vnt/recognizer/internal/features/face/eye_segmentation.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/recognizer/internal/features/other/activators.hpp"
#include "vnt/recognizer/internal/nn/tensors.hpp"
#include "makeup_engine_test.hpp"
#include "makeup_measures.hpp"
#include "vnt/recognizer/testing/real_faces.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/test/golden_image.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/full_image.hpp"

namespace {

using vnt::test::makeup::change_map;
using vnt::test::makeup::landmark;
using vnt::test::makeup::share;

using vnt::interfaces::pixel_format;

// An RGB still on a square black canvas (top left), as RGBA.
struct canvas {
    int side = 0;
    std::vector<unsigned char> rgba;

    explicit canvas(const vnt::test::face_still& still) : side(std::max(still.width, still.height)) {
        rgba.assign(std::size_t(side) * std::size_t(side) * 4, 0);
        for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
        for (int y = 0; y < still.height; ++y)
            for (int x = 0; x < still.width; ++x)
                std::memcpy(&rgba[(std::size_t(y) * std::size_t(side) + std::size_t(x)) * 4],
                            &still.rgb[(std::size_t(y) * std::size_t(still.width) + std::size_t(x)) * 3], 3);
    }
    vnt::full_image_t image() const {
        std::shared_ptr<unsigned char> pixels(new unsigned char[rgba.size()], std::default_delete<unsigned char[]>());
        std::memcpy(pixels.get(), rgba.data(), rgba.size());
        return vnt::full_image_t(vnt::bpc8_image_t(
            pixels, pixel_format::rgba,
            vnt::image_format(uint32_t(side), uint32_t(side), vnt::camera_orientation::deg_0, false, 0, std::nullopt)));
    }
    cv::Mat mat() const { return cv::Mat(side, side, CV_8UC4, const_cast<unsigned char*>(rgba.data())).clone(); }
};

// The tracker's result for a picture: its 68 landmarks and brow points (empty without a face).
struct tracked {
    std::vector<float> lms, brows;
};

std::vector<cv::Point> points(const std::vector<cv::Point2f>& in) {
    std::vector<cv::Point> out;
    for (const auto& p : in) out.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
    return out;
}

// Eye e (0 the image-left eye 36-41, 1 the other 42-47): its six landmarks, outer corner, upper lid,
// inner corner, lower lid (or the mirror order), as the tracker gives them.
std::vector<cv::Point2f> eye_outline(const std::vector<float>& lms, int e) {
    std::vector<cv::Point2f> out;
    for (int k = 36 + 6 * e; k < 42 + 6 * e; ++k) out.push_back(landmark(lms, k));
    return out;
}

double inter_ocular(const std::vector<float>& lms) {
    cv::Point2f a(0, 0), b(0, 0);
    for (const auto& p : eye_outline(lms, 0)) a += p * (1.f / 6.f);
    for (const auto& p : eye_outline(lms, 1)) b += p * (1.f / 6.f);
    return cv::norm(a - b);
}

// The eye openings: the landmarks' lid polygons.
cv::Mat openings(cv::Size size, const std::vector<float>& lms) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    for (int e = 0; e < 2; ++e)
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{points(eye_outline(lms, e))}, cv::Scalar(255));
    return mask;
}

// The iris of each eye as marked by eye in tests/data/faces/iris_marks.json (e = 0 the eye of
// landmarks 36-41), in the picture's pixels.
struct disc {
    cv::Point2f centre;
    float radius = 0;
};
cv::Mat iris_discs(cv::Size size, const std::array<disc, 2>& irises, float grow = 0.f) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    // Drawn at a sixteenth of a pixel: a mark's centre at x is pixel x - 0.5's middle.
    for (const disc& d : irises)
        cv::circle(mask,
                   cv::Point(int(std::lround(16 * (d.centre.x - 0.5f))), int(std::lround(16 * (d.centre.y - 0.5f)))),
                   int(std::lround(16 * (d.radius + grow))), cv::Scalar(255), cv::FILLED, cv::LINE_8, 4);
    return mask;
}

// The brows as the brows segmentation outlines them: each brow's ten points (even ones on its upper
// edge, from the outer end) visited 0, 2, 4, 6, 8, 9, 7, 5, 3, 1.
std::vector<cv::Point2f> brow_outline(const std::vector<float>& brows, int b) {
    std::vector<cv::Point2f> out;
    for (int k : {0, 2, 4, 6, 8, 9, 7, 5, 3, 1}) {
        const std::size_t at = std::size_t(20 * b + 2 * k);
        out.emplace_back(brows[at], brows[at + 1]);
    }
    return out;
}
cv::Mat brow_masks(cv::Size size, const std::vector<float>& brows) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    for (int b = 0; b < 2; ++b)
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{points(brow_outline(brows, b))}, cv::Scalar(255));
    return mask;
}

// The eyes and brows of a face: the box around landmarks 17-26 and 36-47, grown by a quarter.
cv::Rect eyes_box(const std::vector<float>& lms, int side) {
    std::vector<cv::Point2f> all;
    for (int k = 17; k < 27; ++k) all.push_back(landmark(lms, k));
    for (int k = 36; k < 48; ++k) all.push_back(landmark(lms, k));
    cv::Rect box = cv::boundingRect(points(all));
    const int grow = box.width / 8;
    return cv::Rect(box.x - grow, box.y - 2 * grow, box.width + 2 * grow, box.height + 3 * grow) &
           cv::Rect(0, 0, side, side);
}

// How much of the way to its own limit a pixel moved, the most over its channels: a screen (the
// eyes' light) lifts d towards 255, so (on - off) / (255 - off); a tint multiplies, so
// (off - on) / off. Either follows the layer's cover whatever the colour under it.
cv::Mat cover_map(const cv::Mat& on, const cv::Mat& off, bool lifted) {
    cv::Mat a, b;
    on.convertTo(a, CV_32FC4);
    off.convertTo(b, CV_32FC4);
    cv::Mat ratio;
    if (lifted)
        cv::divide(a - b, cv::Scalar::all(265.0) - b, ratio);
    else
        cv::divide(b - a, b + cv::Scalar::all(10.0), ratio);
    std::vector<cv::Mat> channels;
    cv::split(ratio, channels);
    return cv::max(cv::max(channels[0], channels[1]), channels[2]);
}

float bilinear(const cv::Mat& map, cv::Point2f p) {
    cv::Mat patch;
    cv::getRectSubPix(map, cv::Size(1, 1), p, patch);
    return patch.at<float>(0, 0);
}

// The width of a layer's edge: along each of `normals` (a start point and a unit direction, from
// outside the region inwards, over `reach` pixels) the distance between where the cover first
// reaches 10 % and 90 % of its most on that normal; the median over the normals that cross the layer.
struct normal {
    cv::Point2f from, direction;
};
double edge_width(const cv::Mat& cover, const std::vector<normal>& normals, float reach) {
    const int steps = int(reach / 0.25f) + 1;
    std::vector<double> widths;
    for (const normal& n : normals) {
        std::vector<double> profile;
        for (int i = 0; i < steps; ++i) profile.push_back(bilinear(cover, n.from + n.direction * (0.25f * float(i))));
        const double most = *std::max_element(profile.begin(), profile.end());
        if (most < 0.02) continue;
        const auto first = [&](double level) {
            for (int i = 0; i < steps; ++i)
                if (profile[std::size_t(i)] >= level * most) return 0.25 * i;
            return 0.25 * (steps - 1);
        };
        widths.push_back(first(0.9) - first(0.1));
    }
    if (widths.empty()) return 0;
    std::nth_element(widths.begin(), widths.begin() + std::ptrdiff_t(widths.size() / 2), widths.end());
    return widths[widths.size() / 2];
}

// Normals of a polyline (its points in order), at `count` evenly spaced points between `from` and
// `to` of its length, turned to the side of `inside`, starting `out` pixels outside it.
std::vector<normal> normals_of(const std::vector<cv::Point2f>& line, float from, float to, int count,
                               cv::Point2f inside, float out) {
    std::vector<float> at{0};
    for (std::size_t i = 1; i < line.size(); ++i) at.push_back(at.back() + float(cv::norm(line[i] - line[i - 1])));
    std::vector<normal> result;
    for (int k = 0; k < count; ++k) {
        const float s = at.back() * (from + (to - from) * (float(k) + 0.5f) / float(count));
        std::size_t i = 1;
        while (i + 1 < line.size() && at[i] < s) ++i;
        const cv::Point2f a = line[i - 1], b = line[i];
        const float t = (s - at[i - 1]) / std::max(at[i] - at[i - 1], 1e-6f);
        const cv::Point2f p = a + (b - a) * t;
        cv::Point2f d = (b - a) * (1.f / std::max(float(cv::norm(b - a)), 1e-6f));
        cv::Point2f n(-d.y, d.x);
        if ((inside - p).dot(n) < 0) n = -n;
        result.push_back({p - n * out, n});
    }
    return result;
}

std::vector<cv::Point2f> upper_lid(const std::vector<float>& lms, int e) {
    const int b = 36 + 6 * e;
    return {landmark(lms, b), landmark(lms, b + 1), landmark(lms, b + 2), landmark(lms, b + 3)};
}
std::vector<cv::Point2f> lower_lid(const std::vector<float>& lms, int e) {
    const int b = 36 + 6 * e;
    return {landmark(lms, b), landmark(lms, b + 5), landmark(lms, b + 4), landmark(lms, b + 3)};
}
cv::Point2f eye_centre(const std::vector<float>& lms, int e) {
    cv::Point2f c(0, 0);
    for (const auto& p : eye_outline(lms, e)) c += p * (1.f / 6.f);
    return c;
}

// Eye e of a face: the box around its six landmarks, grown by an eighth of its width sideways and
// by 6 % of the eyes' distance up and down.
cv::Rect eye_box(const std::vector<float>& lms, int e, int side) {
    const cv::Rect box = cv::boundingRect(points(eye_outline(lms, e)));
    const int dx = box.width / 8, dy = int(std::lround(0.06 * inter_ocular(lms)));
    return cv::Rect(box.x - dx, box.y - dy, box.width + 2 * dx, box.height + 2 * dy) & cv::Rect(0, 0, side, side);
}

void write_png(const std::string& path, const cv::Mat& rgba, int scale) {
    cv::Mat big;
    cv::resize(rgba, big, cv::Size(), scale, scale, cv::INTER_NEAREST);
    stbi_write_png(path.c_str(), big.cols, big.rows, 4, big.data, int(big.step));
}

class makeup_eyes_gl_test : public vnt::test::makeup_engine_test {
protected:
    // The player with this source's Makeup effect, or with the effect of `effect` (a folder).
    void start(int side, const std::string& effect = {}) {
        if (host) host->surface_destroyed();
        host.reset();
        host = vnt::test::make_host_player(side, side);
        host->surface_created(side, side);
        const std::string folder = effect.empty() ? (faces.source / "resources/effects/Makeup").string() : effect;
        host->effect_manager()->load(folder);
        ASSERT_EQ(host->effect_manager()->current()->url(), folder + "/");
    }
    // The calls in the effect's script context: "ok", or the script error's text.
    std::string evaluate(const std::string& calls) {
        return host->effect_manager()->current()->eval_js_sync(
            "(function () { try { " + calls + "; return 'ok'; } catch (e) { return 'error: ' + e; } })()");
    }
    // The picture through the engine's own recognition, drawn `frames` times (the tracker settles).
    cv::Mat draw(const canvas& picture, int frames = 3) {
        cv::Mat out;
        for (int i = 0; i < frames; ++i) {
            vnt::test::real_faces::clock_ms += 33;
            const auto pixels = host->process_image(picture.image(), pixel_format::rgba);
            EXPECT_EQ(pixels.size, std::size_t(picture.side) * std::size_t(picture.side) * 4);
            out = cv::Mat(picture.side, picture.side, CV_8UC4, pixels.data.get()).clone();
        }
        return out;
    }
    // What the lashes at 0.5 change in the picture (change_map), against the effect with nothing on.
    cv::Mat lashes_change(const canvas& picture, const std::string& amount = "0.5") {
        start(picture.side);
        const cv::Mat off = draw(picture);
        start(picture.side);
        EXPECT_EQ(evaluate("Makeup.lashes('0 0 0 " + amount + "')"), "ok");
        return change_map(draw(picture), off);
    }
    // The tracker's landmarks and brow points of the picture.
    tracked track(const canvas& picture) {
        vnt::features::frx_meta meta(faces.options);
        vnt::frame_data frame;
        frame.add_new_data<vnt::full_image_t>(picture.image());
        meta.process_impl(frame);
        const auto* result = frame.try_get_data<vnt::frx_recognition_result>();
        if (!result || result->faces.empty() || result->faces[0].landmarks.size() != 136) return {};
        return {result->faces[0].landmarks, result->faces[0].brows_lms};
    }

    // The picture drawn from a face result the test hands over: the tracker's landmarks of the
    // picture changed by `change` before the face mesh is fitted to them (its eyelids onto the lid
    // landmarks, as the engine's own recognition does for the effect). The frame has no eye
    // segmentation unless `segmentation` adds it (segment_eyes, then whatever the case changes).
    cv::Mat draw_face(const canvas& picture, const std::function<void(std::vector<float>&)>& change, int frames = 3,
                      const std::function<void(vnt::frame_data&)>& segmentation = {}) {
        cv::Mat out;
        for (int i = 0; i < frames; ++i) {
            vnt::test::real_faces::clock_ms += 33;
            auto frame = std::make_shared<vnt::frame_data>();
            frame->add_new_data<vnt::full_image_t>(picture.image());
            vnt::features::frx_meta meta(faces.options);
            vnt::features::eyes_correction_activator eyes;
            eyes.process_impl(*frame);
            meta.process_impl(*frame);
            const auto* result = frame->try_get_data<vnt::frx_recognition_result>();
            EXPECT_TRUE(result && !result->faces.empty());
            if (!result || result->faces.empty()) return {};
            change(const_cast<vnt::frx_recognition_result*>(result)->faces[0].landmarks);
            if (segmentation) segmentation(*frame);
            vnt::frame_data newer;
            meta.postprocess_impl(*frame, newer);
            EXPECT_GE(host->draw_with_external_frame_data(frame), 0);
            const auto pixels = host->read_pixels();
            out = cv::Mat(pixels.height, pixels.width, CV_8UC4, pixels.data.data.get()).clone();
        }
        return out;
    }
    // The eye segmentation's masks of the frame's face, as the engine's recognition adds them.
    void segment_eyes(vnt::frame_data& frame) {
        if (!eye_segmentation) eye_segmentation = std::make_unique<eye_segmentation_feature>();
        eye_segmentation->process_impl(frame);
        EXPECT_NE(frame.try_get_data<vnt::eyes_iris_mask>(), nullptr)
            << "no iris masks (flow/eyes_segmentation.tflite)";
    }

    using eye_segmentation_feature = vnt::features::eye_segmentation<vnt::nn::tflite_runner>;
    std::unique_ptr<eye_segmentation_feature> eye_segmentation;
};

// The frame's iris masks moved along each eye's crop by `shift` of its width (the left eye's crop is
// mirrored, so its mask moves the other way and both irises move the same way in the picture) and
// kept inside the opening that the iris and corneosclera masks make together: the eye segmentation's
// result for a gaze to one side.
void look_aside(vnt::frame_data& frame, float shift) {
    auto* iris = const_cast<vnt::eyes_iris_mask*>(frame.try_get_data<vnt::eyes_iris_mask>());
    auto* white = const_cast<vnt::eyes_corneosclera_mask*>(frame.try_get_data<vnt::eyes_corneosclera_mask>());
    ASSERT_TRUE(iris && white);
    for (const auto& [i, w, sign] : {std::tuple{&iris->left, &white->left, -1.f}, {&iris->right, &white->right, 1.f}}) {
        cv::Mat disc(i->height, i->width, CV_8U, i->data.data());
        const cv::Mat opening = disc + cv::Mat(w->height, w->width, CV_8U, w->data.data());
        const cv::Matx23f move(1, 0, sign * shift * float(i->width), 0, 1, 0);
        cv::Mat moved;
        cv::warpAffine(disc, moved, move, disc.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        moved = moved.mul(opening, 1.0 / 255.0);
        moved.copyTo(disc);
        cv::Mat(opening - disc).copyTo(cv::Mat(w->height, w->width, CV_8U, w->data.data()));
    }
}

// The frame's iris masks in the picture's pixels (0..1): each pixel of `box` takes the larger of its
// values in the two eyes' masks.
cv::Mat iris_in_picture(const vnt::frame_data& frame, cv::Size size, cv::Rect box) {
    cv::Mat out = cv::Mat::zeros(size, CV_32F);
    const auto* iris = frame.try_get_data<vnt::eyes_iris_mask>();
    if (!iris) return out;
    const auto& basis = frame.get_data<vnt::full_image_t>().basis_transform;
    for (const auto* m : {&iris->left, &iris->right}) {
        cv::Mat on_box;
        vnt::nn::mask_to_roi_mat(*m, basis, box).convertTo(on_box, CV_32F, 1.0 / 255.0);
        cv::Mat region = out(box);
        cv::max(region, on_box, region);
    }
    return out;
}

// A still on its canvas, with its irises as marked by eye (scaled with the still).
struct face_picture : canvas {
    face_picture(const vnt::test::face_still& still, std::array<disc, 2> marked) : canvas(still), irises(marked) {}
    std::array<disc, 2> irises;
};

std::array<disc, 2> marked_irises(const std::string& still, float scale) {
    const char* source = std::getenv("VNT_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/tests/data/faces/iris_marks.json");
    const auto marks = nlohmann::json::parse(in, nullptr, false);
    std::array<disc, 2> out;
    const auto* eyes = marks.is_object() ? &marks["stills"][still + (still == "astronaut" ? ".png" : ".jpg")] : nullptr;
    EXPECT_TRUE(eyes && eyes->is_object()) << "no iris marks of " << still << " (VNT_SOURCE_DIR)";
    if (!eyes || !eyes->is_object()) return out;
    for (int e = 0; e < 2; ++e) {
        const auto& eye = (*eyes)[e == 0 ? "36-41" : "42-47"];
        out[std::size_t(e)] = {cv::Point2f(eye["centre"][0].get<float>(), eye["centre"][1].get<float>()) * scale,
                               eye["radius"].get<float>() * scale};
    }
    return out;
}

// The stills the measures run on: grace_hopper.jpg as it is and astronaut.png drawn twice as large
// (its face at about the size of a face in a camera frame); with `brightness` below 1, their
// darker-skin copies (every pixel scaled by it).
std::vector<face_picture> face_pictures(float brightness = 1.f) {
    std::vector<face_picture> out;
    for (const auto& [name, scale] : {std::pair<const char*, int>{"grace_hopper", 1}, {"astronaut", 2}}) {
        std::string missing;
        auto still = vnt::test::load_face_still(name, missing);
        if (!still) {
            if (vnt::test::test_data_required()) ADD_FAILURE() << missing;
            return {};
        }
        if (brightness != 1.f) still = vnt::test::makeup::darker_copy(*still, brightness);
        if (scale != 1) {
            cv::Mat rgb(still->height, still->width, CV_8UC3, still->rgb.data());
            cv::Mat big;
            cv::resize(rgb, big, cv::Size(), scale, scale, cv::INTER_CUBIC);
            still->rgb.assign(big.data, big.data + big.total() * 3);
            still->width = big.cols;
            still->height = big.rows;
        }
        out.emplace_back(*still, marked_irises(name, float(scale)));
    }
    return out;
}

// A layer's shares of its change outside the eye openings and on the irises, printed, against the
// most and least a row allows.
struct share_bounds {
    double most_outside, most_on_iris, least_on_iris;
};
void expect_shares(const std::string& name, int side, double outside, double on_iris, const share_bounds& b) {
    std::printf("%s, %d wide: %.1f %% outside the openings, %.1f %% on the iris\n", name.c_str(), side, 100 * outside,
                100 * on_iris);
    EXPECT_LE(outside, b.most_outside);
    EXPECT_LE(on_iris, b.most_on_iris);
    EXPECT_GE(on_iris, b.least_on_iris);
}

// The eyes' light on both stills: the whitening's change lies inside the eye openings (at most 3 %
// outside the landmarks' lid polygons) and off the iris as marked by eye; the eye colour's lies on
// that iris grown by 2 % of the eyes' distance (the iris points' error and the colour's soft edge),
// inside the opening.
TEST_F(makeup_eyes_gl_test, the_eye_light_lies_inside_the_eye_openings) {
    struct row {
        const char* name;
        const char* calls;
        float grow; // the iris disc's, in eyes' distances
        share_bounds bounds;
    };
    const std::vector<row> rows = {
        {"whitening", "Eyes.whitening(0.5)", 0.f, {0.03, 0.05, 0.0}},
        {"colour", "Eyes.color('0.2 0.5 0.9 0.5')", 0.02f, {0.03, 1.0, 0.85}},
    };
    const auto pictures = face_pictures();
    if (pictures.empty()) GTEST_SKIP() << "the stills are not available (scripts/fetch-test-data)";
    for (const face_picture& picture : pictures) {
        const tracked t = track(picture);
        ASSERT_EQ(t.lms.size(), 136u) << "the tracker found no face";
        const cv::Size size(picture.side, picture.side);
        const cv::Mat opening = openings(size, t.lms);
        start(picture.side);
        const cv::Mat off = draw(picture);
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + " on the picture " + std::to_string(picture.side) + " wide");
            start(picture.side);
            ASSERT_EQ(evaluate(r.calls), "ok");
            const cv::Mat change = change_map(draw(picture), off);
            ASSERT_GT(cv::sum(change)[0], 0.0) << "nothing drawn";
            const cv::Mat iris = iris_discs(size, picture.irises, r.grow * float(inter_ocular(t.lms))) & opening;
            expect_shares(r.name, picture.side, 1.0 - share(change, opening), share(change, iris), r.bounds);
        }
    }
}

// Eyes that look aside: the frame's eye segmentation says the irises lie a fifth of the crop's width
// (about a third of an eye's width) towards one corner or the other. The eye colour's change lies on
// those irises (their masks at a twentieth or more, grown by 1 % of the eyes' distance), inside the
// openings (at most 6 % outside the landmarks' lid polygons: their six points cut off the opening's
// corners, where an iris looking aside lies); the whitening's stays in the openings (3 %) and off
// the irises (their masks at a half or more).
TEST_F(makeup_eyes_gl_test, the_eye_light_follows_irises_that_look_aside) {
    struct row {
        const char* name;
        const char* calls;
        float shift;
        share_bounds bounds;
    };
    const std::vector<row> rows = {
        {"colour, looking to the picture's left", "Eyes.color('0.2 0.5 0.9 0.5')", -0.2f, {0.06, 1.0, 0.85}},
        {"colour, looking to the picture's right", "Eyes.color('0.2 0.5 0.9 0.5')", 0.2f, {0.06, 1.0, 0.85}},
        {"whitening, looking to the picture's left", "Eyes.whitening(0.5)", -0.2f, {0.03, 0.05, 0.0}},
        {"whitening, looking to the picture's right", "Eyes.whitening(0.5)", 0.2f, {0.03, 0.05, 0.0}},
    };
    const auto pictures = face_pictures();
    if (pictures.empty()) GTEST_SKIP() << "the stills are not available (scripts/fetch-test-data)";
    const auto as_tracked = [](std::vector<float>&) {};
    for (const face_picture& picture : pictures) {
        const tracked t = track(picture);
        ASSERT_EQ(t.lms.size(), 136u) << "the tracker found no face";
        const cv::Size size(picture.side, picture.side);
        const cv::Rect box = eyes_box(t.lms, picture.side);
        const cv::Mat opening = openings(size, t.lms);
        const int grow = std::max(1, int(std::lround(0.01 * inter_ocular(t.lms))));
        const cv::Mat round = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * grow + 1, 2 * grow + 1));
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + " on the picture " + std::to_string(picture.side) + " wide");
            cv::Mat fed;
            const auto aside = [&](vnt::frame_data& frame) {
                segment_eyes(frame);
                look_aside(frame, r.shift);
                fed = iris_in_picture(frame, size, box);
            };
            start(picture.side);
            const cv::Mat off = draw_face(picture, as_tracked, 3, aside);
            ASSERT_EQ(evaluate(r.calls), "ok");
            const cv::Mat change = change_map(draw_face(picture, as_tracked, 3, aside), off);
            ASSERT_GT(cv::sum(change)[0], 0.0) << "nothing drawn";
            cv::Mat reach, core;
            cv::dilate(fed >= 0.05f, reach, round);
            core = fed >= 0.5f;
            ASSERT_GT(cv::countNonZero(core), 0) << "the fed irises are not in the picture";
            expect_shares(r.name, picture.side, 1.0 - share(change, opening),
                          share(change, r.bounds.least_on_iris > 0 ? reach : core), r.bounds);
        }
    }
}

// The effect asks for the eye segmentation (its iris masks, which make the engine run it: two runs
// of the iris network a frame) only while one of the eyes' light layers is on.
TEST_F(makeup_eyes_gl_test, the_eye_segmentation_is_asked_for_only_while_an_eye_light_layer_is_on) {
    struct row {
        const char* calls;
        bool asked;
    };
    const std::vector<row> rows = {
        {"", false},
        {"Eyes.color('0.2 0.5 0.9 0.5')", true},
        {"Eyes.whitening(0.5)", true},
        {"Eyes.flare(0.5)", true},
        {"Makeup.eyeliner('0.05 0.05 0.1 0.5'); Brows.color('0.25 0.15 0.1 0.5'); Skin.softening(0.5)", false},
        {"Eyes.color('0.2 0.5 0.9 0.5'); Eyes.color('0.2 0.5 0.9 0')", false},
        {"Eyes.whitening(0.5); Eyes.flare(0.5); Eyes.whitening(0); Eyes.flare(0)", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.calls);
        start(64);
        ASSERT_EQ(evaluate(r.calls), "ok");
        for (const char* name : {"iris_left", "iris_right"})
            EXPECT_EQ(host->effect_manager()->current()->eval_js_sync(
                          std::string("String(vnt.scene.getAssetManager().findImage('") + name +
                          "').asSegmentationMask().isActive())"),
                      r.asked ? "true" : "false")
                << name;
    }
}

// A face whose lids meet (the tracker's lid landmarks of the still moved onto the lids' middle line)
// gets no eye light at all, with or without the eye segmentation's irises in the frame (its crop
// still sees the open eye of the picture, or, as a closed eye's would, no iris), and the same face
// with its eyes open does. Eight frames each: the tracker's filtered mesh takes a few frames to
// follow lids that close.
TEST_F(makeup_eyes_gl_test, closed_eyes_get_no_eye_light) {
    const auto pictures = face_pictures();
    if (pictures.empty()) GTEST_SKIP() << "the stills are not available (scripts/fetch-test-data)";
    const auto close = [](std::vector<float>& lms) {
        // Upper lid point k over lower lid point m: both to their middle, a slit of a pixel at most.
        for (const auto& [k, m] : {std::pair{37, 41}, {38, 40}, {43, 47}, {44, 46}})
            for (int c = 0; c < 2; ++c) {
                float& a = lms[std::size_t(2 * k + c)];
                float& b = lms[std::size_t(2 * m + c)];
                const float middle = 0.5f * (a + b);
                a = middle - (c == 1 ? 0.5f : 0.f);
                b = middle + (c == 1 ? 0.5f : 0.f);
            }
    };
    const auto open = [](std::vector<float>&) {};
    using lids = std::function<void(std::vector<float>&)>;
    const std::function<void(vnt::frame_data&)> segmented = [this](vnt::frame_data& f) { segment_eyes(f); };
    // As a closed eye's segmentation would be: no iris.
    const std::function<void(vnt::frame_data&)> no_iris = [this](vnt::frame_data& f) {
        segment_eyes(f);
        auto* iris = const_cast<vnt::eyes_iris_mask*>(f.try_get_data<vnt::eyes_iris_mask>());
        if (!iris) return;
        std::fill(iris->left.data.begin(), iris->left.data.end(), uint8_t(0));
        std::fill(iris->right.data.begin(), iris->right.data.end(), uint8_t(0));
    };
    const std::function<void(vnt::frame_data&)> unsegmented;
    for (const canvas& picture : pictures) {
        SCOPED_TRACE("the picture " + std::to_string(picture.side) + " wide");
        const tracked t = track(picture);
        ASSERT_EQ(t.lms.size(), 136u) << "the tracker found no face";
        const cv::Rect box = eyes_box(t.lms, picture.side);
        for (const auto& [name, change, eyes, least] :
             {std::tuple{"closed, without irises", lids(close), unsegmented, 0.0},
              std::tuple{"closed, with irises", lids(close), segmented, 0.0},
              std::tuple{"closed, with empty iris masks", lids(close), no_iris, 0.0},
              std::tuple{"open, with irises", lids(open), segmented, 1.0},
              std::tuple{"open, without irises", lids(open), unsegmented, 1.0}}) {
            SCOPED_TRACE(name);
            start(picture.side);
            const cv::Mat off = draw_face(picture, change, 8, eyes);
            ASSERT_EQ(evaluate("Eyes.whitening(1); Eyes.color('0.2 0.5 0.9 1'); Eyes.flare(1)"), "ok");
            const cv::Mat on = draw_face(picture, change, 8, eyes);
            ASSERT_EQ(on.size(), off.size());
            double most = 0;
            const cv::Mat change_in_box = change_map(on, off)(box);
            cv::minMaxLoc(change_in_box, nullptr, &most);
            const double mean = cv::mean(change_in_box)[0];
            std::printf("%s eyes: the largest change %.0f, mean %.2f\n", name, most, mean);
            if (least > 0)
                EXPECT_GT(mean, least);
            else
                EXPECT_LE(most, 15.0);
        }
    }
}

// The sclera of both eyes as the picture shows it: inside the landmarks' lid polygons and off the
// irises marked by eye (grown by 2 % of the eyes' distance).
cv::Mat sclera_of(cv::Size size, const std::vector<float>& lms, const std::array<disc, 2>& irises) {
    return openings(size, lms) & ~iris_discs(size, irises, float(0.02 * inter_ocular(lms)));
}

// How much of the whitening at 1 each pixel got, from the pictures with (`on`) and without it
// (`off`): its lift in luma over the lift the whitening at 1 gives a pixel of that luma L (0..1),
// 0.7 L (1 - L^2) (a sclera is lifted by its own share, less towards white), so that an already
// white sclera that barely moves and a shaded one that moves a lot both count as whitened. Pixels
// whose whitening can move them by less than 2 % (black or white) count as not whitened.
cv::Mat whitening_taken(const cv::Mat& on, const cv::Mat& off) {
    const auto luma = [](const cv::Mat& rgba) {
        cv::Mat out;
        cv::transform(rgba, out, cv::Matx14f(0.299f, 0.587f, 0.114f, 0.f));
        out.convertTo(out, CV_32F, 1.0 / 255.0);
        return out;
    };
    const cv::Mat before = luma(off);
    const cv::Mat most = 0.7 * before.mul(1.0 - before.mul(before));
    cv::Mat taken = (luma(on) - before) / cv::max(most, 0.02);
    taken.setTo(0, most < 0.02);
    return taken;
}

// The sclera's stretch by corner k (a landmark) of eye e: the part of the sclera (sclera_of) on the
// way from the iris' rim to the corner, from `from` to `to` of that way (0 the rim, 1 the corner).
cv::Mat corner_stretch(const cv::Mat& sclera, const std::vector<float>& lms, const disc& iris, int k, float from,
                       float to) {
    const cv::Point2f to_corner = landmark(lms, k) - iris.centre;
    const float length = float(cv::norm(to_corner));
    const cv::Point2f along = to_corner * (1.f / std::max(length, 1e-3f));
    cv::Mat out = cv::Mat::zeros(sclera.size(), CV_8U);
    for (int y = 0; y < sclera.rows; ++y)
        for (int x = 0; x < sclera.cols; ++x) {
            const float a = (cv::Point2f(float(x) + 0.5f, float(y) + 0.5f) - iris.centre).dot(along);
            const float t = (a - iris.radius) / std::max(length - iris.radius, 1e-3f);
            if (t >= from && t <= to && sclera.at<uchar>(y, x)) out.at<uchar>(y, x) = 255;
        }
    return out;
}

// Eyes that the tracker sees narrowed: each upper and lower lid landmark moved a quarter of the way
// towards the other (the corners stay).
void narrow_eyes(std::vector<float>& lms) {
    for (const auto& [k, m] : {std::pair{37, 41}, {38, 40}, {43, 47}, {44, 46}}) {
        float& a = lms[std::size_t(2 * k + 1)];
        float& b = lms[std::size_t(2 * m + 1)];
        const float step = 0.25f * (b - a);
        a += step;
        b -= step;
    }
}

// The whitening reaches the sclera towards both corners of the eyes and stays inside the opening of
// the frame, on the stills' eyes open as the pictures show them and narrowed (the tracker's lids a
// quarter of the way closer while the picture's eyes stay open), with the landmarks the frame is
// drawn from: at 0.5 and at 1, at most 3 % of the change lies outside the landmarks' lid polygons;
// and on the open eyes at 1, over each corner's stretch of the sclera (from 0.3 to 0.7 of the way
// from the iris' rim to the corner), the sclera takes on average at least 0.4 of the whitening it
// takes where it takes the most (its 90th percentile; whitening_taken). The mask's corners had
// faded from a third of the eye's width in at the inner corners (a tenth of it or less there on
// both stills' inner corners but one), and once they were whitened, the mesh's lids, bent above the
// polygons' straight edges near the corners, put 4 to 10 % of the change outside them.
TEST_F(makeup_eyes_gl_test, the_whitening_reaches_the_corners_inside_the_openings) {
    const auto pictures = face_pictures();
    if (pictures.empty()) GTEST_SKIP() << "the stills are not available (scripts/fetch-test-data)";
    struct corner {
        std::size_t picture; // 0 grace_hopper, 1 astronaut (face_pictures)
        const char* name;
        int eye, landmark;
    };
    // Two corners are not in the table, as the landmarks do not lie at them: Grace Hopper's inner
    // corner of eye 36-41, where the tracker puts landmark 39 6 px below and beside the corner the
    // picture shows (the opening marked by eye in tests/data/faces/iris_marks.json), so that its
    // stretch lies on the skin where the lids meet, which the whitening leaves alone; and the
    // astronaut's outer corner of eye 36-41, where landmark 36 lies inside the white, 2 px short of
    // the corner, so that the polygon keeps of that white only a tip 2 to 4 px high and 3 px long
    // past the iris, which the lids' soft edges cover.
    const std::vector<corner> corners = {
        {0, "Grace Hopper's outer corner of eye 36-41", 0, 36},
        {0, "Grace Hopper's inner corner of eye 42-47", 1, 42},
        {0, "Grace Hopper's outer corner of eye 42-47", 1, 45},
        {1, "the astronaut's inner corner of eye 36-41", 0, 39},
        {1, "the astronaut's inner corner of eye 42-47", 1, 42},
        {1, "the astronaut's outer corner of eye 42-47", 1, 45},
    };
    using lids = std::function<void(std::vector<float>&)>;
    const auto segmented = [this](vnt::frame_data& f) { segment_eyes(f); };
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const face_picture& picture = pictures[i];
        for (const auto& [name, change] :
             {std::pair{"open", lids([](std::vector<float>&) {})}, std::pair{"narrowed", lids(narrow_eyes)}}) {
            SCOPED_TRACE(std::string(name) + " eyes of the picture " + std::to_string(picture.side) + " wide");
            tracked t = track(picture);
            ASSERT_EQ(t.lms.size(), 136u) << "the tracker found no face";
            change(t.lms);
            const cv::Size size(picture.side, picture.side);
            const cv::Mat opening = openings(size, t.lms);
            start(picture.side);
            const cv::Mat off = draw_face(picture, change, 3, segmented);
            for (const char* amount : {"0.5", "1"}) {
                SCOPED_TRACE(std::string("at ") + amount);
                ASSERT_EQ(evaluate(std::string("Eyes.whitening(") + amount + ")"), "ok");
                const cv::Mat on = draw_face(picture, change, 3, segmented);
                const double outside = 1.0 - share(change_map(on, off), opening);
                std::printf("whitening at %s, %s eyes, %d wide: %.1f %% outside the openings\n", amount, name,
                            picture.side, 100 * outside);
                EXPECT_LE(outside, 0.03) << "the whitening leaves the eye openings";
                if (std::string(amount) != "1" || std::string(name) != "open") continue;
                const cv::Mat sclera = sclera_of(size, t.lms, picture.irises);
                const cv::Mat taken = whitening_taken(on, off);
                std::vector<float> all;
                for (int y = 0; y < taken.rows; ++y)
                    for (int x = 0; x < taken.cols; ++x)
                        if (sclera.at<uchar>(y, x)) all.push_back(taken.at<float>(y, x));
                ASSERT_GT(all.size(), 20u) << "no sclera";
                const auto at90 = all.begin() + std::ptrdiff_t(all.size() * 9 / 10);
                std::nth_element(all.begin(), at90, all.end());
                const double most = *at90;
                ASSERT_GT(most, 0.05) << "no whitening";
                for (const corner& c : corners) {
                    if (c.picture != i) continue;
                    const cv::Mat stretch =
                        corner_stretch(sclera, t.lms, picture.irises[std::size_t(c.eye)], c.landmark, 0.3f, 0.7f);
                    ASSERT_GT(cv::countNonZero(stretch), 3) << c.name << ": no sclera there";
                    const double mean = cv::mean(taken, stretch)[0];
                    std::printf("  %s takes %.2f of the most the sclera takes (%.2f)\n", c.name, mean / most, most);
                    EXPECT_GE(mean, 0.4 * most) << c.name << " is not whitened";
                }
            }
        }
    }
}

// On darker skin the whitening brightens and cleans the sclera's own colour at a natural strength;
// it does not lay a screen of white over it. On copies of the stills at 0.45 of their brightness, in
// the whitening's core (the sclera's pixels lifted in luma by at least half of their 99th percentile
// lift): the sclera keeps at least 0.8 of its colourfulness at 0.5 and 0.65 at 1 (chroma, the
// largest channel less the smallest, over luma, each summed over the core: a screen of white takes
// the colour out as it lifts), and its lift as a share of each pixel's own luma (the core's median)
// shows (0.05 at 0.5, 0.12 at 1) without washing the sclera out (0.3 at 0.5, 0.6 at 1). A screen of
// white lifts dark pixels the most: on Grace Hopper's copy it lifted the core by 0.9 of its luma at
// 0.5 and 2.1 at 1, leaving half and then 0.29 of its colour, a grey-white film.
TEST_F(makeup_eyes_gl_test, the_whitening_keeps_a_darker_sclera_its_own_colour) {
    struct row {
        const char* amount;
        double colour_kept, least, most;
    };
    const std::vector<row> rows = {{"0.5", 0.8, 0.05, 0.3}, {"1", 0.65, 0.12, 0.6}};
    const auto pictures = face_pictures(0.45f);
    if (pictures.empty()) GTEST_SKIP() << "the stills are not available (scripts/fetch-test-data)";
    for (const face_picture& picture : pictures) {
        const tracked t = track(picture);
        ASSERT_EQ(t.lms.size(), 136u) << "the tracker found no face on the darker copy";
        const cv::Mat sclera = sclera_of(cv::Size(picture.side, picture.side), t.lms, picture.irises);
        start(picture.side);
        const cv::Mat off = draw(picture);
        for (const row& r : rows) {
            SCOPED_TRACE(std::string("at ") + r.amount + " on the darker picture " + std::to_string(picture.side) +
                         " wide");
            start(picture.side);
            ASSERT_EQ(evaluate(std::string("Eyes.whitening(") + r.amount + ")"), "ok");
            const cv::Mat on = draw(picture);
            const auto m = vnt::test::makeup::measure_lift(on, off, sclera, 0.f);
            ASSERT_GT(m.pixels, 20u) << "no sclera";
            ASSERT_GT(m.core, 0.5) << "the whitening lifts nothing";
            std::printf("whitening at %s, darker copy %d wide: the sclera keeps %.2f of its colourfulness, lifted by "
                        "%.3f of its luma\n",
                        r.amount, picture.side, m.colour_kept, m.share_lifted);
            EXPECT_GE(m.colour_kept, r.colour_kept) << "a screen of white over the sclera";
            EXPECT_GE(m.share_lifted, r.least) << "the whitening does not show";
            EXPECT_LE(m.share_lifted, r.most) << "the sclera washed out";
        }
    }
}

// Across their outlines the layers ramp in softly: the distance between 10 % and 90 % of the cover
// along the outline's normals (the median over an edge's normals) is at least a share of the
// distance between the eyes: 3 % for the eyeshadow's upper edge,
// 2.5 % for the whitening's towards the iris and the brows' edges; 1.5 % for the whitening at the lids
// (the ramp is a share of the opening's height there, and Grace Hopper's narrowed openings are about
// 8 % high near the corners) and for the eyeliner's upper edge (a line a few per cent thick).
TEST_F(makeup_eyes_gl_test, the_layers_edges_ramp_softly) {
    const auto pictures = face_pictures();
    if (pictures.empty()) GTEST_SKIP() << "the stills are not available (scripts/fetch-test-data)";
    for (const face_picture& picture : pictures) {
        const tracked t = track(picture);
        ASSERT_EQ(t.lms.size(), 136u) << "the tracker found no face";
        ASSERT_EQ(t.brows.size(), 40u) << "no brow points";
        const float iod = float(inter_ocular(t.lms));
        struct edge {
            const char* name;
            const char* calls;
            bool lifted;
            double least;
            std::vector<normal> normals;
            float reach;
        };
        std::vector<edge> edges;
        std::vector<normal> lids, iris, liner, shadow, brows;
        for (int e = 0; e < 2; ++e) {
            const cv::Point2f centre = eye_centre(t.lms, e);
            // From the marked iris' middle out to both corners, on its row and a pixel above and below.
            for (const float dy : {-1.f, 0.f, 1.f})
                for (const float dx : {-1.f, 1.f})
                    iris.push_back(
                        {picture.irises[std::size_t(e)].centre + cv::Point2f(-0.5f, dy - 0.5f), cv::Point2f(dx, 0)});
            // The sclera's stretches of both lids (off the iris), from the lid into the opening.
            for (const auto& lid : {upper_lid(t.lms, e), lower_lid(t.lms, e)})
                for (const auto& [from, to] : {std::pair{0.12f, 0.28f}, {0.72f, 0.88f}}) {
                    const auto n = normals_of(lid, from, to, 6, centre, 0.03f * iod);
                    lids.insert(lids.end(), n.begin(), n.end());
                }
            // Above the upper lid, from the brow down onto the lid: the edge is where the layer
            // starts from above.
            const cv::Point2f far_above = centre - cv::Point2f(0, iod);
            auto up = normals_of(upper_lid(t.lms, e), 0.3f, 0.8f, 12, far_above, 0.f);
            for (auto& n : up) n = {n.from + n.direction * (0.25f * iod), -n.direction};
            liner.insert(liner.end(), up.begin(), up.end());
            for (auto& n : up) n.from = n.from - n.direction * (0.1f * iod);
            shadow.insert(shadow.end(), up.begin(), up.end());
            // The brows' upper and lower edges over their middle, from outside the brow inwards.
            const auto outline = brow_outline(t.brows, e);
            cv::Point2f middle(0, 0);
            for (const auto& p : outline) middle += p * 0.1f;
            const std::vector<cv::Point2f> top(outline.begin(), outline.begin() + 5),
                bottom(outline.begin() + 5, outline.end());
            for (const auto& side : {top, bottom}) {
                const auto n = normals_of(side, 0.25f, 0.75f, 10, middle, 0.1f * iod);
                brows.insert(brows.end(), n.begin(), n.end());
            }
        }
        edges.push_back({"whitening at the lids", "Eyes.whitening(0.5)", true, 0.015, lids, 0.1f * iod});
        edges.push_back({"whitening by the iris", "Eyes.whitening(0.5)", true, 0.025, iris, 0.25f * iod});
        edges.push_back(
            {"eyeliner's upper edge", "Makeup.eyeliner('0.05 0.05 0.1 0.5')", false, 0.015, liner, 0.25f * iod});
        edges.push_back(
            {"eyeshadow's upper edge", "Makeup.eyeshadow('0.5 0.2 0.6 0.5')", false, 0.03, shadow, 0.3f * iod});
        edges.push_back({"brows' edges", "Brows.color('0.25 0.15 0.1 0.5')", false, 0.025, brows, 0.15f * iod});
        start(picture.side);
        const cv::Mat off = draw(picture);
        for (const edge& e : edges) {
            SCOPED_TRACE(std::string(e.name) + " on the picture " + std::to_string(picture.side) + " wide");
            start(picture.side);
            ASSERT_EQ(evaluate(e.calls), "ok");
            const cv::Mat cover = cover_map(draw(picture), off, e.lifted);
            const double width = edge_width(cover, e.normals, e.reach) / iod;
            std::printf("%s, %d wide: %.1f %% of the eyes' distance\n", e.name, picture.side, 100 * width);
            EXPECT_GE(width, e.least);
        }
    }
}

// The brow colour lies on the brows as the tracker finds them (the brows segmentation's outlines of
// its brow points, grown by 3 % of the eyes' distance for the feather), on Grace Hopper behind her
// glasses' frame, not above it, and covers most of each brow (a tint on half its length covers some
// 30 %); and it tints like strokes on hairs: its cover varies across the brow (a flat shape's would
// not). Its edges' ramp is a row of the_layers_edges_ramp_softly.
TEST_F(makeup_eyes_gl_test, the_brow_colour_lies_on_the_real_brows_in_strokes) {
    const auto pictures = face_pictures();
    if (pictures.empty()) GTEST_SKIP() << "the stills are not available (scripts/fetch-test-data)";
    for (const canvas& picture : pictures) {
        SCOPED_TRACE("the picture " + std::to_string(picture.side) + " wide");
        const tracked t = track(picture);
        ASSERT_EQ(t.lms.size(), 136u) << "the tracker found no face";
        ASSERT_EQ(t.brows.size(), 40u) << "no brow points";
        const double iod = inter_ocular(t.lms);
        const cv::Size size(picture.side, picture.side);
        const cv::Mat brows = brow_masks(size, t.brows);
        cv::Mat grown;
        const int g = std::max(1, int(std::lround(0.03 * iod)));
        cv::dilate(brows, grown, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * g + 1, 2 * g + 1)));
        start(picture.side);
        const cv::Mat off = draw(picture);
        start(picture.side);
        ASSERT_EQ(evaluate("Brows.color('0.25 0.15 0.1 0.5')"), "ok");
        const cv::Mat on = draw(picture);
        const cv::Mat change = change_map(on, off);
        const double inside = share(change, grown);
        // Strokes: inside where the tint is strong (its blur at half its most or more), the cover's
        // detail finer than 2 % of the eyes' distance (the cover less its blur) against the cover
        // itself; a flat tint has next to none there.
        const cv::Mat cover = cover_map(on, off, false);
        cv::Mat blurred;
        cv::GaussianBlur(cover, blurred, cv::Size(), 0.02 * iod);
        double strongest = 0;
        cv::minMaxLoc(blurred, nullptr, &strongest, nullptr, nullptr, grown);
        const cv::Mat strong = (blurred >= 0.5 * strongest) & grown;
        // Follows the brow: the tint (its blur at a quarter of its most or more) covers most of the
        // brow's outline, along its length as well as across it.
        const double covered = double(cv::countNonZero((blurred >= 0.25 * strongest) & brows)) /
                               double(std::max(1, cv::countNonZero(brows)));
        cv::Scalar mean, deviation, unused;
        cv::meanStdDev(cover, mean, unused, strong);
        cv::meanStdDev(cv::Mat(cover - blurred), unused, deviation, strong);
        std::printf("brows, %d wide: %.1f %% on the brows, %.1f %% of the brows covered, cover %.3f, its fine "
                    "detail %.3f\n",
                    picture.side, 100 * inside, 100 * covered, mean[0], deviation[0]);
        EXPECT_GE(inside, 0.9);
        EXPECT_GE(covered, 0.5) << "the tint covers only part of the brow";
        EXPECT_GT(mean[0], 0.05) << "the brows hardly tinted";
        EXPECT_GE(deviation[0] / mean[0], 0.2) << "a flat tint";
    }
}

// Both eyes' upper or lower lids moved down by `from` to `to` of the eyes' distance (up for
// negative shares), as a band, outside the eye openings.
cv::Mat lid_band(cv::Size size, const std::vector<float>& lms, bool upper, double from, double to) {
    const double iod = inter_ocular(lms);
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    for (int e = 0; e < 2; ++e) {
        std::vector<cv::Point2f> lid = upper ? upper_lid(lms, e) : lower_lid(lms, e);
        for (auto& p : lid) p.y += float(0.5 * (from + to) * iod);
        cv::polylines(mask, std::vector<std::vector<cv::Point>>{points(lid)}, false, cv::Scalar(255),
                      std::max(2, int(std::lround(std::abs(to - from) * iod))));
    }
    return mask & ~openings(size, lms);
}

// The lashes: the hairs and lash line along the upper lids, and fewer, finer hairs along the lower
// ones (no line under the eye) that still show: under the lower lids the lashes change the picture by
// at most a third and at least a twelfth of what they change over the upper lids (bands of 6 % of the
// eyes' distance along each).
TEST_F(makeup_eyes_gl_test, the_lower_lids_get_fewer_lashes_and_no_line) {
    const auto pictures = face_pictures();
    if (pictures.empty()) GTEST_SKIP() << "the stills are not available (scripts/fetch-test-data)";
    for (const canvas& picture : pictures) {
        const tracked t = track(picture);
        ASSERT_EQ(t.lms.size(), 136u) << "the tracker found no face";
        const cv::Size size(picture.side, picture.side);
        const cv::Mat change = lashes_change(picture);
        const double upper = cv::mean(change, lid_band(size, t.lms, true, -0.06, 0))[0];
        const double lower = cv::mean(change, lid_band(size, t.lms, false, 0, 0.06))[0];
        std::printf("lashes, %d wide: %.1f over the upper lids, %.1f under the lower ones\n", picture.side, upper,
                    lower);
        EXPECT_GT(upper, 5.0);
        EXPECT_LE(lower, upper / 3.0);
        EXPECT_GE(lower, upper / 12.0) << "the lower lashes do not show";
    }
}

// The strong lashes read as hairs at a camera's scale, not as a line or specks: over each upper lid the
// hairs rise well above the lash line (a band from 5 to 12 % of the eyes' distance above the lid is
// darkened, at 0.9, by at least a third of what the lashes change along the lid itself) in strands with
// gaps between them (along the band's middle the change varies by at least half its mean), and under
// each lower lid the fewer hairs run down from the lid as strokes (a band from 3 to 7 % below it gets
// at least a third of the change of the band along the lid). Everyday lashes (0.5) keep close to the
// lid: see everyday_lashes_are_mascara_close_to_the_lids.
TEST_F(makeup_eyes_gl_test, the_lashes_are_hairs_rising_from_the_lids) {
    const auto pictures = face_pictures();
    if (pictures.empty()) GTEST_SKIP() << "the stills are not available (scripts/fetch-test-data)";
    for (const canvas& picture : pictures) {
        const tracked t = track(picture);
        ASSERT_EQ(t.lms.size(), 136u) << "the tracker found no face";
        const cv::Size size(picture.side, picture.side);
        const double iod = inter_ocular(t.lms);
        const cv::Mat change = lashes_change(picture, "0.9");
        const double at_lid = cv::mean(change, lid_band(size, t.lms, true, -0.03, 0.0))[0];
        const double hairs = cv::mean(change, lid_band(size, t.lms, true, -0.12, -0.05))[0];
        const double lower_lid_band = cv::mean(change, lid_band(size, t.lms, false, 0.0, 0.03))[0];
        const double lower_hairs = cv::mean(change, lid_band(size, t.lms, false, 0.03, 0.07))[0];
        // Along the middle of the hairs' band, a pixel at a time.
        std::vector<double> along;
        for (int e = 0; e < 2; ++e) {
            const auto lid = upper_lid(t.lms, e);
            for (std::size_t k = 0; k + 1 < lid.size(); ++k) {
                const cv::Point2f a = lid[k], b = lid[k + 1];
                const int steps = std::max(1, int(cv::norm(b - a)));
                for (int i = 0; i < steps; ++i) {
                    const cv::Point2f p = a + (b - a) * (float(i) / float(steps)) + cv::Point2f(0, float(-0.085 * iod));
                    along.push_back(double(change.at<float>(int(std::lround(p.y)), int(std::lround(p.x)))));
                }
            }
        }
        cv::Scalar mean, deviation;
        cv::meanStdDev(along, mean, deviation);
        std::printf("lashes, %d wide: %.1f at the upper lid, %.1f on the hairs above (varying by %.2f of it), "
                    "%.1f at the lower lid, %.1f on its hairs below\n",
                    picture.side, at_lid, hairs, deviation[0] / std::max(mean[0], 1e-6), lower_lid_band, lower_hairs);
        EXPECT_GE(hairs, at_lid / 3.0) << "the upper lashes do not rise above the lid";
        EXPECT_GE(deviation[0], 0.5 * mean[0]) << "the upper lashes are a solid stroke, not hairs";
        EXPECT_GE(lower_hairs, lower_lid_band / 3.0) << "the lower lashes do not run down from the lid";
    }
}

// Everyday lashes are mascara on the real lashes, strong ones false lashes: at 0.5 the hairs darken
// the lid line nearly as much as at 0.9 (a band of 3 % of the eyes' distance above the upper lid gets
// at least 0.6 of the change it gets at 0.9) but stay close to it (a band from 7 to 12 % above the lid,
// where strong lashes end, gets at most a third of its change at 0.9).
TEST_F(makeup_eyes_gl_test, everyday_lashes_are_mascara_close_to_the_lids) {
    const auto pictures = face_pictures();
    if (pictures.empty()) GTEST_SKIP() << "the stills are not available (scripts/fetch-test-data)";
    for (const canvas& picture : pictures) {
        const tracked t = track(picture);
        ASSERT_EQ(t.lms.size(), 136u) << "the tracker found no face";
        const cv::Size size(picture.side, picture.side);
        const cv::Mat at_lid = lid_band(size, t.lms, true, -0.03, 0.0);
        const cv::Mat tips = lid_band(size, t.lms, true, -0.12, -0.07);
        const cv::Mat everyday = lashes_change(picture, "0.5");
        const cv::Mat strong = lashes_change(picture, "0.9");
        const double lid_everyday = cv::mean(everyday, at_lid)[0], lid_strong = cv::mean(strong, at_lid)[0];
        const double tips_everyday = cv::mean(everyday, tips)[0], tips_strong = cv::mean(strong, tips)[0];
        std::printf("lashes, %d wide: %.1f at 0.5 and %.1f at 0.9 along the upper lid, %.1f and %.1f where "
                    "strong lashes end\n",
                    picture.side, lid_everyday, lid_strong, tips_everyday, tips_strong);
        EXPECT_GE(lid_everyday, 0.6 * lid_strong) << "everyday lashes do not darken the lash line";
        EXPECT_LE(tips_everyday, tips_strong / 3.0) << "everyday lashes reach as far as strong ones";
    }
}

// The eye and brow layers at 0.5 on Grace Hopper's eyes and brows, one golden picture per region
// (the eyes' light, the lines along the lids with the lashes, the brows), for review; at half size
// with the region goldens' tolerance (the fit's process-to-process wobble moves an edge by a pixel).
TEST_F(makeup_eyes_gl_test, each_eye_region_matches_its_golden_picture) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    const canvas picture(still);
    const tracked t = track(picture);
    ASSERT_EQ(t.lms.size(), 136u) << "the tracker found no face";
    const cv::Rect box = eyes_box(t.lms, picture.side);
    struct row {
        const char* name;
        const char* calls;
    };
    const std::vector<row> rows = {
        {"makeup_eye_light", "Eyes.whitening(0.5); Eyes.color('0.2 0.5 0.9 0.5'); Eyes.flare(0.5)"},
        {"makeup_eye_lines",
         "Makeup.eyeliner('0.05 0.05 0.1 0.5'); Makeup.eyeshadow('0.5 0.2 0.6 0.5'); Makeup.lashes('0 0 0 0.5')"},
        {"makeup_brows", "Brows.color('0.25 0.15 0.1 0.5')"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        start(picture.side);
        ASSERT_EQ(evaluate(r.calls), "ok");
        const cv::Mat frame = draw(picture);
        cv::Mat half;
        cv::resize(frame(box), half, cv::Size(box.width / 2, box.height / 2), 0, 0, cv::INTER_AREA);
        vnt::test::expect_image_near(half.data, half.cols, half.rows, std::string("expected/") + r.name + ".png", 10);
    }
}

// Before and after of the eye and brow layers one by one, for review.
TEST_F(makeup_eyes_gl_test, pictures_for_review) {
    const char* folder = std::getenv("VNT_MAKEUP_EYE_PICTURES");
    if (!folder) GTEST_SKIP();
    struct row {
        const char* name;
        const char* calls;
    };
    const std::vector<row> rows = {
        {"whitening", "Eyes.whitening(0.5)"},
        {"colour", "Eyes.color('0.2 0.5 0.9 0.5')"},
        {"brows", "Brows.color('0.25 0.15 0.1 0.5')"},
        {"liner", "Makeup.eyeliner('0.05 0.05 0.1 0.5')"},
        {"shadow", "Makeup.eyeshadow('0.5 0.2 0.6 0.5')"},
        {"lashes", "Makeup.lashes('0 0 0 0.5')"},
        {"lashes_strong", "Makeup.lashes('0 0 0 0.9')"},
        {"eyes_all", "Makeup.eyeliner('0.05 0.05 0.1 0.9'); Makeup.eyeshadow('0.5 0.2 0.6 0.6'); "
                     "Makeup.lashes('0 0 0 0.9'); Eyes.color('0.2 0.5 0.9 0.7'); Eyes.whitening(0.5); "
                     "Brows.color('0.25 0.15 0.1 0.6')"},
    };
    const auto pictures = face_pictures();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const canvas& picture = pictures[i];
        const std::string name = i == 0 ? "grace_hopper" : "astronaut";
        const tracked t = track(picture);
        ASSERT_EQ(t.lms.size(), 136u);
        const cv::Rect box = eyes_box(t.lms, picture.side);
        const int scale = std::max(3, 900 / box.width);
        start(picture.side);
        const cv::Mat off = draw(picture);
        write_png(std::string(folder) + "/" + name + "_before.png", off(box).clone(), scale);
        {
            cv::Mat marked = off.clone();
            for (int k = 17; k < 48; ++k)
                cv::circle(marked, landmark(t.lms, k), 1, cv::Scalar(255, 0, 0, 255), cv::FILLED);
            for (std::size_t k = 0; k + 1 < t.brows.size(); k += 2)
                cv::circle(marked, cv::Point2f(t.brows[k], t.brows[k + 1]), 1, cv::Scalar(0, 255, 0, 255), cv::FILLED);
            write_png(std::string(folder) + "/" + name + "_marks.png", marked(box).clone(), scale);
        }
        for (const row& r : rows) {
            start(picture.side);
            ASSERT_EQ(evaluate(r.calls), "ok");
            const cv::Mat on = draw(picture);
            write_png(std::string(folder) + "/" + name + "_" + r.name + ".png", on(box).clone(), scale);
        }
        // The eyes looking aside (the eye segmentation's irises moved as in
        // the_eye_light_follows_irises_that_look_aside), with the colour and whitening.
        for (const auto& [side, shift] : {std::pair{"left", -0.2f}, {"right", 0.2f}}) {
            start(picture.side);
            ASSERT_EQ(evaluate("Eyes.color('0.2 0.5 0.9 0.7'); Eyes.whitening(0.5)"), "ok");
            const cv::Mat on = draw_face(
                picture, [](std::vector<float>&) {}, 3,
                [&, s = shift](vnt::frame_data& f) {
                    segment_eyes(f);
                    look_aside(f, s);
                });
            write_png(std::string(folder) + "/" + name + "_aside_" + side + ".png", on(box).clone(), scale);
        }
    }
    // The whitening's sheet of each still: both eyes of the still (left) and of its darker-skin copy
    // (0.45 of its brightness, right), bare, at 0.5 and at 1; with VNT_MAKEUP_EYE_BEFORE set to
    // another Makeup effect's folder, each whitened row of this effect follows that effect's.
    const char* before = std::getenv("VNT_MAKEUP_EYE_BEFORE");
    struct sheet_row {
        std::string label, calls, effect;
    };
    std::vector<sheet_row> sheet_rows{{"bare", "", ""}};
    for (const char* amount : {"0.5", "1"}) {
        if (before)
            sheet_rows.push_back(
                {std::string("before, ") + amount, std::string("Eyes.whitening(") + amount + ")", before});
        sheet_rows.push_back({amount, std::string("Eyes.whitening(") + amount + ")", ""});
    }
    // Below the rows, what each row at 1 changes (five times the change, in grey).
    const auto dark = face_pictures(0.45f);
    for (std::size_t i = 0; i < pictures.size() && i < dark.size(); ++i) {
        const tracked t = track(pictures[i]);
        ASSERT_EQ(t.lms.size(), 136u);
        const std::array<cv::Rect, 2> boxes{eye_box(t.lms, 0, pictures[i].side), eye_box(t.lms, 1, pictures[i].side)};
        std::vector<cv::Mat> columns;
        for (const canvas* picture : {static_cast<const canvas*>(&pictures[i]), static_cast<const canvas*>(&dark[i])}) {
            std::vector<cv::Mat> cells, changes;
            cv::Mat bare;
            const auto cell = [&](const cv::Mat& frame, const std::string& label) {
                std::array<cv::Mat, 2> eyes;
                for (std::size_t e = 0; e < 2; ++e)
                    cv::resize(frame(boxes[e]), eyes[e], cv::Size(400, 400 * boxes[0].height / boxes[0].width), 0, 0,
                               cv::INTER_NEAREST);
                cv::Mat zoomed;
                cv::hconcat(eyes[0], eyes[1], zoomed);
                cv::copyMakeBorder(zoomed, zoomed, 0, 4, 0, 4, cv::BORDER_CONSTANT, cv::Scalar(40, 40, 40, 255));
                cv::putText(zoomed, label, cv::Point(6, 20), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                            cv::Scalar(255, 255, 0, 255), 2);
                return zoomed;
            };
            for (const sheet_row& r : sheet_rows) {
                start(picture->side, r.effect);
                ASSERT_EQ(evaluate(r.calls), "ok");
                const cv::Mat frame = draw(*picture);
                if (r.calls.empty()) bare = frame;
                cells.push_back(cell(frame, r.label));
                if (r.label.back() != '1') continue;
                cv::Mat grey, rgba;
                change_map(frame, bare).convertTo(grey, CV_8U, 5.0 / 3.0);
                cv::cvtColor(grey, rgba, cv::COLOR_GRAY2RGBA);
                // The landmarks' lid polygons, as the tests measure the openings.
                cv::Mat lines = cv::Mat::zeros(rgba.size(), CV_8U);
                for (int e = 0; e < 2; ++e)
                    cv::polylines(lines, std::vector<std::vector<cv::Point>>{points(eye_outline(t.lms, e))}, true,
                                  cv::Scalar(255));
                rgba.setTo(cv::Scalar(255, 60, 60, 255), lines & (grey < 40));
                changes.push_back(cell(rgba, r.label + ", its change x5"));
            }
            cells.insert(cells.end(), changes.begin(), changes.end());
            cv::Mat column;
            cv::vconcat(cells, column);
            columns.push_back(column);
        }
        cv::Mat sheet;
        cv::hconcat(columns, sheet);
        write_png(std::string(folder) + "/" + (i == 0 ? "grace_hopper" : "astronaut") + "_whitening_sheet.png", sheet,
                  1);
    }
}

} // namespace
