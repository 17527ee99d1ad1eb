#pragma once
// The CPU passes of the neural makeup: skin smoothing and toning of the whole face, the eye, brow
// and lip passes, the blush alpha correction, the CPU layer blends and the brightness and contrast
// estimate of an image.
//
// Colour images are 8-bit interleaved R, G, B (A); masks are single-channel float matrices in [0, 1].
// A pass over a rectangle clips it to the image (an empty result skips the pass) and reads its mask
// at the same position: the mask covers the unclipped rectangle, element (0, 0) at its top-left
// corner. The per-pixel work runs on OpenCV's parallel loop.
#include <array>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/neuro_beauty/blend.hpp"

namespace vnt::neuro_beauty_lib::passes {

// The normalised (2 radius + 1)² Gaussian kernel of sigma.
cv::Mat gaussian_kernel(float sigma, int radius);

// Radius of the smoothing kernel: 0.029 × the chin (point 8) to nose-bridge (point 27) distance of
// the 68 face landmarks, truncated; 0 when the landmarks are too few.
int skin_smooth_radius(const std::vector<float>& landmarks);

// Skin smoothing: the image filtered by identity + strength × (a band-pass between two face-sized
// blurs), blended into a copy of the image through mask (the image's size). Only the bounding box of
// the mask's non-zero elements is filtered (with its real neighbours, so the pixels equal a
// whole-image filter); a radius of 0 keeps the image as it is before the blend. The filter time goes
// to the log at DEBUG (tag "makeup").
cv::Mat process_skin_smooth(const cv::Mat& image, const cv::Mat& mask, const std::vector<float>& landmarks,
                            float strength);

// Skin toning in place: where mask > 0.05 the pixel is looked up in the 1 × 256 three-channel
// tone_row by its first channel, then blended with the untoned pixel as a harmonic mean weighted by
// mask × strength. Returns image (the same pixels).
cv::Mat process_skin_tone(const cv::Mat& image, const cv::Mat& tone_row, float strength, const cv::Mat& mask);

// Eye pass over rect of image: the iris and pupil take the filtered image (4 channels) where
// iris_pupil_mask > 0.01 when filtration is on; the whites are lightened by the gamma where
// sclera_mask > 0.01 when sclera_mod is on.
void eye_pass(cv::Mat& image, const cv::Rect& rect, bool filtration, const cv::Mat& iris_pupil_mask,
              const cv::Mat& filtered, bool sclera_mod, const cv::Mat& sclera_mask, double gamma = 0.6);

// Brow pass over rect of image: darkened by the gamma where brows_mask > 0.01, only when the eye set
// has textures.
void brow_pass(cv::Mat& image, const cv::Rect& rect, bool eyes_present, const cv::Mat& brows_mask, double gamma = 1.5);

// Lip colouring of image towards the colour (r, g, b) in [0, 1]. face_bounds is x_min, x_max, y_min,
// y_max with face_mask covering it; lips_mask covers lips_rect. The lips take the colour's hue, a
// saturation scaled towards the colour's and a value dimmed by the face's brightness against 220.
// Lips without a mask element above 0.5 stay as they are.
void lip_colouring(cv::Mat& image, float r, float g, float b, const std::array<int, 4>& face_bounds,
                   const cv::Mat& face_mask, const cv::Rect& lips_rect, const cv::Mat& lips_mask);

// Blush alpha correction in place: alpha = min(255, trunc(alpha × k)) on a 4-channel texture.
void scale_alpha(cv::Mat& rgba, float k);

// The CPU layer blend of a code 0 to 9: base pixel (R, G, B) under a layer pixel (R, G, B, A).
using blend_fn = std::function<cv::Vec3b(const cv::Vec3b& base, const cv::Vec4b& layer)>;
// Throws std::logic_error "Unsupported blend settings" for other codes (10 and 11 included).
blend_fn cpu_blend(blend_t code);

// Brightness and contrast corrections from the image's luminance histogram (3 or more 8-bit channels):
// brightness in [-100, 100], contrast in [-150, 150].
void autotune_brightness_contrast(const cv::Mat& image, float& brightness, float& contrast);

} // namespace vnt::neuro_beauty_lib::passes
