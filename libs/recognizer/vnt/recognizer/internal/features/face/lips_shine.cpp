/*
 * Turns the lips byte mask into an enlarged ring mask for the gloss and two brightness values.
 * process_impl copies and enlarges the mask, then update_contours traces it, has split_contour cut
 * each contour it uses into an upper and a lower line, and stores four lines of equal length.
 * Those lines are filled as two polygons directly into the event's bytes, after which
 * measure_brightness samples the camera image under the mask at its original size. The steps share
 * member buffers, so the mask copy, the enlarged mask and m_mask_to_image must be set for the
 * current frame before the steps that read them.
 */
#include "vnt/recognizer/internal/features/face/lips_shine.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/nn/pixel_value.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

namespace {

using lip_geometry::point_list;

constexpr int upscale = 4;
constexpr int min_line_points = 30;
constexpr float outer_pull = 0.2f;
constexpr int brightness_border = 3;
constexpr float brightness_scale = 0.0045098038f; // 1.15 / 255

// Averages y over the points in column x, because the outermost column often holds several points:
// (10, 20) and (10, 23) give 21.5, rounded to 22. The column must occur in the list, otherwise the
// division is 0 / 0; split_contour passes the x of the first or last sorted point.
cv::Point2f corner_at(const std::vector<cv::Point>& sorted, int x) {
    float sum = 0.f;
    float count = 0.f;
    for (const auto& p : sorted) {
        if (p.x == x) {
            sum += static_cast<float>(p.y);
            count += 1.f;
        }
    }
    return {std::rint(static_cast<float>(x)), std::rint(sum / count)};
}

float squared_distance(const cv::Point& p, cv::Point2f c) {
    const float dx = static_cast<float>(p.x) - c.x;
    const float dy = static_cast<float>(p.y) - c.y;
    return dx * dx + dy * dy;
}

// Labels every contour point within the first radius r0 + 5k (k = 0, 1, ...) of the corner that
// holds at least one point.
void label_corner(const std::vector<cv::Point>& contour, cv::Point2f corner, float r0, int label,
                  std::vector<int>& labels) {
    // The contour must not be empty here; split_contour returns before this call when it is.
    // Distances and radii are both squared pixels, so no square root is needed.
    float nearest = squared_distance(contour.front(), corner);
    for (const auto& p : contour) nearest = std::min(nearest, squared_distance(p, corner));
    // Knowing the nearest distance first guarantees at least one labelled point. With r0 = 50 and
    // a nearest squared distance of 57 the threshold grows to 55, then 60, so points up to about
    // 7.7 pixels away get the label.
    float threshold = r0;
    while (nearest > threshold) threshold += 5.f;
    for (std::size_t j = 0; j < contour.size(); ++j)
        if (squared_distance(contour[j], corner) <= threshold) labels[j] = label;
}

// The side must hold a point, or this divides by zero; split_contour puts both corners into each
// side before calling it.
float mean_y(const point_list& side) {
    float sum = 0.f;
    for (const auto& p : side) sum += p.y;
    return sum / static_cast<float>(side.size());
}

// Short raw lines are resampled to 30 points and made symmetric.
point_list lengthened(const point_list& line, std::span<const float> params_30) {
    // Lines that already have 30 points or more pass through untouched and are not made symmetric
    // at this stage; update_contours does that for all four final lines.
    if (line.size() >= static_cast<std::size_t>(min_line_points)) return line;
    return lip_geometry::symmetrize(lip_geometry::resample(line, params_30));
}

// line_j - (line_j - toward_j) * pull for every j; toward is aligned to line.
point_list pulled(const point_list& line, const point_list& toward) {
    // The pull pairs points by index, so a differing size after alignment gives an empty list, the
    // sign of failure here. With the 0.2 pull, a y of 100 facing 120 becomes 100 - (100 - 120) *
    // 0.2 = 104.
    const auto a = lip_geometry::align_to(line, toward);
    if (a.size() != line.size()) return {};
    point_list v(line.size());
    for (std::size_t j = 0; j < line.size(); ++j) v[j] = line[j] - (line[j] - a[j]) * outer_pull;
    return v;
}

// Guards the float to int casts in fill_polygon, which are undefined for NaN and infinity.
bool all_finite(const point_list& line) {
    return std::all_of(line.begin(), line.end(),
                       [](const cv::Point2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// Vertices of the closed polygon: top left to right, then bottom right to left; truncated to int.
void fill_polygon(std::array<cv::Point, 402>& polygon, const point_list& top, const point_list& bottom, cv::Mat& out,
                  uint8_t value) {
    // The array has room for 402 vertices and n is not checked against it; the bound holds because
    // update_contours accepts only lines of 201 points.
    const std::size_t n = top.size() + bottom.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Reading the bottom line backwards keeps the outline from crossing itself: with 201
        // points per line, i = 201 takes bottom[200] and i = 401 takes bottom[0], next to the
        // starting vertex.
        const cv::Point2f p = i < top.size() ? top[i] : bottom[n - i - 1];
        polygon[i] = {static_cast<int>(p.x), static_cast<int>(p.y)};
    }
    const cv::Point* points = polygon.data();
    const int count = static_cast<int>(n);
    // The lips outline is concave (cupid's bow, mouth corners): the general polygon fill.
    cv::fillPoly(out, &points, &count, 1, cv::Scalar(value), cv::LINE_8, 0);
}

} // namespace

lips_shine::lips_shine() : base("LipsShine") {
    // The divisors are one less than the array sizes, so the parameters start at exactly 0 and end
    // at exactly 1 and resampling covers both line ends.
    for (std::size_t i = 0; i < m_params_30.size(); ++i) m_params_30[i] = static_cast<float>(i) / 29.0f;
    for (std::size_t i = 0; i < m_params_201.size(); ++i) m_params_201[i] = static_cast<float>(i) / 200.0f;
    m_contour.reserve(201);
    m_first_side.reserve(201);
    m_second_side.reserve(201);
    m_labels.resize(201);
}

std::pair<point_list, point_list> lips_shine::split_contour(const std::vector<cv::Point>& contour) {
    const std::size_t n = contour.size();
    if (n == 0) return {};
    // Only the copy is sorted to find the extreme columns; the walk below needs the contour in its
    // original order.
    m_contour.assign(contour.begin(), contour.end());
    std::sort(m_contour.begin(), m_contour.end(), [](const cv::Point& a, const cv::Point& b) { return a.x < b.x; });
    const cv::Point2f left = corner_at(m_contour, m_contour.front().x);
    const cv::Point2f right = corner_at(m_contour, m_contour.back().x);

    m_labels.assign(n, 0);
    const float dx = right.x - left.x;
    const float dy = right.y - left.y;
    // A quarter of the squared corner distance is the square of half that distance, which keeps
    // the two starting circles from overlapping by more than a touch. Corners 10 pixels apart give
    // 25, a radius of 5; corners 40 apart give 400, cut to 50, a radius of about 7.
    float r0 = (dx * dx + dy * dy) / 4.f;
    if (r0 > 50.f) r0 = 50.f;
    // The right corner is labelled second and wins where both reach the same point. A contour of a
    // single column has equal corners, so no left label survives and the walk below gives up with
    // empty lines.
    label_corner(contour, left, r0, 1, m_labels);
    label_corner(contour, right, r0, -1, m_labels);

    // Walk the contour cyclically from a left-corner point: the points between the two corner
    // groups form one side, the points after the right group the other.
    std::size_t k = 0;
    // Reaching the left group and leaving it can take up to one lap, and collecting both sides
    // another. The cap also ends the loops when a label they wait for does not occur.
    const std::size_t limit = 2 * n;
    bool lost = false;
    auto label = [&] { return m_labels[k % n]; };
    auto advance = [&] {
        ++k;
        if (k > limit) lost = true;
        return !lost;
    };
    m_first_side.clear();
    m_second_side.clear();
    // The averaged corners become the end points of both sides; the labelled contour points around
    // them are skipped, so ragged corner pixels don't enter the lines.
    m_first_side.push_back(left);
    auto to_float = [&] {
        return cv::Point2f(static_cast<float>(contour[k % n].x), static_cast<float>(contour[k % n].y));
    };
    while (label() != 1)
        if (!advance()) return {};
    while (label() == 1)
        if (!advance()) return {};
    while (label() == 0) {
        m_first_side.push_back(to_float());
        if (!advance()) return {};
    }
    m_first_side.push_back(right);
    m_second_side.push_back(right);
    while (label() == -1)
        if (!advance()) return {};
    while (label() == 0) {
        m_second_side.push_back(to_float());
        if (!advance()) return {};
    }
    m_second_side.push_back(left);

    // The second side was collected from right to left, and the contour's direction isn't assumed,
    // so sorting by x gives both lines the same left to right order.
    auto by_x = [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; };
    std::sort(m_first_side.begin(), m_first_side.end(), by_x);
    std::sort(m_second_side.begin(), m_second_side.end(), by_x);
    // Image y grows downwards, so the side with the smaller mean is the upper lip: means of 40 and
    // 60 make the first side the top.
    if (mean_y(m_second_side) > mean_y(m_first_side)) return {m_first_side, m_second_side};
    return {m_second_side, m_first_side};
}

bool lips_shine::update_contours() {
    // Bicubic enlargement leaves intermediate grey values along the edge; values of 128 and above
    // become 255, the rest 0.
    cv::threshold(m_mask_upscaled, m_mask_upscaled, 127, 255, cv::THRESH_BINARY);
    // CHAIN_APPROX_SIMPLE keeps only the end points of straight runs, so a side may have few
    // points even on a large mask; that is why the lines go through lengthened. Only the first two
    // contours found are used.
    cv::findContours(m_mask_upscaled, m_contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    if (m_contours.empty()) return false;

    auto [top, bottom] = split_contour(m_contours[0]);
    if (top.empty() || bottom.empty()) return false;
    top = lengthened(top, m_params_30);
    bottom = lengthened(bottom, m_params_30);
    if (top.empty() || bottom.empty()) return false;

    point_list top_inner, bottom_inner;
    if (m_contours.size() == 1) {
        // Closed mouth: both inner lines are the midline between the outer ones.
        const auto a = lip_geometry::align_to(top, bottom);
        // Both inner lines become the same midline, so the inner polygon collapses onto it. For a
        // top y of 100 facing a bottom y of 140 the midline is 120, and the later pull moves the
        // outer lines to 104 and 136.
        if (a.size() != top.size()) return false;
        point_list mid(top.size());
        for (std::size_t i = 0; i < top.size(); ++i) mid[i] = (a[i] + top[i]) * 0.5f;
        top_inner = mid;
        bottom_inner = std::move(mid);
    } else {
        auto [it, ib] = split_contour(m_contours[1]);
        if (it.empty() || ib.empty()) return false;
        it = lengthened(it, m_params_30);
        ib = lengthened(ib, m_params_30);
        if (it.empty() || ib.empty()) return false;
        // The inner lines get the end points of the matching outer lines, so the contour of the
        // opening is tied to the mouth corners. Smoothing comes afterwards and therefore also
        // covers the added ends.
        const auto e = lip_geometry::extend_to_corners(it, top.front(), top.back());
        const auto f = lip_geometry::extend_to_corners(ib, bottom.front(), bottom.back());
        if (e.empty() || f.empty()) return false;
        top_inner = lip_geometry::smooth(lip_geometry::smooth(e, 5), 3);
        bottom_inner = lip_geometry::smooth(lip_geometry::smooth(f, 5), 3);
        if (top_inner.empty() || bottom_inner.empty()) return false;
    }

    // Only the outer lines are pulled; the inner ones go on to resampling as they are.
    const auto top_pulled = lip_geometry::smooth(pulled(top, top_inner), 3);
    const auto bottom_pulled = lip_geometry::smooth(pulled(bottom, bottom_inner), 3);
    if (top_pulled.empty() || bottom_pulled.empty()) return false;

    point_list lines[4] = {
        lip_geometry::symmetrize(lip_geometry::resample(top_pulled, m_params_201)),
        lip_geometry::symmetrize(lip_geometry::resample(bottom_pulled, m_params_201)),
        lip_geometry::symmetrize(lip_geometry::resample(top_inner, m_params_201)),
        lip_geometry::symmetrize(lip_geometry::resample(bottom_inner, m_params_201)),
    };
    // All four lines are checked before any member changes. On false the accessors still return
    // the lines of the last success, so the result must be tested before they are used.
    for (const auto& line : lines)
        if (line.size() != m_params_201.size() || !all_finite(line)) return false;
    m_top_outer = std::move(lines[0]);
    m_bottom_outer = std::move(lines[1]);
    m_top_inner = std::move(lines[2]);
    m_bottom_inner = std::move(lines[3]);
    return true;
}

std::pair<uint8_t, uint8_t> lips_shine::measure_brightness(const full_image_t& image, int width, int height) const {
    const auto format = image.get_format();
    // An image with neither kind of pixel data runs no loop pass and ends as (0, 0).
    const bool readable = image.has_data<bpc8_image_t>() || image.has_data<yuv_image_t>();
    const nn::pixel_value_reader reader(image);
    const float image_w = static_cast<float>(format.width);
    const float image_h = static_cast<float>(format.height);
    const bool mirror_x =
        format.orientation == camera_orientation::deg_0 || format.orientation == camera_orientation::deg_180;
    // The starting values are deliberately crossed: if no pixel is measured, lo stays above hi and
    // both are set to 0 at the end.
    int lo = 255, hi = 0;
    const uint8_t* mask = m_mask.ptr<uint8_t>();
    // The three outermost rows and columns are skipped, so a mask of 6 pixels or fewer in either
    // direction yields nothing. Any nonzero mask byte counts here, unlike the cut at 127 used for
    // the outline.
    for (int k = brightness_border; readable && k < height - brightness_border; ++k) {
        for (int l = brightness_border; l < width - brightness_border; ++l) {
            if (mask[std::size_t(k) * std::size_t(width) + std::size_t(l)] == 0) continue;
            const auto p = transform(point2d{static_cast<float>(l), static_cast<float>(k)}, m_mask_to_image);
            const float rx = std::round(p.x);
            const float ry = std::round(p.y);
            // The test comes after rounding and before the unsigned casts: in an image 640 wide,
            // 639.6 rounds to 640 and is dropped instead of reading past the row.
            if (!(rx >= 0.f && rx < image_w && ry >= 0.f && ry < image_h)) continue; // also NaN
            unsigned x = static_cast<unsigned>(rx);
            unsigned y = static_cast<unsigned>(ry);
            // The mirrored axis depends on the sensor orientation: x for 0 and 180 degrees, y
            // otherwise. With a width of 640, x = 0 becomes 639.
            if (format.require_mirroring) {
                if (mirror_x)
                    x = format.width - 1 - x;
                else
                    y = format.height - 1 - y;
            }
            const int v = reader.at(x, y);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    if (lo > hi) lo = hi = 0;
    return {static_cast<uint8_t>(lo), static_cast<uint8_t>(hi)};
}

void lips_shine::process_impl(frame_data& frame) {
    const auto* mask = frame.try_get_data<lips_mask_event>();
    const auto* image = frame.try_get_data<full_image_t>();
    if (!mask || !image) return;
    const int w = mask->width;
    const int h = mask->height;
    // The division form tests whether 4 * w or 4 * h would overflow an int without computing the
    // product.
    if (w <= 0 || h <= 0 || w > INT_MAX / upscale || h > INT_MAX / upscale) return;
    const std::size_t pixels = std::size_t(w) * std::size_t(h);
    if (mask->data.size() < pixels) return;

    if (m_mask.empty() || m_mask.rows != h || m_mask.cols != w) m_mask.create(h, w, CV_8UC1);
    // A matrix made by create has no gaps between its rows, so one flat copy fills it;
    // measure_brightness relies on the same layout for its index.
    std::copy_n(mask->data.begin(), pixels, m_mask.ptr<uint8_t>());
    const int up_w = upscale * w;
    const int up_h = upscale * h;
    if (m_mask_upscaled.empty() || m_mask_upscaled.rows != up_h || m_mask_upscaled.cols != up_w)
        m_mask_upscaled.create(up_h, up_w, CV_8UC1);
    cv::resize(m_mask, m_mask_upscaled, m_mask_upscaled.size(), 0, 0, cv::INTER_CUBIC);

    auto event = make_unique_event<lips_shine_mask>();
    event->basis_transform = mask->basis_transform;
    event->shader_param = mask->shader_param;
    event->shader_flag = mask->shader_flag;
    event->width = up_w;
    event->height = up_h;
    // Zero filling comes before tracing, so a frame without an outline already has its final empty
    // mask.
    event->data.assign(std::size_t(up_w) * std::size_t(up_h), 0);

    // The event reaches the frame on every path, also when OpenCV throws.
    try {
        // This matrix only wraps the event's bytes, so the fills write straight into the event;
        // the vector must not be resized while it is in use.
        cv::Mat out(up_h, up_w, CV_8UC1, event->data.data());
        m_mask_to_image = mask->basis_transform.inverse() >> image->image_basis();
        if (update_contours()) {
            // The order matters: the outer polygon sets the whole lip area to 255, then the inner
            // one cuts the opening out of it.
            fill_polygon(m_outer_polygon, m_top_outer, m_bottom_outer, out, 255);
            fill_polygon(m_inner_polygon, m_top_inner, m_bottom_inner, out, 0);

            auto& history = m_brightness_history;
            // The two entries are overwritten in turn, and count stays at 1 after the first
            // measurement so that the unused entry doesn't lower the average.
            history.entries[static_cast<std::size_t>(history.position)] = measure_brightness(*image, w, h);
            history.count = std::min(history.count + 1, 2);
            history.position = history.position == 1 ? 0 : history.position + 1;
            int sum_min = 0, sum_max = 0;
            for (int i = 0; i < history.count; ++i) {
                sum_min += history.entries[static_cast<std::size_t>(i)].first;
                sum_max += history.entries[static_cast<std::size_t>(i)].second;
            }
            // Dividing the scale by count averages and scales in one step: minima of 40 and 60 sum
            // to 100, and 100 * 0.0045098 / 2 is about 0.2255.
            const float q = brightness_scale / static_cast<float>(history.count);
            event->min_brightness = static_cast<float>(sum_min) * q;
            event->max_brightness = static_cast<float>(sum_max) * q;
        }
    } catch (...) {
        frame.add_data(std::move(event));
        throw;
    }
    frame.add_data(std::move(event));
}

} // namespace vnt::features
