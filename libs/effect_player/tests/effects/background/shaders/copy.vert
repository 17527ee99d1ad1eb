// The full-screen triangle (-1, -1), (3, -1), (-1, 3); v_uv follows the frame.
layout(location = 0) in vec2 attrib_pos;

out vec2 v_uv;

void main()
{
    v_uv = attrib_pos * 0.5 + 0.5;
    gl_Position = vec4(attrib_pos, 0.0, 1.0);
}
