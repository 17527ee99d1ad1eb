#pragma once
// Edge fitting: the edge topology of the head mesh (edges with their two faces and two vertices,
// from the model's edge files) turned into a compact sub-mesh, and the silhouette of that sub-mesh
// in a projected pose: the vertices of edges whose two faces turn opposite ways towards the camera.
// The landmark solver slides the jaw-contour landmarks onto it.
//
// Our edge files name the interior edges of the cheek and jaw band, so the silhouette lies there.
// A topology is built once and only its facing buffer changes afterwards: silhouette queries on one
// topology must not run at the same time (its fitting object is used by one thread at a time).
#include <Eigen/Core>

#include <array>
#include <string>
#include <vector>

namespace frx {

using IndexPair = std::array<int, 2>;

// Element 2k and 2k + 1 form pair k; a trailing odd element is dropped.
std::vector<IndexPair> to_index_pairs(const std::vector<int32_t>& flat);

class EdgeTopology {
public:
    // Engine errors (naming the file and the count) unless both lists have even length, every vertex
    // index lies in 0..vertex_count−1 and every face index in 0..(triangle count)−1 or is −1. An edge
    // whose first face is −1 adds its vertices but is never kept; a −1 second face drops the edge.
    EdgeTopology(const std::vector<int32_t>& edge_faces, const std::vector<int32_t>& edge_vertices,
                 const std::vector<std::array<int, 3>>& triangles, int vertex_count,
                 const std::string& faces_source = "/edgetopology1.ef",
                 const std::string& vertices_source = "/edgetopology1.ev");
    // From the folder form's raw integer files.
    EdgeTopology(const std::string& faces_path, const std::string& vertices_path,
                 const std::vector<std::array<int, 3>>& triangles, int vertex_count);

    const std::vector<IndexPair>& edge_faces() const { return m_edge_faces; }
    const std::vector<IndexPair>& edge_vertices() const { return m_edge_vertices; }
    const std::vector<IndexPair>& compact_edge_faces() const { return m_compact_edge_faces; }
    const std::vector<IndexPair>& compact_edge_vertices() const { return m_compact_edge_vertices; }
    const std::vector<std::array<int, 3>>& compact_faces() const { return m_compact_faces; }
    // Model vertex indices of the compact mesh, ascending.
    const std::vector<int>& compact_vertices() const { return m_compact_vertices; }

private:
    friend std::vector<int> silhouette_vertices(const Eigen::Matrix3Xf& projected, const EdgeTopology& topology);
    friend void silhouette_vertices(const Eigen::Matrix3Xf& projected, const EdgeTopology& topology,
                                    std::vector<int>& out);
    void build(const std::vector<std::array<int, 3>>& triangles);

    std::vector<IndexPair> m_edge_faces, m_edge_vertices;
    std::vector<IndexPair> m_compact_edge_faces, m_compact_edge_vertices;
    std::vector<std::array<int, 3>> m_compact_faces;
    std::vector<int> m_compact_vertices;
    mutable std::vector<int> m_facing;
};

// The compact vertex positions on the silhouette, each once. `projected` column k is compact vertex
// k: pixel x, pixel y and the third homogeneous coordinate.
std::vector<int> silhouette_vertices(const Eigen::Matrix3Xf& projected, const EdgeTopology& topology);
// The same into `out` (its memory kept).
void silhouette_vertices(const Eigen::Matrix3Xf& projected, const EdgeTopology& topology, std::vector<int>& out);

} // namespace frx
