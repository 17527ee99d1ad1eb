/*
 * Builds a linear head model, a mean shape plus weighted shape components, and evaluates it into
 * vertex positions and normals. Input comes as float arrays, as files of them, or in a packed form
 * with 16-bit halves and integers that is widened here, with vector instructions where the
 * processor has them. Either way check_and_size runs first, because the filling loops after it
 * index without bounds checks, and finish runs last, because it reads the completed mean.
 * Components are stored split by axis, one column per component, so that a mesh is three matrix
 * products added to the mean. Normals are worked out on first request and then kept.
 */
#include "frx.reproject/include/FRXMorphableModel.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif
#include <fstream>

#include "frx.reproject/include/FRXLandmarkTables.h"
#include "vnt/utils/error.hpp"

namespace frx {

namespace {

// Loads the file as raw values in the host's byte order. Bytes left over after the last whole T
// are dropped, and an empty file gives an empty vector, which the count checks reject later.
template <typename T>
std::vector<T> read_array(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.good()) VNT_THROW("Cannot read the head-model file " + path + ": in.good()");
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(0, std::ios::beg);
    std::vector<T> out(size / sizeof(T));
    if (!out.empty()) in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * sizeof(T)));
    // Exactly the measured bytes are requested, so a full read does not touch end of file and the
    // stream stays good; a short read sets the fail bits and throws here.
    if (!in.good()) VNT_THROW("Cannot read the head-model file " + path + ": in.good()");
    return out;
}

// Joins two bytes with the low one first, whatever the host's byte order. The caller keeps i below
// bytes.size() / 2.
uint16_t u16_at(const std::vector<uint8_t>& bytes, std::size_t i) {
    return static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

[[noreturn]] void wrong_count(const std::string& file, const std::string& what, std::size_t got) {
    VNT_THROW("Head-model file " + file + ": " + what + ", got " + std::to_string(got));
}

} // namespace

std::vector<float> read_float_array(const std::string& path) { return read_array<float>(path); }
std::vector<int32_t> read_int_array(const std::string& path) { return read_array<int32_t>(path); }

// Rebuilds the 32-bit pattern from the sign, 5-bit exponent and 10-bit mantissa of a half. Every
// half value fits a float exactly, so nothing is rounded.
float half_to_float(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: normalise
            // Shifts until the leading one reaches bit 10, lowering the exponent each time, then
            // masks that bit off because a float implies it. For 0x0001, ten shifts take the
            // exponent from 113 to 103, which is 2^(103-127) = 2^-24.
            exponent = 113;
            while (!(mantissa & 0x400u)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
        }
    } else if (exponent == 31) {
        // Infinity has a zero mantissa; a NaN keeps its nonzero mantissa bits and so remains a
        // NaN.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        // The exponent bias goes from 15 to 127, hence 112. For 0x3C00 the exponent 15 becomes 127
        // and the result is 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

namespace {

// Every half pattern once (256 KiB), built on first use.
const float* half_table() {
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (uint32_t h = 0; h < 65536; ++h) t[h] = half_to_float(uint16_t(h));
        return t;
    }();
    return table.data();
}

// A 16-bit index cannot leave the 65536-entry table, so no range check is needed.
void widen_halves_by_table(const uint8_t* bytes, std::size_t count, float* out) {
    const float* table = half_table();
    for (std::size_t i = 0; i < count; ++i) out[i] = table[uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8))];
}

#if defined(__x86_64__)
// Call this after has_f16c has returned true, since other processors lack the instruction. Whole
// groups of eight are converted with unaligned loads; the table handles the last zero to seven, so
// no load runs past the input.
__attribute__((target("avx,f16c"))) void widen_halves_f16c(const uint8_t* bytes, std::size_t count, float* out) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
    }
    widen_halves_by_table(bytes + 2 * i, count - i, out + i);
}

bool has_f16c() {
    // F16C from CPUID leaf 1 (ECX bit 29): not every compiler's __builtin_cpu_supports knows "f16c".
    static const bool yes = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // AVX is tested too, because the conversion writes 256-bit registers.
        return __builtin_cpu_supports("avx") && __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1u << 29)) != 0;
    }();
    return yes;
}
#endif

#if defined(__x86_64__)
// `count` vertices of x, y, z halves split into three float arrays, eight vertices (three 256-bit
// conversions) at a time: each output lane comes from a distinct lane of one of the three, so two
// blends and one permutation make each axis.
__attribute__((target("avx2,f16c"))) void split_halves_avx2(const uint8_t* bytes, std::size_t count, float* x, float* y,
                                                            float* z) {
    // The blends leave each axis complete but out of order, and these index lists restore it. For
    // x the blended lanes hold vertices 0, 3, 6, 1, 4, 7, 2, 5; picking lanes 0, 3, 6, 1, 4, 7, 2,
    // 5 gives 0 to 7. Masks and orders belong together: changing one without the other mixes up
    // vertices.
    const __m256i x_order = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i y_order = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i z_order = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // A vertex takes six bytes, so eight vertices are 48 bytes, read as three loads of 16.
        const uint8_t* at = bytes + 6 * i;
        const __m256 a = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
        const __m256 b = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)));
        const __m256 c = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32)));
        _mm256_storeu_ps(x + i,
                         _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24), x_order));
        _mm256_storeu_ps(y + i,
                         _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49), y_order));
        _mm256_storeu_ps(z + i,
                         _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92), z_order));
    }
    const float* table = half_table();
    const auto half = [bytes, table](std::size_t k) { return table[uint16_t(bytes[2 * k] | (bytes[2 * k + 1] << 8))]; };
    // The last zero to seven vertices go one at a time, as a full load could read past the end.
    for (; i < count; ++i) {
        x[i] = half(3 * i);
        y[i] = half(3 * i + 1);
        z[i] = half(3 * i + 2);
    }
}

bool has_avx2_f16c() {
    static const bool yes = has_f16c() && __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Throws on the first index outside 0 to v - 1, so later code can use triangle indices directly.
// One or two values after the last full triple are skipped, matching the size() / 3 used when the
// triangles are stored.
template <typename Index>
void check_triangles(const Index* triangles, std::size_t count, std::size_t v, const std::string& source) {
    for (std::size_t i = 0; i + 2 < count; i += 3)
        for (std::size_t k = 0; k < 3; ++k)
            if (triangles[i + k] < 0 || std::size_t(triangles[i + k]) >= v)
                VNT_THROW("Head-model file " + source + ": triangle " + std::to_string(i / 3) + " has vertex index " +
                          std::to_string(triangles[i + k]) + ", not below " + std::to_string(v));
}

} // namespace

// Picks the method at run time, so one x86-64 build also works on processors without F16C. The
// input must hold 2 * count bytes and out must have room for count floats.
void widen_halves(const uint8_t* bytes, std::size_t count, float* out) {
#if defined(__x86_64__)
    if (has_f16c()) return widen_halves_f16c(bytes, count, out);
#endif
    widen_halves_by_table(bytes, count, out);
}

// An odd last byte is ignored: five bytes give two values.
std::vector<float> widen_half_array(const std::vector<uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / 2);
    widen_halves(bytes.data(), out.size(), out.data());
    return out;
}

// The cast to int16_t keeps the sign: bytes FF FF become -1 here, but 65535 in widen_uint16_array.
std::vector<int32_t> widen_int16_array(const std::vector<uint8_t>& bytes) {
    std::vector<int32_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(u16_at(bytes, i));
    return out;
}

std::vector<int32_t> widen_uint16_array(const std::vector<uint8_t>& bytes) {
    std::vector<int32_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = u16_at(bytes, i);
    return out;
}

MorphableModel::MorphableModel(const std::vector<float>& vertices, const std::vector<float>& means,
                               const std::vector<float>& blendshapes, bool landmarks_86,
                               const std::vector<int32_t>& triangles, const std::vector<float>& uvs,
                               const ModelSources& sources) {
    if (landmarks_86) VNT_THROW("The head model has no 86-landmark table");
    init(vertices, means, blendshapes, triangles, uvs, sources);
}

MorphableModel::MorphableModel(const std::string& vertices_path, const std::string& means_path,
                               const std::string& blendshapes_path, const std::string& triangles_path,
                               const std::string& uvs_path) {
    init(read_float_array(vertices_path), read_float_array(means_path), read_float_array(blendshapes_path),
         read_int_array(triangles_path), read_float_array(uvs_path),
         ModelSources{vertices_path, means_path, blendshapes_path, triangles_path, uvs_path});
}

MorphableModel::MorphableModel(const std::vector<float>& vertices, const std::vector<uint8_t>& means_half,
                               const std::vector<uint8_t>& blendshapes_half, const std::vector<uint16_t>& triangles,
                               const std::vector<uint16_t>& uvs, const ModelSources& sources) {
    // The counts are checked before anything is widened, because widen_halves writes n3 floats
    // straight into m_mean, which check_and_size has just sized.
    const std::size_t n3 = vertices.size(), v = n3 / 3;
    check_and_size(n3, means_half.size() / 2, blendshapes_half.size() / 2, uvs.size(), sources);
    check_triangles(triangles.data(), triangles.size(), v, sources.triangles);
    m_triangles.resize(triangles.size() / 3);
    for (std::size_t t = 0; t < m_triangles.size(); ++t)
        m_triangles[t] = {triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]};
    m_uvs.resize(v);
    // Maps the full 16-bit range onto 0 to 1, so 65535 becomes exactly 1.0.
    for (std::size_t i = 0; i < v; ++i) m_uvs[i] = {float(uvs[2 * i]) / 65535.0f, float(uvs[2 * i + 1]) / 65535.0f};
    widen_halves(means_half.data(), n3, m_mean.data());
    // The means are offsets from the base vertices: a vertex value of 1.0 with a mean of 0.25
    // stores 1.25.
    for (std::size_t i = 0; i < n3; ++i) m_mean[Eigen::Index(i)] += vertices[i];
#if defined(__x86_64__)
    if (has_avx2_f16c()) {
        // Component k starts 2 * k * n3 bytes in: with n3 = 12, component 2 starts at byte 48.
        // Writing through col(k).data() relies on each column being contiguous.
        for (Eigen::Index k = 0; k < shape_components; ++k)
            split_halves_avx2(blendshapes_half.data() + 2 * std::size_t(k) * n3, v, m_points.BX.col(k).data(),
                              m_points.BY.col(k).data(), m_bz.col(k).data());
        finish(sources);
        return;
    }
#endif
    std::vector<float> column(n3); // one component at a time, then split by axis
    for (Eigen::Index k = 0; k < shape_components; ++k) {
        widen_halves(blendshapes_half.data() + 2 * std::size_t(k) * n3, n3, column.data());
        set_component(k, column.data());
    }
    finish(sources);
}

// Ties the array lengths to the vertex count, then sizes the storage. Two vertices mean n3 = 6, so
// 6 means, 6 values per component and 4 uvs are required. The triangle count is independent of
// this and is not tested here.
void MorphableModel::check_and_size(std::size_t n3, std::size_t mean_values, std::size_t blend_values,
                                    std::size_t uv_values, const ModelSources& sources) {
    if (n3 == 0 || n3 % 3 != 0) wrong_count(sources.vertices, "expected x, y, z per vertex", n3);
    const std::size_t v = n3 / 3;
    if (mean_values != n3) wrong_count(sources.means, "expected " + std::to_string(n3) + " values", mean_values);
    if (blend_values != n3 * shape_components)
        wrong_count(sources.blendshapes,
                    "expected " + std::to_string(shape_components) + " components of " + std::to_string(n3) +
                        " values (" + std::to_string(n3 * shape_components) + ")",
                    blend_values);
    if (uv_values != 2 * v) wrong_count(sources.uvs, "expected " + std::to_string(2 * v) + " values", uv_values);
    m_mean.resize(Eigen::Index(n3));
    m_points.BX.resize(Eigen::Index(v), shape_components);
    m_points.BY.resize(Eigen::Index(v), shape_components);
    m_bz.resize(Eigen::Index(v), shape_components);
}

// Splits one interleaved component, x, y, z per vertex, into column k of the three axis matrices,
// which must already be sized.
void MorphableModel::set_component(Eigen::Index k, const float* values) {
    float* bx = m_points.BX.col(k).data();
    float* by = m_points.BY.col(k).data();
    float* bz = m_bz.col(k).data();
    for (Eigen::Index i = 0; i < m_bz.rows(); ++i) {
        bx[i] = values[3 * i];
        by[i] = values[3 * i + 1];
        bz[i] = values[3 * i + 2];
    }
}

void MorphableModel::init(const std::vector<float>& vertices, const std::vector<float>& means,
                          const std::vector<float>& blendshapes, const std::vector<int32_t>& triangles,
                          const std::vector<float>& uvs, const ModelSources& sources) {
    const std::size_t n3 = vertices.size(), v = n3 / 3;
    check_and_size(n3, means.size(), blendshapes.size(), uvs.size(), sources);
    check_triangles(triangles.data(), triangles.size(), v, sources.triangles);
    m_triangles.resize(triangles.size() / 3);
    for (std::size_t t = 0; t < m_triangles.size(); ++t)
        m_triangles[t] = {triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]};
    m_uvs.resize(v);
    for (std::size_t i = 0; i < v; ++i) m_uvs[i] = {uvs[2 * i], uvs[2 * i + 1]};
    for (std::size_t i = 0; i < n3; ++i) m_mean[Eigen::Index(i)] = vertices[i] + means[i];
    for (Eigen::Index k = 0; k < shape_components; ++k) set_component(k, blendshapes.data() + std::size_t(k) * n3);
    finish(sources);
}

// Needs m_mean complete. Copies the landmark indices, checks them against the vertex count, and
// splits the mean by axis for the projection code.
void MorphableModel::finish(const ModelSources& sources) {
    const std::size_t v = std::size_t(m_mean.size() / 3);
    m_landmarks.assign(::frx::landmark_vertices.begin(), ::frx::landmark_vertices.end());
    for (int l : m_landmarks)
        if (std::size_t(l) >= v)
            VNT_THROW("Head-model file " + sources.vertices + ": " + std::to_string(v) +
                      " vertices, too few for landmark vertex " + std::to_string(l));

    const auto n = Eigen::Index(v);
    m_points.X.resize(n);
    m_points.Y.resize(n);
    m_points.Z.resize(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        m_points.X[i] = m_mean[3 * i];
        m_points.Y[i] = m_mean[3 * i + 1];
        m_points.Z[i] = m_mean[3 * i + 2];
    }
}

// The caller provides room for three floats per vertex; the length is not checked here.
void MorphableModel::write_mesh(const ShapeVector& c, float* out) const {
    // The offsets by axis (three products over contiguous columns, into per-thread memory kept from
    // call to call), then interleaved onto the mean.
    const Eigen::Index n = m_bz.rows();
    // Per-thread scratch lets this const method run on several threads without sharing a buffer,
    // and resizing to an unchanged size does not allocate.
    thread_local Eigen::Matrix<float, Eigen::Dynamic, 3> offsets;
    offsets.resize(n, 3);
    offsets.col(0).noalias() = m_points.BX * c;
    offsets.col(1).noalias() = m_points.BY * c;
    offsets.col(2).noalias() = m_bz * c;
    const float* mean = m_mean.data();
    const float *ox = offsets.col(0).data(), *oy = offsets.col(1).data(), *oz = offsets.col(2).data();
    for (Eigen::Index i = 0; i < n; ++i) {
        out[3 * i] = mean[3 * i] + ox[i];
        out[3 * i + 1] = mean[3 * i + 1] + oy[i];
        out[3 * i + 2] = mean[3 * i + 2] + oz[i];
    }
}

void MorphableModel::mesh(const ShapeVector& c, std::vector<float>& out) const {
    out.resize(std::size_t(m_mean.size()));
    write_mesh(c, out.data());
}

std::vector<float> MorphableModel::mesh(const ShapeVector& c) const {
    std::vector<float> out;
    mesh(c, out);
    return out;
}

// These are normals of the mean shape and do not follow shape coefficients. call_once makes
// simultaneous first calls wait for one computation.
const std::vector<Eigen::Vector3f>& MorphableModel::vertex_normals() const {
    std::call_once(m_normals->once, [this] {
        std::vector<Eigen::Vector3f> normals(std::size_t(vertex_count()), Eigen::Vector3f::Zero());
        const auto at = [this](int i) { return Eigen::Vector3f(m_points.X[i], m_points.Y[i], m_points.Z[i]); };
        for (const auto& t : m_triangles) {
            const Eigen::Vector3f a = at(t[0]), b = at(t[1]), c = at(t[2]);
            // Unit face normals give each face equal weight whatever its area: (0,0,1) and (0,1,0)
            // meeting at a vertex end as about (0, 0.71, 0.71). The order of the triangle's
            // vertices decides the direction.
            const Eigen::Vector3f n = (b - a).cross(c - a).normalized();
            for (int k : t) normals[std::size_t(k)] += n;
        }
        // A vertex that belongs to no triangle keeps a zero normal, since Eigen leaves a zero
        // vector unchanged.
        for (auto& n : normals) n.normalize();
        m_normals->normals = std::move(normals);
    });
    return m_normals->normals;
}

} // namespace frx
