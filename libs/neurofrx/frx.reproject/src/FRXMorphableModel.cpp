#include "frx.reproject/include/FRXMorphableModel.h"

#include <cstring>
#include <fstream>

#include "frx.reproject/include/FRXLandmarkTables.h"
#include "vnt/utils/error.hpp"

namespace frx {

namespace {

template <typename T>
std::vector<T> read_array(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.good()) VNT_THROW("Cannot read the head-model file " + path + ": in.good()");
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(0, std::ios::beg);
    std::vector<T> out(size / sizeof(T));
    if (!out.empty()) in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * sizeof(T)));
    if (!in.good()) VNT_THROW("Cannot read the head-model file " + path + ": in.good()");
    return out;
}

uint16_t u16_at(const std::vector<uint8_t>& bytes, std::size_t i) {
    return static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

[[noreturn]] void wrong_count(const std::string& file, const std::string& what, std::size_t got) {
    VNT_THROW("Head-model file " + file + ": " + what + ", got " + std::to_string(got));
}

} // namespace

std::vector<float> read_float_array(const std::string& path) { return read_array<float>(path); }
std::vector<int32_t> read_int_array(const std::string& path) { return read_array<int32_t>(path); }

float half_to_float(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: normalise
            exponent = 113;
            while (!(mantissa & 0x400u)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

std::vector<float> widen_half_array(const std::vector<uint8_t>& bytes) {
    // Every half pattern once (256 KiB), built on first use.
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (uint32_t h = 0; h < 65536; ++h) t[h] = half_to_float(uint16_t(h));
        return t;
    }();
    std::vector<float> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = table[u16_at(bytes, i)];
    return out;
}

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

void MorphableModel::init(const std::vector<float>& vertices, const std::vector<float>& means,
                          const std::vector<float>& blendshapes, const std::vector<int32_t>& triangles,
                          const std::vector<float>& uvs, const ModelSources& sources) {
    if (vertices.empty() || vertices.size() % 3 != 0)
        wrong_count(sources.vertices, "expected x, y, z per vertex", vertices.size());
    const std::size_t n3 = vertices.size(), v = n3 / 3;
    if (means.size() != n3) wrong_count(sources.means, "expected " + std::to_string(n3) + " values", means.size());
    if (blendshapes.size() != n3 * shape_components)
        wrong_count(sources.blendshapes,
                    "expected " + std::to_string(shape_components) + " components of " + std::to_string(n3) +
                        " values (" + std::to_string(n3 * shape_components) + ")",
                    blendshapes.size());
    if (uvs.size() != 2 * v) wrong_count(sources.uvs, "expected " + std::to_string(2 * v) + " values", uvs.size());
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3)
        for (std::size_t k = 0; k < 3; ++k)
            if (triangles[i + k] < 0 || std::size_t(triangles[i + k]) >= v)
                VNT_THROW("Head-model file " + sources.triangles + ": triangle " + std::to_string(i / 3) +
                          " has vertex index " + std::to_string(triangles[i + k]) + ", not below " + std::to_string(v));

    m_triangles.resize(triangles.size() / 3);
    for (std::size_t t = 0; t < m_triangles.size(); ++t)
        m_triangles[t] = {triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]};
    m_uvs.resize(v);
    for (std::size_t i = 0; i < v; ++i) m_uvs[i] = {uvs[2 * i], uvs[2 * i + 1]};

    m_mean.resize(Eigen::Index(n3));
    for (std::size_t i = 0; i < n3; ++i) m_mean[Eigen::Index(i)] = vertices[i] + means[i];
    m_basis = Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, shape_components>>(
        blendshapes.data(), Eigen::Index(n3), shape_components);
    m_landmarks.assign(::frx::landmark_vertices.begin(), ::frx::landmark_vertices.end());
    for (int l : m_landmarks)
        if (std::size_t(l) >= v)
            VNT_THROW("Head-model file " + sources.vertices + ": " + std::to_string(v) +
                      " vertices, too few for landmark vertex " + std::to_string(l));

    const auto n = Eigen::Index(v);
    m_points.X = m_mean(Eigen::seqN(0, n, 3));
    m_points.Y = m_mean(Eigen::seqN(1, n, 3));
    m_points.Z = m_mean(Eigen::seqN(2, n, 3));
    m_points.BX = m_basis(Eigen::seqN(0, n, 3), Eigen::all);
    m_points.BY = m_basis(Eigen::seqN(1, n, 3), Eigen::all);
}

void MorphableModel::mesh(const ShapeVector& c, std::vector<float>& out) const {
    out.resize(std::size_t(m_mean.size()));
    Eigen::Map<Eigen::VectorXf>(out.data(), m_mean.size()).noalias() = m_mean + m_basis * c;
}

std::vector<float> MorphableModel::mesh(const ShapeVector& c) const {
    // Starts as the mean shape (no zero fill), then gains the shape offsets.
    std::vector<float> out(m_mean.data(), m_mean.data() + m_mean.size());
    Eigen::Map<Eigen::VectorXf>(out.data(), m_mean.size()).noalias() += m_basis * c;
    return out;
}

const std::vector<Eigen::Vector3f>& MorphableModel::vertex_normals() const {
    std::call_once(m_normals->once, [this] {
        std::vector<Eigen::Vector3f> normals(std::size_t(vertex_count()), Eigen::Vector3f::Zero());
        const auto at = [this](int i) { return Eigen::Vector3f(m_points.X[i], m_points.Y[i], m_points.Z[i]); };
        for (const auto& t : m_triangles) {
            const Eigen::Vector3f a = at(t[0]), b = at(t[1]), c = at(t[2]);
            const Eigen::Vector3f n = (b - a).cross(c - a).normalized();
            for (int k : t) normals[std::size_t(k)] += n;
        }
        for (auto& n : normals) n.normalize();
        m_normals->normals = std::move(normals);
    });
    return m_normals->normals;
}

} // namespace frx
