// Beauty and lips warp meshes: each vertex carries a face point before and after the morph in the
// face's model space (the scene rewrites both every frame). The vertex is drawn where the morphed
// point appears and carries the way back to where the unmorphed point appears, in frame texture
// coordinates.
layout(location = 0) in vec3 attrib_original;
layout(location = 1) in vec3 attrib_morph;

out vec2 v_offset;

void main()
{
    vec4 from = vnt_MVP * vec4(attrib_original, 1.0);
    vec4 to = vnt_MVP * vec4(attrib_morph, 1.0);
    gl_Position = to;
    v_offset = (from.xy / from.w - to.xy / to.w) * 0.5;
}
