// glTF specular-glossiness: "diffuse" (sRGB colour, alpha in A) and "spec_gloss" (sRGB specular
// colour, glossiness in A), lit by gltf_shading.glsl, plus emission. The diffuse part keeps what the
// strongest specular channel leaves.
#include <vnt/lib/gltf_shading.glsl>

uniform sampler2D diffuse;
uniform sampler2D spec_gloss;

void main()
{
    vec4 d = texture(diffuse, v_uv);
    vec4 sg = texture(spec_gloss, v_uv);
    vec3 specular = gltf_to_linear(sg.rgb);
    vec3 colour = gltf_to_linear(d.rgb) * (1.0 - max(specular.r, max(specular.g, specular.b)));
    vec3 n = gltf_normal();
    vec3 light = colour * gltf_diffuse_light(n) + gltf_specular_light(n, specular, 1.0 - sg.a);
    frag_color = vec4(gltf_to_srgb(light + gltf_emission()), d.a);
}
