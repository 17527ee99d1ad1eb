// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// What the masks of the multiplying and added layers of the whole look (face_look.frag) give each
// texel of the head model's UV layout, for the settings of the moment: they depend on the
// settings and the masks alone, not on the camera, so this draw runs only after a setting changes
// (face_layers.js) and the face draw reads one texel per pixel in place of four masks.
//   look_tints  rgb  the product of the tints of face_makeup.frag (lipstick, blush, eyeshadow,
//                    eyeliner, lash line, brows, lip liner); a  the lipstick's highlight / 2
// Where any of these layers changes the texel the product is below white or the highlight above 0,
// which is how the face draw tells the texels it leaves alone.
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
layout(location = 0) out vec4 look_tints;

vec3 tint(vec3 colour, float amount, float cover)
{
    return mix(vec3(1.0), colour, clamp(amount, 0.0, 1.0) * cover);
}

void main()
{
    vec4 lips = texture(tex_regions, v_uv);
    float cheeks = texture(tex_blush, v_uv).a;
    vec4 lines = texture(tex_lines, v_uv);
    vec4 eyes = texture(tex_eyes, v_uv);
    float highlight = lips.b * clamp(gloss_color.w, 0.0, 2.0);
    vec3 factor = tint(v_lips, lips_color.w, lips.r) * tint(v_blush, blush_color.w, cheeks) *
                  tint(v_shadow, shadow_color.w, eyes.a) * tint(v_liner, liner_color.w, lines.r) *
                  tint(v_lashes, lashes_color.w, lines.g) * tint(v_brows, brows_color.w, lines.b) *
                  tint(v_lip_liner, lip_liner_color.w, lines.a);
    look_tints = vec4(factor, 0.5 * highlight);
}
