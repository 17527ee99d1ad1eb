// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The skin and mouth layers' vertex stage: the tracked face mesh in the camera picture, its UV (the
// head model's layout "masks/skin_regions.ktx" and "skin_unwrapped" are drawn in) and its clip
// position, from which the fragment stage finds the frame position it reads the camera at, and the
// skin and mouth regions at the vertex (interpolated over its triangles, as face_look.vert does: one
// picture fewer per pixel). Only the triangles touching the skin or the mouth interior are drawn: a
// vertex that none of them uses (red 0 in "tex_reach", masks/skin_reach.ktx) goes beyond the far
// plane, so the rest of the face mesh costs no pixels.
precision highp float;

layout(location = 0) in vec3 attrib_pos;
layout(location = 2) in vec2 attrib_uv;

uniform sampler2D tex_reach;
uniform sampler2D tex_skin;

out vec2 v_uv;
out vec4 v_clip;
out vec4 v_regions;

void main()
{
    v_uv = attrib_uv;
    v_regions = textureLod(tex_skin, attrib_uv, 0.0);
    v_clip = vnt_MVP * vec4(attrib_pos, 1.0);
    bool reached = textureLod(tex_reach, attrib_uv, 0.0).r > 0.5;
    gl_Position = reached ? v_clip : vec4(0.0, 0.0, 2.0, 1.0);
}
