// Orientation normalisation of the image records: the pixels are warped into new buffers that
// hold the upright (and, if required, mirrored) picture, and the format says so afterwards.
#include <cmath>
#include <optional>

#include "vnt/types/conversion.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/warp.hpp"

namespace vnt {

namespace {

struct upright_size {
    unsigned width, height;
};

upright_size upright_of(const image_format& format) {
    const auto k = format.orientation;
    if (k == camera_orientation::deg_90 || k == camera_orientation::deg_270) return {format.height, format.width};
    return {format.width, format.height};
}

bool needs_normalisation(const image_format& format) {
    return format.orientation != camera_orientation::deg_0 || format.require_mirroring;
}

void mark_upright(image_format& format, upright_size size) {
    format.width = size.width;
    format.height = size.height;
    format.orientation = camera_orientation::deg_0;
    format.require_mirroring = false;
}

unsigned chroma(unsigned size) { return (size + 1) >> 1; }

// The turn and flip that `move` makes, as a map from one chroma grid onto the other: the source
// box (0, 0)..(sw, sh) goes onto the destination box. For even sizes this is the move the chroma
// bases describe; for odd sizes it keeps the last chroma sample, which covers a single column or
// row of luma, at the picture's edge. No value when `move` is no whole turn or flip.
std::optional<transformation> chroma_grid_move(const transformation& move, unsigned sw, unsigned sh, unsigned dw,
                                               unsigned dh) {
    if (!move.is_affine()) return std::nullopt;
    const float* m = move.data();
    float l[4];
    for (int i : {0, 1, 3, 4}) {
        const float r = std::round(m[i]);
        if (std::fabs(m[i] - r) > 1e-3f || std::fabs(r) > 1.f) return std::nullopt;
        l[i == 0 ? 0 : i == 1 ? 1 : i == 3 ? 2 : 3] = r;
    }
    const bool straight = l[1] == 0 && l[2] == 0 && l[0] != 0 && l[3] != 0;
    const bool crossed = l[0] == 0 && l[3] == 0 && l[1] != 0 && l[2] != 0;
    if (!straight && !crossed) return std::nullopt;
    const float sx = sw / 2.f, sy = sh / 2.f, dx = dw / 2.f, dy = dh / 2.f;
    return transformation(std::array<float, 9>{l[0], l[1], dx - (l[0] * sx + l[1] * sy), l[2], l[3],
                                               dy - (l[2] * sx + l[3] * sy), 0.f, 0.f, 1.f});
}

} // namespace

void bpc8_image_t::normalize_orientation(const transformation& basis, const pixel_rect& rect) {
    if (!needs_normalisation(m_format)) return;
    const upright_size up = upright_of(m_format);
    const unsigned channels =
        m_pixel_format == interfaces::pixel_format::rgb || m_pixel_format == interfaces::pixel_format::bgr ? 3 : 4;
    // Every byte of the new buffer is written by the warp.
    auto pixels = new_color_plane(std::size_t(channels) * m_format.width * m_format.height);
    const transformation target(rect, pixel_rect(0, 0, int32_t(up.width), int32_t(up.height)),
                                transformation::rotate_t::deg_0, false, false);
    transform(m_data.get(), m_format.width, m_format.height, pixels.get(), up.width, up.height, channels, basis,
              target);
    m_data = std::move(pixels);
    mark_upright(m_format, up);
}

void yuv_image_t::normalize_orientation(const transformation& basis, const transformation& chroma_basis,
                                        const pixel_rect& rect) {
    if (!needs_normalisation(m_format)) return;
    const unsigned w = m_format.width, h = m_format.height;
    const upright_size up = upright_of(m_format);

    // Every byte of the new planes is written by the warps.
    auto y = new_color_plane(std::size_t(w) * h);
    const transformation target(rect, pixel_rect(0, 0, int32_t(up.width), int32_t(up.height)),
                                transformation::rotate_t::deg_0, false, false);
    const transformation luma_move = basis.inverse() >> target;
    transform(m_planes[0].get(), w, h, y.get(), up.width, up.height, 1, luma_move);

    const unsigned cw = chroma(w), ch = chroma(h), up_cw = chroma(up.width), up_ch = chroma(up.height);
    transformation chroma_move;
    if (auto grid = chroma_grid_move(luma_move, cw, ch, up_cw, up_ch)) {
        chroma_move = *grid;
    } else {
        const transformation chroma_target(rect, pixel_rect(0, 0, int32_t(up_cw), int32_t(up_ch)),
                                           transformation::rotate_t::deg_0, false, false);
        chroma_move = chroma_basis.inverse() >> chroma_target;
    }

    const std::size_t chroma_samples = std::size_t(cw) * ch;
    if (m_yuv_format.format == yuv_format::nv12) {
        auto uv = new_color_plane(2 * chroma_samples);
        transform(m_planes[1].get(), cw, ch, uv.get(), up_cw, up_ch, 2, chroma_move);
        m_planes[1] = std::move(uv);
    } else {
        auto u = new_color_plane(chroma_samples), v = new_color_plane(chroma_samples);
        transform(m_planes[1].get(), cw, ch, u.get(), up_cw, up_ch, 1, chroma_move);
        transform(m_planes[2].get(), cw, ch, v.get(), up_cw, up_ch, 1, chroma_move);
        m_planes[1] = std::move(u);
        m_planes[2] = std::move(v);
    }
    m_planes[0] = std::move(y);
    mark_upright(m_format, up);
}

void full_image_t::normalize_orientation() {
    if (auto* yuv = std::get_if<yuv_image_t>(&m_image)) {
        yuv->normalize_orientation(basis_transform, get_subchannel_basis_transform(2.f), rect);
    } else {
        std::get<bpc8_image_t>(m_image).normalize_orientation(basis_transform, rect);
    }
    update_basis_transform();
}

} // namespace vnt
