// Geometry packing: every primitive into one skinned-mesh geometry grouped by material (opaque
// sub-geometries first), joint slots mapped to bone indices, and the morph-target offsets as a
// half-float KTX 1 array texture whose texel order follows the vertex order.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fxr/float_to_half.hpp"
#include "vnt/renderer_common/internal/gltf/steps.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::gltf {

// Keeps only the fractional part, so coordinates repeat: -0.25 becomes 0.75 and packs to 49151,
// and 2.0 packs to 0.
uint16_t pack_uv(float u) {
    // Exactly 1 is kept as the far edge of the texture. Without this case it would wrap to 0 and
    // stretch the whole image backwards across the triangle.
    if (u == 1.f) return 65535;
    const float f = u - std::floor(u);
    // NaN and infinity both end up as NaN in f, and converting that to an integer is undefined.
    if (!std::isfinite(f)) return 0;
    return static_cast<uint16_t>(static_cast<int>(f * 65535.f + 0.5f));
}

uint8_t pack_weight(float w) {
    if (!(w > 0.f)) return 0; // negative and NaN
    return static_cast<uint8_t>(static_cast<int>(std::min(w, 1.f) * 255.f + 0.5f));
}

// The four bytes sum to 255 for finite weights, because the first is not rounded itself but
// receives what the other three leave. Weights 0.5, 0.5, 0, 0 give 127, 128, 0, 0. Four zero
// weights give 255, 0, 0, 0, which ties the vertex wholly to its first joint.
std::array<uint8_t, 4> pack_weights(const glm::vec4& w) {
    glm::vec4 weights = w;
    const float sum = std::max(w.x, 0.f) + std::max(w.y, 0.f) + std::max(w.z, 0.f) + std::max(w.w, 0.f);
    // Only sums above 1 are scaled down. A smaller sum is left as it is, and its shortfall goes to
    // the first weight below.
    if (sum > 1.f && std::isfinite(sum)) weights /= sum;
    std::array<int, 3> rest{pack_weight(weights.y), pack_weight(weights.z), pack_weight(weights.w)};
    // Rounding may still lift the three above 255: take the excess from the largest.
    const int excess = rest[0] + rest[1] + rest[2] - 255;
    // For weights 0, 0.5, 0.5, 0 both halves round up to 128 and make 256. The excess of 1 comes
    // off the first of them, and the first weight ends at 0 instead of wrapping around.
    if (excess > 0) *std::max_element(rest.begin(), rest.end()) -= excess;
    return {uint8_t(255 - rest[0] - rest[1] - rest[2]), uint8_t(rest[0]), uint8_t(rest[1]), uint8_t(rest[2])};
}

namespace {

// Cut-out materials with the mode "mask" count as opaque here, while transmission counts as
// transparent whatever its alpha mode says.
bool transparent(const material& m) { return m.alpha_mode == "alpha" || m.workflow == transmission; }

// Writes the low byte first by shifting, so the file comes out little-endian on any host.
void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    out.insert(out.end(), bytes, bytes + 4);
}

// Eight bytes, one RGBA16F texel: three half floats, low byte first, and a zero fourth channel.
void append_half4(std::vector<uint8_t>& out, const glm::vec3& v) {
    const uint16_t halves[4] = {float_to_half(v.x), float_to_half(v.y), float_to_half(v.z), 0};
    for (uint16_t h : halves) {
        out.push_back(uint8_t(h));
        out.push_back(uint8_t(h >> 8));
    }
}

} // namespace

std::pair<skm::geometry, blend_shapes_texture> build_geometry(const std::vector<mesh>& meshes,
                                                              const std::vector<joint>& joints,
                                                              const std::vector<skin>& skins,
                                                              const std::vector<material>& materials) {
    // Per skin: joint slot -> position in the joint list.
    std::vector<std::vector<uint8_t>> bone_of_slot(skins.size());
    for (size_t s = 0; s < skins.size(); ++s)
        for (const auto& node : skins[s].joints) {
            const auto it = std::find_if(joints.begin(), joints.end(), [&](const joint& j) { return j.node == node; });
            // The position must be below 256 before it is narrowed to the 8-bit bone index, or a
            // joint would silently alias another one.
            VNT_CHECK_MSG(it != joints.end() && it - joints.begin() < int64_t(max_joints), "a skin joint is collected");
            bone_of_slot[s].push_back(uint8_t(it - joints.begin()));
        }

    skm::geometry g;
    std::vector<uint32_t> indices;
    size_t blend_layers = 0;
    size_t vertex_total = 0, index_total = 0;
    for (const auto& m : meshes)
        for (const auto& p : m.primitives)
            if (p.material >= 0 && size_t(p.material) < materials.size()) {
                vertex_total += p.positions.size();
                index_total += p.indices.size();
            }
    // With the total within 32 bits, the base offsets and the rebased indices below fit in
    // uint32_t as well.
    if (vertex_total > size_t(UINT32_MAX)) VNT_THROW("gltf: the model has too many vertices");
    g.vertices_.reserve(vertex_total);
    indices.reserve(index_total);

    // Going material by material puts all triangles of one material next to each other, so a
    // single index range per material is enough. The morph-target pass further down repeats this
    // order of materials, meshes and primitives and must be changed together with it.
    for (size_t mi = 0; mi < materials.size(); ++mi) {
        const uint32_t first = uint32_t(indices.size());
        for (size_t meshi = 0; meshi < meshes.size(); ++meshi) {
            const auto& m = meshes[meshi];
            for (size_t pi = 0; pi < m.primitives.size(); ++pi) {
                const auto& p = m.primitives[pi];
                if (p.material != int32_t(mi)) continue;
                // Comes before the lookup in bone_of_slot, which has one list per skin and is
                // indexed unchecked with the same number.
                checked(skins, m.skin, "skin");
                const auto& slots = bone_of_slot[size_t(m.skin)];
                blend_layers = std::max(blend_layers, p.blend_shapes.size());
                const uint32_t base = uint32_t(g.vertices_.size());
                for (size_t v = 0; v < p.positions.size(); ++v) {
                    skm::vertex out{};
                    out.position_ = {p.positions[v].x, p.positions[v].y, p.positions[v].z};
                    // Normals, tangents, uvs, joints and weights are read without a size check, so
                    // each must already hold one entry per position.
                    out.normal_ = skm::pack_normal(p.normals[v]);
                    out.tangent_ = skm::pack_tangent(glm::vec3(p.tangents[v]), p.tangents[v].w);
                    out.uv_ = {pack_uv(p.uvs[v].x), pack_uv(p.uvs[v].y)};
                    for (int k = 0; k < 4; ++k) {
                        const uint16_t slot = p.joints[v][k];
                        // All four slots are checked, even those whose weight is zero, because
                        // each is used to index the skin's list.
                        if (slot >= slots.size())
                            VNT_THROW("gltf: mesh " + std::to_string(meshi) + " primitive " + std::to_string(pi) +
                                      " names joint slot " + std::to_string(slot) + " of a skin with " +
                                      std::to_string(slots.size()) + " joints");
                        out.bone_indices_[size_t(k)] = slots[slot];
                    }
                    out.bone_weights_ = pack_weights(p.weights[v]);
                    g.vertices_.push_back(out);
                }
                // Indices count from the primitive's own first vertex, so they are shifted to
                // where that vertex landed in the shared list.
                for (uint32_t i : p.indices) indices.push_back(i + base);
            }
        }
        // A material without primitives still gets an entry, with an index count of 0, so entry
        // and material numbers agree until the reordering below. The stored material number keeps
        // the link after that.
        g.sub_geometries_.push_back({first, uint32_t(indices.size()) - first, uint32_t(mi)});
        g.sub_geometry_names_.push_back(materials[mi].name);
    }

    // Opaque sub-geometries first; the material list, vertices and indices keep their order.
    size_t i = 0;
    while (i < materials.size() && !transparent(materials[i])) ++i;
    // Position i is the first transparent entry, and each opaque one found later is swapped into
    // it. Materials T0, O1, O2 become O1, T0, O2 and then O1, O2, T0. Opaque entries keep their
    // relative order, transparent ones may not. Testing materials[j] is valid because earlier
    // swaps touch only positions before j.
    for (size_t j = i + 1; j < materials.size(); ++j)
        if (!transparent(materials[j])) {
            std::swap(g.sub_geometry_names_[i], g.sub_geometry_names_[j]);
            std::swap(g.sub_geometries_[i], g.sub_geometries_[j]);
            ++i;
        }
    g.bones_size_ = uint32_t(joints.size());

    blend_shapes_texture texture;
    if (blend_layers > 0) {
        // W rows of 64 RGBA16F texels per layer; vertex v owns texels 2v (position) and 2v + 1 (normal).
        const size_t vertices = g.vertices_.size();
        // A row of 64 texels holds 32 vertices at two texels each, rounded up: 33 vertices need 2
        // rows.
        const size_t rows = (vertices + 31) / 32;
        // 64 texels of 8 bytes make 512 bytes per row.
        const size_t layer_bytes = rows * 512;
        // The 68 extra bytes are the 12-byte identifier, thirteen 32-bit header fields and the
        // 32-bit image size.
        const size_t total = layer_bytes * blend_layers + 68;
        auto& ktx = texture.ktx_data;
        ktx.reserve(total);
        static constexpr uint8_t identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31,
                                                   0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
        ktx.insert(ktx.end(), identifier, identifier + 12);
        for (uint32_t v : {0x04030201u, 5131u, 2u, 6408u, 34842u, 6408u, 64u, uint32_t(rows), 0u,
                           uint32_t(blend_layers), 1u, 1u, 0u})
            append_u32(ktx, v);
        // imageSize covers every layer of the array, as KTX 1 defines it for array textures.
        append_u32(ktx, uint32_t(layer_bytes * blend_layers));
        for (size_t b = 0; b < blend_layers; ++b) {
            // Same visiting order as the vertex packing above, so the running write position
            // matches the vertex number. Reordering the sub-geometries does not disturb this,
            // since it leaves the vertices in place.
            for (size_t mi = 0; mi < materials.size(); ++mi)
                for (const auto& m : meshes)
                    for (const auto& p : m.primitives) {
                        if (p.material != int32_t(mi)) continue;
                        if (p.blend_shapes.size() > b) {
                            const auto& shape = p.blend_shapes[b];
                            // A list of another length would shift the offsets of every later
                            // vertex in the layer.
                            VNT_CHECK(shape.positions.size() == p.positions.size());
                            VNT_CHECK(shape.normals.size() == p.positions.size());
                            for (size_t v = 0; v < p.positions.size(); ++v) {
                                append_half4(ktx, shape.positions[v]);
                                append_half4(ktx, shape.normals[v]);
                            }
                        } else {
                            // A primitive with fewer morph targets still takes up its 16 bytes per
                            // vertex, filled with zeros, which read as no offset.
                            ktx.insert(ktx.end(), p.positions.size() * 16, 0);
                        }
                    }
            // Fills the last row so that each layer has its full size: with 33 vertices, 128 - 66
            // = 62 texels or 496 bytes.
            ktx.insert(ktx.end(), (64 * rows - 2 * vertices) * 8, 0);
        }
        VNT_CHECK(ktx.size() == total);
    }

    // Only one of the two index lists is filled. Narrowing to 16 bits relies on the indices being
    // smaller than the vertex count.
    if (g.vertices_.size() <= skm::max_vertices_for_16bit_indices) {
        g.indices16_.assign(indices.begin(), indices.end());
    } else {
        g.indices32_ = std::move(indices);
    }
    return {std::move(g), std::move(texture)};
}

} // namespace vnt::gltf
