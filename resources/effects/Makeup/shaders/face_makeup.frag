// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The multiplying face layers of one face in one draw over the face mesh: each layer tints its
// region towards its colour by its amount (the .w of its colour parameter): the lipstick the lips of
// "tex_regions" (red), the blush the cover of the blush picture "tex_blush" (alpha), the eyeliner,
// the lash line, the brows and the lip liner the red, green, blue and alpha of "tex_lines", the
// eyeshadow the alpha of "tex_eyes". A factor of 1 leaves the frame as it is.
precision highp float;

uniform sampler2D tex_regions;
uniform sampler2D tex_blush;
uniform sampler2D tex_lines;
uniform sampler2D tex_eyes;

in vec2 v_uv;
flat in vec3 v_lips;
flat in vec3 v_blush;
flat in vec3 v_liner;
flat in vec3 v_shadow;
flat in vec3 v_lashes;
flat in vec3 v_brows;
flat in vec3 v_lip_liner;
layout(location = 0) out vec4 frag_color;

vec3 tint(vec3 colour, float amount, float cover)
{
    return mix(vec3(1.0), colour, clamp(amount, 0.0, 1.0) * cover);
}

void main()
{
    // Only the masks of the layers that are on are read (the amounts are the same for every pixel).
    vec3 factor = vec3(1.0);
    if (lips_color.w > 0.0 || blush_color.w > 0.0) {
        float lips = texture(tex_regions, v_uv).r;
        float cheeks = texture(tex_blush, v_uv).a;
        factor *= tint(v_lips, lips_color.w, lips);
        factor *= tint(v_blush, blush_color.w, cheeks);
    }
    if (liner_color.w > 0.0 || shadow_color.w > 0.0 || lashes_color.w > 0.0 || brows_color.w > 0.0 ||
        lip_liner_color.w > 0.0) {
        vec4 lines = texture(tex_lines, v_uv);
        float shadow = texture(tex_eyes, v_uv).a;
        factor *= tint(v_shadow, shadow_color.w, shadow);
        factor *= tint(v_liner, liner_color.w, lines.r);
        factor *= tint(v_lashes, lashes_color.w, lines.g);
        factor *= tint(v_brows, brows_color.w, lines.b);
        factor *= tint(v_lip_liner, lip_liner_color.w, lines.a);
    }
    frag_color = vec4(factor, 1.0);
}
