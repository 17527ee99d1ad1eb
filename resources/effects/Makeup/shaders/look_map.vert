// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The full-screen triangle (-1, -1), (3, -1), (-1, 3) over "look_tints" (512 x 512,
// the head model's UV layout): v_uv is the texel's UV. The layers' colours as the colour filter
// shows them (its table mixed by face_filter.x) are looked up here, three times a draw, and not per
// vertex of the face.
precision highp float;
precision highp sampler3D;

layout(location = 0) in vec2 attrib_pos;

uniform sampler3D tex_lut;

out vec2 v_uv;
flat out vec3 v_lips;
flat out vec3 v_blush;
flat out vec3 v_liner;
flat out vec3 v_shadow;
flat out vec3 v_lashes;
flat out vec3 v_brows;
flat out vec3 v_lip_liner;

vec3 filtered(vec3 colour)
{
    float n = float(textureSize(tex_lut, 0).x);
    vec3 looked = textureLod(tex_lut, clamp(colour, 0.0, 1.0) * ((n - 1.0) / n) + 0.5 / n, 0.0).rgb;
    return mix(colour, looked, clamp(face_filter.x, 0.0, 1.0));
}

void main()
{
    v_uv = attrib_pos * 0.5 + 0.5;
    gl_Position = vec4(attrib_pos, 0.0, 1.0);
    v_lips = filtered(lips_color.rgb);
    v_blush = filtered(blush_color.rgb);
    v_liner = filtered(liner_color.rgb);
    v_shadow = filtered(shadow_color.rgb);
    v_lashes = filtered(lashes_color.rgb);
    v_brows = filtered(brows_color.rgb);
    v_lip_liner = filtered(lip_liner_color.rgb);
}
