// Full-screen triangle: positions (-1, -1), (3, -1), (-1, 3); texture coordinates follow the
// framebuffer, (0, 0) at the bottom left.
layout(location = 0) in vec2 attrib_pos;

out vec2 v_uv;

void main()
{
    v_uv = attrib_pos * 0.5 + 0.5;
    gl_Position = vec4(attrib_pos, 0.0, 1.0);
}
