// One downscale level of the background blur: the target has half the size of "s_downscale_tex";
// each pixel averages the 2 x 2 source texels under it and four texels around them.
uniform sampler2D s_downscale_tex;

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

void main()
{
    vec2 t = 1.0 / vec2(textureSize(s_downscale_tex, 0));
    vec4 sum = texture(s_downscale_tex, v_uv + vec2(-0.5, -0.5) * t);
    sum += texture(s_downscale_tex, v_uv + vec2(0.5, -0.5) * t);
    sum += texture(s_downscale_tex, v_uv + vec2(-0.5, 0.5) * t);
    sum += texture(s_downscale_tex, v_uv + vec2(0.5, 0.5) * t);
    sum += texture(s_downscale_tex, v_uv + vec2(-1.5, 0.0) * t);
    sum += texture(s_downscale_tex, v_uv + vec2(1.5, 0.0) * t);
    sum += texture(s_downscale_tex, v_uv + vec2(0.0, -1.5) * t);
    sum += texture(s_downscale_tex, v_uv + vec2(0.0, 1.5) * t);
    frag_color = sum * 0.125;
}
