// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The whole look's vertex stage (face_look.frag): the tracked face mesh in the camera picture, its
// UV (the head model's layout every mask is drawn in), its clip position, from which the fragment
// stage finds the frame position it reads the camera at, and the highlight's colour as the colour
// filter shows it (filtered: the table's affine form, or with FILTER_TABLE the table, mixed by
// face_filter.x), as face_gloss.vert gives it; the other layers' colours are in "look_tints" already
// (look_map.vert). The skin and mouth regions
// ("tex_skin", masks/skin_regions.ktx) are read at the vertex and interpolated over its triangles:
// they ramp smoothly, so the pixel reads one picture fewer and the look moves by a few levels at
// most, at the ramps. Nearly every triangle of the face touches one of the masks, so every one is
// drawn, by one of two draws of this pair of shaders, each over one part of the face mesh
// ("$builtin$meshes/face_parts"): the triangles along the outline and over the forehead's top, where
// the skin's edge test can act (a corner in the edge band or above v 0.34), by the draw built with
// SKIN_EDGE_TEST ("face_look_edge", the part "face_outline"), all the others by the draw without it
// ("face_look", the part "face_inside"), whose pixels then pay nothing for the test; each draw sets
// up its own triangles only. The outline's vertices along the jaw and the chin are pushed out over
// the skin's edge band as in face_skin.vert.
precision highp float;
precision highp sampler3D;

layout(location = 0) in vec3 attrib_pos;
layout(location = 2) in vec2 attrib_uv;

#ifdef FILTER_TABLE
uniform sampler3D tex_lut;
#endif
uniform sampler2D tex_skin;
uniform sampler2D tex_edge;
uniform sampler2D tex_smoothed;

out vec2 v_uv;
out vec4 v_clip;
out float v_band;
out vec4 v_inner;
flat out vec4 v_cheeks;
flat out float v_cheeks_luma;
flat out float v_cheeks_share;
flat out vec3 v_gloss;
out vec4 v_regions;

// The skin's edge band, as face_skin.vert draws it.
const float edge_reach = 10.0;
const float edge_inner = 6.0;

// The colour filter's colour of `colour`, as face_look.frag's filtered gives it.
vec3 filtered(vec3 colour)
{
    colour = clamp(colour, 0.0, 1.0);
#ifdef FILTER_TABLE
    float n = float(textureSize(tex_lut, 0).x);
    vec3 looked = textureLod(tex_lut, colour * ((n - 1.0) / n) + 0.5 / n, 0.0).rgb;
#else
    vec4 c = vec4(colour, 1.0);
    vec3 looked = clamp(vec3(dot(face_filter_red, c), dot(face_filter_green, c), dot(face_filter_blue, c)), 0.0, 1.0);
#endif
    return mix(colour, looked, clamp(face_filter.x, 0.0, 1.0));
}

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
    gl_Position = v_clip;
    v_gloss = filtered(gloss_color.rgb);
}
