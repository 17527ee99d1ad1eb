/*
 * Places the eyelash vertices on the head mesh. place_lash_points derives an eye centre and a
 * reference direction for each eye from a few mesh vertices and calls lash_strip four times, upper
 * lids first, then lower; each call fills the entries of the shared output named by its index
 * strip. The left eye's centre is the right one mirrored in x, which relies on a head mesh
 * symmetric about x = 0.
 */
#include "vnt/recognizer/internal/features/face/lash_points.hpp"

#include <cmath>
#include <numbers>

#include "vnt/head_model/lash_lids.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::features {

namespace {

constexpr float lash_scale = 1.3f;
constexpr float upper_angle = 7.5f, lower_angle = 25.0f;
// The eye centres sit this far behind the corners' midpoint.
constexpr double centre_depth = 7.222;

cv::Vec3f xyz(const cv::Vec4f& p) { return {p[0], p[1], p[2]}; }

// Each component divided by the length, in double precision.
cv::Vec3f unit(const cv::Vec3f& v) {
    const double length = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    return {float(v[0] / length), float(v[1] / length), float(v[2] / length)};
}

} // namespace

// Sizes are not checked here: out must already hold every index, and pairs and weights must be at
// least as long as indices.
void lash_strip(const std::vector<cv::Vec4f>& mesh, std::span<const uint16_t> lid,
                std::span<const std::array<uint16_t, 2>> pairs, std::span<const std::array<float, 2>> weights,
                const cv::Vec3f& centre, const cv::Vec3f& direction, std::vector<cv::Vec4f>& out,
                std::span<const uint16_t> indices, float scale, float angle_degrees, const lash_tables& tables) {
    const float theta = float(double(angle_degrees) * std::numbers::pi) / 180.0f;
    const float s = std::sin(theta), co = std::cos(theta);
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const auto [p0, p1] = pairs[k];
        const auto [w0, w1] = weights[k];
        const cv::Vec3f a = xyz(mesh[lid[p0]]), b = xyz(mesh[lid[p1]]);
        const cv::Vec3f r = a * w0 + b * w1;
        const cv::Vec3f e = r - centre;
        cv::Vec3f t = a - b;
        // The tangent is turned to agree with direction, whatever the order of the pair. The sign
        // matters for u3, since q1 holds t once; q2 holds it twice and stays the same.
        if (t.dot(direction) < 0.0f) t = -t;
        const cv::Vec3f q1 = e.cross(t);
        const cv::Vec3f q2 = q1.cross(t);
        const cv::Vec3f u1 = unit(e), u2 = unit(q2), u3 = unit(q1);
        const std::size_t j = indices[k];
        const float x = tables.length[j], y = tables.curl[j], z = tables.spread[j];
        // The template is turned in its length-curl plane; scale then stretches only the turned
        // length, not curl or spread.
        const float xr = x * co - y * s;
        const float yr = x * s + y * co;
        const cv::Vec3f p = r + u1 * (xr * scale) + u2 * z + u3 * yr;
        out[j] = cv::Vec4f(p[0], p[1], p[2], 1.0f);
    }
}

void place_lash_points(std::vector<cv::Vec4f>& out, const std::vector<cv::Vec4f>& mesh, const lash_tables& tables) {
    VNT_CHECK_MSG(mesh.size() > lash_last_face_vertex, "The lash points need the head mesh");
    if (out.size() != lash_tables::vertex_count) out.resize(lash_tables::vertex_count);
    const cv::Vec3f m = (xyz(mesh[2932]) + xyz(mesh[2305])) * 0.5f;
    const auto z = float(double(m[2]) - centre_depth);
    const cv::Vec3f c_right(m[0], m[1], z), c_left(-m[0], m[1], z);
    cv::Vec3f d_right = unit(xyz(mesh[2305]) - xyz(mesh[2932]));
    cv::Vec3f d_left = unit(xyz(mesh[375]) - xyz(mesh[1002]));
    const auto& pairs = tables.contour_pairs;
    const auto& weights = tables.contour_weights;
    const auto& strips = tables.strip_vertices;
    lash_strip(mesh, lash_contour_1, pairs[0], weights[0], c_right, d_right, out, strips[0], lash_scale, upper_angle,
               tables);
    lash_strip(mesh, lash_contour_2, pairs[0], weights[0], c_left, d_left, out, strips[1], lash_scale, upper_angle,
               tables);
    // Changed in place, so the upper strips must be done first. For a tangent along x, negating
    // the x part flips the sign of the dot product in lash_strip, and with it the side to which u3
    // points.
    d_right[0] = -d_right[0];
    d_left[0] = -d_left[0];
    lash_strip(mesh, lash_contour_3, pairs[1], weights[1], c_right, d_right, out, strips[2], lash_scale, lower_angle,
               tables);
    lash_strip(mesh, lash_contour_4, pairs[1], weights[1], c_left, d_left, out, strips[3], lash_scale, lower_angle,
               tables);
}

} // namespace vnt::features
