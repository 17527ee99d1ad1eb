/*
 * Adapts the face networks to the tracker's coordinates: positions go from image pixels to the
 * centred frame space before a network runs, and landmarks come back to pixels afterwards. The
 * filters take the landmarks as they are and keep their history in the caller's slot.
 */
#include "vnt/recognizer/internal/features/frx/face_pipeline.hpp"

#include <span>

#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/types/full_image.hpp"

namespace vnt::features {

tflite_face_pipeline::tflite_face_pipeline(options_storage& options)
    : m_prior(options), m_landmark_detector(options), m_contour_filter(0), m_lips_filter(1) {}

// The networks place crops in the frame's centred space; the tracker works in the image's pixels.
frx_prior_result tflite_face_pipeline::prior(const frame_data& frame, const pixel_rect& face_box) {
    const transformation to_frame = frame.get_data<full_image_t>().image_basis().inverse();
    frx_prior_result result = m_prior.predict(frame, transform(face_box, to_frame));
    // The caller gets its own box back in pixels, not the converted one the network was given.
    result.face_rect = face_box;
    return result;
}

bool tflite_face_pipeline::landmarks(const frame_data& frame, face_state& face) {
    const transformation to_pixels = frame.get_data<full_image_t>().image_basis();
    const transformation to_frame = to_pixels.inverse();
    auto map = [&](const transformation& t) {
        utils::transform_landmarks(face.landmarks, t, 1.f);
        utils::transform_landmarks(face.brows, t, 1.f);
        // Four values are the two ear points; the rest are no coordinates and must not be
        // transformed. The vector must hold at least four.
        utils::transform_landmarks(std::span<float>(face.ears.data(), 4), t, 1.f);
    };
    map(to_frame);
    const bool lost = m_landmark_detector.process_face(frame, face);
    // Mapped back even when the face is lost, so the state stays in pixels.
    map(to_pixels);
    return lost;
}

void tflite_face_pipeline::filter_contour(std::vector<float>& landmarks, landmarks_filter_nn_state& history) {
    m_contour_filter.filter(landmarks, history);
}

void tflite_face_pipeline::filter_lips(std::vector<float>& landmarks, landmarks_filter_nn_state& history) {
    m_lips_filter.filter(landmarks, history);
}

void tflite_face_pipeline::clean() {
    m_prior.clean();
    m_landmark_detector.clean();
}

std::unique_ptr<face_pipeline> tflite_face_pipeline::make(options_storage& options) {
    return std::make_unique<tflite_face_pipeline>(options);
}

} // namespace vnt::features
