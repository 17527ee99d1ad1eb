/*
 * Reads GL state into members in the constructor and writes the same values back in the
 * destructor, so a pass can change it freely in between. After saving, the constructor sets a few
 * values that the passes rely on; the destructor undoes these with the rest. Texture bindings
 * belong to the active unit, so both ends walk the units by switching it, and the size of
 * m_textures_2d fixes how many they visit. The same GL context must be current at both ends.
 */
#include "vnt/neuro_beauty/makeup_render/gl_state_guard.hpp"

#include "vnt/utils/gl/gl.hpp"

namespace vnt::makeup_render {
namespace {

int get_int(GLenum name) {
    // A query that fails with a GL error writes nothing, so the result is then 0.
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

void set_enabled(GLenum cap, bool on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

} // namespace

gl_state_guard::gl_state_guard(unsigned texture_units) {
    glGetIntegerv(GL_VIEWPORT, m_viewport.data());
    m_program = get_int(GL_CURRENT_PROGRAM);
    m_vertex_array = get_int(GL_VERTEX_ARRAY_BINDING);
    m_element_buffer = get_int(GL_ELEMENT_ARRAY_BUFFER_BINDING);
    m_array_buffer = get_int(GL_ARRAY_BUFFER_BINDING);
    // Saved separately because the two may differ, while a bind to GL_FRAMEBUFFER, as the passes
    // make, replaces both.
    m_draw_framebuffer = get_int(GL_DRAW_FRAMEBUFFER_BINDING);
    m_read_framebuffer = get_int(GL_READ_FRAMEBUFFER_BINDING);
    m_renderbuffer = get_int(GL_RENDERBUFFER_BINDING);
    // Must be read before the loop below, which changes the active unit.
    m_active_unit = get_int(GL_ACTIVE_TEXTURE);
    // At least two units, so that the loop reaches unit 1 and its 3-D binding: an argument of 1
    // still saves units 0 and 1, and 6 saves units 0 to 5.
    m_textures_2d.resize(texture_units < 2 ? 2 : texture_units);
    for (std::size_t i = 0; i < m_textures_2d.size(); ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        m_textures_2d[i] = get_int(GL_TEXTURE_BINDING_2D);
        if (i == 1) m_texture_3d_unit1 = get_int(GL_TEXTURE_BINDING_3D);
    }
    glActiveTexture(GL_TEXTURE0);
    m_blend = glIsEnabled(GL_BLEND) == GL_TRUE;
    // All four factors are kept, since a plain glBlendFunc overwrites the colour and alpha pairs
    // together.
    m_blend_func = {get_int(GL_BLEND_SRC_RGB), get_int(GL_BLEND_DST_RGB), get_int(GL_BLEND_SRC_ALPHA),
                    get_int(GL_BLEND_DST_ALPHA)};
    m_blend_equation = {get_int(GL_BLEND_EQUATION_RGB), get_int(GL_BLEND_EQUATION_ALPHA)};
    GLboolean colour[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, colour);
    for (int i = 0; i < 4; ++i) m_colour_mask[i] = colour[i];
    GLboolean depth = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
    m_depth_mask = depth;
    m_depth_test = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    m_cull_face = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
    m_scissor_test = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
    m_stencil_test = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
    m_depth_func = get_int(GL_DEPTH_FUNC);
    m_front_face = get_int(GL_FRONT_FACE);
    m_unpack_alignment = get_int(GL_UNPACK_ALIGNMENT);
    m_unpack_row_length = get_int(GL_UNPACK_ROW_LENGTH);
    m_pack_alignment = get_int(GL_PACK_ALIGNMENT);
    m_pack_row_length = get_int(GL_PACK_ROW_LENGTH);
    m_pack_buffer = get_int(GL_PIXEL_PACK_BUFFER_BINDING);
    m_unpack_buffer = get_int(GL_PIXEL_UNPACK_BUFFER_BINDING);

    // What the passes assume while they run.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // With a buffer bound here, GL would take the pointer given to an upload as an offset into
    // that buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    // RGBA rows are multiples of 4 bytes, so they are read back without padding: 3 pixels take 12
    // bytes. Row length 0 makes the stride follow the width being read.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

gl_state_guard::~gl_state_guard() {
    glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    glUseProgram(static_cast<GLuint>(m_program));
    // The element buffer is state of the vertex array: bound after it.
    glBindVertexArray(static_cast<GLuint>(m_vertex_array));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(m_element_buffer));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_array_buffer));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(m_draw_framebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(m_read_framebuffer));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(m_renderbuffer));
    for (std::size_t i = 0; i < m_textures_2d.size(); ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_textures_2d[i]));
        // The 2-D and 3-D bindings of a unit are independent, so unit 1 needs both put back.
        if (i == 1) glBindTexture(GL_TEXTURE_3D, static_cast<GLuint>(m_texture_3d_unit1));
    }
    // Only after the loop, which leaves the last saved unit active.
    glActiveTexture(static_cast<GLenum>(m_active_unit));
    set_enabled(GL_BLEND, m_blend);
    glBlendFuncSeparate(static_cast<GLenum>(m_blend_func[0]), static_cast<GLenum>(m_blend_func[1]),
                        static_cast<GLenum>(m_blend_func[2]), static_cast<GLenum>(m_blend_func[3]));
    glBlendEquationSeparate(static_cast<GLenum>(m_blend_equation[0]), static_cast<GLenum>(m_blend_equation[1]));
    glColorMask(m_colour_mask[0], m_colour_mask[1], m_colour_mask[2], m_colour_mask[3]);
    glDepthMask(m_depth_mask);
    set_enabled(GL_DEPTH_TEST, m_depth_test);
    set_enabled(GL_CULL_FACE, m_cull_face);
    set_enabled(GL_SCISSOR_TEST, m_scissor_test);
    set_enabled(GL_STENCIL_TEST, m_stencil_test);
    glDepthFunc(static_cast<GLenum>(m_depth_func));
    glFrontFace(static_cast<GLenum>(m_front_face));
    glPixelStorei(GL_UNPACK_ALIGNMENT, m_unpack_alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, m_unpack_row_length);
    glPixelStorei(GL_PACK_ALIGNMENT, m_pack_alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, m_pack_row_length);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(m_pack_buffer));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(m_unpack_buffer));
}

} // namespace vnt::makeup_render
