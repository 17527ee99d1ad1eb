// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The rectangles of masks/skin_texels.skm2 over the face's 256 x 256 pictures in the head model's UV
// layout (their clip positions: the texels the face draws read from the smoothed picture): v_uv is
// the texel's UV.
layout(location = 0) in vec2 attrib_pos;

out vec2 v_uv;

void main()
{
    v_uv = attrib_pos * 0.5 + 0.5;
    gl_Position = vec4(attrib_pos, 0.0, 1.0);
}
