#pragma once
// The tracked face's deformation at given face texture coordinates, worked out on the CPU from the
// face mesh's positions as the face's fisheye auto-morph pass stores it and a linear read of that
// 256 x 256 RGBA8 picture gives it back: each texel whose centre a face-mesh triangle covers (laid out
// at its texture coordinates, the last such triangle of the draw) holds 0.5 + deformation / 128 of
// the point there rounded to 8 bits, every other texel the mid-grey clear (128), and a coordinate
// reads its four nearest texels (edges clamped) weighted by where it lies between their centres.
//
// A mesh morph's vertex stage then reads the same values from a per-frame vertex stream instead of
// from the picture: a picture drawn in the frame makes the draw that samples it in its vertex stage
// wait until the rasterizer has drawn everything queued before it, a vertex buffer filled on the CPU
// does not.
//
// Made once from the face mesh's static stream (rest positions, texture coordinates), its triangles
// and the coordinates to read; fill runs every frame. Plain data; one thread at a time.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vnt {

class face_deformation_stream {
public:
    // The picture's side in texels.
    static constexpr int side = 256;

    // `rest` holds three floats a face-mesh vertex, `uvs` two 16-bit normalized values a vertex
    // (65535 stands for 1), `triangles` three vertex indices a triangle in draw order (a trailing
    // partial triangle and triangles with an index past the vertices are left out); `reads` the
    // texture coordinates to read, two 16-bit normalized values each.
    face_deformation_stream(std::span<const float> rest, std::span<const uint16_t> uvs,
                            std::span<const uint32_t> triangles, std::span<const uint16_t> reads);

    std::size_t face_vertices() const { return m_rest.size() / 3; }
    std::size_t reads() const { return m_reads.size(); }

    // Writes, for each read, the three channels the picture would give there (each 0.5 +
    // deformation / 128, in 1/255 steps before the linear read) from the face mesh's tracked
    // positions (three floats a vertex); false, writing nothing, when `positions` holds fewer
    // vertices than the face mesh or `out` fewer than 3 x reads() floats.
    bool fill(std::span<const float> positions, std::span<float> out);

private:
    // A texel a read uses: the triangle covering its centre (three vertices and their weights at the
    // centre); no triangle: the clear value.
    struct texel {
        std::array<uint32_t, 3> vertices{0, 0, 0};
        std::array<float, 3> weights{0.f, 0.f, 0.f};
        bool covered = false;
    };
    struct read {
        std::array<uint32_t, 4> texels{}; // (x0, y0), (x1, y0), (x0, y1), (x1, y1) in m_texels
        float fx = 0.f, fy = 0.f;
    };

    std::vector<float> m_rest;
    std::vector<texel> m_texels;
    std::vector<read> m_reads;
    std::vector<std::array<uint8_t, 3>> m_values; // by texel, this frame
};

} // namespace vnt
