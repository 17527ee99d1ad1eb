// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The lashes' hairs of "tex_hairs" in the lash colour, blended over the frame by the amount
// lashes_color.w: the upper lids' hairs (alpha), the lower lids' fewer, finer ones (red) at a
// lighter weight.
precision highp float;

uniform sampler2D tex_hairs;

in vec2 v_uv;
flat in vec3 v_colour;
in float v_weight;
in float v_lower;
layout(location = 0) out vec4 frag_color;

void main()
{
    vec4 hairs = texture(tex_hairs, v_uv);
    float cover = mix(hairs.a, hairs.r, v_lower) * v_weight * clamp(lashes_color.w, 0.0, 1.0);
    frag_color = vec4(v_colour, cover);
}
