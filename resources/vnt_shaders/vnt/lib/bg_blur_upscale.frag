// One upscale level of the background blur: the target has twice the size of "s_upscale_tex";
// a tent of eight taps around each pixel.
uniform sampler2D s_upscale_tex;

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
    frag_color = sum / 12.0;
}
