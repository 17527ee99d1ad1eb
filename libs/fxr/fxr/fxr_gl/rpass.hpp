#pragma once
// A render pass of the OpenGL device: one framebuffer with up to four colour attachments and an
// optional depth attachment, sized from its record or from the frame. It creates the textures of
// its attachments, multisamples into renderbuffers with a resolve framebuffer holding the
// attachment textures, clears when it begins, resolves, builds mip chains and invalidates when it
// ends, copies itself into another pass, presents itself into an outside framebuffer with an
// aspect-preserving crop and reads its pixels back. GL thread only.
//
// Construction throws std::runtime_error "Too many color attachments for render pass", "MSAA not
// supported for depth texture attachments" or "Not all MSAA attachments have associated resolve
// textures" (and the texture module's format errors); its GL objects are released then.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <fxr/resources.hpp>
#include <fxr/fxr_gl/glraii.hpp>
#include <fxr/fxr_gl/texture.hpp>

namespace vnt::fxr {

struct pass_size {
    std::uint32_t width;
    std::uint32_t height;
};

// The size rule: a fixed side, or the other side times the frame's aspect ratio, or the frame
// times the scale; nearest integers, at least 1.
pass_size pass_size_for(const ::fxr::render_pass& record, std::uint32_t frame_width, std::uint32_t frame_height);

class gl_render_pass {
public:
    // Attachments naming a texture beyond `textures` are treated as attachments without texture.
    gl_render_pass(std::uint32_t frame_width, std::uint32_t frame_height, const ::fxr::render_pass& record,
                   const std::vector<::fxr::texture_info>& texture_records, std::vector<gl_texture>& textures);
    gl_render_pass(gl_render_pass&&) = default;
    gl_render_pass& operator=(gl_render_pass&&) = default;

    // Binds the framebuffer for drawing, sets the viewport and clears what the load operations say.
    // keep_color: the colour attachments keep their contents whatever the pass's load says (the
    // depth is still cleared when the pass asks for it). box: nullptr, or (x0, y0, x1, y1) in
    // fractions of the pass from its bottom left corner, the part that begin() clears and end()
    // resolves (widened to whole pixels; an empty box is the whole pass); the rest keeps what it held.
    void begin(bool keep_color = false, const float* box = nullptr);
    // Resolves (the box begin() was given), generates mip chains and invalidates discarded
    // attachments.
    void end();
    // Copies the colour into another pass, scaling (linear) when the sizes differ. box: nullptr, or
    // (x0, y0, x1, y1) as for begin(): the part copied into the same part of the other pass (each
    // widened to whole pixels), whose rest keeps what it held; an empty box copies the whole pass.
    void blit_into(gl_render_pass& other, const float* box = nullptr);
    // Scales and crops the colour symmetrically into framebuffer over (x, y, width, height); an
    // empty rectangle presents nothing.
    void present(GLuint framebuffer, GLint x, GLint y, GLsizei width, GLsizei height);
    // The framebuffer a reader of width x height 8-bit RGBA pixels can read in place of a present
    // into its own (which would copy the pixels unchanged): the pass's own when it has that size,
    // one sample and an 8-bit RGBA colour attachment 0; 0 otherwise.
    GLuint framebuffer_as_presented(GLsizei width, GLsizei height) const;
    // Reads width x height pixels (clipped to the pass) as RGBA bytes, bottom row first, rows of
    // row_pixels pixels.
    void read(std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint32_t row_pixels);
    // Reads the whole pass top row first: in one read where the context has GL_MESA_pack_invert
    // (Mesa's desktop GL, llvmpipe), otherwise in bands of rows that go into `band` (kept by the
    // caller between frames) while they are in cache and are copied from there to their places, so
    // the reversal takes no second pass over the picture.
    // `in_bands` takes the banded way on any context.
    void read_top_first(std::uint8_t* rgba, std::vector<std::uint8_t>& band, bool in_bands = false);
    // Follows a new frame size: a resizable pass re-specifies its storage and clears it.
    void resize(std::uint32_t frame_width, std::uint32_t frame_height);

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    GLuint framebuffer() const { return m_framebuffer.get(); }
    GLuint resolve_framebuffer() const { return m_resolve_framebuffer.get(); }
    std::uint32_t flags() const { return m_flags; }
    bool fixed() const { return m_extent_width != 0 && m_extent_height != 0; }
    // Whether the texture named `texture` is one of the pass's colour attachments (or their resolve).
    bool draws_into(GLuint texture) const {
        return texture != 0 &&
               std::find(m_color_textures.begin(), m_color_textures.end(), texture) != m_color_textures.end();
    }

    static constexpr std::uint32_t clear_depth_bit = 1u << 4;
    static constexpr std::uint32_t invalidate_depth_bit = 1u << 9;
    static constexpr std::uint32_t clear_color_bit(int i) { return 1u << i; }
    static constexpr std::uint32_t invalidate_color_bit(int i) { return 1u << (5 + i); }
    static constexpr std::uint32_t mipmap_color_bit(int i) { return 1u << (10 + i); }

private:
    // Binds the colour to read (resolved first when multisampled); returns the draw framebuffer
    // binding to put back afterwards.
    GLint bind_for_reading();
    // Resolves the whole pass, or (x0, y0, x1, y1) in pixels.
    void resolve();
    void resolve(GLint x0, GLint y0, GLint x1, GLint y1);
    void clear_all();

    gl_framebuffer_handle m_framebuffer;
    gl_framebuffer_handle m_resolve_framebuffer;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_flags = 0;
    // Whether read_top_first may read through GL_MESA_pack_invert: -1 until first asked.
    int m_packs_inverted = -1;
    std::array<std::array<float, 4>, 4> m_clear_colors{};
    float m_clear_depth = 0.0f;
    std::uint32_t m_extent_width = 0;
    std::uint32_t m_extent_height = 0;
    float m_extent_scale = 0.0f;
    std::uint32_t m_samples = 1;
    std::array<GLint, 4> m_box{}; // what begin() cleared and end() resolves, in pixels
    std::array<GLuint, 4> m_color_textures{};
    std::array<gl_renderbuffer_handle, 4> m_color_renderbuffers;
    GLuint m_depth_texture = 0;
    gl_renderbuffer_handle m_depth_renderbuffer;
    std::array<GLenum, 4> m_color_formats{};
    GLenum m_depth_format = 0;
};

} // namespace vnt::fxr
