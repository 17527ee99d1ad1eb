#pragma once
// Two colour analyses of beauty preprocessing.
//
// skin_likelihood models the user's skin chroma from the face itself: on the frame scaled so that
// the face box is at most 100 pixels wide, the face mask weights the Lab a/b values inside the box
// into a mean and a covariance, and every pixel of the small frame gets exp(-d / 2), d being the
// Mahalanobis distance of its chroma under that covariance inflated five times (1 at the mean skin
// chroma), blurred 7 x 7. The map stays at the small size. It also sets the record's mean_lightness
// (mask-weighted Lab L, 0..255). A model with no weight, no chroma spread or perfectly correlated
// chroma (or any non-finite statistic) gives an all-zero map; with no weight the mean lightness is 0.
//
// filter_eye_region brightens (+27), adds contrast (+8) and saturates (+18 %) an RGB crop with the
// colour helpers and returns it as RGBA of the same size, alpha 255; an empty crop gives an empty
// matrix.
//
// Pure functions of their arguments (the record's face box is read, mean_lightness written); any
// thread.
#include <opencv2/core.hpp>

#include "vnt/recognizer/internal/features/face/beauty_record.hpp"

namespace vnt::features {

// image: 8-bit RGB; face_mask: float mask of the image's size. Returns a float map.
cv::Mat skin_likelihood(const cv::Mat& image, const cv::Mat& face_mask, preproc_result& record);
// crop: 8-bit RGB. Returns 8-bit RGBA.
cv::Mat filter_eye_region(cv::Mat crop);

} // namespace vnt::features
