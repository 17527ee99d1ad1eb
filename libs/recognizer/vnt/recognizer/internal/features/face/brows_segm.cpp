/*
 * Draws the two brows of the first face as soft filled shapes, each on its own mask of the image's
 * size, and publishes both in one event. The landmark values are split into a left and a right
 * half, and both halves are checked before anything is built. Each half is then ordered into a
 * closed outline, made denser, smoothed, filled and finally blurred in proportion to the brow's
 * length.
 */
#include "vnt/recognizer/internal/features/face/brows_segm.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

namespace {

constexpr int brow_points = 10;
// Even points going up, then odd points coming back, so the polygon runs round the brow instead of
// zigzagging between its two edges.
constexpr std::array<int, brow_points> outline_order{0, 2, 4, 6, 8, 9, 7, 5, 3, 1};
// Far beyond any image but inside int: coordinates are clamped to it before truncation.
constexpr float coordinate_limit = 1e6f;

// Converting a float outside int's range is undefined, hence the clamp; NaN would pass through it,
// but usable has already refused it.
int truncated(float v) { return static_cast<int>(std::clamp(v, -coordinate_limit, coordinate_limit)); }

bool usable(const float* values, std::size_t count) {
    if (count < 2 * brow_points) return false;
    for (std::size_t i = 0; i < 2 * brow_points; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// The brow of the 20 values onto the zeroed W x H canvas.
void draw_brow(const float* values, cv::Mat& canvas) {
    std::array<cv::Point, brow_points> p;
    for (int k = 0; k < brow_points; ++k) {
        const int i = outline_order[std::size_t(k)];
        p[std::size_t(k)] = {truncated(values[2 * i]), truncated(values[2 * i + 1])};
    }
    // Entries 0 and 4 of the ordered outline are landmarks 0 and 8, the two ends of the even edge.
    // The blur radius is a tenth of their distance less 0.5, truncated: length 62 gives 5, length
    // 20 gives 1 and therefore no blur.
    const double dx = double(p[0].x) - double(p[4].x), dy = double(p[0].y) - double(p[4].y);
    const double length = std::sqrt(dx * dx + dy * dy);
    const int r = static_cast<int>(length * double(0.1f) - 0.5);

    std::array<cv::Point, 3 * brow_points> q;
    for (int k = 0; k < brow_points; ++k) {
        const cv::Point& a = p[std::size_t(k)];
        const cv::Point& b = p[std::size_t((k + 1) % brow_points)];
        const auto at = [&](float t) {
            // Truncates to whole pixels: from x 10 to x 40 the added points fall at 19 and 29.
            return cv::Point(static_cast<int>(float(a.x) + float(b.x - a.x) * t),
                             static_cast<int>(float(a.y) + float(b.y - a.y) * t));
        };
        q[std::size_t(3 * k)] = a;
        q[std::size_t(3 * k + 1)] = at(0.33f);
        q[std::size_t(3 * k + 2)] = at(0.66f);
    }
    std::array<cv::Point, 3 * brow_points> s;
    constexpr int n = 3 * brow_points;
    for (int j = 0; j < n; ++j) {
        const cv::Point& before = q[std::size_t((j + n - 1) % n)];
        const cv::Point& here = q[std::size_t(j)];
        const cv::Point& after = q[std::size_t((j + 1) % n)];
        const auto smooth = [](int a, int b, int c) {
            // The weights add up to 0.999, so truncation can lose a pixel: three values of 100
            // give 99.
            return static_cast<int>(float(a) * 0.333f + float(b) * 0.333f + float(c) * 0.333f);
        };
        s[std::size_t(j)] = {smooth(before.x, here.x, after.x), smooth(before.y, here.y, after.y)};
    }
    const cv::Point* polygon = s.data();
    const int count = n;
    cv::fillPoly(canvas, &polygon, &count, 1, cv::Scalar(255), cv::LINE_8, 0);
    if (r <= 1) return;

    const int w = canvas.cols, h = canvas.rows;
    int min_x = s[0].x, max_x = s[0].x, min_y = s[0].y, max_y = s[0].y;
    for (const auto& point : s) {
        min_x = std::min(min_x, point.x);
        max_x = std::max(max_x, point.x);
        min_y = std::min(min_y, point.y);
        max_y = std::max(max_y, point.y);
    }
    // The blur reaches r pixels, so a margin of r + 2 holds its whole spread while the rest of the
    // canvas is left out of the work.
    min_x = std::max(min_x - (r + 2), 0);
    min_y = std::max(min_y - (r + 2), 0);
    max_x = max_x + (r + 2) >= w ? w - 1 : max_x + (r + 2);
    max_y = max_y + (r + 2) >= h ? h - 1 : max_y + (r + 2);
    min_x = std::clamp(min_x, 0, w);
    max_x = std::clamp(max_x, 0, w);
    min_y = std::clamp(min_y, 0, h);
    max_y = std::clamp(max_y, 0, h);
    const int rw = max_x - min_x + 1, rh = max_y - min_y + 1;
    // A brow wholly beyond the right edge ends here: with w 640 and min_x 700 the clamps give 640
    // and 639, a width of 0.
    if (rw <= 0 || rh <= 0 || min_x + rw > w || min_y + rh > h) return;
    cv::Mat region = canvas(cv::Rect(min_x, min_y, rw, rh));
    // With a negative sigma OpenCV derives it from the kernel size, so softness grows with the
    // brow.
    cv::GaussianBlur(region, region, cv::Size(2 * r + 1, 2 * r + 1), -1, 0);
}

void build_mask(const full_image_t& image, const float* values, transformed_mask<std::vector<uint8_t>>& mask) {
    const image_format format = image.get_format();
    const int w = static_cast<int>(format.width), h = static_cast<int>(format.height);
    mask.width = w;
    mask.height = h;
    mask.shader_param = 0;
    mask.shader_flag = false;
    mask.data.assign(std::size_t(w) * std::size_t(h), 0);
    // The canvas wraps mask.data without copying, so drawing fills the event's buffer directly;
    // the vector must not be resized while the canvas is in use.
    cv::Mat canvas(h, w, CV_8UC1, mask.data.data());
    draw_brow(values, canvas);
    mask.basis_transform = image.image_basis();
}

} // namespace

brows_segm::brows_segm() : base("BrowsSegmentation") {}

brows_segm::~brows_segm() = default;

void brows_segm::process_impl(frame_data& frame) {
    const auto* result = frame.try_get_data<frx_recognition_result>();
    const auto* image = frame.try_get_data<full_image_t>();
    if (!result || !image || result->faces.empty()) return;
    const std::vector<float>& points = result->faces.front().brows_lms;
    if (points.empty()) return;
    const std::size_t half = points.size() / 2;
    const float* left = points.data();
    const float* right = points.data() + half;
    // Either both brows are published or neither is. Each half needs 20 finite leading values, so
    // 40 values are the minimum.
    if (!usable(left, half) || !usable(right, points.size() - half)) return;
    auto event = make_unique_event<brows_mask>();
    build_mask(*image, left, event->left);
    build_mask(*image, right, event->right);
    frame.add_data(std::move(event));
}

} // namespace vnt::features
