// Glimmerly's effect "effects/Makeup" on real faces through the effect player with the derived
// networks: each face setting the effect draws changes the colour inside its region (found from the
// tracker's own landmarks of the still) and nothing outside the face; at amount 0 the frame is the
// camera; a picture without a face gives the camera and the filter, and no log line per frame.
// Skipped without the models or the stills (VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make
// that a failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stb_image.h>
#include <stb_image_write.h>

#include "makeup_measures.hpp"
#include "processing_testing.hpp"
#include "vnt/effect_player/interfaces/effect.hpp"
#include "vnt/effect_player/interfaces/effect_manager.hpp"
#include "vnt/effect_player/interfaces/effect_player.hpp"
#include "vnt/effect_player/internal/effect/effect_manager.hpp"
#include "vnt/effect_player/utility.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/morph_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/morph_draw_commands_encoder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/fxr_render_engine.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/test/model_dir.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/test/golden_image.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using vnt::test::makeup::change_map;
using vnt::test::makeup::landmark;
using vnt::test::makeup::share;

using vnt::interfaces::pixel_format;

// An RGB picture on a square black canvas (top left), the same size for both stills.
struct canvas {
    int side = 0;
    std::vector<unsigned char> rgba;
    // The camera's request to mirror the picture (a front camera shown as in a mirror).
    bool mirrored = false;

    canvas(const std::vector<std::uint8_t>& rgb, int width, int height) : side(std::max(width, height)) {
        rgba.assign(std::size_t(side) * std::size_t(side) * 4, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned char* p = &rgba[(std::size_t(y) * std::size_t(side) + std::size_t(x)) * 4];
                std::memcpy(p, &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3], 3);
                p[3] = 255;
            }
        for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    }
    vnt::full_image_t image() const {
        std::shared_ptr<unsigned char> pixels(new unsigned char[rgba.size()], std::default_delete<unsigned char[]>());
        std::memcpy(pixels.get(), rgba.data(), rgba.size());
        return vnt::full_image_t(
            vnt::bpc8_image_t(pixels, pixel_format::rgba,
                              vnt::image_format(uint32_t(side), uint32_t(side), vnt::camera_orientation::deg_0,
                                                mirrored, 0, std::nullopt)));
    }
    cv::Mat mat() const { return cv::Mat(side, side, CV_8UC4, const_cast<unsigned char*>(rgba.data())).clone(); }
};

std::vector<cv::Point> polygon(const std::vector<float>& lms, int first, int last) {
    std::vector<cv::Point> points;
    for (int k = first; k <= last; ++k) {
        const cv::Point2f p = landmark(lms, k);
        points.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
    }
    return points;
}

// The regions the tests measure, from the tracker's landmarks of the still.
cv::Mat lips_region(cv::Size size, const std::vector<float>& lms) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon(lms, 48, 59)}, cv::Scalar(255));
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon(lms, 60, 67)}, cv::Scalar(0));
    return mask;
}

// The middle of the lower lip, where a lipstick's highlight lies: a disc between the lip's outer
// and inner midpoints, inside the lips.
cv::Mat lower_lip_middle(cv::Size size, const std::vector<float>& lms) {
    cv::Mat disc = cv::Mat::zeros(size, CV_8U);
    const cv::Point2f centre = (landmark(lms, 57) + landmark(lms, 66)) * 0.5f;
    const float radius = 0.12f * float(cv::norm(landmark(lms, 54) - landmark(lms, 48)));
    cv::circle(disc, cv::Point(int(std::lround(centre.x)), int(std::lround(centre.y))), int(std::lround(radius)),
               cv::Scalar(255), cv::FILLED);
    cv::Mat mask;
    cv::bitwise_and(disc, lips_region(size, lms), mask);
    return mask;
}

// A disc on each cheek: between the lower eyelid, the nose wing and the jaw line.
cv::Mat cheeks_region(cv::Size size, const std::vector<float>& lms) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    for (const auto& [eye, nose, jaw] : {std::array<int, 3>{41, 31, 2}, std::array<int, 3>{46, 35, 14}}) {
        const cv::Point2f centre = (landmark(lms, eye) + landmark(lms, nose) + landmark(lms, jaw)) * (1.f / 3.f);
        const float radius = float(cv::norm(landmark(lms, jaw) - landmark(lms, nose))) / 5.f;
        cv::circle(mask, cv::Point(int(std::lround(centre.x)), int(std::lround(centre.y))), int(std::lround(radius)),
                   cv::Scalar(255), cv::FILLED);
    }
    return mask;
}

// A disc on each side between the jaw line and the nose wing, a quarter of the way in from the jaw:
// under the cheekbone, where the contour lies.
cv::Mat under_cheekbones(cv::Size size, const std::vector<float>& lms) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    for (const auto& [jaw, nose] : {std::array<int, 2>{2, 31}, std::array<int, 2>{14, 35}}) {
        const cv::Point2f centre = landmark(lms, jaw) * 0.75f + landmark(lms, nose) * 0.25f;
        const float radius = float(cv::norm(landmark(lms, nose) - landmark(lms, jaw))) / 8.f;
        cv::circle(mask, cv::Point(int(std::lround(centre.x)), int(std::lround(centre.y))), int(std::lround(radius)),
                   cv::Scalar(255), cv::FILLED);
    }
    return mask;
}

// The nose bridge: a disc on the landmark between the eyes and the nose tip, where the highlighter lies.
cv::Mat nose_bridge(cv::Size size, const std::vector<float>& lms) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    const cv::Point2f centre = landmark(lms, 28);
    const float radius = 0.06f * float(cv::norm(landmark(lms, 45) - landmark(lms, 36)));
    cv::circle(mask, cv::Point(int(std::lround(centre.x)), int(std::lround(centre.y))), int(std::lround(radius)),
               cv::Scalar(255), cv::FILLED);
    return mask;
}

// The mouth interior: inside the inner lips.
cv::Mat mouth_interior(cv::Size size, const std::vector<float>& lms) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon(lms, 60, 67)}, cv::Scalar(255));
    return mask;
}

// The eyes' regions. An eye: its outer and inner corner and its upper and lower lid landmarks,
// corner to corner, and its brow's landmarks.
struct eye_marks {
    std::array<int, 4> upper, lower;
    std::array<int, 5> brow;
};
const std::array<eye_marks, 2> eyes = {eye_marks{{36, 37, 38, 39}, {36, 41, 40, 39}, {17, 18, 19, 20, 21}},
                                       eye_marks{{45, 44, 43, 42}, {45, 46, 47, 42}, {26, 25, 24, 23, 22}}};

cv::Point2f mean_of(const std::vector<float>& lms, const auto& ids) {
    cv::Point2f sum(0, 0);
    for (int k : ids) sum += landmark(lms, k);
    return sum * (1.f / float(ids.size()));
}

// The height from an eye's lid landmarks to its brow's.
float lid_to_brow(const std::vector<float>& lms, const eye_marks& eye) {
    return mean_of(lms, eye.upper).y - mean_of(lms, eye.brow).y;
}

// A band along each upper lid, from `from` to `to` of the lid-to-brow height above it.
cv::Mat above_lids(cv::Size size, const std::vector<float>& lms, float from, float to) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    for (const auto& eye : eyes) {
        const float gap = lid_to_brow(lms, eye);
        std::vector<cv::Point> band;
        for (int k : eye.upper) {
            const cv::Point2f p = landmark(lms, k);
            band.emplace_back(int(std::lround(p.x)), int(std::lround(p.y - from * gap)));
        }
        for (auto it = eye.upper.rbegin(); it != eye.upper.rend(); ++it) {
            const cv::Point2f p = landmark(lms, *it);
            band.emplace_back(int(std::lround(p.x)), int(std::lround(p.y - to * gap)));
        }
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{band}, cv::Scalar(255));
    }
    return mask;
}
cv::Mat eyeliner_region(cv::Size size, const std::vector<float>& lms) { return above_lids(size, lms, 0.f, 0.08f); }
cv::Mat eyeshadow_region(cv::Size size, const std::vector<float>& lms) { return above_lids(size, lms, 0.1f, 0.35f); }

// A band along the brow landmarks, reaching down into the brow.
cv::Mat brows_region(cv::Size size, const std::vector<float>& lms) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    for (const auto& eye : eyes) {
        const float gap = lid_to_brow(lms, eye);
        std::vector<cv::Point> line;
        for (int k : eye.brow) {
            const cv::Point2f p = landmark(lms, k);
            line.emplace_back(int(std::lround(p.x)), int(std::lround(p.y + 0.1f * gap)));
        }
        cv::polylines(mask, line, false, cv::Scalar(255), std::max(1, int(std::lround(0.15f * gap))));
    }
    return mask;
}

// The eye openings between the lid landmarks, cut to the columns whose distance from the eye's
// middle is `from` to `to` of its width: the pupil in the middle, the iris around it, the sclera to
// the sides.
cv::Mat eye_openings(cv::Size size, const std::vector<float>& lms, float from, float to) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    for (const auto& eye : eyes) {
        cv::Mat opening = cv::Mat::zeros(size, CV_8U);
        const int first = *std::min_element(eye.upper.begin(), eye.upper.end());
        const std::vector<cv::Point> outline = polygon(lms, first, first + 5);
        cv::fillPoly(opening, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255));
        const cv::Point2f a = landmark(lms, eye.upper.front()), b = landmark(lms, eye.upper.back());
        const float middle = 0.5f * (a.x + b.x), width = std::abs(a.x - b.x);
        for (int x = 0; x < size.width; ++x) {
            const float off = std::abs(float(x) + 0.5f - middle) / width;
            if (off < from || off > to) opening.col(x).setTo(0);
        }
        mask |= opening;
    }
    return mask;
}
cv::Mat iris_region(cv::Size size, const std::vector<float>& lms) { return eye_openings(size, lms, 0.08f, 0.17f); }
cv::Mat eyes_middle(cv::Size size, const std::vector<float>& lms) { return eye_openings(size, lms, 0.f, 0.15f); }
cv::Mat sclera_region(cv::Size size, const std::vector<float>& lms) { return eye_openings(size, lms, 0.27f, 0.42f); }

// A band across the outer lip outline.
cv::Mat lip_line_region(cv::Size size, const std::vector<float>& lms) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    const float width = float(cv::norm(landmark(lms, 54) - landmark(lms, 48)));
    cv::polylines(mask, polygon(lms, 48, 59), true, cv::Scalar(255), std::max(1, int(std::lround(0.03f * width))));
    return mask;
}

// Everything farther than half the face's size from the jaw outline's bounding box, brows included.
cv::Mat outside_face(cv::Size size, const std::vector<float>& lms) {
    std::vector<cv::Point> all = polygon(lms, 0, 67);
    cv::Rect box = cv::boundingRect(all);
    const int grow = std::max(box.width, box.height) / 2;
    box.x -= grow;
    box.y -= grow;
    box.width += 2 * grow;
    box.height += 2 * grow;
    cv::Mat mask(size, CV_8U, cv::Scalar(255));
    cv::rectangle(mask, box, cv::Scalar(0), cv::FILLED);
    return mask;
}

// The mean absolute change per colour channel inside the mask, and the largest.
struct change {
    double mean = 0, largest = 0;
};
change difference(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::Mat rgb;
    cv::cvtColor(diff, rgb, cv::COLOR_RGBA2RGB);
    const cv::Scalar m = cv::mean(rgb, mask);
    return {(m[0] + m[1] + m[2]) / 3.0, vnt::test::makeup::largest_change(a, b, mask)};
}

class makeup_face_gl_test : public vnt::test::gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        m_models = vnt::test::models_with(vnt::test::face_tracker_models);
        if (m_models.empty()) GTEST_SKIP() << "the tracker's networks are not available (scripts/fetch-models)";
        vnt::utility::load_gl_functions();
        const char* source = std::getenv("VNT_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        m_source = source;
        resources = std::make_unique<vnt::resource_manager>();
        resources->add_url_scheme_handler("file");
        resources->add_base_url(std::string("file://") + source + "/resources/");
        resources->add_base_url("file://" + m_models + "/");
        resources->add_base_url("file:///");
    }
    void TearDown() override {
        if (host) host->surface_destroyed();
        host.reset();
        resources.reset();
        gl_test::TearDown();
    }

    // The player with the effect from `effect` (by default the source tree's).
    void start(int side, const std::filesystem::path& effect = {}) {
        if (host) host->surface_destroyed();
        host.reset();
        host = vnt::test::make_host_player(side, side);
        host->surface_created(side, side);
        const std::string folder = (effect.empty() ? m_source / "resources/effects/Makeup" : effect).string();
        host->effect_manager()->load(folder);
        ASSERT_EQ(host->effect_manager()->current()->url(), folder + "/");
    }
    // The calls in the effect's script context: "ok", or the script error's text.
    std::string evaluate(const std::string& calls) {
        return host->effect_manager()->current()->eval_js_sync(
            "(function () { try { " + calls + "; return 'ok'; } catch (e) { return 'error: ' + e; } })()");
    }
    cv::Mat draw(const canvas& picture) {
        const auto pixels = host->process_image(picture.image(), pixel_format::rgba);
        EXPECT_EQ(pixels.size, std::size_t(picture.side) * std::size_t(picture.side) * 4);
        return cv::Mat(picture.side, picture.side, CV_8UC4, pixels.data.get()).clone();
    }

    // The frames with the calls `off` and then `on` (each drawn a second time, after the tracker has
    // settled on the picture in a fresh effect).
    std::pair<cv::Mat, cv::Mat> off_and_on(const canvas& picture, const std::string& off, const std::string& on) {
        start(picture.side);
        for (int frame = 0; frame < 4; ++frame) draw(picture);
        EXPECT_EQ(evaluate(off), "ok");
        draw(picture);
        cv::Mat before = draw(picture);
        EXPECT_EQ(evaluate(on), "ok");
        draw(picture);
        return {before, draw(picture)};
    }

    // A copy of the effect in `folder` (its folder "Makeup"), for tables of a test's own.
    std::filesystem::path effect_copy(const vnt::test::temp_dir& folder) const {
        const std::filesystem::path copy = folder / "Makeup";
        std::filesystem::copy(m_source / "resources/effects/Makeup", copy, std::filesystem::copy_options::recursive);
        return copy;
    }

    std::unique_ptr<vnt::resource_manager> resources;
    std::shared_ptr<vnt::interfaces::effect_player> host;

private:
    std::string m_models;
    std::filesystem::path m_source;
};

// The tracker's own landmarks of the picture (empty without a face).
std::vector<float> tracked_landmarks(const canvas& picture) {
    vnt::features::options_storage options;
    vnt::features::frx_meta meta(options);
    vnt::frame_data frame;
    frame.add_new_data<vnt::full_image_t>(picture.image());
    meta.process_impl(frame);
    const auto* result = frame.try_get_data<vnt::frx_recognition_result>();
    if (!result || result->faces.empty() || result->faces[0].landmarks.size() != 136) return {};
    return result->faces[0].landmarks;
}

// Every face setting the effect draws, at 0.5 against its state `off` on both stills: inside its
// region the mean colour changes by more than `inside` levels (or, where `inside` is 0, hardly at
// all), outside the face by at most 1 level anywhere. Where `off` is a setting at
// amount 0, the frame is the camera (the draw is switched off, not drawn with weight 0).
TEST_F(makeup_face_gl_test, each_drawn_setting_changes_its_region_and_nothing_outside_the_face) {
    struct row {
        const char* name;
        const char* on;
        const char* off;
        cv::Mat (*region)(cv::Size, const std::vector<float>&);
        double inside;
        bool off_is_camera;
    };
    const std::vector<row> rows = {
        {"matt lipstick", "Lips.matt('0.8 0.1 0.2 0.5')", "Lips.matt('0.8 0.1 0.2 0')", lips_region, 12, true},
        {"blush colour", "Makeup.blushes('0.7 0.1 0.2 0.5')", "Makeup.blushes('0.7 0.1 0.2 0')", cheeks_region, 8,
         true},
        {"skin softening", "Skin.softening(0.5)", "Skin.softening(0)", cheeks_region, 0.5, true},
        {"skin tone", "Skin.color('0.96 0.87 0.70 0.5')", "Skin.color('0.96 0.87 0.70 0')", cheeks_region, 4, true},
        // At 0.5 the highlighter, the eyeshadow, the brows and the eyes' light are everyday makeup
        // (look_map.js): a few levels over regions wider than the layers themselves.
        {"highlighter", "Makeup.highlighter('0.75 0.74 0.74 0.5')", "Makeup.highlighter('0.75 0.74 0.74 0')",
         nose_bridge, 2.5, true},
        {"contour", "Makeup.contour('0.1 0.05 0.0 0.5')", "Makeup.contour('0.1 0.05 0.0 0')", under_cheekbones, 6,
         true},
        {"soft light", "Softlight.strength(0.5)", "Softlight.strength(0)", cheeks_region, 4, true},
        {"eyeliner", "Makeup.eyeliner('0.1 0.05 0.05 0.5')", "Makeup.eyeliner('0.1 0.05 0.05 0')", eyeliner_region, 6,
         true},
        {"eyeshadow", "Makeup.eyeshadow('0.5 0.2 0.6 0.5')", "Makeup.eyeshadow('0.5 0.2 0.6 0')", eyeshadow_region, 3,
         true},
        {"lashes", "Makeup.lashes('0.05 0.05 0.05 0.5')", "Makeup.lashes('0.05 0.05 0.05 0')", eyeliner_region, 6,
         true},
        {"brow colour", "Brows.color('0.3 0.15 0.05 0.5')", "Brows.color('0.3 0.15 0.05 0')", brows_region, 3, true},
        {"lip liner", "LipsLiner.color('0.5 0.05 0.1 0.5')", "LipsLiner.color('0.5 0.05 0.1 0')", lip_line_region, 9,
         true},
        {"eye colour", "Eyes.color('0.1 0.4 0.8 0.5')", "Eyes.color('0.1 0.4 0.8 0')", iris_region, 8, true},
        {"eye whitening", "Eyes.whitening(0.5)", "Eyes.whitening(0)", sclera_region, 1, true},
        {"eye flare", "Eyes.flare(0.5)", "Eyes.flare(0)", eyes_middle, 3, true},
        {"satin against matt", "Lips.satin('0.8 0.1 0.2 0.5')", "Lips.matt('0.8 0.1 0.2 0.5')", lower_lip_middle, 4,
         false},
        {"glossy against satin", "Lips.glossy('0.8 0.1 0.2 0.5')", "Lips.satin('0.8 0.1 0.2 0.5')", lower_lip_middle, 4,
         false},
        {"a blush picture", "Makeup.blushes('blush/blush_round.ktx'); Makeup.blushes('0.7 0.1 0.2 0.5')",
         "Makeup.blushes('blush/blush_soft.ktx'); Makeup.blushes('0.7 0.1 0.2 0.5')", cheeks_region, 2, false},
        {"a missing blush picture keeps the previous",
         "Makeup.blushes('blush/blush_soft.ktx'); Makeup.blushes('blush/nothere.ktx'); "
         "Makeup.blushes('0.7 0.1 0.2 0.5')",
         "Makeup.blushes('blush/blush_soft.ktx'); Makeup.blushes('0.7 0.1 0.2 0.5')", cheeks_region, 0, false},
        {"a negative lipstick amount keeps the lipstick",
         "Lips.matt('0.8 0.1 0.2 0.5'); Lips.glossy('0.8 0.1 0.2 -0.7')", "Lips.matt('0.8 0.1 0.2 0.5')", lips_region,
         0, false},
        {"a blush colour text without its colour keeps the blush",
         "Makeup.blushes('0.7 0.1 0.2 0.5'); Makeup.blushes(' 0.7')", "Makeup.blushes('0.7 0.1 0.2 0.5')",
         cheeks_region, 0, false},
    };
    for (const char* name : {"grace_hopper", "astronaut"}) {
        SCOPED_TRACE(name);
        std::string missing;
        const auto still = vnt::test::load_face_still(name, missing);
        if (!still) {
            if (vnt::test::test_data_required()) FAIL() << missing << " (VNT_REQUIRE_TEST_DATA=1)";
            GTEST_SKIP() << missing;
        }
        const canvas picture(still->rgb, still->width, still->height);
        const auto lms = tracked_landmarks(picture);
        ASSERT_EQ(lms.size(), 136u) << "the tracker found no face";
        start(picture.side);
        const cv::Size size(picture.side, picture.side);
        const cv::Mat camera = picture.mat();
        const cv::Mat outside = outside_face(size, lms);
        const cv::Mat everywhere(size, CV_8U, cv::Scalar(255));
        // The tracker follows the face from frame to frame: a few frames settle its fit.
        for (int frame = 0; frame < 4; ++frame) draw(picture);
        for (const auto& r : rows) {
            SCOPED_TRACE(r.name);
            // Two frames of each state: the tracker alternates between fitting a frame and carrying
            // the fit over, so the measured frames are both of the same kind.
            ASSERT_EQ(evaluate(r.off), "ok");
            draw(picture);
            const cv::Mat off = draw(picture);
            ASSERT_EQ(evaluate(r.on), "ok");
            draw(picture);
            const cv::Mat on = draw(picture);
            ASSERT_EQ(evaluate(r.off), "ok");
            const change inside = difference(on, off, r.region(size, lms));
            const change out = difference(on, off, outside);
            std::printf("%s %s: %.1f levels inside, %.2f (largest %.0f) outside the face\n", name, r.name, inside.mean,
                        out.mean, out.largest);
            if (r.off_is_camera) {
                EXPECT_LE(difference(off, camera, everywhere).largest, 1.0);
            }
            if (r.inside > 0) {
                EXPECT_GT(inside.mean, r.inside);
            } else {
                // The same draw: what differs is the tracker's fit of the two frames (up to about 3
                // levels measured), well below what another blush picture changes.
                EXPECT_LE(inside.mean, 5.0);
            }
            EXPECT_LE(out.largest, 1.0);
        }
        ASSERT_EQ(evaluate("Lips.clear(); Makeup.blushes('blush/blush_default.ktx')"), "ok");
    }
}

// The flare is fixed on the face: on a still face, frames of the same kind (the tracker alternates
// between fitting a frame and carrying the fit over) show it in the same place and brightness. The
// fit's own wobble moves the iris by about 0.4 levels on average (measured); the flare at 0.5 adds
// over 6 levels there (the table above), so a flare that flickered would show far above the bound.
TEST_F(makeup_face_gl_test, the_flare_stays_still_on_a_still_face) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    const canvas picture(still.rgb, still.width, still.height);
    const auto lms = tracked_landmarks(picture);
    ASSERT_EQ(lms.size(), 136u) << "the tracker found no face";
    start(picture.side);
    ASSERT_EQ(evaluate("Eyes.flare(1)"), "ok");
    for (int frame = 0; frame < 6; ++frame) draw(picture);
    std::vector<cv::Mat> frames;
    for (int frame = 0; frame < 6; ++frame) frames.push_back(draw(picture));
    const cv::Mat iris = eyes_middle(cv::Size(picture.side, picture.side), lms);
    for (int frame = 2; frame < 6; ++frame) {
        const change moved = difference(frames[std::size_t(frame)], frames[std::size_t(frame - 2)], iris);
        std::printf("frame %d against %d: %.2f levels on the iris, largest %.0f\n", frame, frame - 2, moved.mean,
                    moved.largest);
        EXPECT_LE(moved.mean, 1.5);
    }
}

// A picture without a face: the frame is the camera through the colour filter whatever the face
// settings say, and frames after the first log no warning.
TEST_F(makeup_face_gl_test, without_a_face_the_frame_is_the_camera_and_the_filter) {
    VNT_FACELESS_STILL_OR_SKIP(still, "coffee");
    const canvas picture(still.rgb, still.width, still.height);
    start(picture.side);
    const cv::Mat camera = picture.mat();
    const cv::Mat everywhere(cv::Size(picture.side, picture.side), CV_8U, cv::Scalar(255));
    ASSERT_EQ(evaluate("Filter.set('luts/mono.png'); Filter.strength(1)"), "ok");
    const cv::Mat filtered = draw(picture);
    EXPECT_GT(difference(filtered, camera, everywhere).mean, 5.0) << "the filter changes the picture";
    ASSERT_EQ(evaluate("Lips.matt('0.8 0.1 0.2 0.5'); Makeup.blushes('0.7 0.1 0.2 0.5')"), "ok");
    draw(picture);
    vnt::test::log_recording log(vnt::severity_level::warning);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_LE(difference(draw(picture), filtered, everywhere).largest, 0.0);
    }
    for (const auto& entry : log.entries()) ADD_FAILURE() << "a log line per frame: " << entry.line;
}

// The face networks run only while a face layer draws: with the colour filter alone (Glimmerly's
// start) nobody reads the tracked faces and the face trackers are out of the scene (the engine
// tracks faces for the trackers in the scene); the first layer switched on brings them back and
// draws on the face, and with every layer off again they leave and the frame is the filtered
// camera once more.
TEST_F(makeup_face_gl_test, the_face_is_tracked_only_while_a_face_layer_draws) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    const canvas picture(still.rgb, still.width, still.height);
    const auto lms = tracked_landmarks(picture);
    ASSERT_EQ(lms.size(), 136u) << "the tracker found no face";
    const cv::Size size(picture.side, picture.side);
    const cv::Mat everywhere(size, CV_8U, cv::Scalar(255));
    start(picture.side);
    const std::string faces_in_scene = "var root = vnt.scene.getRoot(); var n = ['face0', 'face1'].filter("
                                       "function (f) { return root.findChildByName(f) !== null; }).length; ";
    ASSERT_EQ(evaluate("Filter.set('luts/warm.png'); Filter.strength(1)"), "ok");
    cv::Mat filtered;
    for (int frame = 0; frame < 3; ++frame) filtered = draw(picture);
    EXPECT_EQ(evaluate(faces_in_scene + "if (n !== 0) throw n"), "ok");

    ASSERT_EQ(evaluate("Lips.matt('0.8 0.1 0.2 0.8')"), "ok");
    EXPECT_EQ(evaluate(faces_in_scene + "if (n !== 2) throw n"), "ok");
    cv::Mat lips;
    for (int frame = 0; frame < 3; ++frame) lips = draw(picture);
    EXPECT_GT(difference(lips, filtered, lips_region(size, lms)).mean, 10.0) << "the lipstick is not drawn";
    EXPECT_LE(difference(lips, filtered, outside_face(size, lms)).largest, 1.0);

    ASSERT_EQ(evaluate("Lips.clear()"), "ok");
    EXPECT_EQ(evaluate(faces_in_scene + "if (n !== 0) throw n"), "ok");
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_LE(difference(draw(picture), filtered, everywhere).largest, 0.0);
    }
}

// A lipstick type the effect has no look for draws as matt and says so once, however often it is
// set; the types it draws, and amount 0, say nothing.
TEST_F(makeup_face_gl_test, a_lipstick_type_without_a_look_says_once_that_it_draws_as_matt) {
    start(64);
    vnt::test::log_recording log(vnt::severity_level::info);
    for (const char* calls :
         {"Lips.shiny('0.8 0.1 0.2 0')", "Lips.matt('0.8 0.1 0.2 0.5')", "Lips.satin('0.8 0.1 0.2 0.5')",
          "Lips.glossy('0.8 0.1 0.2 0.5')", "Lips.shiny('0.8 0.1 0.2 0.5')", "Lips.shiny('0.8 0.1 0.2 0.4')",
          "Lips.toString('0.8 0.1 0.2 0.5')", "Lips.shiny('0.8 0.1 0.2 0.5')"})
        ASSERT_EQ(evaluate(calls), "ok") << calls;
    std::vector<std::string> lines;
    for (const auto& entry : log.entries("SceneApi")) lines.push_back(vnt::test::log_recording::text(entry));
    EXPECT_EQ(lines, (std::vector<std::string>{"Lips.shiny: this lipstick type is drawn as matt",
                                               "Lips.toString: this lipstick type is drawn as matt"}));
}

// Two stills side by side (top aligned, black below the lower one), as RGB.
struct pair_of_stills {
    std::vector<std::uint8_t> rgb;
    int width = 0, height = 0;
};
pair_of_stills side_by_side(const vnt::test::face_still& left, const vnt::test::face_still& right) {
    pair_of_stills out;
    out.width = left.width + right.width;
    out.height = std::max(left.height, right.height);
    out.rgb.assign(std::size_t(out.width) * std::size_t(out.height) * 3, 0);
    for (const auto& [still, x0] : {std::pair{&left, 0}, std::pair{&right, left.width}})
        for (int y = 0; y < still->height; ++y)
            std::memcpy(&out.rgb[(std::size_t(y) * std::size_t(out.width) + std::size_t(x0)) * 3],
                        &still->rgb[std::size_t(y) * std::size_t(still->width) * 3], std::size_t(still->width) * 3);
    return out;
}

// The landmarks moved right by `dx` pixels, or mirrored left to right in a picture `side` wide.
std::vector<float> shifted(std::vector<float> lms, float dx) {
    for (std::size_t i = 0; i < lms.size(); i += 2) lms[i] += dx;
    return lms;
}
std::vector<float> mirrored(std::vector<float> lms, int side) {
    for (std::size_t i = 0; i < lms.size(); i += 2) lms[i] = float(side - 1) - lms[i];
    return lms;
}

// Everyday blush is a soft sweep along each cheekbone, not a round stamp: at 0.5 the change on each
// cheek (either side of the nose) spreads along an axis at least 1.5 times as long as across it (the
// square root of its weighted moments' ratio), rising outwards towards the temple at 10 to 60 degrees,
// and stays sheer (its strongest pixel changes by at most 25 levels, the mean of the channels).
TEST_F(makeup_face_gl_test, the_blush_sweeps_softly_along_the_cheekbones) {
    for (const char* name : {"grace_hopper", "astronaut"}) {
        SCOPED_TRACE(name);
        VNT_FACE_STILL_OR_SKIP(still, name);
        const canvas picture(still.rgb, still.width, still.height);
        const auto lms = tracked_landmarks(picture);
        ASSERT_EQ(lms.size(), 136u) << "the tracker found no face";
        const auto [off, on] =
            off_and_on(picture, "Makeup.blushes('0.7 0.1 0.2 0')", "Makeup.blushes('0.7 0.1 0.2 0.5')");
        const cv::Mat change = change_map(on, off) / 3;
        double strongest = 0;
        cv::minMaxLoc(change, nullptr, &strongest);
        const double middle = landmark(lms, 30).x;
        for (const bool left : {true, false}) {
            double sum = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
            for (int y = 0; y < change.rows; ++y)
                for (int x = 0; x < change.cols; ++x) {
                    const double w = change.at<float>(y, x);
                    if (w <= 0 || (x < middle) != left) continue;
                    sum += w, sx += w * x, sy += w * y, sxx += w * x * x, syy += w * y * y, sxy += w * x * y;
                }
            ASSERT_GT(sum, 0.0) << "no blush on this cheek";
            const double mx = sx / sum, my = sy / sum;
            const double cxx = sxx / sum - mx * mx, cyy = syy / sum - my * my, cxy = sxy / sum - mx * my;
            const double spread = std::sqrt(0.25 * (cxx - cyy) * (cxx - cyy) + cxy * cxy);
            const double along = 0.5 * (cxx + cyy) + spread, across = 0.5 * (cxx + cyy) - spread;
            // The long axis' angle above the horizontal, measured outwards from the nose (the picture's
            // y grows downwards).
            const double angle = 0.5 * std::atan2(2 * cxy, cxx - cyy) * 180.0 / CV_PI;
            const double rising = left ? angle : -angle;
            std::printf("%s, %s cheek: %.2f times as long as wide, rising at %.0f degrees, strongest %.0f levels\n",
                        name, left ? "left" : "right", std::sqrt(along / std::max(across, 1e-9)), rising, strongest);
            EXPECT_GE(std::sqrt(along / std::max(across, 1e-9)), 1.5) << "the blush is a round patch";
            EXPECT_GE(rising, 10.0) << "the blush does not rise towards the temple";
            EXPECT_LE(rising, 60.0);
        }
        EXPECT_LE(strongest, 25.0) << "everyday blush is not sheer";
    }
}

// The lip tints leave no dark dot where the fitted face mesh folds over itself (the lips' corners of a
// smile, where a triangle turned over would tint its pixels a second time): at 0.5 every pixel the
// tint changes by more than 10 levels changes by at most 1.45 times the most any of its 8 neighbours
// changes (a soft band has a neighbour that changes as much; a dot stands out).
TEST_F(makeup_face_gl_test, the_lip_tints_leave_no_dark_dot) {
    struct row {
        const char* name;
        const char* on;
        const char* off;
    };
    const std::vector<row> rows = {
        {"liner", "LipsLiner.color('0.552941 0 0 0.5')", "LipsLiner.color('0.552941 0 0 0')"},
        {"lipstick", "Lips.matt('0.847059 0.431373 0.498039 0.5')", "Lips.matt('0.847059 0.431373 0.498039 0')"},
    };
    for (const char* name : {"astronaut", "grace_hopper"}) {
        SCOPED_TRACE(name);
        VNT_FACE_STILL_OR_SKIP(still, name);
        const canvas picture(still.rgb, still.width, still.height);
        for (const row& r : rows) {
            SCOPED_TRACE(r.name);
            const auto [off, on] = off_and_on(picture, r.off, r.on);
            const cv::Mat change = change_map(on, off) / 3;
            cv::Mat around;
            cv::Mat ring = cv::Mat::ones(3, 3, CV_8U);
            ring.at<uchar>(1, 1) = 0;
            cv::dilate(change, around, ring);
            double worst = 0;
            for (int y = 0; y < change.rows; ++y)
                for (int x = 0; x < change.cols; ++x) {
                    const float c = change.at<float>(y, x);
                    if (c > 10.f) worst = std::max(worst, double(c) / std::max(1.0, double(around.at<float>(y, x))));
                }
            std::printf("%s, %s: a pixel changes by at most %.2f times its neighbours' most\n", name, r.name, worst);
            EXPECT_LE(worst, 1.45) << "a dot stands out of the tint";
        }
    }
}

// The blush at 0.5 against 0 in one frame: the mean change inside the cheeks of each face, and the
// largest change outside every face.
struct blush_change {
    std::vector<double> cheeks;
    double outside = 0;
};

// With a second face in the picture the settings reach both faces: the blush lands on the cheeks of
// each, and nothing changes outside them.
TEST_F(makeup_face_gl_test, the_settings_reach_every_tracked_face) {
    std::string missing;
    const auto grace = vnt::test::load_face_still("grace_hopper", missing);
    const auto astronaut = vnt::test::load_face_still("astronaut", missing);
    if (!grace || !astronaut) {
        if (vnt::test::test_data_required()) FAIL() << missing << " (VNT_REQUIRE_TEST_DATA=1)";
        GTEST_SKIP() << missing;
    }
    const auto both = side_by_side(*grace, *astronaut);
    const canvas picture(both.rgb, both.width, both.height);
    // Each face's landmarks from its still alone, at its place in the pair.
    const auto left = tracked_landmarks(canvas(grace->rgb, grace->width, grace->height));
    const auto right =
        shifted(tracked_landmarks(canvas(astronaut->rgb, astronaut->width, astronaut->height)), float(grace->width));
    ASSERT_EQ(left.size(), 136u);
    ASSERT_EQ(right.size(), 136u);
    start(picture.side);
    const cv::Size size(picture.side, picture.side);
    for (int frame = 0; frame < 4; ++frame) draw(picture);
    ASSERT_EQ(evaluate("Makeup.blushes('0.7 0.1 0.2 0')"), "ok");
    draw(picture);
    const cv::Mat off = draw(picture);
    ASSERT_EQ(evaluate("Makeup.blushes('0.7 0.1 0.2 0.5')"), "ok");
    draw(picture);
    const cv::Mat on = draw(picture);
    cv::Mat outside;
    cv::bitwise_and(outside_face(size, left), outside_face(size, right), outside);
    for (const auto& [name, lms] : {std::pair{"left face", &left}, std::pair{"right face", &right}}) {
        SCOPED_TRACE(name);
        const change cheeks = difference(on, off, cheeks_region(size, *lms));
        std::printf("two faces, %s: %.1f levels on the cheeks\n", name, cheeks.mean);
        EXPECT_GT(cheeks.mean, 8.0);
    }
    EXPECT_LE(difference(on, off, outside).largest, 1.0);
}

// The eye draws reach the second face too: each of the three (the multiplying, the screening and
// the lashes) changes its region on both faces of the pair.
TEST_F(makeup_face_gl_test, the_eye_layers_reach_every_tracked_face) {
    std::string missing;
    const auto grace = vnt::test::load_face_still("grace_hopper", missing);
    const auto astronaut = vnt::test::load_face_still("astronaut", missing);
    if (!grace || !astronaut) {
        if (vnt::test::test_data_required()) FAIL() << missing << " (VNT_REQUIRE_TEST_DATA=1)";
        GTEST_SKIP() << missing;
    }
    const auto both = side_by_side(*grace, *astronaut);
    const canvas picture(both.rgb, both.width, both.height);
    const auto left = tracked_landmarks(canvas(grace->rgb, grace->width, grace->height));
    const auto right =
        shifted(tracked_landmarks(canvas(astronaut->rgb, astronaut->width, astronaut->height)), float(grace->width));
    ASSERT_EQ(left.size(), 136u);
    ASSERT_EQ(right.size(), 136u);
    start(picture.side);
    const cv::Size size(picture.side, picture.side);
    cv::Mat outside;
    cv::bitwise_and(outside_face(size, left), outside_face(size, right), outside);
    for (int frame = 0; frame < 4; ++frame) draw(picture);
    struct row {
        const char* on;
        const char* off;
        cv::Mat (*region)(cv::Size, const std::vector<float>&);
    };
    for (const auto& r :
         {row{"Eyes.color('0.1 0.4 0.8 0.5')", "Eyes.color('0.1 0.4 0.8 0')", iris_region},
          row{"Makeup.eyeliner('0.1 0.05 0.05 0.5')", "Makeup.eyeliner('0.1 0.05 0.05 0')", eyeliner_region},
          row{"Makeup.lashes('0.05 0.05 0.05 0.5')", "Makeup.lashes('0.05 0.05 0.05 0')", eyeliner_region}}) {
        SCOPED_TRACE(r.on);
        ASSERT_EQ(evaluate(r.off), "ok");
        draw(picture);
        const cv::Mat off = draw(picture);
        ASSERT_EQ(evaluate(r.on), "ok");
        draw(picture);
        const cv::Mat on = draw(picture);
        ASSERT_EQ(evaluate(r.off), "ok");
        for (const auto& [name, lms] : {std::pair{"left face", &left}, std::pair{"right face", &right}}) {
            SCOPED_TRACE(name);
            const change inside = difference(on, off, r.region(size, *lms));
            std::printf("two faces, %s, %s: %.1f levels inside\n", name, r.on, inside.mean);
            EXPECT_GT(inside.mean, 6.0);
        }
        EXPECT_LE(difference(on, off, outside).largest, 1.0);
    }
}

// The camera asks for its picture mirrored (Glimmerly's "mirror" setting) or not: the face layers
// follow the picture the user sees, so the blush lies on the cheeks of the mirrored face and not
// where the unmirrored face's cheeks were.
TEST_F(makeup_face_gl_test, the_layers_follow_the_mirrored_picture) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    canvas picture(still.rgb, still.width, still.height);
    const auto lms = tracked_landmarks(picture);
    ASSERT_EQ(lms.size(), 136u);
    const cv::Size size(picture.side, picture.side);
    for (const bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirrored" : "not mirrored");
        picture.mirrored = mirror;
        const auto [off, on] =
            off_and_on(picture, "Makeup.blushes('0.7 0.1 0.2 0')", "Makeup.blushes('0.7 0.1 0.2 0.5')");
        // The frame itself is mirrored as asked: the still's left edge is on the right.
        cv::Mat camera = picture.mat();
        if (mirror) cv::flip(camera, camera, 1);
        EXPECT_LE(difference(off, camera, cv::Mat(size, CV_8U, cv::Scalar(255))).largest, 1.0);
        const auto seen = mirror ? mirrored(lms, picture.side) : lms;
        const auto other = mirror ? lms : mirrored(lms, picture.side);
        // Where the cheeks are in the frame, and where they would be in the other picture (the
        // parts of those discs away from the seen cheeks): drawn there, the blush would change
        // them by about as much as the seen cheeks.
        cv::Mat near_seen, elsewhere;
        cv::dilate(cheeks_region(size, seen), near_seen, cv::Mat(), cv::Point(-1, -1), picture.side / 50);
        cv::bitwise_and(cheeks_region(size, other), ~near_seen, elsewhere);
        ASSERT_GT(cv::countNonZero(elsewhere), 1000);
        const change cheeks = difference(on, off, cheeks_region(size, seen));
        const change wrong = difference(on, off, elsewhere);
        std::printf("%s: %.1f levels on the cheeks, %.2f (largest %.0f) on the other side\n",
                    mirror ? "mirrored" : "not mirrored", cheeks.mean, wrong.mean, wrong.largest);
        EXPECT_GT(cheeks.mean, 8.0);
        // The blush picture's soft edge may reach a few pixels there (a level or two).
        EXPECT_LT(wrong.mean, 2.0);
    }
}

// Where the landmarks of `before` lie in `after`: each found as the shift (within `search` pixels,
// to a quarter pixel) that best matches the grey patch around it, the picture's own texture. This
// follows what a warp did to each feature of the picture.
std::vector<float> followed_landmarks(const cv::Mat& before, const cv::Mat& after, const std::vector<float>& lms) {
    constexpr int half = 10, search = 16, fine = 4;
    cv::Mat a, b;
    cv::cvtColor(before, a, cv::COLOR_RGBA2GRAY);
    cv::cvtColor(after, b, cv::COLOR_RGBA2GRAY);
    cv::resize(a, a, cv::Size(), fine, fine, cv::INTER_CUBIC);
    cv::resize(b, b, cv::Size(), fine, fine, cv::INTER_CUBIC);
    std::vector<float> moved = lms;
    for (std::size_t k = 0; k < lms.size() / 2; ++k) {
        const int x = int(std::lround(lms[2 * k] * fine)), y = int(std::lround(lms[2 * k + 1] * fine));
        const cv::Rect patch(x - half * fine, y - half * fine, 2 * half * fine + 1, 2 * half * fine + 1);
        const cv::Rect area =
            patch + cv::Size(2 * search * fine, 2 * search * fine) - cv::Point(search * fine, search * fine);
        if ((area & cv::Rect(0, 0, a.cols, a.rows)) != area) continue;
        cv::Mat score;
        cv::matchTemplate(b(area), a(patch), score, cv::TM_SQDIFF);
        cv::Point best;
        cv::minMaxLoc(score, nullptr, nullptr, &best, nullptr);
        moved[2 * k] += float(best.x - search * fine) / float(fine);
        moved[2 * k + 1] += float(best.y - search * fine) / float(fine);
    }
    return moved;
}

// The face shape on grace_hopper: for each group one field at +1 and at -1 against 0 moves its
// feature, as followed on the drawn picture from the tracker's landmarks of the still, the way the
// field's name says by more than `least` pixels; at 0 the picture is the camera. Features: jaw width
// (landmarks 4 to 12), nose width (31 to 35), the distance between the eye centres, the brows'
// height over the eyes, the mouth width (48 to 54). Measured: 1.1 to 5 pixels each way, the jaw 30
// (15 on each side, so the patches are looked for up to 16 pixels away); the tracker's fit of the
// drawn frames moves the followed features by up to about 0.3 pixels from run to run.
double jaw_width(const std::vector<float>& lms) { return cv::norm(landmark(lms, 4) - landmark(lms, 12)); }
double nose_width(const std::vector<float>& lms) { return cv::norm(landmark(lms, 31) - landmark(lms, 35)); }
cv::Point2f mean_of(const std::vector<float>& lms, int first, int last) {
    cv::Point2f sum(0, 0);
    for (int k = first; k <= last; ++k) sum += landmark(lms, k);
    return sum * (1.f / float(last - first + 1));
}
double eye_distance(const std::vector<float>& lms) { return cv::norm(mean_of(lms, 36, 41) - mean_of(lms, 42, 47)); }
double brow_height(const std::vector<float>& lms) { return double(mean_of(lms, 36, 47).y - mean_of(lms, 17, 26).y); }
double mouth_width(const std::vector<float>& lms) { return cv::norm(landmark(lms, 48) - landmark(lms, 54)); }

// The names of the pipelines the last frame drew with.
std::vector<std::string> drawn_pipelines(const std::shared_ptr<vnt::interfaces::effect_player>& host) {
    auto* manager = dynamic_cast<vnt::effect_manager*>(host->effect_manager().get());
    auto context = manager ? manager->current_effect_context() : nullptr;
    auto* s = context ? dynamic_cast<vnt::scene*>(context->scene().get()) : nullptr;
    auto* engine = s ? dynamic_cast<vnt::fxr_render_engine*>(s->get_render_engine()) : nullptr;
    if (!engine) return {"no render engine"};
    const auto& shaders = engine->get_assets_builder().get_resources().shaders_;
    std::vector<std::string> names;
    for (const auto& c : engine->get_commands())
        if (c.kind_ == ::fxr::command_kind::draw && c.pipeline_ < shaders.size())
            names.push_back(shaders[c.pipeline_].name_);
    return names;
}

TEST_F(makeup_face_gl_test, each_face_shape_group_moves_its_feature_the_way_its_name_says) {
    struct row {
        const char* group;
        const char* field;
        double (*feature)(const std::vector<float>&);
        double least; // pixels; below 0 the feature shrinks at +1 (narrowing)
    };
    const std::vector<row> rows = {
        {"face", "narrowing", jaw_width, -0.5}, {"nose", "width", nose_width, 0.5},
        {"eyes", "spacing", eye_distance, 0.5}, {"eyebrows", "height", brow_height, 0.5},
        {"lips", "size", mouth_width, 0.5},
    };
    std::string missing;
    const auto still = vnt::test::load_face_still("grace_hopper", missing);
    if (!still) {
        if (vnt::test::test_data_required()) FAIL() << missing << " (VNT_REQUIRE_TEST_DATA=1)";
        GTEST_SKIP() << missing;
    }
    const canvas picture(still->rgb, still->width, still->height);
    const auto lms = tracked_landmarks(picture);
    ASSERT_EQ(lms.size(), 136u) << "the tracker found no face";
    start(picture.side);
    const cv::Mat camera = picture.mat();
    const cv::Mat everywhere(cv::Size(picture.side, picture.side), CV_8U, cv::Scalar(255));
    for (int frame = 0; frame < 4; ++frame) draw(picture);
    const auto drawn = [&](const std::string& calls) {
        EXPECT_EQ(evaluate(calls), "ok") << calls;
        draw(picture);
        return draw(picture);
    };
    // With the face tracked and every field 0 the frame has no warp and no auto-morph pass; one
    // field brings the warp's application but no auto-morph pass (the mesh morphs read the face's
    // deformation from a stream filled on the CPU).
    const auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const char* name :
         {"vnt_shaders/vnt/lib/auto_morph", "vnt_shaders/vnt/lib/auto_morph_fisheye", "morph_builder::APPLY_SHADER"})
        EXPECT_FALSE(has(drawn_pipelines(host), name)) << name;
    drawn("FaceMorph.eyes({spacing: 1})");
    EXPECT_FALSE(has(drawn_pipelines(host), "vnt_shaders/vnt/lib/auto_morph_fisheye"));
    EXPECT_TRUE(has(drawn_pipelines(host), "morph_builder::APPLY_SHADER"));
    EXPECT_FALSE(has(drawn_pipelines(host), "vnt_shaders/vnt/lib/auto_morph"));
    drawn("FaceMorph.eyes({spacing: 0})");
    EXPECT_FALSE(has(drawn_pipelines(host), "morph_builder::APPLY_SHADER"));
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.group) + "." + r.field);
        const auto call = [&](double v) {
            return std::string("FaceMorph.") + r.group + "({" + r.field + ": " + std::to_string(v) + "})";
        };
        const cv::Mat zero = drawn(call(0));
        EXPECT_LE(difference(zero, camera, everywhere).largest, 1.0) << "0 leaves the picture as it is";
        const double base = r.feature(lms);
        const double up = r.feature(followed_landmarks(zero, drawn(call(1)), lms));
        const double down = r.feature(followed_landmarks(zero, drawn(call(-1)), lms));
        const double still_base = r.feature(followed_landmarks(zero, zero, lms));
        std::printf("%s.%s: %.2f at -1, %.2f at 0, %.2f at +1 pixels\n", r.group, r.field, down, base, up);
        EXPECT_EQ(still_base, base);
        const double sign = r.least > 0 ? 1.0 : -1.0, least = std::fabs(r.least);
        EXPECT_GT(sign * (up - base), least);
        EXPECT_GT(sign * (base - down), least);
        ASSERT_EQ(evaluate(call(0)), "ok");
    }
}

// The current effect's render engine, or null.
vnt::fxr_render_engine* render_engine(const std::shared_ptr<vnt::interfaces::effect_player>& host) {
    auto* manager = dynamic_cast<vnt::effect_manager*>(host->effect_manager().get());
    auto context = manager ? manager->current_effect_context() : nullptr;
    auto* s = context ? dynamic_cast<vnt::scene*>(context->scene().get()) : nullptr;
    return s ? dynamic_cast<vnt::fxr_render_engine*>(s->get_render_engine()) : nullptr;
}

// The scissor boxes of the last frame's draws by the shaders `names` (by default the morph
// application's: the apply shader's draw and the copy back, a blit, named "copy back" here), in
// pixels of a `side` x `side` frame: (x0, y0, x1, y1) from the top left; none drawn gives an empty
// list.
std::vector<cv::Rect> morph_application_boxes(const std::shared_ptr<vnt::interfaces::effect_player>& host, int side,
                                              const std::vector<std::string>& names = {"morph_builder::APPLY_SHADER",
                                                                                       "copy back"}) {
    auto* engine = render_engine(host);
    std::vector<cv::Rect> boxes;
    if (!engine) return boxes;
    const auto& shaders = engine->get_assets_builder().get_resources().shaders_;
    for (const auto& c : engine->get_commands()) {
        const bool blit = c.kind_ == ::fxr::command_kind::blit;
        if (!blit && (c.kind_ != ::fxr::command_kind::draw || c.pipeline_ >= shaders.size())) continue;
        const std::string name = blit ? "copy back" : shaders[c.pipeline_].name_;
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        const float* b = c.scissor_;
        if (b[2] <= b[0] || b[3] <= b[1]) {
            boxes.emplace_back(0, 0, side, side);
            continue;
        }
        const int x0 = int(std::floor(b[0] * float(side))), x1 = int(std::ceil(b[2] * float(side)));
        const int y0 = side - int(std::ceil(b[3] * float(side))), y1 = side - int(std::floor(b[1] * float(side)));
        boxes.emplace_back(x0, y0, x1 - x0, y1 - y0);
    }
    return boxes;
}

// All 37 face-shape fields at v (the benchmark's "all fields" case at another amount).
std::string all_shape_fields(int v) {
    std::string calls =
        "FaceMorph.face({narrowing: V, v_shape: V, cheekbones_narrowing: V, cheeks_narrowing: V, "
        "jaw_narrowing: V, chin_shortening: V, chin_narrowing: V, sunken_cheeks: V, "
        "cheeks_jaw_narrowing: V, jaw_wide_thin: V, chin: V, forehead: V}); "
        "FaceMorph.nose({width: V, length: V, tip_width: V, down_up: V, sellion: V}); "
        "FaceMorph.eyes({rounding: V, enlargement: V, height: V, spacing: V, squint: V, "
        "lower_eyelid_pos: V, lower_eyelid_size: V, down: V, eyelid_upper: V, eyelid_lower: V}); "
        "FaceMorph.eyebrows({spacing: V, height: V, bend: V}); "
        "FaceMorph.lips({size: V, height: V, thickness: V, smile: V, shape: V, mouth_size: V, sharp: V})";
    for (std::size_t at = calls.find('V'); at != std::string::npos; at = calls.find('V', at))
        calls.replace(at, 1, std::to_string(v));
    return calls;
}

// The face shape's application covers only the face: with every field at +1 and at -1, on the still
// and on the still moved so that the face touches the frame's left edge, the morph application draws
// over a box around the face, not the whole frame, and the picture equals the application over the
// whole frame within 1 level (outside the box it is the camera).
TEST_F(makeup_face_gl_test, face_shape_is_applied_over_the_face_only_and_looks_the_same) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    const canvas centred(still.rgb, still.width, still.height);
    const auto lms = tracked_landmarks(centred);
    ASSERT_EQ(lms.size(), 136u) << "the tracker found no face";
    float left = lms[0];
    for (std::size_t k = 0; k < 68; ++k) left = std::min(left, lms[2 * k]);
    // The same still moved left until its leftmost landmark is 6 pixels from the edge.
    const int shift = std::max(0, int(left) - 6);
    std::vector<std::uint8_t> moved(still.rgb.size(), 0);
    for (int y = 0; y < still.height; ++y)
        std::memcpy(&moved[std::size_t(y) * std::size_t(still.width) * 3],
                    &still.rgb[(std::size_t(y) * std::size_t(still.width) + std::size_t(shift)) * 3],
                    std::size_t(still.width - shift) * 3);
    const canvas at_edge(moved, still.width, still.height);
    const auto all_fields = all_shape_fields;
    for (const canvas* picture : {&centred, &at_edge}) {
        SCOPED_TRACE(picture == &centred ? "centred" : "at the left edge");
        start(picture->side);
        const int side = picture->side;
        ASSERT_EQ(tracked_landmarks(*picture).size(), 136u) << "the tracker found no face";
        for (int frame = 0; frame < 4; ++frame) draw(*picture);
        const cv::Mat camera = picture->mat();
        for (int v : {1, -1}) {
            SCOPED_TRACE(v);
            ASSERT_EQ(evaluate(all_fields(v)), "ok");
            draw(*picture);
            const cv::Mat limited = draw(*picture);
            const auto boxes = morph_application_boxes(host, side);
            const auto blurs = morph_application_boxes(
                host, side, {"morph_builder::HORIZONTAL_BLUR_SHADER", "morph_builder::VERTICAL_BLUR_SHADER"});
            vnt::morph_draw_commands_encoder::limit_application_to_warp_area(false);
            draw(*picture);
            const cv::Mat whole = draw(*picture);
            vnt::morph_draw_commands_encoder::limit_application_to_warp_area(true);
            ASSERT_EQ(boxes.size(), 2u) << "one apply and one copy back";
            const cv::Rect box = boxes[0];
            EXPECT_EQ(boxes[1], box);
            std::printf("%s at %+d: application over %dx%d at (%d, %d) of %dx%d\n",
                        picture == &centred ? "centred" : "at the edge", v, box.width, box.height, box.x, box.y, side,
                        side);
            // The face mesh's box, grown by the outline's skirt (30 mm) and the largest moves: on this
            // 600-pixel canvas with a 190-pixel face, 55 % of it.
            EXPECT_LT(double(box.area()), 0.6 * double(side) * double(side));
            // The field's blurs run over the application's box too (within a field texel of it).
            ASSERT_EQ(blurs.size(), 2u) << "one horizontal and one vertical blur";
            for (const cv::Rect& blur : blurs) {
                const int texel = side / 320 + 1;
                const cv::Rect grown(box.x - texel, box.y - texel, box.width + 2 * texel, box.height + 2 * texel);
                EXPECT_EQ(blur & grown, blur) << "blur box " << blur << " beyond the application's " << box;
            }
            if (picture == &at_edge) {
                EXPECT_EQ(box.x, 0) << "the box is cut at the frame edge";
            }
            const cv::Mat everywhere(cv::Size(side, side), CV_8U, cv::Scalar(255));
            // The whole-frame application changes nothing outside the box: the box holds every pixel
            // the warp moves.
            cv::Mat outside(cv::Size(side, side), CV_8U, cv::Scalar(255));
            outside(box & cv::Rect(0, 0, side, side)).setTo(0);
            EXPECT_LE(difference(whole, camera, outside).largest, 1.0);
            EXPECT_LE(difference(limited, camera, outside).largest, 1.0);
            // Inside, the two paths draw the same shader over the same pixels; the frames differ only
            // where the tracker's fit of the still moved by a fraction of a pixel between them (a few
            // hundred pixels on feature edges; measured means 0.005 to 0.04 levels).
            const change inside = difference(limited, whole, everywhere);
            std::printf("  against the whole-frame application: mean %.3f levels\n", inside.mean);
            EXPECT_LT(inside.mean, 0.5);
            // The warp really changed the face.
            EXPECT_GT(difference(limited, camera, everywhere).largest, 20.0);
        }
        ASSERT_EQ(evaluate(all_fields(0)), "ok");
    }
}

// The warp field is drawn single-sampled; drawn with 4 samples per texel instead, as it was, the
// warped picture is the same within the tracker's own jitter: with every field at +1 and at -1 and
// with the golden picture's settings, each in a player of its own for either field, the frames agree
// over the application's box within a tenth of a level on average, and under half a percent of its
// pixels (edges moved by a pixel) differ by more than 8 levels; two 4-sample players differ by 0.01 to
// 0.09 levels and 0.05 to 0.4 %: the blurs smooth the field's edges far more than its samples did.
TEST_F(makeup_face_gl_test, face_shape_drawn_single_sampled_looks_as_multisampled) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    const canvas picture(still.rgb, still.width, still.height);
    const int side = picture.side;
    const std::vector<std::string> settings = {
        all_shape_fields(1), all_shape_fields(-1),
        "FaceMorph.face({narrowing: 1, v_shape: 1, chin: 1}); FaceMorph.eyes({enlargement: 1}); "
        "FaceMorph.eyebrows({height: 1}); FaceMorph.nose({width: -1}); FaceMorph.lips({size: 1})"};
    struct drawn {
        cv::Mat frame;
        cv::Rect box;
    };
    const auto draw_with = [&](uint32_t samples, const std::string& calls) {
        vnt::morph_builder::set_field_samples(samples);
        start(side);
        vnt::morph_builder::set_field_samples(1);
        drawn d;
        if (evaluate(calls) != "ok") return d;
        for (int frame = 0; frame < 4; ++frame) d.frame = draw(picture);
        const auto boxes = morph_application_boxes(host, side);
        if (!boxes.empty()) d.box = boxes[0] & cv::Rect(0, 0, side, side);
        return d;
    };
    for (std::size_t k = 0; k < settings.size(); ++k) {
        SCOPED_TRACE(k);
        const drawn four = draw_with(4, settings[k]);
        const drawn again = draw_with(4, settings[k]);
        const drawn one = draw_with(1, settings[k]);
        ASSERT_FALSE(four.frame.empty() || one.frame.empty() || again.frame.empty()) << settings[k];
        ASSERT_GT(four.box.area(), 0) << "the warp is applied";
        cv::Mat box(cv::Size(side, side), CV_8U, cv::Scalar(0));
        box(four.box).setTo(255);
        const change single = difference(one.frame, four.frame, box);
        const change jitter = difference(again.frame, four.frame, box);
        // The share of the box's pixels that differ by more than 8 levels in a channel.
        const auto beyond = [&](const cv::Mat& a, const cv::Mat& b) {
            cv::Mat diff, rgb, most;
            cv::absdiff(a(four.box), b(four.box), diff);
            cv::cvtColor(diff, rgb, cv::COLOR_RGBA2RGB);
            std::vector<cv::Mat> channels;
            cv::split(rgb, channels);
            cv::max(channels[0], channels[1], most);
            cv::max(most, channels[2], most);
            return double(cv::countNonZero(most > 8)) / double(four.box.area());
        };
        const double single_beyond = beyond(one.frame, four.frame), jitter_beyond = beyond(again.frame, four.frame);
        std::printf("face shape %zu over %dx%d: single-sampled field against 4 samples: mean %.3f levels, %.3f %% "
                    "beyond 8; two 4-sample players: mean %.3f, %.3f %%\n",
                    k, four.box.width, four.box.height, single.mean, 100 * single_beyond, jitter.mean,
                    100 * jitter_beyond);
        EXPECT_LT(single.mean, 0.3);
        EXPECT_LT(single_beyond, 0.01);
        // The warp is there in both (a lost warp differs by up to 150 levels).
        EXPECT_GT(difference(one.frame, picture.mat(), box).largest, 20.0);
    }
}

// One picture per region of the face on grace_hopper, for review and drift: the face's box (from the
// tracker's landmarks, grown by a quarter) at half size against its golden picture. The tracker's
// fit differs slightly from process to process (its refinement draws a small random perturbation),
// which moves the layers' edges by a pixel or so: the tolerance takes that and still catches a layer
// that is lost, moved or drawn in another colour.
TEST_F(makeup_face_gl_test, each_region_matches_its_golden_picture) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    const canvas picture(still.rgb, still.width, still.height);
    const auto lms = tracked_landmarks(picture);
    ASSERT_EQ(lms.size(), 136u) << "the tracker found no face";
    std::vector<cv::Point> points;
    for (std::size_t k = 0; k < 68; ++k) points.emplace_back(int(lms[2 * k]), int(lms[2 * k + 1]));
    cv::Rect box = cv::boundingRect(points);
    const int grow = box.width / 4;
    box = cv::Rect(box.x - grow, box.y - 2 * grow, box.width + 2 * grow, box.height + 3 * grow) &
          cv::Rect(0, 0, picture.side, picture.side);
    // Tolerances: about three times the largest difference between three processes for the layers
    // (3 levels), twice for the skin (14, the softening's edges) and the warps, which move edges (up
    // to 26 levels on a few pixels); a lost warp differs by up to 150.
    struct row {
        const char* name;
        const char* calls;
        int tolerance = 10;
    };
    const std::vector<row> rows = {
        {"makeup_lips", "Lips.glossy('0.8 0.1 0.3 0.8'); LipsLiner.color('0.5 0 0.1 0.6')"},
        {"makeup_skin",
         "Skin.softening(0.8); Skin.color('0.95 0.8 0.65 0.4'); Makeup.highlighter('1 0.95 0.9 0.6'); "
         "Makeup.contour('0.45 0.3 0.25 0.6'); Softlight.strength(0.6); Teeth.whitening(0.8)",
         30},
        {"makeup_cheeks", "Makeup.blushes('blush/blush_soft.ktx'); Makeup.blushes('0.85 0.25 0.35 0.8')"},
        {"makeup_eyes", "Makeup.eyeliner('0.05 0.05 0.1 0.9'); Makeup.eyeshadow('0.5 0.2 0.6 0.6'); "
                        "Makeup.lashes('0 0 0 0.9'); Eyes.color('0.2 0.5 0.9 0.7'); Eyes.whitening(0.5); "
                        "Brows.color('0.25 0.15 0.1 0.6')"},
        {"makeup_shape",
         "FaceMorph.face({narrowing: 1, v_shape: 1, chin: 1}); FaceMorph.eyes({enlargement: 1}); "
         "FaceMorph.eyebrows({height: 1}); "
         "FaceMorph.nose({width: -1}); FaceMorph.lips({size: 1})",
         50},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        start(picture.side);
        ASSERT_EQ(evaluate(r.calls), "ok");
        cv::Mat frame;
        for (int i = 0; i < 3; ++i) frame = draw(picture);
        cv::Mat face;
        cv::resize(frame(box), face, cv::Size(box.width / 2, box.height / 2), 0, 0, cv::INTER_AREA);
        vnt::test::expect_image_near(face.data, face.cols, face.rows, std::string("expected/") + r.name + ".png",
                                     r.tolerance);
    }
}

// The lip layers on an open smile, for review: the astronaut's mouth (drawn twice as large, as a face
// in a camera frame) with a lipstick, the liner and teeth whitening, against its golden picture at
// half size with the region goldens' tolerance (the fit's process-to-process wobble moves edges by a
// pixel).
TEST_F(makeup_face_gl_test, the_lips_of_an_open_smile_match_their_golden_picture) {
    VNT_FACE_STILL_OR_SKIP(still, "astronaut");
    cv::Mat rgb(still.height, still.width, CV_8UC3, const_cast<std::uint8_t*>(still.rgb.data()));
    cv::resize(rgb, rgb, cv::Size(), 2, 2, cv::INTER_CUBIC);
    const canvas picture(std::vector<std::uint8_t>(rgb.data, rgb.data + rgb.total() * 3), rgb.cols, rgb.rows);
    const auto lms = tracked_landmarks(picture);
    ASSERT_EQ(lms.size(), 136u) << "the tracker found no face";
    cv::Rect box = cv::boundingRect(polygon(lms, 48, 59));
    box = cv::Rect(box.x - box.width / 3, box.y - box.height, box.width * 5 / 3, box.height * 3) &
          cv::Rect(0, 0, picture.side, picture.side);
    start(picture.side);
    ASSERT_EQ(evaluate("Lips.satin('0.75 0.12 0.25 0.6'); LipsLiner.color('0.45 0.05 0.1 0.5'); Teeth.whitening(0.5)"),
              "ok");
    cv::Mat frame;
    for (int i = 0; i < 4; ++i) frame = draw(picture);
    // At half size, as the region goldens: a lip edge that moves by a pixel between processes blends
    // into its neighbours instead of standing out as a single far pixel.
    cv::Mat mouth;
    cv::resize(frame(box), mouth, cv::Size(box.width / 2, box.height / 2), 0, 0, cv::INTER_AREA);
    vnt::test::expect_image_near(mouth.data, mouth.cols, mouth.rows, "expected/makeup_lips_open_smile.png", 10);
}

// Teeth whitening changes only what is teeth-like inside the inner lips: the astronaut's open smile
// shows her teeth, which whiten, and her lips stay (what changes on the landmarks' lips is the teeth's
// rim they hold); Grace Hopper's closed mouth shows no teeth, so
// nothing changes.
TEST_F(makeup_face_gl_test, teeth_whitening_whitens_the_teeth_of_an_open_mouth_and_nothing_else) {
    struct still_case {
        const char* name;
        double teeth; // the least mean change inside the inner lips; 0: at most 0.5
    };
    for (const still_case& c : {still_case{"astronaut", 4}, still_case{"grace_hopper", 0}}) {
        SCOPED_TRACE(c.name);
        std::string missing;
        const auto still = vnt::test::load_face_still(c.name, missing);
        if (!still) {
            if (vnt::test::test_data_required()) FAIL() << missing << " (VNT_REQUIRE_TEST_DATA=1)";
            GTEST_SKIP() << missing;
        }
        const canvas picture(still->rgb, still->width, still->height);
        const auto lms = tracked_landmarks(picture);
        ASSERT_EQ(lms.size(), 136u) << "the tracker found no face";
        start(picture.side);
        const cv::Size size(picture.side, picture.side);
        for (int frame = 0; frame < 4; ++frame) draw(picture);
        ASSERT_EQ(evaluate("Teeth.whitening(0)"), "ok");
        draw(picture);
        const cv::Mat off = draw(picture);
        ASSERT_EQ(evaluate("Teeth.whitening(0.5)"), "ok");
        draw(picture);
        const cv::Mat on = draw(picture);
        const change teeth = difference(on, off, mouth_interior(size, lms));
        const change lips = difference(on, off, lips_region(size, lms));
        const change out = difference(on, off, outside_face(size, lms));
        std::printf("%s teeth whitening: %.1f levels inside the inner lips, %.2f on the lips, %.0f outside\n", c.name,
                    teeth.mean, lips.mean, out.largest);
        if (c.teeth > 0) {
            EXPECT_GT(teeth.mean, c.teeth);
            // Whiter: the teeth's mean brightness goes up.
            cv::Mat grey_on, grey_off;
            cv::cvtColor(on, grey_on, cv::COLOR_RGBA2GRAY);
            cv::cvtColor(off, grey_off, cv::COLOR_RGBA2GRAY);
            EXPECT_GT(cv::mean(grey_on, mouth_interior(size, lms))[0],
                      cv::mean(grey_off, mouth_interior(size, lms))[0]);
        } else {
            EXPECT_LE(teeth.mean, 0.5);
        }
        // The landmarks' lips hold some of the teeth's rim; the red of the lips stays.
        EXPECT_LE(lips.mean, std::max(0.5, teeth.mean / 2));
        EXPECT_LE(out.largest, 1.0);
    }
}

// The lip layers on the lips of this frame, measured against the tracker's own lip contours of the
// still. Each pixel's change is the sum over its channels of |on - off|; its relative change is the
// most over its channels of |on - off| / off (a tint multiplies, so the relative change follows the
// layer's cover whatever the lip's texture and colour). The edge is the distance along a normal of the outer contour
// between where the relative change reaches 10 % and 90 % of its most on that normal.
cv::Mat relative_change(const cv::Mat& on, const cv::Mat& off) {
    cv::Mat a, b;
    on.convertTo(a, CV_32FC4);
    off.convertTo(b, CV_32FC4);
    cv::Mat diff = cv::abs(a - b), ratio;
    cv::divide(diff, b + cv::Scalar::all(10.0), ratio);
    std::vector<cv::Mat> channels;
    cv::split(ratio, channels);
    return cv::max(channels[0], cv::max(channels[1], channels[2]));
}
double inter_ocular(const std::vector<float>& lms) {
    cv::Point2f right, left;
    for (int k = 36; k < 42; ++k) right += landmark(lms, k) * (1.f / 6.f);
    for (int k = 42; k < 48; ++k) left += landmark(lms, k) * (1.f / 6.f);
    return cv::norm(left - right);
}
std::vector<cv::Point2f> contour(const std::vector<float>& lms, int first, int last) {
    std::vector<cv::Point2f> points;
    for (int k = first; k <= last; ++k) points.push_back(landmark(lms, k));
    return points;
}
// Pixels whose distance from the outer lip contour is at most `reach`.
cv::Mat band_along_outer_lips(cv::Size size, const std::vector<float>& lms, float reach) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    const auto outer = contour(lms, 48, 59);
    const cv::Rect box = cv::boundingRect(outer) + cv::Size(0, 0);
    const int grow = int(std::ceil(reach)) + 2;
    const cv::Rect near = cv::Rect(box.x - grow, box.y - grow, box.width + 2 * grow, box.height + 2 * grow) &
                          cv::Rect(cv::Point(0, 0), size);
    for (int y = near.y; y < near.y + near.height; ++y)
        for (int x = near.x; x < near.x + near.width; ++x)
            if (std::abs(cv::pointPolygonTest(outer, cv::Point2f(float(x), float(y)), true)) <= reach)
                mask.at<unsigned char>(y, x) = 255;
    return mask;
}
float bilinear(const cv::Mat& map, cv::Point2f p) {
    cv::Mat one;
    cv::getRectSubPix(map, cv::Size(1, 1), p, one);
    return one.at<float>(0, 0);
}
// The 10 %-90 % widths of the relative change along outward normals of the outer lip contour's
// segments away from the mouth corners (three normals a segment), each from `reach` outside to the
// middle of the lip (`reach` inside at most).
std::vector<double> outer_edge_widths(const cv::Mat& relative, const std::vector<float>& lms, float reach) {
    const auto outer = contour(lms, 48, 59);
    const auto inner = contour(lms, 60, 67);
    std::vector<double> widths;
    for (int s : {1, 2, 3, 4, 7, 8, 9, 10}) { // 49-50 ... 53-54 upper, 55-56 ... 59-48 lower, less the corners'
        const cv::Point2f a = outer[std::size_t(s)], b = outer[std::size_t((s + 1) % 12)];
        for (float t : {0.25f, 0.5f, 0.75f}) {
            const cv::Point2f p = a + (b - a) * t;
            cv::Point2f n(b.y - a.y, a.x - b.x);
            n *= 1.f / float(cv::norm(n));
            if (cv::pointPolygonTest(outer, p + n, false) > 0) n = -n; // outwards
            // Where the lip is too thin for an edge and a plateau (its middle nearer than `reach` / 2),
            // the normal is left out.
            const float depth = std::min(reach, 0.5f * float(std::abs(cv::pointPolygonTest(inner, p, true))));
            if (depth < 0.5f * reach) continue;
            std::vector<float> profile; // from outside inwards, 0.25 px steps
            for (float d = reach; d >= -depth; d -= 0.25f) profile.push_back(bilinear(relative, p + n * d));
            const float most = *std::max_element(profile.begin(), profile.end());
            if (most <= 0.02f) continue;
            std::size_t low = 0, high = 0;
            while (low < profile.size() && profile[low] < 0.1f * most) ++low;
            high = low;
            while (high < profile.size() && profile[high] < 0.9f * most) ++high;
            widths.push_back(0.25 * double(high - low));
        }
    }
    return widths;
}
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The lipstick lies on the lips between the outer and the inner lip contour of the face as it is in
// the frame: the astronaut's open smile shows teeth, which get none of it; Grace Hopper's thin closed
// lips get it to their outline and not beyond. Its edge and the liner's ramp softly. The liner lies
// in a band along the outer contour.
TEST_F(makeup_face_gl_test, the_lip_layers_lie_on_the_lips_of_the_frame_with_soft_edges) {
    struct layer_case {
        const char* name;
        const char* on;
        const char* off;
        double on_lips;  // the least share of the change between the contours (0: not measured)
        double in_mouth; // the most share inside the inner contour
        double in_band;  // the least share within the band along the outer contour (0: not measured)
    };
    const std::vector<layer_case> layers = {
        {"lipstick", "Lips.matt('0.8 0.1 0.2 0.6')", "Lips.matt('0.8 0.1 0.2 0')", 0.95, 1, 0},
        {"lip liner", "LipsLiner.color('0.45 0.05 0.1 0.6')", "LipsLiner.color('0.45 0.05 0.1 0')", 0, 0.02, 0.95},
    };
    // The stills at the size of a face in a camera frame, about 90 pixels between the eyes (the
    // astronaut's face is small in hers: drawn twice as large), and the least edge width (a share of
    // that distance). The open smile's lower lip is a narrow band of the face mesh along its outline,
    // where the edge comes out narrower than on closed lips.
    // Inside the inner contour lie the astronaut's teeth; Grace Hopper's closed mouth has only the
    // line where her lips meet there, which the lipstick's inner edge reaches (`mouth`: the most share
    // of the lipstick's change inside the inner contour).
    struct still_case {
        const char* name;
        int scale;
        double edge;
        double mouth;
    };
    for (const still_case& s : {still_case{"astronaut", 2, 0.02, 0.02}, still_case{"grace_hopper", 1, 0.03, 0.04}}) {
        const char* name = s.name;
        SCOPED_TRACE(name);
        std::string missing;
        const auto still = vnt::test::load_face_still(name, missing);
        if (!still) {
            if (vnt::test::test_data_required()) FAIL() << missing << " (VNT_REQUIRE_TEST_DATA=1)";
            GTEST_SKIP() << missing;
        }
        cv::Mat rgb(still->height, still->width, CV_8UC3, const_cast<std::uint8_t*>(still->rgb.data()));
        cv::resize(rgb, rgb, cv::Size(), s.scale, s.scale, cv::INTER_CUBIC);
        const canvas picture(std::vector<std::uint8_t>(rgb.data, rgb.data + rgb.total() * 3), rgb.cols, rgb.rows);
        const auto lms = tracked_landmarks(picture);
        ASSERT_EQ(lms.size(), 136u) << "the tracker found no face";
        const cv::Size size(picture.side, picture.side);
        const double eyes = inter_ocular(lms);
        // The band of the liner: a tenth of the distance between the eyes to either side of the outline.
        const cv::Mat band = band_along_outer_lips(size, lms, float(0.1 * eyes));
        start(picture.side);
        for (int frame = 0; frame < 4; ++frame) draw(picture);
        for (const auto& c : layers) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(evaluate(c.off), "ok");
            draw(picture);
            const cv::Mat off = draw(picture);
            ASSERT_EQ(evaluate(c.on), "ok");
            draw(picture);
            const cv::Mat on = draw(picture);
            ASSERT_EQ(evaluate(c.off), "ok");
            const cv::Mat map = change_map(on, off);
            const double lips = share(map, lips_region(size, lms));
            const double mouth = share(map, mouth_interior(size, lms));
            const double along = share(map, band);
            const auto widths = outer_edge_widths(relative_change(on, off), lms, float(0.1 * eyes));
            const double edge = median(widths) / eyes;
            std::printf("%s %s: %.1f %% between the lip contours, %.1f %% inside the inner one, %.1f %% in the band "
                        "along the outline; edge %.1f %% of the eyes' distance (%zu normals, eyes %.0f px)\n",
                        name, c.name, 100 * lips, 100 * mouth, 100 * along, 100 * edge, widths.size(), eyes);
            if (c.on_lips > 0) {
                EXPECT_GE(lips, c.on_lips);
            }
            EXPECT_LE(mouth, std::min(c.in_mouth, s.mouth));
            if (c.in_band > 0) {
                EXPECT_GE(along, c.in_band);
            }
            EXPECT_GE(widths.size(), 6u) << "the layer's edge was not found along the outline";
            EXPECT_GE(edge, s.edge) << "a hard edge";
        }
    }
}

// The skin draw puts what it draws through the colour filter as the full-screen pass does: with the
// warm table at 1 and only teeth whitening on, Grace Hopper's closed mouth has nothing to whiten,
// so the frame is what the filter alone draws, on the face as everywhere else.
TEST_F(makeup_face_gl_test, the_skin_draw_shows_the_filtered_frame_where_its_layers_change_nothing) {
    std::string missing;
    const auto still = vnt::test::load_face_still("grace_hopper", missing);
    if (!still) {
        if (vnt::test::test_data_required()) FAIL() << missing << " (VNT_REQUIRE_TEST_DATA=1)";
        GTEST_SKIP() << missing;
    }
    const canvas picture(still->rgb, still->width, still->height);
    start(picture.side);
    const cv::Mat everywhere(cv::Size(picture.side, picture.side), CV_8U, cv::Scalar(255));
    for (int frame = 0; frame < 4; ++frame) draw(picture);
    ASSERT_EQ(evaluate("Filter.set('luts/warm.png'); Filter.strength(1); Teeth.whitening(0)"), "ok");
    draw(picture);
    const cv::Mat filtered = draw(picture);
    EXPECT_GT(difference(filtered, picture.mat(), everywhere).mean, 3.0) << "the filter changes the picture";
    ASSERT_EQ(evaluate("Teeth.whitening(0.5)"), "ok");
    draw(picture);
    EXPECT_LE(difference(draw(picture), filtered, everywhere).largest, 1.0);
}

// The fine detail inside the mask: the mean absolute difference between the picture's brightness and
// its 5 x 5 blur.
double detail(const cv::Mat& rgba, const cv::Mat& mask) {
    cv::Mat grey, blurred, high;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    grey.convertTo(grey, CV_32F);
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0);
    cv::absdiff(grey, blurred, high);
    return cv::mean(high, mask)[0];
}

// Skin softening smooths: on the cheeks of both stills the fine detail (pores, wrinkles) drops,
// more at a higher amount, and the eyes keep theirs.
TEST_F(makeup_face_gl_test, skin_softening_takes_the_fine_detail_out_of_the_skin_and_keeps_the_eyes) {
    for (const char* name : {"grace_hopper", "astronaut"}) {
        SCOPED_TRACE(name);
        std::string missing;
        const auto still = vnt::test::load_face_still(name, missing);
        if (!still) {
            if (vnt::test::test_data_required()) FAIL() << missing << " (VNT_REQUIRE_TEST_DATA=1)";
            GTEST_SKIP() << missing;
        }
        const canvas picture(still->rgb, still->width, still->height);
        const auto lms = tracked_landmarks(picture);
        ASSERT_EQ(lms.size(), 136u) << "the tracker found no face";
        start(picture.side);
        const cv::Size size(picture.side, picture.side);
        const cv::Mat cheeks = cheeks_region(size, lms);
        cv::Mat eyes = cv::Mat::zeros(size, CV_8U);
        for (int first : {36, 42})
            cv::fillPoly(eyes, std::vector<std::vector<cv::Point>>{polygon(lms, first, first + 5)}, cv::Scalar(255));
        for (int frame = 0; frame < 4; ++frame) draw(picture);
        std::vector<double> skin, eye;
        for (const char* amount : {"0", "0.5", "1"}) {
            ASSERT_EQ(evaluate(std::string("Skin.softening(") + amount + ")"), "ok");
            draw(picture);
            const cv::Mat drawn = draw(picture);
            skin.push_back(detail(drawn, cheeks));
            eye.push_back(detail(drawn, eyes));
            std::printf("%s softening %s: detail %.2f on the cheeks, %.2f in the eyes\n", name, amount, skin.back(),
                        eye.back());
        }
        EXPECT_LT(skin[1], 0.85 * skin[0]);
        EXPECT_LT(skin[2], 0.9 * skin[1]);
        EXPECT_GT(eye[2], 0.9 * eye[0]);
        ASSERT_EQ(evaluate("Skin.softening(0)"), "ok");
    }
}

// The skin and mouth layers read the camera under the face themselves, beside the full-screen pass:
// the camera pass is not drawn, and the unwrapped face only while softening is on (one draw of each
// part of the face mesh). The skin draw is two, the triangles where the skin's edge test acts apart
// from the rest, each in its softened build while softening is on.
TEST_F(makeup_face_gl_test, the_skin_layers_read_the_camera_without_a_camera_pass) {
    std::string missing;
    const auto still = vnt::test::load_face_still("astronaut", missing);
    if (!still) {
        if (vnt::test::test_data_required()) FAIL() << missing << " (VNT_REQUIRE_TEST_DATA=1)";
        GTEST_SKIP() << missing;
    }
    const canvas picture(still->rgb, still->width, still->height);
    start(picture.side);
    for (int frame = 0; frame < 4; ++frame) draw(picture);
    const std::string layers = "Skin.color('0.96 0.87 0.70 0.5'); Makeup.highlighter('0.75 0.74 0.74 0.5'); "
                               "Makeup.contour('0.1 0.05 0 0.5'); Softlight.strength(0.5); Teeth.whitening(0.5)";
    struct row {
        std::string calls;
        std::vector<std::string> skin_draws; // in the order drawn
    };
    // The picture is RGBA: the variants for the 8-bit RGB layout (3) draw.
    for (const row& r : {row{layers, {"face_skin_camera_fused_3", "face_skin_edge_camera_fused_3"}},
                         row{"Skin.softening(0.5)",
                             {"skin_unwrap_camera_fused_3_mapped", "skin_unwrap_camera_fused_3_mapped", "skin_smooth",
                              "face_skin_softened_camera_fused_3", "face_skin_softened_edge_camera_fused_3"}},
                         row{"Skin.softening(0); Skin.color('0 0 0 0'); Makeup.highlighter('0 0 0 0'); "
                             "Makeup.contour('0 0 0 0'); Softlight.strength(0); Teeth.whitening(0)",
                             {}}}) {
        SCOPED_TRACE(r.calls);
        ASSERT_EQ(evaluate(r.calls), "ok");
        draw(picture);
        draw(picture);
        std::vector<std::string> skin, camera;
        for (const auto& name : drawn_pipelines(host)) {
            if (name.rfind("face_skin", 0) == 0 || name.rfind("skin_", 0) == 0) skin.push_back(name);
            if (name.find("camera_material") != std::string::npos) camera.push_back(name);
        }
        EXPECT_EQ(skin, r.skin_draws);
        EXPECT_EQ(camera, std::vector<std::string>{});
    }
}

// Each face is softened from its own unwrapped picture: with two faces side by side both lose fine
// detail on their cheeks, and neither shows the other's skin (which would change its cheeks by far
// more than smoothing does).
TEST_F(makeup_face_gl_test, skin_softening_smooths_each_face_from_its_own_picture) {
    std::string missing;
    const auto grace = vnt::test::load_face_still("grace_hopper", missing);
    const auto astronaut = vnt::test::load_face_still("astronaut", missing);
    if (!grace || !astronaut) {
        if (vnt::test::test_data_required()) FAIL() << missing << " (VNT_REQUIRE_TEST_DATA=1)";
        GTEST_SKIP() << missing;
    }
    const auto both = side_by_side(*grace, *astronaut);
    const canvas picture(both.rgb, both.width, both.height);
    const auto left = tracked_landmarks(canvas(grace->rgb, grace->width, grace->height));
    const auto right =
        shifted(tracked_landmarks(canvas(astronaut->rgb, astronaut->width, astronaut->height)), float(grace->width));
    ASSERT_EQ(left.size(), 136u);
    ASSERT_EQ(right.size(), 136u);
    start(picture.side);
    const cv::Size size(picture.side, picture.side);
    for (int frame = 0; frame < 4; ++frame) draw(picture);
    ASSERT_EQ(evaluate("Skin.softening(0)"), "ok");
    draw(picture);
    const cv::Mat off = draw(picture);
    ASSERT_EQ(evaluate("Skin.softening(0.5)"), "ok");
    draw(picture);
    const cv::Mat on = draw(picture);
    for (const auto& [name, lms] : {std::pair{"left face", &left}, std::pair{"right face", &right}}) {
        SCOPED_TRACE(name);
        const cv::Mat cheeks = cheeks_region(size, *lms);
        const double before = detail(off, cheeks), after = detail(on, cheeks);
        const change moved = difference(on, off, cheeks);
        std::printf("two faces, %s: detail %.2f -> %.2f, %.1f levels on the cheeks\n", name, before, after, moved.mean);
        EXPECT_LT(after, 0.85 * before);
        EXPECT_LT(moved.mean, 6.0);
    }
}

// While a skin or mouth layer is on, the face layers drawn after the skin draw fold into it (one
// draw does them all): they look as they do drawn one after another. On grace_hopper with the warm
// filter, each group of face layers alone (their own draws) against the same with a soft light of
// 0.001 (the skin draw on, changing the skin by less than a tenth of a level, and every layer of the
// group in it), inside the face's box. Where the mesh lies over itself (the closed lips' inner
// surfaces) the draws apart multiply twice and the one draw once, so a few pixels there differ.
TEST_F(makeup_face_gl_test, the_face_layers_look_the_same_folded_into_the_skin_draw) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    const canvas picture(still.rgb, still.width, still.height);
    const auto lms = tracked_landmarks(picture);
    ASSERT_EQ(lms.size(), 136u) << "the tracker found no face";
    cv::Mat face = cv::Mat::zeros(cv::Size(picture.side, picture.side), CV_8U);
    cv::rectangle(face, cv::boundingRect(polygon(lms, 0, 67)), cv::Scalar(255), cv::FILLED);
    start(picture.side);
    ASSERT_EQ(evaluate("Filter.set('luts/warm.png'); Filter.strength(1)"), "ok");
    const auto frame_of = [&](const std::string& calls) {
        EXPECT_EQ(
            evaluate("Softlight.clear(); Lips.clear(); Makeup.blushes('0.7 0.1 0.2 0'); Makeup.eyeliner('0 0 0 0'); "
                     "Makeup.eyeshadow('0 0 0 0'); Makeup.lashes('0 0 0 0'); Eyes.clear(); Brows.clear(); "
                     "LipsLiner.clear(); " +
                     calls),
            "ok");
        cv::Mat frame;
        for (int i = 0; i < 6; ++i) frame = draw(picture);
        return frame;
    };
    struct fold_case {
        const char* name;
        std::string layers;
    };
    const std::string tints = "Lips.matt('0.8 0.1 0.3 0.6'); Makeup.blushes('0.85 0.25 0.35 0.6'); "
                              "Makeup.eyeliner('0.05 0.05 0.1 0.9'); Makeup.eyeshadow('0.5 0.2 0.6 0.6'); "
                              "Makeup.lashes('0 0 0 0.9'); Brows.color('0.25 0.15 0.1 0.6'); "
                              "LipsLiner.color('0.5 0 0.1 0.6')";
    const std::string gloss = "Lips.glossy('0.8 0.1 0.3 0.6')";
    const std::string light = "Eyes.color('0.2 0.5 0.9 0.7'); Eyes.whitening(0.5); Eyes.flare(0.5)";
    const fold_case cases[] = {
        {"the multiplying layers", tints},
        {"the glossy lipstick", gloss},
        {"the eyes' light", light},
        {"all of them", tints + "; " + gloss + "; " + light},
    };
    const cv::Mat plain = frame_of("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat apart = frame_of(c.layers);
        const cv::Mat folded = frame_of(c.layers + "; Softlight.strength(0.001)");
        const change off = difference(folded, apart, face), shown = difference(apart, plain, face);
        cv::Mat levels, grey;
        cv::absdiff(folded, apart, levels);
        cv::cvtColor(levels, grey, cv::COLOR_RGBA2GRAY);
        const double far_off = double(cv::countNonZero((grey > 8) & face)) / double(cv::countNonZero(face));
        std::printf("%s folded into the skin draw: %.2f levels from drawn apart, %.2f%% of the face's box by more than "
                    "8; they change the face by %.1f\n",
                    c.name, off.mean, 100.0 * far_off, shown.mean);
        EXPECT_GT(shown.mean, 0.15) << "the layers are drawn";
        EXPECT_LT(off.mean, 0.5);
        EXPECT_LT(far_off, 0.02);
    }
}

// A frame across the colour cube: 64 steps of each channel, each step at a level of its own within
// the step (levels between the table's texels, near the clamps' kinks too), 512 x 512.
canvas colour_cube() {
    const int side = 512;
    std::vector<std::uint8_t> rgb(std::size_t(side) * side * 3);
    for (std::uint32_t i = 0; i < std::uint32_t(side * side); ++i) {
        const std::uint32_t hash = i * 2654435761u;
        const std::uint32_t steps[3] = {i & 63, (i >> 6) & 63, i >> 12};
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = std::uint8_t(steps[c] * 4 + ((hash >> (8 + 5 * c)) & 3));
    }
    return canvas(rgb, side, side);
}

// A 64-cube colour table picture as the effect's luts/ hold it (512 x 512 RGBA, blue's step the
// 64 x 64 tile, 8 tiles a row; red across a tile, green down) and its trilinear read.
struct colour_table {
    static constexpr int n = 64, side = 512;
    std::vector<unsigned char> rgba = std::vector<unsigned char>(std::size_t(side) * side * 4, 255);

    unsigned char* texel(int r, int g, int b) {
        return &rgba[(std::size_t((b / 8) * n + g) * side + std::size_t((b % 8) * n + r)) * 4];
    }
    // Channel c read at an 8-bit camera colour, as the filter's pass reads it: texel centres at the
    // table's ends, linear between them.
    double read(const unsigned char* colour, int c) {
        int at[3];
        double f[3];
        for (int k = 0; k < 3; ++k) {
            const double u = colour[k] * double(n - 1) / 255.0;
            at[k] = std::min(int(u), n - 2);
            f[k] = u - at[k];
        }
        double sum = 0;
        for (int corner = 0; corner < 8; ++corner) {
            double w = 1;
            int p[3];
            for (int k = 0; k < 3; ++k) {
                const int up = (corner >> k) & 1;
                p[k] = at[k] + up;
                w *= up ? f[k] : 1 - f[k];
            }
            sum += w * texel(p[0], p[1], p[2])[c];
        }
        return sum;
    }
    static colour_table load(const std::filesystem::path& path) {
        colour_table t;
        int width = 0, height = 0, channels = 0;
        unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
        if (pixels && width == side && height == side) std::memcpy(t.rgba.data(), pixels, t.rgba.size());
        stbi_image_free(pixels);
        return t;
    }
};

// The largest difference of a colour channel between an RGBA frame and what `expected` gives each
// pixel's camera colour and channel.
double largest_difference(const cv::Mat& frame, const canvas& picture,
                          const std::function<double(const unsigned char*, int)>& expected) {
    double largest = 0;
    for (int y = 0; y < picture.side; ++y)
        for (int x = 0; x < picture.side; ++x) {
            const unsigned char* camera = &picture.rgba[(std::size_t(y) * picture.side + std::size_t(x)) * 4];
            const unsigned char* got = frame.ptr<unsigned char>(y, x);
            for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(got[c] - expected(camera, c)));
        }
    return largest;
}

// The largest difference of a colour channel between two RGBA frames.
double largest_channel_difference(const cv::Mat& a, const cv::Mat& b) {
    return vnt::test::makeup::largest_change(a, b, cv::Mat(a.size(), CV_8U, cv::Scalar(255)));
}

// Whether the last frame drew the shader `name` (a fused build of the filter's pass on the RGBA camera).
bool drew(const std::shared_ptr<vnt::interfaces::effect_player>& host, int side, const std::string& name) {
    return !morph_application_boxes(host, side, {name}).empty();
}

// The shaders the last frame drew whose names begin with `prefix`, in their order.
std::vector<std::string> drawn_shaders(const std::shared_ptr<vnt::interfaces::effect_player>& host,
                                       const std::string& prefix) {
    auto* engine = render_engine(host);
    std::vector<std::string> names;
    if (!engine) return names;
    const auto& shaders = engine->get_assets_builder().get_resources().shaders_;
    for (const auto& c : engine->get_commands())
        if (c.kind_ == ::fxr::command_kind::draw && c.pipeline_ < shaders.size() &&
            shaders[c.pipeline_].name_.rfind(prefix, 0) == 0)
            names.push_back(shaders[c.pipeline_].name_);
    return names;
}

// The filter of a shipped table is drawn from the table's form (the plain camera for the identity)
// and looks as the table says, on a real face and across the colour cube, at strengths 0.5 and 1:
// within 1.5 levels of the table's own trilinear read mixed with the camera (1 level the form's
// bound between texels, half a level the frame's rounding), and within 2 of the frame the table
// pass draws from a copy of the table under a name the effect has no form for (llvmpipe's filtered
// read of a table is up to 1.6 levels off the exact one where the table is steep along two axes).
TEST_F(makeup_face_gl_test, each_table_drawn_from_its_form_looks_as_drawn_from_the_table) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    const vnt::test::temp_dir folder;
    const std::filesystem::path effect = effect_copy(folder);
    const char* tables[] = {"warm", "cool", "mono", "sepia", "identity"};
    for (const char* t : tables)
        std::filesystem::copy_file(effect / "luts" / (std::string(t) + ".png"),
                                   effect / "luts" / (std::string(t) + "_table.png"));
    const canvas pictures[] = {canvas(still.rgb, still.width, still.height), colour_cube()};
    for (const canvas& picture : pictures) {
        start(picture.side, effect);
        const char* where = &picture == &pictures[0] ? "face" : "colour cube";
        for (const char* t : tables) {
            const std::string name = t;
            colour_table table = colour_table::load(effect / "luts" / (name + ".png"));
            for (const double strength : {0.5, 1.0}) {
                SCOPED_TRACE(name + " at " + std::to_string(strength) + " on the " + where);
                const auto frame = [&](const std::string& file) {
                    EXPECT_EQ(evaluate("Filter.set('luts/" + file + ".png'); Filter.strength(" +
                                       std::to_string(strength) + ")"),
                              "ok");
                    draw(picture);
                    return draw(picture);
                };
                const cv::Mat form = frame(name);
                EXPECT_TRUE(drew(host, picture.side,
                                 name == "identity" ? "plain_camera_fused_3_mapped"
                                                    : "filter_form_" + name + "_camera_fused_3_mapped"));
                const cv::Mat drawn_table = frame(name + "_table");
                EXPECT_TRUE(drew(host, picture.side, "filter_camera_fused_3_mapped"));
                const double off_read = largest_difference(form, picture, [&](const unsigned char* camera, int c) {
                    return camera[c] + strength * (table.read(camera, c) - camera[c]);
                });
                const double off_table = largest_channel_difference(form, drawn_table);
                std::printf("%s at %.1f on the %s: the form's frame within %.2f of the table's read, %.0f of the "
                            "table pass's frame\n",
                            t, strength, where, off_read, off_table);
                EXPECT_LE(off_read, 1.5);
                EXPECT_LE(off_table, 2.0);
                if (name != "identity") {
                    EXPECT_GT(largest_channel_difference(form, picture.mat()), 10.0) << "the filter changes the frame";
                }
            }
        }
    }
}

// The whole look folded into one face draw reads the shipped table's form, from the build that fits it
// (three products for a diagonal form: the warm and the cool table; the full rows for mono and sepia
// and at the identity), for the softened and the unsoftened skin, one table after another in one
// effect, on three faces (a small one on messi5): the frame is within 0.4 levels on average of the
// same look through the table (the look's table builds, drawn for a copy of the table under a name
// the effect has no form for; their read is the look's before it had the form), with no more than
// 0.1 % of its pixels off by more than 2 levels, and only the build that fits the table is drawn.
TEST_F(makeup_face_gl_test, the_whole_look_draws_each_table_from_its_form_as_from_the_table) {
    const vnt::test::temp_dir folder;
    const std::filesystem::path effect = effect_copy(folder);
    struct table_case {
        const char* table;
        const char* build; // the look's build for the form, before "_softened" and "_edge"
    };
    const table_case tables[] = {
        {"warm", "face_look_diagonal"},     {"mono", "face_look"},
        {"cool", "face_look_diagonal"},     {"sepia", "face_look"},
        {"identity", "face_look_diagonal"},
    };
    for (const auto& t : tables)
        std::filesystem::copy_file(effect / "luts" / (std::string(t.table) + ".png"),
                                   effect / "luts" / (std::string(t.table) + "_table.png"));
    for (const char* face : {"grace_hopper", "astronaut", "messi5"}) {
        SCOPED_TRACE(face);
        VNT_FACE_STILL_OR_SKIP(still, face);
        const canvas picture(still.rgb, still.width, still.height);
        start(picture.side, effect);
        const std::string look = "Skin.color('0.960784 0.866667 0.698039 0.5'); Makeup.blushes('0.698039 0.101961 0.2 "
                                 "0.5'); Lips.matt('0.847059 0.431373 0.498039 0.5'); Makeup.highlighter('0.74902 "
                                 "0.741176 0.741176 0.5'); Softlight.strength(0.5)";
        ASSERT_EQ(evaluate(look), "ok");
        for (int frame = 0; frame < 4; ++frame) draw(picture);
        // The share of the frame's pixels where a colour channel of `a` and `b` differs by more than 2 levels.
        const auto beyond = [](const cv::Mat& a, const cv::Mat& b) {
            cv::Mat diff, rgb, most;
            cv::absdiff(a, b, diff);
            cv::cvtColor(diff, rgb, cv::COLOR_RGBA2RGB);
            std::vector<cv::Mat> channels;
            cv::split(rgb, channels);
            cv::max(channels[0], channels[1], most);
            cv::max(most, channels[2], most);
            return double(cv::countNonZero(most > 2)) / double(most.total());
        };
        const cv::Mat whole(picture.side, picture.side, CV_8U, cv::Scalar(255));
        for (const double softening : {0.0, 0.5}) {
            ASSERT_EQ(evaluate("Skin.softening(" + std::to_string(softening) + ")"), "ok");
            const std::string skin = softening > 0 ? "_softened" : "";
            const char* on = softening > 0 ? " on the softened skin" : "";
            for (const auto& t : tables) {
                const std::string name = t.table;
                SCOPED_TRACE(name + (softening > 0 ? ", softened" : ", unsoftened"));
                const auto frame = [&](const std::string& file) {
                    EXPECT_EQ(evaluate("Filter.set('luts/" + file + ".png'); Filter.strength(1)"), "ok");
                    draw(picture);
                    return draw(picture);
                };
                const cv::Mat form = frame(name);
                const std::string build = std::string(t.build) + skin;
                // Each face draw once, by its build for the form: no other build of the look is left on.
                EXPECT_EQ(drawn_shaders(host, "face_look"),
                          (std::vector<std::string>{build + "_camera_fused_3", build + "_edge_camera_fused_3"}));
                const cv::Mat table = frame(name + "_table");
                EXPECT_EQ(drawn_shaders(host, "face_look"),
                          (std::vector<std::string>{"face_look_table_camera_fused_3",
                                                    "face_look_table_edge_camera_fused_3"}));
                const change apart = difference(form, table, whole);
                const double off = beyond(form, table);
                ASSERT_EQ(evaluate("Filter.strength(0)"), "ok");
                draw(picture);
                const cv::Mat unfiltered = draw(picture);
                std::printf(
                    "%s, the whole look through the %s form%s: %.2f levels from the table's on average, %.3f %% of the "
                    "pixels by more than 2\n",
                    face, t.table, on, apart.mean, 100.0 * off);
                EXPECT_LE(apart.mean, 0.4);
                EXPECT_LE(off, 1.0e-3);
                if (name != "identity") {
                    EXPECT_GT(difference(form, unfiltered, whole).largest, 10.0) << "the filter changes the face";
                }
            }
        }
    }
}

// A table that is no affine form of the colour (curves: red's square root, green squared, an S on
// blue) is drawn through the table: the frame across the colour cube is the table's trilinear read
// at each camera colour, which no form draws.
TEST_F(makeup_face_gl_test, a_table_that_is_no_form_is_drawn_through_the_table) {
    const vnt::test::temp_dir folder;
    const std::filesystem::path effect = effect_copy(folder);
    colour_table table;
    for (int b = 0; b < colour_table::n; ++b)
        for (int g = 0; g < colour_table::n; ++g)
            for (int r = 0; r < colour_table::n; ++r) {
                const double step = 1.0 / (colour_table::n - 1);
                const double out[3] = {std::sqrt(r * step), g * step * g * step,
                                       0.5 - 0.5 * std::cos(3.14159265358979 * b * step)};
                for (int c = 0; c < 3; ++c) table.texel(r, g, b)[c] = (unsigned char)std::lround(out[c] * 255.0);
            }
    ASSERT_NE(stbi_write_png((effect / "luts/curves.png").c_str(), colour_table::side, colour_table::side, 4,
                             table.rgba.data(), colour_table::side * 4),
              0);
    const canvas picture = colour_cube();
    start(picture.side, effect);
    ASSERT_EQ(evaluate("Filter.set('luts/curves.png'); Filter.strength(1)"), "ok");
    draw(picture);
    const cv::Mat drawn = draw(picture);
    EXPECT_TRUE(drew(host, picture.side, "filter_camera_fused_3_mapped"));
    const double off =
        largest_difference(drawn, picture, [&](const unsigned char* camera, int c) { return table.read(camera, c); });
    std::printf("the curves' frame within %.2f of the table's reads\n", off);
    EXPECT_LE(off, 1.5);
}

} // namespace

// A portrait photo as it is (grace_hopper.jpg, 512x600, upright): the photo path finds the face
// upright and the lipstick lies on the committed fixture's lips, nothing outside the face changes.
TEST_F(makeup_face_gl_test, an_upright_portrait_photo_is_made_up_as_it_is) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    std::vector<float> lms(still.landmarks.begin(), still.landmarks.end());
    std::vector<unsigned char> rgba(std::size_t(still.width) * std::size_t(still.height) * 4, 255);
    for (std::size_t i = 0; i < std::size_t(still.width) * std::size_t(still.height); ++i)
        std::memcpy(&rgba[4 * i], &still.rgb[3 * i], 3);
    const auto image = [&] {
        std::shared_ptr<unsigned char> pixels(new unsigned char[rgba.size()], std::default_delete<unsigned char[]>());
        std::memcpy(pixels.get(), rgba.data(), rgba.size());
        return vnt::full_image_t(
            vnt::bpc8_image_t(pixels, pixel_format::rgba,
                              vnt::image_format(uint32_t(still.width), uint32_t(still.height),
                                                vnt::camera_orientation::deg_0, false, 0, std::nullopt)));
    };
    if (host) host->surface_destroyed();
    host = vnt::test::make_host_player(still.width, still.height);
    host->surface_created(still.width, still.height);
    host->effect_manager()->load(
        (std::filesystem::path(std::getenv("VNT_SOURCE_DIR")) / "resources/effects/Makeup").string());
    ASSERT_EQ(evaluate("Lips.matt('0.8 0.1 0.2 0.8')"), "ok");
    const auto pixels = host->process_image(image(), pixel_format::rgba);
    ASSERT_EQ(pixels.size, rgba.size());
    const cv::Mat out = cv::Mat(still.height, still.width, CV_8UC4, pixels.data.get()).clone();
    const cv::Mat camera(still.height, still.width, CV_8UC4, rgba.data());
    const cv::Size size(still.width, still.height);
    const change lips = difference(out, camera, lips_region(size, lms));
    const change outside = difference(out, camera, outside_face(size, lms));
    std::printf("portrait: %.1f levels on the lips, largest %.0f outside the face\n", lips.mean, outside.largest);
    EXPECT_GT(lips.mean, 12.0) << "no lipstick: the face was not found";
    EXPECT_LE(outside.largest, 1.0);
}
