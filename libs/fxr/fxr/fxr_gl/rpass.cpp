/*
 * Builds the framebuffer and attachments of one render pass, runs its clears, resolves and
 * invalidations, and copies its picture to another pass, a target framebuffer or memory. The
 * constructor turns the record into formats, clear values and m_flags, which the later calls read
 * instead of the record. A frame goes begin, draws, end: begin stores the pixel box that end
 * resolves and leaves the framebuffer bound for the draws and for end. With several samples the
 * draws go to renderbuffers, and a second framebuffer holding the textures takes the resolved
 * pixels. resize gives new storage to the same GL names, so the attachments stay valid.
 */
#include <fxr/fxr_gl/rpass.hpp>

#include <algorithm>
#include <cstring>
#include <array>
#include <cassert>
#include <cmath>
#include <stdexcept>

#include "vnt/utils/gl/pack_invert.hpp"

namespace vnt::fxr {

namespace {

// Rounds to the nearest integer but never to zero, so a tiny scale still gives a usable
// attachment: 0.19 rounds to 0 and becomes 1, 2.6 becomes 3.
std::uint32_t nint_at_least_1(float x) { return static_cast<std::uint32_t>(std::max(1.0f, std::round(x))); }

// Pixel type to pair with GL_DEPTH_COMPONENT in glTexImage2D. No pixels are passed there, but GL
// still checks the type argument.
GLenum depth_type(GLenum internal) { return internal == GL_DEPTH_COMPONENT32F ? GL_FLOAT : GL_UNSIGNED_INT; }

// Allocates storage for the renderbuffer bound at the moment, so the caller binds it first. Colour
// and depth of a pass are given the same sample count, as a framebuffer with differing counts
// would be incomplete.
void renderbuffer_storage(GLenum format, std::uint32_t samples, std::uint32_t width, std::uint32_t height) {
    if (samples > 1)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, static_cast<GLsizei>(samples), format,
                                         static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    else
        glRenderbufferStorage(GL_RENDERBUFFER, format, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
}

// Sampling state of a texture a pass creates, from its record.
void set_sampling(const ::fxr::texture_info& record) {
    // These calls act on the texture bound to GL_TEXTURE_2D, which the constructor has just
    // created and bound.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter_of(record.mag_filter_)));
    const GLenum min =
        record.mipmaps_ ? mipmap_min_filter(record.min_filter_, record.mip_filter_) : filter_of(record.min_filter_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap_of(record.wrap_[0])));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap_of(record.wrap_[1])));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // A texture without mipmaps is limited to level 0, so it is complete with the single level it
    // has. 1000 is GL's own default and leaves the whole chain usable.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, record.mipmaps_ ? 1000 : 0);
}

// Remembers the bindings that the constructor and resize change, so that building or resizing a
// pass does not disturb the caller's GL state. The texture binding is that of the active unit.
// Nothing is put back until restore() is called.
struct saved_bindings {
    GLint draw_framebuffer = 0, renderbuffer = 0, texture = 0;
    saved_bindings() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_framebuffer);
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    }
    void restore() const {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_framebuffer));
        glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbuffer));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    }
};

// A negative index means the attachment has no texture. The sign is tested before the cast, which
// would otherwise turn -1 into a huge unsigned value.
bool valid_texture(std::int32_t index, std::size_t count) {
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

// Whether the current context reads rows top first with GL_MESA_pack_invert (Mesa's desktop GL).
bool context_packs_inverted() {
    // Extensions are asked for by index because a core profile has no single extension string. If
    // the query fails, count stays 0 and no extension is looked at.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    return vnt::gl::packs_inverted(count, [](unsigned i) { return glGetStringi(GL_EXTENSIONS, i); });
}

} // namespace

// Works out the pixel size of a pass. A given side is used as it is, a single missing side follows
// from the frame's aspect ratio, and with neither given both are the frame's sides times the
// scale. For a 1920 x 1080 frame, height 540 alone gives width 540 * 1920 / 1080 = 960, and scale
// 0.5 alone gives 960 x 540.
pass_size pass_size_for(const ::fxr::render_pass& record, std::uint32_t frame_width, std::uint32_t frame_height) {
    const float fw = static_cast<float>(frame_width), fh = static_cast<float>(frame_height);
    const std::uint32_t w0 = record.width_, h0 = record.height_;
    pass_size size{};
    if (w0 != 0)
        size.width = w0;
    else if (h0 != 0)
        size.width = nint_at_least_1(static_cast<float>(h0) * (fw / fh));
    else
        size.width = nint_at_least_1(fw * record.scale_);
    if (h0 != 0)
        size.height = h0;
    else if (w0 != 0)
        size.height = nint_at_least_1(static_cast<float>(w0) * (fh / fw));
    else
        size.height = nint_at_least_1(fh * record.scale_);
    return size;
}

// Creates the GL objects of the pass and clears them once. The extent fields keep the record's own
// values, not the computed size, because resize derives the size from them again. A sample count
// of 0 is taken as 1. Textures that no earlier pass has made are created here and stored in
// textures, so a later pass naming the same index attaches the same texture.
gl_render_pass::gl_render_pass(std::uint32_t frame_width, std::uint32_t frame_height, const ::fxr::render_pass& record,
                               const std::vector<::fxr::texture_info>& texture_records,
                               std::vector<gl_texture>& textures)
    : m_extent_width(record.width_), m_extent_height(record.height_), m_extent_scale(record.scale_),
      m_samples(std::max<std::uint32_t>(record.samples_, 1)) {
    // The per-attachment arrays and the loops over them have four slots.
    if (record.color_attachments_.size() > 4) throw std::runtime_error("Too many color attachments for render pass");
    const pass_size size = pass_size_for(record, frame_width, frame_height);
    m_width = size.width;
    m_height = size.height;
    const auto w = static_cast<GLsizei>(m_width), h = static_cast<GLsizei>(m_height);
    const bool multisampled = m_samples > 1;
    // An attachment's index is used in both tables, so it has to lie within the shorter one.
    const std::size_t texture_count = std::min(texture_records.size(), textures.size());
    const saved_bindings saved;

    glGenFramebuffers(1, m_framebuffer.gen_address());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer.get());

    for (std::size_t i = 0; i < record.color_attachments_.size(); ++i) {
        const auto& attachment = record.color_attachments_[i];
        const GLenum f = internal_format(attachment.format_);
        const GLenum point = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        const bool textured = valid_texture(attachment.texture_, texture_count);
        if (textured) {
            const auto& texture_record = texture_records[static_cast<std::size_t>(attachment.texture_)];
            gl_texture& texture = textures[static_cast<std::size_t>(attachment.texture_)];
            // The resolve framebuffer is made at the first textured attachment of a multisampled
            // pass. A multisampled pass without textures has none, and the other methods test the
            // handle to see whether there is anything to resolve.
            if (multisampled && !m_resolve_framebuffer) glGenFramebuffers(1, m_resolve_framebuffer.gen_address());
            if (texture.name == 0 && !texture.handle) {
                glGenTextures(1, texture.handle.gen_address());
                glBindTexture(GL_TEXTURE_2D, texture.handle.get());
                // Storage from glTexStorage2D is immutable and cannot be specified again. It is
                // therefore used only when fixed() holds, the case in which resize returns at
                // once; otherwise glTexImage2D keeps the texture resizable.
                if (fixed()) {
                    // Length of the full chain down to 1 x 1: for 256 x 64, log2 of 256 is 8,
                    // which gives 9 levels.
                    const GLsizei levels =
                        texture_record.mipmaps_
                            ? static_cast<GLsizei>(std::floor(std::log2(std::max(m_width, m_height)))) + 1
                            : 1;
                    glTexStorage2D(GL_TEXTURE_2D, levels, f, w, h);
                } else {
                    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f), w, h, 0, pixel_format_of(f),
                                 pixel_data_type(f), nullptr);
                }
                set_sampling(texture_record);
                texture.target = GL_TEXTURE_2D;
                texture.name = texture.handle.get();
            }
            if (texture_record.mipmaps_) m_flags |= mipmap_color_bit(static_cast<int>(i));
            // With several samples the texture is not attached here; it goes on the resolve
            // framebuffer further down, and a renderbuffer takes this attachment point.
            if (!multisampled)
                glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, point, GL_TEXTURE_2D, texture.handle.get(), 0);
            m_color_textures[i] = texture.handle.get();
        }
        // Needed for multisampled drawing, and also for an attachment without a texture, which
        // still needs something to draw into.
        if (multisampled || !textured) {
            glGenRenderbuffers(1, m_color_renderbuffers[i].gen_address());
            glBindRenderbuffer(GL_RENDERBUFFER, m_color_renderbuffers[i].get());
            renderbuffer_storage(f, m_samples, m_width, m_height);
            glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, point, GL_RENDERBUFFER, m_color_renderbuffers[i].get());
        }
        // Any load operation other than load counts as a clear, so begin gives the attachment a
        // defined content.
        if (attachment.load_op_ != ::fxr::load_op::load) m_flags |= clear_color_bit(static_cast<int>(i));
        if (attachment.store_op_ == ::fxr::store_op::discard) m_flags |= invalidate_color_bit(static_cast<int>(i));
        // A format other than 0 marks the slot as used: resolve, clear_all and resize walk the
        // slots and stop at the first 0.
        m_color_formats[i] = f;
        m_clear_colors[i] = attachment.clear_value_;
    }

    if (record.depth_attachment_) {
        const auto& attachment = *record.depth_attachment_;
        const GLenum f = internal_format(attachment.format_);
        if (valid_texture(attachment.texture_, texture_count)) {
            if (multisampled) throw std::runtime_error("MSAA not supported for depth texture attachments");
            const auto& texture_record = texture_records[static_cast<std::size_t>(attachment.texture_)];
            gl_texture& texture = textures[static_cast<std::size_t>(attachment.texture_)];
            if (texture.name == 0 && !texture.handle) {
                glGenTextures(1, texture.handle.gen_address());
                glBindTexture(GL_TEXTURE_2D, texture.handle.get());
                if (fixed())
                    glTexStorage2D(GL_TEXTURE_2D, 1, f, w, h);
                else
                    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f), w, h, 0, GL_DEPTH_COMPONENT, depth_type(f),
                                 nullptr);
                set_sampling(texture_record);
                // Makes the texture readable through a shadow sampler: a lookup compares its
                // reference with the stored depth and yields 1 where the reference is greater.
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_GREATER);
                texture.target = GL_TEXTURE_2D;
                texture.name = texture.handle.get();
            }
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture.handle.get(), 0);
            m_depth_texture = texture.handle.get();
        } else {
            glGenRenderbuffers(1, m_depth_renderbuffer.gen_address());
            glBindRenderbuffer(GL_RENDERBUFFER, m_depth_renderbuffer.get());
            renderbuffer_storage(f, m_samples, m_width, m_height);
            glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                      m_depth_renderbuffer.get());
        }
        if (attachment.load_op_ != ::fxr::load_op::load) m_flags |= clear_depth_bit;
        if (attachment.store_op_ == ::fxr::store_op::discard) m_flags |= invalidate_depth_bit;
        m_depth_format = f;
        m_clear_depth = attachment.clear_value_[0];
    }

    const auto color_count = static_cast<GLsizei>(record.color_attachments_.size());
    static constexpr GLenum points[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                         GL_COLOR_ATTACHMENT3};
    // A new framebuffer draws to attachment 0 only, so the list is needed just for two or more
    // attachments.
    if (color_count > 1) glDrawBuffers(color_count, points);
    assert(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE);

    // This ignores the load operations: an attachment that loads would otherwise read undefined
    // storage in its first frame.
    for (GLsizei i = 0; i < color_count; ++i) glClearBufferfv(GL_COLOR, i, m_clear_colors[i].data());
    if (m_depth_format != 0) glClearBufferfv(GL_DEPTH, 0, &m_clear_depth);

    if (m_resolve_framebuffer) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolve_framebuffer.get());
        for (GLsizei i = 0; i < color_count; ++i) {
            // Once one attachment has a texture to resolve into, the others need one as well,
            // since resolve blits them all. Attachment 0 with a texture and attachment 1 without
            // one ends here.
            if (m_color_textures[i] == 0)
                throw std::runtime_error("Not all MSAA attachments have associated resolve textures");
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, points[i], GL_TEXTURE_2D, m_color_textures[i], 0);
        }
        assert(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE);
    }
    saved.restore();
}

// Starts the pass for drawing. The box holds left, bottom, right and top as fractions of the pass;
// null or an empty box means the whole pass. It limits the clears here and the resolve in end, but
// not the draws, as the scissor test is off again on return. keep_color skips the colour clears
// and leaves the depth clear in force.
void gl_render_pass::begin(bool keep_color, const float* box) {
    const auto w = static_cast<GLint>(m_width), h = static_cast<GLint>(m_height);
    m_box = {0, 0, w, h};
    if (box != nullptr && box[2] > box[0] && box[3] > box[1]) {
        const auto edge = [](float at, GLint size, bool up) {
            const float pixels = std::clamp(at, 0.f, 1.f) * static_cast<float>(size);
            return static_cast<GLint>(up ? std::ceil(pixels) : std::floor(pixels));
        };
        // The low edges round down and the high edges up, so partly covered pixels are included:
        // 0.255 to 0.755 of 100 pixels is 25.5 to 75.5 and becomes 25 to 76. A box wholly outside
        // the pass clamps to zero width or height, which clears nothing and makes resolve return
        // early.
        m_box = {edge(box[0], w, false), edge(box[1], h, false), edge(box[2], w, true), edge(box[3], h, true)};
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer.get());
    glViewport(0, 0, static_cast<GLsizei>(m_width), static_cast<GLsizei>(m_height));
    const bool boxed = m_box != std::array<GLint, 4>{0, 0, w, h};
    if (boxed) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(m_box[0], m_box[1], m_box[2] - m_box[0], m_box[3] - m_box[1]);
    }
    for (int i = 0; i < 4 && !keep_color; ++i) {
        if ((m_flags & clear_color_bit(i)) == 0) continue;
        // Clears obey the colour mask, and the pipeline applied before may have switched writes
        // off. The next pipeline applied sets its own masks again; the depth mask below is handled
        // the same way.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearBufferfv(GL_COLOR, i, m_clear_colors[static_cast<std::size_t>(i)].data());
    }
    if (m_flags & clear_depth_bit) {
        glDepthMask(GL_TRUE);
        glClearBufferfv(GL_DEPTH, 0, &m_clear_depth);
    }
    if (boxed) glDisable(GL_SCISSOR_TEST);
}

// Every colour attachment is resolved into its own texture: attachment i is read and only
// attachment point i of the resolve framebuffer is drawn, one blit each.
void gl_render_pass::resolve() { resolve(0, 0, static_cast<GLint>(m_width), static_cast<GLint>(m_height)); }

// Averages the samples of the given pixel rectangle into the textures. The callers here make sure
// that a resolve framebuffer exists. Source and target rectangles are equal because a multisampled
// blit may not scale. Afterwards this pass is bound for both reading and drawing.
void gl_render_pass::resolve(GLint x0, GLint y0, GLint x1, GLint y1) {
    if (x1 <= x0 || y1 <= y0) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer.get());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolve_framebuffer.get());
    int count = 0;
    while (count < 4 && m_color_formats[static_cast<std::size_t>(count)] != 0) ++count;
    // With one attachment the default read and draw buffers already point at attachment 0.
    if (count <= 1) {
        glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        for (int i = 0; i < count; ++i) {
            // A blit copies the one read buffer to all enabled draw buffers, so the others are set
            // to GL_NONE. For i = 2 the list is none, none, attachment 2.
            GLenum draw[4] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
            draw[i] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
            glReadBuffer(draw[i]);
            glDrawBuffers(i + 1, draw);
            glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        // Puts attachment 0 back as the read buffer of this framebuffer and the draw buffer of the
        // resolve framebuffer, because later blits and reads take their picture from attachment 0
        // without selecting it.
        const GLenum first = GL_COLOR_ATTACHMENT0;
        glReadBuffer(first);
        glDrawBuffers(1, &first);
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer.get());
}

// Finishes the pass, and the order matters: the resolve fills level 0 of the textures, the mipmaps
// are built from that level, and only then may the attachments be invalidated, since their
// contents are undefined afterwards.
void gl_render_pass::end() {
    if (m_resolve_framebuffer) resolve(m_box[0], m_box[1], m_box[2], m_box[3]);
    for (int i = 0; i < 4; ++i) {
        if ((m_flags & mipmap_color_bit(i)) == 0 || m_color_textures[static_cast<std::size_t>(i)] == 0) continue;
        glBindTexture(GL_TEXTURE_2D, m_color_textures[static_cast<std::size_t>(i)]);
        glGenerateMipmap(GL_TEXTURE_2D);
    }
    for (int i = 0; i < 4; ++i) {
        if ((m_flags & invalidate_color_bit(i)) == 0) continue;
        const GLenum point = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        // Acts on the framebuffer bound for drawing, which is the one begin bound or resolve bound
        // again.
        glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &point);
    }
    if (m_flags & invalidate_depth_bit) {
        const GLenum point = GL_DEPTH_ATTACHMENT;
        glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &point);
    }
}

// Copies the colour of this pass to another, scaling if the sizes differ. The box is in fractions,
// so it covers the same part of both: 0.25 to 0.5 is pixels 50 to 100 of a 200 wide source and 25
// to 50 of a 100 wide target. This pass, not the other, is bound for drawing on return.
void gl_render_pass::blit_into(gl_render_pass& other, const float* box) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer.get());
    const bool same_size = m_width == other.m_width && m_height == other.m_height;
    // GL rejects a scaling blit from a multisampled framebuffer, so the samples are resolved first
    // and the copy reads the result. At equal size the blit itself resolves them.
    if (m_resolve_framebuffer && !same_size) {
        resolve();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolve_framebuffer.get());
    }
    // Bound only now because resolve leaves this pass's own framebuffer bound for drawing.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, other.m_framebuffer.get());
    // The box in whole pixels of a pass of width x height.
    const bool boxed = box != nullptr && box[2] > box[0] && box[3] > box[1];
    const auto pixels = [&](std::uint32_t width, std::uint32_t height) {
        const auto w = static_cast<GLint>(width), h = static_cast<GLint>(height);
        if (!boxed) return std::array<GLint, 4>{0, 0, w, h};
        const auto edge = [](float at, GLint size, bool up) {
            const float p = std::clamp(at, 0.f, 1.f) * static_cast<float>(size);
            return static_cast<GLint>(up ? std::ceil(p) : std::floor(p));
        };
        return std::array<GLint, 4>{edge(box[0], w, false), edge(box[1], h, false), edge(box[2], w, true),
                                    edge(box[3], h, true)};
    };
    const auto from = pixels(m_width, m_height), to = pixels(other.m_width, other.m_height);
    if (from[2] > from[0] && from[3] > from[1] && to[2] > to[0] && to[3] > to[1])
        glBlitFramebuffer(from[0], from[1], from[2], from[3], to[0], to[1], to[2], to[3], GL_COLOR_BUFFER_BIT,
                          same_size ? GL_NEAREST : GL_LINEAR);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer.get());
}

// Shows the pass in a rectangle of the given framebuffer, filling it completely: the picture keeps
// its proportions and whatever is too wide or too high is cut off equally on both sides.
void gl_render_pass::present(GLuint framebuffer, GLint x, GLint y, GLsizei width, GLsizei height) {
    // An empty target (a minimised host surface) has no aspect ratio to crop to and nothing to show.
    if (width <= 0 || height <= 0) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer.get());
    const float a = static_cast<float>(m_width) / static_cast<float>(m_height);
    const float b = static_cast<float>(width) / static_cast<float>(height);
    GLint x0 = 0, y0 = 0, x1 = static_cast<GLint>(m_width), y1 = static_cast<GLint>(m_height);
    bool same_size = false;
    // The pass is wider than the target, so the sides are cropped. For 1920 x 1080 into 1080 x
    // 1080, r is 0.5625 and x runs from 420 to 1500, which is 1080 pixels. As the heights agree
    // too, the copy is one to one and needs no filtering. Adding 0.5 makes the truncating cast
    // round to nearest.
    if (a > b) {
        const float r = b / a;
        const float fw = static_cast<float>(m_width);
        x0 = static_cast<GLint>(fw * (1.0f - r) / 2.0f + 0.5f);
        x1 = static_cast<GLint>(fw * (1.0f + r) / 2.0f + 0.5f);
        same_size = static_cast<std::uint32_t>(height) == m_height;
    } else {
        const float r = a / b;
        const float fh = static_cast<float>(m_height);
        y0 = static_cast<GLint>(fh * (1.0f - r) / 2.0f + 0.5f);
        y1 = static_cast<GLint>(fh * (1.0f + r) / 2.0f + 0.5f);
        same_size = static_cast<std::uint32_t>(width) == m_width;
    }
    if (m_resolve_framebuffer && !same_size) {
        resolve();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolve_framebuffer.get());
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glBlitFramebuffer(x0, y0, x1, y1, x, y, x + width, y + height, GL_COLOR_BUFFER_BIT,
                      same_size ? GL_NEAREST : GL_LINEAR);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer.get());
}

// Gives the framebuffer whose attachment 0 already holds what present would produce at this size,
// or 0 if a copy is needed: on another size, several samples, or a first colour format other than
// GL_RGBA8.
GLuint gl_render_pass::framebuffer_as_presented(GLsizei width, GLsizei height) const {
    const bool same = width > 0 && height > 0 && static_cast<std::uint32_t>(width) == m_width &&
                      static_cast<std::uint32_t>(height) == m_height;
    if (!same || m_samples > 1 || m_color_formats[0] != GL_RGBA8) return 0;
    return m_framebuffer.get();
}

// Binds a single-sampled source for glReadPixels, which cannot read multisampled framebuffers. The
// draw binding is queried before resolve changes it and is returned for the caller to restore; the
// read binding stays changed.
GLint gl_render_pass::bind_for_reading() {
    GLint draw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer.get());
    if (m_resolve_framebuffer) {
        resolve();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolve_framebuffer.get());
    }
    return draw;
}

// Reads the lower left part of the picture as RGBA bytes, bottom row first. The size is cut to
// that of the pass, and memory beyond it is left as it was. row_pixels is the distance between row
// starts: with 256, each row begins 1024 bytes after the last.
void gl_render_pass::read(std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint32_t row_pixels) {
    const GLint draw = bind_for_reading();
    // Rows of four-byte pixels are aligned for any packing alignment up to 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(row_pixels));
    glReadPixels(0, 0, static_cast<GLsizei>(std::min(width, m_width)), static_cast<GLsizei>(std::min(height, m_height)),
                 GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Pack state belongs to the context, so a leftover row length would skew later reads.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
}

// Reads the whole picture with the top row first; rgba needs room for width * height * 4 bytes.
// in_bands forces the way through the band buffer, which the caller keeps so that its memory can
// be reused.
void gl_render_pass::read_top_first(std::uint8_t* rgba, std::vector<std::uint8_t>& band, bool in_bands) {
    // A negative value means the context has not been asked yet; the answer is kept for later
    // reads.
    if (m_packs_inverted < 0) m_packs_inverted = context_packs_inverted() ? 1 : 0;
    const GLint draw = bind_for_reading();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (m_packs_inverted == 1 && !in_bands) {
        // One read straight into place: the driver writes the rows in the reversed order.
        glPixelStorei(vnt::gl::pack_invert_mesa, GL_TRUE);
        glReadPixels(0, 0, static_cast<GLsizei>(m_width), static_cast<GLsizei>(m_height), GL_RGBA, GL_UNSIGNED_BYTE,
                     rgba);
        glPixelStorei(vnt::gl::pack_invert_mesa, GL_FALSE);
    } else {
        constexpr std::uint32_t band_rows = 16;
        const std::size_t row = std::size_t{m_width} * 4;
        band.resize(row * band_rows);
        // GL row first + i lands in row height - 1 - first - i. At height 40 the bands start at 0,
        // 16 and 32 with 16, 16 and 8 rows; GL row 0 goes to row 39 and GL row 39 to row 0.
        for (std::uint32_t first = 0; first < m_height; first += band_rows) {
            const std::uint32_t rows = std::min(band_rows, m_height - first);
            glReadPixels(0, static_cast<GLint>(first), static_cast<GLsizei>(m_width), static_cast<GLsizei>(rows),
                         GL_RGBA, GL_UNSIGNED_BYTE, band.data());
            for (std::uint32_t i = 0; i < rows; ++i)
                std::memcpy(rgba + (std::size_t{m_height} - 1 - first - i) * row, band.data() + i * row, row);
        }
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
}

// Clears the used attachments whatever their load operation. The pass's framebuffer has to be
// bound for drawing already, as resize does before calling this.
void gl_render_pass::clear_all() {
    for (int i = 0; i < 4 && m_color_formats[static_cast<std::size_t>(i)] != 0; ++i) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearBufferfv(GL_COLOR, i, m_clear_colors[static_cast<std::size_t>(i)].data());
    }
    if (m_depth_format != 0) {
        glDepthMask(GL_TRUE);
        glClearBufferfv(GL_DEPTH, 0, &m_clear_depth);
    }
}

// Follows a new frame size. A pass at scale 0.5 goes from 960 x 540 to 640 x 360 when the frame
// shrinks from 1920 x 1080 to 1280 x 720. An unchanged size keeps the contents; otherwise they are
// lost and replaced by the clear values.
void gl_render_pass::resize(std::uint32_t frame_width, std::uint32_t frame_height) {
    if (fixed()) return;
    ::fxr::render_pass extent;
    extent.width_ = m_extent_width;
    extent.height_ = m_extent_height;
    extent.scale_ = m_extent_scale;
    const pass_size size = pass_size_for(extent, frame_width, frame_height);
    if (size.width == m_width && size.height == m_height) return;
    const saved_bindings saved;
    m_width = size.width;
    m_height = size.height;
    const auto w = static_cast<GLsizei>(m_width), h = static_cast<GLsizei>(m_height);
    for (std::size_t i = 0; i < 4 && m_color_formats[i] != 0; ++i) {
        const GLenum f = m_color_formats[i];
        // Not an either-or: a multisampled attachment has both a resolve texture and a
        // renderbuffer, and the two must keep the same size.
        if (m_color_textures[i] != 0) {
            glBindTexture(GL_TEXTURE_2D, m_color_textures[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f), w, h, 0, pixel_format_of(f), pixel_data_type(f),
                         nullptr);
        }
        if (m_color_renderbuffers[i]) {
            glBindRenderbuffer(GL_RENDERBUFFER, m_color_renderbuffers[i].get());
            renderbuffer_storage(f, m_samples, m_width, m_height);
        }
    }
    if (m_depth_format != 0) {
        // Here one excludes the other, since the constructor refuses a depth texture with several
        // samples.
        if (m_depth_texture != 0) {
            glBindTexture(GL_TEXTURE_2D, m_depth_texture);
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(m_depth_format), w, h, 0, GL_DEPTH_COMPONENT,
                         depth_type(m_depth_format), nullptr);
        } else {
            glBindRenderbuffer(GL_RENDERBUFFER, m_depth_renderbuffer.get());
            renderbuffer_storage(m_depth_format, m_samples, m_width, m_height);
        }
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer.get());
    clear_all();
    saved.restore();
}

} // namespace vnt::fxr
