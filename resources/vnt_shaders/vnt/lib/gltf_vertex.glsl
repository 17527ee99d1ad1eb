// The vertex stage of the built-in glTF materials over the skinned-mesh layout, skinned on the GPU.
// Every mesh of a glTF model is skinned (a rigid mesh node is a one-bone skin of its own), so every
// vertex goes through its bones.
//
// "vnt_BONES" holds three texels per bone, the first three rows of its skinning matrix (model to
// mesh space, translation in w), at x = 3 * bone + row. The texture of the playing animation
// (RGBA16F) has one row per baked frame and is read at the frame the mesh instance shows,
// vnt_ANIMKEY, kept inside the frame count vnt_ANIM.y. With GLTF_PHYSICS defined the bones come from
// the bone physics, whose texture (RGBA32F) has the single row 0; those matrices already carry the
// entity's transform, so only the projection is applied after skinning.
//
// Outputs, in view space (vnt_MV): the position, the normal and the tangent with its bitangent sign
// in w; the texture coordinate as stored (glTF's (0, 0) is the first texel of an image); and the
// clip-space position, from which the transmissive shader finds its pixel of the background.
layout(location = 0) in vec3 attrib_pos;
layout(location = 1) in vec4 attrib_n;
layout(location = 2) in vec4 attrib_t;
layout(location = 3) in vec2 attrib_uv;
layout(location = 4) in uvec4 attrib_bones;
layout(location = 5) in vec4 attrib_weights;

uniform highp sampler2D vnt_BONES;

out vec3 v_position;
out vec3 v_normal;
out vec4 v_tangent;
out vec2 v_uv;
out vec4 v_clip;

void gltf_add_bone(inout vec4 row0, inout vec4 row1, inout vec4 row2, uint bone, float weight, highp int frame)
{
    highp int x = int(bone) * 3;
    row0 += weight * texelFetch(vnt_BONES, ivec2(x, frame), 0);
    row1 += weight * texelFetch(vnt_BONES, ivec2(x + 1, frame), 0);
    row2 += weight * texelFetch(vnt_BONES, ivec2(x + 2, frame), 0);
}

void main()
{
#ifdef GLTF_PHYSICS
    highp int frame = 0;
#else
    highp int frame = int(clamp(floor(vnt_ANIMKEY), 0.0, max(vnt_ANIM.y - 1.0, 0.0)));
#endif
    // The weights sum to 1 (the first takes what the others leave).
    vec4 row0 = vec4(0.0);
    vec4 row1 = vec4(0.0);
    vec4 row2 = vec4(0.0);
    gltf_add_bone(row0, row1, row2, attrib_bones.x, attrib_weights.x, frame);
    gltf_add_bone(row0, row1, row2, attrib_bones.y, attrib_weights.y, frame);
    gltf_add_bone(row0, row1, row2, attrib_bones.z, attrib_weights.z, frame);
    gltf_add_bone(row0, row1, row2, attrib_bones.w, attrib_weights.w, frame);

    vec4 p = vec4(attrib_pos, 1.0);
    vec3 position = vec3(dot(row0, p), dot(row1, p), dot(row2, p));
    vec3 n = attrib_n.xyz;
    vec3 t = attrib_t.xyz;
    vec3 normal = vec3(dot(row0.xyz, n), dot(row1.xyz, n), dot(row2.xyz, n));
    vec3 tangent = vec3(dot(row0.xyz, t), dot(row1.xyz, t), dot(row2.xyz, t));

#ifdef GLTF_PHYSICS
    // The physics bones already carry the entity's transform.
    vec4 view = vec4(position, 1.0);
    mat3 turn = mat3(1.0);
#else
    vec4 view = vnt_MV * vec4(position, 1.0);
    mat3 turn = mat3(vnt_MV);
#endif
    v_position = view.xyz;
    v_normal = turn * normal;
    v_tangent = vec4(turn * tangent, attrib_t.w < 0.0 ? -1.0 : 1.0);
    v_uv = attrib_uv;
    v_clip = vnt_PROJ * view;
    gl_Position = v_clip;
}
