/*
 * Builds the face, lips, eye and brow masks that the neural makeup needs for the first face, and
 * publishes them with a refitted head mesh. The postprocess step checks the frame's inputs, has
 * compute fill a local record, then hands that record to the emitter. Within compute the
 * full-frame face mask is edited in place: lips come out first, then the head model is refitted,
 * then the eye openings are cut using that fit. The record may share memory with the object's
 * working masks, so it has to be consumed before the next frame.
 */
#include "vnt/recognizer/internal/features/face/beauty_preproc.hpp"

#include <array>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/head_model/beauty_tables.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/recognizer/internal/features/face/face_refit.hpp"
#include "vnt/recognizer/internal/features/face/neuro_beauty_emit.hpp"
#include "vnt/recognizer/internal/features/face/skin_likelihood.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/internal/nn/roi.hpp"
#include "vnt/recognizer/internal/nn/tensors.hpp"
#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::features {

namespace {

using nn::mask_kind;

constexpr float mask_scale = 1.0f / 255.0f;
constexpr float beauty_fov = 5.0f;

bool has_area(const cv::Rect& r) { return r.width > 0 && r.height > 0; }

// The mask over a rectangle of the frame as floats 0..1; an empty rectangle gives an empty matrix
// (the readers take the all-zero rectangle for the whole frame).
cv::Mat mask_over(const frame_data& frame, mask_kind kind, const cv::Rect& rect) {
    if (!has_area(rect)) return cv::Mat(0, 0, CV_32F);
    return nn::mask_in_image(frame, kind, mask_scale, 0.0f, rect);
}

// mask = max(mask - amount, 0) over the rectangle.
void subtract_clamped(cv::Mat& mask, const cv::Rect& rect, const cv::Mat& amount) {
    // An empty rectangle or amount leaves the mask as it is. Otherwise both must have the same
    // size, and the region below is a view, so the result lands in the caller's mask.
    if (!has_area(rect) || amount.empty()) return;
    cv::Mat region = mask(rect);
    cv::subtract(region, amount, region);
    cv::max(region, 0.0, region);
}

cv::Point projected_point(const cv::Matx44f& mvp, const std::vector<float>& vertices, int index, int half_w, int half_h,
                          cv::Point origin) {
    const auto i = std::size_t(index) * 3;
    const cv::Vec4f c = mvp * cv::Vec4f(vertices.at(i), vertices.at(i + 1), vertices.at(i + 2), 1.0f);
    const float px = float(half_w) * (c[0] / c[3] + 1.0f);
    const float py = float(half_h) * (1.0f - c[1] / c[3]);
    return {int(px + 0.5f) - origin.x, int(py + 0.5f) - origin.y};
}

} // namespace

lips_fill fill_mouth_opening(const cv::Mat& lips_mask) {
    lips_fill out;
    if (lips_mask.empty()) {
        out.mask = lips_mask.clone();
        return out;
    }
    for (float t = 0.95f; t > 0.5f; t = float(double(t) - 0.05)) {
        cv::Mat d = lips_mask.clone();
        // Pixels below the threshold become zero while the rest keep their value; findContours
        // counts any nonzero byte as foreground, so this alone decides the shape.
        d.setTo(0.0f, lips_mask < t);
        cv::Mat bytes;
        d.convertTo(bytes, CV_8U, 255.0);
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        cv::findContours(bytes, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
        // Contour 1 having contour 0 as its parent means one outline with one hole. Two separate
        // blobs give a parent of -1, and an extra speck gives a third contour; both send the loop
        // on to the next lower threshold.
        if (contours.size() == 2 && hierarchy[1][3] == 0) {
            cv::drawContours(bytes, contours, 1, cv::Scalar(255), cv::FILLED, cv::LINE_8);
            bytes.convertTo(d, CV_32F, 1.0 / 255.0);
            // The maximum brings back the soft lip edges that the threshold had zeroed.
            cv::max(d, lips_mask, out.mask);
            out.threshold = t;
            return out;
        }
    }
    out.mask = lips_mask.clone();
    return out;
}

void remove_lips(cv::Mat& face_mask, const frame_data& frame, const std::vector<float>& landmarks,
                 preproc_result& record) {
    const pixel_rect square = utils::landmarks_square_box(utils::lips_landmarks(landmarks), 1000, 1000);
    record.lips_rect =
        cv::Rect(square.x, square.y, square.width, square.height) & cv::Rect(0, 0, face_mask.cols, face_mask.rows);
    // The record keeps the lips mask unfilled; the filled copy serves only the subtraction below,
    // so that the mouth opening leaves the face mask along with the lips.
    record.lips_mask = mask_over(frame, mask_kind::lips, record.lips_rect);
    subtract_clamped(face_mask, record.lips_rect, fill_mouth_opening(record.lips_mask).mask);
}

void remove_eyes(int rows, int cols, const std::vector<float>& landmarks, preproc_result& record, cv::Mat& face_mask,
                 const face_data& refitted) {
    record.eyes_rect = nn::landmarks_bounding_rect(landmarks, 36, 48, cols, rows, 3.0f, 3.0f);
    if (!has_area(record.eyes_rect)) return;
    // Local to the call: two objects on two threads share nothing.
    std::array<std::vector<cv::Point>, 2> openings;
    const int half_w = cols / 2, half_h = rows / 2;
    for (std::size_t k = 0; k < eye_outline_right.size(); ++k) {
        // Points are made relative to the rectangle's corner because the polygons are drawn into a
        // view that starts there.
        openings[0].push_back(projected_point(record.mvp, refitted.vertices, eye_outline_right[k], half_w, half_h,
                                              record.eyes_rect.tl()));
        openings[1].push_back(
            projected_point(record.mvp, refitted.vertices, eye_outline_left[k], half_w, half_h, record.eyes_rect.tl()));
    }
    cv::Mat region = face_mask(record.eyes_rect);
    cv::fillPoly(region, std::vector<std::vector<cv::Point>>(openings.begin(), openings.end()), cv::Scalar(0.0),
                 cv::LINE_8, 0);
    // The zero sigma for y means the same as for x. A sigma of 10 over only 7 pixels weighs them
    // almost evenly, which softens the cut edges.
    cv::GaussianBlur(region, region, cv::Size(7, 7), 10.0, 0.0);
}

beauty_preproc::beauty_preproc() : base("Beauty_Preproc") {
    resource_manager::instance().get_absolute_url("MoMoFRX", true, true);
    m_head_model = std::make_unique<frx::Reproject>(load_head_model("MoMoFRX"));
    m_tables = load_morph_tables();
}

beauty_preproc::~beauty_preproc() = default;

void beauty_preproc::postprocess_impl(frame_data& frame, frame_data& /*previous*/) {
    const auto* image = frame.try_get_data<full_image_t>();
    if (!image) return;
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (!result || result->faces.empty() || result->faces.front().face_rect.valid == 0) return;
    if (!nn::has_mask(frame, mask_kind::brows) || !nn::has_mask(frame, mask_kind::lips) ||
        !nn::has_mask(frame, mask_kind::face))
        return;
    const auto fov = image->get_format().fov;
    // The comparison is exact, and the same constant later sets the head model's camera; a format
    // without a field of view is skipped too.
    if (!fov || *fov != beauty_fov) return;
    // A missing eye mask would fail the recognizer's whole cycle: the frame is skipped instead.
    if (!nn::has_mask(frame, mask_kind::eyes_corneosclera) || !nn::has_mask(frame, mask_kind::eyes_iris) ||
        !nn::has_mask(frame, mask_kind::eyes_pupil)) {
        if (!m_eye_masks_warned) m_logger.warning("Beauty preprocessing skipped: eye masks missing");
        m_eye_masks_warned = true;
        return;
    }
    // Re-arms the warning, so a later run of frames without eye masks is logged once again.
    m_eye_masks_warned = false;

    const cv::Mat rgb = nn::full_image_to_mat(*image);
    preproc_result record;
    compute(rgb, frame, record);
    emit_neuro_beauty_data(frame, record);
}

void beauty_preproc::compute(const cv::Mat& image, const frame_data& frame, preproc_result& record) {
    const face_data& first = frame.get_data<frx_recognition_result>().faces.front();
    const std::vector<float> landmarks = first.landmarks;
    const int cols = image.cols, rows = image.rows;
    // The head model outlives the frame, so its camera has to match this image before refit_face
    // uses it.
    m_head_model->set_camera(unsigned(cols), unsigned(rows), beauty_fov);

    // The full-frame masks keep their memory from frame to frame (the event copies what it needs).
    cv::Mat& face = m_face;
    nn::mask_in_image(frame, mask_kind::face, mask_scale, 0.0f, cv::Rect(), m_bytes, face);
    remove_lips(face, frame, landmarks, record);
    // Has to come before remove_eyes, which projects the refitted vertices with the record's mvp.
    const face_data refitted = refit_face(first, rows, cols, record, *m_head_model, m_tables->lashes);
    remove_eyes(rows, cols, landmarks, record, face, refitted);
    // The filter gets its own copy of the crop, so the frame's image cannot be altered through it.
    if (has_area(record.eyes_rect)) record.target_filtered = filter_eye_region(image(record.eyes_rect).clone());

    // The brow rectangle follows the refitted landmarks, whereas the lips and eye rectangles use
    // the tracked ones.
    record.brows_rect = nn::landmarks_bounding_rect(refitted.landmarks, 17, 27, cols, rows, 3.0f, 2.0f);
    record.brows_mask = mask_over(frame, mask_kind::brows, record.brows_rect);
    cv::Mat& smoothing = m_smoothing;
    // A separate copy, because the brows are removed only from the smoothing mask; the skin
    // likelihood and the face crop below still use the mask with brows.
    face.copyTo(smoothing);
    subtract_clamped(smoothing, record.brows_rect, record.brows_mask);
    if (nn::has_mask(frame, mask_kind::neck)) {
        nn::mask_in_image(frame, mask_kind::neck, mask_scale, 0.0f, cv::Rect(), m_bytes, m_neck);
        cv::add(smoothing, m_neck, smoothing);
        // Face and neck can overlap: 0.7 plus 0.6 gives 1.3, which is brought back to 1.
        cv::min(smoothing, 1.0, smoothing);
    }

    record.skin_segmentation_mask = skin_likelihood(image, face, record);
    record.latents = refitted.latents;
    const auto [left, right, top, bottom] = record.face_box;
    // The box is ordered left, right, top, bottom, so {100, 300, 50, 290} becomes x 100, y 50,
    // width 200, height 240.
    record.face_rect = cv::Rect(left, top, right - left, bottom - top);
    // This crop is a view into m_face, not a copy, so the next frame's mask overwrites it.
    record.face_mask_crop = has_area(record.face_rect) ? face(record.face_rect) : cv::Mat(0, 0, CV_32F);
    record.mask_smoothing_tone = smoothing;
}

} // namespace vnt::features
