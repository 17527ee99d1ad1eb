// The Makeup effect's skin and cheek layers on real faces: the foundation covers the face's skin
// without holes beyond the brows, eyes and mouth; the made-up face blends into the jaw's shadow
// without a ragged rim, and the skin layers stay off a hat or a fringe above the forehead; the full
// look keeps darker skin in its own depth, and a face turned aside reads it from the cheek in view;
// the blush lies on the cheek's apple, off the eye and the highlighter, and on darker skin is a flush
// of its colour, not a dark stamp; the forehead's highlight is a sheen, not a bar; the foundation's
// and the blush's edges ramp over a width instead of stepping; the softening smoothed over the
// skin's texels gives the frames of smoothing every texel, and the skin draw filters the skin through
// a table's form as through the table; golden
// pictures of the foundation, the highlighter and contour, and the full look at 0.5 (every amount at 0.5, the page's default colours) on one face and on two for
// review. Measured on the frames of the effect player against the camera, in the tracker's own
// landmarks of the still. Skipped without the models or the stills (VNT_REQUIRE_MODELS=1 and
// VNT_REQUIRE_TEST_DATA=1 make that a failure). With VNT_MAKEUP_SKIN_PICTURES set to a folder,
// pictures_for_review writes the faces of both stills there at full size (PNG): bare, with the jaw
// landmarks, and with each skin and cheek layer and the full look at 0.5 and at 1, and a darker-skin
// copy of each bare, with the blush, the highlighter and the full look, and a copy turned aside, lit
// evenly and with its far cheek in shadow, bare and with the foundation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stb_image_write.h>

#include "processing_testing.hpp"
#include "vnt/effect_player/interfaces/effect.hpp"
#include "vnt/effect_player/interfaces/effect_manager.hpp"
#include "vnt/effect_player/interfaces/effect_player.hpp"
#include "vnt/effect_player/utility.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "makeup_engine_test.hpp"
#include "makeup_measures.hpp"
#include "vnt/recognizer/testing/real_faces.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/test/golden_image.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"

namespace {

using vnt::interfaces::pixel_format;
using vnt::test::makeup::darker_copy;

// Every amount of the look at 0.5 in the control page's default colours.
const char* const full_look_at_half =
    "Skin.softening(0.5); Skin.color('0.960784 0.866667 0.698039 0.5'); Teeth.whitening(0.5); "
    "Eyes.color('0.082353 0.411765 0.780392 0.5'); Eyes.flare(0.5); Eyes.whitening(0.5); "
    "Brows.color('0 0 0 0.5'); Makeup.eyeliner('0 0 0 0.5'); Makeup.eyeshadow('0 0 0 0.5'); "
    "Makeup.lashes('0 0 0 0.5'); Makeup.blushes('0.698039 0.101961 0.2 0.5'); "
    "Makeup.highlighter('0.74902 0.741176 0.741176 0.5'); Makeup.contour('0 0 0 0.5'); Softlight.strength(0.5); "
    "Lips.matt('0.847059 0.431373 0.498039 0.5'); LipsLiner.color('0.552941 0 0 0.5')";

// The same look with every amount at 1.
std::string full_look_at(const char* amount) {
    std::string look = full_look_at_half;
    for (std::size_t at = look.find("0.5"); at != std::string::npos; at = look.find("0.5", at + 1))
        look.replace(at, 3, amount);
    return look;
}

cv::Point2f landmark(const vnt::test::face_still& still, int k) {
    return {still.landmarks[std::size_t(2 * k)], still.landmarks[std::size_t(2 * k + 1)]};
}

std::vector<cv::Point2f> points(const vnt::test::face_still& still, int first, int last) {
    std::vector<cv::Point2f> out;
    for (int k = first; k <= last; ++k) out.push_back(landmark(still, k));
    return out;
}

std::vector<cv::Point> rounded(const std::vector<cv::Point2f>& in) {
    std::vector<cv::Point> out;
    for (const auto& p : in) out.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
    return out;
}

// The distance between the eye centres, the unit of every width below.
float eyes_distance(const vnt::test::face_still& still) {
    cv::Point2f a(0, 0), b(0, 0);
    for (int k = 0; k < 6; ++k) {
        a += landmark(still, 36 + k) * (1.f / 6.f);
        b += landmark(still, 42 + k) * (1.f / 6.f);
    }
    return float(cv::norm(b - a));
}

// How much of a layer lies on each pixel, from the frame and the camera (CV_32F, NaN where the pixel
// cannot tell). The foundation in white: soft light of white moves each channel c by w c (1 - c),
// so w is exact wherever c (1 - c) is large enough to read; the blush in black: a multiply by
// 1 - w, readable where the camera is not too dark; the highlighter in white: a screen lifting c by
// w (1 - c), readable where the camera is not too bright.
enum class layer_kind { white_soft_light, black_multiply, white_screen };
cv::Mat layer_weight(const cv::Mat& camera, const cv::Mat& frame, layer_kind kind) {
    cv::Mat weight(camera.size(), CV_32F, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
    for (int y = 0; y < camera.rows; ++y)
        for (int x = 0; x < camera.cols; ++x) {
            const auto c = camera.at<cv::Vec4b>(y, x), f = frame.at<cv::Vec4b>(y, x);
            float sum = 0;
            int n = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const float a = float(c[ch]) / 255.f, b = float(f[ch]) / 255.f;
                if (kind == layer_kind::white_soft_light && a * (1 - a) > 0.12f) {
                    sum += (b - a) / (a * (1 - a));
                    ++n;
                } else if (kind == layer_kind::black_multiply && a > 0.2f) {
                    sum += 1 - b / a;
                    ++n;
                } else if (kind == layer_kind::white_screen && a < 0.8f) {
                    sum += (b - a) / (1 - a);
                    ++n;
                }
            }
            if (n > 0) weight.at<float>(y, x) = sum / float(n);
        }
    return weight;
}

// One cheek of a picture of the face: a copy with the other side of column `middle` (the nose's
// line) set to 0.
cv::Mat one_cheek(const cv::Mat& picture, int middle, bool left) {
    cv::Mat half = picture.clone();
    if (left)
        half.colRange(middle, half.cols).setTo(0);
    else
        half.colRange(0, middle).setTo(0);
    return half;
}

// The weight at (x, y), bilinear over the readable pixels around it (NaN if none is).
float sample(const cv::Mat& weight, cv::Point2f p) {
    const int x0 = int(std::floor(p.x)), y0 = int(std::floor(p.y));
    float sum = 0, total = 0;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const int x = x0 + dx, y = y0 + dy;
            if (x < 0 || y < 0 || x >= weight.cols || y >= weight.rows) continue;
            const float v = weight.at<float>(y, x);
            if (std::isnan(v)) continue;
            const float k =
                (dx ? p.x - float(x0) : 1 - (p.x - float(x0))) * (dy ? p.y - float(y0) : 1 - (p.y - float(y0)));
            sum += k * v;
            total += k;
        }
    return total > 0.05f ? sum / total : std::numeric_limits<float>::quiet_NaN();
}

// A profile's width from 10 % to 90 % of its change between its ends (`from` the low end, `to` the
// high end of the samples' mean over their first and last fifth), or NaN for a profile without a
// change of at least `least`; `step` apart.
float ramp_width(std::vector<float> profile, float step, float least) {
    // Unreadable samples take their neighbour's value.
    for (std::size_t i = 1; i < profile.size(); ++i)
        if (std::isnan(profile[i])) profile[i] = profile[i - 1];
    for (std::size_t i = profile.size() - 1; i-- > 0;)
        if (std::isnan(profile[i])) profile[i] = profile[i + 1];
    if (profile.empty() || std::isnan(profile[0])) return std::numeric_limits<float>::quiet_NaN();
    const std::size_t fifth = std::max<std::size_t>(1, profile.size() / 5);
    float low = 0, high = 0;
    for (std::size_t i = 0; i < fifth; ++i) {
        low += profile[i] / float(fifth);
        high += profile[profile.size() - 1 - i] / float(fifth);
    }
    if (high - low < least) return std::numeric_limits<float>::quiet_NaN();
    // The last crossing of 10 % and the first of 90 % after it, from the low end.
    std::size_t at10 = 0, at90 = profile.size() - 1;
    for (std::size_t i = 0; i < profile.size(); ++i)
        if (profile[i] <= low + 0.1f * (high - low)) at10 = i;
    for (std::size_t i = profile.size(); i-- > at10;)
        if (profile[i] >= low + 0.9f * (high - low)) at90 = i;
    return float(at90 - at10) * step;
}

class makeup_skin_gl_test : public vnt::test::makeup_engine_test {
protected:
    // The still drawn with the effect (by default the source tree's) after `calls`, the fit settled
    // over a few frames (RGBA).
    cv::Mat draw(const vnt::test::face_still& still, const std::string& calls,
                 const std::filesystem::path& effect = {}) {
        if (host) host->surface_destroyed();
        host = vnt::test::make_host_player(still.width, still.height);
        host->surface_created(still.width, still.height);
        host->effect_manager()->load((effect.empty() ? faces.source / "resources/effects/Makeup" : effect).string());
        EXPECT_EQ(host->effect_manager()->current()->eval_js_sync(
                      "(function () { try { " + calls + "; return 'ok'; } catch (e) { return 'error: ' + e; } })()"),
                  "ok");
        const cv::Mat camera = camera_of(still);
        cv::Mat frame;
        for (int i = 0; i < 5; ++i) {
            std::shared_ptr<unsigned char> pixels(new unsigned char[camera.total() * 4],
                                                  std::default_delete<unsigned char[]>());
            std::memcpy(pixels.get(), camera.data, camera.total() * 4);
            const vnt::full_image_t image(
                vnt::bpc8_image_t(pixels, pixel_format::rgba,
                                  vnt::image_format(uint32_t(still.width), uint32_t(still.height),
                                                    vnt::camera_orientation::deg_0, false, 0, std::nullopt)));
            const auto drawn = host->process_image(image, pixel_format::rgba);
            EXPECT_EQ(drawn.size, camera.total() * 4);
            frame = cv::Mat(still.height, still.width, CV_8UC4, drawn.data.get()).clone();
            vnt::test::real_faces::clock_ms += 33;
        }
        return frame;
    }
    // The still with the tracker's own landmarks in place of the committed ones: the face the layers
    // are drawn on.
    vnt::test::face_still tracked(const vnt::test::face_still& still) {
        vnt::features::frx_meta meta(faces.options);
        vnt::frame_data frame;
        const cv::Mat camera = camera_of(still);
        std::shared_ptr<unsigned char> pixels(new unsigned char[camera.total() * 4],
                                              std::default_delete<unsigned char[]>());
        std::memcpy(pixels.get(), camera.data, camera.total() * 4);
        frame.add_new_data<vnt::full_image_t>(vnt::full_image_t(
            vnt::bpc8_image_t(pixels, pixel_format::rgba,
                              vnt::image_format(uint32_t(still.width), uint32_t(still.height),
                                                vnt::camera_orientation::deg_0, false, 0, std::nullopt))));
        meta.process_impl(frame);
        const auto* result = frame.try_get_data<vnt::frx_recognition_result>();
        vnt::test::face_still out = still;
        EXPECT_TRUE(result && !result->faces.empty() && result->faces[0].landmarks.size() == 136)
            << "the tracker found no face";
        if (result && !result->faces.empty() && result->faces[0].landmarks.size() == 136)
            std::copy(result->faces[0].landmarks.begin(), result->faces[0].landmarks.end(), out.landmarks.begin());
        return out;
    }
    // A copy of the effect in `folder` (its folder "Makeup"), for a test to change.
    std::filesystem::path effect_copy(const vnt::test::temp_dir& folder) const {
        const std::filesystem::path copy = folder / "Makeup";
        std::filesystem::copy(faces.source / "resources/effects/Makeup", copy,
                              std::filesystem::copy_options::recursive);
        return copy;
    }
    static cv::Mat camera_of(const vnt::test::face_still& still) {
        cv::Mat rgb(still.height, still.width, CV_8UC3, const_cast<std::uint8_t*>(still.rgb.data()));
        cv::Mat rgba;
        cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
        return rgba;
    }
};

#define STILL_OR_SKIP(still, name)                                                                                     \
    std::string missing_##still;                                                                                       \
    const auto loaded_##still = vnt::test::load_face_still(name, missing_##still);                                     \
    if (!loaded_##still) {                                                                                             \
        if (vnt::test::test_data_required()) FAIL() << missing_##still << " (VNT_REQUIRE_TEST_DATA=1)";                \
        GTEST_SKIP() << missing_##still;                                                                               \
    }                                                                                                                  \
    const vnt::test::face_still still = tracked(*loaded_##still)

// The face's skin below the brows (inside the jaw line and the brows' landmarks, by 0.15 of the eyes'
// distance), without the eye openings, the brows (from a little above their landmarks to the hair's
// lower edge below them) and the lips, each grown by 0.03 of the eyes' distance (the lash line).
cv::Mat face_skin(const vnt::test::face_still& still, cv::Size size) {
    const float unit = eyes_distance(still);
    cv::Mat skin = cv::Mat::zeros(size, CV_8U);
    std::vector<cv::Point2f> outline = points(still, 0, 16);
    for (int k = 26; k >= 17; --k) outline.push_back(landmark(still, k));
    cv::fillPoly(skin, std::vector<std::vector<cv::Point>>{rounded(outline)}, cv::Scalar(255));
    // Inside the jaw line by a little: the foundation fades out across it.
    cv::erode(skin, skin, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(1, 1) * int(0.15f * unit)));
    cv::Mat features = cv::Mat::zeros(size, CV_8U);
    cv::fillPoly(features,
                 std::vector<std::vector<cv::Point>>{rounded(points(still, 36, 41)), rounded(points(still, 42, 47)),
                                                     rounded(points(still, 48, 59))},
                 cv::Scalar(255));
    for (const int first : {17, 22}) {
        std::vector<cv::Point2f> brow = points(still, first, first + 4);
        std::vector<cv::Point2f> band;
        for (const auto& p : brow) band.push_back(p - cv::Point2f(0, 0.04f * unit));
        for (auto it = brow.rbegin(); it != brow.rend(); ++it) band.push_back(*it + cv::Point2f(0, 0.1f * unit));
        cv::fillPoly(features, std::vector<std::vector<cv::Point>>{rounded(band)}, cv::Scalar(255));
    }
    cv::dilate(features, features,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(1, 1) * (1 + 2 * int(0.03f * unit))));
    skin.setTo(0, features);
    return skin;
}

// On the face's skin (`face_skin`) the foundation at full amount has no untinted island (less than a
// third of the face's own weight) larger than (0.1 of the eyes' distance)^2.
// The brows' and eyes' cut-outs of the skin mask, larger than the features, left such islands.
TEST_F(makeup_skin_gl_test, foundation_leaves_no_untinted_island_on_the_face_skin) {
    for (const char* name : {"grace_hopper", "astronaut"}) {
        SCOPED_TRACE(name);
        STILL_OR_SKIP(still, name);
        const float unit = eyes_distance(still);
        const cv::Mat camera = camera_of(still);
        const cv::Mat weight = layer_weight(camera, draw(still, "Skin.color('1 1 1 1')"), layer_kind::white_soft_light);
        const cv::Mat skin = face_skin(still, camera.size());
        // The face's own weight, and the untinted pixels: below a third of it, or unreadable ones
        // between them (a 5-pixel median evens out the skin's grain).
        cv::Mat smoothed = weight.clone();
        cv::patchNaNs(smoothed, -1.0);
        cv::medianBlur(smoothed, smoothed, 5);
        std::vector<float> values;
        for (int y = 0; y < skin.rows; ++y)
            for (int x = 0; x < skin.cols; ++x)
                if (skin.at<uchar>(y, x) && smoothed.at<float>(y, x) >= 0) values.push_back(smoothed.at<float>(y, x));
        ASSERT_GT(values.size(), 1000u);
        std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
        const float face = values[values.size() / 2];
        EXPECT_GT(face, 0.3f) << "the foundation is on the face";
        cv::Mat untinted = (smoothed < face / 3) & (smoothed >= 0) & skin;
        cv::Mat labels, stats, centres;
        const int count = cv::connectedComponentsWithStats(untinted, labels, stats, centres, 8);
        const double bound = double(0.1f * unit) * double(0.1f * unit);
        int largest = 0;
        for (int k = 1; k < count; ++k) largest = std::max(largest, stats.at<int>(k, cv::CC_STAT_AREA));
        std::printf(
            "%s: the foundation's weight %.2f on the face, the largest untinted island %d pixels (bound %.0f)\n", name,
            double(face), largest, bound);
        EXPECT_LE(double(largest), bound);
    }
}

// The foundation reaches the real jaw line where the tracked one lies inside it, and stops where the
// face ends: Grace Hopper's jaw landmarks 6 and 7 (her right side, towards the chin) lie some 0.12
// of the eyes' distance inside her jaw, so the skin just beyond them is her face (the foundation
// stopped at them, and left a seam); beside the astronaut's face (landmarks 2, 3, 13 and 14, which
// follow her outline) lie her hair and the background. Along each landmark's outward normal the
// foundation's weight, against its median over the cheeks, is at least `least` or at most `most` on
// average between `from` and `to` eyes' distances beyond the landmark.
TEST_F(makeup_skin_gl_test, foundation_reaches_the_real_jaw_line_and_stops_beside_the_face) {
    struct side {
        const char* still;
        std::vector<int> marks;
        float from, to, least, most;
    };
    const std::vector<side> sides = {
        {"grace_hopper", {6, 7}, 0.02f, 0.08f, 0.4f, 10.f},
        {"astronaut", {2, 3, 13, 14}, 0.12f, 0.25f, -10.f, 0.15f},
    };
    for (const auto& s : sides) {
        SCOPED_TRACE(s.still);
        STILL_OR_SKIP(still, s.still);
        const float unit = eyes_distance(still);
        const cv::Mat camera = camera_of(still);
        const cv::Mat weight = layer_weight(camera, draw(still, "Skin.color('1 1 1 1')"), layer_kind::white_soft_light);
        // The face's weight: the median over the cheeks below the eyes.
        std::vector<float> values;
        const cv::Point2f middle = (landmark(still, 27) + landmark(still, 33)) * 0.5f;
        for (const int k : {2, 3, 13, 14})
            for (float t = 0.3f; t <= 0.6f; t += 0.05f) {
                const float v = sample(weight, landmark(still, k) + (middle - landmark(still, k)) * t);
                if (!std::isnan(v)) values.push_back(v);
            }
        ASSERT_GT(values.size(), 10u);
        std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
        const float face = values[values.size() / 2];
        for (const int k : s.marks) {
            const cv::Point2f along = landmark(still, k + 1) - landmark(still, k - 1);
            cv::Point2f normal(along.y, -along.x);
            normal *= 1.f / float(cv::norm(normal));
            if (normal.dot(landmark(still, k) - middle) < 0) normal = -normal;
            float sum = 0;
            int n = 0;
            std::string profile;
            for (float d = -0.1f; d <= 0.3f; d += 0.02f) {
                const float v = sample(weight, landmark(still, k) + normal * (d * unit));
                char text[16];
                std::snprintf(text, sizeof text, " %.2f", std::isnan(v) ? -1.0 : double(v / face));
                profile += text;
                if (d >= s.from - 1e-4f && d <= s.to + 1e-4f && !std::isnan(v)) {
                    sum += v / face;
                    ++n;
                }
            }
            ASSERT_GT(n, 0) << "landmark " << k << ": no readable pixel beyond it";
            const float mean = sum / float(n);
            std::printf("%s landmark %d: the foundation %.2f of the face's beyond it (profile from -0.1:%s)\n", s.still,
                        k, double(mean), profile.c_str());
            EXPECT_GE(mean, s.least) << "landmark " << k;
            EXPECT_LE(mean, s.most) << "landmark " << k;
        }
    }
}

// The luma of every pixel of an RGBA picture (CV_32F, levels 0..255).
cv::Mat luma_of(const cv::Mat& rgba) {
    cv::Mat out(rgba.size(), CV_32F);
    for (int y = 0; y < rgba.rows; ++y)
        for (int x = 0; x < rgba.cols; ++x) {
            const auto p = rgba.at<cv::Vec4b>(y, x);
            out.at<float>(y, x) = 0.299f * float(p[0]) + 0.587f * float(p[1]) + 0.114f * float(p[2]);
        }
    return out;
}

// A still drawn with some layers: the still's name, what the case is called, and the settings calls.
struct look_case {
    const char* still;
    const char* name;
    std::string calls;
};

// Along the jaw the made-up face blends into its shadow as real foundation does, with no ragged dark
// rim: where the layers lift the face, the jaw's shadow just beside the jaw line (within 0.06 of the
// eyes' distance of landmarks 3 to 13, darker than 0.6 of the lower face) is lifted with it, and at
// most 3 % of its lifted pixels are left behind as holes among them (the lifted pixels closed over
// 0.03 of the eyes' distance). The lift is the pixel's brightness against the camera's; a pixel is
// lifted at a third of the lower face's median lift. Each skin layer kept only the pixels of the
// shadow that looked like the lit skin, which left its darker ones behind in a scribbled line along
// the jaw (6 to 8 % of the shadow on Grace Hopper).
TEST_F(makeup_skin_gl_test, the_made_up_face_blends_into_the_jaws_shadow_without_a_ragged_rim) {
    const std::vector<look_case> rows = {
        {"grace_hopper", "foundation at 1", "Skin.color('0.960784 0.866667 0.698039 1')"},
        {"grace_hopper", "full look at 0.5", full_look_at_half},
        {"grace_hopper", "full look at 1", full_look_at("1")},
        {"astronaut", "full look at 1", full_look_at("1")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.still) + ", " + r.name);
        STILL_OR_SKIP(still, r.still);
        const float unit = eyes_distance(still);
        const cv::Mat camera = luma_of(camera_of(still)), frame = luma_of(draw(still, r.calls));
        cv::Mat lift = (frame + 4.0) / (camera + 4.0) - 1.0;
        // The distance to the jaw line.
        cv::Mat line(camera.size(), CV_8U, cv::Scalar(255));
        cv::polylines(line, std::vector<std::vector<cv::Point>>{rounded(points(still, 3, 13))}, false, cv::Scalar(0));
        cv::Mat distance;
        cv::distanceTransform(line, distance, cv::DIST_L2, 3);
        // The lower face: inside the face's outline, 0.1 to 0.25 of the eyes' distance from the jaw line.
        cv::Mat face = cv::Mat::zeros(camera.size(), CV_8U);
        std::vector<cv::Point2f> outline = points(still, 0, 16);
        for (int k = 26; k >= 17; --k) outline.push_back(landmark(still, k));
        cv::fillPoly(face, std::vector<std::vector<cv::Point>>{rounded(outline)}, cv::Scalar(255));
        face.rowRange(0, std::min(face.rows, int(landmark(still, 3).y))).setTo(0);
        face &= (distance > 0.1f * unit) & (distance < 0.25f * unit);
        std::vector<float> lifts, lumas;
        for (int y = 0; y < face.rows; ++y)
            for (int x = 0; x < face.cols; ++x)
                if (face.at<uchar>(y, x)) {
                    lifts.push_back(lift.at<float>(y, x));
                    lumas.push_back(camera.at<float>(y, x));
                }
        ASSERT_GT(lifts.size(), 100u);
        const auto median = [](std::vector<float> v) {
            std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        const float face_lift = median(lifts), face_luma = median(lumas);
        ASSERT_GT(face_lift, 0.03f) << "the layers lift the face";
        const cv::Mat lifted = lift >= face_lift / 3;
        cv::Mat closed;
        const int across = 2 * int(std::lround(0.03f * unit)) + 1;
        cv::morphologyEx(lifted, closed, cv::MORPH_CLOSE,
                         cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(across, across)));
        const cv::Mat shadow = (distance < 0.06f * unit) & (camera < 0.6f * face_luma);
        const int kept = cv::countNonZero(lifted & shadow), holes = cv::countNonZero(closed & ~lifted & shadow);
        ASSERT_GT(kept, 50) << "no lifted shadow beside the jaw line";
        const double share = double(holes) / double(kept);
        std::printf(
            "%s, %s: the face lifted %.2f, %d of the jaw's shadow pixels lifted, %d holes among them (%.1f %%)\n",
            r.still, r.name, double(face_lift), kept, holes, 100 * share);
        EXPECT_LE(share, 0.03);
    }
}

// Makeup goes on the skin, not on a hat or the hair where the face mesh's top reaches over them:
// above the brows (between brow landmarks 19 and 24, from 0.1 to 0.9 of the eyes' distance above the
// brows' top) the pixels darker than 0.75 of the forehead just above the brows (a black hat, a
// fringe; 0.03 of the eyes' distance in from their edge) change on average by at most a quarter of
// that forehead's change, and the most changed of them (the 99th percentile) by at most 1.25 times
// it. The highlighter screened a grey glow onto Grace Hopper's black hat (its 99th percentile 2.1
// times the forehead's change) and the skin layers turned the astronaut's fringe lighter and
// yellowish (on average 1.1 to 1.3 times the forehead's change).
TEST_F(makeup_skin_gl_test, the_skin_layers_stay_off_a_hat_and_the_hair_above_the_forehead) {
    const std::vector<look_case> rows = {
        {"grace_hopper", "highlighter at 1", "Makeup.highlighter('0.74902 0.741176 0.741176 1')"},
        {"grace_hopper", "full look at 0.5", full_look_at_half},
        {"grace_hopper", "full look at 1", full_look_at("1")},
        {"astronaut", "foundation at 1", "Skin.color('0.960784 0.866667 0.698039 1')"},
        {"astronaut", "full look at 0.5", full_look_at_half},
        {"astronaut", "full look at 1", full_look_at("1")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.still) + ", " + r.name);
        STILL_OR_SKIP(still, r.still);
        const float unit = eyes_distance(still);
        const cv::Mat camera = camera_of(still), frame = draw(still, r.calls);
        const cv::Mat luma = luma_of(camera);
        const cv::Point2f between = (landmark(still, 21) + landmark(still, 22)) * 0.5f;
        const cv::Rect forehead(int(between.x - 0.05f * unit), int(between.y - 0.12f * unit), int(0.1f * unit),
                                int(0.07f * unit));
        float top = std::numeric_limits<float>::max();
        for (int k = 17; k <= 26; ++k) top = std::min(top, landmark(still, k).y);
        std::vector<float> skin_lumas;
        for (int y = forehead.y; y < forehead.br().y; ++y)
            for (int x = forehead.x; x < forehead.br().x; ++x) skin_lumas.push_back(luma.at<float>(y, x));
        std::nth_element(skin_lumas.begin(), skin_lumas.begin() + long(skin_lumas.size() / 2), skin_lumas.end());
        cv::Mat dark = luma < 0.75f * skin_lumas[skin_lumas.size() / 2];
        const int in = 2 * int(std::lround(0.03f * unit)) + 1;
        cv::erode(dark, dark, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(in, in)));
        cv::Mat above = cv::Mat::zeros(camera.size(), CV_8U);
        above(cv::Rect(cv::Point(int(landmark(still, 19).x), std::max(0, int(top - 0.9f * unit))),
                       cv::Point(int(landmark(still, 24).x) + 1, int(top - 0.1f * unit))) &
              cv::Rect(0, 0, camera.cols, camera.rows))
            .setTo(255);
        dark &= above;
        // Each pixel's change: the mean over its channels, in levels.
        const auto change = [&](int x, int y) {
            const auto a = camera.at<cv::Vec4b>(y, x), b = frame.at<cv::Vec4b>(y, x);
            return (std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1])) +
                    std::abs(int(a[2]) - int(b[2]))) /
                   3.f;
        };
        double skin = 0;
        for (int y = forehead.y; y < forehead.br().y; ++y)
            for (int x = forehead.x; x < forehead.br().x; ++x) skin += double(change(x, y));
        skin /= double(forehead.area());
        std::vector<float> changes;
        for (int y = 0; y < dark.rows; ++y)
            for (int x = 0; x < dark.cols; ++x)
                if (dark.at<uchar>(y, x)) changes.push_back(change(x, y));
        ASSERT_GT(changes.size(), 200u) << "no hat or hair above the forehead";
        ASSERT_GT(skin, 3.0) << "the layers change the forehead";
        double mean = 0;
        for (const float c : changes) mean += double(c) / double(changes.size());
        const auto at99 = changes.begin() + long(changes.size() * 99 / 100);
        std::nth_element(changes.begin(), at99, changes.end());
        std::printf("%s, %s: the forehead changes by %.1f levels, the hat or hair on %zu pixels by %.1f on average, "
                    "%.1f at the 99th percentile\n",
                    r.still, r.name, skin, changes.size(), mean, double(*at99));
        EXPECT_LE(mean, 0.25 * skin);
        EXPECT_LE(double(*at99), 1.25 * skin);
    }
}

// Across the foundation's edges (the jaw line, the lips' outline) and the blush's (from its middle
// out), the layer's weight changes from 10 % to 90 % over at least 3 % of the eyes' distance,
// measured along the outline's normals (the median of the outline's profiles), and their mean
// profile changes by less than 45 % of its change within 1 % of that distance (no step).
TEST_F(makeup_skin_gl_test, foundation_and_blush_edges_ramp_over_a_width) {
    struct edge {
        const char* name;
        const char* calls;
        layer_kind kind;
        // The outline's landmarks, closed or not, and the profile's reach inside and outside it in
        // eyes' distances (negative: inside).
        int first, last;
        bool closed;
        float from, to;
    };
    const std::vector<edge> edges = {
        {"foundation at the jaw line", "Skin.color('1 1 1 1')", layer_kind::white_soft_light, 3, 13, false, -0.3f,
         0.1f},
        {"foundation at the lips", "Skin.color('1 1 1 1')", layer_kind::white_soft_light, 48, 59, true, -0.04f, 0.2f},
        {"blush", "Makeup.blushes('0 0 0 1')", layer_kind::black_multiply, -1, -1, false, 0.f, 0.45f},
    };
    for (const char* name : {"grace_hopper", "astronaut"}) {
        SCOPED_TRACE(name);
        STILL_OR_SKIP(still, name);
        const float unit = eyes_distance(still);
        const cv::Mat camera = camera_of(still);
        for (const auto& e : edges) {
            SCOPED_TRACE(e.name);
            const cv::Mat weight = layer_weight(camera, draw(still, e.calls), e.kind);
            // Each profile runs from the layer's low side to its high side.
            std::vector<std::pair<cv::Point2f, cv::Point2f>> rays; // start and end
            if (e.first >= 0) {
                const auto outline = points(still, e.first, e.last);
                cv::Point2f middle(0, 0);
                for (const auto& p : outline) middle += p * (1.f / float(outline.size()));
                if (!e.closed) middle = (landmark(still, 27) + landmark(still, 33)) * 0.5f;
                for (std::size_t i = 0; i < outline.size(); ++i) {
                    const std::size_t prev = i == 0 ? (e.closed ? outline.size() - 1 : 0) : i - 1;
                    const std::size_t next = i + 1 == outline.size() ? (e.closed ? 0 : i) : i + 1;
                    const cv::Point2f along = outline[next] - outline[prev];
                    cv::Point2f normal(along.y, -along.x);
                    normal *= 1.f / float(cv::norm(normal));
                    if (normal.dot(outline[i] - middle) < 0) normal = -normal;
                    const cv::Point2f a = outline[i] + normal * (e.from * unit),
                                      b = outline[i] + normal * (e.to * unit);
                    // The foundation is high inside the face and low inside the lips.
                    if (e.first == 48)
                        rays.emplace_back(a, b);
                    else
                        rays.emplace_back(b, a);
                }
            } else {
                // From the cheek's darkest point (its most blush) outwards.
                cv::Mat smoothed = weight.clone();
                cv::patchNaNs(smoothed, 0.0);
                cv::GaussianBlur(smoothed, smoothed, cv::Size(0, 0), 0.02 * double(unit));
                const float middle_x = landmark(still, 30).x;
                for (const bool left : {true, false}) {
                    cv::Mat half = smoothed.clone();
                    if (left)
                        half.colRange(int(middle_x), half.cols).setTo(0);
                    else
                        half.colRange(0, int(middle_x)).setTo(0);
                    cv::Point most;
                    cv::minMaxLoc(half, nullptr, nullptr, nullptr, &most);
                    for (int k = 0; k < 12; ++k) {
                        const float angle = float(k) * float(CV_PI) / 6.f;
                        const cv::Point2f out(std::cos(angle), std::sin(angle));
                        rays.emplace_back(cv::Point2f(most) + out * (e.to * unit), cv::Point2f(most));
                    }
                }
            }
            const float step = 0.5f;
            std::vector<float> widths;
            std::vector<double> sum, count;
            for (const auto& [a, b] : rays) {
                const int n = int(cv::norm(b - a) / step);
                sum.resize(std::size_t(n) + 1, 0.0);
                count.resize(std::size_t(n) + 1, 0.0);
                std::vector<float> profile;
                for (int i = 0; i <= n; ++i) {
                    profile.push_back(sample(weight, a + (b - a) * (float(i) / float(n))));
                    if (!std::isnan(profile.back())) {
                        sum[std::size_t(i)] += double(profile.back());
                        count[std::size_t(i)] += 1;
                    }
                }
                const float width = ramp_width(profile, step, 0.15f);
                if (!std::isnan(width)) widths.push_back(width / unit);
            }
            // The steepest change of the mean profile within 1 % of the eyes' distance, against its
            // whole change: a step shows as most of it.
            std::vector<float> mean;
            for (std::size_t i = 0; i < sum.size(); ++i)
                mean.push_back(count[i] > 0 ? float(sum[i] / count[i]) : std::numeric_limits<float>::quiet_NaN());
            const std::size_t span = std::max<std::size_t>(1, std::size_t(0.01f * unit / step));
            float steepest = 0;
            const float change = std::abs(mean.back() - mean.front());
            for (std::size_t i = span; i < mean.size(); ++i)
                if (!std::isnan(mean[i]) && !std::isnan(mean[i - span]))
                    steepest = std::max(steepest, std::abs(mean[i] - mean[i - span]) / std::max(change, 0.15f));
            ASSERT_GE(widths.size(), rays.size() / 2) << "too few profiles cross the layer's edge";
            std::nth_element(widths.begin(), widths.begin() + long(widths.size() / 2), widths.end());
            const float median = widths[widths.size() / 2];
            std::printf("%s %s: 10-90 %% over %.3f of the eyes' distance (median of %zu), steepest %.2f\n", name,
                        e.name, double(median), widths.size(), double(steepest));
            EXPECT_GE(median, 0.03f);
            EXPECT_LE(steepest, 0.45f);
        }
    }
}

// At amount 1 (strong makeup) the blush is still a glow shaped to the cheekbone and the nose's
// highlight a shade over the bridge, not strokes. On each cheek the blush's area above 80 % of its
// most is at most `flat_top` of its area above 20 % (a stroke of even strength along the cheekbone
// with steep sides has a flat top: 0.3 of it; a glow fading out from the apple 0.15); across the
// nose at landmark 28 the highlighter is at least `least_width` of the nose wings' width (landmarks
// 31 to 35) wide at half its most (the line down the bridge was 0.12 of it, the shade is 0.2).
TEST_F(makeup_skin_gl_test, at_amount_1_blush_and_nose_highlight_are_gradients_not_strokes) {
    const float flat_top = 0.22f, least_width = 0.16f;
    for (const char* name : {"grace_hopper", "astronaut"}) {
        SCOPED_TRACE(name);
        STILL_OR_SKIP(still, name);
        const float unit = eyes_distance(still);
        const cv::Mat camera = camera_of(still);
        cv::Mat blush = layer_weight(camera, draw(still, "Makeup.blushes('0 0 0 1')"), layer_kind::black_multiply);
        cv::patchNaNs(blush, 0.0);
        cv::GaussianBlur(blush, blush, cv::Size(0, 0), 0.01 * double(unit));
        const int middle = int(landmark(still, 30).x);
        for (const bool left : {true, false}) {
            const cv::Mat half = one_cheek(blush, middle, left);
            double most = 0;
            cv::minMaxLoc(half, nullptr, &most);
            ASSERT_GT(most, 0.2) << "no blush on the cheek";
            const double top = cv::countNonZero(half >= 0.8 * most), all = cv::countNonZero(half >= 0.2 * most);
            std::printf("%s blush on the %s cheek: most %.2f, the area above 80 %% of it %.2f of that above 20 %%\n",
                        name, left ? "left" : "right", most, top / all);
            EXPECT_LE(top / all, double(flat_top));
        }
        const cv::Mat light =
            layer_weight(camera, draw(still, "Makeup.highlighter('1 1 1 1')"), layer_kind::white_screen);
        const cv::Point2f a = landmark(still, 31), b = landmark(still, 35), at = landmark(still, 28);
        const float wings = b.x - a.x;
        std::vector<float> profile;
        const float step = 0.25f;
        for (float x = a.x; x <= b.x; x += step) profile.push_back(sample(light, {x, at.y}));
        for (auto& v : profile)
            if (std::isnan(v)) v = 0;
        const auto peak = std::max_element(profile.begin(), profile.end());
        ASSERT_GT(*peak, 0.1f) << "no highlight on the nose";
        auto from = peak, to = peak;
        while (from != profile.begin() && *from >= 0.5f * *peak) --from;
        while (to + 1 != profile.end() && *to >= 0.5f * *peak) ++to;
        const float width = float(to - from) * step / wings;
        std::printf("%s nose highlight: most %.2f, %.2f of the nose wings' width wide at half of it\n", name,
                    double(*peak), double(width));
        EXPECT_GE(width, least_width);
    }
}

// The blush lies on the apple of the cheek, below and outward of the highlighter's cheekbone line,
// not under the eye: on each side the blush's mean weight (black at amount 1) in the band under the
// eye (from the lower lid down 0.2 of the eyes' distance, between the eye's corners) is at most
// `under_eye` of its mean on the apple (a disc of 0.12 of the eyes' distance under the eye's middle,
// at the nose wings' height), and where the highlighter (white at amount 1) is above half its most
// on that cheek, at most `under_light` of it, so the two do not stack into one patch. A blush
// swept from the apple up to the eye's outer corner laid a pink-red patch on the upper cheek under
// Grace Hopper's glasses, on the highlighter: 0.16 to 0.93 of the apple's under the eyes and 0.21 to
// 1.38 on the highlighter.
TEST_F(makeup_skin_gl_test, the_blush_lies_on_the_cheeks_apple_not_under_the_eye_or_on_the_highlighter) {
    const double under_eye = 0.15, under_light = 0.2;
    for (const char* name : {"grace_hopper", "astronaut"}) {
        SCOPED_TRACE(name);
        STILL_OR_SKIP(still, name);
        const float unit = eyes_distance(still);
        const cv::Mat camera = camera_of(still);
        cv::Mat blush = layer_weight(camera, draw(still, "Makeup.blushes('0 0 0 1')"), layer_kind::black_multiply);
        cv::Mat light = layer_weight(camera, draw(still, "Makeup.highlighter('1 1 1 1')"), layer_kind::white_screen);
        cv::patchNaNs(blush, 0.0);
        cv::patchNaNs(light, 0.0);
        const int middle = int(landmark(still, 30).x);
        struct eye {
            int outer, inner, lower_a, lower_b, wing;
        };
        for (const eye e : {eye{36, 39, 41, 40, 31}, eye{45, 42, 46, 47, 35}}) {
            cv::Mat band = cv::Mat::zeros(camera.size(), CV_8U), apple = band.clone(), half = band.clone();
            std::vector<cv::Point2f> lid = {landmark(still, e.outer), landmark(still, e.lower_a),
                                            landmark(still, e.lower_b), landmark(still, e.inner)};
            for (int k = 3; k >= 0; --k) lid.push_back(lid[std::size_t(k)] + cv::Point2f(0, 0.2f * unit));
            cv::fillPoly(band, std::vector<std::vector<cv::Point>>{rounded(lid)}, cv::Scalar(255));
            const cv::Point2f under = (landmark(still, e.lower_a) + landmark(still, e.lower_b)) * 0.5f;
            cv::circle(apple, cv::Point(int(under.x), int(landmark(still, e.wing).y)), int(0.12f * unit),
                       cv::Scalar(255), cv::FILLED);
            if (e.outer == 36)
                half.colRange(0, middle).setTo(255);
            else
                half.colRange(middle, half.cols).setTo(255);
            double most = 0;
            cv::minMaxLoc(light, nullptr, &most, nullptr, nullptr, half & ~apple);
            const cv::Mat lit = (light > 0.5 * most) & half & ~band & ~apple;
            const double on_apple = cv::mean(blush, apple)[0], on_band = cv::mean(blush, band)[0],
                         on_light = cv::mean(blush, lit)[0];
            std::printf("%s, the cheek of landmark %d: blush %.3f on the apple, %.2f of it under the eye, %.2f of it "
                        "on the highlighter\n",
                        name, e.outer, on_apple, on_band / on_apple, on_light / on_apple);
            ASSERT_GT(on_apple, 0.1) << "no blush on the apple";
            EXPECT_LE(on_band / on_apple, under_eye);
            EXPECT_LE(on_light / on_apple, under_light);
        }
    }
}

// The highlighter is a sheen in the skin's own colour on dark skin, not a grey-white wash. On a copy
// of each still at 0.45 of its brightness, in the highlighter's core (the face's pixels, not near
// black, lifted in luma by at least half of their 99th percentile lift), in the page's grey: the
// skin keeps at least 0.85 of its colourfulness (chroma, the largest channel less the smallest, over
// luma, each summed over the core), and its lift as a share of each pixel's own luma (the core's
// median) is everyday at 0.5 (0.05 to 0.16) and strong but no wash at 1 (0.12 to 0.35). A screen of
// the grey lifts dark pixels the most: on the copies it left 0.43 to 0.74 of the colourfulness and
// lifted by 0.21 to 0.37 at 0.5 and 0.45 to 0.84 at 1, a chalky stripe down the forehead and nose
// and white crescents under the eyes.
TEST_F(makeup_skin_gl_test, the_highlighter_keeps_the_skins_hue_and_lifts_dark_skin_by_its_own_share) {
    struct row {
        const char* still;
        const char* amount;
        double least, most; // the share of the lift
    };
    const std::vector<row> rows = {
        {"grace_hopper", "0.5", 0.05, 0.16},
        {"grace_hopper", "1", 0.12, 0.35},
        {"astronaut", "0.5", 0.05, 0.16},
        {"astronaut", "1", 0.12, 0.35},
    };
    struct measure {
        double colour_kept, share_lifted;
    };
    const auto measured = [&](const vnt::test::face_still& still, const std::string& calls) {
        const cv::Mat camera = camera_of(still), frame = draw(still, calls);
        cv::Mat face = cv::Mat::zeros(camera.size(), CV_8U);
        std::vector<cv::Point> hull;
        cv::convexHull(rounded(points(still, 0, 67)), hull);
        cv::fillConvexPoly(face, hull, cv::Scalar(255));
        const auto m = vnt::test::makeup::measure_lift(frame, camera, face, 20.f);
        EXPECT_GT(m.pixels, 1000u) << "no face";
        EXPECT_GT(m.core, 1.0) << "the highlighter lifts nothing";
        return measure{m.colour_kept, m.share_lifted};
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.still) + " at " + r.amount);
        STILL_OR_SKIP(still, r.still);
        const vnt::test::face_still dark = tracked(darker_copy(*loaded_still, 0.45f));
        const std::string calls = std::string("Makeup.highlighter('0.74902 0.741176 0.741176 ") + r.amount + "')";
        const measure darker = measured(dark, calls);
        std::printf("%s's darker copy at %s: the skin keeps %.2f of its colourfulness, lifted by %.3f of its luma\n",
                    r.still, r.amount, darker.colour_kept, darker.share_lifted);
        EXPECT_GE(darker.colour_kept, 0.85);
        EXPECT_GE(darker.share_lifted, r.least);
        EXPECT_LE(darker.share_lifted, r.most);
    }
}

// The full look keeps darker skin in its own depth: on a copy of each still at 0.45 of its
// brightness, the made-up face's skin (`face_skin`) is on average at most `most` lighter (CIE L*,
// 0..100) than the camera's, so the face is not paler than the neck and ears around it, a mask.
// Every colour the page's default. A foundation and a soft light that lift each channel by
// soft light's share of it (2b - 1)(1 - c), larger the darker the pixel, lifted the darker copies'
// faces by 7 to 8 L* at 0.5 and 15 to 16 at 1, grey-beige against the neck.
TEST_F(makeup_skin_gl_test, the_full_look_keeps_darker_skin_in_its_own_depth) {
    struct row {
        const char* still;
        const char* amount;
        double most; // L*
    };
    const std::vector<row> rows = {
        {"grace_hopper", "0.5", 3.0},
        {"grace_hopper", "1", 6.0},
        {"astronaut", "0.5", 3.0},
        {"astronaut", "1", 6.0},
    };
    const auto lightness = [](const cv::Mat& rgba, const cv::Mat& mask) {
        cv::Mat rgb, lab;
        cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
        cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
        return cv::mean(lab, mask)[0] * 100.0 / 255.0;
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.still) + " at " + r.amount);
        STILL_OR_SKIP(still, r.still);
        const vnt::test::face_still dark = tracked(darker_copy(*loaded_still, 0.45f));
        const cv::Mat camera = camera_of(dark);
        const cv::Mat skin = face_skin(dark, camera.size());
        ASSERT_GT(cv::countNonZero(skin), 1000) << "no face skin";
        const double before = lightness(camera, skin), after = lightness(draw(dark, full_look_at(r.amount)), skin);
        std::printf("%s's darker copy, the full look at %s: the face's skin at L* %.1f, made up %.1f (%+.1f)\n",
                    r.still, r.amount, before, after, after - before);
        EXPECT_LE(after - before, r.most);
    }
}

// The colour change of `frame` against `camera` (RGBA) in CIE L*a*b*: the lightness's change (after
// less before, CV_32F) and the change of a* and b* together (its length), each smoothed over 0.02 of
// the eyes' distance `unit`, the pixel noise's scale.
struct lab_change {
    cv::Mat lightness, colour;
};
lab_change lab_changed(const cv::Mat& camera, const cv::Mat& frame, float unit) {
    const auto lab = [](const cv::Mat& rgba) {
        cv::Mat rgb, out;
        cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
        rgb.convertTo(rgb, CV_32FC3, 1.0 / 255.0);
        cv::cvtColor(rgb, out, cv::COLOR_RGB2Lab);
        return out;
    };
    cv::Mat before = lab(camera), after = lab(frame), diff = after - before;
    std::vector<cv::Mat> channels;
    cv::split(diff, channels);
    lab_change out;
    out.lightness = channels[0];
    cv::magnitude(channels[1], channels[2], out.colour);
    const double sigma = 0.02 * double(unit);
    cv::GaussianBlur(out.lightness, out.lightness, cv::Size(0, 0), sigma);
    cv::GaussianBlur(out.colour, out.colour, cv::Size(0, 0), sigma);
    return out;
}

// The blush reads as a flush of its colour blended into the cheek, not a stamp, on darker skin as on
// fair: on a copy of each still at 0.45 of its brightness, in the page's colour, at each cheek's most
// (the largest a*b* change on its side of the nose):
// - its colour change (a*b*) is everyday at 0.5 (`least`..`most`) and strong at 1;
// - it darkens the cheek by at most `darkest` of its colour change (L* against a*b*): a deep colour
//   multiplied as it is took the red away too, a dull disc darker than the skin (1.04 to 1.17 of
//   it);
// - along every direction out from there the change falls from 90 % to 10 % over at least
//   `ramp` of the eyes' distance (the 10th percentile of 24 directions): a core with a steep side is
//   a patch pasted on.
TEST_F(makeup_skin_gl_test, the_blush_is_a_flush_blended_into_darker_skin_not_a_stamp) {
    struct row {
        const char* still;
        const char* amount;
        double least, most; // the a*b* change at the cheek's most
    };
    const std::vector<row> rows = {
        {"astronaut", "0.5", 2.0, 8.0},
        {"astronaut", "1", 8.0, 18.0},
        {"grace_hopper", "0.5", 2.0, 8.0},
        {"grace_hopper", "1", 8.0, 18.0},
    };
    const double darkest = 0.7, ramp = 0.08;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.still) + " at " + r.amount);
        STILL_OR_SKIP(still, r.still);
        const vnt::test::face_still dark = tracked(darker_copy(*loaded_still, 0.45f));
        const float unit = eyes_distance(dark);
        const cv::Mat camera = camera_of(dark);
        const lab_change change = lab_changed(
            camera, draw(dark, std::string("Makeup.blushes('0.698039 0.101961 0.2 ") + r.amount + "')"), unit);
        const int middle = int(landmark(dark, 30).x);
        for (const bool left : {true, false}) {
            const cv::Mat half = one_cheek(change.colour, middle, left);
            double most = 0;
            cv::Point at;
            cv::minMaxLoc(half, nullptr, &most, nullptr, &at);
            const double darker = -double(change.lightness.at<float>(at));
            std::vector<float> widths;
            for (int k = 0; k < 24; ++k) {
                const float angle = float(k) * float(CV_PI) / 12.f;
                const cv::Point2f out(std::cos(angle), std::sin(angle));
                std::vector<float> profile;
                const float step = 0.5f;
                for (float d = 0.45f * unit; d >= 0; d -= step)
                    profile.push_back(sample(half, cv::Point2f(at) + out * d));
                const float width = ramp_width(profile, step, 0.3f * float(most));
                if (!std::isnan(width)) widths.push_back(width / unit);
            }
            ASSERT_GE(widths.size(), 18u) << "the blush does not fall off around its most";
            std::nth_element(widths.begin(), widths.begin() + long(widths.size() / 10), widths.end());
            const double steepest = double(widths[widths.size() / 10]);
            std::printf("%s's darker copy, blush at %s on the %s cheek: a*b* %.1f, L* %+.1f (%.2f of it), "
                        "10-90 %% over %.3f of the eyes' distance on its steepest side\n",
                        r.still, r.amount, left ? "left" : "right", most, -darker, darker / most, steepest);
            EXPECT_GE(most, r.least);
            EXPECT_LE(most, r.most);
            EXPECT_LE(darker, darkest * most);
            EXPECT_GE(steepest, ramp);
        }
    }
}

// The forehead's highlight is a sheen on its middle, fading into the skin, not a light bar down it
// onto the nose: on the darker copy of each still at 1, in the page's grey, the forehead's lift
// (luma) above half of its most, found between the brows' arches from well above them down to the
// nose bridge's middle (landmark 28), is at least `wide` times as wide as tall (its spread across
// against its spread down). A Gaussian drawn down the forehead into the bridge's line was 0.6 to 0.76
// as wide as tall.
TEST_F(makeup_skin_gl_test, the_foreheads_highlight_is_a_sheen_not_a_bar) {
    const double wide = 1.2;
    for (const char* name : {"grace_hopper", "astronaut"}) {
        SCOPED_TRACE(name);
        STILL_OR_SKIP(still, name);
        const vnt::test::face_still dark = tracked(darker_copy(*loaded_still, 0.45f));
        const float unit = eyes_distance(dark);
        const cv::Mat camera = camera_of(dark);
        const cv::Mat frame = draw(dark, "Makeup.highlighter('0.74902 0.741176 0.741176 1')");
        cv::Mat before, after, lift;
        cv::cvtColor(camera, before, cv::COLOR_RGBA2GRAY);
        cv::cvtColor(frame, after, cv::COLOR_RGBA2GRAY);
        before.convertTo(before, CV_32F);
        after.convertTo(after, CV_32F);
        cv::GaussianBlur(after - before, lift, cv::Size(0, 0), 0.02 * double(unit));
        const float top = std::min(landmark(dark, 19).y, landmark(dark, 24).y) - 0.6f * unit;
        const cv::Rect window = cv::Rect(cv::Point(int(landmark(dark, 19).x), int(std::max(0.f, top))),
                                         cv::Point(int(landmark(dark, 24).x), int(landmark(dark, 28).y))) &
                                cv::Rect(0, 0, camera.cols, camera.rows);
        // The forehead's most: above the brows' inner ends.
        const int brows = int(0.5f * (landmark(dark, 21).y + landmark(dark, 22).y)) - window.y;
        const cv::Mat area = lift(window);
        double most = 0;
        cv::Point at;
        cv::minMaxLoc(area.rowRange(0, brows), nullptr, &most, nullptr, &at);
        ASSERT_GT(most, 2.0) << "no highlight on the forehead";
        cv::Mat lit = area >= 0.5 * most, labels;
        cv::connectedComponents(lit, labels, 8, CV_32S);
        const cv::Mat sheen = labels == labels.at<int>(at);
        const cv::Moments m = cv::moments(sheen, true);
        const double across = std::sqrt(m.mu20 / m.m00), down = std::sqrt(m.mu02 / m.m00);
        std::printf("%s's darker copy, highlighter at 1: the forehead lifted by %.1f, its sheen %.2f as wide as "
                    "tall\n",
                    name, most, across / down);
        EXPECT_GE(across / down, wide);
    }
}

// A still turned aside by 35 degrees: its columns moved as on a cylinder of the face's width
// turning about its middle (landmark 30), so the far cheek (on the right) narrows towards its edge and
// the near one widens; with `shadow`, its far side in shadow from just past the nose down to 0.35 of
// its brightness at the far apple and beyond, as under a light from the near side. The landmarks are
// the still's: track the picture for its own.
vnt::test::face_still turned_aside(const vnt::test::face_still& still, bool shadow) {
    const float middle = landmark(still, 30).x, half = 0.5f * (landmark(still, 16).x - landmark(still, 0).x);
    const float turn = 35.f * float(CV_PI) / 180.f;
    // Where each column of the turned picture comes from, and the light on it.
    cv::Mat from_x(still.height, still.width, CV_32F), from_y(still.height, still.width, CV_32F);
    std::vector<float> light(std::size_t(still.width));
    for (int x = 0; x < still.width; ++x) {
        const float u = (float(x) - middle) / half;
        float source;
        if (u >= 1.f)
            source = float(x);
        else if (u <= std::sin(turn - float(CV_PI) / 2))
            source = float(x) - half * (std::sin(turn - float(CV_PI) / 2) + 1.f);
        else
            source = middle + half * std::sin(std::asin(std::max(-1.f, u)) - turn);
        for (int y = 0; y < still.height; ++y) {
            from_x.at<float>(y, x) = source;
            from_y.at<float>(y, x) = float(y);
        }
        const float t = std::clamp(((source - middle) / half - 0.1f) / 0.35f, 0.f, 1.f);
        light[std::size_t(x)] = shadow ? 1.f - 0.65f * t * t * (3 - 2 * t) : 1.f;
    }
    cv::Mat rgb(still.height, still.width, CV_8UC3, const_cast<std::uint8_t*>(still.rgb.data())), turned;
    cv::remap(rgb, turned, from_x, from_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    for (int y = 0; y < still.height; ++y)
        for (int x = 0; x < still.width; ++x)
            for (int c = 0; c < 3; ++c) {
                auto& v = turned.at<cv::Vec3b>(y, x)[c];
                v = cv::saturate_cast<std::uint8_t>(float(v) * light[std::size_t(x)]);
            }
    vnt::test::face_still out = still;
    out.rgb.assign(turned.data, turned.data + turned.total() * 3);
    return out;
}

// A face turned aside reads its depth from the cheek in view: each still (at 0.7 of its brightness)
// is turned by 35 degrees and its far side put in shadow (turned_aside). The foundation in
// white lifts the near cheek's apple by at least `kept` of what it lifts it by on the same turned face
// without the shadow (on the camera and on softened skin): the face's skin has not changed, only the
// light on the cheek turned away. The camera's apples are single pixels, which move with the fit
// (on Grace Hopper near her glasses' rim): the bound leaves them a quarter. The mean of both apples
// read the shadowed one as darker skin and lifted the near cheek by 0.28 to 0.43 of it.
TEST_F(makeup_skin_gl_test, a_turned_face_reads_its_depth_from_the_cheek_in_view) {
    const double kept = 0.75;
    for (const char* name : {"astronaut", "grace_hopper"}) {
        SCOPED_TRACE(name);
        STILL_OR_SKIP(bright, name);
        // Of a middle depth, where the layers' lift follows the face's depth the most.
        const vnt::test::face_still still = darker_copy(bright, 0.7f);
        vnt::test::face_still lit = turned_aside(still, false), shadowed = turned_aside(still, true);
        lit = tracked(lit);
        shadowed = tracked(shadowed);
        // The near cheek's apple: under the near eye (landmarks 36 to 41), at the nose wing's height.
        const auto apple = [&](const vnt::test::face_still& face) {
            cv::Mat mask = cv::Mat::zeros(face.height, face.width, CV_8U);
            const cv::Point2f under = (landmark(face, 41) + landmark(face, 40)) * 0.5f;
            cv::circle(mask, cv::Point(int(under.x), int(landmark(face, 31).y)), int(0.12f * eyes_distance(face)),
                       cv::Scalar(255), cv::FILLED);
            return mask;
        };
        const auto lifted = [&](const vnt::test::face_still& face, const char* calls) {
            const cv::Mat camera = camera_of(face), frame = draw(face, calls);
            cv::Mat before, after;
            cv::cvtColor(camera, before, cv::COLOR_RGBA2GRAY);
            cv::cvtColor(frame, after, cv::COLOR_RGBA2GRAY);
            before.convertTo(before, CV_32F);
            after.convertTo(after, CV_32F);
            return cv::mean(after - before, apple(face))[0];
        };
        // The depth is read in the camera, and on softened skin in the smoothed picture.
        for (const char* calls : {"Skin.color('1 1 1 1')", "Skin.softening(1); Skin.color('1 1 1 1')"}) {
            SCOPED_TRACE(calls);
            const double in_light = lifted(lit, calls), in_shadow = lifted(shadowed, calls);
            std::printf("%s turned aside, %s: the near cheek lifted by %.1f levels, %.1f with the far cheek in "
                        "shadow (%.2f of it)\n",
                        name, calls, in_light, in_shadow, in_shadow / in_light);
            ASSERT_GT(in_light, 3.0) << "the foundation does not lift the near cheek";
            EXPECT_GE(in_shadow / in_light, kept);
        }
    }
}

// For review and drift: the face's box at half size against its golden picture, for the foundation,
// the highlighter and contour, the blush and the full look at 0.5 (the still's own fit: the test
// clock and the fit's seed make it repeat; the tolerance takes a pixel's wobble of an edge).
TEST_F(makeup_skin_gl_test, the_skin_layers_and_the_full_look_match_their_golden_pictures) {
    const std::string softening = "Skin.softening(0.5); ";
    ASSERT_EQ(std::string(full_look_at_half).rfind(softening, 0), 0u);
    const std::string full_look_unsoftened = std::string(full_look_at_half).substr(softening.size());
    struct row {
        const char* still;
        const char* name;
        const char* calls;
    };
    const std::vector<row> rows = {
        {"grace_hopper", "makeup_foundation", "Skin.color('0.960784 0.866667 0.698039 0.5')"},
        {"astronaut", "makeup_foundation_astronaut", "Skin.color('0.960784 0.866667 0.698039 0.5')"},
        {"astronaut", "makeup_blush_astronaut", "Makeup.blushes('0.698039 0.101961 0.2 0.5')"},
        {"grace_hopper", "makeup_highlighter_contour",
         "Makeup.highlighter('0.74902 0.741176 0.741176 0.5'); Makeup.contour('0 0 0 0.5')"},
        {"grace_hopper", "makeup_full_look_half", full_look_at_half},
        {"astronaut", "makeup_full_look_half_astronaut", full_look_at_half},
        // Without softening the whole look draws builds of its own, which read the cheeks' depth and
        // the forehead's skin in the camera.
        {"grace_hopper", "makeup_full_look_half_unsoftened", full_look_unsoftened.c_str()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        STILL_OR_SKIP(still, r.still);
        const cv::Mat frame = draw(still, r.calls);
        cv::Rect box = cv::boundingRect(rounded(points(still, 0, 67)));
        const int grow = box.width / 4;
        box = cv::Rect(box.x - grow, box.y - 2 * grow, box.width + 2 * grow, box.height + 3 * grow) &
              cv::Rect(0, 0, still.width, still.height);
        cv::Mat face;
        cv::resize(frame(box), face, cv::Size(box.width / 2, box.height / 2), 0, 0, cv::INTER_AREA);
        vnt::test::expect_image_near(face.data, face.cols, face.rows, std::string("expected/") + r.name + ".png", 10);
    }
}

// The full look at 0.5 on two faces in one frame (grace_hopper beside the astronaut on grey, each
// face about a fifth of the frame's width): both faces get the whole look, each with its own
// softened skin, and the frame at half size matches its golden picture with the tolerance of the
// single faces' goldens.
TEST_F(makeup_skin_gl_test, the_full_look_on_two_faces_matches_its_golden_picture) {
    STILL_OR_SKIP(grace, "grace_hopper");
    STILL_OR_SKIP(astronaut, "astronaut");
    vnt::test::face_still pair;
    pair.width = grace.width + astronaut.width;
    pair.height = std::max(grace.height, astronaut.height);
    pair.rgb.assign(std::size_t(pair.width) * std::size_t(pair.height) * 3, 96);
    struct placed {
        const vnt::test::face_still* still;
        int left, top;
    };
    const placed places[] = {{&grace, 0, (pair.height - grace.height) / 2},
                             {&astronaut, grace.width, (pair.height - astronaut.height) / 2}};
    for (const auto& p : places)
        for (int y = 0; y < p.still->height; ++y)
            std::memcpy(&pair.rgb[(std::size_t(p.top + y) * std::size_t(pair.width) + std::size_t(p.left)) * 3],
                        &p.still->rgb[std::size_t(y) * std::size_t(p.still->width) * 3],
                        std::size_t(p.still->width) * 3);
    const cv::Mat camera = camera_of(pair);
    const cv::Mat frame = draw(pair, full_look_at_half);
    for (const auto& p : places) {
        SCOPED_TRACE(p.still->image);
        cv::Rect box = cv::boundingRect(rounded(points(*p.still, 0, 67)));
        box.x += p.left;
        box.y += p.top;
        cv::Mat diff;
        cv::absdiff(frame(box), camera(box), diff);
        const cv::Scalar mean = cv::mean(diff);
        const double change = (mean[0] + mean[1] + mean[2]) / 3;
        std::printf("two faces, %s: %.1f levels of change in the face's box\n", p.still->image.c_str(), change);
        EXPECT_GT(change, 3.0) << "the look is not drawn on this face";
    }
    cv::Mat half;
    cv::resize(frame, half, cv::Size(frame.cols / 2, frame.rows / 2), 0, 0, cv::INTER_AREA);
    vnt::test::expect_image_near(half.data, half.cols, half.rows, "expected/makeup_full_look_two_faces.png", 10);
}

// How two frames differ: their largest channel difference and the number of channels that differ by
// more than `above` levels.
struct frame_difference {
    double largest = 0;
    int above = 0;
};
frame_difference difference_of(const cv::Mat& a, const cv::Mat& b, double above) {
    cv::Mat differs, off;
    cv::absdiff(a, b, differs);
    frame_difference d;
    cv::minMaxLoc(differs.reshape(1), nullptr, &d.largest);
    cv::compare(differs.reshape(1), above, off, cv::CMP_GT);
    d.above = cv::countNonZero(off);
    return d;
}

// Skin softening's neighbour means are drawn over the texels of the unwrapped face the skin draws
// read (masks/skin_texels.skm2), not over the whole picture: a texel they read but the mesh leaves
// out would hold another frame's or no face's colour and weight. The softened frames of real faces
// (the skin draw alone, at full strength, and the whole look, which reads the same picture) match
// the frames of a copy of the effect that smooths every texel, the skin's borders at the eyes, the
// lips, the jaw and the hairline included.
TEST_F(makeup_skin_gl_test, softening_over_the_skins_texels_gives_the_frame_of_smoothing_every_texel) {
    const vnt::test::temp_dir folder;
    const std::filesystem::path every = effect_copy(folder);
    std::string config = vnt::test::read_file(every / "config.json");
    int replaced = 0;
    for (const std::string draw : {"skin_smooth", "skin_smooth_1"}) {
        const std::string texels = "\"mesh\": \"skin_texels\", \"materials\": [\"" + draw + "\"]";
        const std::size_t at = config.find(texels);
        if (at == std::string::npos) continue;
        config.replace(at, texels.size(), "\"mesh\": \"screen\", \"materials\": [\"" + draw + "\"]");
        ++replaced;
    }
    ASSERT_EQ(replaced, 2) << "the smoothing draws no longer draw the mesh \"skin_texels\"";
    folder.write("Makeup/config.json", config);
    struct row {
        const char* still;
        const char* calls;
    };
    const row rows[] = {{"grace_hopper", "Skin.softening(1)"},
                        {"astronaut", "Skin.softening(1); Skin.color('0.960784 0.866667 0.698039 0.5')"},
                        {"grace_hopper", full_look_at_half}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.still) + ": " + r.calls);
        STILL_OR_SKIP(still, r.still);
        // Both from the same test clock: the same fit of the face.
        const std::int64_t clock = vnt::test::real_faces::clock_ms;
        const cv::Mat texels = draw(still, r.calls);
        vnt::test::real_faces::clock_ms = clock;
        const cv::Mat whole = draw(still, r.calls, every);
        // The softening changes the face: the comparison is not of two bare frames.
        cv::Mat change;
        cv::absdiff(texels, camera_of(still), change);
        const frame_difference d = difference_of(texels, whole, 3);
        std::printf("%s: the softened frame differs from smoothing every texel by at most %.0f levels (%d "
                    "channels above 3); it changes the camera by %.2f levels on average\n",
                    r.still, d.largest, d.above, cv::mean(change)[0]);
        EXPECT_GT(cv::mean(change)[0], 0.1) << "nothing was softened";
        // Two players drawing the same still differ by up to 2 levels (the skin draw) and 6 (the whole
        // look, in a few dozen channels): the fit settles a little differently. A texel left out
        // inside the skin, or the mesh misplaced, changes thousands of channels by 10 levels and more.
        EXPECT_LE(d.above, 60);
        EXPECT_LE(d.largest, 12.0);
    }
}

// The face draws draw the face mesh's two parts ("$builtin$meshes/face_parts"): the head model's own
// triangles along the outline and over the forehead's top, and the rest of the face over fewer,
// larger triangles on a subset of its vertices. The frames of real faces (the whole look softened and
// not, the skin layers alone) match those of a copy of the effect that draws the head model's whole
// mesh ("$builtin$meshes/face": each split pair's draw with the skin's edge test over all of it, the
// other draws over all of it, every vertex reached), the outline, the lips and their opening, the
// eyes and the ramps of the skin's regions included. A coarse part that lost the outline, the mouth's
// opening or a ramp, or a triangle left out or drawn twice, changes thousands of channels.
TEST_F(makeup_skin_gl_test, the_face_parts_draw_the_frame_of_the_whole_face_mesh) {
    const vnt::test::temp_dir folder;
    const std::filesystem::path whole = effect_copy(folder);
    std::string config = vnt::test::read_file(whole / "config.json");
    const auto replace_all = [&](const std::string& from, const std::string& to) {
        int count = 0;
        for (std::size_t at = config.find(from); at != std::string::npos; at = config.find(from, at + to.size())) {
            config.replace(at, from.size(), to);
            ++count;
        }
        return count;
    };
    EXPECT_GE(replace_all("\"$builtin$meshes/face_parts\"", "\"$builtin$meshes/face\""), 2);
    // Every vertex reached: the blush picture is white in its colour channels.
    for (const char* reach : {"eye_reach", "face_reach", "skin_reach"})
        EXPECT_GE(replace_all(std::string("\"masks/") + reach + ".ktx\"", "\"blush/blush_default.ktx\""), 1) << reach;
    // One sub-geometry: the bulk draw of a pair draws nothing, its edge draw the whole mesh; every other
    // draw the whole mesh once.
    const std::regex pair_bulk(R"re(("materials": )\["([a-z_0-9]+)", ""\])re");
    const std::regex pair_edge(R"re(("materials": )\["", "([a-z_0-9]+)"\])re");
    const std::regex both(R"re(("materials": )\["([a-z_0-9]+)", "\2"\])re");
    config = std::regex_replace(config, pair_bulk, "$1[\"\"]");
    config = std::regex_replace(config, pair_edge, "$1[\"$2\"]");
    config = std::regex_replace(config, both, "$1[\"$2\"]");
    folder.write("Makeup/config.json", config);
    const std::string softening = "Skin.softening(0.5); ";
    ASSERT_EQ(std::string(full_look_at_half).rfind(softening, 0), 0u);
    const std::string unsoftened = std::string(full_look_at_half).substr(softening.size());
    const std::string skin = "Skin.softening(1); Skin.color('0.960784 0.866667 0.698039 0.5'); "
                             "Makeup.highlighter('0.74902 0.741176 0.741176 0.5'); Makeup.contour('0 0 0 0.5'); "
                             "Softlight.strength(0.5); Teeth.whitening(0.5)";
    struct row {
        const char* still;
        const char* calls;
    };
    const row rows[] = {{"grace_hopper", full_look_at_half},
                        {"grace_hopper", unsoftened.c_str()},
                        {"grace_hopper", skin.c_str()},
                        {"astronaut", full_look_at_half},
                        {"astronaut", skin.c_str()}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.still) + ": " + r.calls);
        STILL_OR_SKIP(still, r.still);
        const std::int64_t clock = vnt::test::real_faces::clock_ms;
        const cv::Mat parts = draw(still, r.calls);
        vnt::test::real_faces::clock_ms = clock;
        const cv::Mat mesh = draw(still, r.calls, whole);
        cv::Mat change;
        cv::absdiff(mesh, camera_of(still), change);
        const frame_difference d = difference_of(parts, mesh, 3), far = difference_of(parts, mesh, 10);
        std::printf("%s: the face parts' frame differs from the whole mesh's by at most %.0f levels (%d channels "
                    "above 3, %d above 10); the look changes the camera by %.2f levels on average\n",
                    r.still, d.largest, d.above, far.above, cv::mean(change)[0]);
        EXPECT_GT(cv::mean(change)[0], 0.1) << "nothing was drawn";
        // Where the mesh lies over itself (the closed lips' inner surfaces, a smile's corners) the
        // triangle drawn last is the one left, and the parts draw the triangles in another order than
        // the whole mesh: a few pixels there differ by up to some 40 levels with the head model's own
        // triangles in both parts. The coarser part moves a few hundred channels of the face by 4 to
        // 13 levels at most. A lost outline, opening or ramp moves thousands by more than 10.
        EXPECT_LE(d.above, 1200);
        EXPECT_LE(far.above, 80);
    }
}

// The skin draw puts its colour through the colour filter as the full-screen pass does: a shipped
// table through the table's affine form (filter_forms.js), any other table through the table. The
// frame with a shipped table matches the frame with a copy of that table under a name the effect
// has no form for, unsoftened and softened: a form left at another table's rows, or the form drawn
// for a table that is none, would show the skin in other colours than the filter around it.
TEST_F(makeup_skin_gl_test, the_skin_draw_filters_as_the_table_through_its_form_or_the_table) {
    const vnt::test::temp_dir folder;
    const std::filesystem::path effect = effect_copy(folder);
    const std::string tone = "Skin.color('0.960784 0.866667 0.698039 0.5'); ";
    struct row {
        const char* still;
        const char* table;
        std::string calls;
    };
    const row rows[] = {{"grace_hopper", "warm", tone}, {"astronaut", "sepia", "Skin.softening(0.5); " + tone}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.still) + ", " + r.table + ": " + r.calls);
        STILL_OR_SKIP(still, r.still);
        const std::string table = r.table;
        std::filesystem::copy_file(effect / "luts" / (table + ".png"), effect / "luts" / (table + "_table.png"));
        const auto frame = [&](const std::string& file) {
            return draw(still, r.calls + "Filter.set('luts/" + file + ".png'); Filter.strength(1)", effect);
        };
        // Both from the same test clock: the same fit of the face.
        const std::int64_t clock = vnt::test::real_faces::clock_ms;
        const cv::Mat form = frame(table);
        vnt::test::real_faces::clock_ms = clock;
        const cv::Mat through_table = frame(table + "_table");
        vnt::test::real_faces::clock_ms = clock;
        const cv::Mat unfiltered = draw(still, r.calls, effect);
        const frame_difference d = difference_of(form, through_table, 3);
        cv::Mat filter_change;
        cv::absdiff(form, unfiltered, filter_change);
        std::printf("%s, %s: the frame through the form within %.0f levels of the frame through the table (%d "
                    "channels above 3); the filter changes the frame by %.1f levels on average\n",
                    r.still, r.table, d.largest, d.above, cv::mean(filter_change)[0]);
        EXPECT_GT(cv::mean(filter_change)[0], 5.0) << "the filter does not change the frame";
        // The form is within a level of the table's reads; two players' fits of the same still move
        // the skin by up to 2 levels, a few channels at an edge by up to 8.
        EXPECT_LE(d.above, 60);
        EXPECT_LE(d.largest, 12.0);
    }
}

// Before and after of the skin, cheek and mouth layers and the full look, at 0.5 and at 1, for review.
TEST_F(makeup_skin_gl_test, pictures_for_review) {
    const char* folder = std::getenv("VNT_MAKEUP_SKIN_PICTURES");
    if (!folder) GTEST_SKIP();
    struct row {
        const char* name;
        std::string calls;
    };
    const std::vector<row> rows = {
        {"foundation_half", "Skin.color('0.960784 0.866667 0.698039 0.5')"},
        {"foundation_one", "Skin.color('0.960784 0.866667 0.698039 1')"},
        {"blush_half", "Makeup.blushes('0.698039 0.101961 0.2 0.5')"},
        {"blush_one", "Makeup.blushes('0.698039 0.101961 0.2 1')"},
        {"highlighter_half", "Makeup.highlighter('0.74902 0.741176 0.741176 0.5')"},
        {"highlighter_one", "Makeup.highlighter('0.74902 0.741176 0.741176 1')"},
        {"contour_half", "Makeup.contour('0 0 0 0.5')"},
        {"highlighter_contour_half",
         "Makeup.highlighter('0.74902 0.741176 0.741176 0.5'); Makeup.contour('0 0 0 0.5')"},
        {"highlighter_contour_one", "Makeup.highlighter('0.74902 0.741176 0.741176 1'); Makeup.contour('0 0 0 1')"},
        {"lips_half", "Lips.matt('0.847059 0.431373 0.498039 0.5')"},
        {"liner_half", "LipsLiner.color('0.552941 0 0 0.5')"},
        {"teeth_half", "Teeth.whitening(0.5)"},
        {"full_look_half", full_look_at_half},
        {"full_look_one", full_look_at("1")},
        {"full_look_half_warm", std::string(full_look_at_half) + "; Filter.set('luts/warm.png'); Filter.strength(1)"},
        {"full_look_half_sepia", std::string(full_look_at_half) + "; Filter.set('luts/sepia.png'); Filter.strength(1)"},
    };
    for (const char* name : {"grace_hopper", "astronaut"}) {
        STILL_OR_SKIP(still, name);
        cv::Rect box = cv::boundingRect(rounded(points(still, 0, 67)));
        const int grow = box.width / 4;
        box = cv::Rect(box.x - grow, box.y - 2 * grow, box.width + 2 * grow, box.height + 3 * grow) &
              cv::Rect(0, 0, still.width, still.height);
        const auto write = [&](const std::string& what, const cv::Mat& frame) {
            const cv::Mat face = frame(box).clone();
            const std::string path = std::string(folder) + "/" + name + "_" + what + ".png";
            stbi_write_png(path.c_str(), face.cols, face.rows, 4, face.data, int(face.step));
        };
        const cv::Mat bare = draw(still, "");
        write("before", bare);
        cv::Mat marked = bare.clone();
        for (int k = 0; k < 68; ++k) cv::circle(marked, landmark(still, k), 1, cv::Scalar(255, 0, 0, 255), cv::FILLED);
        write("marks", marked);
        for (const row& r : rows) write(r.name, draw(still, r.calls));
        // The darker-skin copy (0.45 of the still's brightness), bare, with the blush, the highlighter
        // and the full look.
        const vnt::test::face_still dark = tracked(darker_copy(*loaded_still, 0.45f));
        write("darker_before", draw(dark, ""));
        for (const row& r : rows)
            if (std::strncmp(r.name, "blush_", 6) == 0 || std::strncmp(r.name, "highlighter_", 12) == 0 ||
                std::strncmp(r.name, "full_look_", 10) == 0)
                write(std::string("darker_") + r.name, draw(dark, r.calls));
        // The copy at 0.7 turned aside, lit evenly and with its far side in shadow, bare and with the
        // foundation at 1.
        for (const bool shadow : {false, true}) {
            const vnt::test::face_still turned = turned_aside(darker_copy(*loaded_still, 0.7f), shadow);
            const std::string what = shadow ? "turned_shadowed_" : "turned_lit_";
            write(what + "before", draw(turned, ""));
            write(what + "foundation_one", draw(turned, "Skin.color('0.960784 0.866667 0.698039 1')"));
        }
    }
}

} // namespace
