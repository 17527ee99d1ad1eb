// glTF metallic-roughness with transmission: as gltf.frag, but the share of the diffuse light given
// by "transmissive" (R) is replaced by the scene behind the surface, "background" at this pixel of
// the frame, tinted by the base colour and blurred more the rougher the surface is.
#include <vnt/lib/gltf_shading.glsl>

uniform sampler2D base_color;
uniform sampler2D metallic_roughness;
uniform sampler2D transmissive;
uniform sampler2D background;

void main()
{
    vec4 base = texture(base_color, v_uv);
    vec3 orm = texture(metallic_roughness, v_uv).rgb;
    vec3 albedo = gltf_to_linear(base.rgb);
    float metallic = clamp(orm.b, 0.0, 1.0);
    float transmission = clamp(texture(transmissive, v_uv).r, 0.0, 1.0);
    vec3 n = gltf_normal();

    vec2 pixel = v_clip.xy / v_clip.w * 0.5 + 0.5;
    float levels = log2(max(float(textureSize(background, 0).x), 1.0));
    vec3 behind = gltf_to_linear(textureLod(background, pixel, clamp(orm.g, 0.0, 1.0) * levels).rgb);

    vec3 diffuse_colour = albedo * (1.0 - metallic);
    vec3 light = diffuse_colour * mix(gltf_diffuse_light(n) * orm.r, behind, transmission);
    light += gltf_specular_light(n, mix(vec3(0.04), albedo, metallic), orm.g) * orm.r;
    frag_color = vec4(gltf_to_srgb(light + gltf_emission()), base.a);
}
