#pragma once
// Face pictures drawn in the frame and read by the mesh morphs' vertex stage, worked out on the CPU
// instead: a picture drawn in the frame makes the draw that samples it in its vertex stage wait until
// the rasterizer has drawn everything queued before it, and a picture drawn once still costs a read
// at every vertex of every frame; a vertex buffer filled on the CPU does neither.
//
// Both pictures are a mesh drawn at its texture coordinates over a square picture, each texel
// whose centre a triangle covers (the last such triangle of the draw) holding the value there, every
// other texel the clear; a coordinate reads its four nearest texels (edges clamped) weighted by where
// it lies between their centres (texture_space_reads).
//   - face_deformation_stream: the tracked face's deformation, as the face's fisheye auto-morph pass
//     stores it in its 256 x 256 RGBA8 picture from the face mesh's positions: 0.5 + deformation /
//     128 of the point there rounded to 8 bits, clear mid-grey (128). Made once from the face mesh's
//     static stream (rest positions, texture coordinates), its triangles and the coordinates to read;
//     fill runs every frame.
//   - static_positions_at: the head model's rest positions, as the static-position pass stores them
//     once in its 512 x 512 RGBA16F picture from the static-position mesh: the position cut to a
//     16-bit float (towards zero, as llvmpipe stores it), clear zero; llvmpipe's linear read of it
//     comes back cut to a 16-bit float as well.
// Plain data and functions; one thread at a time.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vnt {

// Which triangle covers each texel that a set of linear reads of a square picture uses, the picture
// drawn from a mesh laid out at its texture coordinates as llvmpipe draws it (window positions on
// its grid of 1/256 pixel, a texel centre on an edge belonging to one side only).
class texture_space_reads {
public:
    // A texel a read uses: the triangle covering its centre (three vertices and their weights at the
    // centre); no triangle: the clear value.
    struct texel {
        std::array<uint32_t, 3> vertices{0, 0, 0};
        std::array<float, 3> weights{0.f, 0.f, 0.f};
        bool covered = false;
    };
    struct read {
        std::array<uint32_t, 4> texels{}; // (x0, y0), (x1, y0), (x0, y1), (x1, y1) in texels()
        float fx = 0.f, fy = 0.f;
    };

    // `uvs` two floats a vertex (the vertex stage's texture coordinate), `triangles` three vertex
    // indices a triangle in draw order (a trailing partial triangle and triangles with an index past
    // the vertices are left out), `reads` the texture coordinates to read, two floats each.
    texture_space_reads(int side, std::span<const float> uvs, std::span<const uint32_t> triangles,
                        std::span<const float> reads);

    const std::vector<texel>& texels() const { return m_texels; }
    const std::vector<read>& reads() const { return m_reads; }

    // The linear read `r` of a picture whose texels (in texels() order) hold `values`.
    template <typename Value>
    static float linear(const read& r, const Value& value) {
        const float a = value(r.texels[0]), b = value(r.texels[1]);
        const float d = value(r.texels[2]), e = value(r.texels[3]);
        const float low = a + (b - a) * r.fx, high = d + (e - d) * r.fx;
        return low + (high - low) * r.fy;
    }

private:
    std::vector<texel> m_texels;
    std::vector<read> m_reads;
};

class face_deformation_stream {
public:
    // The picture's side in texels.
    static constexpr int side = 256;

    // `rest` holds three floats a face-mesh vertex, `uvs` two 16-bit normalized values a vertex
    // (65535 stands for 1), `triangles` three vertex indices a triangle in draw order; `reads` the
    // texture coordinates to read, two 16-bit normalized values each.
    face_deformation_stream(std::span<const float> rest, std::span<const uint16_t> uvs,
                            std::span<const uint32_t> triangles, std::span<const uint16_t> reads);

    std::size_t face_vertices() const { return m_rest.size() / 3; }
    std::size_t reads() const { return m_picture.reads().size(); }

    // Writes, for each read, the three channels the picture would give there (each 0.5 +
    // deformation / 128, in 1/255 steps before the linear read) from the face mesh's tracked
    // positions (three floats a vertex); false, writing nothing, when `positions` holds fewer
    // vertices than the face mesh or `out` fewer than 3 x reads() floats.
    bool fill(std::span<const float> positions, std::span<float> out);

private:
    std::vector<float> m_rest;
    texture_space_reads m_picture;
    std::vector<std::array<uint8_t, 3>> m_values; // by texel, this frame
};

// The static-position picture's side in texels.
constexpr int static_position_side = 512;

// The three channels a linear read of the static-position picture gives at each of `reads` (two
// 16-bit normalized values each), the picture drawn from the static-position mesh: `positions`
// three floats a vertex, `uvs` two floats a vertex, `triangles` three vertex indices a triangle in
// draw order.
std::vector<float> static_positions_at(std::span<const float> positions, std::span<const float> uvs,
                                       std::span<const uint32_t> triangles, std::span<const uint16_t> reads);

} // namespace vnt
