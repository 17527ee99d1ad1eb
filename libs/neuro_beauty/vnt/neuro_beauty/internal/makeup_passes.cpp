/*
 * Applies makeup steps on the CPU to 8-bit RGB pictures: skin smoothing and toning, eye, brow and
 * lip passes, the layer blend formulas, and an estimate of brightness and contrast. Float masks
 * weight the result, 0 keeping the old pixel and 1 taking the new one. Passes that work on a
 * rectangle clip it to the picture and shift the mask by the same amount, so a face part may reach
 * over the edge. Smoothing returns a new picture, while toning and the eye, brow and lip passes
 * write into the one they are given. No results are kept between calls.
 */
#include "vnt/neuro_beauty/internal/makeup_passes.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt::neuro_beauty_lib::passes {
namespace {

const logger& makeup_log() {
    // Built on first use; C++ makes this initialisation safe when several threads arrive together.
    static const logger log("makeup");
    return log;
}

// v truncated toward zero and held to 0..255 (the masks of a well-formed frame keep v inside).
inline uchar clamp8(float v) {
    // Written as a negated comparison so that NaN also gives 0; converting NaN to an integer type
    // is undefined.
    if (!(v > 0.0f)) return 0;
    if (v > 255.0f) return 255;
    return static_cast<uchar>(v);
}
// The double form serves the gamma passes, whose power tables are double. It truncates in the same
// way: 254.9 becomes 254.
inline uchar clamp8(double v) {
    if (!(v > 0.0)) return 0;
    if (v > 255.0) return 255;
    return static_cast<uchar>(v);
}

// The part of mask (covering rect) under clipped, a sub-rectangle of rect.
cv::Mat covering(const cv::Mat& mask, const cv::Rect& rect, const cv::Rect& clipped, const char* what) {
    // The sizes must agree exactly, because the offsets below count pixels of the unclipped
    // rectangle.
    if (mask.cols != rect.width || mask.rows != rect.height)
        VNT_THROW_ARGUMENT(std::string(what) + " does not cover its rectangle");
    // This is a view that shares the mask's data. For a rectangle starting at x = -10 and clipped
    // to 0, it begins at mask column 10.
    return mask(cv::Rect(clipped.x - rect.x, clipped.y - rect.y, clipped.width, clipped.height));
}

// A rectangle without area, or one wholly outside the picture, gives an empty result, which the
// passes test before touching pixels.
cv::Rect clip(const cv::Rect& rect, const cv::Mat& image) {
    if (rect.width <= 0 || rect.height <= 0) return {};
    return rect & cv::Rect(0, 0, image.cols, image.rows);
}

// P = sat8(A × m) ⊕ sat8(P × (1 − m)) over a region, A and m read at the same position.
void mask_blend(cv::Mat region, const cv::Mat& over, const cv::Mat& mask) {
    // forEach may run on several threads; that works here because each call writes its own pixel
    // alone. Positions count from the region's corner, so over and mask must be cut to the same
    // region.
    region.forEach<cv::Vec3b>([&](cv::Vec3b& p, const int* pos) {
        const float m = mask.at<float>(pos[0], pos[1]);
        // Both products are rounded to 8 bits before they are added. With A = 7, P = 3 and m = 0.2
        // this gives 1 + 2 = 3, while rounding the sum 3.8 once would give 4.
        p = over.at<cv::Vec3b>(pos[0], pos[1]) * m + p * (1.0f - m);
    });
}

// mask_blend on the calling thread.
void blend_rows(cv::Mat region, const cv::Mat& over, const cv::Mat& mask) {
    // The smoothing calls this from inside its parallel stripes, where the work is already
    // divided. The arithmetic must stay equal to mask_blend's.
    for (int y = 0; y < region.rows; ++y) {
        cv::Vec3b* p = region.ptr<cv::Vec3b>(y);
        const cv::Vec3b* a = over.ptr<cv::Vec3b>(y);
        const float* m = mask.ptr<float>(y);
        for (int x = 0; x < region.cols; ++x) p[x] = a[x] * m[x] + p[x] * (1.0f - m[x]);
    }
}

} // namespace

// Gives a square of side 2 × radius + 1. Sigma must not be 0, since the centre would then be 0 /
// 0.
cv::Mat gaussian_kernel(float sigma, int radius) {
    const int n = 2 * radius + 1;
    cv::Mat k(n, n, CV_32F, cv::Scalar(0));
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const float di = static_cast<float>(i - radius);
            const float dj = static_cast<float>(j - radius);
            const float v = std::exp(-(di * di + dj * dj) / (2.0f * sigma * sigma));
            k.at<float>(i, j) = v;
            sum += v;
        }
    }
    // Dividing by the sum makes the cut-off weights total 1, so a flat area keeps its brightness.
    return k / sum;
}

namespace {

// The normalised row of gaussian_kernel: the kernel is its outer product with itself.
cv::Mat gaussian_row(float sigma, int radius) {
    // The exponential of a sum is the product of the exponentials, so this one-dimensional form
    // applied in both directions equals the square kernel. It is stored as a single column.
    const int n = 2 * radius + 1;
    cv::Mat k(n, 1, CV_32F);
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float di = static_cast<float>(i - radius);
        k.at<float>(i) = std::exp(-(di * di) / (2.0f * sigma * sigma));
        sum += k.at<float>(i);
    }
    return k / sum;
}

// Chin (point 8) to nose-bridge (point 27) distance of the landmarks, from truncated coordinates.
float chin_to_nose(const std::vector<float>& landmarks) {
    // Coordinates lie as x, y pairs, so point 8 is at elements 16 and 17 and point 27 at 54 and
    // 55; 56 values are enough for this distance.
    if (landmarks.size() < 56) VNT_THROW_ARGUMENT("Skin smoothing needs the 68 face landmarks");
    const int px = static_cast<int>(landmarks[16]);
    const int py = static_cast<int>(landmarks[17]);
    const int qx = static_cast<int>(landmarks[54]);
    const int qy = static_cast<int>(landmarks[55]);
    const int dx = px - qx;
    const int dy = py - qy;
    // Because the coordinates were truncated, x values of 100.9 and 100.2 count as equal.
    return std::sqrt(static_cast<float>(dx * dx + dy * dy));
}

// The radius is twice the wider Gaussian's sigma, truncated. A distance of 100 gives 2.9 and so 2;
// a distance of 34 gives 0, which switches the filtering off.
int radius_of(float d) { return static_cast<int>(d * 2.0f * 0.014520075f); }

} // namespace

int skin_smooth_radius(const std::vector<float>& landmarks) {
    // Too few landmarks give 0 here, whereas process_skin_smooth throws for them.
    if (landmarks.size() < 56) return 0;
    return radius_of(chin_to_nose(landmarks));
}

// Adds strength times the difference between a wide and a narrow blur, which softens detail
// between the two scales and keeps the finest. The result is a new picture mixed in by the mask;
// the input is not changed.
cv::Mat process_skin_smooth(const cv::Mat& image, const cv::Mat& mask, const std::vector<float>& landmarks,
                            float strength) {
    if (image.type() != CV_8UC3) VNT_THROW_ARGUMENT("Skin smoothing needs an 8-bit RGB image");
    if (!(mask.type() == CV_32FC1 && mask.size() == image.size()))
        VNT_THROW_ARGUMENT("Skin smoothing needs a float mask of the image's size");
    // Measured before the empty-mask return, so missing landmarks throw even when there is nothing
    // to smooth.
    const float d = chin_to_nose(landmarks);
    const int radius = radius_of(d);
    cv::Mat result = image.clone();
    // Outside this box the mask is 0 and the blend would change nothing, so the filters can skip
    // it.
    const cv::Rect box = cv::boundingRect(mask != 0);
    if (box.empty()) return result;

    const auto start = std::chrono::steady_clock::now();
    if (radius > 0) {
        // K = identity + strength × (G2 − G1) with each Gaussian the outer product of its normalised
        // row, so the image is filtered by the two Gaussians separably: two cheap passes in place
        // of one wide square kernel, the same sums up to float rounding. The box is filtered in
        // stripes of rows on OpenCV's workers; a sub-matrix is filtered with its real neighbours,
        // so every pixel equals a whole-image filter's.
        const cv::Mat g1 = gaussian_row(0.009115012f * d, radius);
        // Both kernels share the radius taken from the wider sigma. For d = 200 the sigmas are
        // about 1.82 and 2.90, and the radius is 5.
        const cv::Mat g2 = gaussian_row(0.014520075f * d, radius);
        // Aims at about two stripes per thread, but no fewer than 64 rows each. A box of 1000 rows
        // on 4 threads gives 1007 / 8 = 125 rows and 8 stripes.
        const int stripe = std::max(64, (box.height + 2 * cv::getNumThreads() - 1) / (2 * cv::getNumThreads()));
        const int stripes = (box.height + stripe - 1) / stripe;
        cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& range) {
            // The buffers belong to one worker's range and are reused from stripe to stripe, so
            // threads share none of them.
            cv::Mat b1, b2, sum, filtered;
            for (int i = range.start; i < range.end; ++i) {
                const int y0 = box.y + i * stripe;
                // The last stripe may be shorter than the others; min keeps it inside the box.
                const cv::Rect part(box.x, y0, box.width, std::min(stripe, box.y + box.height - y0));
                // Reads come from the input and writes go to the clone. The kernel reaches into
                // neighbouring stripes, which another worker may be writing at that moment.
                const cv::Mat src = image(part);
                cv::sepFilter2D(src, b1, CV_32F, g1, g1, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
                cv::sepFilter2D(src, b2, CV_32F, g2, g2, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
                // b2 now holds wide minus narrow. It has to stay in float because the difference
                // can be negative.
                cv::subtract(b2, b1, b2);
                src.convertTo(sum, CV_32F);
                cv::scaleAdd(b2, strength, sum, sum);
                // Rounding and limiting to 0..255 happen here, after the whole sum, so values in
                // between may leave that range.
                sum.convertTo(filtered, CV_8U);
                blend_rows(result(part), filtered, mask(part));
            }
        });
    } else {
        // A kernel of radius 0 is the identity (and undefined when the landmarks coincide).
        mask_blend(result(box), image(box), mask(box));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    makeup_log().debug("smooth time %f\t%d", ms, radius);
    return result;
}

// The picture is passed as const, but that covers only the Mat header: the pixels are changed in
// place and the returned Mat shares them. A caller that needs the original must clone it first.
cv::Mat process_skin_tone(const cv::Mat& image, const cv::Mat& tone_row, float strength, const cv::Mat& mask) {
    if (image.type() != CV_8UC3) VNT_THROW_ARGUMENT("Skin toning needs an 8-bit RGB image");
    // With at least 256 columns any 8-bit value is a valid index into the row.
    if (!(tone_row.type() == CV_8UC3 && tone_row.rows >= 1 && tone_row.cols >= 256))
        VNT_THROW_ARGUMENT("Skin toning needs a 256-entry RGB tone row");
    if (!(mask.type() == CV_32FC1 && mask.size() == image.size()))
        VNT_THROW_ARGUMENT("Skin toning needs a float mask of the image's size");
    // Only the box of the toned pixels is walked.
    const cv::Rect box = cv::boundingRect(mask > 0.05f);
    if (box.empty()) return image;
    const cv::Mat region_mask = mask(box);
    cv::Mat target = image(box);
    target.forEach<cv::Vec3b>([&](cv::Vec3b& p, const int* pos) {
        const float m = region_mask.at<float>(pos[0], pos[1]);
        if (!(m > 0.05f)) return;
        // The red channel alone picks the entry, and that entry supplies the toned value for all
        // three channels.
        const cv::Vec3b toned = tone_row.at<cv::Vec3b>(0, p[0]);
        const float mt = m * strength;
        for (int c = 0; c < 3; ++c) {
            const float o = p[c];
            const float t = toned[c];
            // Two black values would make the formula below divide 0 by 0.
            if (o + t == 0.0f) {
                p[c] = 0;
                continue;
            }
            // Mixes the pixel with the harmonic mean of old and toned value, which leans to the
            // smaller one. With o = 100, t = 200 and mt = 0.5 that is 66.7 + 50, stored as 116.
            p[c] = clamp8(2.0f * o * t * mt / (o + t) + (1.0f - mt) * o);
        }
    });
    return image;
}

namespace {

// (v / 255)^gamma for every 8-bit v, as the passes would compute it pixel by pixel.
std::array<double, 256> powers_of(double gamma) {
    // A pixel channel has just 256 possible values, so one table replaces a pow call per channel.
    // A gamma below 1 brightens and one above 1 darkens; 0 and 255 stay put for a positive gamma.
    std::array<double, 256> powers{};
    for (int v = 0; v < 256; ++v) powers[static_cast<std::size_t>(v)] = std::pow(v / 255.0, gamma);
    return powers;
}

} // namespace

// Does both eye steps in one walk, filtration first, so the sclera step works on the already
// filtered pixel. Masks of a step that is switched off are not looked at and may be empty.
void eye_pass(cv::Mat& image, const cv::Rect& rect, bool filtration, const cv::Mat& iris_pupil_mask,
              const cv::Mat& filtered, bool sclera_mod, const cv::Mat& sclera_mask, double gamma) {
    if (!filtration && !sclera_mod) return;
    if (image.type() != CV_8UC3) VNT_THROW_ARGUMENT("The eye pass needs an 8-bit RGB image");
    const cv::Rect c = clip(rect, image);
    // An eye outside the picture ends the pass before its masks are checked.
    if (c.empty()) return;
    cv::Mat iris, filt, sclera;
    if (filtration) {
        if (!(iris_pupil_mask.type() == CV_32FC1 && filtered.type() == CV_8UC4))
            VNT_THROW_ARGUMENT("The eye filtration needs a float mask and a 4-channel image");
        iris = covering(iris_pupil_mask, rect, c, "The iris mask");
        filt = covering(filtered, rect, c, "The filtered eye image");
    }
    if (sclera_mod) {
        if (sclera_mask.type() != CV_32FC1) VNT_THROW_ARGUMENT("The sclera pass needs a float mask");
        sclera = covering(sclera_mask, rect, c, "The sclera mask");
    }
    const std::array<double, 256> powers = powers_of(gamma);
    image(c).forEach<cv::Vec3b>([&](cv::Vec3b& p, const int* pos) {
        if (filtration) {
            const float m = iris.at<float>(pos[0], pos[1]);
            // Tiny weights are skipped because truncation would still darken the pixel: p = 200, f
            // = 100 and m = 0.005 give 199.5, stored as 199.
            if (m > 0.01f) {
                const cv::Vec4b& f = filt.at<cv::Vec4b>(pos[0], pos[1]);
                // The filtered image's fourth channel is ignored; the mask alone sets the weight.
                for (int ch = 0; ch < 3; ++ch) p[ch] = clamp8((1.0f - m) * p[ch] + f[ch] * m);
            }
        }
        if (sclera_mod) {
            const float s = sclera.at<float>(pos[0], pos[1]);
            if (s > 0.01f) {
                // The table is indexed with the old value before it is overwritten. With p = 64,
                // gamma 0.5 and s = 0.5 the sum is 63.9 + 32, stored as 95.
                for (int ch = 0; ch < 3; ++ch) p[ch] = clamp8(s * powers[p[ch]] * 255.0 + (1.0f - s) * p[ch]);
            }
        }
    });
}

// Mixes in the gamma curve by the brow mask, as the sclera step does. Without eyes it returns
// before any argument is checked.
void brow_pass(cv::Mat& image, const cv::Rect& rect, bool eyes_present, const cv::Mat& brows_mask, double gamma) {
    if (!eyes_present) return;
    const cv::Rect c = clip(rect, image);
    if (c.empty()) return;
    if (!(image.type() == CV_8UC3 && brows_mask.type() == CV_32FC1))
        VNT_THROW_ARGUMENT("The brow pass needs an RGB image and a float mask");
    const cv::Mat mask = covering(brows_mask, rect, c, "The brows mask");
    const std::array<double, 256> powers = powers_of(gamma);
    image(c).forEach<cv::Vec3b>([&](cv::Vec3b& p, const int* pos) {
        const float m = mask.at<float>(pos[0], pos[1]);
        if (!(m > 0.01f)) return;
        for (int ch = 0; ch < 3; ++ch) p[ch] = clamp8(m * powers[p[ch]] * 255.0 + (1.0f - m) * p[ch]);
    });
}

// Gives the lips the target's hue and scales their saturation and value so that the averages move
// to the target while light and dark detail remains. A dark face dims the target first. The bounds
// come in the order x_min, x_max, y_min, y_max, with the upper ones exclusive.
void lip_colouring(cv::Mat& image, float r, float g, float b, const std::array<int, 4>& face_bounds,
                   const cv::Mat& face_mask, const cv::Rect& lips_rect, const cv::Mat& lips_mask) {
    if (image.type() != CV_8UC3) VNT_THROW_ARGUMENT("Lip colouring needs an 8-bit RGB image");
    const cv::Rect lips = clip(lips_rect, image);
    // An absent lips mask means there is nothing to colour, not an error.
    if (lips.empty() || lips_mask.empty()) return;
    if (lips_mask.type() != CV_32FC1) VNT_THROW_ARGUMENT("Lip colouring needs a float lips mask");
    const cv::Mat lmask = covering(lips_mask, lips_rect, lips, "The lips mask");

    // Face brightness: the mean value (HSV V, the largest channel) under face-mask elements above 0.5,
    // each pixel paired with the mask element at its position.
    const int x_min = face_bounds[0], x_max = face_bounds[1], y_min = face_bounds[2], y_max = face_bounds[3];
    const int x0 = std::clamp(x_min, 0, image.cols), x1 = std::clamp(x_max, 0, image.cols);
    const int y0 = std::clamp(y_min, 0, image.rows), y1 = std::clamp(y_max, 0, image.rows);
    std::uint64_t face_sum = 0, face_count = 0;
    if (!face_mask.empty()) {
        if (face_mask.type() != CV_32FC1) VNT_THROW_ARGUMENT("Lip colouring needs a float face mask");
        for (int y = y0; y < y1; ++y) {
            // The mask row counts from the unclamped y_min. For a face starting at y = -20,
            // picture row 0 belongs to mask row 20.
            const int my = y - y_min;
            if (my < 0 || my >= face_mask.rows) continue;
            const cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
            const float* mrow = face_mask.ptr<float>(my);
            for (int x = x0; x < x1; ++x) {
                const int mx = x - x_min;
                if (mx < 0 || mx >= face_mask.cols || !(mrow[mx] > 0.5f)) continue;
                face_sum += std::max({row[x][0], row[x][1], row[x][2]});
                ++face_count;
            }
        }
    }
    // With no face pixel to measure, 220 makes the ratio below 1, so the target colour is not
    // dimmed.
    const float face_v = face_count > 0 ? static_cast<float>(static_cast<double>(face_sum) / face_count) : 220.0f;
    const float r0 = face_v / 220.0f;

    // Lip statistics under lips-mask elements above 0.5.
    cv::Mat hl;
    // hl is a separate picture, so the original lips are still there for the final blend.
    cv::cvtColor(image(lips), hl, cv::COLOR_RGB2HSV);
    std::uint64_t sum_s = 0, sum_v = 0, count = 0;
    for (int y = 0; y < hl.rows; ++y) {
        const cv::Vec3b* row = hl.ptr<cv::Vec3b>(y);
        const float* mrow = lmask.ptr<float>(y);
        for (int x = 0; x < hl.cols; ++x) {
            if (!(mrow[x] > 0.5f)) continue;
            sum_s += row[x][1];
            sum_v += row[x][2];
            ++count;
        }
    }
    // No lip pixel to measure (and a value scale of 1/0): the lips stay as they are.
    if (count == 0 || sum_v == 0) return;
    const float mean_s = static_cast<float>(static_cast<double>(sum_s) / count);
    const float mean_v = static_cast<float>(static_cast<double>(sum_v) / count);

    const auto to8 = [](float v) { return static_cast<uchar>(std::clamp(static_cast<int>(v * 255.0f), 0, 255)); };
    // The target goes through the same conversion as a one-pixel picture, which puts its hue,
    // saturation and value on the scales used for the lips.
    cv::Mat target(1, 1, CV_8UC3, cv::Scalar(to8(r), to8(g), to8(b)));
    cv::cvtColor(target, target, cv::COLOR_RGB2HSV);
    const cv::Vec3b thsv = target.at<cv::Vec3b>(0, 0);
    const float ht = thsv[0], st = thsv[1], vt = thsv[2];

    // This is (2 - st / 255) to the power 0.2: 1 for a fully saturated target and about 1.15 for a
    // grey one. A paler target is therefore dimmed more: at r1 = 0.5 the factor is 0.45 instead of
    // 0.5.
    const float k = std::exp(0.2f * std::log(2.0f - st / 255.0f));
    // Capped at 1, so a bright face does not brighten the target.
    const float r1 = std::min(r0, 1.0f);
    // The logarithm needs a positive ratio; a completely black face gives 0 directly.
    const float rv = r1 > 0.0f ? std::exp(std::log(r1) * k) : 0.0f;
    // Limits the target saturation to 180: for st = 240 the factor is 0.75.
    const float hfac = st > 180.0f ? 180.0f / st : 1.0f;
    // For almost colourless lips the saturation is set flat. Scaling would magnify small
    // differences, or divide by 0 when the mean is 0.
    const bool pale = !(mean_s > 20.0f);
    const uchar hue = static_cast<uchar>(ht);

    hl.forEach<cv::Vec3b>([&](cv::Vec3b& p, const int*) {
        p[0] = hue;
        // With a mean of 100 and a target of 200 held to 180, a pixel of saturation 50 becomes
        // about 90.
        p[1] = pale ? clamp8(st * hfac) : clamp8(p[1] * st * hfac / mean_s);
        // A pixel at half the mean value ends at half the dimmed target value, which keeps the
        // lips' shading. The division is covered by the sum_v check above.
        p[2] = clamp8(p[2] * vt * rv / mean_v);
    });
    cv::cvtColor(hl, hl, cv::COLOR_HSV2RGB);
    // Mixing happens in RGB after the conversion back, and the soft mask edge fades the colour
    // out.
    mask_blend(image(lips), hl, lmask);
}

void scale_alpha(cv::Mat& rgba, float k) {
    if (rgba.type() != CV_8UC4) VNT_THROW_ARGUMENT("The blush correction needs a 4-channel texture");
    // Changes the alpha alone and does it in place, so any Mat sharing these pixels sees the
    // change. An alpha of 200 with k = 0.5 becomes 100.
    rgba.forEach<cv::Vec4b>([k](cv::Vec4b& p, const int*) { p[3] = clamp8(p[3] * k); });
}

namespace {

template <typename F>
blend_fn per_channel(F f) {
    // f receives base and layer both as 0..1 and as raw bytes and must answer on the 0..255 scale.
    // The layer's alpha then mixes that answer with the base, so alpha 0 leaves the base as it
    // was.
    return [f](const cv::Vec3b& base, const cv::Vec4b& layer) {
        const float a = layer[3] / 255.0f;
        cv::Vec3b out;
        for (int c = 0; c < 3; ++c) {
            const float o = base[c] / 255.0f;
            const float t = layer[c] / 255.0f;
            out[c] = clamp8(a * f(o, t, base[c], layer[c]) + (1.0f - a) * base[c]);
        }
        return out;
    };
}

} // namespace

// The formula is chosen once here, and the returned function can then be called per pixel without
// another switch.
blend_fn cpu_blend(blend_t code) {
    switch (code) {
    case blend_t::normal:
        return per_channel([](float, float, uchar, uchar l) { return float(l); });
    case blend_t::multiply:
        // Base 128 and opaque layer 128 give 64.25, stored as 64.
        return per_channel([](float o, float t, uchar, uchar) { return 255.0f * o * t; });
    case blend_t::darken:
        return per_channel([](float, float, uchar b, uchar l) { return float(std::min(b, l)); });
    case blend_t::screen:
        return per_channel([](float o, float t, uchar, uchar) { return 255.0f * (1.0f - (1.0f - o) * (1.0f - t)); });
    case blend_t::lighten:
        return per_channel([](float, float, uchar b, uchar l) { return float(std::max(b, l)); });
    case blend_t::overlay:
        return per_channel([](float o, float t, uchar, uchar) {
            // The base decides between darkening and lightening; hardlight uses the same two
            // formulas but lets the layer decide.
            return 255.0f * (o < 0.5f ? 2.0f * o * t : 1.0f - 2.0f * (1.0f - o) * (1.0f - t));
        });
    case blend_t::pinlight:
        return per_channel([](float o, float t, uchar, uchar) {
            // A dark layer limits the base to at most 2t, and a light one lifts it to at least 2t
            // - 1.
            return 255.0f * (t < 0.5f ? std::min(o, 2.0f * t) : std::max(o, 2.0f * (t - 0.5f)));
        });
    case blend_t::hardlight:
        return per_channel([](float o, float t, uchar, uchar) {
            return 255.0f * (t < 0.5f ? 2.0f * o * t : 1.0f - 2.0f * (1.0f - o) * (1.0f - t));
        });
    case blend_t::add:
        return per_channel([](float o, float t, uchar, uchar) { return 255.0f * std::min(o + t, 1.0f); });
    case blend_t::softlight:
        return per_channel([](float o, float t, uchar, uchar) {
            // Both branches give exactly o at t = 0.5, so a mid-grey layer leaves the base alone
            // and there is no jump between them.
            return 255.0f * (t < 0.5f ? 2.0f * o * t + o * o * (1.0f - 2.0f * t)
                                      : std::sqrt(o) * (2.0f * t - 1.0f) + 2.0f * o * (1.0f - t));
        });
    // The eye_makeup and eye_shadows codes end up here, as does any value outside the enum.
    default:
        break;
    }
    throw std::logic_error("Unsupported blend settings");
}

// Builds a histogram of grey levels, finds its dark and light ends while ignoring under 1% of the
// pixels on either side, and derives both corrections from that range.
void autotune_brightness_contrast(const cv::Mat& image, float& brightness, float& contrast) {
    if (!(image.depth() == CV_8U && image.channels() >= 3))
        VNT_THROW_ARGUMENT("The brightness estimate needs an 8-bit colour image");
    std::array<float, 256> h{};
    const int cn = image.channels();
    for (int y = 0; y < image.rows; ++y) {
        const uchar* row = image.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x) {
            const uchar* p = row + static_cast<std::size_t>(x) * cn;
            // Adding 0.5 rounds the mean to the nearest bin. The largest case, 255.5, truncates to
            // 255 and stays inside the table. Channels after the third are ignored.
            const int bin = static_cast<int>((p[0] + p[1] + p[2]) / 3.0f + 0.5f);
            h[bin] += 1.0f;
        }
    }
    const float n = static_cast<float>(image.total());
    // An empty picture would divide by 0; its histogram stays all zero and leads to the fallback
    // range below.
    if (n > 0.0f)
        for (float& v : h) v /= n;

    int low = 0;
    float sum = 0.0f;
    // low ends as the last level before the running share reaches 1%, or 0 if the darkest level
    // already holds that much.
    for (int i = 0; i < 256; ++i) {
        sum += h[i];
        if (sum >= 0.01f) break;
        low = i;
    }
    int high = 0;
    sum = 0.0f;
    for (int i = 255; i >= 0; --i) {
        sum += h[i];
        if (sum >= 0.01f) break;
        high = i;
    }
    // The division and logarithm below need high above low. The fallback range is nearly neutral:
    // brightness -0.5 and contrast about -0.4.
    if (high <= low) {
        high = 243;
        low = 13;
    }
    // Moves the middle of the range to 127.5: low = 50 and high = 150 give 27.5.
    brightness = (255.0f - static_cast<float>(high + low)) * 0.5f;
    // A range narrower than 229.5 gives a positive contrast and a wider one a negative. A width of
    // 100 gives about 241, which the clamp below cuts to 150.
    contrast = (std::exp(0.8f * std::log(229.5f / static_cast<float>(high - low))) - 1.0f) * 255.0f;
    brightness = std::clamp(brightness, -100.0f, 100.0f);
    contrast = std::clamp(contrast, -150.0f, 150.0f);
}

} // namespace vnt::neuro_beauty_lib::passes
