// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// Skin softening's neighbours, gathered once per texel of the unwrapped face ("tex_unwrapped",
// 256 x 256) instead of once per frame pixel under the face: six neighbours on a ring 2.5 texels
// out (each mixing up to four texels), each weighed by how close its brightness is to the texel's,
// so edges stay. Out: rgb the weighted mean of the neighbours, alpha their total weight / 6; the face
// draw (face_skin.frag) mixes its own camera pixel in with weight 1, as if it were the centre.
// Outside the skin (red 0 in "tex_skin") nobody softens: the texel is the unwrapped colour, weight 0
// (a face draw's read at the skin's border mixes it in). Drawn only over the texels the face draws
// read (skin_smooth.vert).
precision highp float;

uniform sampler2D tex_unwrapped;
uniform sampler2D tex_skin;

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

const vec3 luma = vec3(0.299, 0.587, 0.114);

void main()
{
    vec3 centre = texture(tex_unwrapped, v_uv).rgb;
    if (texture(tex_skin, v_uv).r <= 0.0) {
        frag_color = vec4(centre, 0.0);
        return;
    }
    const vec2 ring[6] = vec2[6](vec2(1.0, 0.0), vec2(0.5, 0.866), vec2(-0.5, 0.866), vec2(-1.0, 0.0),
                                 vec2(-0.5, -0.866), vec2(0.5, -0.866));
    vec2 texel = 1.0 / vec2(textureSize(tex_unwrapped, 0));
    float l0 = dot(centre, luma);
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (int i = 0; i < 6; ++i) {
        vec3 n = texture(tex_unwrapped, v_uv + 2.5 * ring[i] * texel).rgb;
        float dd = (dot(n, luma) - l0) / 0.08;
        float w = exp(-0.5 * dd * dd);
        sum += n * w;
        weight += w;
    }
    frag_color = vec4(weight > 0.0 ? sum / weight : centre, weight / 6.0);
}
