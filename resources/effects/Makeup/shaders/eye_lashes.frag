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
    // A hair is about a pixel wide in a camera frame and its sheet is squeezed much more across the
    // lid than along the hairs, so one read per pixel (or the mipmap of the stronger squeeze) either
    // breaks a hair into specks or smears it away: four reads of the full picture spread over the
    // pixel's footprint give each pixel the share of it the hairs cover.
    vec2 dx = dFdx(v_uv), dy = dFdy(v_uv);
    vec4 hairs = 0.25 * (textureLod(tex_hairs, v_uv + 0.375 * dx + 0.125 * dy, 0.0) +
                         textureLod(tex_hairs, v_uv - 0.375 * dx - 0.125 * dy, 0.0) +
                         textureLod(tex_hairs, v_uv + 0.125 * dx - 0.375 * dy, 0.0) +
                         textureLod(tex_hairs, v_uv - 0.125 * dx + 0.375 * dy, 0.0));
    float cover = mix(hairs.a, hairs.r, v_lower) * v_weight * clamp(lashes_color.w, 0.0, 1.0);
    frag_color = vec4(v_colour, cover);
}
