// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// Edge-preserving smoothing of the unwrapped face "tex_unwrapped": each texel drawn towards six
// neighbours on a ring 2.5 texels out (a few pixels of a face filling a third of the frame; each read
// falls between texels and mixes up to four) weighed by how close their brightness is to its own,
// so pores and fine lines fade and the outlines of the eyes, brows, nose and mouth stay.
precision highp float;

uniform sampler2D tex_unwrapped;

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

const vec3 luma = vec3(0.299, 0.587, 0.114);

void main()
{
    const vec2 ring[6] = vec2[6](vec2(1.0, 0.0), vec2(0.5, 0.866), vec2(-0.5, 0.866), vec2(-1.0, 0.0),
                                 vec2(-0.5, -0.866), vec2(0.5, -0.866));
    vec2 texel = 1.0 / vec2(textureSize(tex_unwrapped, 0));
    vec3 c = texture(tex_unwrapped, v_uv).rgb;
    float l = dot(c, luma);
    vec3 sum = c;
    float weight = 1.0;
    for (int i = 0; i < 6; ++i) {
        vec3 n = texture(tex_unwrapped, v_uv + 2.5 * ring[i] * texel).rgb;
        float d = (dot(n, luma) - l) / 0.08;
        float w = exp(-0.5 * d * d);
        sum += n * w;
        weight += w;
    }
    frag_color = vec4(sum / weight, 1.0);
}
