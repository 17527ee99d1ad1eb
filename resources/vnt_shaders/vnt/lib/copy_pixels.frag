// Copies "tex_src" pixel for pixel into a target of the same size.
uniform sampler2D tex_src;

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

void main()
{
    frag_color = texture(tex_src, v_uv);
}
