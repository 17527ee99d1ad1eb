/*
 * Repackages the record's OpenCV rectangles, points and matrices as plain vectors and sizes inside
 * one event. Each helper converts one kind of value, and emit_neuro_beauty_data fills the event
 * completely before handing it over. The record is emptied at the end, so a caller must take
 * whatever else it needs from it first.
 */
#include "vnt/recognizer/internal/features/face/neuro_beauty_emit.hpp"

#include "vnt/types/frame_events.hpp"

namespace vnt::features {

namespace {

pixel_rect to_pixel_rect(const cv::Rect& r) { return {r.x, r.y, r.width, r.height}; }

std::vector<float> flatten(const std::vector<cv::Vec4f>& points) {
    // Component c of point i lands at 4 * i + c, so the last component of point 2 is value 11.
    std::vector<float> out(4 * points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t c = 0; c < 4; ++c) out[4 * i + c] = points[i][int(c)];
    return out;
}

// Row by row, so that views into larger matrices copy only their own pixels.
template <typename T, typename Mask>
void copy_mask(const cv::Mat& m, Mask& out) {
    out.width = m.cols;
    out.height = m.rows;
    out.shader_param = m.channels(); // values per pixel
    // Clearing before the empty check makes an empty matrix give empty data, whatever the output
    // held before.
    out.data.clear();
    if (m.empty()) return;
    const std::size_t row_values = std::size_t(m.cols) * std::size_t(m.channels());
    out.data.resize(row_values * std::size_t(m.rows));
    for (int y = 0; y < m.rows; ++y) {
        // ptr<T> reinterprets the bytes without converting, so T must be the matrix's element
        // type. A row 100 pixels wide with 4 channels copies 400 values.
        const T* row = m.ptr<T>(y);
        std::copy(row, row + row_values, out.data.begin() + std::ptrdiff_t(row_values * std::size_t(y)));
    }
}

} // namespace

void emit_neuro_beauty_data(frame_data& frame, preproc_result& record) {
    auto event = make_unique_event<neuro_beauty_data>();
    // The box is stored as left, right, top, bottom, while the event wants origin and size: left
    // 100 and right 300 give a width of 200.
    const auto [left, right, top, bottom] = record.face_box;
    event->face_rect = pixel_rect(left, top, right - left, bottom - top);
    event->eyes_rect = to_pixel_rect(record.eyes_rect);
    event->brows_rect = to_pixel_rect(record.brows_rect);
    event->lips_rect = to_pixel_rect(record.lips_rect);
    event->latents = record.latents;
    event->vertices = flatten(record.vertices);
    event->lash_points = flatten(record.lash_points);
    event->mean_lightness = record.mean_lightness;
    copy_mask<uint8_t>(record.target_filtered, event->target_filtered);
    if (record.mask_smoothing_tone.rows * record.mask_smoothing_tone.cols != 0) {
        // The event keeps only the values of this mask, so a temporary takes the size and channel
        // count that copy_mask also writes.
        transformed_mask<std::vector<float>> tone;
        copy_mask<float>(record.mask_smoothing_tone, tone);
        event->mask_smoothing_tone = std::move(tone.data);
    }
    copy_mask<float>(record.skin_segmentation_mask, event->skin_segmentation_mask);
    copy_mask<float>(record.face_mask_crop, event->face_mask);
    frame.add_data(std::move(event));
    record = preproc_result{};
}

} // namespace vnt::features
