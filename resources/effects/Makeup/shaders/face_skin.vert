// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The skin and mouth layers' vertex stage: the tracked face mesh in the camera picture, its UV (the
// head model's layout "masks/skin_regions.ktx" and "skin_unwrapped" are drawn in) and its clip
// position, from which the fragment stage finds the frame position it reads the camera at, and the
// skin and mouth regions at the vertex (interpolated over its triangles, as face_look.vert does: one
// picture fewer per pixel). Only the triangles touching the skin or the mouth interior are drawn: a
// vertex that none of them uses (red 0 in "tex_reach", masks/skin_reach.ktx) goes far beyond the far
// plane at its own place, so the rest of the face mesh costs no pixels and a triangle with one such
// vertex keeps only a sliver along its reached edge. The face mesh's outline along the jaw and the
// chin is pushed out in the head's frontal plane by up to edge_reach ("tex_edge", masks/skin_edge.ktx:
// per vertex its push, 0 off the outline), so the skin layers can reach the real jaw line where the
// tracked one lies inside it; v_band (0 on the outline's inner neighbours, 1 at the pushed outline)
// and v_inner (a point of the face edge_inner inside the outline, whose camera colour the band's
// pixels are compared with) tell the fragment stage where the band is.
precision highp float;

layout(location = 0) in vec3 attrib_pos;
layout(location = 2) in vec2 attrib_uv;

uniform sampler2D tex_reach;
uniform sampler2D tex_skin;
uniform sampler2D tex_edge;
uniform sampler2D tex_smoothed;

out vec2 v_uv;
out vec4 v_clip;
out vec4 v_regions;
out float v_band;
out vec4 v_inner;
flat out vec4 v_cheeks;
flat out float v_cheeks_luma;
flat out float v_cheeks_share;

// How far the skin's edge band reaches beyond the face mesh's outline, and how far inside it the
// face's own skin is read to compare the band's pixels with (mm, the head model's units).
const float edge_reach = 10.0;
const float edge_inner = 6.0;

// The apple of the right cheek in the head model (mm): below the eye, above the nose wing's height;
// and both apples in its UV layout.
const vec3 cheek_apple = vec3(30.0, -12.0, 66.0);
const vec4 cheek_apples_uv = vec4(0.309, 0.5575, 0.691, 0.5575);
const vec3 luma = vec3(0.299, 0.587, 0.114);
// The skin's outward normal around the right apple (the mean over the head model's triangles within
// 12 mm of it).
const vec3 cheek_normal = vec3(0.38, 0.15, 0.91);

// The share of the right apple (the +x one) in the face's depth: each apple weighs how squarely its
// cheek faces the camera (the cosine between its normal and the way to the camera, to the eighth
// power), so a face turned aside reads its depth from the cheek in view, not from one turned away
// into shadow or hidden behind the nose, where the apple's place in the frame shows the nose, hair
// or the background; a frontal face weighs both alike.
float right_share()
{
    vec4 left = vnt_MV * vec4(-cheek_apple.x, cheek_apple.yz, 1.0), right = vnt_MV * vec4(cheek_apple, 1.0);
    vec3 left_normal = mat3(vnt_MV) * vec3(-cheek_normal.x, cheek_normal.yz);
    vec3 right_normal = mat3(vnt_MV) * cheek_normal;
    vec2 facing = max(vec2(dot(normalize(left_normal), normalize(-left.xyz)),
                           dot(normalize(right_normal), normalize(-right.xyz))), 0.0);
    facing *= facing;
    facing *= facing;
    facing = facing * facing + 1.0e-4;
    return facing.y / (facing.x + facing.y);
}

void main()
{
    v_uv = attrib_uv;
    v_regions = textureLod(tex_skin, attrib_uv, 0.0);
    vec4 edge = texelFetch(tex_edge, ivec2(gl_VertexID % 64, gl_VertexID / 64), 0);
    vec3 out_dir = edge.b > 0.0 ? vec3(edge.rg * 2.0 - 1.0, 0.0) : vec3(0.0);
    v_band = edge.b;
    v_clip = vnt_MVP * vec4(attrib_pos + out_dir * edge_reach, 1.0);
    v_inner = vnt_MVP * vec4(attrib_pos - out_dir * edge_inner, 1.0);
    // The apples of both cheeks (the head model's, mm) in the frame: where the fragment stage reads
    // the face's skin depth.
    vec4 left = vnt_MVP * vec4(-cheek_apple.x, cheek_apple.yz, 1.0), right = vnt_MVP * vec4(cheek_apple, 1.0);
    v_cheeks = vec4(left.xy / left.w, right.xy / right.w) * 0.5 + 0.5;
    // While the skin is softened its smoothed picture is drawn before this draw: the apples' skin is
    // read there, once a vertex (a mean of the skin around them), weighed as the fragment stage's
    // apples_luma weighs them, and the fragment stage reads none. Only the tone and the soft light
    // follow the face's depth.
    bool depth = skin_tone.w > 0.0 || skin_light.x > 0.0;
    v_cheeks_share = depth ? right_share() : 0.5;
    v_cheeks_luma = 0.0;
    if (depth && skin_softening.x > 0.0) {
        float l = dot(textureLod(tex_smoothed, cheek_apples_uv.xy, 0.0).rgb, luma);
        float r = dot(textureLod(tex_smoothed, cheek_apples_uv.zw, 0.0).rgb, luma);
        vec2 weight = vec2(1.0 - v_cheeks_share, v_cheeks_share) * vec2(l * l, r * r) + 1.0e-6;
        v_cheeks_luma = dot(weight, vec2(l, r)) / (weight.x + weight.y);
    }
    // Split by triangle as face_look.vert splits the whole look: the build with SKIN_EDGE_TEST draws
    // the face mesh's part where the skin's edge test can act ("face_outline"), the other build the
    // rest ("face_inside").
    gl_Position = v_clip;
    if (textureLod(tex_reach, attrib_uv, 0.0).r <= 0.5) gl_Position.z = 1.0e4 * abs(gl_Position.w);
}
