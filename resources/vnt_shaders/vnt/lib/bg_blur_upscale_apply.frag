// The last upscale level of the background blur, at full size: the blurred image where the source's
// alpha (person coverage) is 0, the sharp source where it is 1, mixed in between. Opaque.
uniform sampler2D s_upscale_tex;
uniform sampler2D s_src_tex;

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

void main()
{
    vec2 t = 1.0 / vec2(textureSize(s_upscale_tex, 0));
    vec4 sum = texture(s_upscale_tex, v_uv + vec2(-1.0, 0.0) * t);
    sum += texture(s_upscale_tex, v_uv + vec2(1.0, 0.0) * t);
    sum += texture(s_upscale_tex, v_uv + vec2(0.0, -1.0) * t);
    sum += texture(s_upscale_tex, v_uv + vec2(0.0, 1.0) * t);
    sum += texture(s_upscale_tex, v_uv + vec2(-0.5, -0.5) * t) * 2.0;
    sum += texture(s_upscale_tex, v_uv + vec2(0.5, -0.5) * t) * 2.0;
    sum += texture(s_upscale_tex, v_uv + vec2(-0.5, 0.5) * t) * 2.0;
    sum += texture(s_upscale_tex, v_uv + vec2(0.5, 0.5) * t) * 2.0;
    vec4 blurred = sum / 12.0;
    vec4 src = texture(s_src_tex, v_uv);
    frag_color = vec4(mix(blurred.rgb, src.rgb, src.a), 1.0);
}
