// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The lashes: the engine's lashes mesh (a sheet along each lid from the lashes' roots to their
// tips, rebuilt every frame from the tracked face), its UV (the layout of "masks/lashes.ktx") and the
// lash colour as the colour filter shows it (its table mixed by face_filter.x). The mesh's positions
// hold only the part of a lash that its profile turns across the lid; the rest of its length lies
// along attrib_len_vec, away from the eyeball. Without it an upper lid's sheet is a pixel or two high
// in a camera frame and its hairs merge into the lash line, so the upper sheet takes the length
// vector: the hairs rise some 10 % of the eyes' distance above the lid. The lower lashes grow down and
// out, mostly towards the camera, so their shorter sheet takes 2.4 times it to run down from the lid
// as strokes.
// The weight lashes_color.w (0.5 for everyday makeup, 0.9 for strong) sets how far the hairs reach
// as well as how dark they are: up to 0.5 they are mascara on the real lashes, 0.4 of the length,
// close to the lid and darker than the weight alone (1.3 times it); from 0.5 to 0.9 they grow to
// their full length and the weight itself: strong, false lashes. The lower lashes keep 0.8 of the
// weight and 0.85 of their length at everyday strength (they are short already).
precision highp float;
precision highp sampler3D;

layout(location = 0) in vec3 attrib_pos;
layout(location = 1) in vec2 attrib_uv;
layout(location = 2) in vec3 attrib_len_vec;

uniform sampler3D tex_lut;

out vec2 v_uv;
flat out vec3 v_colour;
out float v_weight;
out float v_lower;

// The lashes mesh's vertices of the lower lids' strips (the rest are the upper lids'), fixed by the
// engine's lash tables.
bool lower_lid(int id)
{
    return (id >= 52 && id <= 103) || (id >= 156 && id <= 207) || (id >= 295 && id <= 381) ||
           (id >= 469 && id <= 555) || (id >= 592 && id <= 627) || id >= 664;
}

void main()
{
    v_uv = attrib_uv;
    // The lower lids take their own hairs (shorter, finer and fewer), drawn lighter.
    bool lower = lower_lid(gl_VertexID);
    float strong = smoothstep(0.5, 0.9, clamp(lashes_color.w, 0.0, 1.0));
    v_lower = lower ? 1.0 : 0.0;
    v_weight = lower ? 0.8 : mix(1.3, 1.0, strong);
    float reach = lower ? 2.4 * mix(0.85, 1.0, strong) : mix(0.4, 1.0, strong);
    float n = float(textureSize(tex_lut, 0).x);
    vec3 colour = clamp(lashes_color.rgb, 0.0, 1.0);
    vec3 looked = textureLod(tex_lut, colour * ((n - 1.0) / n) + 0.5 / n, 0.0).rgb;
    v_colour = mix(colour, looked, clamp(face_filter.x, 0.0, 1.0));
    gl_Position = vnt_MVP * vec4(attrib_pos + reach * attrib_len_vec, 1.0);
}
