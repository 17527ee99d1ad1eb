#include "frx.reproject/include/FRXContours.h"

#include <array>

#include "vnt/utils/error.hpp"

namespace frx {

namespace {

const Eigen::Matrix4f& catmull_rom_basis() {
    static const Eigen::Matrix4f basis = [] {
        Eigen::Matrix4f c;
        c << -0.5f, 1.0f, -0.5f, 0.0f, 1.5f, -2.5f, 0.0f, 1.0f, -1.5f, 2.0f, 0.5f, 0.0f, 0.5f, -0.5f, 0.0f, 0.0f;
        return c;
    }();
    return basis;
}

float segment_t(float value, float x0, float x1) {
    const float length = x1 - x0;
    return length != 0.0f ? (value - x0) / length : 0.0f;
}

template <typename P>
std::vector<P> weighted_sum(const std::vector<P>& points, const std::vector<float>& weights, int k) {
    std::vector<P> out(k > 0 ? weights.size() / std::size_t(k) : 0, P::Zero());
    VNT_CHECK(points.size() >= out.size() * std::size_t(k));
    for (std::size_t n = 0; n < out.size(); ++n)
        for (int j = 0; j < k; ++j) {
            const std::size_t i = n * std::size_t(k) + std::size_t(j);
            out[n] += points[i] * weights[i];
        }
    return out;
}

template <typename P>
std::vector<P> gather(const std::vector<P>& points, const std::vector<int32_t>& indices) {
    std::vector<P> out;
    out.reserve(indices.size());
    for (int32_t i : indices) out.push_back(points[std::size_t(i)]);
    return out;
}

} // namespace

Points2 gather_points_2d(const std::vector<float>& a, const std::vector<int32_t>& indices) {
    Points2 out;
    out.reserve(indices.size());
    for (int32_t k : indices) out.emplace_back(a[2 * std::size_t(k)], a[2 * std::size_t(k) + 1]);
    return out;
}

Points3 gather_points_3d(const std::vector<float>& a, const std::vector<int32_t>& indices) {
    Points3 out;
    out.reserve(indices.size());
    for (int32_t k : indices)
        out.emplace_back(a[3 * std::size_t(k)], a[3 * std::size_t(k) + 1], a[3 * std::size_t(k) + 2]);
    return out;
}

std::size_t scatter_add(std::vector<float>& flat, const std::vector<int32_t>& indices, const Points3& d) {
    for (std::size_t i = 0; i < indices.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c) flat[3 * std::size_t(indices[i]) + c] += d[i][Eigen::Index(c)];
    return indices.size();
}

Points2 weighted_sum_2d(const Points2& points, const std::vector<float>& weights, int k) {
    return weighted_sum(points, weights, k);
}

Points3 weighted_sum_3d(const Points3& points, const std::vector<float>& weights, int k) {
    return weighted_sum(points, weights, k);
}

std::vector<float> arc_length_params(const Points2& points) {
    std::vector<float> u(std::max<std::size_t>(points.size(), 1), 0.0f);
    for (std::size_t i = 1; i < points.size(); ++i) u[i] = u[i - 1] + (points[i] - points[i - 1]).norm();
    const float total = u.back();
    if (total > 0)
        for (float& v : u) v /= total;
    return u;
}

Taps catmull_rom_taps(const std::vector<float>& x, const std::vector<float>& g) {
    Taps taps;
    const int n = int(g.size()), last = int(x.size()) - 1;
    taps.indices.reserve(std::size_t(4 * n));
    taps.weights.reserve(std::size_t(4 * n));
    const auto push = [&taps](std::array<int, 4> i, std::array<float, 4> w) {
        taps.indices.insert(taps.indices.end(), i.begin(), i.end());
        taps.weights.insert(taps.weights.end(), w.begin(), w.end());
    };
    int i = 0;
    for (int j = 0; j < n; ++j) {
        if (j == 0) {
            push({0, 0, 0, 0}, {1, 0, 0, 0});
        } else if (j == n - 1) {
            push({last, last, last, last}, {1, 0, 0, 0});
        } else {
            while (i + 1 < last && g[std::size_t(j)] > x[std::size_t(i + 1)]) ++i;
            const float t = segment_t(g[std::size_t(j)], x[std::size_t(i)], x[std::size_t(i + 1)]);
            const Eigen::Vector4f w = catmull_rom_basis() * Eigen::Vector4f(t * t * t, t * t, t, 1.0f);
            push({i > 0 ? i - 1 : 1, i, i < last ? i + 1 : last, i < last - 1 ? i + 2 : last - 1},
                 {w[0], w[1], w[2], w[3]});
        }
    }
    return taps;
}

Taps linear_taps(const std::vector<float>& x, const std::vector<float>& q) {
    Taps taps;
    const int n = int(q.size()), last = int(x.size()) - 1;
    int i = 0;
    for (int j = 0; j < n; ++j) {
        if (j == 0) {
            taps.indices.insert(taps.indices.end(), {0, 0});
            taps.weights.insert(taps.weights.end(), {1, 0});
        } else if (j == n - 1) {
            taps.indices.insert(taps.indices.end(), {last, last});
            taps.weights.insert(taps.weights.end(), {1, 0});
        } else {
            while (i + 1 < last && q[std::size_t(j)] > x[std::size_t(i + 1)]) ++i;
            const float t = segment_t(q[std::size_t(j)], x[std::size_t(i)], x[std::size_t(i + 1)]);
            taps.indices.insert(taps.indices.end(), {i, i < last ? i + 1 : last});
            taps.weights.insert(taps.weights.end(), {1 - t, t});
        }
    }
    return taps;
}

Points2 match_by_arc_length(const Points2& source, const Points2& target) {
    if (target.empty()) return Points2(source.size(), Eigen::Vector2f::Zero());
    const std::vector<float> ut = arc_length_params(target);
    if (ut.back() <= 0.0f) return Points2(source.size(), target.front()); // a polyline of zero length
    const std::vector<float> us = arc_length_params(source);
    const std::size_t n = 4 * us.size();
    std::vector<float> grid(n);
    for (std::size_t k = 0; k < n; ++k) grid[k] = float(double(k) / double(n - 1));
    const Taps resample = catmull_rom_taps(ut, grid);
    const Points2 r = weighted_sum_2d(gather(target, resample.indices), resample.weights, 4);
    const Taps interpolate = linear_taps(grid, us);
    return weighted_sum_2d(gather(r, interpolate.indices), interpolate.weights, 2);
}

Points3 reproject_contour(int half_w, int half_h, Points3 p, const Points2& targets, const Eigen::Matrix4f& mvp,
                          const Eigen::Matrix4f& inverse) {
    const float hw = float(half_w), hh = float(half_h);
    std::vector<Eigen::Vector4f> clip;
    Points2 pixels;
    clip.reserve(p.size());
    pixels.reserve(p.size());
    for (const auto& point : p) {
        const Eigen::Vector4f c = mvp * Eigen::Vector4f(point.x(), point.y(), point.z(), 1.0f);
        clip.push_back(c);
        pixels.emplace_back((c.x() / c.w() + 1) * hw, (1 - c.y() / c.w()) * hh);
    }
    const Points2 matched = match_by_arc_length(pixels, targets);
    Points3 out(p.size(), Eigen::Vector3f::Zero());
    for (std::size_t i = 0; i < p.size() && i < matched.size(); ++i) {
        const Eigen::Vector4f& c = clip[i];
        if (c.w() == 0.0f) continue; // no pixel of its own: it stays
        Eigen::Vector4f moved = c;
        moved.x() = (matched[i].x() / hw - 1) * c.w();
        moved.y() = (1 - matched[i].y() / hh) * c.w();
        const Eigen::Vector4f q = inverse * moved;
        out[i] = q.head<3>() - p[i];
    }
    return out;
}

} // namespace frx
