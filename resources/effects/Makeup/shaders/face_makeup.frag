// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The face layers of one face in one draw over the face mesh, multiplied into the filtered frame:
// each layer tints its region of "tex_regions" (red the lips, green the cheeks) towards its colour
// by its amount (the .w of its colour parameter). A factor of 1 leaves the frame as it is.
precision highp float;

uniform sampler2D tex_regions;

in vec2 v_uv;
in vec3 v_lips;
in vec3 v_blush;
layout(location = 0) out vec4 frag_color;

void main()
{
    vec2 regions = texture(tex_regions, v_uv).rg;
    vec3 factor = mix(vec3(1.0), v_lips, clamp(lips_color.w, 0.0, 1.0) * regions.r);
    factor *= mix(vec3(1.0), v_blush, clamp(blush_color.w, 0.0, 1.0) * regions.g);
    frag_color = vec4(factor, 1.0);
}
