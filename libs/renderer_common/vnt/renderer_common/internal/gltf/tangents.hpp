#pragma once
// Tangent-space generation for triangle meshes, our own in place of the mikktspace kit and with its
// interface: the caller describes faces of three corners through callbacks, and receives one unit
// tangent and a handedness sign (+1 or -1) per corner, faces in order, corners 0, 1, 2 within a face.
// Each corner also names its vertex: corners of one vertex have that vertex's attributes, which are
// read once per vertex.
//
// Corners that share position, normal, texture coordinate and handedness share one tangent: the
// sum of their faces' tangents (no angular split), made orthogonal to the normal. A face's
// handedness is the sign of its texture-space area. A corner whose faces give no usable direction
// (degenerate texture coordinates) still gets a unit tangent orthogonal to its normal. Generation
// fails only on non-finite input. Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace vnt::gltf {

struct tangent_space_source {
    size_t face_count = 0;
    size_t vertex_count = 0;
    // The corner's vertex, below vertex_count; corner is 0, 1 or 2.
    std::function<uint32_t(size_t face, int corner)> vertex;
    // The corner's attributes (those of its vertex).
    std::function<glm::vec3(size_t face, int corner)> position;
    std::function<glm::vec3(size_t face, int corner)> normal;
    std::function<glm::vec2(size_t face, int corner)> uv;
    // Receives every corner's result, in face order.
    std::function<void(const glm::vec3& tangent, float sign, size_t face, int corner)> set_tangent;
};

// False when an input value is not finite (set_tangent is then not called).
bool generate_tangent_space(const tangent_space_source& source);

// The tangent frames of one generation: a frame per group of corners that share a tangent and sign,
// numbered by first corner. A corner of vertex v on face f has the frame
// vertex_frame[2v + face_negative[f]], whose sign is that face's. Kept by the caller to reuse its
// storage.
struct tangent_frames {
    std::vector<glm::vec3> tangents;    // per frame: unit, orthogonal to the normal
    std::vector<uint32_t> vertex_frame; // per vertex and sign (+1, then -1); UINT32_MAX where no corner is
    std::vector<uint8_t> face_negative; // per face: 1 for the sign -1
};

// The same generation over vertex arrays read in place: face f has the vertices
// corner_vertex[3f], [3f + 1] and [3f + 2] (an incomplete last face is ignored), whose attributes
// are positions[v], normals[v] and uvs[v]. Only vertices that a corner names are read. False (and
// `out` unspecified) when a corner's vertex is not below the arrays' length or a value read is not
// finite.
bool generate_tangent_frames(std::span<const uint32_t> corner_vertex, std::span<const glm::vec3> positions,
                             std::span<const glm::vec3> normals, std::span<const glm::vec2> uvs, tangent_frames& out);

} // namespace vnt::gltf
