#pragma once
// Scoped saver and restorer of the GL state that the makeup's GL passes touch, so that a host's or
// the render framework's state is as before when a pass returns or throws:
// - viewport, program, vertex array with its element buffer, array buffer, draw and read
//   framebuffers, renderbuffer;
// - active unit, the 2-D texture of units 0 to texture_units - 1 and the 3-D texture of unit 1;
// - blend enable, separate blend functions and equations, colour and depth masks;
// - depth-test, cull-face, scissor-test and stencil-test enables, depth function, front face;
// - unpack alignment and row length, pack alignment and row length, pack and unpack buffers.
// While the guard lives the pack and unpack buffers are 0 and the scissor and stencil tests off, so a
// host's pixel-buffer object or scissor cannot redirect uploads, read-back or draw; rows read back
// are packed to 4 bytes; unit 0 is active.
// GL thread only. Free of GL headers, so that the engine (outside the GL layer) can hold one.
#include <array>
#include <vector>

namespace vnt::makeup_render {

class gl_state_guard {
public:
    explicit gl_state_guard(unsigned texture_units = 3);
    ~gl_state_guard();
    gl_state_guard(const gl_state_guard&) = delete;
    gl_state_guard& operator=(const gl_state_guard&) = delete;

private:
    std::array<int, 4> m_viewport{};
    int m_program = 0, m_vertex_array = 0, m_array_buffer = 0, m_element_buffer = 0;
    int m_draw_framebuffer = 0, m_read_framebuffer = 0, m_renderbuffer = 0;
    int m_active_unit = 0;
    std::vector<int> m_textures_2d;
    int m_texture_3d_unit1 = 0;
    bool m_blend = false;
    std::array<int, 4> m_blend_func{};
    std::array<int, 2> m_blend_equation{};
    std::array<unsigned char, 4> m_colour_mask{};
    unsigned char m_depth_mask = 0;
    bool m_depth_test = false, m_cull_face = false, m_scissor_test = false, m_stencil_test = false;
    int m_depth_func = 0, m_front_face = 0;
    int m_unpack_alignment = 4, m_unpack_row_length = 0, m_pack_alignment = 4, m_pack_row_length = 0;
    int m_pack_buffer = 0, m_unpack_buffer = 0;
};

} // namespace vnt::makeup_render
