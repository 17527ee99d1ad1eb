// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The unwrapped face smoothed in its own UV layout ("skin_smoothed", 256 x 256): the face mesh drawn
// at its UVs, as skin_unwrap.vert draws it, so only the texels the face covers are worked on.
precision highp float;

layout(location = 2) in vec2 attrib_uv;

out vec2 v_uv;

void main()
{
    v_uv = attrib_uv;
    gl_Position = vec4(attrib_uv * 2.0 - 1.0, 0.0, 1.0);
}
