// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The lashes' hairs of "tex_hairs" (alpha) in the lash colour, blended over the frame by the
// amount lashes_color.w (the lower lids' by a third of it).
precision highp float;

uniform sampler2D tex_hairs;

in vec2 v_uv;
flat in vec3 v_colour;
in float v_weight;
layout(location = 0) out vec4 frag_color;

void main()
{
    float cover = texture(tex_hairs, v_uv).a * v_weight * clamp(lashes_color.w, 0.0, 1.0);
    frag_color = vec4(v_colour, cover);
}
