/*
 * Finds the vertices on the outline of a projected head mesh from a list of edges, each with two
 * faces and two vertices. The EdgeTopology constructor validates the lists, and build() renumbers
 * the vertices and faces in use to compact ranges. After that, silhouette_vertices() takes one
 * projected column per compact vertex, signs each compact face by its winding and collects the
 * ends of edges whose two faces differ in sign. The results are compact positions, not head-model
 * indices.
 */
#include "frx.reproject/include/FRXEdgeFitting.h"

#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <unordered_set>

#include "frx.reproject/include/FRXMorphableModel.h"
#include "vnt/utils/error.hpp"

namespace frx {

namespace {

// Indices must lie in [0, below); -1 passes only with allow_minus_one, as for an edge that has a
// face on one side only. The message counts edges rather than values, so a bad values[7] is
// reported as edge 3.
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
    // The range checks have to come before build(), which indexes its per-face table with these
    // numbers without testing the upper bound.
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
    // Compact position of every head-model vertex that an edge names, −1 for the others; the
    // compact vertices are those in ascending order.
    int largest = -1;
    for (const auto& e : m_edge_vertices) largest = std::max({largest, e[0], e[1]});
    std::vector<int> position_of(std::size_t(largest + 1), -1);
    // Zero is only a mark here, replaced by the compact number in the pass below. Edges {5, 2} and
    // {5, 9} give m_compact_vertices {2, 5, 9} and position_of[5] = 1.
    for (const auto& e : m_edge_vertices) position_of[std::size_t(e[0])] = position_of[std::size_t(e[1])] = 0;
    m_compact_vertices.clear();
    for (std::size_t v = 0; v < position_of.size(); ++v)
        if (position_of[v] == 0) {
            position_of[v] = int(m_compact_vertices.size());
            m_compact_vertices.push_back(int(v));
        }
    // A triangle corner can be a vertex that no edge names, even one beyond the largest named,
    // hence the bounds test.
    const auto position = [&position_of](int v) {
        return v >= 0 && std::size_t(v) < position_of.size() ? position_of[std::size_t(v)] : -1;
    };

    // The faces of edges whose first face is 0 or more, ascending, each mapped to its compact
    // number when all three corners are compact vertices (−1: not listed, −2: listed, dropped).
    std::vector<int> compact_face_of(triangles.size(), -1);
    for (std::size_t e = 0; e < m_edge_faces.size(); ++e)
        if (m_edge_faces[e][0] >= 0)
            for (int f : m_edge_faces[e])
                if (f >= 0) compact_face_of[std::size_t(f)] = -2;
    m_compact_faces.clear();
    for (std::size_t f = 0; f < triangles.size(); ++f) {
        if (compact_face_of[f] != -2) continue;
        const auto& t = triangles[f];
        const int p0 = position(t[0]), p1 = position(t[1]), p2 = position(t[2]);
        if (p0 < 0 || p1 < 0 || p2 < 0) continue; // a corner outside the vertex set
        compact_face_of[f] = int(m_compact_faces.size());
        m_compact_faces.push_back({p0, p1, p2});
    }

    m_compact_edge_faces.clear();
    m_compact_edge_vertices.clear();
    m_compact_edge_faces.reserve(m_edge_faces.size());
    m_compact_edge_vertices.reserve(m_edge_faces.size());
    // An edge stays only if both its faces have a compact number, since the silhouette test
    // compares two signs. Both lists grow together, so entry i of each belongs to the same edge.
    for (std::size_t e = 0; e < m_edge_faces.size(); ++e) {
        const auto [f0, f1] = m_edge_faces[e];
        if (f0 < 0 || f1 < 0) continue;
        const int m0 = compact_face_of[std::size_t(f0)], m1 = compact_face_of[std::size_t(f1)];
        if (m0 < 0 || m1 < 0) continue;
        const int v0 = position(m_edge_vertices[e][0]), v1 = position(m_edge_vertices[e][1]);
        // Holds for each edge, because both its ends were marked when position_of was filled.
        VNT_CHECK(v0 >= 0);
        VNT_CHECK(v1 >= 0);
        m_compact_edge_faces.push_back({m0, m1});
        m_compact_edge_vertices.push_back({v0, v1});
    }
}

std::vector<int> silhouette_vertices(const Eigen::Matrix3Xf& projected, const EdgeTopology& topology) {
    std::vector<int> out;
    silhouette_vertices(projected, topology, out);
    return out;
}

// projected needs its columns in the order of m_compact_vertices. facing is scratch memory inside
// the topology and is overwritten by each call; out is replaced, not appended to.
void silhouette_vertices(const Eigen::Matrix3Xf& projected, const EdgeTopology& topology, std::vector<int>& out) {
    VNT_CHECK(projected.cols() == Eigen::Index(topology.m_compact_vertices.size()));
    auto& facing = topology.m_facing;
    facing.resize(topology.m_compact_faces.size());
    for (std::size_t k = 0; k < facing.size(); ++k) {
        const auto& t = topology.m_compact_faces[k];
        const Eigen::Vector3f a = projected.col(t[0]), b = projected.col(t[1]), c = projected.col(t[2]);
        const float z = (b - a).cross(c - a).z();
        // Corners (0, 0), (1, 0), (0, 1) give 1, and the reverse order gives -1. A face seen
        // edge-on gives 0, which differs from both, so an edge it shares with a turned face counts
        // as silhouette.
        facing[k] = (z > 0) - (z < 0);
    }
    // The set's order (its hash, bucket count and insertion history) decides ties where the fit
    // picks the nearest silhouette vertex, so it stays this set; its buckets and nodes come from a
    // buffer of the calling thread that each call starts over (beyond it, from the heap).
    thread_local std::vector<std::byte> arena(16384);
    // Has to be declared before the set, so that it is destroyed after it: the set still returns
    // its nodes to this resource while being destroyed.
    std::pmr::monotonic_buffer_resource memory(arena.data(), arena.size());
    std::pmr::unordered_set<int> set(300, &memory);
    for (std::size_t i = 0; i < topology.m_compact_edge_faces.size(); ++i) {
        const auto [f0, f1] = topology.m_compact_edge_faces[i];
        if (facing[std::size_t(f0)] != facing[std::size_t(f1)]) {
            set.insert(topology.m_compact_edge_vertices[i][0]);
            set.insert(topology.m_compact_edge_vertices[i][1]);
        }
    }
    // Copies the positions out before the set and its memory go away. A vertex appears once,
    // however many silhouette edges meet there.
    out.assign(set.begin(), set.end());
}

} // namespace frx
