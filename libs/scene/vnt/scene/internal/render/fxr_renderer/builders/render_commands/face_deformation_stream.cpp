/*
 * Works out on the CPU what linear reads of a picture drawn in texture space would return, without
 * drawing it. texture_space_reads does the geometry once: it notes the texels the reads need and,
 * for those a triangle covers, its vertices and their weights. face_deformation_stream keeps that
 * result beside the rest positions, so that fill() only interpolates position differences, rounds
 * them to 8 bits and blends them per read. static_positions_at builds the same tables for one use
 * and blends positions cut to 16-bit floats instead. Both quantise the texels before blending, as
 * a stored picture would be.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/face_deformation_stream.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vnt {

namespace {

// A texture coordinate as the vertex stage reads a 16-bit normalized value.
float unorm16(uint16_t value) { return float(value) / 65535.f; }

std::vector<float> unorm16(std::span<const uint16_t> values) {
    std::vector<float> out(values.size());
    std::transform(values.begin(), values.end(), out.begin(), [](uint16_t v) { return unorm16(v); });
    return out;
}

// The window position of a point drawn at texture coordinate `uv` over a picture of `side` texels,
// on the rasterizer's grid of 1/256 pixel.
double window(float uv, int side) {
    // The detour through -1..1 in float keeps the rounding of that path, which uv * side alone
    // could miss by a grid step.
    const float ndc = uv * 2.f - 1.f;
    const float x = (ndc + 1.f) * 0.5f * float(side);
    return std::nearbyint(double(x) * 256.0) / 256.0;
}

// `value` as llvmpipe stores it in a 16-bit float target, and as it reads it back: its low mantissa
// bits cut off (towards zero); the positions stay far below the largest value.
float half_precision(float value) {
    // Below 2^-14 a half float has a fixed step of 2^-24, so the cut is made on that grid instead
    // of on the mantissa.
    if (std::abs(value) < 0x1p-14f) return std::trunc(value * 0x1p24f) * 0x1p-24f;
    // Clears 13 of the 23 mantissa bits and leaves 10: 2049 becomes 2048, and -2049 becomes -2048.
    return std::bit_cast<float>(std::bit_cast<uint32_t>(value) & ~0x1FFFu);
}

} // namespace

// The reads are taken first because the triangles are then tested only against texels that got a
// slot.
texture_space_reads::texture_space_reads(int side, std::span<const float> uvs, std::span<const uint32_t> triangles,
                                         std::span<const float> reads) {
    const std::size_t vertices = uvs.size() / 2;
    // The texels the reads use, each once.
    std::vector<int32_t> slot(std::size_t(side) * std::size_t(side), -1);
    // Returns the index in m_texels of a texel, adding it on first use; -1 in slot means not
    // needed so far. Coordinates outside the picture clamp to its edge.
    const auto texel_of = [&](int x, int y) {
        x = std::clamp(x, 0, side - 1);
        y = std::clamp(y, 0, side - 1);
        int32_t& s = slot[std::size_t(y) * std::size_t(side) + std::size_t(x)];
        if (s < 0) {
            s = int32_t(m_texels.size());
            m_texels.emplace_back();
        }
        return uint32_t(s);
    };
    m_reads.reserve(reads.size() / 2);
    for (std::size_t k = 0; k + 1 < reads.size(); k += 2) {
        // Texel centres lie at half coordinates. With side 256, a read at 0.5 gives 127.5: texels
        // 127 and 128, half each. A read at 0 gives -0.5, whose two columns -1 and 0 both clamp to
        // 0.
        const float x = reads[k] * float(side) - 0.5f;
        const float y = reads[k + 1] * float(side) - 0.5f;
        const float x0 = std::floor(x), y0 = std::floor(y);
        read r;
        r.fx = x - x0;
        r.fy = y - y0;
        const int ix = int(x0), iy = int(y0);
        r.texels = {texel_of(ix, iy), texel_of(ix + 1, iy), texel_of(ix, iy + 1), texel_of(ix + 1, iy + 1)};
        m_reads.push_back(r);
    }
    // Every triangle over the texel centres it covers, later triangles over earlier ones. A centre on
    // an edge belongs to one side only (the edge's direction decides), so that the triangles sharing
    // the edge do not both take it.
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
        std::array<uint32_t, 3> v{triangles[t], triangles[t + 1], triangles[t + 2]};
        // Also keeps the vertex indices stored in the texels within the positions that are looked
        // up later.
        if (v[0] >= vertices || v[1] >= vertices || v[2] >= vertices) continue;
        std::array<double, 3> px{}, py{};
        for (int c = 0; c < 3; ++c) {
            px[std::size_t(c)] = window(uvs[2 * std::size_t(v[std::size_t(c)])], side);
            py[std::size_t(c)] = window(uvs[2 * std::size_t(v[std::size_t(c)]) + 1], side);
        }
        double area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
        if (area == 0.0) continue;
        // Makes every triangle wind the same way, which the inside test and the edge rule rely on.
        // The indices swap with the points so that each weight stays with its vertex.
        if (area < 0.0) {
            std::swap(v[1], v[2]);
            std::swap(px[1], px[2]);
            std::swap(py[1], py[2]);
            area = -area;
        }
        // The first and last texels whose centres can lie inside: a span from 10.2 to 12.7 gives
        // ceil(9.7) = 10 to floor(12.2) = 12.
        const int x_from = std::max(0, int(std::ceil(std::min({px[0], px[1], px[2]}) - 0.5)));
        const int x_to = std::min(side - 1, int(std::floor(std::max({px[0], px[1], px[2]}) - 0.5)));
        const int y_from = std::max(0, int(std::ceil(std::min({py[0], py[1], py[2]}) - 0.5)));
        const int y_to = std::min(side - 1, int(std::floor(std::max({py[0], py[1], py[2]}) - 0.5)));
        for (int y = y_from; y <= y_to; ++y) {
            for (int x = x_from; x <= x_to; ++x) {
                const int32_t s = slot[std::size_t(y) * std::size_t(side) + std::size_t(x)];
                if (s < 0) continue;
                const double cx = x + 0.5, cy = y + 0.5;
                std::array<double, 3> e{};
                bool inside = true;
                for (int c = 0; c < 3 && inside; ++c) {
                    // The edge opposite vertex c.
                    const std::size_t a = std::size_t((c + 1) % 3), b = std::size_t((c + 2) % 3);
                    const double dx = px[b] - px[a], dy = py[b] - py[a];
                    e[std::size_t(c)] = dx * (cy - py[a]) - dy * (cx - px[a]);
                    // A centre exactly on an edge counts on the low-x side or a level low-y side
                    // of the triangle, not on the opposite ones. Comparing with 0 is meaningful
                    // because the points lie on the 1/256 grid.
                    inside =
                        e[std::size_t(c)] > 0.0 || (e[std::size_t(c)] == 0.0 && (dy < 0.0 || (dy == 0.0 && dx > 0.0)));
                }
                if (!inside) continue;
                texel& covered = m_texels[std::size_t(s)];
                covered.covered = true;
                covered.vertices = v;
                // Each edge value is twice the area of the part opposite vertex c, so the three
                // weights add up to 1.
                for (std::size_t c = 0; c < 3; ++c) covered.weights[c] = float(e[c] / area);
            }
        }
    }
}

// Only vertices with both a rest position and a coordinate pair are kept: 10 positions and 8 pairs
// leave 8. The initialisers build on each other, so m_rest must be set before m_picture, and
// m_picture before m_values.
face_deformation_stream::face_deformation_stream(std::span<const float> rest, std::span<const uint16_t> uvs,
                                                 std::span<const uint32_t> triangles, std::span<const uint16_t> reads)
    : m_rest(rest.begin(), rest.begin() + std::ptrdiff_t(3 * std::min(rest.size() / 3, uvs.size() / 2))),
      m_picture(side, unorm16(uvs.first(2 * (m_rest.size() / 3))), triangles, unorm16(reads)),
      m_values(m_picture.texels().size()) {}

// Writes three values per read, still encoded in 0..1, and returns false with nothing written when
// either span is too short. m_values is scratch space shared between calls, so one object must not
// be filled from two threads at once.
bool face_deformation_stream::fill(std::span<const float> positions, std::span<float> out) {
    const auto& texels = m_picture.texels();
    const auto& reads = m_picture.reads();
    if (positions.size() < m_rest.size() || out.size() < 3 * reads.size()) return false;
    for (std::size_t k = 0; k < texels.size(); ++k) {
        const texture_space_reads::texel& t = texels[k];
        auto& value = m_values[k];
        if (!t.covered) {
            // The same byte a deformation of 0 gets: 127.5 rounds to the even 128.
            value = {128, 128, 128};
            continue;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            float deformation = 0.f;
            for (std::size_t n = 0; n < 3; ++n) {
                const std::size_t at = 3 * std::size_t(t.vertices[n]) + c;
                deformation += t.weights[n] * (positions[at] - m_rest[at]);
            }
            // Maps -64..64 to 0..1 and clamps what lies beyond: a deformation of 32 gives 0.75,
            // stored as 191.
            const float stored = std::clamp(0.5f + deformation / 128.f, 0.f, 1.f);
            value[c] = uint8_t(std::nearbyint(stored * 255.f));
        }
    }
    for (std::size_t k = 0; k < reads.size(); ++k)
        for (std::size_t c = 0; c < 3; ++c)
            out[3 * k + c] = texture_space_reads::linear(
                reads[k], [&](uint32_t texel) { return float(m_values[texel][c]) / 255.f; });
    return true;
}

std::vector<float> static_positions_at(std::span<const float> positions, std::span<const float> uvs,
                                       std::span<const uint32_t> triangles, std::span<const uint16_t> reads) {
    const std::size_t vertices = std::min(positions.size() / 3, uvs.size() / 2);
    const texture_space_reads picture(static_position_side, uvs.first(2 * vertices), triangles, unorm16(reads));
    std::vector<std::array<float, 3>> values(picture.texels().size(), {0.f, 0.f, 0.f});
    for (std::size_t k = 0; k < values.size(); ++k) {
        const texture_space_reads::texel& t = picture.texels()[k];
        // Uncovered texels stay at 0 and still take part in the blend, so a read beside the mesh's
        // border is pulled towards the origin.
        if (!t.covered) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            float position = 0.f;
            for (std::size_t n = 0; n < 3; ++n)
                position += t.weights[n] * positions[3 * std::size_t(t.vertices[n]) + c];
            values[k][c] = half_precision(position);
        }
    }
    // llvmpipe gives a linear read of the picture at its texels' precision, cut towards zero as well.
    std::vector<float> out(3 * picture.reads().size());
    for (std::size_t k = 0; k < picture.reads().size(); ++k)
        for (std::size_t c = 0; c < 3; ++c)
            out[3 * k + c] = half_precision(
                texture_space_reads::linear(picture.reads()[k], [&](uint32_t texel) { return values[texel][c]; }));
    return out;
}

} // namespace vnt
