// The face tracker on videos made from the real stills (grace_hopper, astronaut; messi5 for a
// measured swap and the smooth motions) with their committed 68-point fixtures moved by known similarities: a
// quarter-frame jump, a quick 30 degree turn, a shrink to half and back, a face that leaves and
// returns, two faces that swap places, a cut from one still to the other and the two-face still
// mirrored on and off, by its pixels and by the engine's mirroring request. Each video is fed every
// frame, every 2nd and every 3rd (a slow machine drops frames), with the recognizer's clock
// advancing by the frames' real time. Every tracked face must lie on a real face (its eye centres
// near a real face's, its eye distance close to that face's): no face drawn on a chin or beside a
// face, but for a tenth of the frames at most and never for longer than the detector's check
// period; no slot may go on from one real face to another without starting afresh (a swap it did
// not notice). Every real face that has stood in the frame for 0.4 s must be tracked. A table of
// smooth motions (a shift, a turn, a growth) checks how closely a moving face is followed with the
// landmark filter networks against without them, a table of cuts that swap two faces' places (each
// face must be drawn on its own features within three frames, and no face's look where it stood) and
// a table of one face under changes of light, covers and quick moves (never taken for another face)
// come before a table of the appearance check on the stills. Skipped without the models or the stills;
// VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a missing file fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <complex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "frx.reproject/include/FRXLMSolver.h"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/model_dir.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;

std::atomic<int64_t> clock_ms{1000};
utils::steady_time test_clock() { return utils::steady_time(std::chrono::milliseconds(clock_ms.load())); }

constexpr int frame_width = 720, frame_height = 528, frame_ms = 33;

// One still in a frame: its face centre (the mean of the fixture's landmarks) at (x, y), scaled
// and turned (degrees, clockwise on the screen) about that centre.
struct placed {
    const char* still;
    float x, y, scale, roll = 0.f;
};

struct video_frame {
    std::vector<placed> faces;
    bool mirrored = false; // the whole frame flipped left to right
    // The engine's mirroring request (require_mirroring) on the camera's pixels as they are, as the
    // application's "Mirror what others see" sends it: the tracker's landmarks lie in the image
    // basis, which the request mirrors, so to the tracker the faces move across the frame as they
    // do when the pixels are flipped.
    bool mirror_request = false;
    int width = frame_width, height = frame_height;
    // The whole still with its background, as a camera shows a person at a desk (else its head alone).
    bool whole_stills = false;
};

struct video {
    const char* name;
    int frames;
    int max_faces;
    std::function<video_frame(int)> at;
};

float ramp(int t, int from, int to) { return std::clamp(float(t - from) / float(to - from), 0.f, 1.f); }

std::vector<video> videos() {
    const float cx = frame_width / 2.f, cy = frame_height / 2.f, quarter = frame_width / 4.f;
    return {
        {"jump", 72, 1,
         [=](int t) {
             const float x = t >= 24 && t < 48 ? cx + quarter : cx - quarter / 2.f;
             return video_frame{{{"grace_hopper", x, cy, 0.9f}}};
         }},
        {"turn", 72, 1,
         [=](int t) {
             const float roll = 30.f * (ramp(t, 20, 24) - ramp(t, 44, 48));
             return video_frame{{{"grace_hopper", cx, cy, 0.9f, roll}}};
         }},
        {"shrink_and_grow", 72, 1,
         [=](int t) {
             const float s = 0.9f * (1.f - 0.5f * (ramp(t, 12, 24) - ramp(t, 40, 52)));
             return video_frame{{{"grace_hopper", cx, cy, s}}};
         }},
        {"leave_and_return", 84, 1,
         [=](int t) {
             const float x = cx - (cx + 200.f) * (ramp(t, 12, 24) - ramp(t, 42, 54));
             return video_frame{{{"grace_hopper", x, cy, 0.9f}}};
         }},
        {"swap", 96, 2,
         [=](int t) {
             const bool swapped = (t >= 32 && t < 64);
             const float left = 200.f, right = 540.f;
             return video_frame{{{"grace_hopper", swapped ? right : left, cy, 0.9f},
                                 {"astronaut", swapped ? left : right, cy - 20.f, 1.5f}}};
         }},
        {"swap_with_messi", 96, 2,
         [=](int t) {
             const bool swapped = (t >= 32 && t < 64);
             const float left = 200.f, right = 540.f;
             return video_frame{
                 {{"grace_hopper", swapped ? right : left, cy, 0.9f}, {"messi5", swapped ? left : right, cy, 4.5f}}};
         }},
        {"cut", 72, 1,
         [=](int t) {
             if (t < 36) return video_frame{{{"grace_hopper", cx - 80.f, cy, 0.9f}}};
             return video_frame{{{"astronaut", cx + 120.f, cy - 40.f, 1.6f}}};
         }},
        {"two_faces_mirrored", 120, 2,
         [=](int t) {
             return video_frame{{{"grace_hopper", 230.f, cy, 0.9f}, {"astronaut", 540.f, cy + 40.f, 1.4f}},
                                (t >= 30 && t < 60) || t >= 90};
         }},
        {"two_faces_mirror_request", 120, 2,
         [=](int t) {
             return video_frame{{{"grace_hopper", 230.f, cy, 0.9f}, {"astronaut", 540.f, cy + 40.f, 1.4f}},
                                false,
                                (t >= 30 && t < 60) || t >= 90};
         }},
    };
}

struct still_face {
    test::face_still still;
    cv::Point2f centre;
};

// grace_hopper, the astronaut and messi5 with their landmarks' centres; none, with `missing` saying
// why, when one is not there.
std::vector<still_face> load_stills(std::string& missing) {
    std::vector<still_face> stills;
    for (const char* name : {"grace_hopper", "astronaut", "messi5"}) {
        const auto still = test::load_face_still(name, missing);
        if (!still) return {};
        cv::Point2f centre(0, 0);
        for (std::size_t k = 0; k < 68; ++k)
            centre += cv::Point2f(still->landmarks[2 * k], still->landmarks[2 * k + 1]);
        stills.push_back({*still, centre * (1.f / 68.f)});
    }
    return stills;
}

// A real face of a frame: its 68 landmarks in frame pixels.
struct real_face {
    std::vector<cv::Point2f> points;
    cv::Point2f eyes_centre() const { return (eye(36, 41) + eye(42, 47)) * 0.5f; }
    float eye_distance() const { return float(cv::norm(eye(36, 41) - eye(42, 47))); }
    cv::Point2f eye(int first, int last) const {
        cv::Point2f sum(0, 0);
        for (int k = first; k <= last; ++k) sum += points[std::size_t(k)];
        return sum * (1.f / float(last - first + 1));
    }
    bool whole_in_frame() const {
        return std::all_of(points.begin(), points.end(), [](const cv::Point2f& p) {
            return p.x >= 0 && p.y >= 0 && p.x < frame_width && p.y < frame_height;
        });
    }
};

real_face from_landmarks(const std::vector<float>& lms) {
    real_face f;
    for (std::size_t k = 0; k < 68; ++k) f.points.emplace_back(lms[2 * k], lms[2 * k + 1]);
    return f;
}

cv::Matx23f placement_matrix(const placed& p, cv::Point2f centre) {
    const float a = p.roll * std::numbers::pi_v<float> / 180.f;
    const float c = p.scale * std::cos(a), s = p.scale * std::sin(a);
    return {c, -s, p.x - (c * centre.x - s * centre.y), s, c, p.y - (s * centre.x + c * centre.y)};
}

// The frame's pixels (RGB) and its real faces.
struct rendered {
    std::vector<uint8_t> rgb;
    std::vector<real_face> faces;
    int width = frame_width, height = frame_height;
};

rendered render(const video_frame& vf, const std::vector<still_face>& stills) {
    cv::Mat canvas(vf.height, vf.width, CV_8UC3, vf.whole_stills ? cv::Scalar::all(110) : cv::Scalar(60, 70, 80));
    rendered out;
    out.width = vf.width, out.height = vf.height;
    for (const placed& p : vf.faces) {
        const still_face& sf = *std::find_if(stills.begin(), stills.end(),
                                             [&](const still_face& s) { return s.still.image.starts_with(p.still); });
        std::vector<uint8_t> pixels = sf.still.rgb;
        const cv::Mat source(sf.still.height, sf.still.width, CV_8UC3, pixels.data());
        const cv::Matx23f m = placement_matrix(p, sf.centre);
        // Only the head: a square of twice the face box's width about the face, so that one still
        // never covers the other's face.
        const int half = sf.still.face[2] - sf.still.face[0];
        const cv::Rect whole(0, 0, sf.still.width, sf.still.height);
        const cv::Rect head =
            vf.whole_stills ? whole
                            : cv::Rect(int(sf.centre.x) - half, int(sf.centre.y) - half, 2 * half, 2 * half) & whole;
        cv::Matx23f from_head = m;
        from_head(0, 2) += m(0, 0) * float(head.x) + m(0, 1) * float(head.y);
        from_head(1, 2) += m(1, 0) * float(head.x) + m(1, 1) * float(head.y);
        cv::warpAffine(source(head), canvas, from_head, canvas.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
        real_face f;
        for (std::size_t k = 0; k < 68; ++k) {
            const float x = sf.still.landmarks[2 * k], y = sf.still.landmarks[2 * k + 1];
            f.points.emplace_back(m(0, 0) * x + m(0, 1) * y + m(0, 2), m(1, 0) * x + m(1, 1) * y + m(1, 2));
        }
        out.faces.push_back(std::move(f));
    }
    if (vf.mirrored) cv::flip(canvas, canvas, 1);
    // The tracker's landmarks lie in the image basis, mirrored by the engine's request too.
    if (vf.mirrored != vf.mirror_request)
        for (real_face& f : out.faces)
            for (cv::Point2f& q : f.points) q.x = float(vf.width - 1) - q.x;
    out.rgb.assign(canvas.data, canvas.data + canvas.total() * 3);
    return out;
}

// Whether a tracked face lies on the real face: eye centres within a quarter of the real eye
// distance, eye distance within 25 %. Both hold under a mirror flip.
bool lies_on(const real_face& tracked, const real_face& real) {
    const float d = real.eye_distance();
    const float ratio = tracked.eye_distance() / d;
    return cv::norm(tracked.eyes_centre() - real.eyes_centre()) <= 0.25f * d && ratio >= 0.8f && ratio <= 1.25f;
}

// VNT_FACE_VIDEO_PICTURES=<folder>: a frame as a PPM, with each drawn face's look stood in for by its
// tracked regions (lips filled, eyes and brows outlined: dark on a real face, red on none), to look at.
void write_picture(const std::string& name, const rendered& r, const frx_recognition_result& result) {
    const char* folder = std::getenv("VNT_FACE_VIDEO_PICTURES");
    if (!folder) return;
    cv::Mat picture = cv::Mat(r.height, r.width, CV_8UC3, const_cast<uint8_t*>(r.rgb.data())).clone();
    for (const face_data& fd : result.faces) {
        if (fd.landmarks.size() != 136 || fd.face_rect.valid < 1) continue;
        const real_face f = from_landmarks(fd.landmarks);
        const bool on =
            std::any_of(r.faces.begin(), r.faces.end(), [&](const real_face& real) { return lies_on(f, real); });
        const auto points = [&](int first, int last) {
            std::vector<cv::Point> out;
            for (int k = first; k <= last; ++k) out.emplace_back(f.points[std::size_t(k)]);
            return out;
        };
        cv::Mat lips = picture.clone();
        cv::fillPoly(lips, std::vector<std::vector<cv::Point>>{points(48, 59)}, cv::Scalar(200, 30, 60));
        cv::addWeighted(lips, 0.5, picture, 0.5, 0.0, picture);
        const cv::Scalar line = on ? cv::Scalar(30, 20, 40) : cv::Scalar(255, 0, 0);
        cv::polylines(picture, std::vector<std::vector<cv::Point>>{points(36, 41), points(42, 47)}, true, line, 2);
        cv::polylines(picture, std::vector<std::vector<cv::Point>>{points(17, 21), points(22, 26)}, false, line, 3);
    }
    if (FILE* out = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb")) {
        std::fprintf(out, "P6\n%d %d\n255\n", r.width, r.height);
        std::fwrite(picture.data, 1, picture.total() * 3, out);
        std::fclose(out);
    }
}

// The recognizer's face feature on videos of the stills: the tracker's networks from $VNT_MODEL_DIR,
// the head model and the landmark filter networks from the source tree's resources.
class tracker_videos : public ::testing::Test {
protected:
    void SetUp() override {
        m_models = test::models_with(test::face_tracker_models);
        if (m_models.empty()) GTEST_SKIP() << "the tracker's networks are not available (scripts/fetch-models)";
        const char* source = std::getenv("VNT_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        m_source = std::string(source);
        m_resources = std::make_unique<resource_manager>();
        m_resources->add_url_scheme_handler("file");
        m_resources->add_base_url("file:///");
        m_resources->add_base_url("file://" + m_models + "/");
        m_resources->add_base_url(resources_url());
        options.use_future_filter = false;
        clock_ms = 1000;
        utils::set_clock_source(&test_clock);
        frx::seed_fit_noise(7);
        std::string missing;
        m_stills = load_stills(missing);
        if (m_stills.empty()) {
            if (test::test_data_required()) FAIL() << missing << " (VNT_REQUIRE_TEST_DATA=1)";
            GTEST_SKIP() << missing;
        }
    }
    void TearDown() override {
        utils::set_clock_source(nullptr);
        if (!m_bare.empty()) std::filesystem::remove_all(m_bare);
    }

    // Without the landmark filter networks: the resources are a folder that holds the head model only.
    void leave_out_filter_networks() {
        m_bare = std::filesystem::path(::testing::TempDir()) / ("head_model_only_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_bare);
        std::filesystem::copy(std::filesystem::path(m_source) / "resources" / "MoMoFRX", m_bare / "MoMoFRX",
                              std::filesystem::copy_options::recursive);
        m_resources->remove_base_url(resources_url());
        m_resources->add_base_url("file://" + m_bare.string() + "/");
    }

    features::options_storage options;
    std::vector<still_face> m_stills; // grace_hopper, the astronaut and messi5 (load_stills)

private:
    std::string resources_url() const { return "file://" + m_source + "/resources/"; }

    std::string m_models, m_source;
    std::filesystem::path m_bare;
    std::unique_ptr<resource_manager> m_resources;
};

// One rendered frame through both phases of the feature, at video time t; the frame holds the result.
void process(features::frx_meta& meta, const rendered& r, int t, bool mirror_request, frame_data& frame) {
    clock_ms = 1000 + int64_t(t) * frame_ms;
    std::shared_ptr<unsigned char> pixels(new unsigned char[r.rgb.size()], std::default_delete<unsigned char[]>());
    std::memcpy(pixels.get(), r.rgb.data(), r.rgb.size());
    frame.add_new_data<full_image_t>(
        full_image_t(bpc8_image_t(pixels, interfaces::pixel_format::rgb,
                                  image_format(uint32_t(r.width), uint32_t(r.height), camera_orientation::deg_0,
                                               mirror_request, 0, std::nullopt))));
    meta.process_impl(frame);
    frame_data newer;
    meta.postprocess_impl(frame, newer);
}

class face_videos : public tracker_videos, public ::testing::WithParamInterface<int> {};

struct video_outcome {
    int processed = 0;
    int ghost_frames = 0;     // processed frames with a tracked face on no real face
    int longest_ghost_ms = 0; // the longest run of such frames, in video time
    int missed_faces = 0;     // real faces standing for 0.4 s that no slot tracks
    int kept_history = 0;     // slots that went on from one real face to another without a fresh start
    std::string first_fault;
};

TEST_P(face_videos, every_tracked_face_lies_on_a_real_face_and_every_standing_face_is_tracked) {
    const int stride = GetParam();
    const std::vector<still_face>& stills = m_stills;
    int total_ghosts = 0, total_missed = 0;
    for (const video& v : videos()) {
        options.max_faces = v.max_faces;
        features::frx_meta meta(options);
        video_outcome outcome;
        // Frames since each real face's placement (still and mirror state) last changed.
        std::vector<int> standing_since(4, 0);
        std::optional<video_frame> last;
        int ghost_since = -1;
        // Each slot's real face (-1: none) and frame count when last seen on it.
        std::vector<int> slot_face(std::size_t(v.max_faces), -1), slot_frames(std::size_t(v.max_faces), 0);
        for (int t = 0; t < v.frames; ++t) {
            const video_frame vf = v.at(t);
            if (last && (last->mirrored != vf.mirrored || last->mirror_request != vf.mirror_request ||
                         last->faces.size() != vf.faces.size()))
                std::fill(standing_since.begin(), standing_since.end(), t);
            else if (last)
                for (std::size_t i = 0; i < vf.faces.size(); ++i) {
                    const placed &a = last->faces[i], &b = vf.faces[i];
                    if (std::string(a.still) != b.still || std::abs(a.x - b.x) > 1.f || std::abs(a.y - b.y) > 1.f ||
                        std::abs(a.scale - b.scale) > 0.01f || std::abs(a.roll - b.roll) > 0.5f)
                        standing_since[i] = t;
                }
            last = vf;
            if (t % stride != 0) continue;
            const rendered r = render(vf, stills);
            frame_data frame;
            process(meta, r, t, vf.mirror_request, frame);
            ++outcome.processed;
            const auto& result = frame.get_data<frx_recognition_result>();
            std::vector<real_face> tracked;
            for (const face_data& fd : result.faces)
                if (fd.landmarks.size() == 136) tracked.push_back(from_landmarks(fd.landmarks));
            bool ghost = false;
            for (const real_face& f : tracked)
                if (std::none_of(r.faces.begin(), r.faces.end(),
                                 [&](const real_face& real) { return lies_on(f, real); }))
                    ghost = true;
            // VNT_FACE_VIDEO_TRACE=1: each slot's lost score and landmark size per frame, to choose the
            // face check's limits from.
            if (std::getenv("VNT_FACE_VIDEO_TRACE"))
                if (const auto* boxes = frame.try_get_data<face_rect_result>()) {
                    const transformation back =
                        boxes->basis_transform.inverse() >> frame.get_data<full_image_t>().image_basis();
                    for (const detected_rect& d : boxes->rects) {
                        const pixel_rect b = transform(pixel_rect(int32_t(d.corners[0].x), int32_t(d.corners[0].y),
                                                                  int32_t(d.corners[2].x - d.corners[0].x),
                                                                  int32_t(d.corners[2].y - d.corners[0].y)),
                                                       back);
                        std::printf("trace %s/%d t=%d box=(%d,%d %dx%d)\n", v.name, stride, t, b.x, b.y, b.width,
                                    b.height);
                    }
                }
            if (std::getenv("VNT_FACE_VIDEO_TRACE"))
                for (std::size_t i = 0; i < result.faces.size(); ++i) {
                    const face_data& fd = result.faces[i];
                    if (fd.landmarks.size() != 136) continue;
                    const real_face f = from_landmarks(fd.landmarks);
                    const bool on = std::any_of(r.faces.begin(), r.faces.end(),
                                                [&](const real_face& real) { return lies_on(f, real); });
                    const auto& slot = meta.tracker()->slots()[i];
                    std::printf("trace %s/%d t=%d slot=%zu on=%d score=%.2f iod=%.1f eyes=(%.0f,%.0f) layout=%.3f "
                                "colour=%.2f\n",
                                v.name, stride, t, i, int(on), slot.face.lost_score, f.eye_distance(),
                                f.eyes_centre().x, f.eyes_centre().y, slot.last_appearance_change.layout_correlation,
                                slot.last_appearance_change.colour_change);
                }
            // VNT_FACE_VIDEO_PICTURES=<folder>: each processed frame as a PPM with the tracked landmarks
            // (green: on a real face, red: misplaced), to look at.
            if (const char* folder = std::getenv("VNT_FACE_VIDEO_PICTURES")) {
                cv::Mat picture(frame_height, frame_width, CV_8UC3, const_cast<uint8_t*>(r.rgb.data()));
                picture = picture.clone();
                for (const real_face& f : tracked) {
                    const bool on = std::any_of(r.faces.begin(), r.faces.end(),
                                                [&](const real_face& real) { return lies_on(f, real); });
                    for (const cv::Point2f& q : f.points)
                        cv::circle(picture, q, 2, on ? cv::Scalar(0, 255, 0) : cv::Scalar(255, 0, 0), cv::FILLED);
                }
                char name[256];
                std::snprintf(name, sizeof name, "%s/%s_every%d_%03d.ppm", folder, v.name, stride, t);
                if (FILE* out = std::fopen(name, "wb")) {
                    std::fprintf(out, "P6\n%d %d\n255\n", frame_width, frame_height);
                    std::fwrite(picture.data, 1, picture.total() * 3, out);
                    std::fclose(out);
                }
            }
            // A slot that lies on another real face than before without having started afresh follows
            // that face with the other's history (filters, latents): a swap it did not notice.
            for (std::size_t i = 0; i < result.faces.size() && i < slot_face.size(); ++i) {
                const face_data& fd = result.faces[i];
                if (fd.landmarks.size() != 136) continue;
                const real_face f = from_landmarks(fd.landmarks);
                int on = -1;
                for (std::size_t j = 0; j < r.faces.size(); ++j)
                    if (lies_on(f, r.faces[j])) on = int(j);
                if (on < 0) continue;
                const int frames = meta.tracker()->slots()[i].frame_counter;
                if (slot_face[i] >= 0 && on != slot_face[i] && frames > slot_frames[i]) {
                    ++outcome.kept_history;
                    if (outcome.first_fault.empty())
                        outcome.first_fault =
                            "slot " + std::to_string(i) + " kept another face's history at frame " + std::to_string(t);
                }
                slot_face[i] = on;
                slot_frames[i] = frames;
            }
            if (!ghost) ghost_since = -1;
            if (ghost) {
                if (ghost_since < 0) ghost_since = t;
                outcome.longest_ghost_ms = std::max(outcome.longest_ghost_ms, (t - ghost_since + stride) * frame_ms);
                ++outcome.ghost_frames;
                if (outcome.first_fault.empty()) outcome.first_fault = "a misplaced face at frame " + std::to_string(t);
            }
            for (std::size_t i = 0; i < r.faces.size(); ++i) {
                const real_face& real = r.faces[i];
                if (!real.whole_in_frame() || t - standing_since[i] < 12) continue;
                if (std::none_of(tracked.begin(), tracked.end(),
                                 [&](const real_face& f) { return lies_on(f, real); })) {
                    ++outcome.missed_faces;
                    if (outcome.first_fault.empty())
                        outcome.first_fault = "face " + std::to_string(i) + " untracked at frame " + std::to_string(t);
                }
            }
        }
        std::printf("every %d: %-18s %3d frames, %2d with a misplaced face (longest %3d ms), %2d standing faces "
                    "untracked, %d swaps kept %s\n",
                    stride, v.name, outcome.processed, outcome.ghost_frames, outcome.longest_ghost_ms,
                    outcome.missed_faces, outcome.kept_history, outcome.first_fault.c_str());
        // A face that a cut or a swap leaves on the wrong spot is caught by the detector's check
        // within its period; a fast slide leaves the landmarks behind for a frame.
        EXPECT_LE(outcome.longest_ghost_ms, features::face_check::recheck_ms + frame_ms)
            << v.name << ", every " << stride << ": " << outcome.first_fault;
        EXPECT_LE(outcome.ghost_frames * 10, outcome.processed)
            << v.name << ", every " << stride << ": " << outcome.first_fault;
        EXPECT_EQ(outcome.missed_faces, 0) << v.name << ", every " << stride << ": " << outcome.first_fault;
        EXPECT_EQ(outcome.kept_history, 0) << v.name << ", every " << stride << ": " << outcome.first_fault;
        total_ghosts += outcome.ghost_frames;
        total_missed += outcome.missed_faces;
    }
    RecordProperty("misplaced_frames", std::to_string(total_ghosts));
    RecordProperty("untracked_faces", std::to_string(total_missed));
}

// A still that stands for 50 frames, moves smoothly for 50 (an eased shift, turn or growth, at
// its fastest midway) and stands again for 50: the tracked landmarks follow the motion as closely
// with the landmark filter networks as without them, no more than a frame late, without passing
// the motion's end and settled within 3 frames of it. The motion is measured against the tracker's
// own landmarks of the last still frame before it, moved as the still moves (the landmark network's
// own offsets from the fixture's landmarks are no error of following). messi5, a face of 36 px
// enlarged 4.5 times, is a blurred face whose landmark network answers lean on their crop (the
// crop_hold): it is held to the same bounds.
struct face_motion {
    const char* name;
    const char* still;
    float scale;                                 // the still's size in the frame
    float shift = 0.f, turn = 0.f, growth = 0.f; // at the motion's end: px to the right, degrees, share
};

void PrintTo(const face_motion& m, std::ostream* out) { *out << m.name; }

constexpr int motion_start = 50, motion_frames = 50, motion_video_frames = 150;

// The share of the motion done at (fractional) frame t.
float motion_phase(float t) {
    const float u = std::clamp((t - float(motion_start)) / float(motion_frames), 0.f, 1.f);
    return 0.5f * (1.f - std::cos(std::numbers::pi_v<float> * u));
}

placed motion_placement(const face_motion& m, float t) {
    const float p = motion_phase(t);
    return {m.still, frame_width / 2.f + m.shift * p, frame_height / 2.f, m.scale * (1.f + m.growth * p), m.turn * p};
}

// The share of the motion that similarity `a` (complex: scale and turn) and centroid shift `b`
// (pixels) make of it.
float phase_of(const face_motion& m, std::complex<float> a, cv::Point2f b) {
    if (m.shift != 0.f) return b.x / m.shift;
    if (m.turn != 0.f) return std::arg(a) * 180.f / std::numbers::pi_v<float> / m.turn;
    return (std::abs(a) - 1.f) / m.growth;
}

struct motion_outcome {
    float error = 0.f;        // mean landmark error over the moving frames, of the eye distance
    float lag = 0.f;          // frames
    float overshoot = 0.f;    // past the motion's end, of the motion
    float unsettled = 0.f;    // from 3 frames after the motion's end: the landmarks' largest mean distance
                              // from where they come to rest, of the eye distance
    float still_motion = 0.f; // frames 10-49 (identical): mean landmark motion per frame, of the eye distance
};

class face_motions : public tracker_videos, public ::testing::WithParamInterface<face_motion> {
protected:
    motion_outcome follow(const face_motion& m, const std::vector<still_face>& stills) {
        options.max_faces = 1;
        features::frx_meta meta(options);
        std::vector<std::vector<cv::Point2f>> tracked;
        for (int t = 0; t < motion_video_frames; ++t) {
            const rendered r = render(video_frame{{motion_placement(m, float(t))}}, stills);
            frame_data frame;
            process(meta, r, t, false, frame);
            const auto& faces = frame.get_data<frx_recognition_result>().faces;
            if (faces.empty() || faces[0].landmarks.size() != 136) {
                ADD_FAILURE() << m.name << ": no face at frame " << t;
                return {};
            }
            tracked.push_back(from_landmarks(faces[0].landmarks).points);
        }
        // The reference: the last still frame's landmarks, in the still's own pixels.
        const still_face& sf = *std::find_if(stills.begin(), stills.end(),
                                             [&](const still_face& s) { return s.still.image.starts_with(m.still); });
        cv::Matx23f back;
        cv::invertAffineTransform(placement_matrix(motion_placement(m, motion_start - 1), sf.centre), back);
        std::vector<cv::Point2f> reference;
        for (const cv::Point2f& q : tracked[motion_start - 1]) reference.push_back(back * cv::Vec3f(q.x, q.y, 1.f));
        const auto expected = [&](int t) {
            const cv::Matx23f to = placement_matrix(motion_placement(m, float(t)), sf.centre);
            std::vector<cv::Point2f> points;
            for (const cv::Point2f& q : reference) points.push_back(to * cv::Vec3f(q.x, q.y, 1.f));
            return points;
        };
        const auto mean_distance = [](const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
            double sum = 0;
            for (std::size_t k = 0; k < a.size(); ++k) sum += cv::norm(a[k] - b[k]);
            return float(sum / double(a.size()));
        };
        const float eyes = float(cv::norm(tracked[motion_start - 1][45] - tracked[motion_start - 1][36]));

        motion_outcome out;
        for (int t = 10; t < motion_start; ++t)
            out.still_motion +=
                mean_distance(tracked[std::size_t(t)], tracked[std::size_t(t - 1)]) / eyes / float(motion_start - 10);
        for (int t = motion_start; t < motion_start + motion_frames; ++t)
            out.error += mean_distance(tracked[std::size_t(t)], expected(t)) / eyes / float(motion_frames);
        // Each frame's share of the motion, from the similarity that best moves the last still frame's
        // landmarks onto it (least squares, in complex numbers: z = a w + b).
        const std::vector<cv::Point2f>& start = tracked[motion_start - 1];
        cv::Point2f start_centre(0, 0);
        for (const cv::Point2f& w : start) start_centre += w * (1.f / 68.f);
        std::vector<float> phase;
        for (const auto& now : tracked) {
            cv::Point2f centre(0, 0);
            for (const cv::Point2f& z : now) centre += z * (1.f / 68.f);
            std::complex<float> num(0, 0);
            float den = 0;
            for (std::size_t k = 0; k < 68; ++k) {
                const std::complex<float> w(start[k].x - start_centre.x, start[k].y - start_centre.y);
                const std::complex<float> z(now[k].x - centre.x, now[k].y - centre.y);
                num += z * std::conj(w);
                den += std::norm(w);
            }
            phase.push_back(phase_of(m, num / den, centre - start_centre));
        }
        // The lag: the delay of the motion's course that best matches the tracked shares (tenths of a
        // frame, from the last still frame to 10 frames after the motion's end).
        float best = 1e30f;
        for (float tau = -3.f; tau <= 6.f; tau += 0.05f) {
            float sum = 0;
            for (int t = motion_start - 1; t < motion_start + motion_frames + 10; ++t)
                sum += std::pow(phase[std::size_t(t)] - motion_phase(float(t) - tau), 2.f);
            if (sum < best) best = sum, out.lag = tau;
        }
        for (int t = motion_start; t < motion_video_frames; ++t)
            out.overshoot = std::max(out.overshoot, phase[std::size_t(t)] - 1.f);
        for (int t = motion_start + motion_frames + 3; t < motion_video_frames; ++t)
            out.unsettled = std::max(out.unsettled, mean_distance(tracked[std::size_t(t)], tracked.back()) / eyes);
        return out;
    }
};

TEST_P(face_motions, a_moving_face_is_followed_as_closely_as_without_the_filter_networks) {
    const face_motion m = GetParam();
    const std::vector<still_face>& stills = m_stills;
    const motion_outcome filtered = follow(m, stills);
    leave_out_filter_networks();
    frx::seed_fit_noise(7);
    const motion_outcome unfiltered = follow(m, stills);
    std::printf("%-22s error %.4f IOD (without the filter networks %.4f), lag %.2f frames (%.2f), overshoot %.3f "
                "(%.3f), unsettled %.4f IOD (%.4f); still frames: %.4f IOD per frame (%.4f)\n",
                m.name, filtered.error, unfiltered.error, filtered.lag, unfiltered.lag, filtered.overshoot,
                unfiltered.overshoot, filtered.unsettled, unfiltered.unsettled, filtered.still_motion,
                unfiltered.still_motion);
    // No worse than without the filter networks but for a twentieth (the fit's start noise differs).
    EXPECT_LE(filtered.error, unfiltered.error * 1.05f + 0.0005f);
    EXPECT_LE(filtered.lag, 1.f);
    // The shares measured on a still face scatter by about 0.03 (a growth's most).
    EXPECT_LE(filtered.overshoot, 0.05f);
    // Settled: what is left of the motion lies below the error of following it (0.01).
    EXPECT_LE(filtered.unsettled, 0.01f);
    EXPECT_LE(filtered.still_motion, 0.002f);
}

INSTANTIATE_TEST_SUITE_P(motions, face_motions,
                         ::testing::Values(face_motion{"grace_hopper_shift", "grace_hopper", 0.9f, 40.f},
                                           face_motion{"grace_hopper_turn", "grace_hopper", 0.9f, 0.f, 10.f},
                                           face_motion{"grace_hopper_growth", "grace_hopper", 0.9f, 0.f, 0.f, 0.15f},
                                           face_motion{"astronaut_shift", "astronaut", 1.5f, 40.f},
                                           face_motion{"astronaut_turn", "astronaut", 1.5f, 0.f, 10.f},
                                           face_motion{"astronaut_growth", "astronaut", 1.5f, 0.f, 0.f, 0.15f},
                                           face_motion{"messi5_shift", "messi5", 4.5f, 40.f},
                                           face_motion{"messi5_turn", "messi5", 4.5f, 0.f, 10.f},
                                           face_motion{"messi5_growth", "messi5", 4.5f, 0.f, 0.f, 0.15f}),
                         [](const ::testing::TestParamInfo<face_motion>& info) { return info.param.name; });

// Two people in a call who change seats: the picture cuts to each face standing where the other
// stood (at its own height and size), holds for a second and cuts back. From the third frame after
// each cut on, both faces must be tracked with their landmarks on their own features and drawn (the
// face's result complete, so the engine shows its layers), as a user accepts a new face's look
// settling in, and no face may be drawn where no face stands. The cases: the two stills whole, side
// by side in a 1280x720 frame as a camera shows two people at a desk (the astronaut's face, 85 px
// wide, is found by the detector's far pass only), and their heads alone, or grace_hopper's with
// messi5's, in the face videos' frame. Each video is fed every frame and every 2nd.
struct swap_cut {
    const char* name;
    bool whole_stills;
    int width, height;
    std::array<placed, 2> seats; // before the cut
    int stride;
    // The faces' places after the cut, when not each other's seat (x) at their own height.
    std::optional<std::array<placed, 2>> after = std::nullopt;
};

void PrintTo(const swap_cut& c, std::ostream* out) { *out << c.name << "_every_" << c.stride; }

constexpr int swap_stand_frames = 45, swap_hold_frames = 30, swap_settle_frames = 3;

video_frame swap_cut_frame(const swap_cut& c, int t) {
    // Frames [stand, stand + hold) swapped, then back.
    const bool swapped = t >= swap_stand_frames && t < swap_stand_frames + swap_hold_frames;
    std::array<placed, 2> at = c.seats;
    if (swapped && c.after)
        at = *c.after;
    else if (swapped)
        std::swap(at[0].x, at[1].x);
    video_frame vf{{at[0], at[1]}};
    vf.width = c.width, vf.height = c.height, vf.whole_stills = c.whole_stills;
    return vf;
}

// On its own features: a face's landmarks lie where the tracker had them on the last frame before
// the cut, moved with the still (the landmark network's own offsets from the fixtures' landmarks
// are no fault: on messi5, a face of 36 px enlarged, they reach 0.18 of the eye distance), within
// this share of the eye distance on average (a face settling in on a new crop; a face drawn half a
// face off, or on the other face's place, lies 0.3 and more away).
constexpr float max_own_features_error = 0.05f;

class swap_cuts : public tracker_videos, public ::testing::WithParamInterface<swap_cut> {};

TEST_P(swap_cuts, both_faces_are_tracked_on_their_own_features_and_drawn_within_three_frames_of_the_cut) {
    const swap_cut c = GetParam();
    const std::vector<still_face>& stills = m_stills;
    options.max_faces = 2;
    features::frx_meta meta(options);
    const auto still_of = [&](const placed& p) -> const still_face& {
        return *std::find_if(stills.begin(), stills.end(),
                             [&](const still_face& s) { return s.still.image.starts_with(p.still); });
    };
    // Each face's landmarks on the last frame before the cut, in its still's pixels.
    std::array<std::vector<cv::Point2f>, 2> reference;
    // Per cut and face: the frames from the cut until it is drawn on its own features on every frame
    // (a processed frame's result stays on screen until the next), and its largest error after that.
    const std::array<int, 2> cuts{swap_stand_frames, swap_stand_frames + swap_hold_frames};
    std::array<std::array<int, 2>, 2> bare{};
    std::array<std::array<float, 2>, 2> settled_error{};
    int bare_before = 0, ghosts = 0;
    for (int t = 0; t < swap_stand_frames + 2 * swap_hold_frames; t += c.stride) {
        const video_frame vf = swap_cut_frame(c, t);
        const rendered r = render(vf, stills);
        frame_data frame;
        process(meta, r, t, false, frame);
        const auto& result = frame.get_data<frx_recognition_result>();
        const int cut = t >= cuts[1] ? 1 : t >= cuts[0] ? 0 : -1;
        if (t >= cuts[0] - 1 && t <= cuts[0] + 2)
            write_picture(std::string(c.name) + "_every" + std::to_string(c.stride) + "_" + std::to_string(t), r,
                          result);
        // No look on what is no face: a face drawn where a face stood before the cut.
        for (const face_data& fd : result.faces)
            if (fd.landmarks.size() == 136 && fd.face_rect.valid >= 1 &&
                std::none_of(r.faces.begin(), r.faces.end(),
                             [&](const real_face& real) { return lies_on(from_landmarks(fd.landmarks), real); }))
                ++ghosts;
        for (std::size_t j = 0; j < r.faces.size(); ++j) {
            // The drawn face on real face j: tracked there and complete, so that the engine shows it.
            const face_data* on = nullptr;
            for (const face_data& fd : result.faces)
                if (fd.landmarks.size() == 136 && fd.face_rect.valid >= 1 && !fd.vertices.empty() &&
                    lies_on(from_landmarks(fd.landmarks), r.faces[j]))
                    on = &fd;
            const cv::Matx23f placement = placement_matrix(vf.faces[j], still_of(vf.faces[j]).centre);
            if (cut < 0) {
                // Standing since the start: found in the detector's first rounds.
                if (t < swap_stand_frames - 15) continue;
                if (!on) {
                    ++bare_before;
                    continue;
                }
                cv::Matx23f back;
                cv::invertAffineTransform(placement, back);
                reference[j].clear();
                for (const cv::Point2f& q : from_landmarks(on->landmarks).points)
                    reference[j].push_back(back * cv::Vec3f(q.x, q.y, 1.f));
                continue;
            }
            float error = std::numeric_limits<float>::infinity();
            if (on && reference[j].size() == 68) {
                const real_face f = from_landmarks(on->landmarks);
                double sum = 0;
                for (std::size_t k = 0; k < 68; ++k) {
                    const cv::Point2f& q = reference[j][k];
                    sum += cv::norm(f.points[k] - cv::Point2f(placement * cv::Vec3f(q.x, q.y, 1.f)));
                }
                error = float(sum / 68.0) / r.faces[j].eye_distance();
            }
            if (std::getenv("VNT_FACE_VIDEO_TRACE"))
                std::printf("trace %s/%d t=%d face=%zu (%s) error=%.3f\n", c.name, c.stride, t, j, vf.faces[j].still,
                            error);
            const int since = t - cuts[std::size_t(cut)];
            float& worst = settled_error[std::size_t(cut)][j];
            if (!(error <= max_own_features_error))
                bare[std::size_t(cut)][j] = since + c.stride;
            else if (since >= swap_settle_frames)
                worst = std::max(worst, error);
        }
    }
    EXPECT_EQ(bare_before, 0) << c.name << ", every " << c.stride << ": a standing face was not drawn before the cut";
    EXPECT_EQ(ghosts, 0) << c.name << ", every " << c.stride << ": faces drawn on no face";
    for (std::size_t k = 0; k < cuts.size(); ++k)
        for (std::size_t j = 0; j < 2; ++j) {
            std::printf("%s, every %d, cut %zu: %-12s bare for %2d frames, then off its features by %.3f of its eye "
                        "distance at most\n",
                        c.name, c.stride, k + 1, c.seats[j].still, bare[k][j], settled_error[k][j]);
            EXPECT_LE(bare[k][j], swap_settle_frames)
                << c.name << ", every " << c.stride << ", cut " << k + 1 << ": " << c.seats[j].still;
        }
}

std::vector<swap_cut> swap_cut_cases() {
    const float cy = frame_height / 2.f;
    // As a 1280x720 camera shows two people side by side: grace_hopper 420 px wide and the astronaut
    // 500 px wide (a face of 85 px, for the far detection), their faces 660 px apart.
    const std::array<placed, 2> desks{placed{"grace_hopper", 281.f, 308.f, 420.f / 512.f},
                                      placed{"astronaut", 939.f, 245.f, 500.f / 512.f}};
    const std::array<placed, 2> heads{placed{"grace_hopper", 200.f, cy, 0.9f},
                                      placed{"astronaut", 540.f, cy - 20.f, 1.5f}};
    const std::array<placed, 2> with_messi{placed{"grace_hopper", 200.f, cy, 0.9f}, placed{"messi5", 540.f, cy, 4.5f}};
    // grace_hopper after the cut 39 px to the right of the astronaut's seat: the astronaut's slot,
    // cropped where her face was, now shows grace_hopper's hat, and its landmark network's answer
    // there scores -14.7 (the limit is -13) and lies in the box of her face's size: only the
    // appearance check can tell.
    std::array<placed, 2> beside = desks;
    beside[0].x = desks[1].x + 39.f;
    beside[1].x = desks[0].x;
    std::vector<swap_cut> cases;
    for (const int stride : {1, 2}) {
        cases.push_back({"desks", true, 1280, 720, desks, stride});
        cases.push_back({"desks_hat_on_the_old_seat", true, 1280, 720, desks, stride, beside});
        cases.push_back({"heads", false, frame_width, frame_height, heads, stride});
        cases.push_back({"heads_with_messi", false, frame_width, frame_height, with_messi, stride});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(cuts, swap_cuts, ::testing::ValuesIn(swap_cut_cases()),
                         [](const ::testing::TestParamInfo<swap_cut>& info) {
                             return std::string(info.param.name) + "_every_" + std::to_string(info.param.stride);
                         });

// One face that stays itself while its light changes (dimmer, brighter, a warmer lamp switched on, a
// cooler light), while something covers part of it (a hand over the mouth and chin, a dark sleeve
// over one side up to the nose) or while it moves fast (a quick slide, a quick turn, a turn under a
// lamp switched on): the appearance check never takes it for another face, and through a change of
// light or a turn its slot never fails its check and it is drawn on its own features on every
// processed frame from the moment it was found. (A cover or a quick slide can push the landmark
// network's score or the motion past their limits, most on messi5, a blurred face: those limits are
// not the appearance's.) Fed every frame and every 2nd; messi5 was measured only (the appearance
// limits were chosen on grace_hopper and the astronaut).
struct same_face_case {
    std::string name;
    const char* still;
    float scale;
    std::function<placed(int)> place; // the still's placement at frame t (its `still` and `scale` set by the case)
    std::function<cv::Vec3f(int)> light = [](int) { return cv::Vec3f(1.f, 1.f, 1.f); }; // R, G, B gains
    int cover = 0; // 0: nothing, 1: a hand over the mouth and chin, 2: a sleeve over one side
    std::function<float(int)> covered = [](int) { return 0.f; }; // how far the cover has come in, 0..1
    int stride = 1;
    bool followed = true; // tracked on every frame (a change of light, a turn)
};

void PrintTo(const same_face_case& c, std::ostream* out) { *out << c.name << "_every_" << c.stride; }

constexpr int same_face_frames = 90;

// Light that ramps from one set of gains to another over frames [from, to) and back over [back, back + to - from).
std::function<cv::Vec3f(int)> light_ramp(cv::Vec3f gains, int from, int to, int back) {
    return [=](int t) {
        const float p = ramp(t, from, to) - ramp(t, back, back + to - from);
        return cv::Vec3f(1.f, 1.f, 1.f) * (1.f - p) + gains * p;
    };
}

class same_faces : public tracker_videos, public ::testing::WithParamInterface<same_face_case> {};

TEST_P(same_faces, a_face_keeps_its_slot_through_light_changes_cover_and_fast_moves) {
    const same_face_case c = GetParam();
    const std::vector<still_face>& stills = m_stills;
    options.max_faces = 1;
    features::frx_meta meta(options);
    int found = -1, failures = 0, undrawn = 0, other_face = 0;
    float lowest_layout = 1.f, highest_colour = 0.f;
    std::string first_fault;
    for (int t = 0; t < same_face_frames; t += c.stride) {
        placed p = c.place(t);
        p.still = c.still;
        p.scale *= c.scale;
        rendered r = render(video_frame{{p}}, stills);
        cv::Mat canvas(r.height, r.width, CV_8UC3, r.rgb.data());
        const real_face& real = r.faces[0];
        const float d = real.eye_distance();
        const float k = c.covered(t);
        if (c.cover == 1 && k > 0.f) {
            // A hand's colour, coming up from below the chin to just under the nose.
            const cv::Point2f mouth = real.points[62];
            const cv::Point2f centre = mouth + cv::Point2f(0.f, (1.f - k) * 2.5f * d + 0.75f * d);
            cv::ellipse(canvas, centre, cv::Size(int(1.1f * d), int(0.75f * d)), 0.0, 0.0, 360.0,
                        cv::Scalar(205, 150, 128), cv::FILLED);
        } else if (c.cover == 2 && k > 0.f) {
            // A dark sleeve from the face's right side up to its nose.
            const float nose = real.points[36].x, edge = real.points[0].x - 0.6f * d;
            const float reach = edge + k * (nose - edge);
            cv::rectangle(canvas, cv::Point(0, 0), cv::Point(int(reach), r.height), cv::Scalar(45, 42, 52), cv::FILLED);
        }
        const cv::Vec3f gains = c.light(t);
        for (std::size_t i = 0; i < r.rgb.size(); ++i)
            r.rgb[i] = uint8_t(std::min(255.f, std::round(float(r.rgb[i]) * gains[int(i % 3)])));
        frame_data frame;
        process(meta, r, t, false, frame);
        const auto& faces = frame.get_data<frx_recognition_result>().faces;
        const bool drawn = !faces.empty() && faces[0].landmarks.size() == 136 && faces[0].face_rect.valid >= 1 &&
                           lies_on(from_landmarks(faces[0].landmarks), real);
        if (found < 0) {
            if (drawn) found = t;
            continue;
        }
        const features::face_verdict verdict = meta.tracker()->verdicts()[0];
        const auto& slot = meta.tracker()->slots()[0];
        if (std::getenv("VNT_FACE_VIDEO_TRACE"))
            std::printf(
                "trace %s/%d t=%d verdict=%s layout=%.3f colour=%.2f (cast removed %.2f, kept %.2f) score=%.2f\n",
                c.name.c_str(), c.stride, t, features::face_verdict_name(verdict),
                slot.last_appearance_change.layout_correlation, slot.last_appearance_change.colour_change,
                slot.last_appearance_change.colour_residual, slot.last_appearance_change.kept_share,
                slot.face.lost_score);
        if (verdict == features::face_verdict::other_face) ++other_face;
        if (verdict != features::face_verdict::trusted) {
            ++failures;
            if (first_fault.empty())
                first_fault =
                    std::string("failed (") + features::face_verdict_name(verdict) + ") at frame " + std::to_string(t);
        } else {
            lowest_layout = std::min(lowest_layout, slot.last_appearance_change.layout_correlation);
            highest_colour = std::max(highest_colour, slot.last_appearance_change.colour_change);
        }
        if (!drawn) {
            ++undrawn;
            if (first_fault.empty()) first_fault = "not drawn on its face at frame " + std::to_string(t);
        }
    }
    std::printf("%-28s every %d: found at frame %d, %d failed checks (%d by its appearance), %d frames not drawn on "
                "it; appearance against the frame before: layout >= %.3f, colour <= %.2f %s\n",
                c.name.c_str(), c.stride, found, failures, other_face, undrawn, lowest_layout, highest_colour,
                first_fault.c_str());
    ASSERT_GE(found, 0) << c.name << ": never found";
    EXPECT_EQ(other_face, 0) << c.name << ", every " << c.stride;
    if (!c.followed) return;
    EXPECT_EQ(failures, 0) << c.name << ", every " << c.stride << ": " << first_fault;
    EXPECT_EQ(undrawn, 0) << c.name << ", every " << c.stride << ": " << first_fault;
}

std::vector<same_face_case> same_face_cases() {
    const float cx = frame_width / 2.f, cy = frame_height / 2.f;
    const auto standing = [=](int) { return placed{nullptr, cx, cy, 1.f}; };
    const auto slide = [=](int t) {
        return placed{nullptr, cx - 100.f + 200.f * (ramp(t, 30, 40) - ramp(t, 60, 70)), cy, 1.f};
    };
    const auto turn = [=](int t) { return placed{nullptr, cx, cy, 1.f, 30.f * (ramp(t, 30, 34) - ramp(t, 60, 64))}; };
    const auto in_and_out = [](int t) { return ramp(t, 30, 38) - ramp(t, 60, 68); };
    const cv::Vec3f dim(0.45f, 0.45f, 0.45f), bright(1.4f, 1.4f, 1.4f), warm(1.12f, 1.f, 0.8f), cool(0.85f, 1.f, 1.15f);
    std::vector<same_face_case> cases;
    for (const int stride : {1, 2})
        for (const auto& [still, scale] : std::vector<std::pair<const char*, float>>{
                 {"grace_hopper", 0.9f}, {"astronaut", 1.5f}, {"messi5", 4.5f}}) {
            const std::string s(still);
            const auto add = [&](const char* what, same_face_case c) {
                c.name = s + "_" + what;
                c.still = still, c.scale = scale, c.stride = stride;
                cases.push_back(std::move(c));
            };
            add("dimmed", {"", nullptr, 0.f, standing, light_ramp(dim, 30, 36, 60)});
            add("brightened", {"", nullptr, 0.f, standing, light_ramp(bright, 30, 36, 60)});
            add("warm_lamp_on", {"", nullptr, 0.f, standing, light_ramp(warm, 30, 31, 60)});
            add("cooler_light", {"", nullptr, 0.f, standing, light_ramp(cool, 30, 40, 60)});
            const auto unlit = light_ramp(cv::Vec3f(1.f, 1.f, 1.f), 0, 1, 1000);
            add("hand_over_mouth", {"", nullptr, 0.f, standing, unlit, 1, in_and_out, 1, false});
            add("sleeve_over_side", {"", nullptr, 0.f, standing, unlit, 2, in_and_out, 1, false});
            add("quick_slide", {"", nullptr, 0.f, slide, unlit, 0, [](int) { return 0.f; }, 1, false});
            add("quick_turn", {"", nullptr, 0.f, turn});
            add("turn_under_warm_lamp", {"", nullptr, 0.f, turn, light_ramp(warm, 30, 31, 60)});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(changes, same_faces, ::testing::ValuesIn(same_face_cases()),
                         [](const ::testing::TestParamInfo<same_face_case>& info) {
                             return info.param.name + "_every_" + std::to_string(info.param.stride);
                         });

// A small face that comes into view, as a person sitting down at a desk further from the camera: it
// is found and drawn on its own features within a few frames of appearing, wherever it appears and
// whatever its size (down to the far detection's smallest), alone in the frame or beside a larger
// face that is tracked already (whose slot leaves one free, so the detector looks for new faces every
// 100 ms, near and far by turns). Before, the far detection scanned its tiles in a fixed round, one a
// turn: up to 16 turns, over a second beside a tracked face.
struct arrival {
    const char* name;
    placed face;        // the small face (its still's head), from frame `from` on
    int from;           // (the detector, beside a tracked face, runs on frames 0, 4, 8, ...)
    bool beside = true; // grace_hopper's head tracked on the left all along
};

void PrintTo(const arrival& a, std::ostream* out) { *out << a.name; }

constexpr int arrival_limit = 5, arrival_wait = 150;

class arrivals : public tracker_videos, public ::testing::WithParamInterface<arrival> {};

TEST_P(arrivals, a_small_face_coming_into_view_is_drawn_within_a_few_frames) {
    const arrival a = GetParam();
    const std::vector<still_face>& stills = m_stills;
    options.max_faces = 2;
    features::frx_meta meta(options);
    const placed near{"grace_hopper", 300.f, 380.f, 0.9f};
    int drawn_at = -1;
    for (int t = 0; t < a.from + arrival_wait && drawn_at < 0; ++t) {
        video_frame vf;
        if (a.beside) vf.faces.push_back(near);
        if (t >= a.from) vf.faces.push_back(a.face);
        vf.width = 1280, vf.height = 720;
        const rendered r = render(vf, stills);
        frame_data frame;
        process(meta, r, t, false, frame);
        const auto& result = frame.get_data<frx_recognition_result>();
        const auto drawn_on = [&](const real_face& real) {
            return std::any_of(result.faces.begin(), result.faces.end(), [&](const face_data& fd) {
                return fd.landmarks.size() == 136 && fd.face_rect.valid >= 1 && !fd.vertices.empty() &&
                       lies_on(from_landmarks(fd.landmarks), real);
            });
        };
        if (a.beside && t >= 20) {
            ASSERT_TRUE(drawn_on(r.faces[0])) << a.name << ": the near face untracked at " << t;
        }
        if (t >= a.from && drawn_on(r.faces.back())) drawn_at = t;
        if (t == a.from || drawn_at == t) write_picture(std::string(a.name) + "_" + std::to_string(t), r, result);
    }
    const int frames = drawn_at < 0 ? -1 : drawn_at - a.from + 1;
    std::printf("%-28s drawn on the %d%s frame after it came into view\n", a.name, frames,
                frames == 1   ? "st"
                : frames == 2 ? "nd"
                : frames == 3 ? "rd"
                              : "th");
    EXPECT_GE(drawn_at, 0) << a.name << ": not drawn within " << arrival_wait << " frames";
    EXPECT_LE(frames, arrival_limit) << a.name;
}

std::vector<arrival> arrival_cases() {
    // The astronaut's head: 500/512 of her still makes a face of 85 px in a 1280x720 frame, 0.7 one of
    // 61 px (about the far detection's smallest).
    const float at_desk = 500.f / 512.f;
    return {
        {"85px_right_beside_a_face", {"astronaut", 939.f, 245.f, at_desk}, 41},
        {"85px_top_middle_beside_a_face", {"astronaut", 640.f, 150.f, at_desk}, 42},
        {"85px_bottom_right_beside_a_face", {"astronaut", 1120.f, 560.f, at_desk}, 43},
        {"61px_right_beside_a_face", {"astronaut", 980.f, 300.f, 0.7f}, 41},
        {"61px_top_left_beside_a_face", {"astronaut", 620.f, 120.f, 0.7f}, 42},
        {"110px_middle_beside_a_face", {"astronaut", 800.f, 420.f, 1.3f}, 43},
        {"85px_alone_right", {"astronaut", 939.f, 245.f, at_desk}, 41, false},
        {"61px_alone_bottom_left", {"astronaut", 200.f, 600.f, 0.7f}, 42, false},
    };
}

INSTANTIATE_TEST_SUITE_P(far_faces, arrivals, ::testing::ValuesIn(arrival_cases()),
                         [](const ::testing::TestParamInfo<arrival>& info) { return std::string(info.param.name); });

// After a clean (the camera restarted, another effect loaded) a face in view is found on the first
// frame, as on the first frame of all: the detector's turns start again with the near pass. (They
// went on where they were, so that after an odd number of detections the first one after a clean
// was a far turn, which does not see a near face.)
TEST_F(tracker_videos, after_a_clean_a_face_in_view_is_found_on_the_first_frame) {
    const std::vector<still_face>& stills = m_stills;
    options.max_faces = 1;
    features::frx_meta meta(options);
    video_frame vf{{placed{"grace_hopper", 640.f, 360.f, 0.9f}}};
    vf.width = 1280, vf.height = 720;
    const rendered r = render(vf, stills);
    for (const int before : {1, 2, 3}) {
        for (int t = 0; t < before; ++t) {
            frame_data frame;
            process(meta, r, t, false, frame);
        }
        meta.clean();
        frame_data frame;
        process(meta, r, before, false, frame);
        const auto& faces = frame.get_data<frx_recognition_result>().faces;
        EXPECT_TRUE(!faces.empty() && faces[0].landmarks.size() == 136 &&
                    lies_on(from_landmarks(faces[0].landmarks), r.faces[0]))
            << "after " << before << " frames and a clean";
        meta.clean();
    }
}

// The landmark that a face's mirror image has at landmark k's place (the 68-point scheme: jaw, brows,
// nose, eyes and lips each read from the other side).
std::size_t mirror_of_landmark(std::size_t k) {
    static const std::array<int, 68> mirror = [] {
        std::array<int, 68> m{};
        const auto reverse = [&m](int first, int last) {
            for (int i = first; i <= last; ++i) m[std::size_t(i)] = first + last - i;
        };
        reverse(0, 16), reverse(17, 26), reverse(27, 27), reverse(28, 28), reverse(29, 29), reverse(30, 30);
        reverse(31, 35), reverse(48, 54), reverse(55, 59), reverse(60, 64), reverse(65, 67);
        const int eyes[12] = {45, 44, 43, 42, 47, 46, 39, 38, 37, 36, 41, 40};
        for (int i = 0; i < 12; ++i) m[std::size_t(36 + i)] = eyes[i];
        return m;
    }();
    return std::size_t(mirror[k]);
}

// The appearance check on the stills placed in a frame, with their fixture landmarks: one face
// moved, shrunk, turned, mirrored, lit more dimly or more warmly passes against itself; another
// face in its place fails. grace_hopper and the astronaut chose the limits; messi5 (enlarged from
// a face of 36 pixels) was measured only.
TEST(face_appearance_check, the_same_face_passes_however_placed_and_lit_and_another_face_fails) {
    std::string missing;
    const std::vector<still_face> stills = load_stills(missing);
    if (stills.empty()) {
        if (test::test_data_required()) FAIL() << missing << " (VNT_REQUIRE_TEST_DATA=1)";
        GTEST_SKIP() << missing;
    }
    struct variant {
        const char* name;
        placed at;
        bool mirrored = false;
        cv::Vec3f light{1.f, 1.f, 1.f}; // R, G, B gains
        bool sleeve = false;            // a dark sleeve over the face's right side up to its eye's outer corner
    };
    features::appearance_scratch scratch;
    const auto image_of = [](const rendered& r) {
        std::shared_ptr<unsigned char> pixels(new unsigned char[r.rgb.size()], std::default_delete<unsigned char[]>());
        std::memcpy(pixels.get(), r.rgb.data(), r.rgb.size());
        return full_image_t(bpc8_image_t(pixels, interfaces::pixel_format::rgb,
                                         image_format(uint32_t(frame_width), uint32_t(frame_height),
                                                      camera_orientation::deg_0, false, 0, std::nullopt)));
    };
    const auto appearance = [&](const char* still, const variant& v) {
        placed p = v.at;
        p.still = still;
        rendered r = render(video_frame{{p}, v.mirrored}, stills);
        if (v.sleeve) {
            cv::Mat canvas(r.height, r.width, CV_8UC3, r.rgb.data());
            const real_face& f = r.faces[0];
            const float reach = v.mirrored ? f.points[45].x : f.points[36].x;
            cv::rectangle(canvas, cv::Point(v.mirrored ? int(reach) : 0, 0),
                          cv::Point(v.mirrored ? r.width : int(reach), r.height), cv::Scalar(45, 42, 52), cv::FILLED);
        }
        for (std::size_t i = 0; i < r.rgb.size(); ++i)
            r.rgb[i] = uint8_t(std::min(255.f, float(r.rgb[i]) * v.light[int(i % 3)]));
        // A mirrored face's landmarks keep their meaning: the mirror image of its right eye's corner is
        // its left eye's.
        std::vector<float> landmarks;
        for (std::size_t k = 0; k < 68; ++k) {
            const cv::Point2f& q = r.faces[0].points[v.mirrored ? mirror_of_landmark(k) : k];
            landmarks.insert(landmarks.end(), {q.x, q.y});
        }
        return features::face_appearance_of(image_of(r), landmarks, scratch);
    };
    const float scale_of[] = {0.9f, 1.5f, 4.5f}; // about 75 px between the eyes
    const variant reference{"as placed", {nullptr, 360.f, 264.f, 1.f}};
    const std::vector<variant> same{
        {"moved by 150 px", {nullptr, 210.f, 240.f, 1.f}},
        {"shrunk to 60 %", {nullptr, 360.f, 264.f, 0.6f}},
        {"turned by 20 degrees", {nullptr, 360.f, 264.f, 1.f, 20.f}},
        {"mirrored", {nullptr, 360.f, 264.f, 1.f}, true},
        {"lit at 60 %", {nullptr, 360.f, 264.f, 1.f}, false, {0.6f, 0.6f, 0.6f}},
        {"lit more warmly", {nullptr, 360.f, 264.f, 1.f}, false, {1.1f, 1.f, 0.85f}},
        {"under a warm lamp", {nullptr, 360.f, 264.f, 1.f}, false, {1.15f, 1.f, 0.78f}},
        {"half behind a sleeve", {nullptr, 360.f, 264.f, 1.f}, false, {1.f, 1.f, 1.f}, true},
        {"moved, behind a sleeve", {nullptr, 330.f, 250.f, 1.f}, false, {1.f, 1.f, 1.f}, true},
    };
    for (std::size_t a = 0; a < stills.size(); ++a) {
        const char* name = stills[a].still.image.c_str();
        const auto scaled = [&](variant v) {
            v.at.scale *= scale_of[a];
            return v;
        };
        const features::face_appearance first = appearance(name, scaled(reference));
        ASSERT_TRUE(first.informative) << name;
        for (const variant& v : same) {
            const features::face_appearance now = appearance(name, scaled(v));
            const features::appearance_change change = features::compare_appearance(first, now);
            std::printf("%-16s %-22s layout %.3f colour %.2f (cast removed %.2f, kept %.2f)\n", name, v.name,
                        change.layout_correlation, change.colour_change, change.colour_residual, change.kept_share);
            EXPECT_EQ(features::check_appearance(first, now), features::face_verdict::trusted)
                << name << ", " << v.name;
        }
    }
    // Another face in the first one's place: grace_hopper against the astronaut and messi5. (The
    // astronaut and messi5, of like skin and hair colours, lie closer than the limits: layout 0.49,
    // colour 2.3; that swap is left to the detector's check.)
    for (const auto& [a, b] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 0}, {0, 2}, {2, 0}}) {
        variant first = reference, other = reference;
        first.at.scale = scale_of[a];
        other.at.scale = scale_of[b];
        const features::face_appearance was = appearance(stills[a].still.image.c_str(), first);
        const features::face_appearance now = appearance(stills[b].still.image.c_str(), other);
        const features::appearance_change change = features::compare_appearance(was, now);
        std::printf("%-16s %-22s layout %.3f colour %.2f (cast removed %.2f, kept %.2f)\n",
                    stills[a].still.image.c_str(), stills[b].still.image.c_str(), change.layout_correlation,
                    change.colour_change, change.colour_residual, change.kept_share);
        EXPECT_EQ(features::check_appearance(was, now), features::face_verdict::other_face)
            << stills[a].still.image << " against " << stills[b].still.image;
    }
    // A face's crop left where it stood when another, larger face takes its place: its landmarks (of
    // its own size) lie on the other face's hat, brow or hair, as a landmark network's answer there
    // does in the frame after such a cut. Offsets of the crop's eyes from the other face's, in the
    // crop's eye distances.
    const cv::Point2f hat_offsets[] = {{-0.9f, -0.7f}, {0.f, -1.f}, {0.f, -1.5f}, {0.9f, -0.7f}, {-1.2f, 0.f}};
    for (const auto& [a, b] : std::vector<std::pair<std::size_t, std::size_t>>{{1, 0}, {0, 1}, {2, 0}})
        for (const cv::Point2f& offset : hat_offsets) {
            variant small = reference, large = reference;
            small.at.scale = 0.6f * scale_of[a];
            large.at.scale = scale_of[b];
            const features::face_appearance was = appearance(stills[a].still.image.c_str(), small);
            placed p = large.at;
            p.still = stills[b].still.image.c_str();
            const rendered other = render(video_frame{{p}}, stills);
            placed q = small.at;
            q.still = stills[a].still.image.c_str();
            const real_face own = render(video_frame{{q}}, stills).faces[0];
            // The small face's landmarks moved so that its eyes lie at the offset from the large face's.
            const cv::Point2f to = other.faces[0].eyes_centre() + offset * own.eye_distance() - own.eyes_centre();
            std::vector<float> landmarks;
            for (const cv::Point2f& point : own.points)
                landmarks.insert(landmarks.end(), {point.x + to.x, point.y + to.y});
            const features::face_appearance now = features::face_appearance_of(image_of(other), landmarks, scratch);
            const features::appearance_change change = features::compare_appearance(was, now);
            std::printf("%-16s on %-16s (%+.1f, %+.1f) layout %.3f colour %.2f (cast removed %.2f, kept %.2f)\n",
                        stills[a].still.image.c_str(), stills[b].still.image.c_str(), offset.x, offset.y,
                        change.layout_correlation, change.colour_change, change.colour_residual, change.kept_share);
            EXPECT_EQ(features::check_appearance(was, now), features::face_verdict::other_face)
                << stills[a].still.image << " on " << stills[b].still.image << " at " << offset;
        }
}

INSTANTIATE_TEST_SUITE_P(strides, face_videos, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "every_" + std::to_string(info.param);
                         });

} // namespace
