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
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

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

// A tuple of floats as an exact hash-map key (-0 and +0 are equal).
template <size_t N>
struct float_key {
    std::array<float, N> values;
    bool operator==(const float_key& other) const { return values == other.values; }
};

template <size_t N>
struct float_key_hash {
    size_t operator()(const float_key<N>& k) const {
        uint64_t h = 1469598103934665603ull;
        for (float v : k.values) {
            uint32_t bits;
            const float normalised = v + 0.f;
            std::memcpy(&bits, &normalised, sizeof(bits));
            h = (h ^ bits) * 1099511628211ull;
        }
        // Mix the high bits into the low ones that table positions use.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return size_t(h);
    }
};

// False when an input value is not finite (set_tangent is then not called).
bool generate_tangent_space(const tangent_space_source& source);

} // namespace vnt::gltf
