// One direction of the separable blur of the morph warp field: along x when drawn with draw id 0,
// along y with draw id 1. The field's RG is an offset in frame texture coordinates.
uniform sampler2D s_color_source;

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

void main()
{
    vec2 texel = 1.0 / vec2(textureSize(s_color_source, 0));
    vec2 dir = fxr_DrawID == 0u ? vec2(texel.x, 0.0) : vec2(0.0, texel.y);
    // Gaussian weights of a 9-tap kernel, sampled as five taps between texel pairs.
    vec2 sum = texture(s_color_source, v_uv).rg * 0.2270270270;
    sum += texture(s_color_source, v_uv + dir * 1.3846153846).rg * 0.3162162162;
    sum += texture(s_color_source, v_uv - dir * 1.3846153846).rg * 0.3162162162;
    sum += texture(s_color_source, v_uv + dir * 3.2307692308).rg * 0.0702702703;
    sum += texture(s_color_source, v_uv - dir * 3.2307692308).rg * 0.0702702703;
    frag_color = vec4(sum, 0.0, 1.0);
}
