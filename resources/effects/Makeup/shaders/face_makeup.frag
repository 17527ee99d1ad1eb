// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The face layers of one face in one draw over the face mesh, multiplied into the filtered frame:
// each layer tints its region towards its colour by its amount (the .w of its colour parameter):
// the lipstick the lips of "tex_regions" (red), the blush the cover of the blush picture
// "tex_blush" (alpha). A factor of 1 leaves the frame as it is.
precision highp float;

uniform sampler2D tex_regions;
uniform sampler2D tex_blush;

in vec2 v_uv;
flat in vec3 v_lips;
flat in vec3 v_blush;
layout(location = 0) out vec4 frag_color;

void main()
{
    float lips = texture(tex_regions, v_uv).r;
    float cheeks = texture(tex_blush, v_uv).a;
    vec3 factor = mix(vec3(1.0), v_lips, clamp(lips_color.w, 0.0, 1.0) * lips);
    factor *= mix(vec3(1.0), v_blush, clamp(blush_color.w, 0.0, 1.0) * cheeks);
    frag_color = vec4(factor, 1.0);
}
