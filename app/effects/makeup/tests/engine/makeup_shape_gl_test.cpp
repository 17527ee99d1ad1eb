// The Makeup effect's face shape (FaceMorph) on real faces through the effect player with the derived
// networks: at +1 and -1 every field moves its feature by at least the amount the effect's README
// gives, the face narrowing moves the jaw in so far that the tracker, run again on the drawn frame,
// finds it there, nothing outside the face's box moves, the warp does not tear, and at 0 the frame
// is the camera byte for byte. Skipped without the models or the stills (VNT_REQUIRE_MODELS=1 and
// VNT_REQUIRE_TEST_DATA=1 make that a failure). VNT_MAKEUP_SHAPE_PICTURES=<folder> writes the
// faces before and after as PNG pictures for review.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "frx.reproject/include/FRXLMSolver.h"
#include "makeup_measures.hpp"
#include "processing_testing.hpp"
#include "vnt/effect_player/interfaces/effect.hpp"
#include "vnt/effect_player/interfaces/effect_manager.hpp"
#include "vnt/effect_player/interfaces/effect_player.hpp"
#include "vnt/effect_player/utility.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "makeup_engine_test.hpp"
#include "vnt/recognizer/testing/real_faces.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/morph_draw_commands_encoder.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/test/golden_image.hpp"
#include "vnt/test/model_dir.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using vnt::test::makeup::landmark;
using vnt::test::makeup::largest_change;

using vnt::interfaces::pixel_format;

// A picture as the camera gives it: RGBA, top row first.
struct camera_picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    bool mirrored = false;

    static camera_picture of(const cv::Mat& rgb) {
        camera_picture p;
        p.width = rgb.cols;
        p.height = rgb.rows;
        cv::Mat rgba;
        cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
        p.rgba.assign(rgba.data, rgba.data + rgba.total() * 4);
        return p;
    }
    vnt::full_image_t image() const {
        std::shared_ptr<unsigned char> pixels(new unsigned char[rgba.size()], std::default_delete<unsigned char[]>());
        std::memcpy(pixels.get(), rgba.data(), rgba.size());
        return vnt::full_image_t(
            vnt::bpc8_image_t(pixels, pixel_format::rgba,
                              vnt::image_format(uint32_t(width), uint32_t(height), vnt::camera_orientation::deg_0,
                                                mirrored, 0, std::nullopt)));
    }
    cv::Mat mat() const { return cv::Mat(height, width, CV_8UC4, const_cast<unsigned char*>(rgba.data())).clone(); }
};

// The face's width: between the outline's ends at the temples (landmarks 0 and 16).
double face_width(const std::vector<float>& lms) { return cv::norm(landmark(lms, 0) - landmark(lms, 16)); }

// The landmarks' box grown by a quarter of its width on each side and half of it upwards (the
// forehead): the face's box, outside of which no setting may change the picture.
cv::Rect face_box(const std::vector<float>& lms, cv::Size frame) {
    std::vector<cv::Point> points;
    for (std::size_t k = 0; k < lms.size() / 2; ++k) points.emplace_back(int(lms[2 * k]), int(lms[2 * k + 1]));
    cv::Rect box = cv::boundingRect(points);
    const int grow = box.width / 4;
    box = cv::Rect(box.x - grow, box.y - 2 * grow, box.width + 2 * grow, box.height + 3 * grow);
    return box & cv::Rect(0, 0, frame.width, frame.height);
}

// Where each of `points` went from `before` to `after`: the shift (within `search` pixels, to a
// quarter pixel) of the grey patch around it that matches best. Points too near the edge stay.
std::vector<cv::Point2f> followed(const cv::Mat& before, const cv::Mat& after, const std::vector<cv::Point2f>& points,
                                  int half = 10, int search = 14) {
    constexpr int fine = 4;
    cv::Mat a, b;
    cv::cvtColor(before, a, cv::COLOR_RGBA2GRAY);
    cv::cvtColor(after, b, cv::COLOR_RGBA2GRAY);
    std::vector<cv::Point2f> moved = points;
    for (auto& p : moved) {
        const int x = int(std::lround(p.x)), y = int(std::lround(p.y));
        const cv::Rect area(x - half - search - 2, y - half - search - 2, 2 * (half + search + 2) + 1,
                            2 * (half + search + 2) + 1);
        if ((area & cv::Rect(0, 0, a.cols, a.rows)) != area) continue;
        cv::Mat sa, sb;
        cv::resize(a(area), sa, cv::Size(), fine, fine, cv::INTER_CUBIC);
        cv::resize(b(area), sb, cv::Size(), fine, fine, cv::INTER_CUBIC);
        const int c = (half + search + 2) * fine;
        const cv::Rect patch(c - half * fine, c - half * fine, 2 * half * fine + 1, 2 * half * fine + 1);
        const cv::Rect range(c - (half + search) * fine, c - (half + search) * fine, 2 * (half + search) * fine + 1,
                             2 * (half + search) * fine + 1);
        cv::Mat score;
        cv::matchTemplate(sb(range), sa(patch), score, cv::TM_SQDIFF);
        cv::Point best;
        cv::minMaxLoc(score, nullptr, nullptr, &best, nullptr);
        p.x += float(best.x - search * fine) / float(fine);
        p.y += float(best.y - search * fine) / float(fine);
    }
    return moved;
}

void write_png(const cv::Mat& rgba, const std::string& name) {
    const char* folder = std::getenv("VNT_MAKEUP_SHAPE_PICTURES");
    if (folder == nullptr || *folder == 0) return;
    std::filesystem::create_directories(folder);
    const cv::Mat m = rgba.isContinuous() ? rgba : rgba.clone();
    stbi_write_png((std::filesystem::path(folder) / (name + ".png")).string().c_str(), m.cols, m.rows, 4, m.data,
                   int(m.step));
}

// Puts the warp and its application back to the warp's boxes when a test that draws them over the
// whole frame ends.
struct boxes_restored {
    ~boxes_restored() {
        vnt::morph_draw_commands_encoder::limit_application_to_warp_area(true);
        vnt::morph_draw_commands_encoder::limit_field_to_warp_area(true);
    }
};

class makeup_shape_gl_test : public vnt::test::makeup_engine_test {
protected:
    void start(const camera_picture& picture) {
        if (host) host->surface_destroyed();
        host.reset();
        host = vnt::test::make_host_player(picture.width, picture.height);
        host->surface_created(picture.width, picture.height);
        const std::string folder = (faces.source / "resources/effects/Makeup").string();
        host->effect_manager()->load(folder);
        ASSERT_EQ(host->effect_manager()->current()->url(), folder + "/");
    }
    std::string evaluate(const std::string& calls) {
        return host->effect_manager()->current()->eval_js_sync(
            "(function () { try { " + calls + "; return 'ok'; } catch (e) { return 'error: ' + e; } })()");
    }
    cv::Mat draw(const camera_picture& picture) {
        vnt::test::real_faces::clock_ms += 33;
        const auto pixels = host->process_image(picture.image(), pixel_format::rgba);
        EXPECT_EQ(pixels.size, std::size_t(picture.width) * std::size_t(picture.height) * 4);
        return cv::Mat(picture.height, picture.width, CV_8UC4, pixels.data.get()).clone();
    }
    // The frame drawn with `calls` (after two frames, so the tracker has settled on the still).
    cv::Mat drawn_with(const camera_picture& picture, const std::string& calls) {
        EXPECT_EQ(evaluate(calls), "ok") << calls;
        draw(picture);
        return draw(picture);
    }

    // The effect started on the picture, three frames for the tracker to settle, and one face result
    // of the picture, fitted as the engine's own recognition fits it, for frames drawn from the same
    // face (the tracker moves a little from frame to frame on a still); null without a face.
    std::shared_ptr<vnt::frame_data> settled_face(const camera_picture& picture) {
        start(picture);
        for (int frame = 0; frame < 3; ++frame) draw(picture);
        auto frame = std::make_shared<vnt::frame_data>();
        frame->add_new_data<vnt::full_image_t>(picture.image());
        vnt::features::frx_meta meta(faces.options);
        meta.process_impl(*frame);
        const auto* result = frame->try_get_data<vnt::frx_recognition_result>();
        if (!result || result->faces.empty()) return nullptr;
        vnt::frame_data newer;
        meta.postprocess_impl(*frame, newer);
        return frame;
    }
    // The same for several faces: the effect started on `shown` and one frame of it holding the face
    // of each of `alone` (pictures of its size, each showing one of its faces on its own), fitted as
    // the engine's own recognition fits them; null when a face is not found.
    std::shared_ptr<vnt::frame_data> joined_faces(const camera_picture& shown,
                                                  const std::vector<camera_picture>& alone) {
        start(shown);
        for (int frame = 0; frame < 3; ++frame) draw(shown);
        std::optional<vnt::frx_recognition_result> joined;
        for (const auto& picture : alone) {
            vnt::frame_data frame;
            frame.add_new_data<vnt::full_image_t>(picture.image());
            vnt::features::frx_meta meta(faces.options);
            meta.process_impl(frame);
            vnt::frame_data newer;
            meta.postprocess_impl(frame, newer);
            const auto* result = frame.try_get_data<vnt::frx_recognition_result>();
            if (!result || result->faces.empty() || result->faces[0].landmarks.size() != 136) return nullptr;
            if (!joined) {
                joined = *result;
                joined->faces.clear();
            }
            joined->faces.push_back(result->faces[0]);
        }
        auto frame = std::make_shared<vnt::frame_data>();
        frame->add_new_data<vnt::full_image_t>(shown.image());
        if (joined) frame->add_new_data<vnt::frx_recognition_result>(std::move(*joined));
        return frame;
    }
    // The frame drawn with the warp and its application kept to the warp's boxes, or over the whole
    // frame.
    cv::Mat drawn_boxed(const std::shared_ptr<vnt::frame_data>& frame, bool boxed) {
        vnt::morph_draw_commands_encoder::limit_application_to_warp_area(boxed);
        vnt::morph_draw_commands_encoder::limit_field_to_warp_area(boxed);
        return drawn_from(frame);
    }
    cv::Mat drawn_from(const std::shared_ptr<vnt::frame_data>& frame) {
        EXPECT_GE(host->draw_with_external_frame_data(frame), 0);
        const auto pixels = host->read_pixels();
        return cv::Mat(pixels.height, pixels.width, CV_8UC4, pixels.data.data.get()).clone();
    }
};

// The tracker's own landmarks of an RGBA picture, found afresh with the fit's noise seeded as at the
// start (empty without a face).
std::vector<float> detected_landmarks(const cv::Mat& rgba) {
    frx::seed_fit_noise(7);
    vnt::features::options_storage options;
    vnt::features::frx_meta meta(options);
    vnt::frame_data frame;
    camera_picture p;
    p.width = rgba.cols;
    p.height = rgba.rows;
    p.rgba.assign(rgba.data, rgba.data + rgba.total() * 4);
    frame.add_new_data<vnt::full_image_t>(p.image());
    meta.process_impl(frame);
    const auto* result = frame.try_get_data<vnt::frx_recognition_result>();
    if (!result || result->faces.empty() || result->faces[0].landmarks.size() != 136) return {};
    return result->faces[0].landmarks;
}

// A face still as the camera's picture, `scale` times as large.
camera_picture still_picture(const vnt::test::face_still& still, double scale = 1) {
    cv::Mat rgb(still.height, still.width, CV_8UC3, const_cast<std::uint8_t*>(still.rgb.data()));
    if (scale != 1) cv::resize(rgb, rgb, cv::Size(), scale, scale, cv::INTER_CUBIC);
    return camera_picture::of(rgb);
}

#define VNT_SHAPE_STILL_OR_SKIP(still, name)                                                                           \
    std::string still##_missing;                                                                                       \
    const auto still##_loaded = vnt::test::load_face_still(name, still##_missing);                                     \
    if (!still##_loaded) {                                                                                             \
        if (vnt::test::test_data_required()) FAIL() << still##_missing << " (VNT_REQUIRE_TEST_DATA=1)";                \
        GTEST_SKIP() << still##_missing;                                                                               \
    }                                                                                                                  \
    const vnt::test::face_still& still = *still##_loaded

// The jaw's width: the mean distance between the jaw's landmarks of either side (3 and 13, 4 and 12,
// 5 and 11), in pixels.
double jaw_width(const std::vector<float>& lms) {
    double sum = 0;
    for (int k : {3, 4, 5}) sum += cv::norm(landmark(lms, k) - landmark(lms, 16 - k));
    return sum / 3.0;
}

// How far the picture's jaw line moved in at the jaw's landmarks, followed from the camera's picture
// to the drawn one: the mean over both sides, in pixels.
double jaw_line_moved_in(const cv::Mat& camera, const cv::Mat& drawn, const std::vector<float>& lms) {
    std::vector<cv::Point2f> points;
    for (int k : {3, 4, 5, 11, 12, 13}) points.push_back(landmark(lms, k));
    const auto moved = followed(camera, drawn, points);
    double sum = 0;
    for (std::size_t i = 0; i < points.size(); ++i) sum += (i < 3 ? 1.0 : -1.0) * double(moved[i].x - points[i].x);
    return sum / double(points.size());
}

// Face narrowing at 1 narrows the jaw, as the tracker finds it again on the drawn frame, by at least
// 4 % of the face's width (the jaw's width shrinks by that much), and the jaw line of the picture
// itself moves in by 4 % of the face's width on each side. On the astronaut the tracker's jaw points
// lie on her jaw line. On Grace Hopper they do not: her white hair hangs beside the jaw down to the
// chin, and the tracker's contour runs over her ears and that hair (up to 26 pixels outside her jaw,
// the left end on her ear; only points 5, 6, 10 and 11 touch the jaw, near the chin), so there the
// warp must move the lower face as a whole, the chin's sides and the hair beside them included, for
// the re-detected contour to follow.
TEST_F(makeup_shape_gl_test, face_narrowing_at_1_moves_the_jaw_in_by_4_percent_of_the_face_width) {
    for (const char* name : {"astronaut", "grace_hopper"}) {
        SCOPED_TRACE(name);
        VNT_SHAPE_STILL_OR_SKIP(still, name);
        const camera_picture picture = still_picture(still);
        start(picture);
        const cv::Mat camera = picture.mat();
        const auto before = detected_landmarks(camera);
        ASSERT_EQ(before.size(), 136u) << "the tracker finds no face on the camera's picture";
        for (int frame = 0; frame < 3; ++frame) draw(picture);
        const cv::Mat narrowed = drawn_with(picture, "FaceMorph.face({narrowing: 1})");
        const auto after = detected_landmarks(narrowed);
        ASSERT_EQ(after.size(), 136u) << "the tracker finds no face on the drawn frame";
        const double width = face_width(before);
        const double detected = jaw_width(before) - jaw_width(after);
        const double line = jaw_line_moved_in(camera, narrowed, before);
        std::printf("%s: face %.1f pixels wide; the re-detected jaw %.2f pixels narrower (%.2f %%), the jaw line "
                    "%.2f pixels in on each side (%.2f %%)\n",
                    name, width, detected, 100 * detected / width, line, 100 * line / width);
        const cv::Rect box = face_box(before, camera.size());
        write_png(camera(box), std::string(name) + "_camera");
        write_png(narrowed(box), std::string(name) + "_narrowing_1");
        if (std::getenv("VNT_MAKEUP_SHAPE_PICTURES")) {
            // Three times as large, with the landmarks before (green) and found again (red).
            cv::Mat marked;
            cv::resize(narrowed(box), marked, cv::Size(), 3, 3, cv::INTER_CUBIC);
            const cv::Point2f corner(float(box.x), float(box.y));
            for (int k = 0; k < 68; ++k) {
                cv::circle(marked, (landmark(before, k) - corner) * 3, 3, cv::Scalar(0, 255, 0, 255), cv::FILLED);
                cv::circle(marked, (landmark(after, k) - corner) * 3, 3, cv::Scalar(255, 0, 0, 255), cv::FILLED);
            }
            write_png(marked, std::string(name) + "_narrowing_1_landmarks");
            write_png(drawn_with(picture, "FaceMorph.face({narrowing: -1})")(box), std::string(name) + "_narrowing_-1");
        }
        EXPECT_GE(detected, 0.04 * width);
        EXPECT_GE(line, 0.04 * width);
    }
}

// A point of a feature and the way it moves at +1, in the picture (x right, y down).
struct feature_point {
    int landmark;
    float dx, dy;      // the direction, a unit vector
    float above = 0.f; // the point lies this share of the face's width above the landmark
    float aside = 0.f; // and this share to the picture's right
};

// What a field moves: its points, and the least mean move along their directions at +1 (and against
// them at -1), a share of the face's width. The shares are the README's.
struct field_case {
    const char* group;
    const char* field;
    std::vector<feature_point> points;
    double least;
    // A still the field is not measured on: nose.sellion on grace_hopper, whose bridge lies under her
    // glasses' frame (the frame's edges, which the warp bends too, hide the skin's move).
    const char* not_on = "";
};

constexpr float r2 = 0.70710678f;
std::vector<feature_point> both(std::initializer_list<int> left, std::initializer_list<int> right, float dx, float dy) {
    std::vector<feature_point> points;
    for (int k : left) points.push_back({k, dx, dy});
    for (int k : right) points.push_back({k, -dx, dy});
    return points;
}
std::vector<feature_point> all(std::initializer_list<int> ids, float dx, float dy) {
    std::vector<feature_point> points;
    for (int k : ids) points.push_back({k, dx, dy});
    return points;
}
std::vector<feature_point> joined(std::vector<feature_point> a, const std::vector<feature_point>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<field_case> field_cases() {
    // "in" on the picture's left side is +x; the face's left and right are the picture's.
    return {
        {"face", "narrowing", both({3, 4, 5}, {11, 12, 13}, 1, 0), 0.04},
        {"face", "v_shape", both({5, 6, 7}, {9, 10, 11}, 1, 0), 0.025},
        {"face", "cheekbones_narrowing", both({1, 2}, {14, 15}, 1, 0), 0.02},
        {"face", "cheeks_narrowing", both({2, 3}, {13, 14}, 1, 0), 0.025},
        {"face", "jaw_narrowing", both({4, 5}, {11, 12}, 1, 0), 0.025},
        {"face", "chin_shortening", all({7, 8, 9}, 0, -1), 0.02},
        {"face", "chin_narrowing", both({6, 7}, {9, 10}, 1, 0), 0.01},
        {"face", "sunken_cheeks", both({2, 3}, {13, 14}, 1, 0), 0.015},
        {"face", "cheeks_jaw_narrowing", both({3, 4, 5}, {11, 12, 13}, 1, 0), 0.025},
        {"face", "jaw_wide_thin", both({4, 5}, {11, 12}, -1, 0), 0.02},
        {"face", "chin", all({7, 8, 9}, 0, 1), 0.02},
        {"face", "forehead", {{19, 0, -1, 0.2f}, {24, 0, -1, 0.2f}}, 0.007},
        {"nose", "width", both({31}, {35}, -1, 0), 0.015},
        {"nose", "length", all({32, 33, 34}, 0, 1), 0.012},
        {"nose", "tip_width", both({31, 32}, {34, 35}, -1, 0), 0.008},
        {"nose", "down_up", all({30}, 0, -1), 0.008},
        {"nose", "sellion", {{28, 1, 0, 0, -0.04f}, {28, -1, 0, 0, 0.04f}}, 0.003, "grace_hopper"},
        {"eyes", "rounding", joined(all({37, 38, 43, 44}, 0, -1), all({40, 41, 46, 47}, 0, 1)), 0.005},
        {"eyes", "enlargement", joined(both({36}, {39}, -1, 0), both({42}, {45}, -1, 0)), 0.006},
        {"eyes", "height", all({36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47}, 0, -1), 0.012},
        {"eyes", "spacing", joined(all({36, 37, 38, 39, 40, 41}, -1, 0), all({42, 43, 44, 45, 46, 47}, 1, 0)), 0.012},
        {"eyes", "squint", joined(all({37, 38, 43, 44}, 0, 1), all({40, 41, 46, 47}, 0, -1)), 0.005},
        {"eyes", "lower_eyelid_pos", all({40, 41, 46, 47}, 0, 1), 0.006},
        {"eyes", "lower_eyelid_size", all({40, 41, 46, 47}, 0, 1), 0.004},
        {"eyes", "down", all({36, 45}, 0, 1), 0.006},
        {"eyes", "eyelid_upper", all({37, 38, 43, 44}, 0, -1), 0.006},
        {"eyes", "eyelid_lower", all({40, 41, 46, 47}, 0, -1), 0.006},
        {"eyebrows", "spacing", joined(all({17, 18, 19, 20, 21}, -1, 0), all({22, 23, 24, 25, 26}, 1, 0)), 0.01},
        {"eyebrows", "height", all({17, 18, 19, 20, 21, 22, 23, 24, 25, 26}, 0, -1), 0.015},
        {"eyebrows", "bend", all({19, 24}, 0, -1), 0.01},
        {"lips", "size", joined(both({48}, {54}, -1, 0), {{51, 0, -1}, {57, 0, 1}}), 0.008},
        {"lips", "height", all({48, 50, 51, 52, 54, 56, 57, 58}, 0, -1), 0.015},
        {"lips", "thickness", joined(all({50, 51, 52}, 0, -1), all({56, 57, 58}, 0, 1)), 0.008},
        {"lips", "smile", all({48, 54}, 0, -1), 0.008},
        {"lips", "shape", both({48}, {54}, 1, 0), 0.008},
        {"lips", "mouth_size", both({48}, {54}, -1, 0), 0.015},
        {"lips", "sharp", both({48}, {54}, -r2, -r2), 0.008},
    };
}

// The calls that set every field to `v`: one call per group, which sets all of its fields.
std::string all_fields(const std::string& v) {
    std::vector<std::pair<std::string, std::string>> groups;
    for (const auto& c : field_cases()) {
        if (groups.empty() || groups.back().first != c.group) groups.emplace_back(c.group, "");
        groups.back().second += (groups.back().second.empty() ? "" : ", ") + std::string(c.field) + ": " + v;
    }
    std::string calls = "FaceMorph.clear()";
    for (const auto& [group, fields] : groups) calls += "; FaceMorph." + group + "({" + fields + "})";
    return calls;
}

// The mean move of the field's points along their directions from `zero` to `drawn`, in pixels.
double moved_along(const field_case& c, const cv::Mat& zero, const cv::Mat& drawn, const std::vector<float>& lms) {
    const double width = face_width(lms);
    std::vector<cv::Point2f> points;
    for (const auto& p : c.points)
        points.push_back(landmark(lms, p.landmark) + cv::Point2f(float(p.aside * width), float(-p.above * width)));
    const auto moved = followed(zero, drawn, points, 8, 20);
    double sum = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
        sum += double((moved[i].x - points[i].x) * c.points[i].dx + (moved[i].y - points[i].y) * c.points[i].dy);
    return sum / double(points.size());
}

// Every field at +1 and at -1 on both stills (the astronaut, whose face is 94 pixels wide, drawn twice
// as large, as a face in a camera's frame): its feature moves by at least the field's share of the
// face's width, the way the field's name says at +1 and the other way at -1, as followed on the drawn
// picture; nothing outside the face's box changes (the warp and its skirt stay inside); at 0 the
// frame is the camera byte for byte.
TEST_F(makeup_shape_gl_test, every_field_moves_its_feature_by_its_amount_and_nothing_outside_the_face) {
    const auto cases = field_cases();
    ASSERT_EQ(cases.size(), 37u);
    for (const char* name : {"grace_hopper", "astronaut"}) {
        SCOPED_TRACE(name);
        VNT_SHAPE_STILL_OR_SKIP(still, name);
        const camera_picture picture = still_picture(still, std::string(name) == "astronaut" ? 2 : 1);
        start(picture);
        const cv::Mat camera = picture.mat();
        const auto lms = detected_landmarks(camera);
        ASSERT_EQ(lms.size(), 136u) << "the tracker finds no face";
        const double width = face_width(lms);
        cv::Mat outside(camera.size(), CV_8U, cv::Scalar(255));
        outside(face_box(lms, camera.size())).setTo(0);
        for (int frame = 0; frame < 3; ++frame) draw(picture);
        for (const auto& c : cases) {
            if (std::string(c.not_on) == name) continue;
            SCOPED_TRACE(std::string(c.group) + "." + c.field);
            const auto call = [&](int v) {
                return std::string("FaceMorph.") + c.group + "({" + c.field + ": " + std::to_string(v) + "})";
            };
            const cv::Mat zero = drawn_with(picture, call(0));
            ASSERT_EQ(largest_change(zero, camera, cv::Mat(camera.size(), CV_8U, cv::Scalar(255))), 0.0)
                << "at 0 the frame is the camera";
            const cv::Mat up = drawn_with(picture, call(1)), down = drawn_with(picture, call(-1));
            const double at_up = moved_along(c, zero, up, lms), at_down = moved_along(c, zero, down, lms);
            std::printf("%s %s.%s: %+.2f at +1, %+.2f at -1 pixels (%.2f %%, %.2f %%; least %.1f %%)\n", name, c.group,
                        c.field, at_up, at_down, 100 * at_up / width, -100 * at_down / width, 100 * c.least);
            const cv::Rect box = face_box(lms, camera.size());
            const std::string picture_name = std::string(name) + "_" + c.group + "_" + c.field;
            write_png(up(box), picture_name + "_+1");
            write_png(down(box), picture_name + "_-1");
            EXPECT_GE(at_up, c.least * width);
            EXPECT_LE(at_down, -c.least * width);
            EXPECT_LE(largest_change(up, camera, outside), 0.0) << "+1 changes the picture outside the face's box";
            EXPECT_LE(largest_change(down, camera, outside), 0.0) << "-1 changes the picture outside the face's box";
            ASSERT_EQ(evaluate(call(0)), "ok");
        }
        ASSERT_EQ(evaluate("FaceMorph.face({}); FaceMorph.nose({}); FaceMorph.eyes({}); FaceMorph.eyebrows({}); "
                           "FaceMorph.lips({})"),
                  "ok");
    }
}

// Every field at once: the face's mesh morphs drawn as one draw give the frame they give drawn one
// by one, where they overlap too (the depth test keeps the same morph), on both stills, with the
// fields at 0.5 (three morphs cancelled out, so not drawn) and at -1. Both draw one face result the
// test hands over (the tracker moves a little from frame to frame on a still).
TEST_F(makeup_shape_gl_test, the_face_shape_drawn_by_one_draw_is_the_frame_of_one_draw_per_morph) {
    struct grouping {
        ~grouping() { vnt::morph_draw_commands_encoder::group_mesh_morphs(true); }
    } restore;
    for (const char* name : {"grace_hopper", "astronaut"}) {
        SCOPED_TRACE(name);
        VNT_SHAPE_STILL_OR_SKIP(still, name);
        const camera_picture picture = still_picture(still, std::string(name) == "astronaut" ? 2 : 1);
        const auto frame = settled_face(picture);
        ASSERT_TRUE(frame) << "the tracker finds no face";
        const cv::Mat camera = picture.mat();
        const cv::Mat everywhere(camera.size(), CV_8U, cv::Scalar(255));
        const auto drawn = [&](bool together) {
            vnt::morph_draw_commands_encoder::group_mesh_morphs(together);
            return drawn_from(frame);
        };
        for (const char* v : {"0.5", "-1"}) {
            SCOPED_TRACE(v);
            ASSERT_EQ(evaluate(all_fields(v)), "ok");
            const cv::Mat together = drawn(true);
            ASSERT_GT(largest_change(together, camera, everywhere), 10.0) << "the fields move nothing";
            ASSERT_EQ(largest_change(drawn(true), together, everywhere), 0.0) << "one face result, two frames";
            EXPECT_EQ(largest_change(drawn(false), together, everywhere), 0.0);
        }
    }
}

// The face shape's group draws take each vertex's face point from a stream the CPU fills (its rest
// position read once at the build from the static-position picture, its deformation worked out from
// the tracked face mesh) instead of reading both pictures at every vertex: on both stills, with every
// field at 0.5 and at -1 and single fields at 1, the frame is the one the pictures give, but where
// llvmpipe's own arithmetic lands on the other side of a picture's rounding step (the stream follows
// both pictures' rounding texel by texel), which turns a few pixels on the steepest edges. A rest
// position read off by a fraction of a texel, without the picture's rounding, from the wrong picture
// or left over from another member's place moves whole features. Both draw one face result the test
// hands over.
TEST_F(makeup_shape_gl_test, the_face_points_streamed_give_the_frame_of_the_face_pictures) {
    struct streams {
        ~streams() { vnt::morph_draw_commands_encoder::stream_face_deformation(true); }
    } restore;
    const std::vector<std::string> settings = {all_fields("0.5"),
                                               all_fields("-1"),
                                               "FaceMorph.clear(); FaceMorph.face({narrowing: 1})",
                                               "FaceMorph.clear(); FaceMorph.eyes({enlargement: 1})",
                                               "FaceMorph.clear(); FaceMorph.nose({length: 1})",
                                               "FaceMorph.clear(); FaceMorph.lips({size: 1})"};
    for (const char* name : {"grace_hopper", "astronaut"}) {
        SCOPED_TRACE(name);
        VNT_SHAPE_STILL_OR_SKIP(still, name);
        const camera_picture picture = still_picture(still, std::string(name) == "astronaut" ? 2 : 1);
        std::vector<cv::Mat> frames[2];
        std::shared_ptr<vnt::frame_data> frame;
        for (int route = 0; route < 2; ++route) {
            // Route 0 streams the face points, route 1 reads the pictures; the streams are made when
            // the effect is built.
            vnt::morph_draw_commands_encoder::stream_face_deformation(route == 0);
            if (route == 0) {
                frame = settled_face(picture);
                ASSERT_TRUE(frame) << "the tracker finds no face";
            } else {
                start(picture);
                for (int k = 0; k < 3; ++k) draw(picture);
            }
            for (const auto& calls : settings) {
                EXPECT_EQ(evaluate(calls), "ok") << calls;
                frames[route].push_back(drawn_from(frame));
            }
        }
        const cv::Mat camera = picture.mat();
        const cv::Mat everywhere(camera.size(), CV_8U, cv::Scalar(255));
        for (std::size_t k = 0; k < settings.size(); ++k) {
            SCOPED_TRACE(settings[k]);
            const cv::Mat& streamed = frames[0][k];
            const cv::Mat& pictured = frames[1][k];
            ASSERT_GT(largest_change(pictured, camera, everywhere), 10.0) << "the fields move nothing";
            cv::Mat diff, grey;
            cv::absdiff(streamed, pictured, diff);
            cv::cvtColor(diff, grey, cv::COLOR_RGBA2GRAY);
            const double turned = double(cv::countNonZero(grey > 8)) / double(grey.total());
            const double mean = cv::mean(grey)[0];
            std::printf("%s, setting %zu: %.4f levels on average, %.4f %% of the pixels by more than 8\n", name, k,
                        mean, 100 * turned);
            // Measured: at most 0.05 levels and 0.033 % of the pixels (the same as with the rest
            // positions read at every vertex); a rest position read without the picture's rounding
            // 0.17 levels and 0.17 %.
            EXPECT_LT(mean, 0.1);
            EXPECT_LT(turned, 0.0006);
        }
    }
}

// Each field at +1 and -1 on its own: the warp drawn and applied over the boxes of the face points
// its morph follows gives the frame of the warp over the whole frame, byte for byte (a box too tight
// would cut the field off at its edge). Both draw one face result the test hands over.
TEST_F(makeup_shape_gl_test, each_field_within_its_box_is_the_frame_of_the_warp_over_the_whole_frame) {
    const boxes_restored restore;
    for (const char* name : {"grace_hopper", "astronaut"}) {
        SCOPED_TRACE(name);
        VNT_SHAPE_STILL_OR_SKIP(still, name);
        const camera_picture picture = still_picture(still, std::string(name) == "astronaut" ? 2 : 1);
        const auto frame = settled_face(picture);
        ASSERT_TRUE(frame) << "the tracker finds no face";
        const cv::Mat camera = picture.mat();
        const cv::Mat everywhere(camera.size(), CV_8U, cv::Scalar(255));
        const auto drawn = [&](bool boxed) { return drawn_boxed(frame, boxed); };
        for (const auto& c : field_cases())
            for (const char* v : {"1", "-1"}) {
                SCOPED_TRACE(std::string(c.group) + "." + c.field + " " + v);
                ASSERT_EQ(
                    evaluate(std::string("FaceMorph.clear(); FaceMorph.") + c.group + "({" + c.field + ": " + v + "})"),
                    "ok");
                const cv::Mat boxed = drawn(true);
                EXPECT_EQ(largest_change(drawn(false), boxed, everywhere), 0.0);
            }
    }
}

// Two faces in one frame, each warped within its own box: grace_hopper beside the astronaut (twice as
// large), far apart (the faces' boxes, each drawn on its own) and near each other (their boxes
// meet, drawn as one box spanning both), every field at 0.5 and at -1. Each face changes (neither
// loses its warp) and the frame is that of the warp over the whole frame byte for byte: a box that
// cut off a face's field, a face's field drawn or cleared in the other's box, or an application that
// read the other's warped pixels would differ. Both draw one result of both faces the test hands
// over. The near pair at 0.5 matches its golden picture (at half size).
TEST_F(makeup_shape_gl_test, two_faces_apart_and_near_each_keep_their_warp_within_their_own_box) {
    const boxes_restored restore;
    VNT_SHAPE_STILL_OR_SKIP(grace, "grace_hopper");
    VNT_SHAPE_STILL_OR_SKIP(astronaut, "astronaut");
    const cv::Mat left(grace.height, grace.width, CV_8UC3, const_cast<std::uint8_t*>(grace.rgb.data()));
    cv::Mat right; // the astronaut twice as large, as in the tests above
    cv::resize(cv::Mat(astronaut.height, astronaut.width, CV_8UC3, const_cast<std::uint8_t*>(astronaut.rgb.data())),
               right, cv::Size(), 2, 2, cv::INTER_CUBIC);
    struct layout {
        const char* name;
        int left_width; // grace_hopper's columns kept from her left edge
        int gap;        // grey columns between the two
        int right_from; // the astronaut's first column kept
        bool near;
    };
    // Grace's face ends near column 375 of her still, the astronaut's begins near 350 of hers at
    // twice the size: side by side the faces' boxes lie apart, cut to 380 and from 340 they meet.
    const layout layouts[] = {{"apart", grace.width, 0, 0, false}, {"near", 380, 0, 340, true}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        const int width = l.left_width + l.gap + right.cols - l.right_from;
        cv::Mat pair(std::max(left.rows, right.rows), width, CV_8UC3, cv::Scalar(96, 96, 96));
        left(cv::Rect(0, 0, l.left_width, left.rows))
            .copyTo(pair(cv::Rect(0, (pair.rows - left.rows) / 2, l.left_width, left.rows)));
        right(cv::Rect(l.right_from, 0, right.cols - l.right_from, right.rows))
            .copyTo(pair(
                cv::Rect(l.left_width + l.gap, (pair.rows - right.rows) / 2, right.cols - l.right_from, right.rows)));
        const camera_picture picture = camera_picture::of(pair);
        // Each face on its own on grey, where it lies in the pair.
        std::vector<camera_picture> alone;
        for (const cv::Rect part : {cv::Rect(0, 0, l.left_width, pair.rows),
                                    cv::Rect(l.left_width + l.gap, 0, right.cols - l.right_from, pair.rows)}) {
            cv::Mat one(pair.size(), CV_8UC3, cv::Scalar(96, 96, 96));
            pair(part).copyTo(one(part));
            alone.push_back(camera_picture::of(one));
        }
        const auto frame = joined_faces(picture, alone);
        ASSERT_TRUE(frame) << "the tracker does not find both faces";
        std::vector<cv::Rect> boxes;
        for (const auto& f : frame->try_get_data<vnt::frx_recognition_result>()->faces)
            boxes.push_back(face_box(f.landmarks, pair.size()));
        ASSERT_EQ(boxes.size(), 2u);
        ASSERT_EQ((boxes[0] & boxes[1]).area() > 0, l.near)
            << "the layout does not place the faces as meant: " << boxes[0] << " " << boxes[1];
        const cv::Mat camera = picture.mat();
        const cv::Mat everywhere(camera.size(), CV_8U, cv::Scalar(255));
        const auto drawn = [&](bool boxed) { return drawn_boxed(frame, boxed); };
        for (const char* v : {"0.5", "-1"}) {
            SCOPED_TRACE(v);
            ASSERT_EQ(evaluate(all_fields(v)), "ok");
            const cv::Mat boxed = drawn(true);
            write_png(boxed, std::string("two_faces_") + l.name + "_" + v);
            for (const auto& box : boxes) {
                SCOPED_TRACE(testing::Message() << "box " << box);
                cv::Mat inside(camera.size(), CV_8U, cv::Scalar(0));
                inside(box).setTo(255);
                EXPECT_GT(largest_change(boxed, camera, inside), 10.0) << "a face is not warped";
            }
            EXPECT_EQ(largest_change(drawn(false), boxed, everywhere), 0.0);
            if (l.near && std::string(v) == "0.5") {
                cv::Mat half;
                cv::resize(boxed(boxes[0] | boxes[1]), half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
                vnt::test::expect_image_near(half.data, half.cols, half.rows, "expected/makeup_shape_two_faces.png",
                                             10);
            }
        }
    }
}

} // namespace
