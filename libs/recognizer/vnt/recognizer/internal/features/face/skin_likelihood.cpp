/*
 * Builds a skin map by fitting a two-variable Gaussian to the masked chroma of the face box, and
 * separately recolours eye crops. The map takes three passes that depend on each other: weighted
 * means, then spreads about those means, then the density over the whole small frame. The eye
 * filter chains two byte-buffer adjustments, each giving a new matrix.
 */
#include "vnt/recognizer/internal/features/face/skin_likelihood.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "frx.reproject/include/FRXColorHelpers.h"

namespace vnt::features {

namespace {

constexpr double spread_inflation = 5.0;

// The RGBA matrix through a byte-buffer adjustment, as a new matrix of the same size.
template <typename Fn>
cv::Mat through_bytes(const cv::Mat& rgba, Fn&& fn) {
    // The bytes are copied as one run, so a matrix with gaps between its rows is cloned first to
    // close them.
    const cv::Mat continuous = rgba.isContinuous() ? rgba : rgba.clone();
    std::vector<uint8_t> bytes(continuous.datastart, continuous.dataend);
    std::vector<uint8_t> out = fn(std::move(bytes));
    cv::Mat result(rgba.rows, rgba.cols, CV_8UC4);
    // The copy is unchecked: fn must not return more than rows * cols * 4 bytes.
    std::copy(out.begin(), out.end(), result.data);
    return result;
}

} // namespace

cv::Mat skin_likelihood(const cv::Mat& image, const cv::Mat& face_mask, preproc_result& record) {
    const int left = record.face_box[0], right = record.face_box[1];
    const int top = record.face_box[2], bottom = record.face_box[3];
    float s = 1.0f;
    // A box 250 pixels wide gives s = 2.5, so a 1000 x 500 frame is worked on at 400 x 200.
    // Narrower boxes are not enlarged.
    if (right - left > 100) s = float(right - left) / 100.0f;
    const cv::Size small_size(int(float(image.cols) / s), int(float(image.rows) / s));
    cv::Mat small_image, small_mask;
    // These assignments share the caller's pixels without a copy; the code below only reads them.
    if (small_size == image.size()) {
        small_image = image;
        small_mask = face_mask;
    } else {
        cv::resize(image, small_image, small_size, 0, 0, cv::INTER_LINEAR);
        cv::resize(face_mask, small_mask, small_size, 0, 0, cv::INTER_LINEAR);
    }
    // The intersection keeps the loops inside the small frame when the face box reaches over its
    // edge.
    const cv::Rect r = cv::Rect(int(float(left) / s), int(float(top) / s), int(float(right - left) / s),
                                int(float(bottom - top) / s)) &
                       cv::Rect(0, 0, small_size.width, small_size.height);

    cv::Mat lab8, lab;
    cv::cvtColor(small_image, lab8, cv::COLOR_RGB2Lab);
    lab8.convertTo(lab, CV_32FC3);

    cv::Mat map = cv::Mat::zeros(small_size, CV_32F);
    record.mean_lightness = 0.0f;

    // Weighted sums inside r.
    double w = 0.0, sum_l = 0.0, sum_a = 0.0, sum_b = 0.0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        const auto* px = lab.ptr<cv::Vec3f>(y);
        const auto* f = small_mask.ptr<float>(y);
        for (int x = r.x; x < r.x + r.width; ++x) {
            const double fw = f[x];
            w += fw;
            sum_l += px[x][0] * fw;
            sum_a += px[x][1] * fw;
            sum_b += px[x][2] * fw;
        }
    }
    // Stands before the divisions by w; the negated test also catches NaN.
    if (!(w > 0.0) || !std::isfinite(w)) return map;
    record.mean_lightness = float(sum_l / w);
    const double mu_a = sum_a / w, mu_b = sum_b / w;

    double sum_q = 0.0, sum_aa = 0.0, sum_bb = 0.0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        const auto* px = lab.ptr<cv::Vec3f>(y);
        const auto* f = small_mask.ptr<float>(y);
        for (int x = r.x; x < r.x + r.width; ++x) {
            // OpenCV's 8-bit Lab stores a and b with an offset of 128, which cancels here because
            // only differences from the mean count.
            const float a = float(px[x][1] - mu_a), b = float(px[x][2] - mu_b);
            sum_q += double(a * b) * f[x];
            sum_aa += double(a * a) * f[x];
            sum_bb += double(b * b) * f[x];
        }
    }
    const double sigma_a = std::sqrt(sum_aa / w), sigma_b = std::sqrt(sum_bb / w);
    const double rho = (sum_q / w) / (sigma_a * sigma_b);
    // A zero spread or a correlation of 1 would make the divisions below infinite.
    if (!std::isfinite(record.mean_lightness) || !std::isfinite(mu_a) || !std::isfinite(mu_b) ||
        !std::isfinite(sigma_a) || !std::isfinite(sigma_b) || !(sigma_a > 0.0) || !(sigma_b > 0.0) ||
        !std::isfinite(rho) || !(std::fabs(rho) < 1.0))
        return map;

    // With both spreads 2 and rho 0, ca is 1 / (5 * 4) = 0.05; a pixel 4 away in a alone has d =
    // 0.8 and gets exp(-0.4), about 0.67.
    const auto ca = float(1.0 / (spread_inflation * sigma_a * sigma_a));
    const auto cb = float(1.0 / (spread_inflation * sigma_b * sigma_b));
    const auto cq = float(-2.0 * rho / (spread_inflation * sigma_a * sigma_b));
    const auto scale = float(-1.0 / ((1.0 - rho * rho) * 2.0));
    const auto fa = float(mu_a), fb = float(mu_b);
    for (int y = 0; y < small_size.height; ++y) {
        const auto* px = lab.ptr<cv::Vec3f>(y);
        auto* out = map.ptr<float>(y);
        for (int x = 0; x < small_size.width; ++x) {
            const float a = px[x][1] - fa, b = px[x][2] - fb;
            const float d = a * a * ca + b * b * cb + a * b * cq;
            out[x] = std::exp(d * scale);
        }
    }
    // The zero last argument makes OpenCV use the sigma of 10 for both axes.
    cv::GaussianBlur(map, map, cv::Size(7, 7), 10.0, 0.0);
    return map;
}

cv::Mat filter_eye_region(cv::Mat crop) {
    if (crop.empty()) return {};
    // Built on the first non-empty crop and shared by later calls.
    static const frx::hsl_curves curves = frx::color_curves(frx::hue_ranges(18));
    cv::Mat rgba;
    cv::cvtColor(crop, rgba, cv::COLOR_RGB2RGBA);
    using buffer = std::vector<uint8_t>;
    std::vector<uint8_t> (*contrast)(const buffer&, float, float) = frx::brightness_contrast;
    std::vector<uint8_t> (*curves_fn)(buffer, const frx::hsl_curves*) = frx::apply_hsl_curves;
    const cv::Mat pass1 = through_bytes(rgba, [&](buffer bytes) { return contrast(bytes, 27.0f, 8.0f); });
    const cv::Mat pass2 = through_bytes(pass1, [&](buffer bytes) { return curves_fn(std::move(bytes), &curves); });
    return pass2.clone();
}

} // namespace vnt::features
