/*
 * Boils the masked pixels of one face region down to a single RGB colour. The public samplers
 * differ just in the region tag and the fallback they hand to `sample`, which gathers pixels with
 * `selected_pixels`, finds cut-off values with `histogram` and averages what passes.
 * `pick_quantiles` applies the same index rule to a plain vector, so a change to the rounding in
 * one has to be made in the other. The working buffers are thread-local, which lets threads sample
 * at the same time, but a matrix from `selected_pixels` has to be used up before that thread
 * gathers again.
 */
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

// The pixels under mask values above 127, row by row, as a 1 x n RGB matrix over this thread's
// buffer (valid until the thread's next call); runs of 16 mask bytes without any are passed over
// at once.
cv::Mat selected_pixels(const cv::Mat& rgb, const cv::Mat& mask) {
    thread_local std::vector<cv::Vec3b> pixels;
    pixels.clear();
    // The bounds come from the mask, and the same x and y index the frame unchecked, so the frame
    // must be at least as large as the mask.
    for (int y = 0; y < mask.rows; ++y) {
        const uint8_t* m = mask.ptr<uint8_t>(y);
        const cv::Vec3b* p = rgb.ptr<cv::Vec3b>(y);
        int x = 0;
#ifdef __SSE2__
        for (; x + 16 <= mask.cols; x += 16) {
            // movemask collects the top bit of each byte, which is set exactly for 128 to 255, so
            // this agrees with the `> 127` test of the tail loop. Clearing the lowest set bit each
            // round keeps the pixels in x order: bits 1010 push x + 1, then x + 3.
            unsigned bits = unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x))));
            for (; bits; bits &= bits - 1) pixels.push_back(p[x + __builtin_ctz(bits)]);
        }
#endif
        for (; x < mask.cols; ++x)
            if (m[x] > 127) pixels.push_back(p[x]);
    }
    if (pixels.empty()) return {};
    return cv::Mat(1, int(pixels.size()), CV_8UC3, pixels.data());
}

// Counts of n byte values, `stride` bytes apart.
struct histogram {
    std::array<int, 256> counts{};
    int n = 0;

    histogram(const uint8_t* values, int count, int stride) : n(count) {
        for (int i = 0; i < n; ++i) ++counts[values[std::size_t(stride) * std::size_t(i)]];
    }
    // pick_quantiles' value at `fraction` (the values sorted, index trunc(n x fraction (float) + 0.5),
    // at most the last).
    uint8_t quantile(float fraction) const {
        // With n = 5 and fraction 0.5 the product 2.5 gives index 3, the fourth smallest and not
        // the middle one; with n = 1 it gives 1, which the cap brings back to 0.
        const float product = static_cast<float>(n) * fraction;
        const auto index = std::min(static_cast<std::size_t>(static_cast<double>(product) + 0.5), std::size_t(n - 1));
        std::size_t below = 0;
        // The running count first exceeds the index at the value a sorted array would hold there,
        // so nothing has to be sorted.
        for (std::size_t v = 0; v < counts.size(); ++v) {
            below += std::size_t(counts[v]);
            if (below > index) return static_cast<uint8_t>(v);
        }
        // Reached just for n = 0; otherwise the counts add up to n, which is above the index.
        return 255;
    }
};

rgb_color sample(const cv::Mat& rgb, const cv::Mat& mask, region which, rgb_color fallback) {
    const cv::Mat pixels = selected_pixels(rgb, mask);
    if (pixels.empty()) return fallback;
    const cv::Vec3b* p = pixels.ptr<cv::Vec3b>(0);
    const int n = pixels.cols;
    // The mean of the pixels that `keep` (by index) keeps, summed in their order.
    const auto mean_of = [&](auto keep) -> rgb_color {
        // Float sums of bytes stay exact up to 2^24, about 65793 pixels of 255. Past that the
        // result depends on the order of summation, so another order or type can shift a colour.
        float r = 0.f, g = 0.f, b = 0.f; // in registers
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            if (!keep(i)) continue;
            ++kept;
            r += float(p[i][0]);
            g += float(p[i][1]);
            b += float(p[i][2]);
        }
        // The quantile comparisons are strict, so a region of one uniform value keeps nothing and
        // ends here.
        if (kept == 0) return fallback;
        const auto mean = [kept](float sum) { return static_cast<uint8_t>(sum / float(kept) + 0.5f); };
        return {mean(r), mean(g), mean(b)};
    };
    if (which == region::lips) return mean_of([](int) { return true; });
    if (which == region::hair) {
        thread_local cv::Mat hsv;
        cv::cvtColor(pixels, hsv, cv::COLOR_RGB2HSV);
        const cv::Vec3b* h = hsv.ptr<cv::Vec3b>(0);
        // The HSV bytes are interleaved, so offset 1 or 2 with a stride of 3 walks one component;
        // this needs the single continuous row that `selected_pixels` gives.
        const uint8_t s_median = histogram(hsv.data + 1, n, 3).quantile(0.5f),
                      v_low = histogram(hsv.data + 2, n, 3).quantile(0.4f);
        return mean_of([&](int i) { return h[i][1] > s_median && h[i][2] > v_low; });
    }
    // Skin, brows and eyes read only the HSV value, which for 8-bit RGB is the largest component.
    thread_local std::vector<uint8_t> value;
    value.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) value[std::size_t(i)] = std::max({p[i][0], p[i][1], p[i][2]});
    const uint8_t* v = value.data();
    const histogram values(v, n, 1);
    switch (which) {
    case region::skin: {
        // For 100 pixels with the values 0 to 99 the cuts are 40 and 95, so 41 to 94 are averaged,
        // without shadows and highlights.
        const uint8_t low = values.quantile(0.4f), high = values.quantile(0.95f);
        return mean_of([&](int i) { return v[i] > low && v[i] < high; });
    }
    case region::brows: {
        const uint8_t median = values.quantile(0.5f);
        return mean_of([&](int i) { return v[i] < median; });
    }
    // Eyes land here, as lips and hair have returned above. For the values 10, 20, 30, 40 the
    // median is 30, so just 40 is kept, while the brows rule would keep 10 and 20.
    default: {
        const uint8_t median = values.quantile(0.5f);
        return mean_of([&](int i) { return v[i] > median; });
    }
    }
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
    // fill_n returns the position after its last write, so the runs join up, and since the counts
    // add up to the vector's size they end exactly at its end.
    for (std::size_t v = 0; v < counts.size(); ++v) out_it = std::fill_n(out_it, counts[v], static_cast<uint8_t>(v));
    out.resize(fractions.size());
    const std::size_t n = values.size();
    for (std::size_t i = 0; i < fractions.size(); ++i) {
        const float product = static_cast<float>(n) * fractions[i];
        const auto index = static_cast<std::size_t>(static_cast<double>(product) + 0.5);
        // For n = 4 and fraction 1 the index is 4, which the cap turns into 3, the largest value.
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
    // The same red as the default of /Face/lips/color in `make_default_attributes`: 234 / 255 =
    // 0.91764...
    return sample(rgb, mask, region::lips, {234, 52, 79});
}

} // namespace vnt::features
