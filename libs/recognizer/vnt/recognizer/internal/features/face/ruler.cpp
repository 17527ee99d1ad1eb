/*
 * Publishes a smoothed camera distance from the first face's eye spacing or, while the head is
 * turned, from its stored face length. Frontal frames also recalibrate that length, so turned
 * frames rest on the frontal ones before them.
 */
#include "vnt/recognizer/internal/features/face/ruler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vnt/types/frame_events.hpp"

namespace vnt::features {

namespace {

constexpr float eye_distance_cm = 6.5f;

} // namespace

void ruler::process_impl(frame_data& frame) {
    const auto* result = frame.try_get_data<frx_recognition_result>();
    const auto* image = frame.try_get_data<full_image_t>();
    if (!result || !image || result->faces.empty()) return;
    const auto& face = result->faces.front();
    if (face.landmarks.size() < 136 || face.latents.size() < 2) return;
    const auto* eyes = frame.try_get_data<eye_position>();
    if (!eyes) return;

    const float e = std::sqrt(eyes->axis.x * eyes->axis.x + eyes->axis.y * eyes->axis.y);
    const auto format = image->get_format();
    const float side = static_cast<float>(std::max(format.width, format.height));
    const float fov = format.fov ? *format.fov : static_cast<float>(default_fov);
    // fov * pi / 360 is half the angle in radians: 60 degrees gives tan 30, about 0.577.
    const float h = std::tan(static_cast<float>(fov * std::numbers::pi) / 360.f);

    const auto& l = face.landmarks;
    const float dx = l[54] - l[16]; // landmark 27 minus landmark 8
    const float dy = l[55] - l[17];
    const float d = std::sqrt(dx * dx + dy * dy);
    const float pitch = std::abs(face.latents[0]);
    const float yaw = face.latents[1];

    const bool frontal = std::abs(yaw) < 0.1f;
    // The negated tests refuse NaN too. A frontal frame may have d of zero, since its distance
    // divides by e alone.
    if (!(e > 0.f) || (!frontal && !(d > 0.f))) return;

    const double half = static_cast<double>(side) / 2.0;
    // With side 1280, 60 degrees, e of 100 and yaw 0: 640 * 6.5 / (0.577 * 100), about 72 cm.
    float estimate = static_cast<float>(half * eye_distance_cm * std::cos(static_cast<double>(yaw)) /
                                        (static_cast<double>(h) * static_cast<double>(e)));
    if (frontal) {
        // With d 150 and e 100 at yaw 0, the measured 9.75 moves a stored 10 to 9.875.
        face_length =
            face_length_weight * face_length + (1.f - face_length_weight) * (eye_distance_cm * d / e * std::cos(yaw));
    } else {
        estimate =
            static_cast<float>(half * static_cast<double>(face_length) * 0.97 * std::cos(static_cast<double>(pitch)) /
                               (static_cast<double>(h) * static_cast<double>(d)));
    }
    if (!std::isfinite(estimate)) return;

    // Below 0.1 there is no estimate yet, so the first is taken whole.
    if (distance < 0.1f)
        distance = estimate;
    else
        distance = distance_weight * estimate + (1.f - distance_weight) * distance;
    frame.add_new_data<ruler_event>(distance);
}

} // namespace vnt::features
