/*
 * Follows several faces from frame to frame and fits the head model to each. process fills free
 * slots from the detector's boxes, runs the slots in turn through crop choice, landmark network,
 * checks, filters and model fit, then tests them against the boxes and may detect again to restart
 * failed slots on the same frame. postprocess later completes a frame's result with meshes and
 * cameras, using the slots' newer state to smooth or interpolate. Empty landmarks mark a slot as
 * free, and fail_slot returns a slot to that state.
 */
#include "vnt/recognizer/internal/features/frx/face_tracker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/LU>
#include <opencv2/imgproc.hpp>

#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/neurofrx/face_regions.hpp"
#include "vnt/recognizer/internal/algorithms/face/face_mesh_correction.hpp"
#include "vnt/recognizer/internal/features/face/face_detector_nn.hpp"
#include "vnt/recognizer/internal/features/face/landmark_groups.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/internal/nn/roi.hpp"
#include "vnt/recognizer/internal/nn/warps.hpp"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/recognizer/internal/utils/perf_meter.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::features {

namespace {

// Landmarks are stored as x, y pairs in one flat vector, so a full set is 136 floats and point k
// sits at 2k and 2k + 1.
constexpr std::size_t NEURO_FRX_LNDS_CNT = 68;
constexpr float default_field_of_view = 55.f;

frx::Reproject load_model() {
    resource_manager::instance().get_absolute_url("MoMoFRX", true, true);
    return load_head_model("MoMoFRX");
}

} // namespace

// Checks the sizes update_face relies on before it copies anything into the slot: 68 points, one
// mask entry a point, and 20 brow points or none. Latents may be empty too, in which case
// update_face solves them from the landmarks.
void check_external_face_data(const interfaces::external_face_data& external_face) {
    VNT_CHECK_MSG(external_face.landmarks.size() == NEURO_FRX_LNDS_CNT * 2,
                  "Incorrect landmarks size in external_face_data.");
    VNT_CHECK_MSG(external_face.landmarks_mask.size() == NEURO_FRX_LNDS_CNT,
                  "Incorrect landmarks_mask size in external_face_data.");
    VNT_CHECK_MSG(external_face.brows_lms.empty() || external_face.brows_lms.size() == 40,
                  "Incorrect brows_lms size in external_face_data.");
    VNT_CHECK_MSG(external_face.latents.empty() || external_face.latents.size() == 36,
                  "Incorrect latents size in external_face_data.");
}

// The ears vector holds two points first and then one value for each: entries 0, 1 and 4 make the
// first observation, 2, 3 and 5 the second. It must have at least six entries, which fit_ears
// tests before calling.
std::pair<frx::EarObservation, frx::EarObservation> ear_observations(const std::vector<float>& ears,
                                                                     float yaw_radians) {
    frx::EarObservation first{ears[0], ears[1], ears[4]};
    frx::EarObservation second{ears[2], ears[3], ears[5]};
    const float yaw = yaw_radians * 180.f / std::numbers::pi_v<float>;
    // A zeroed observation stands for an ear that is not to be used. A yaw of -0.2 rad is about
    // -11.5 degrees, so the first ear is dropped and the second stays if its value is at most -1;
    // between -10 and 10 degrees only the values decide.
    if (yaw < -10.f || first[2] > -1.f) first = {0.f, 0.f, 0.f};
    if (yaw > 10.f || second[2] > -1.f) second = {0.f, 0.f, 0.f};
    return {first, second};
}

namespace {

void copy_camera(const frx::CameraRecord& record, face_data::camera_position_t& camera) {
    std::copy_n(record.begin(), 16, camera.model_view_m.begin());
    std::copy_n(record.begin() + 16, 16, camera.projection_m.begin());
}

// Averages over the common length, so an empty or shorter newer vector leaves the rest of the
// target as it was. The target is the older frame's result and is changed in place.
void average_into(std::vector<float>& target, const std::vector<float>& newer) {
    const std::size_t n = std::min(target.size(), newer.size());
    for (std::size_t i = 0; i < n; ++i) target[i] = (newer[i] + target[i]) / 2.f;
}

} // namespace

face_slot::face_slot() {
    face.landmarks.clear();
    face.brows.clear();
    face.prior_points.clear();
    face.ears.clear();
}

// Frees the slot but leaves last_good, the last appearance, the episode flag and the check
// counters alone: process still needs last_good to search where a failed face stood, and fail_slot
// needs in_episode to log once. The stored photo points and brows may stay, because they are read
// only when photo_landmarks is not empty.
void face_slot::reset() {
    face.landmarks.clear();
    landmarks_mask.clear();
    face.brows.clear();
    face.ears.clear();
    ears_latents.clear();
    face.latents.clear();
    face.prior_points.clear();
    frame_counter = 0;
    lms_filter.reset();
    face.latents_filter.reset();
    brows_filter.reset();
    ears_filter.reset();
    contour_history.count = 0;
    lips_history.count = 0;
    // Without these three bases solve_latents makes a full fit instead of refining the old one.
    landmarks_basis.reset();
    edges_basis.reset();
    reference_basis.reset();
    fit_landmarks.clear();
    fit_mask.clear();
    photo_picture = 0;
    photo_passes = 0;
    photo_landmarks.clear();
    crop.clear();
}

void rect_queue::push(const pixel_rect& rect) {
    std::lock_guard lock(m_mutex);
    m_rects.push_back(rect);
}

// Boxes stay in the vector and only m_next moves on, so each box is handed out once, in the order
// pushed. A box in which the prior network finds no face is used up as well.
std::optional<pixel_rect> rect_queue::try_pop() {
    std::lock_guard lock(m_mutex);
    if (m_next == m_rects.size()) return std::nullopt;
    return m_rects[m_next++];
}

bool rect_queue::empty() const {
    std::lock_guard lock(m_mutex);
    return m_next == m_rects.size();
}

namespace {

// A fingerprint of a frame's picture: its size and 509 bytes spread over its first plane.
uint64_t picture_fingerprint(const full_image_t& image) {
    const image_format format = image.get_format();
    const unsigned char* data = nullptr;
    // Counts pixels at first, which is already the byte count of a YUV picture's first plane; the
    // 8-bit branch multiplies by its bytes per pixel.
    std::size_t size = std::size_t(format.width) * std::size_t(format.height);
    if (image.has_data<bpc8_image_t>()) {
        const bpc8_image_t& rgb = image.get_data<bpc8_image_t>();
        data = rgb.get_data();
        size *= bpc8_image_t::bytes_per_pixel(rgb.get_pixel_format());
    } else if (image.has_data<yuv_image_t>()) {
        data = image.get_data<yuv_image_t>().plane(0).get();
    }
    uint64_t hash = 1469598103934665603ull ^ (uint64_t(format.width) << 32 | format.height);
    if (!data || size == 0) return hash;
    // The product is divided last, so the samples run exactly from byte 0 (i = 0) to byte size - 1
    // (i = 508). A plane of fewer than 509 bytes repeats some of them and is not read past its
    // end.
    for (std::size_t i = 0; i < 509; ++i) hash = (hash ^ data[i * (size - 1) / 508]) * 1099511628211ull;
    return hash;
}

} // namespace

bool rects_overlap(const pixel_rect& a, const pixel_rect& b) {
    const int32_t left = std::max(a.x, b.x);
    const int32_t top = std::max(a.y, b.y);
    const int32_t right = std::min(a.x + a.width, b.x + b.width);
    const int32_t bottom = std::min(a.y + a.height, b.y + b.height);
    const float iw = right > left ? float(right - left) : 0.f;
    const float ih = bottom > top ? float(bottom - top) : 0.f;
    const float aw = float(a.width), bw = float(b.width);
    // Squared widths stand in for the areas. For two boxes 100 wide the right side is 0.1 * 20000
    // = 2000, so an intersection of 1000 square pixels, such as a strip of 100 x 10, is enough.
    return 2.f * iw * ih >= 0.1f * (aw * aw + bw * bw);
}

const char* face_verdict_name(face_verdict verdict) {
    switch (verdict) {
    case face_verdict::trusted:
        return "trusted";
    case face_verdict::lost_score:
        return "the landmark network's face score";
    case face_verdict::shrunk:
        return "shrank";
    case face_verdict::grown:
        return "grew";
    case face_verdict::jumped:
        return "jumped";
    case face_verdict::off_detection:
        return "not the size of the detected face";
    case face_verdict::unseen:
        return "no detected face";
    case face_verdict::duplicate:
        return "tracked twice";
    case face_verdict::other_face:
        return "looks like another face";
    }
    return "?";
}

// Averages landmarks 36 to 41 and 42 to 47 into the two eye centres, and returns their midpoint
// and distance. Centres at (100, 200) and (160, 200) give (130, 200) and 60. The distance is the
// unit in which the checks measure movement, so their limits do not depend on how large the face
// appears.
face_geometry face_geometry_of(const std::vector<float>& landmarks) {
    VNT_CHECK(landmarks.size() >= 2 * NEURO_FRX_LNDS_CNT);
    float ax = 0, ay = 0, bx = 0, by = 0;
    for (std::size_t k = 36; k < 42; ++k) {
        ax += landmarks[2 * k] / 6.f, ay += landmarks[2 * k + 1] / 6.f;
        bx += landmarks[2 * (k + 6)] / 6.f, by += landmarks[2 * (k + 6) + 1] / 6.f;
    }
    return {(ax + bx) / 2.f, (ay + by) / 2.f, std::hypot(bx - ax, by - ay)};
}

namespace {

// The similarity z = a w + b (complex numbers) that best moves the contour list's points of `from`
// onto those of `to`, about their centroids: the centroids, and a - 1 (what it adds to each offset
// from the centroid); not `valid` when those points of `from` coincide.
struct contour_similarity {
    float fx = 0, fy = 0, tx = 0, ty = 0, ar = 0, ai = 0;
    bool valid = false;
};

contour_similarity contour_similarity_of(const std::vector<float>& from, const std::vector<float>& to) {
    VNT_CHECK(from.size() >= 2 * NEURO_FRX_LNDS_CNT && to.size() >= 2 * NEURO_FRX_LNDS_CNT);
    const std::vector<int>& points = base_landmark_indices_without_brows;
    const float n = float(points.size());
    contour_similarity m;
    for (const int k : points) {
        m.fx += from[2 * std::size_t(k)] / n, m.fy += from[2 * std::size_t(k) + 1] / n;
        m.tx += to[2 * std::size_t(k)] / n, m.ty += to[2 * std::size_t(k) + 1] / n;
    }
    float re = 0, im = 0, norm = 0;
    for (const int k : points) {
        const float wx = from[2 * std::size_t(k)] - m.fx, wy = from[2 * std::size_t(k) + 1] - m.fy;
        const float zx = to[2 * std::size_t(k)] - m.tx, zy = to[2 * std::size_t(k) + 1] - m.ty;
        // Sums z times the conjugate of w: re and im are its real and imaginary parts, and divided
        // by the sum of |w| squared they give the least-squares turn and scale.
        re += zx * wx + zy * wy, im += zy * wx - zx * wy, norm += wx * wx + wy * wy;
    }
    if (!(norm > 0.f)) return m;
    // Subtracting 1 leaves only the change: points spread to twice their distance from the
    // centroid give re / norm = 2 and ar = 1, and a pure shift gives 0 for both parts.
    m.ar = re / norm - 1.f, m.ai = im / norm;
    m.valid = true;
    return m;
}

// `landmarks` moved on by the similarity that best moves `from` onto `to`, as if that motion went on
// for a frame; unchanged when the contour list's points of `from` coincide.
void move_on(const std::vector<float>& from, const std::vector<float>& to, std::vector<float>& landmarks) {
    const contour_similarity m = contour_similarity_of(from, to);
    if (!m.valid) return;
    // Offsets are taken from the centroid of `to`, where the continued motion starts. A face that
    // went 5 pixels right without turning or growing has ar and ai of 0, so each point simply gets
    // another 5 in x.
    for (std::size_t k = 0; k + 1 < landmarks.size(); k += 2) {
        const float wx = landmarks[k] - m.tx, wy = landmarks[k + 1] - m.ty;
        landmarks[k] += m.ar * wx - m.ai * wy + m.tx - m.fx;
        landmarks[k + 1] += m.ai * wx + m.ar * wy + m.ty - m.fy;
    }
}

} // namespace

// Compares with the landmarks of the last fit, not with those of the frame before, so a slow drift
// adds up until one point passes the limit and a new fit is made. One point too far, or a NaN, is
// enough for false, as is an empty set or one of another size.
bool landmarks_rest(const std::vector<float>& fitted, const std::vector<float>& now) {
    if (fitted.size() != now.size() || now.empty()) return false;
    for (std::size_t k = 0; k + 1 < now.size(); k += 2)
        if (!(std::hypot(now[k] - fitted[k], now[k + 1] - fitted[k + 1]) <= fit_hold::max_landmark_move)) return false;
    return true;
}

// Gives the largest shift, in pixels, that the best similarity causes on the contour points.
// Taking the fitted motion instead of the raw differences damps the jitter of single points.
// Infinity for coinciding points makes the callers' upper limits fail.
float face_motion(const std::vector<float>& from, const std::vector<float>& to) {
    const contour_similarity m = contour_similarity_of(from, to);
    if (!m.valid) return std::numeric_limits<float>::infinity();
    float moved = 0;
    for (const int k : base_landmark_indices_without_brows) {
        const float wx = from[2 * std::size_t(k)] - m.fx, wy = from[2 * std::size_t(k) + 1] - m.fy;
        moved = std::max(moved, std::hypot(m.ar * wx - m.ai * wy + m.tx - m.fx, m.ai * wx + m.ar * wy + m.ty - m.fy));
    }
    return moved;
}

void crop_hold_state::clear() {
    cut.clear();
    answer.clear();
    last_answer.clear();
    pixels = {};
    cuts = 0;
    cut_now = false;
    cut_still = false;
    moving = false;
    // Negative means not measured yet; crop_hold_answer then takes the first measurement whole
    // instead of averaging it.
    leaning = -1.f;
}

// Chooses the landmarks that place this frame's crop: hold the old crop, move it with the pixels,
// or cut anew at the last answer. The returned reference points into `hold`. Once the network has
// run, crop_hold_answer must be given its answer, or the next call has nothing new to go by.
// cut_now tells the caller to take new reference pixels.
const std::vector<float>& crop_landmarks(crop_hold_state& hold, const std::vector<float>& landmarks, bool still,
                                         const transformation* pixels_motion) {
    VNT_CHECK(landmarks.size() >= 2 * NEURO_FRX_LNDS_CNT);
    hold.cut_now = false;
    if (hold.cut.size() != landmarks.size()) {
        // A new face: cropped where it was found.
        hold.clear();
        hold.cut = landmarks;
        hold.cuts = 1;
        hold.cut_now = true;
        return hold.cut;
    }
    // With no full answer stored yet there is nowhere to move the crop, so the first cut is used
    // again and cut_now stays false.
    if (hold.answer.size() != landmarks.size()) return hold.cut;
    // A still face is first cut again at its own answers until settle_cuts is reached, so that the
    // crop closes in on it; after that the crop is frozen and no longer feeds jitter back into the
    // answers.
    if (still && hold.cuts >= crop_hold::settle_cuts) {
        hold.moving = false;
        return hold.cut;
    }
    if (!still && pixels_motion && hold.leaning > crop_hold::max_leaning) {
        // A face whose answers lean on their crop, moving where its pixels went: its crop moves with
        // them. No jump: the face is not settled anew.
        utils::transform_landmarks(hold.cut, *pixels_motion, 1.f);
        hold.moving = true;
        hold.cut_now = true;
        hold.cut_still = false;
        ++hold.cuts;
        return hold.cut;
    }
    // Moving: where the network last found the face, and, for a face whose answers do not lean on
    // their crop, moved on as it moved between the last two answers, when that was a step of a motion
    // (after a jump or a cut the answers close in on the face from the crop before: moved on by such
    // a step, the crop would pass the face).
    const bool follows =
        hold.moving && hold.last_answer.size() == hold.answer.size() && hold.leaning <= crop_hold::max_leaning &&
        face_motion(hold.last_answer, hold.answer) <= crop_hold::max_step * face_geometry_of(hold.answer).eye_distance;
    hold.cut = hold.answer;
    if (follows) move_on(hold.last_answer, hold.answer, hold.cut);
    hold.moving = true;
    hold.cut_now = true;
    hold.cut_still = still;
    // Motion restarts the settling: the cut of a moving frame leaves cuts at 1, and the still
    // frames after it count up from there.
    if (!still) hold.cuts = 0;
    ++hold.cuts;
    return hold.cut;
}

// Takes the network's answer for the crop chosen by crop_landmarks, and must run before filtering
// changes the landmarks. It updates how far answers drift from their crop and keeps the last two
// answers for the motion.
void crop_hold_answer(crop_hold_state& hold, const std::vector<float>& answer) {
    // Leaning: measured on a still face (a moving one is found away from its crop because it moved),
    // once its crop has left the prior network's landmarks behind.
    if (hold.cut_now && hold.cut_still && hold.cuts >= 3 && hold.cut.size() == answer.size() &&
        answer.size() >= 2 * NEURO_FRX_LNDS_CNT) {
        const float eye_distance = face_geometry_of(answer).eye_distance;
        // Leaning is measured in eye distances: an answer 3 pixels from its crop on a face with
        // eyes 60 apart gives 0.05. The running value then changes by a tenth of the difference,
        // so an old 0.05 and a new 0.15 give 0.06.
        const float leaning = eye_distance > 0.f ? face_motion(hold.cut, answer) / eye_distance : 0.f;
        if (std::isfinite(leaning)) hold.leaning = hold.leaning < 0.f ? leaning : 0.9f * hold.leaning + 0.1f * leaning;
    }
    // The motion between two answers counts while the face moves (both on crops cut for them).
    if (hold.cut_now && hold.moving)
        hold.last_answer = hold.answer;
    else
        hold.last_answer.clear();
    hold.answer = answer;
}

namespace {

// The box's samples (face_pixels::side squared, RGB) read through `to_box`.
cv::Mat sample_box(const full_image_t& image, const transformation& to_box, appearance_scratch& scratch) {
    constexpr int side = face_pixels::side;
    scratch.pixels.resize(std::size_t(7 * side * side));
    return nn::transform_fullimg_rgb_into_buf(image, scratch.pixels.data(), side, side, to_box, 0, 2);
}

std::array<float, face_pixels::cells> cell_luma(const cv::Mat& crop) {
    constexpr int grid = face_pixels::grid, cell = face_pixels::side / grid;
    const int channels = crop.channels();
    std::array<float, face_pixels::cells> luma{};
    for (int y = 0; y < face_pixels::side; ++y) {
        const uint8_t* row = crop.ptr<uint8_t>(y);
        float* cells = luma.data() + (y / cell) * grid;
        for (int x = 0; x < face_pixels::side; ++x, row += channels)
            cells[x / cell] += float(row[0]) + 2.f * float(row[1]) + float(row[2]);
    }
    // The weights 1, 2 and 1 add up to 4, so this division turns each cell's sum over cell * cell
    // samples into a mean between 0 and 255.
    for (float& v : luma) v /= float(4 * cell * cell);
    return luma;
}

using matrix3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

matrix3 matrix_of(const transformation& t) {
    matrix3 m;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) m(r, k) = double(t.data()[3 * r + k]);
    return m;
}

transformation transformation_of(const matrix3& m) {
    std::array<float, 9> values{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) values[std::size_t(3 * r + k)] = float(m(r, k));
    return transformation(values);
}

matrix3 translation(double x, double y) {
    matrix3 m = matrix3::Identity();
    m(0, 2) = x, m(1, 2) = y;
    return m;
}

// The box's fine samples' indices onto the frame's centred basis (a sample's centre lies half an
// index into it).
matrix3 fine_to_centred(const face_pixels& pixels) {
    constexpr double to_fine = double(face_pixels::fine) / double(face_pixels::side);
    matrix3 scale = matrix3::Identity();
    scale(0, 0) = scale(1, 1) = to_fine;
    // Read from right to left: half an index is added to reach the sample's centre, then the
    // inverse leads from the fine grid through the box back to the centred basis.
    return (scale * matrix_of(pixels.to_box)).inverse() * translation(0.5, 0.5);
}

// The luma of the picture's pixels in `region` (the picture's own pixels: (r + 2 g + b) / 4 of an
// 8-bit picture, Y of a YUV one), averaged down by `scale` into scratch.averaged.
void averaged_luma(const full_image_t& image, const std::array<int, 4>& region, float scale,
                   appearance_scratch& scratch) {
    const cv::Rect rect(region[0], region[1], region[2], region[3]);
    // At least one averaged pixel is kept in each direction, because OpenCV refuses to resize to
    // an empty size.
    const cv::Size size(std::max(1, int(std::lround(float(region[2]) / scale))),
                        std::max(1, int(std::lround(float(region[3]) / scale))));
    const auto average = [&](const cv::Mat& pixels, cv::Mat& out) {
        if (size == pixels.size())
            pixels.copyTo(out);
        else
            cv::resize(pixels, out, size, 0, 0, cv::INTER_AREA);
    };
    if (image.has_data<bpc8_image_t>()) {
        const cv::Mat source = nn::bpc8_image_to_mat(image);
        // The colours are averaged before luma is computed, so the loop below runs over the few
        // averaged pixels and not over the whole region.
        average(source(rect & cv::Rect(0, 0, source.cols, source.rows)), scratch.region_luma);
        // Red and blue weigh alike, so only where the colours start matters.
        const int first = image.get_data<bpc8_image_t>().get_pixel_format() == interfaces::pixel_format::argb ? 1 : 0;
        const int channels = scratch.region_luma.channels();
        scratch.averaged.create(scratch.region_luma.rows, scratch.region_luma.cols, CV_32F);
        for (int y = 0; y < scratch.region_luma.rows; ++y) {
            const uint8_t* row = scratch.region_luma.ptr<uint8_t>(y) + first;
            float* out = scratch.averaged.ptr<float>(y);
            for (int x = 0; x < scratch.region_luma.cols; ++x, row += channels)
                out[x] = (float(row[0]) + 2.f * float(row[1]) + float(row[2])) / 4.f;
        }
        return;
    }
    const yuv_image_t& yuv = image.get_data<yuv_image_t>();
    const image_format format = yuv.get_format();
    // Wraps the Y plane without copying it. No row step is given, so OpenCV takes the rows as
    // exactly `width` bytes apart.
    const cv::Mat luma(int(format.height), int(format.width), CV_8UC1, yuv.plane(0).get());
    average(luma(rect & cv::Rect(0, 0, luma.cols, luma.rows)), scratch.region_luma);
    scratch.region_luma.convertTo(scratch.averaged, CV_32F);
}

// The averaged luma at (x, y) (indices, bilinear); false outside it.
bool luma_at(const cv::Mat& luma, double x, double y, float& value) {
    // Both ends are inside here, and NaN is refused. On false `value` is left as it was, so the
    // caller has to set it beforehand.
    if (!(x >= 0.0 && y >= 0.0 && x <= double(luma.cols - 1) && y <= double(luma.rows - 1))) return false;
    // Keeping x0 at most cols - 2 leaves a right neighbour for the last column: with 10 columns, x
    // = 9 gives x0 = 8 and fx = 1, which reads column 9 alone. A single column uses itself twice.
    const int x0 = std::min(int(x), luma.cols - 2 < 0 ? 0 : luma.cols - 2);
    const int y0 = std::min(int(y), luma.rows - 2 < 0 ? 0 : luma.rows - 2);
    const int x1 = std::min(x0 + 1, luma.cols - 1), y1 = std::min(y0 + 1, luma.rows - 1);
    const float fx = float(x - double(x0)), fy = float(y - double(y0));
    const float* r0 = luma.ptr<float>(y0);
    const float* r1 = luma.ptr<float>(y1);
    value = (1.f - fy) * ((1.f - fx) * r0[x0] + fx * r0[x1]) + fy * ((1.f - fx) * r1[x0] + fx * r1[x1]);
    return true;
}

// A similarity of the fine samples' indices about the box's centre c: u' = c + s (u - c) + t, with
// s = (1 + a) + i b in complex numbers.
matrix3 sample_similarity(double a, double b, double tx, double ty) {
    const double c = double(face_pixels::fine - 1) / 2.0;
    const double ar = 1.0 + a;
    matrix3 m;
    // The constant column keeps the centre in place under turn and scale: the point (c, c) goes to
    // (c + tx, c + ty) whatever a and b are. With all four parameters 0 this is the identity.
    m << ar, -b, c - ar * c + b * c + tx, b, ar, c - b * c - ar * c + ty, 0.0, 0.0, 1.0;
    return m;
}

} // namespace

// Samples the face twice: coarse cell means for face_pixels_change, and finer samples with their
// source region for face_pixels_motion. Positions are fixed relative to the picture, so a later
// frame can be read at the same places and compared.
face_pixels face_pixels_of(const full_image_t& image, const std::vector<float>& landmarks,
                           appearance_scratch& scratch) {
    VNT_CHECK(landmarks.size() >= 2 * NEURO_FRX_LNDS_CNT);
    // Boxes are placed in the frame's centred basis, as the landmark network's crops.
    scratch.landmarks.assign(landmarks.begin(), landmarks.begin() + 2 * NEURO_FRX_LNDS_CNT);
    utils::transform_landmarks(scratch.landmarks, image.image_basis().inverse(), 1.f);
    face_pixels pixels;
    pixels.to_box =
        nn::landmarks_roi_transformation(image, scratch.landmarks, face_pixels::side, face_pixels::side, 0.f,
                                         cv::Vec4f(10.f, 10.f, 10.f, 10.f), base_landmark_indices_without_brows, false);
    pixels.luma = cell_luma(sample_box(image, pixels.to_box, scratch));
    // The still check has what it needs; the motion's samples follow where the box has room for them.
    pixels.valid = true;
    // The motion's samples: the region about the box, averaged down to the fine samples' spacing.
    constexpr int n = face_pixels::fine;
    // Leads from a fine sample's index through the centred basis to the picture's own pixels.
    const matrix3 to_picture = matrix_of(image.basis_transform) * fine_to_centred(pixels);
    // The box can lie turned in the picture, so all four corners are mapped to find the upright
    // region around it. Corners at -0.5 and n - 0.5 are the outer edges of the samples, not their
    // centres.
    double lo_x = 1e30, lo_y = 1e30, hi_x = -1e30, hi_y = -1e30;
    for (const auto& [u, v] :
         {std::pair{-0.5, -0.5}, std::pair{n - 0.5, -0.5}, std::pair{-0.5, n - 0.5}, std::pair{n - 0.5, n - 0.5}}) {
        const Eigen::Vector3d p = to_picture * Eigen::Vector3d(u, v, 1.0);
        lo_x = std::min(lo_x, p[0]), hi_x = std::max(hi_x, p[0]), lo_y = std::min(lo_y, p[1]),
        hi_y = std::max(hi_y, p[1]);
    }
    const double side = std::max(hi_x - lo_x, hi_y - lo_y);
    // The extra 15 percent on each side leaves room for the face to move before its samples fall
    // outside the region.
    const double margin = 0.15 * side;
    const image_format format = image.get_format();
    const int x0 = std::max(0, int(std::floor(lo_x - margin))), y0 = std::max(0, int(std::floor(lo_y - margin)));
    const int x1 = std::min(int(format.width), int(std::ceil(hi_x + margin)));
    const int y1 = std::min(int(format.height), int(std::ceil(hi_y + margin)));
    // A whole number of pixels an averaged one, and the region a whole number of those (OpenCV
    // averages such blocks fast).
    const int f = int(std::max(1.0, std::ceil(std::hypot(to_picture(0, 0), to_picture(1, 0)))));
    const int w = (x1 - x0) / f * f, h = (y1 - y0) / f * f;
    // Also taken when the box lies outside the picture and w or h is negative. The result is
    // returned as valid, with the cell means alone to compare.
    if (w < 4 * f || h < 4 * f || !(side > 0.0)) return pixels;
    pixels.region = {x0, y0, w, h};
    pixels.region_scale = float(f);
    averaged_luma(image, pixels.region, pixels.region_scale, scratch);
    matrix3 down = matrix3::Identity();
    down(0, 0) = down(1, 1) = 1.0 / double(f);
    // From right to left: picture pixels, relative to the region's corner, divided by f, and half
    // an index back to pixel centres. With x0 = 100 and f = 3, a picture x of 104.5 becomes 4.5 /
    // 3 - 0.5 = 1, the centre of the averaged pixel that covers 103 to 105.
    const matrix3 to_region = translation(-0.5, -0.5) * down * translation(-double(x0), -double(y0)) * to_picture;
    for (int k = 0; k < 9; ++k) pixels.to_region[std::size_t(k)] = to_region(k / 3, k % 3);
    for (int v = 0; v < n; ++v)
        for (int u = 0; u < n; ++u) {
            const Eigen::Vector3d q = to_region * Eigen::Vector3d(double(u), double(v), 1.0);
            // A sample beyond the region keeps this 0.
            float value = 0.f;
            luma_at(scratch.averaged, q[0], q[1], value);
            pixels.samples[std::size_t(v * n + u)] = value;
        }
    return pixels;
}

// Aligns the new picture with the reference by inverse compositional Gauss-Newton steps: gradients
// and matrix come from the reference once, and each round only reads the new picture and solves
// for a step. The result moves landmarks in the image basis. Without a clear match it returns
// nothing, and crop_landmarks then goes by the network's answers.
std::optional<transformation> face_pixels_motion(const full_image_t& image, const face_pixels& reference,
                                                 appearance_scratch& scratch) {
    if (!reference.valid || reference.region[2] <= 0) return std::nullopt;
    constexpr int n = face_pixels::fine;
    const double c = double(n - 1) / 2.0;
    const auto& templ = reference.samples;
    // The steepest descent images of the reference (the inner samples: the outer ring has no
    // gradient) for the parameters a, b, tx, ty of sample_similarity and a brightness offset, and
    // their Gauss-Newton matrix.
    scratch.steepest.resize(std::size_t(5 * n * n));
    std::array<double, 25> sums{};
    for (int y = 1; y < n - 1; ++y)
        for (int x = 1; x < n - 1; ++x) {
            const std::size_t i = std::size_t(y * n + x);
            const float gx = 0.5f * (templ[i + 1] - templ[i - 1]);
            const float gy = 0.5f * (templ[i + std::size_t(n)] - templ[i - std::size_t(n)]);
            const float u = float(x) - float(c), v = float(y) - float(c);
            float* sd = scratch.steepest.data() + 5 * i;
            // The derivatives of sample_similarity at zero, times the gradient: a moves a sample
            // by (u, v), b by (-v, u), tx and ty along one axis each. The last entry lets a
            // uniform change of light be absorbed instead of being taken for motion.
            sd[0] = gx * u + gy * v, sd[1] = -gx * v + gy * u, sd[2] = gx, sd[3] = gy, sd[4] = 1.f;
            for (int r = 0; r < 5; ++r)
                for (int k = r; k < 5; ++k) sums[std::size_t(5 * r + k)] += double(sd[r]) * double(sd[k]);
        }
    Eigen::Matrix<double, 5, 5> hessian;
    // The sums above fill only the upper triangle; min and max fetch the mirrored entry for the
    // lower one.
    for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 5; ++k) hessian(r, k) = sums[std::size_t(5 * std::min(r, k) + std::max(r, k))];
    const Eigen::LDLT<Eigen::Matrix<double, 5, 5>> solver(hessian);
    // A zero at 2 or 3 means the samples do not vary along x or along y, so a shift in that
    // direction could not be seen.
    if (solver.info() != Eigen::Success || !(hessian(2, 2) > 0.0) || !(hessian(3, 3) > 0.0)) return std::nullopt;

    // The motion: the reference's sample u lies at warp(u) in the image's samples.
    averaged_luma(image, reference.region, reference.region_scale, scratch);
    matrix3 to_region;
    for (int k = 0; k < 9; ++k) to_region(k / 3, k % 3) = reference.to_region[std::size_t(k)];
    matrix3 warp = matrix3::Identity();
    double brightness = 0.0, first_residual = -1.0, residual = 0.0;
    bool converged = false;
    for (int iteration = 0; iteration < 20 && !converged; ++iteration) {
        const matrix3 at = to_region * warp;
        std::array<double, 5> g{};
        double squares = 0.0;
        int count = 0;
        const cv::Mat& luma = scratch.averaged;
        const float last_x = float(luma.cols - 1), last_y = float(luma.rows - 1);
        for (int y = 1; y < n - 1; ++y) {
            // The mapping is affine, so the row's start is computed once, for x = 1, and each step
            // to the right adds the first column. This spares a matrix product for each sample.
            float qx = float(at(0, 0) + at(0, 1) * y + at(0, 2)), qy = float(at(1, 0) + at(1, 1) * y + at(1, 2));
            const float dx = float(at(0, 0)), dy = float(at(1, 0));
            for (int x = 1; x < n - 1; ++x, qx += dx, qy += dy) {
                // Strictly below the last index, so that the neighbours at x0 + 1 and y0 + 1
                // exist.
                if (!(qx >= 0.f && qy >= 0.f && qx < last_x && qy < last_y)) continue;
                const int x0 = int(qx), y0 = int(qy);
                const float fx = qx - float(x0), fy = qy - float(y0);
                const float* r0 = luma.ptr<float>(y0) + x0;
                const float* r1 = luma.ptr<float>(y0 + 1) + x0;
                const float value = (1.f - fy) * (r0[0] + fx * (r0[1] - r0[0])) + fy * (r1[0] + fx * (r1[1] - r1[0]));
                const std::size_t i = std::size_t(y * n + x);
                const float e = value - templ[i] - float(brightness);
                squares += double(e) * double(e);
                ++count;
                const float* sd = scratch.steepest.data() + 5 * i;
                for (int k = 0; k < 5; ++k) g[std::size_t(k)] += double(sd[k] * e);
            }
        }
        // At least half of the inner samples must have been read. With fewer, the face has largely
        // left the region and the rest could fit by chance.
        if (count < (n - 2) * (n - 2) / 2) return std::nullopt;
        residual = std::sqrt(squares / double(count));
        if (first_residual < 0.0) first_residual = residual;
        const Eigen::Matrix<double, 5, 1> step =
            solver.solve(Eigen::Matrix<double, 5, 1>(g[0], g[1], g[2], g[3], g[4]));
        if (!step.allFinite()) return std::nullopt;
        // The step was solved as a motion of the reference, so its inverse is applied first and
        // the warp so far after it. Adding up the parameters instead would not go with gradients
        // taken once from the reference.
        warp = warp * sample_similarity(step[0], step[1], step[2], step[3]).inverse();
        brightness += step[4];
        // Ends once a step shifts by less than a hundredth of a sample and turns or scales by less
        // than 2e-4. If twenty rounds do not get there, the motion is refused below.
        converged = std::hypot(step[2], step[3]) < 0.01 && std::hypot(step[0], step[1]) < 2e-4;
    }
    // The warp's similarity about the centre.
    const double scale = std::hypot(warp(0, 0), warp(1, 0)), turn = std::atan2(warp(1, 0), warp(0, 0));
    // The shift is where the warp puts the centre, minus the centre itself. The raw translation
    // entries would also contain the effect of turn and scale about index 0.
    const double shift_x = warp(0, 0) * c + warp(0, 1) * c + warp(0, 2) - c;
    const double shift_y = warp(1, 0) * c + warp(1, 1) * c + warp(1, 2) - c;
    // A residual above the limit can pass if alignment at least halved it, but not above twice the
    // limit: at 1.5 times the limit, it must have started at 3 times or more.
    const bool fits = residual <= double(max_motion_residual) || residual <= 0.5 * first_residual;
    if (!converged || !fits || !(residual <= 2.0 * double(max_motion_residual)) ||
        !(std::abs(scale - 1.0) <= double(max_motion_scale)) || !(std::abs(turn) <= double(max_motion_turn)) ||
        !(std::hypot(shift_x, shift_y) <= double(max_motion_shift)))
        return std::nullopt;
    // Landmarks (the image basis) into the fine samples' indices, moved there, and back.
    const matrix3 into = fine_to_centred(reference).inverse() * matrix_of(image.image_basis()).inverse();
    // The warp works on sample indices, so it is framed by the way there and the way back; applied
    // to a landmark in the image basis, the product gives the moved landmark in the same basis.
    return transformation_of(into.inverse() * warp * into);
}

// Reads the new frame at the reference's box, not at the face's present place, and returns the
// mean difference of the cells in luma levels. Motion and a change of light both raise it. With no
// reference the answer is infinity, which the caller takes as not still.
float face_pixels_change(const full_image_t& image, const face_pixels& reference, appearance_scratch& scratch) {
    if (!reference.valid) return std::numeric_limits<float>::infinity();
    const std::array<float, face_pixels::cells> now = cell_luma(sample_box(image, reference.to_box, scratch));
    float change = 0.f;
    for (std::size_t c = 0; c < now.size(); ++c) change += std::abs(now[c] - reference.luma[c]);
    return change / float(now.size());
}

// Tests the network's score first, then size and place against the last good frame. The limits
// widen with the time passed, up to max_elapsed_s, because a face can go further in a longer gap.
// Without a last good frame only the score counts. The negated comparisons make a NaN fail.
face_verdict check_face(const face_geometry& now, float lost_score, const std::optional<face_geometry>& last_good,
                        float elapsed_s) {
    if (!(lost_score <= face_check::max_lost_score)) return face_verdict::lost_score;
    if (!last_good || !(last_good->eye_distance > 0.f)) return face_verdict::trusted;
    const float dt = std::clamp(elapsed_s, 0.f, face_check::max_elapsed_s);
    // The logarithm treats growing and shrinking alike: twice the size gives +0.69 and half the
    // size -0.69, so one limit serves both directions.
    const float change = std::log(now.eye_distance / last_good->eye_distance);
    const float allowed_change = face_check::size_change + face_check::size_change_per_s * dt;
    if (!(change >= -allowed_change)) return face_verdict::shrunk;
    if (!(change <= allowed_change)) return face_verdict::grown;
    const float moved = std::hypot(now.x - last_good->x, now.y - last_good->y) / last_good->eye_distance;
    if (!(moved <= face_check::jump + face_check::jump_per_s * dt)) return face_verdict::jumped;
    return face_verdict::trusted;
}

namespace {

// The left and top edges belong to the box, the right and bottom ones do not, so a box without
// width holds no point and the divisions by width in check_against_boxes never see 0.
bool holds(const pixel_rect& box, point2d p) {
    return p.x >= float(box.x) && p.x < float(box.x + box.width) && p.y >= float(box.y) &&
           p.y < float(box.y + box.height);
}

} // namespace

// Looks for a box that holds the midpoint of the eyes and suits the face's size. A box that holds
// it but does not fit gives off_detection, yet the search goes on, as a later box may still fit.
// With no box around the point the answer stays unseen.
face_verdict check_against_boxes(const face_geometry& face, const std::vector<pixel_rect>& boxes) {
    face_verdict verdict = face_verdict::unseen;
    for (const pixel_rect& box : boxes) {
        if (!holds(box, {face.x, face.y})) continue;
        const float w = float(box.width);
        // A box 200 wide around eyes 80 apart gives a ratio of 2.5. dx is 0 when the eyes are
        // centred sideways, and dy counts down from the top edge; both are in box widths.
        const float ratio = w / face.eye_distance;
        const float dx = (face.x - float(box.x) - w / 2.f) / w, dy = (face.y - float(box.y)) / w;
        if (ratio >= face_check::box_eye_ratio_min && ratio <= face_check::box_eye_ratio_max &&
            std::abs(dx) <= face_check::box_eyes_max_dx && dy >= face_check::box_eyes_min_dy &&
            dy <= face_check::box_eyes_max_dy)
            return face_verdict::trusted;
        verdict = face_verdict::off_detection;
    }
    return verdict;
}

face_appearance face_appearance_of(const full_image_t& image, const std::vector<float>& landmarks,
                                   appearance_scratch& scratch) {
    constexpr int grid = face_appearance::grid, side = 32, cell = side / grid;
    // The eyes and the nose: a box that a laugh or an open mouth leaves where it is.
    static const std::vector<int> eyes_and_nose = [] {
        std::vector<int> indices;
        for (int k = 27; k < 48; ++k) indices.push_back(k);
        return indices;
    }();
    VNT_CHECK(landmarks.size() >= 2 * NEURO_FRX_LNDS_CNT);
    // Crops are placed in the frame's centred basis, as the landmark network's.
    scratch.landmarks.assign(landmarks.begin(), landmarks.begin() + 2 * NEURO_FRX_LNDS_CNT);
    utils::transform_landmarks(scratch.landmarks, image.image_basis().inverse(), 1.f);
    // The roll angle goes into the crop so that a tilted head is sampled upright and its cells
    // still cover the same parts of the face.
    const transformation to_crop = nn::landmarks_roi_transformation(
        image, scratch.landmarks, side, side, utils::face_roll_angle(scratch.landmarks), cv::Vec4f(6.f, 6.f, 6.f, 6.f),
        eyes_and_nose, false);
    scratch.pixels.resize(std::size_t(7 * side * side));
    const cv::Mat crop = nn::transform_fullimg_rgb_into_buf(image, scratch.pixels.data(), side, side, to_crop, 0, 2);
    const int channels = crop.channels();

    face_appearance appearance;
    for (int c = 0; c < face_appearance::cells; ++c) {
        const int x0 = (c % grid) * cell, y0 = (c / grid) * cell;
        float r = 0.f, g = 0.f, b = 0.f;
        for (int y = y0; y < y0 + cell; ++y) {
            const uint8_t* row = crop.ptr<uint8_t>(y) + x0 * channels;
            for (int x = 0; x < cell; ++x, row += channels) r += float(row[0]), g += float(row[1]), b += float(row[2]);
        }
        const float brightness = (r + 2.f * g + b) / float(4 * cell * cell);
        appearance.brightness[std::size_t(c)] = brightness;
        // A brightness of 24 gives half the weight, 48 and more the full weight.
        appearance.colour_weight[std::size_t(c)] = std::min(1.f, brightness / 48.f);
        // Colour is kept as the percentage of red and green in the sum, which hardly changes when
        // the light only gets stronger; blue follows from the other two. The added 1 keeps a black
        // cell from dividing by zero.
        const float sum = r + g + b + 1.f;
        appearance.colour[std::size_t(2 * c)] = 100.f * r / sum;
        appearance.colour[std::size_t(2 * c + 1)] = 100.f * g / sum;
    }
    float mean = 0.f, spread = 0.f;
    for (const float v : appearance.brightness) mean += v / float(face_appearance::cells);
    for (const float v : appearance.brightness) spread += (v - mean) * (v - mean) / float(face_appearance::cells);
    // A spread below 4 levels means a nearly even crop with no layout to compare; check_appearance
    // then lets the face pass.
    appearance.informative = std::sqrt(spread) >= 4.f;
    return appearance;
}

appearance_change compare_appearance(const face_appearance& last_good, const face_appearance& now) {
    constexpr int grid = face_appearance::grid, cells = face_appearance::cells;
    constexpr float n = float(cells);
    // Mirrors the column within its row. If the grid were 8 wide, cell 10 (row 1, column 2) would
    // become 10 - 4 + 7 = 13, which is row 1, column 5.
    const auto cell_of = [](int c, bool mirrored) { return std::size_t(mirrored ? c - 2 * (c % grid) + grid - 1 : c); };
    // The better reading: the one whose layout of dark and light matches best.
    appearance_change best{-2.f, 0.f, 0.f, 0.f};
    bool best_mirrored = false;
    for (const bool mirrored : {false, true}) {
        float sa = 0.f, sb = 0.f, saa = 0.f, sbb = 0.f, sab = 0.f;
        for (int c = 0; c < cells; ++c) {
            const float a = last_good.brightness[std::size_t(c)], b = now.brightness[cell_of(c, mirrored)];
            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
        }
        // Variances times n, from the running sums. The correlation ignores an overall change of
        // brightness or contrast, and a crop without variation counts as 0 instead of dividing by
        // zero.
        const float va = saa - sa * sa / n, vb = sbb - sb * sb / n;
        const float correlation = va > 0.f && vb > 0.f ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0.f;
        if (correlation > best.layout_correlation) best.layout_correlation = correlation, best_mirrored = mirrored;
    }
    // Each cell's change of colour; a dark cell's colour is noise (and the frame's edge is black): it
    // counts by its light.
    std::array<float, 2 * cells> change{};
    std::array<float, cells> weight{};
    float total = 0.f, mean_r = 0.f, mean_g = 0.f;
    for (int c = 0; c < cells; ++c) {
        const std::size_t i = std::size_t(c), j = cell_of(c, best_mirrored);
        weight[i] = std::min(last_good.colour_weight[i], now.colour_weight[j]);
        change[2 * i] = now.colour[2 * j] - last_good.colour[2 * i];
        change[2 * i + 1] = now.colour[2 * j + 1] - last_good.colour[2 * i + 1];
        total += weight[i], mean_r += weight[i] * change[2 * i], mean_g += weight[i] * change[2 * i + 1];
    }
    // When the cells are too dark to carry colour, the colour figures stay 0 and only the layout
    // has been measured.
    if (!(total > 0.f)) return best;
    mean_r /= total, mean_g /= total;
    float squares = 0.f, residual = 0.f, kept = 0.f;
    for (std::size_t i = 0; i < std::size_t(cells); ++i) {
        const float dr = change[2 * i], dg = change[2 * i + 1];
        squares += weight[i] * (dr * dr + dg * dg);
        // With the mean shift taken out, a change of white balance nearly vanishes: if red rises
        // by 3 in each cell and green stays, colour_change is 3 but colour_residual is 0. A
        // different face changes the cells unevenly.
        residual += weight[i] * ((dr - mean_r) * (dr - mean_r) + (dg - mean_g) * (dg - mean_g));
        if (dr * dr + dg * dg < face_check::kept_colour * face_check::kept_colour) kept += weight[i];
    }
    best.colour_change = std::sqrt(squares / total);
    best.colour_residual = std::sqrt(residual / total);
    best.kept_share = kept / total;
    return best;
}

face_verdict check_appearance(const face_appearance& last_good, const face_appearance& now) {
    if (!last_good.informative || !now.informative) return face_verdict::trusted;
    const appearance_change change = compare_appearance(last_good, now);
    // All three signs must speak against the face: another layout, too few cells that kept their
    // colour, and an uneven change of colour. One that still agrees is enough to keep it, so a
    // shadow or a new light alone does not drop a face.
    if (!(change.layout_correlation >= face_check::min_layout_correlation) &&
        !(change.kept_share >= face_check::min_kept_share) &&
        !(change.colour_residual <= face_check::max_colour_residual))
        return face_verdict::other_face;
    return face_verdict::trusted;
}

// What one update_face call works with. The references point into process's locals and the
// tracker's slots, so a task must not outlive the call or a resize of m_slots.
struct face_tracker::slot_task {
    bool use_external;
    const external_faces_data* external;
    std::size_t index;
    face_slot& slot;
    rect_queue& queue;
    const frame_data& frame;
    face_data& output;
    bool ears_requested;
    bool online;
};

face_tracker::face_tracker(options_storage& options)
    : face_tracker(options, load_model(), &tflite_face_pipeline::make) {}

// Keeps a pointer to the options, which must therefore outlive the tracker. The pipeline is not
// built here but by the first process call that wants a face.
face_tracker::face_tracker(options_storage& options, frx::Reproject model, face_pipeline_factory make_pipeline)
    : m_options(&options), m_model(std::move(model)), m_make_pipeline(std::move(make_pipeline)) {}

// Read anew at each call, so a changed option takes effect without rebuilding the tracker. Offline
// mode switches this off whatever the option says.
bool face_tracker::future_filtering() const {
    return m_options->use_future_filter.load() && !m_options->use_offline_mode.load();
}

bool face_tracker::future_interpolation() const {
    return m_options->use_future_interpolate.load() && !m_options->use_offline_mode.load();
}

// Entry i of the result belongs to slot i, and a slot without a face leaves a default entry, so a
// face keeps its index while it is tracked.
frx_recognition_result face_tracker::process(frame_data& frame) {
    frx_recognition_result result;
    const auto* external = frame.try_get_data<external_faces_data>();
    const bool use_external = external && external->source == interfaces::face_data_source::replace_detection;
    const bool ears_requested = frame.try_get_data<ears_correction_event>() != nullptr;
    const full_image_t& image = frame.get_data<full_image_t>();
    const image_format format = image.get_format();
    const bool online = !m_options->use_offline_mode.load();
    // Must come before the slots run, because the fits project the model through this camera.
    m_model.set_camera(format.width, format.height, format.fov.value_or(default_field_of_view));

    const std::size_t n = use_external ? external->faces.size() : std::size_t(std::max(0, m_options->max_faces.load()));
    // Remaining slots keep their faces; a lower count drops the last slots, and a higher one adds
    // free slots.
    m_slots.resize(n);
    if (n == 0) {
        m_pipeline.reset();
        result.faces.clear();
        return result;
    }
    // Created before any slot runs, so that a missing network stops the frame once, not per slot.
    if (!m_pipeline) {
        // m_pipeline stays null when the factory throws, so the next frame tries again.
        try {
            m_pipeline = m_make_pipeline(*m_options);
        } catch (const std::exception& e) {
            throw unavailable(e.what());
        }
    }

    const transformation basis = image.image_basis();
    result.faces.assign(n, face_data{});
    result.basis_transform = basis;
    result.rect = pixel_rect(0, 0, int32_t(format.width), int32_t(format.height));

    // The boxes of faces not tracked go to the empty slots; after the slots have run, the boxes check
    // the tracked faces where this frame's landmarks put them.
    m_verdicts.assign(n, face_verdict::trusted);
    for (face_slot& slot : m_slots) slot.started_now = false;
    // Taken before the slots run: new boxes are told from tracked ones by the face rectangles left
    // by the frame before.
    const std::vector<pixel_rect> boxes = frame_boxes(frame);
    rect_queue queue;
    queue_new_faces(boxes, queue);

    // Slots run one after another on this thread and share the pipeline and the queue.
    auto run_slot = [&](std::size_t i, rect_queue& q) {
        try {
            // The landmarks and latents are written to the result at the end of update_face, so a
            // slot that throws leaves none of them there.
            update_face({use_external, external, i, m_slots[i], q, frame, result.faces[i], ears_requested, online});
        } catch (const std::exception&) {
            // The slot's own error was reported where it arose; the other slots go on.
        }
    };
    for (std::size_t i = 0; i < n; ++i) run_slot(i, queue);
    if (use_external) return result;

    // Without a detection result the box list is empty as well, and checking against it would
    // count faces as unseen that nobody looked for.
    if (frame.try_get_data<face_rect_result>()) check_with_boxes(frame, boxes, result);

    // Two slots on one face: the later one lets it go.
    for (std::size_t j = 1; j < n; ++j) {
        if (m_slots[j].face.landmarks.empty()) continue;
        const face_geometry b = face_geometry_of(m_slots[j].face.landmarks);
        for (std::size_t i = 0; i < j; ++i) {
            if (m_slots[i].face.landmarks.empty()) continue;
            const face_geometry a = face_geometry_of(m_slots[i].face.landmarks);
            // Eyes 60 and 50 apart make the limit 25 pixels between the two midpoints. Once slot j
            // has failed it is empty, so the inner loop must stop before it is compared again.
            if (std::hypot(a.x - b.x, a.y - b.y) < 0.5f * std::min(a.eye_distance, b.eye_distance)) {
                fail_slot(j, face_verdict::duplicate);
                result.faces[j] = face_data{};
                break;
            }
        }
    }

    // A face that failed on this frame is found again from the detector's boxes of this frame.
    const auto failed = [&](std::size_t i) {
        // Both conditions are needed: the verdict is kept after a slot has been restarted, and its
        // new landmarks then show that it no longer needs a box.
        return m_verdicts[i] != face_verdict::trusted && m_slots[i].face.landmarks.empty();
    };
    std::size_t failures = 0;
    for (std::size_t i = 0; i < n; ++i) failures += failed(i) ? 1 : 0;
    if (failures == 0) return result;
    // Without a detection on the frame, or after a far one, which does not look for near faces.
    if (!detection_looked_for_near_faces(frame) && m_detect) {
        m_detect(frame);
        // The boxes check this frame's other faces too: a change that threw one face off (a cut, a
        // mirror flip) has often moved the others.
        check_with_boxes(frame, frame_boxes(frame), result);
    }
    // Read again because the detection above may have put new boxes on the frame.
    std::vector<pixel_rect> found = frame_boxes(frame);
    // Where a failed face stood and no box holds a face, one may stand that only the far pass finds:
    // two people who swapped seats leave the far one where the near one was. Looked for while the
    // failed faces outnumber the new boxes (a face that jumped is found elsewhere by the near pass).
    for (std::size_t i = 0; i < n && m_detect_far; ++i) {
        const auto new_boxes = std::size_t(
            std::count_if(found.begin(), found.end(), [&](const pixel_rect& b) { return !tracked_box(b); }));
        if (new_boxes >= failures) break;
        // last_good survives fail_slot, which is why the place of a face that has just failed is
        // still known here.
        if (!failed(i) || !m_slots[i].last_good) continue;
        const point2d place{m_slots[i].last_good->x, m_slots[i].last_good->y};
        if (std::any_of(found.begin(), found.end(), [&](const pixel_rect& b) { return holds(b, place); })) continue;
        if (!m_detect_far(frame, place)) break;
        const std::vector<pixel_rect> far = frame_boxes(frame);
        // Far boxes are added to the ones already found, so a failed slot can be restarted from
        // either pass.
        found.insert(found.end(), far.begin(), far.end());
    }
    // A second queue, filled after the checks: slots that have failed are free now, so the box
    // their face lay in counts as new again.
    rect_queue again;
    queue_new_faces(found, again);
    for (std::size_t i = 0; i < n; ++i)
        if (failed(i) && !again.empty()) run_slot(i, again);
    return result;
}

// Gives the detector's boxes in the image's basis: the detector's own transform is undone first,
// then the image's is applied. The list is empty both without a detection and when one found
// nothing; callers that need the difference look for the result themselves.
std::vector<pixel_rect> face_tracker::frame_boxes(const frame_data& frame) {
    std::vector<pixel_rect> boxes;
    const auto* detected = frame.try_get_data<face_rect_result>();
    if (!detected) return boxes;
    const transformation to_basis = detected->basis_transform.inverse() >> frame.get_data<full_image_t>().image_basis();
    for (const detected_rect& d : detected->rects) {
        const point2d c0 = d.corners[0], c2 = d.corners[2];
        boxes.push_back(
            transform(pixel_rect(int32_t(c0.x), int32_t(c0.y), int32_t(c2.x - c0.x), int32_t(c2.y - c0.y)), to_basis));
    }
    return boxes;
}

bool face_tracker::tracked_box(const pixel_rect& box) const {
    return std::any_of(m_slots.begin(), m_slots.end(), [&](const face_slot& s) {
        // The landmarks are tested first because face_rect keeps its old value after a reset.
        return !s.face.landmarks.empty() && rects_overlap(box, s.face_rect);
    });
}

void face_tracker::queue_new_faces(const std::vector<pixel_rect>& boxes, rect_queue& queue) const {
    for (const pixel_rect& box : boxes)
        if (!tracked_box(box)) queue.push(box);
}

void face_tracker::check_with_boxes(const frame_data& frame, const std::vector<pixel_rect>& boxes,
                                    frx_recognition_result& result) {
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        face_slot& slot = m_slots[i];
        // A face started on this frame came from these boxes and needs no check against them.
        if (slot.face.landmarks.empty() || slot.started_now) continue;
        // A face the detection did not look for (elsewhere, or of a size it does not find there)
        // is neither held nor missed by it.
        const face_geometry geometry = face_geometry_of(slot.face.landmarks);
        if (!detection_reaches(frame, {geometry.x, geometry.y}, geometry.eye_distance)) continue;
        const face_verdict verdict = check_against_boxes(geometry, boxes);
        if (verdict == face_verdict::trusted) {
            slot.unseen_checks = 0;
        } else if (verdict == face_verdict::off_detection || ++slot.unseen_checks >= face_check::max_unseen_checks) {
            fail_slot(i, verdict);
            if (i < result.faces.size()) result.faces[i] = face_data{};
        }
    }
}

// Frees the slot, records the verdict for process, and logs the first failure of an episode only.
// A face that fails again and again stays in one episode until calm_frames good frames have passed
// without a failure, which keeps the log short.
void face_tracker::fail_slot(std::size_t i, face_verdict verdict) {
    static const logger log("face_tracker");
    face_slot& slot = m_slots[i];
    slot.reset();
    slot.unseen_checks = 0;
    slot.calm_frames = 0;
    if (i < m_verdicts.size()) m_verdicts[i] = verdict;
    if (slot.in_episode) return;
    slot.in_episode = true;
    log.info("Face %zu failed its check (%s): not drawn until the detector finds it again", i,
             face_verdict_name(verdict));
}

void face_tracker::update_face(const slot_task& task) {
    face_slot& slot = task.slot;
    face_state& face = slot.face;
    bool skip = false;
    const interfaces::external_face_data* external_face = nullptr;
    // External landmarks bypass the networks, the filters and the face checks; only the model fit
    // may still run on them.
    if (task.use_external) {
        external_face = &task.external->faces[task.index];
        check_external_face_data(*external_face);
        face.landmarks = external_face->landmarks;
        slot.landmarks_mask = external_face->landmarks_mask;
        face.brows = external_face->brows_lms;
    } else {
        // A free slot takes its start from the queue. If no box yields a face, the slot stays
        // empty and the return below leaves the default output.
        if (!task.queue.empty() && face.landmarks.empty()) {
            start_face(task.frame, task.queue, slot);
            // A new face is checked against nothing of the slot's last one.
            slot.last_good.reset();
            slot.last_good_appearance.reset();
            slot.last_appearance_change = {};
            slot.unseen_checks = 0;
            slot.started_now = true;
        }
        if (face.landmarks.empty()) return;
        ++slot.frame_counter;
        // The first frame has counter 1 and is tracked, the second is skipped, and so on. A
        // skipped frame sends out the slot's old landmarks marked as reused, and postprocess
        // averages them with those of the next frame.
        skip = future_interpolation() && slot.frame_counter % 2 == 0;
        if (!skip) {
            if (!task.online) {
                // Offline, one picture may be passed several times. Its landmarks are stored after
                // photo_crop_passes passes, and later passes start again from them, so their crop
                // no longer depends on how many passes came before. A new fingerprint drops the
                // stored set.
                const uint64_t picture = picture_fingerprint(task.frame.get_data<full_image_t>());
                if (slot.photo_picture != picture) {
                    slot.photo_picture = picture;
                    slot.photo_passes = 0;
                    slot.photo_landmarks.clear();
                }
                if (!slot.photo_landmarks.empty()) {
                    face.landmarks = slot.photo_landmarks;
                    face.prior_points = slot.photo_prior_points;
                    face.brows = slot.photo_brows;
                }
            }
            // Online, a face that stands still is cropped where it was, one that moves where the
            // network last found it (crop_hold); the landmark network rewrites every landmark.
            if (task.online) {
                const full_image_t& image = task.frame.get_data<full_image_t>();
                const bool still =
                    face_pixels_change(image, slot.crop.pixels, m_appearance_scratch) <= crop_hold::still_luma;
                // The alignment is costly, so it runs only when crop_landmarks would use it: on a
                // moving face whose answers lean on their crop.
                const std::optional<transformation> motion =
                    still || !(slot.crop.leaning > crop_hold::max_leaning)
                        ? std::nullopt
                        : face_pixels_motion(image, slot.crop.pixels, m_appearance_scratch);
                face.landmarks = crop_landmarks(slot.crop, face.landmarks, still, motion ? &*motion : nullptr);
                // New reference pixels are taken only with a new crop. While a crop is held the
                // face is compared with the same pixels, so a slow drift adds up and at last
                // releases it.
                if (slot.crop.cut_now) slot.crop.pixels = face_pixels_of(image, slot.crop.cut, m_appearance_scratch);
            }
            if (track_face(task.frame, slot)) {
                fail_slot(task.index, face_verdict::lost_score);
                task.output.face_rect.valid = 0;
                return;
            }
            // The raw answer is recorded, before filter_landmarks smooths it; otherwise the crop
            // would trail behind the face with the filter's delay.
            if (task.online) crop_hold_answer(slot.crop, face.landmarks);
            const face_geometry geometry = face_geometry_of(face.landmarks);
            const uint64_t now_ns = utils::steady_now_ns();
            const float elapsed_s = float(double(now_ns - slot.last_good_ns) * 1e-9);
            // A photo's passes see one picture: its landmarks move only as the passes refine them.
            face_verdict verdict =
                check_face(geometry, face.lost_score, task.online ? slot.last_good : std::nullopt, elapsed_s);
            // A face of the same size where the last one was (two faces that swapped places) passes the
            // motion limits; its appearance tells it from the slot's face.
            if (verdict == face_verdict::trusted && task.online) {
                // Compared after the cheaper geometry check has passed. The reference is replaced
                // on each accepted frame, so slow changes of light or pose are followed, while a
                // rejected face does not become the reference.
                const face_appearance appearance =
                    face_appearance_of(task.frame.get_data<full_image_t>(), face.landmarks, m_appearance_scratch);
                if (slot.last_good_appearance) {
                    slot.last_appearance_change = compare_appearance(*slot.last_good_appearance, appearance);
                    verdict = check_appearance(*slot.last_good_appearance, appearance);
                }
                if (verdict == face_verdict::trusted) slot.last_good_appearance = appearance;
            }
            if (verdict != face_verdict::trusted) {
                fail_slot(task.index, verdict);
                task.output.face_rect.valid = 0;
                return;
            }
            slot.last_good = geometry;
            slot.last_good_ns = now_ns;
            if (slot.in_episode && ++slot.calm_frames >= face_check::calm_frames) slot.in_episode = false;
            // Filtering comes after all the checks, so a rejected frame does not enter the
            // filters' histories.
            filter_landmarks(slot);
            slot.landmarks_mask.assign(NEURO_FRX_LNDS_CNT, true);
            // The equality stores the set once, at exactly that pass; the counter goes on rising
            // until a new picture resets it.
            if (!task.online && ++slot.photo_passes == face_check::photo_crop_passes) {
                slot.photo_landmarks = face.landmarks;
                slot.photo_prior_points = face.prior_points;
                slot.photo_brows = face.brows;
            }
        }
    }

    // An implausible first fit still goes out with this frame; the slot starts afresh next frame.
    std::vector<float> dropped_latents;
    if (external_face && !external_face->latents.empty()) {
        face.latents = external_face->latents;
    } else if (!skip) {
        // Must be read before solve_latents, which fills the latents either way.
        const bool had_latents = !face.latents.empty();
        const bool plausible = solve_latents(slot);
        if (task.ears_requested) fit_ears(slot);
        if (task.online && !plausible) {
            // Only a slot that had no latents gives them up, and they are kept aside for this
            // frame's output. One that had some keeps them, but loses its bases below, so its next
            // frame gets a full fit too.
            if (!had_latents) dropped_latents = std::move(face.latents), face.latents.clear();
            slot.landmarks_basis.reset();
            slot.edges_basis.reset();
            slot.reference_basis.reset();
            slot.fit_landmarks.clear();
            slot.lms_filter.reset();
        }
    }

    slot.face_rect = utils::masked_landmarks_rect(face.landmarks, slot.landmarks_mask);

    face_data& fd = task.output;
    fd.ears_landmarks = face.ears;
    fd.ears_latents = slot.ears_latents;
    fd.landmarks = face.landmarks;
    fd.latents = dropped_latents.empty() ? face.latents : std::move(dropped_latents);
    fd.brows_lms = face.brows;
    fd.landmarks_reused = skip;
    fd.face_rect = utils::rect_corners(slot.face_rect);
    // Not valid yet: postprocess sets this to 1 once the vertices and the camera are there.
    fd.face_rect.valid = 0;
}

// Tries boxes until the prior network finds a face in one, then turns its points into the slot's
// first landmarks. If the queue runs out first, the landmarks stay empty and the slot stays free.
void face_tracker::start_face(const frame_data& frame, rect_queue& queue, face_slot& slot) {
    VNT_CHECK(slot.face.landmarks.empty());
    frx_prior_result prior;
    while (const auto rect = queue.try_pop()) {
        prior = m_pipeline->prior(frame, *rect);
        if (!prior.points.empty()) break;
    }
    if (prior.points.empty()) return;
    std::vector<float>& landmarks = slot.face.landmarks;
    landmarks.assign(NEURO_FRX_LNDS_CNT * 2, 0.f);
    utils::scatter_landmarks(prior.points, landmarks, base_landmark_indices);
    // Gathered before the landmarks are moved, so the prior points stay in the prior network's own
    // coordinates while the landmarks go on to the image's basis.
    slot.face.prior_points = utils::gather_landmarks(landmarks, base_landmark_indices_without_brows);
    const transformation to_basis = prior.transform.inverse() >> frame.get_data<full_image_t>().image_basis();
    utils::transform_landmarks(landmarks, to_basis, float(prior.input_size));
}

// Brings the vectors to the sizes the later steps expect and then runs the landmark network.
// Resizing keeps existing values and fills new ones with 0; six ear entries are the layout
// ear_observations reads.
bool face_tracker::track_face(const frame_data& frame, face_slot& slot) {
    face_state& face = slot.face;
    VNT_CHECK(face.landmarks.size() > 0);
    face.landmarks.resize(NEURO_FRX_LNDS_CNT * 2, 0.f);
    face.brows.resize(40, 0.f);
    face.ears.resize(6, 0.f);
    return m_pipeline->landmarks(frame, face);
}

void face_tracker::filter_landmarks(face_slot& slot) {
    std::vector<float>& landmarks = slot.face.landmarks;
    VNT_CHECK(landmarks.size() > 0);
    // The two filter networks run first, and lms_filter then smooths what they give. Each step
    // changes the landmarks in place and keeps its history in the slot, so faces do not mix.
    m_pipeline->filter_contour(landmarks, slot.contour_history);
    m_pipeline->filter_lips(landmarks, slot.lips_history);
    slot.lms_filter.filter(landmarks);
    slot.brows_filter.filter(slot.face.brows);
    slot.ears_filter.filter(slot.face.ears);
}

// Fits the head model to the slot's landmarks and tells whether the shape is plausible. With old
// latents and all three bases it refines from the last fit; if one is missing it fits from
// scratch. If neither the mask nor the landmarks have changed enough, the old latents are kept, so
// a still face does not tremble.
bool face_tracker::solve_latents(face_slot& slot) {
    static thread_local utils::perf_meter meter("solve_latents");
    utils::perf_meter::scoped_stop stop(meter);
    face_state& face = slot.face;
    if (!face.latents.empty() && slot.landmarks_basis && slot.edges_basis && slot.reference_basis) {
        // A still face keeps its fit (fit_hold).
        if (slot.fit_mask == slot.landmarks_mask && landmarks_rest(slot.fit_landmarks, face.landmarks))
            return m_model.shape_is_plausible(face.latents);
        m_model.refine(*slot.landmarks_basis, *slot.edges_basis, *slot.reference_basis, face.landmarks, face.latents,
                       slot.landmarks_mask, face.latents);
    } else {
        slot.landmarks_basis = m_model.landmarks_basis();
        slot.edges_basis = m_model.edges_basis();
        slot.reference_basis = m_model.landmarks_basis();
        face.latents = m_model.fit(*slot.landmarks_basis, *slot.edges_basis, *slot.reference_basis, face.landmarks,
                                   slot.landmarks_mask);
    }
    // Written only after a real fit, so landmarks_rest measures from the landmarks the latents
    // belong to.
    slot.fit_landmarks = face.landmarks;
    slot.fit_mask = slot.landmarks_mask;
    return m_model.shape_is_plausible(face.latents);
}

void face_tracker::fit_ears(face_slot& slot) {
    // Needs this frame's head latents, hence the call after solve_latents: the yaw in latents[1]
    // decides which ear is used.
    const face_state& face = slot.face;
    // A slot fed by external data has no ear observations.
    if (face.latents.empty() || face.ears.size() != 6) return;
    const auto [first, second] = ear_observations(face.ears, face.latents[1]);
    frx::EarLatents fitted{};
    // The first fit builds the basis; later ones start from the previous three values, which keeps
    // the ears steady between frames.
    if (slot.ears_latents.size() != 3 || !slot.ears_basis) {
        slot.ears_basis = m_model.stage2_basis();
        fitted = m_model.fit_stage2(*slot.ears_basis, face.latents, first, second);
    } else {
        const frx::EarLatents previous{slot.ears_latents[0], slot.ears_latents[1], slot.ears_latents[2]};
        fitted = m_model.fit_stage2(*slot.ears_basis, face.latents, first, second, previous);
    }
    slot.ears_latents.assign(fitted.begin(), fitted.end());
}

// Completes the older frame `finished` once the newer one has been processed. The slots already
// hold the newer frame's landmarks and latents, and this one-frame lead is what the averaging and
// the prior filter use.
void face_tracker::postprocess(frame_data& finished, frame_data& newer) {
    const auto* found = finished.try_get_data<frx_recognition_result>();
    if (!found) return;
    // The result is the tracker's own event of this frame: completed in place.
    auto& result = const_cast<frx_recognition_result&>(*found);
    const bool newer_present = newer.try_get_data<frx_recognition_result>() != nullptr;
    const bool filtering = newer_present && future_filtering();
    const bool interpolating = newer_present && future_interpolation();
    const bool ears_requested = finished.try_get_data<ears_correction_event>() != nullptr;
    const bool antijitter = finished.try_get_data<action_units_antijitter_event>() != nullptr;
    const bool eyes = finished.try_get_data<eyes_correction_event>() != nullptr;
    const bool lips = finished.try_get_data<lips_correction_event>() != nullptr;
    const bool face_mesh = finished.try_get_data<face_mesh_correction_event>() != nullptr;
    int width = 0, height = 0;
    if (const auto* image = finished.try_get_data<full_image_t>()) {
        width = int(image->get_format().width);
        height = int(image->get_format().height);
    }

    // The slot count may have changed since this result was made, so only entries that still have
    // a slot are completed.
    const std::size_t n = std::min(result.faces.size(), m_slots.size());
    for (std::size_t i = 0; i < n; ++i) {
        face_data& fd = result.faces[i];
        face_slot& slot = m_slots[i];
        if (fd.landmarks.empty() || fd.latents.empty()) continue;
        if (!slot.face.landmarks.empty() && !slot.face.latents.empty()) {
            if (interpolating && fd.landmarks_reused) {
                // A reused landmark at 100 whose newer value is 104 becomes 102, halfway between
                // the tracked frames.
                average_into(fd.landmarks, slot.face.landmarks);
                average_into(fd.latents, slot.face.latents);
                if (ears_requested) average_into(fd.ears_latents, slot.ears_latents);
            } else if (filtering) {
                // Works on copies, so the slot's newer state stays whole, and the frame's own
                // values remain when the filter returns false.
                std::vector<float> lms = slot.face.landmarks;
                std::vector<float> lats = slot.face.latents;
                if (slot.lms_filter.filter_with_prior(lms, lats)) {
                    // The eye points keep this frame's own positions, so the filter does not blur
                    // or shift a blink.
                    for (const int k : eyes_landmark_indices) {
                        lms[std::size_t(2 * k)] = fd.landmarks[std::size_t(2 * k)];
                        lms[std::size_t(2 * k + 1)] = fd.landmarks[std::size_t(2 * k + 1)];
                    }
                    fd.landmarks = std::move(lms);
                    fd.latents = std::move(lats);
                }
                if (ears_requested) {
                    std::vector<float> ears = slot.face.ears;
                    std::vector<float> ear_lats = slot.ears_latents;
                    if (slot.ears_filter.filter_with_prior(ears, ear_lats)) fd.ears_latents = std::move(ear_lats);
                }
            }
        }
        // Computed after the latents have been averaged or filtered, so mesh and camera agree with
        // what is published.
        fd.vertices = m_model.mesh_from_latents(fd.latents);
        copy_camera(m_model.camera_matrices(fd.latents), fd.camera_position);
        fd.face_rect.valid = 1;

        if (eyes) project_face_regions(fd, width, height);
        if (lips) project_face_regions_alt(fd, width, height);
        if (face_mesh) correct_face_mesh(m_model, fd, width, height);

        if (antijitter) {
            // Comes last because it changes the published latents and overwrites the camera: the
            // steps above work on the unfiltered mesh. vertices keeps that mesh, and
            // filtered_vertices gets the smoothed one.
            slot.face.latents_filter.filter(fd.latents);
            fd.filtered_vertices = m_model.mesh_from_latents(fd.latents);
            copy_camera(m_model.camera_matrices(fd.latents), fd.camera_position);
            project_face_regions(fd.filtered_vertices, fd, width, height);
        }
    }
}

// Frees each slot but keeps the slots and the loaded networks, so the next frame can start faces
// from its boxes without building the pipeline again.
void face_tracker::reset() {
    for (face_slot& slot : m_slots) slot.reset();
    if (m_pipeline) m_pipeline->clean();
}

} // namespace vnt::features
