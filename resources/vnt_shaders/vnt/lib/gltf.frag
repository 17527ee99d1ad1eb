// glTF metallic-roughness: "base_color" (sRGB colour, alpha in A) and "metallic_roughness" (R
// occlusion or 1, G roughness, B metallic), lit by gltf_shading.glsl, plus emission.
#include <vnt/lib/gltf_shading.glsl>

uniform sampler2D base_color;
uniform sampler2D metallic_roughness;

void main()
{
    vec4 base = texture(base_color, v_uv);
    vec3 orm = texture(metallic_roughness, v_uv).rgb;
    vec3 albedo = gltf_to_linear(base.rgb);
    float metallic = clamp(orm.b, 0.0, 1.0);
    vec3 n = gltf_normal();
    vec3 light = albedo * (1.0 - metallic) * gltf_diffuse_light(n);
    light += gltf_specular_light(n, mix(vec3(0.04), albedo, metallic), orm.g);
    frag_color = vec4(gltf_to_srgb(light * orm.r + gltf_emission()), base.a);
}
