/*
 * Works on lip lines as point lists, partly through relative arc length. arc_length_params
 * produces the parameters, interpolate reads values at them, and at_params joins the two for
 * resample, align_to and symmetrize; extend_to_corners, convolve and smooth do without the
 * parameters. An empty list is the failure value and passes along the chain: empty parameters make
 * at_params return an empty line.
 */
#include "vnt/recognizer/internal/features/face/lip_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vnt::features::lip_geometry {

namespace {

bool finite(cv::Point2f p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Sizes of the prolongations beyond which a line is taken as degenerate (a near-zero width makes
// the density explode); far beyond any real mask.
constexpr float max_extension = 1e6f;

} // namespace

std::vector<float> arc_length_params(const point_list& p) {
    if (p.empty()) return {};
    std::vector<float> t(p.size());
    t[0] = 0.f;
    for (std::size_t i = 1; i < p.size(); ++i) {
        const float dx = p[i].x - p[i - 1].x;
        const float dy = p[i].y - p[i - 1].y;
        t[i] = t[i - 1] + std::sqrt(dx * dx + dy * dy);
    }
    const float total = t.back();
    // The negated comparison also catches NaN. Past this check the last parameter is total /
    // total, exactly 1, so a query of 1 in interpolate still finds a segment.
    if (!(total > 0.f) || !std::isfinite(total)) return {};
    for (auto& v : t) v /= total;
    return t;
}

std::vector<float> interpolate(std::span<const float> q, std::span<const float> x, std::span<const float> y) {
    if (x.empty() || x.size() != y.size()) return {};
    std::vector<float> result(q.size(), 0.f);
    if (!result.empty()) result[0] = y[0];
    // The knots never decrease, so the first knot x[j] >= q (j >= 1) is found by bisection.
    for (std::size_t i = 0; i < q.size(); ++i) {
        // Starting at the second knot keeps j - 1 valid; given two knots or more, a query below
        // x[0] is extrapolated along the first segment. With x = 0, 0.5, 1 and y = 0, 10, 30, a
        // query of 0.75 gives j = 2 and 0.25 * 20 / 0.5 + 10 = 20.
        const auto it = std::lower_bound(x.begin() + 1, x.end(), q[i]);
        if (it == x.end()) continue;
        const std::size_t j = static_cast<std::size_t>(it - x.begin());
        const float width = x[j] - x[j - 1];
        // A zero-width segment (repeated knots) is only reached by a query equal to both.
        result[i] = width == 0.f ? y[j - 1] : (q[i] - x[j - 1]) * (y[j] - y[j - 1]) / width + y[j - 1];
    }
    return result;
}

namespace {

point_list at_params(const point_list& p, std::span<const float> t, std::span<const float> params) {
    if (t.empty()) return {};
    std::vector<float> xs(p.size()), ys(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        xs[i] = p[i].x;
        ys[i] = p[i].y;
    }
    const auto rx = interpolate(params, t, xs);
    const auto ry = interpolate(params, t, ys);
    point_list result(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) result[i] = {rx[i], ry[i]};
    return result;
}

} // namespace

point_list resample(const point_list& p, std::span<const float> params) {
    return at_params(p, arc_length_params(p), params);
}

point_list align_to(const point_list& r, const point_list& o) {
    const auto tr = arc_length_params(r);
    if (tr.empty()) return {};
    return at_params(o, arc_length_params(o), tr);
}

point_list symmetrize(const point_list& p) {
    if (p.size() < 2) return {};
    const auto t = arc_length_params(p);
    if (t.empty()) return {};
    std::vector<float> mirrored(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) mirrored[i] = 1.f - t[i];
    const auto m = at_params(p, t, mirrored);

    cv::Point2f u = p.back() - p.front();
    const float length = std::sqrt(u.x * u.x + u.y * u.y);
    if (!(length > 0.f) || !std::isfinite(length)) return {};
    u.x /= length;
    u.y /= length;

    point_list result(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        const cv::Point2f d = p[i] - p.front();
        // f is the foot of p[i] on the chord; own and mirror are offsets square to it. On a chord
        // from (0, 0) to (10, 0), p[i] = (2, 4) with m[i] = (8, 2) becomes (2, 3).
        const cv::Point2f f = p.front() + (d.x * u.x + d.y * u.y) * u;
        const cv::Point2f own = p[i] - f;
        const cv::Point2f e = m[i] - p.front();
        const cv::Point2f mirror = e - (e.x * u.x + e.y * u.y) * u;
        result[i] = f + (own + mirror) * 0.5f;
    }
    return result;
}

point_list extend_to_corners(const point_list& inner, cv::Point2f a, cv::Point2f b) {
    if (inner.empty()) return {};
    const cv::Point2f first = inner.front();
    const cv::Point2f last = inner.back();
    const float width = last.x - first.x;
    // The line must run from left to right; a reversed or vertical one fails here.
    if (!(width > 0.f)) return {};
    const float density = static_cast<float>(inner.size()) / width;
    // Steps from the corner to the line. Eleven points over a width of 10 give a density of 1.1,
    // so a gap of 10 makes 11 steps and 10 new points, since neither the corner nor a second copy
    // of the line's end is added.
    const float pre_f = std::rint((first.x - a.x) * density);
    const float post_f = std::rint((b.x - last.x) * density);
    if (!std::isfinite(pre_f) || !std::isfinite(post_f) || pre_f > max_extension || post_f > max_extension) return {};
    const int npre = static_cast<int>(pre_f);
    const int npost = static_cast<int>(post_f);
    // One side without a step is enough to leave both sides alone, also when a small gap rounds to
    // 0.
    if (npre <= 0 || npost <= 0) return inner;

    point_list result;
    result.reserve(static_cast<std::size_t>(npre) + inner.size() + static_cast<std::size_t>(npost) - 2);
    const float fpre = static_cast<float>(npre);
    for (int k = 1; k < npre; ++k) {
        const float fk = static_cast<float>(k);
        result.emplace_back(fk * (first.x - a.x) / fpre + a.x, fk * (first.y - a.y) / fpre + a.y);
    }
    result.insert(result.end(), inner.begin(), inner.end());
    const float fpost = static_cast<float>(npost);
    for (int k = 0; k + 1 < npost; ++k) {
        const float fk = static_cast<float>(k + 1);
        result.emplace_back(fk * (b.x - last.x) / fpost + last.x, fk * (b.y - last.y) / fpost + last.y);
    }
    return result;
}

point_list convolve(const point_list& a, std::span<const float> v) {
    const std::size_t n = a.size();
    const std::size_t l = v.size();
    if (l == 0 || l > n) return {};
    // extended[e] = a[e - (l - 1)] inside, zero outside; full_i needs extended[i + l - 1 - k].
    point_list result(n);
    // Offset that centres the full convolution for an odd kernel. With l = 3, r = 0 takes a[1] *
    // v[0] + a[0] * v[1], while v[2] falls before the list.
    const std::size_t first = l / 2;
    for (std::size_t r = 0; r < n; ++r) {
        const std::size_t i = first + r;
        float sx = 0.f, sy = 0.f;
        for (std::size_t kk = l; kk-- > 0;) {
            const std::size_t e = i + l - 1 - kk; // index into the extended list
            // Tested before the subtraction below, since e is unsigned and the index would wrap.
            if (e < l - 1 || e >= l - 1 + n) continue;
            const cv::Point2f& p = a[e - (l - 1)];
            sx += p.x * v[kk];
            sy += p.y * v[kk];
        }
        result[r] = {sx, sy};
    }
    return result;
}

point_list smooth(const point_list& p, int h) {
    if (h < 1) return p;
    const std::size_t l = static_cast<std::size_t>(2 * h + 1);
    if (p.size() < l) return {};
    std::vector<float> w(l);
    const float span = static_cast<float>(l - 1);
    // The outer taps come out at about 0: h = 2 gives 0, 1, 2, 1, 0, divided by 4 below, and h = 1
    // leaves practically the middle tap alone, so the line hardly changes.
    for (std::size_t c = 0; c < l; ++c) w[c] = 1.f - std::cos(6.2831855f * static_cast<float>(c) / span);
    float sum = 0.f;
    for (const float tap : w) sum += tap;
    for (auto& tap : w) tap /= sum;

    const auto c = convolve(p, w);
    if (c.empty()) return {};
    point_list result = p;
    const std::size_t n = p.size();
    const std::size_t hh = static_cast<std::size_t>(h);
    // convolve counts points beyond the ends as zero, which would pull the border towards the
    // origin; at these indices the whole kernel lies inside the list.
    for (std::size_t i = hh + 1; i + hh < n; ++i) result[i] = c[i];
    for (const auto& q : result)
        if (!finite(q)) return {};
    return result;
}

} // namespace vnt::features::lip_geometry
