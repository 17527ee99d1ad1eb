#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/face_deformation_stream.hpp"

#include <algorithm>
#include <cmath>

namespace vnt {

namespace {

// A texture coordinate as the vertex stage reads a 16-bit normalized value.
float unorm16(uint16_t value) { return float(value) / 65535.f; }

// The window position of a face point drawn at its texture coordinate over the picture, on the
// rasterizer's grid of 1/256 pixel.
double window(uint16_t value) {
    const float ndc = unorm16(value) * 2.f - 1.f;
    const float x = (ndc + 1.f) * 0.5f * float(face_deformation_stream::side);
    return std::nearbyint(double(x) * 256.0) / 256.0;
}

} // namespace

face_deformation_stream::face_deformation_stream(std::span<const float> rest, std::span<const uint16_t> uvs,
                                                 std::span<const uint32_t> triangles, std::span<const uint16_t> reads)
    : m_rest(rest.begin(), rest.end()) {
    const std::size_t vertices = std::min(rest.size() / 3, uvs.size() / 2);
    m_rest.resize(vertices * 3);
    // The texels the reads use, each once.
    std::vector<int32_t> slot(std::size_t(side) * side, -1);
    const auto texel_of = [&](int x, int y) {
        x = std::clamp(x, 0, side - 1);
        y = std::clamp(y, 0, side - 1);
        int32_t& s = slot[std::size_t(y) * side + std::size_t(x)];
        if (s < 0) {
            s = int32_t(m_texels.size());
            m_texels.emplace_back();
        }
        return uint32_t(s);
    };
    m_reads.reserve(reads.size() / 2);
    for (std::size_t k = 0; k + 1 < reads.size(); k += 2) {
        const float x = unorm16(reads[k]) * float(side) - 0.5f;
        const float y = unorm16(reads[k + 1]) * float(side) - 0.5f;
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
        if (v[0] >= vertices || v[1] >= vertices || v[2] >= vertices) continue;
        std::array<double, 3> px{}, py{};
        for (int c = 0; c < 3; ++c) {
            px[std::size_t(c)] = window(uvs[2 * std::size_t(v[std::size_t(c)])]);
            py[std::size_t(c)] = window(uvs[2 * std::size_t(v[std::size_t(c)]) + 1]);
        }
        double area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
        if (area == 0.0) continue;
        if (area < 0.0) {
            std::swap(v[1], v[2]);
            std::swap(px[1], px[2]);
            std::swap(py[1], py[2]);
            area = -area;
        }
        const int x_from = std::max(0, int(std::ceil(std::min({px[0], px[1], px[2]}) - 0.5)));
        const int x_to = std::min(side - 1, int(std::floor(std::max({px[0], px[1], px[2]}) - 0.5)));
        const int y_from = std::max(0, int(std::ceil(std::min({py[0], py[1], py[2]}) - 0.5)));
        const int y_to = std::min(side - 1, int(std::floor(std::max({py[0], py[1], py[2]}) - 0.5)));
        for (int y = y_from; y <= y_to; ++y) {
            for (int x = x_from; x <= x_to; ++x) {
                const int32_t s = slot[std::size_t(y) * side + std::size_t(x)];
                if (s < 0) continue;
                const double cx = x + 0.5, cy = y + 0.5;
                std::array<double, 3> e{};
                bool inside = true;
                for (int c = 0; c < 3 && inside; ++c) {
                    // The edge opposite vertex c.
                    const std::size_t a = std::size_t((c + 1) % 3), b = std::size_t((c + 2) % 3);
                    const double dx = px[b] - px[a], dy = py[b] - py[a];
                    e[std::size_t(c)] = dx * (cy - py[a]) - dy * (cx - px[a]);
                    inside =
                        e[std::size_t(c)] > 0.0 || (e[std::size_t(c)] == 0.0 && (dy < 0.0 || (dy == 0.0 && dx > 0.0)));
                }
                if (!inside) continue;
                texel& covered = m_texels[std::size_t(s)];
                covered.covered = true;
                covered.vertices = v;
                for (std::size_t c = 0; c < 3; ++c) covered.weights[c] = float(e[c] / area);
            }
        }
    }
    m_values.resize(m_texels.size());
}

bool face_deformation_stream::fill(std::span<const float> positions, std::span<float> out) {
    if (positions.size() < m_rest.size() || out.size() < 3 * m_reads.size()) return false;
    for (std::size_t k = 0; k < m_texels.size(); ++k) {
        const texel& t = m_texels[k];
        auto& value = m_values[k];
        if (!t.covered) {
            value = {128, 128, 128};
            continue;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            float deformation = 0.f;
            for (std::size_t n = 0; n < 3; ++n) {
                const std::size_t at = 3 * std::size_t(t.vertices[n]) + c;
                deformation += t.weights[n] * (positions[at] - m_rest[at]);
            }
            const float stored = std::clamp(0.5f + deformation / 128.f, 0.f, 1.f);
            value[c] = uint8_t(std::nearbyint(stored * 255.f));
        }
    }
    for (std::size_t k = 0; k < m_reads.size(); ++k) {
        const read& r = m_reads[k];
        for (std::size_t c = 0; c < 3; ++c) {
            const float a = float(m_values[r.texels[0]][c]) / 255.f, b = float(m_values[r.texels[1]][c]) / 255.f;
            const float d = float(m_values[r.texels[2]][c]) / 255.f, e = float(m_values[r.texels[3]][c]) / 255.f;
            const float low = a + (b - a) * r.fx, high = d + (e - d) * r.fx;
            out[3 * k + c] = low + (high - low) * r.fy;
        }
    }
    return true;
}

} // namespace vnt
