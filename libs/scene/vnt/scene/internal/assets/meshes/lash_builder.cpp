/*
 * Computes root positions, texture coordinates and length vectors for lashes from fitted face
 * vertices. The full build copies the texture coordinates first, then derives a centre and a
 * direction for each eye and passes them to the strip builder four times. A strip writes only
 * position and length vector, at the output slots its table names, so the four passes fill one
 * shared buffer without touching the coordinates.
 */
#include "vnt/scene/internal/assets/meshes/lash_builder.hpp"

#include <cmath>

#include "vnt/head_model/morph_tables.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::assets {

namespace {

using vec3 = std::array<float, 3>;

vec3 operator+(const vec3& a, const vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
vec3 operator-(const vec3& a, const vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
vec3 operator*(const vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
vec3 cross(const vec3& a, const vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The length is summed in double precision.
vec3 normalize(const vec3& a) {
    const double sum = double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2];
    const auto length = float(std::sqrt(sum));
    return {a[0] / length, a[1] / length, a[2] / length};
}

vec3 face_vertex(std::span<const float> face, std::size_t n) { return {face[3 * n], face[3 * n + 1], face[3 * n + 2]}; }

} // namespace

void build_lash_strip(std::span<const float> face, std::span<const uint16_t> contour,
                      std::span<const std::array<uint16_t, 2>> pairs, std::span<const std::array<float, 2>> weights,
                      const vec3& centre, const vec3& direction, std::span<lash_vertex> out,
                      std::span<const uint16_t> strip_vertices, const lash_tables& tables, float angle_degrees) {
    const double radians = double(angle_degrees) * 3.14159265358979323846 / 180.0;
    const auto s = float(std::sin(radians)), c = float(std::cos(radians));
    for (std::size_t i = 0; i < strip_vertices.size(); ++i) {
        // The pair numbers index the contour, which in turn holds face vertex numbers. Weights
        // (0.25, 0.75) put the root three quarters of the way from e0 to e1.
        const auto [j0, j1] = pairs[i];
        const auto [w0, w1] = weights[i];
        const vec3 e0 = face_vertex(face, contour[j0]), e1 = face_vertex(face, contour[j1]);
        const vec3 p = e0 * w0 + e1 * w1;
        vec3 r = p - centre;
        vec3 t = e0 - e1;
        // Turning t round reverses u but not v, because t enters v twice; the sign therefore
        // decides which way the b offset lifts the vertex.
        if (dot(t, direction) < 0.f) t = t * -1.f;
        vec3 u = cross(r, t);
        // This points against the part of r that is perpendicular to t, so a positive spread moves
        // the vertex towards the centre's side.
        vec3 v = cross(u, t);
        r = normalize(r);
        v = normalize(v);
        u = normalize(u);
        const std::size_t k = strip_vertices[i];
        const float length = tables.length[k], curl = tables.curl[k], spread = tables.spread[k];
        // At 30 degrees, length 2 and curl 1 give a = 1.732 - 0.5 = 1.232 and b = 1 + 0.866 =
        // 1.866.
        const float a = length * c - curl * s;
        const float b = length * s + curl * c;
        out[k].position = p + v * spread + u * b;
        out[k].length_vector = r * a;
    }
}

void build_lashes_vertices(std::span<lash_vertex> out, std::span<const float> face, const lash_tables& tables) {
    VNT_CHECK(out.size() == lash_tables::vertex_count && face.size() >= 3 * (lash_last_face_vertex + 1));
    for (std::size_t k = 0; k < out.size(); ++k) out[k].uv = tables.uv[k];

    const vec3 m = (face_vertex(face, 2932) + face_vertex(face, 2305)) * 0.5f;
    const auto z = float(double(m[2]) - 7.222);
    // Both centres come from the first eye's two vertices: m = (3, 1, 10) gives (3, 1, 2.778) and
    // its mirror (-3, 1, 2.778).
    const vec3 centre_1 = {m[0], m[1], z}, centre_2 = {-m[0], m[1], z};
    vec3 d1 = normalize(face_vertex(face, 2305) - face_vertex(face, 2932));
    vec3 d2 = normalize(face_vertex(face, 375) - face_vertex(face, 1002));

    const auto& pairs = tables.contour_pairs;
    const auto& weights = tables.contour_weights;
    const auto& strips = tables.strip_vertices;
    build_lash_strip(face, lash_contour_1, pairs[0], weights[0], centre_1, d1, out, strips[0], tables, 30.f);
    build_lash_strip(face, lash_contour_2, pairs[0], weights[0], centre_2, d2, out, strips[1], tables, 30.f);
    // Only x changes sign for the last two strips; y and z keep the values used by the first two.
    d1[0] = -d1[0];
    d2[0] = -d2[0];
    build_lash_strip(face, lash_contour_3, pairs[1], weights[1], centre_1, d1, out, strips[2], tables, 25.f);
    build_lash_strip(face, lash_contour_4, pairs[1], weights[1], centre_2, d2, out, strips[3], tables, 25.f);
}

} // namespace vnt::assets
