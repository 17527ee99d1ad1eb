#include "vnt/recognizer/internal/features/other/light_correction.hpp"

#include <algorithm>
#include <cmath>

#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

namespace {

// The pixel index of a mapped coordinate: truncated toward zero and clamped into [0, size - 1].
unsigned clamp_index(float v, uint32_t size) {
    if (!(v >= 1.f)) return 0; // also NaN
    if (v >= static_cast<float>(size - 1)) return size - 1;
    return static_cast<unsigned>(v);
}

// The largest of R, G and B of one image pixel (the V of OpenCV's 8-bit HSV).
class value_sampler {
public:
    explicit value_sampler(const full_image_t& image) : m_image(image), m_format(image.get_format()) {}

    uint8_t at(unsigned x, unsigned y) const {
        uint8_t r, g, b;
        if (m_image.has_data<bpc8_image_t>()) {
            std::tie(r, g, b) = m_image.get_data<bpc8_image_t>().rgb_pixel_at(x, y);
        } else {
            const auto& yuv = m_image.get_data<yuv_image_t>();
            const auto& format = yuv.get_yuv_format();
            const std::size_t cw = (m_format.width + 1) / 2;
            const std::size_t chroma = (y / 2) * cw + x / 2;
            const uint8_t* luma = yuv.plane(0).get() + std::size_t(y) * m_format.width + x;
            uint8_t bgr[3];
            if (format.format == yuv_format::nv12)
                nn::nv12_to_rgb24(format, luma, yuv.plane(1).get() + 2 * chroma, 1, 1, bgr);
            else
                nn::i420_to_rgb24(format, luma, yuv.plane(1).get() + chroma, yuv.plane(2).get() + chroma, 1, 1, bgr);
            b = bgr[0];
            g = bgr[1];
            r = bgr[2];
        }
        return std::max({r, g, b});
    }

private:
    const full_image_t& m_image;
    image_format m_format;
};

} // namespace

void light_correction::process_impl(frame_data& frame) {
    const auto* masks = frame.try_get_data<eyes_corneosclera_mask>();
    if (!masks) return;
    const auto* image = frame.try_get_data<full_image_t>();

    float total = 0.f;
    int count = 0;
    const int width = masks->left.width;
    const int height = masks->left.height;
    if (image && width > 0 && height > 0) {
        const auto format = image->get_format();
        const value_sampler sampler(*image);
        const std::size_t pixels = std::size_t(width) * std::size_t(height);
        // A mask with fewer bytes than its size is not read.
        const bool left_ok = masks->left.data.size() >= pixels;
        const bool right_ok = masks->right.data.size() >= pixels;
        const auto to_left = masks->left.basis_transform.inverse() >> image->basis_transform;
        const auto to_right = masks->right.basis_transform.inverse() >> image->basis_transform;
        auto add = [&](const transformation& t, int column, int row) {
            const auto p = transform(point2d{static_cast<float>(column), static_cast<float>(row)}, t);
            total +=
                static_cast<float>(sampler.at(clamp_index(p.x, format.width), clamp_index(p.y, format.height))) / 255.f;
            ++count;
        };
        for (int j = 0; j < height; ++j) {
            for (int k = 0; k < width; ++k) {
                const std::size_t i = std::size_t(j) * std::size_t(width) + std::size_t(k);
                if (left_ok && masks->left.data[i] > 128) add(to_left, k, j);
                if (right_ok && masks->right.data[i] > 128) add(to_right, k, j);
            }
        }
    }

    if (count > 0) {
        const float average = total / static_cast<float>(count);
        const float target = std::log(0.5f) / std::log(average);
        if (std::isfinite(target)) {
            if (first_estimate) {
                gamma = target;
                first_estimate = false;
            } else {
                gamma += (target - gamma) * 0.01f;
            }
        }
    }
    frame.add_new_data<light_correction_event>(gamma);
}

void light_correction::clean_impl() {
    gamma = 1.0f;
    first_estimate = true;
}

} // namespace vnt::features
