// The lighting of the built-in glTF materials, shared by their fragment stages. Colours of the slot
// textures are sRGB-encoded: they are lit in linear light and written back sRGB-encoded.
//
//   "normal"        tangent-space normal, (x, y, z) * 0.5 + 0.5 in RGB
//   "emissive"      emitted colour, added unlit
//   "tex_ibl_diff"  cube map of diffuse irradiance, looked up along the normal
//   "tex_ibl_spec"  cube map of prefiltered radiance, looked up along the reflected view direction,
//                   its mip chain spread from roughness 0 (level 0) to 1 (the last level)
//   vnt_spec_aa_strength  x: how much the normal's change across a pixel widens the specular lobe
//
// Image-based light is on when "tex_ibl_spec" holds a cube map larger than 1 x 1 (a prefiltered map
// has a mip chain; a sampler without a texture reads the driver's 1 x 1 black stand-in). Without it
// a fixed white ambient light of gltf_ambient takes the place of both maps. Directions are in view
// space: the environment turns with the camera.
uniform sampler2D normal;
uniform sampler2D emissive;
uniform samplerCube tex_ibl_diff;
uniform samplerCube tex_ibl_spec;

in vec3 v_position;
in vec3 v_normal;
in vec4 v_tangent;
in vec2 v_uv;
in vec4 v_clip;

layout(location = 0) out vec4 frag_color;

const float gltf_ambient = 1.0;

vec3 gltf_to_linear(vec3 c)
{
    return pow(max(c, vec3(0.0)), vec3(2.2));
}

vec3 gltf_to_srgb(vec3 c)
{
    return pow(max(c, vec3(0.0)), vec3(1.0 / 2.2));
}

// The shading normal: the interpolated one facing the viewer's side of the surface, bent by the
// normal texture through the tangent frame (left as it is where the tangent has vanished).
vec3 gltf_normal()
{
    vec3 n = normalize(v_normal);
    vec3 t = v_tangent.xyz;
    if (!gl_FrontFacing) {
        n = -n;
        t = -t;
    }
    vec3 mapped = texture(normal, v_uv).xyz * 2.0 - 1.0;
    t -= n * dot(n, t);
    if (dot(t, t) < 1e-12)
        return n;
    t = normalize(t);
    vec3 b = cross(n, t) * v_tangent.w;
    return normalize(mat3(t, b, n) * mapped);
}

// Towards the viewer, who is at the view-space origin.
vec3 gltf_view_direction()
{
    return normalize(-v_position);
}

// Specular anti-aliasing: the lobe is widened by the variance of the normal over the pixel.
float gltf_antialiased_roughness(vec3 n, float roughness)
{
    float strength = 0.5;
#ifdef VNT_HAS_PARAM_vnt_spec_aa_strength
    strength = vnt_spec_aa_strength.x;
#endif
    vec3 dx = dFdx(n);
    vec3 dy = dFdy(n);
    float variance = max(strength, 0.0) * (dot(dx, dx) + dot(dy, dy));
    float r = clamp(roughness, 0.0, 1.0);
    float a2 = r * r * r * r;
    a2 = clamp(a2 + min(2.0 * variance, 0.18), 0.0, 1.0);
    return sqrt(sqrt(a2));
}

// The split-sum environment BRDF in its analytic form: the part of the light from the environment
// reflected specularly, for reflectance f0 at normal incidence.
vec3 gltf_environment_brdf(vec3 f0, float roughness, float n_dot_v)
{
    const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
    const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
    vec4 r = roughness * c0 + c1;
    float a004 = min(r.x * r.x, exp2(-9.28 * n_dot_v)) * r.x + r.y;
    vec2 ab = vec2(-1.04, 1.04) * a004 + r.zw;
    return f0 * ab.x + ab.y;
}

bool gltf_has_ibl()
{
    return textureSize(tex_ibl_spec, 0).x > 1;
}

// The light falling on the surface from all around, to be multiplied by the diffuse colour.
vec3 gltf_diffuse_light(vec3 n)
{
    if (gltf_has_ibl())
        return gltf_to_linear(texture(tex_ibl_diff, n).rgb);
    return vec3(gltf_ambient);
}

// The light reflected specularly.
vec3 gltf_specular_light(vec3 n, vec3 f0, float roughness)
{
    vec3 v = gltf_view_direction();
    float n_dot_v = clamp(dot(n, v), 1e-4, 1.0);
    float r = gltf_antialiased_roughness(n, roughness);
    vec3 brdf = gltf_environment_brdf(f0, r, n_dot_v);
    if (!gltf_has_ibl())
        return brdf * gltf_ambient;
    float levels = log2(float(textureSize(tex_ibl_spec, 0).x));
    vec3 radiance = gltf_to_linear(textureLod(tex_ibl_spec, reflect(-v, n), r * levels).rgb);
    return brdf * radiance;
}

vec3 gltf_emission()
{
    return gltf_to_linear(texture(emissive, v_uv).rgb);
}
