// Mesh morphs: the warp mesh is the face sculpted in its model space, in the skinned-mesh layout
// (position first, normal second, texture coordinate fourth): each vertex is a point that follows
// the face point at its texture coordinate, moved to its position. "vnt_STATICPOS" holds each face
// point's rest position and "vnt_UVMORPH" the tracked face's deformation of it (RGB = 0.5 +
// deformation / 128), both by face texture coordinate. The vertex's rest point is the face point's
// plus the offset its normal carries, in units of 64 (zero for the face's own points; a skirt
// beyond the face's outline, so that the outline itself can move, carries an outline point
// outwards), and the tracked face moves it as it moves the face point. The point is moved by
// MORPH_WEIGHT times the sculpted displacement from where the tracked face has it; the vertex is
// drawn at the moved point and carries the way back to the unmoved point, in frame texture
// coordinates.
//
// With VNT_MORPH_GROUP the warp mesh holds several mesh morphs of one face one after the other, each
// vertex its morph's place in the group in attrib_bones.x: VNT_MORPH_GROUP_WEIGHTS lists the
// morphs' weights and VNT_MORPH_GROUP_ENTITIES their entities' draw ids, in group order, and bit k
// of fxr_DrawID says whether morph k is drawn this frame (the vertices of the others all go to one
// point, so their triangles have no area and are dropped; none needs clipping).
//
// With VNT_MORPH_DEFORMATION_STREAM (a group only) the face point comes as the tracked face has it
// (the rest position "vnt_STATICPOS" gives at the vertex's texture coordinate plus the deformation
// "vnt_UVMORPH" gives there), in the per-frame stream attrib_tracked, which comes before the mesh's own
// attributes, and attrib_pos holds the sculpted displacement from the face point at rest: neither
// picture is read.
#ifdef VNT_MORPH_DEFORMATION_STREAM
layout(location = 0) in vec3 attrib_tracked;
layout(location = 1) in vec3 attrib_pos;
layout(location = 2) in vec4 attrib_n;
layout(location = 4) in vec2 attrib_uv;
layout(location = 5) in uvec4 attrib_bones;
#else
layout(location = 0) in vec3 attrib_pos;
layout(location = 1) in vec4 attrib_n;
layout(location = 3) in vec2 attrib_uv;
#ifdef VNT_MORPH_GROUP
layout(location = 4) in uvec4 attrib_bones;
#endif
uniform sampler2D vnt_UVMORPH;
uniform sampler2D vnt_STATICPOS;
#endif

#ifndef MORPH_WEIGHT
#define MORPH_WEIGHT 1.0
#endif

out vec2 v_offset;

void main()
{
#ifdef VNT_MORPH_GROUP
    uint member = attrib_bones.x;
    if (((fxr_DrawID >> member) & 1u) == 0u) {
        gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
        v_offset = vec2(0.0);
        return;
    }
    float weight = float[](VNT_MORPH_GROUP_WEIGHTS)[member];
    mat4 mvp = vnt_PROJ * vnt_MV_[uint[](VNT_MORPH_GROUP_ENTITIES)[member]];
#else
    float weight = float(MORPH_WEIGHT);
    mat4 mvp = vnt_MVP;
#endif
    vec3 offset = 64.0 * attrib_n.xyz;
#ifdef VNT_MORPH_DEFORMATION_STREAM
    vec3 tracked = attrib_tracked + offset;
    vec3 moved = tracked + weight * (attrib_pos - offset);
#else
    vec3 rest = textureLod(vnt_STATICPOS, attrib_uv, 0.0).xyz + offset;
    vec3 tracked = rest + (textureLod(vnt_UVMORPH, attrib_uv, 0.0).xyz - 0.5) * 128.0;
    vec3 moved = tracked + weight * (attrib_pos - rest);
#endif
    vec4 from = mvp * vec4(tracked, 1.0);
    vec4 to = mvp * vec4(moved, 1.0);
    gl_Position = to;
    v_offset = (from.xy / from.w - to.xy / to.w) * 0.5;
}
