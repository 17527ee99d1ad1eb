// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The whole look's vertex stage (face_look.frag): the tracked face mesh in the camera picture, its
// UV (the head model's layout every mask is drawn in), its clip position, from which the fragment
// stage finds the frame position it reads the camera at, and the colours of the multiplying, added
// and screened layers as the colour filter shows them (the table mixed by face_filter.x), as
// face_makeup.vert, face_gloss.vert and eye_light.vert give them to their draws. Nearly every
// triangle of the face touches one of the masks, so every one is drawn.
precision highp float;
precision highp sampler3D;

layout(location = 0) in vec3 attrib_pos;
layout(location = 2) in vec2 attrib_uv;

uniform sampler3D tex_lut;

out vec2 v_uv;
out vec4 v_clip;
flat out vec3 v_lips;
flat out vec3 v_blush;
flat out vec3 v_liner;
flat out vec3 v_shadow;
flat out vec3 v_lashes;
flat out vec3 v_brows;
flat out vec3 v_lip_liner;
flat out vec3 v_gloss;
flat out vec3 v_iris;
flat out vec3 v_white;

vec3 filtered(vec3 colour)
{
    float n = float(textureSize(tex_lut, 0).x);
    vec3 looked = textureLod(tex_lut, clamp(colour, 0.0, 1.0) * ((n - 1.0) / n) + 0.5 / n, 0.0).rgb;
    return mix(colour, looked, clamp(face_filter.x, 0.0, 1.0));
}

void main()
{
    v_uv = attrib_uv;
    v_clip = vnt_MVP * vec4(attrib_pos, 1.0);
    gl_Position = v_clip;
    v_lips = filtered(lips_color.rgb);
    v_blush = filtered(blush_color.rgb);
    v_liner = filtered(liner_color.rgb);
    v_shadow = filtered(shadow_color.rgb);
    v_lashes = filtered(lashes_color.rgb);
    v_brows = filtered(brows_color.rgb);
    v_lip_liner = filtered(lip_liner_color.rgb);
    v_gloss = filtered(gloss_color.rgb);
    v_iris = filtered(iris_color.rgb);
    v_white = filtered(vec3(1.0));
}
