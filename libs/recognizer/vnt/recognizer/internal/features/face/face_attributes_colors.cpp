#include "vnt/recognizer/internal/features/face/face_attributes_colors.hpp"

#include <algorithm>
#include <array>

#include <opencv2/imgproc.hpp>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "vnt/recognizer/internal/nn/color.hpp"

namespace vnt::features {

namespace {

enum class region { skin, brows, hair, eyes, lips };

// The pixels under mask values above 127, row by row, as a 1 x n RGB matrix; runs of 16 mask bytes
// without any are passed over at once.
cv::Mat selected_pixels(const cv::Mat& rgb, const cv::Mat& mask) {
    thread_local std::vector<cv::Vec3b> pixels;
    pixels.clear();
    for (int y = 0; y < mask.rows; ++y) {
        const uint8_t* m = mask.ptr<uint8_t>(y);
        const cv::Vec3b* p = rgb.ptr<cv::Vec3b>(y);
        int x = 0;
#ifdef __SSE2__
        for (; x + 16 <= mask.cols; x += 16) {
            unsigned bits = unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x))));
            for (; bits; bits &= bits - 1) pixels.push_back(p[x + __builtin_ctz(bits)]);
        }
#endif
        for (; x < mask.cols; ++x)
            if (m[x] > 127) pixels.push_back(p[x]);
    }
    if (pixels.empty()) return {};
    return cv::Mat(pixels, true).reshape(3, 1);
}

std::vector<uint8_t> channel_values(const cv::Mat& hsv, int channel) {
    std::vector<uint8_t> values(std::size_t(hsv.cols));
    const cv::Vec3b* p = hsv.ptr<cv::Vec3b>(0);
    for (int i = 0; i < hsv.cols; ++i) values[std::size_t(i)] = p[i][channel];
    return values;
}

uint8_t quantile(const cv::Mat& hsv, int channel, float fraction) {
    auto values = channel_values(hsv, channel);
    std::vector<uint8_t> out;
    pick_quantiles(values, {fraction}, out);
    return out[0];
}

rgb_color sample(const cv::Mat& rgb, const cv::Mat& mask, region which, rgb_color fallback) {
    const cv::Mat pixels = selected_pixels(rgb, mask);
    if (pixels.empty()) return fallback;
    const cv::Vec3b* p = pixels.ptr<cv::Vec3b>(0);
    // The mean of the pixels that `keep` (by index) keeps, summed in their order.
    const auto mean_of = [&](auto keep) -> rgb_color {
        float sum[3] = {0.f, 0.f, 0.f};
        int kept = 0;
        for (int i = 0; i < pixels.cols; ++i) {
            if (!keep(i)) continue;
            ++kept;
            for (int c = 0; c < 3; ++c) sum[c] += float(p[i][c]);
        }
        if (kept == 0) return fallback;
        const auto mean = [&](int c) { return static_cast<uint8_t>(sum[c] / float(kept) + 0.5f); };
        return {mean(0), mean(1), mean(2)};
    };
    if (which == region::lips) return mean_of([](int) { return true; });
    thread_local cv::Mat hsv;
    cv::cvtColor(pixels, hsv, cv::COLOR_RGB2HSV);
    const cv::Vec3b* h = hsv.ptr<cv::Vec3b>(0);
    switch (which) {
    case region::skin: {
        auto values = channel_values(hsv, 2);
        std::vector<uint8_t> v_quantiles;
        pick_quantiles(values, {0.4f, 0.95f}, v_quantiles);
        const uint8_t low = v_quantiles[0], high = v_quantiles[1];
        return mean_of([&](int i) { return h[i][2] > low && h[i][2] < high; });
    }
    case region::hair: {
        const uint8_t s_median = quantile(hsv, 1, 0.5f), v_low = quantile(hsv, 2, 0.4f);
        return mean_of([&](int i) { return h[i][1] > s_median && h[i][2] > v_low; });
    }
    case region::brows: {
        const uint8_t v_median = quantile(hsv, 2, 0.5f);
        return mean_of([&](int i) { return h[i][2] < v_median; });
    }
    case region::eyes: {
        const uint8_t v_median = quantile(hsv, 2, 0.5f);
        return mean_of([&](int i) { return h[i][2] > v_median; });
    }
    case region::lips:
        break;
    }
    return mean_of([](int) { return true; });
}

} // namespace

cv::Mat rgb_of_region(const full_image_t& image, const cv::Rect& region) {
    return nn::full_image_region_to_mat(image, region);
}

void pick_quantiles(std::vector<uint8_t>& values, const std::vector<float>& fractions, std::vector<uint8_t>& out) {
    // Bytes sort by counting.
    std::array<std::size_t, 256> counts{};
    for (const uint8_t v : values) ++counts[v];
    auto out_it = values.begin();
    for (std::size_t v = 0; v < counts.size(); ++v) out_it = std::fill_n(out_it, counts[v], static_cast<uint8_t>(v));
    out.resize(fractions.size());
    const std::size_t n = values.size();
    for (std::size_t i = 0; i < fractions.size(); ++i) {
        const float product = static_cast<float>(n) * fractions[i];
        const auto index = static_cast<std::size_t>(static_cast<double>(product) + 0.5);
        out[i] = values[std::min(index, n - 1)];
    }
}

rgb_color sample_skin_color(const cv::Mat& rgb, const cv::Mat& mask) {
    return sample(rgb, mask, region::skin, {237, 204, 178});
}
rgb_color sample_brows_color(const cv::Mat& rgb, const cv::Mat& mask) {
    return sample(rgb, mask, region::brows, {0, 0, 0});
}
rgb_color sample_hair_color(const cv::Mat& rgb, const cv::Mat& mask) {
    return sample(rgb, mask, region::hair, {0, 0, 0});
}
rgb_color sample_eyes_color(const cv::Mat& rgb, const cv::Mat& mask) {
    return sample(rgb, mask, region::eyes, {84, 42, 14});
}
rgb_color sample_lips_color(const cv::Mat& rgb, const cv::Mat& mask) {
    return sample(rgb, mask, region::lips, {234, 52, 79});
}

} // namespace vnt::features
