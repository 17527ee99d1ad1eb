#include "frx.reproject/include/FRXEdgeFitting.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "frx.reproject/include/FRXMorphableModel.h"
#include "vnt/utils/error.hpp"

namespace frx {

namespace {

void check_edges(const std::vector<int32_t>& values, const std::string& source, int below, bool allow_minus_one,
                 const char* what) {
    if (values.size() % 2 != 0)
        VNT_THROW("Head-model file " + source + ": an edge list needs two values per edge, got " +
                  std::to_string(values.size()) + " values");
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int v = values[i];
        if ((v < 0 && !(allow_minus_one && v == -1)) || v >= below)
            VNT_THROW("Head-model file " + source + ": edge " + std::to_string(i / 2) + " has " + what + " " +
                      std::to_string(v) + ", not below " + std::to_string(below) + (allow_minus_one ? " (or -1)" : ""));
    }
}

} // namespace

std::vector<IndexPair> to_index_pairs(const std::vector<int32_t>& flat) {
    std::vector<IndexPair> out(flat.size() / 2);
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = {flat[2 * k], flat[2 * k + 1]};
    return out;
}

EdgeTopology::EdgeTopology(const std::vector<int32_t>& edge_faces, const std::vector<int32_t>& edge_vertices,
                           const std::vector<std::array<int, 3>>& triangles, int vertex_count,
                           const std::string& faces_source, const std::string& vertices_source) {
    check_edges(edge_faces, faces_source, int(triangles.size()), true, "face index");
    check_edges(edge_vertices, vertices_source, vertex_count, false, "vertex index");
    if (edge_faces.size() != edge_vertices.size())
        VNT_THROW("Head-model files " + faces_source + " and " + vertices_source + " list " +
                  std::to_string(edge_faces.size() / 2) + " and " + std::to_string(edge_vertices.size() / 2) +
                  " edges");
    m_edge_faces = to_index_pairs(edge_faces);
    m_edge_vertices = to_index_pairs(edge_vertices);
    build(triangles);
}

EdgeTopology::EdgeTopology(const std::string& faces_path, const std::string& vertices_path,
                           const std::vector<std::array<int, 3>>& triangles, int vertex_count)
    : EdgeTopology(read_int_array(faces_path), read_int_array(vertices_path), triangles, vertex_count, faces_path,
                   vertices_path) {}

void EdgeTopology::build(const std::vector<std::array<int, 3>>& triangles) {
    std::vector<int> vertex_set, face_set;
    for (std::size_t e = 0; e < m_edge_vertices.size(); ++e) {
        vertex_set.push_back(m_edge_vertices[e][0]);
        vertex_set.push_back(m_edge_vertices[e][1]);
        if (m_edge_faces[e][0] >= 0)
            for (int f : m_edge_faces[e])
                if (f >= 0) face_set.push_back(f);
    }
    std::sort(vertex_set.begin(), vertex_set.end());
    vertex_set.erase(std::unique(vertex_set.begin(), vertex_set.end()), vertex_set.end());
    std::sort(face_set.begin(), face_set.end());
    face_set.erase(std::unique(face_set.begin(), face_set.end()), face_set.end());
    m_compact_vertices = vertex_set;

    const auto end = m_compact_vertices.end();
    const auto position = [this](std::vector<int>::const_iterator it) { return int(it - m_compact_vertices.cbegin()); };
    const auto find = [this](int v) {
        const auto it = std::lower_bound(m_compact_vertices.cbegin(), m_compact_vertices.cend(), v);
        return it != m_compact_vertices.cend() && *it == v ? it : m_compact_vertices.cend();
    };
    std::map<int, int> compact_face_of;
    for (int f : face_set) {
        const auto& t = triangles[std::size_t(f)];
        const auto it0 = find(t[0]), it1 = find(t[1]), it2 = find(t[2]);
        if (it0 == end || it1 == end || it2 == end) continue; // a corner outside the vertex set
        compact_face_of[f] = int(m_compact_faces.size());
        m_compact_faces.push_back({position(it0), position(it1), position(it2)});
    }
    for (std::size_t e = 0; e < m_edge_faces.size(); ++e) {
        const auto [f0, f1] = m_edge_faces[e];
        if (f0 < 0) continue;
        const auto m0 = compact_face_of.find(f0), m1 = compact_face_of.find(f1);
        if (m0 == compact_face_of.end() || m1 == compact_face_of.end()) continue;
        const auto it0 = find(m_edge_vertices[e][0]), it1 = find(m_edge_vertices[e][1]);
        VNT_CHECK(it0 != end);
        VNT_CHECK(it1 != end);
        m_compact_edge_faces.push_back({m0->second, m1->second});
        m_compact_edge_vertices.push_back({position(it0), position(it1)});
    }
}

std::vector<int> silhouette_vertices(const Eigen::Matrix3Xf& projected, const EdgeTopology& topology) {
    VNT_CHECK(projected.cols() == Eigen::Index(topology.m_compact_vertices.size()));
    auto& facing = topology.m_facing;
    facing.resize(topology.m_compact_faces.size());
    for (std::size_t k = 0; k < facing.size(); ++k) {
        const auto& t = topology.m_compact_faces[k];
        const Eigen::Vector3f a = projected.col(t[0]), b = projected.col(t[1]), c = projected.col(t[2]);
        const float z = (b - a).cross(c - a).z();
        facing[k] = (z > 0) - (z < 0);
    }
    std::unordered_set<int> set(300);
    for (std::size_t i = 0; i < topology.m_compact_edge_faces.size(); ++i) {
        const auto [f0, f1] = topology.m_compact_edge_faces[i];
        if (facing[std::size_t(f0)] != facing[std::size_t(f1)]) {
            set.insert(topology.m_compact_edge_vertices[i][0]);
            set.insert(topology.m_compact_edge_vertices[i][1]);
        }
    }
    return {set.begin(), set.end()};
}

} // namespace frx
