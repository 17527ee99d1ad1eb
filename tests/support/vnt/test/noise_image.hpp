#pragma once
// Pictures of uniform 8-bit noise for tests that compare samplers or warps byte for byte: every
// neighbour of a sample differs, so a wrong weight or position shows. Header-only: the tests that
// include it link OpenCV themselves.
#include <opencv2/core.hpp>

namespace vnt::test {

// A width x height picture of `channels` 8-bit channels, the same for the same seed.
inline cv::Mat noise_image(int width, int height, int channels, unsigned seed) {
    cv::Mat m(height, width, CV_8UC(channels));
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

} // namespace vnt::test
