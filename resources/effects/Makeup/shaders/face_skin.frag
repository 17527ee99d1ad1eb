// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The skin and mouth layers of one face in one opaque draw over the face mesh: the camera colour
// under the pixel (one read), changed by each layer in its region of "tex_skin" (read at the mesh's
// vertices: v_regions, face_skin.vert) and then put through the colour filter as the full-screen
// pass does (its table, or the table's form: filtered(), mixed by face_filter.x), so where every
// layer leaves the colour the pixel is
// what the filter drew. A layer's amount is the .w (or .x) of its parameter; 0 leaves the colour as
// it is. Pixels outside every region are left to the full-screen pass (discarded). As the whole
// look (face_look.frag), the draw is split by triangle: the build with SKIN_EDGE_TEST
// ("face_skin_edge") runs the skin's edge test on the triangles where it can act, the build without
// it ("face_skin") draws every other one; each has a build with SKIN_SOFTENED, drawn in its place
// while the skin is softened, without the camera read only the unsoftened skin needs, and each of
// those a build with FILTER_TABLE ("face_skin_table", "face_skin_softened_table_edge", ...), drawn in
// its place while the colour table is no affine form.
//   skin_softening.x   skin (red): drawn towards the mean of the pixel and its neighbours in the
//                      unwrapped face, gathered per texel by skin_smooth.frag into "tex_smoothed"
//                      (their weighted mean and total weight, the weights following how close each
//                      one's brightness is to the texel's, so edges stay); the pixel weighs 1
//   skin_tone          skin (red): the tone colour laid over it in soft light
//   skin_highlighter   the highlighter's zones (green): a sheen, each channel lifted by a share of itself
//   skin_contour       the contour's zones (blue): darkened by its colour (multiply)
//   skin_light.x       skin (red): a soft white light
//   skin_light.y       the mouth interior (alpha): teeth-like pixels (bright, little colour)
//                      whitened and lifted
precision highp float;
precision highp sampler3D;

uniform sampler2D tex_camera;
uniform sampler2D tex_smoothed;
uniform sampler3D tex_lut;

in vec2 v_uv;
in vec4 v_clip;
in vec4 v_regions;
in float v_band;
in vec4 v_inner;
flat in vec4 v_cheeks;
flat in float v_cheeks_luma;
flat in float v_cheeks_share;
layout(location = 0) out vec4 frag_color;

const vec3 luma = vec3(0.299, 0.587, 0.114);

// The camera's colour at a frame position: the shader's read of the camera (the engine reads the
// camera's planes there in place of a camera pass), used for the pixel, for one cheek's apple while
// a soft-light layer is on (skin_depth) and, in the skin's edge band, for the face's skin inside the
// outline.
vec3 camera_at(vec2 at)
{
    return clamp(texture(tex_camera, at).rgb, 0.0, 1.0);
}

// Where the skin layers would reach past the skin, they keep as much as the pixel looks like the
// face's own skin nearby, so a black hat, hair, the collar or the background beside the face get
// nothing (soft, as the comparison is):
// - the edge band beyond the face mesh's outline along the jaw and the chin (v_band 0 on the
//   outline's inner neighbours, 1 at the pushed outline; see the vertex stage), compared with the
//   skin just inside the outline (v_inner) and fading out towards the band's far end. A shadow of the
//   skin (under the jaw, the chin's crease) is darker and more saturated in the skin's own hue (greyer
//   where it is deepest), so it keeps the layers, which change it as they change the lit skin: the
//   made-up face blends across the jaw line into the neck with no dark rim. The lit neck, the collar
//   and the background (less saturated or brighter than the skin) and hair (another hue) do not.
// - the forehead's top (above v 0.34 of the head model's layout, fully from 0.28), where the face
//   mesh often reaches over the hairline, a fringe or a hat's brim: compared with the forehead just
//   above the brows (`above_brows`), close in hue, saturation and brightness.
// The chromaticity is compared along the skin's saturation (out from grey) and across it, dark
// pixels, whose colour is noisy, allowed more; the brightness as a ratio.
#ifdef SKIN_EDGE_TEST
float edge_keep(vec3 c, vec2 above_brows)
{
    float top = smoothstep(0.34, 0.28, v_uv.y);
    if (v_band <= 0.0 && top <= 0.0)
        return 1.0;
    bool band = v_band > 0.0;
    vec3 s = camera_at(band ? v_inner.xy / v_inner.w * 0.5 + 0.5 : above_brows);
    vec2 skin = s.rg / max(s.r + s.g + s.b, 0.02) - 1.0 / 3.0;
    vec2 dc = c.rg / max(c.r + c.g + c.b, 0.02) - 1.0 / 3.0 - skin;
    vec2 axis = skin / max(length(skin), 0.01);
    float l = dot(c, luma);
    float dark = (band ? 0.008 : 0.004) / (l + 0.02);
    float along = dot(dc, axis);
    along /= along > 0.0 ? (band ? 0.25 + dark : 0.07) : (band ? 0.03 + dark : 0.04);
    float across = (dc.x * axis.y - dc.y * axis.x) / ((band ? 0.05 : 0.015) + dark);
    float dl = log((l + 0.02) / (dot(s, luma) + 0.02));
    dl /= dl > 0.0 ? 0.35 : (band ? 2.5 : 0.45);
    float like = exp(-0.5 * (along * along + across * across + dl * dl));
    if (!band)
        return mix(1.0, like, top);
    return mix(1.0, like, smoothstep(0.0, 0.35, v_band)) * (1.0 - smoothstep(0.5, 1.0, v_band));
}

// The frame position of the forehead just above the brows (v 0.32 of the head model's layout, near
// the middle) for the pixel at `frame`, through the layout's step per pixel on the pixel's triangle
// (its derivatives, taken before any fragment is discarded).
vec2 above_brows_of(vec2 frame)
{
    mat2 uv_step = mat2(dFdx(v_uv), dFdy(v_uv));
    mat2 frame_step = mat2(dFdx(frame), dFdy(frame));
    vec2 target = vec2(0.5 + 0.2 * (v_uv.x - 0.5), 0.32);
    return abs(determinant(uv_step)) > 1.0e-12 ? frame + frame_step * (inverse(uv_step) * (target - v_uv)) : frame;
}
#endif

// Soft light of `b` over the skin colour `a` in the skin's own depth `depth` (skin_depth): each
// channel moves by (2b - 1) a (1 - a), but where that lifts it, by `depth` of that. Soft light lifts
// a dark channel by the largest share of itself, so a light colour over darker skin gave a face paler
// and greyer than the neck and the ears, a mask; fair skin is lifted as soft light lifts it, and a
// deeper colour deepens at any depth. The depth is the face's, not the pixel's, so the face's own
// shadows (under the jaw, the chin's crease) are lifted with it.
vec3 soft_light(vec3 a, vec3 b, float depth)
{
    vec3 change = (2.0 * b - 1.0) * a * (1.0 - a);
    return a + change * mix(vec3(1.0), vec3(depth), step(0.0, change));
}

// The face's skin luma from its two apples' lumas `l` and `r` (the left and the right one), each by
// how squarely its cheek faces the camera (`share`, the right one's: the vertex stage's) times its
// luma squared: a face turned aside reads the cheek in view, and of two cheeks in view the lit one
// rather than one in shadow (a shadow darkens the skin's colour, it is not the skin's depth).
float apples_luma(float l, float r, float share)
{
    vec2 weight = vec2(1.0 - share, share) * vec2(l * l, r * r) + 1.0e-6;
    return dot(weight, vec2(l, r)) / (weight.x + weight.y);
}

// How far a light colour lifts this face's skin: all of soft light's lift for fair skin (the apples'
// luma from 0.65: apples_luma), an eighth at 0.3, nothing below 0.2. While the skin is softened the
// vertex stage has read the apples in the smoothed picture (v_cheeks_luma); else each pixel reads one
// apple in the camera and takes the other from its neighbour in the pixel pair (its derivative across
// x, so this runs before any fragment is discarded or branches off): one read of the camera in place
// of two.
float skin_depth()
{
    if (skin_softening.x > 0.0)
        return smoothstep(0.2, 0.65, v_cheeks_luma);
    float side = mod(floor(gl_FragCoord.x), 2.0) < 0.5 ? 1.0 : -1.0;
    float mine = dot(camera_at(side > 0.0 ? v_cheeks.xy : v_cheeks.zw), luma);
    float step_right = dFdx(mine);
    float l = side > 0.0 ? mine : mine - step_right, r = side > 0.0 ? mine + step_right : mine;
    return smoothstep(0.2, 0.65, apples_luma(l, r, v_cheeks_share));
}

// The highlighter's sheen on `colour` in the chosen colour `chosen`: each channel lifted by a share
// of itself (a gain, so dark skin keeps its hue and gets the same share of light as fair skin, not a
// grey-white wash; taken from the pixel a third of the way to its grey, so its colour does not grow
// into an orange glow), giving way near white to the headroom left above it (a bright pixel eases
// into white as a screen of the colour would, instead of clipping); the chosen colour's brightness
// sets the strength, and it lends a quarter of its tint. Never above 1.
vec3 sheen(vec3 colour, vec3 chosen)
{
    float strength = dot(chosen, luma);
    vec3 tint = mix(vec3(1.0), chosen / max(strength, 1.0e-3), 0.25);
    vec3 own = mix(colour, vec3(dot(colour, luma)), 0.35);
    return colour + strength * min(1.2 * own, 1.0 - colour) * tint;
}

// The colour filter as the full-screen pass draws it: the table's affine form (filter_forms.js; rows
// skin_filter_red, _green and _blue, xyz the colour's weights and w the offset, set by
// skin_layers.js), or, in the builds with FILTER_TABLE drawn for a table that is no such form, the
// table itself (one read of the 3-D table a pixel, which cost as much as a sixth of the draw).
vec3 filtered(vec3 colour)
{
#ifdef FILTER_TABLE
    float n = float(textureSize(tex_lut, 0).x);
    vec3 looked = texture(tex_lut, colour * ((n - 1.0) / n) + 0.5 / n).rgb;
#else
    vec4 c = vec4(colour, 1.0);
    vec3 looked = clamp(vec3(dot(skin_filter_red, c), dot(skin_filter_green, c), dot(skin_filter_blue, c)), 0.0, 1.0);
#endif
    return mix(colour, looked, clamp(face_filter.x, 0.0, 1.0));
}

void main()
{
    vec4 regions = v_regions;
    vec2 frame = v_clip.xy / v_clip.w * 0.5 + 0.5;
#ifdef SKIN_EDGE_TEST
    vec2 above_brows = above_brows_of(frame);
#endif
#ifdef SKIN_SOFTENED
    // Drawn while the skin is softened: the depth skin_depth gives then, from the cheeks' apples the
    // vertex stage read in the smoothed picture, without skin_depth's camera read, which llvmpipe
    // would make at every pixel though no pixel takes its branch.
    float depth = smoothstep(0.2, 0.65, v_cheeks_luma);
#else
    float depth = skin_tone.w > 0.0 || skin_light.x > 0.0 ? skin_depth() : 1.0;
#endif
    if (regions.r + regions.a <= 0.0)
        discard;
    vec3 c = camera_at(frame);
    vec3 colour = c;
#ifdef SKIN_EDGE_TEST
    regions.rgb *= edge_keep(c, above_brows);
    // Beside the face in the edge band nothing is left to draw.
    if (regions.r + regions.a <= 0.0)
        discard;
#endif
    float skin = regions.r;
    if (skin_softening.x > 0.0 && skin > 0.0) {
        vec4 neighbours = texture(tex_smoothed, v_uv);
        float weight = 6.0 * neighbours.a;
        vec3 smoothed = (c + neighbours.rgb * weight) / (1.0 + weight);
        float d = (dot(smoothed - c, luma)) / 0.1;
        // The band's texels were unwrapped from the outline's own place, not the pushed one.
        colour = mix(colour, smoothed, clamp(skin_softening.x, 0.0, 1.0) * skin * (1.0 - v_band) * exp(-0.5 * d * d));
    }
    colour = mix(colour, soft_light(colour, skin_tone.rgb, depth), clamp(skin_tone.w, 0.0, 1.0) * skin);
    colour = mix(colour, sheen(colour, skin_highlighter.rgb), 0.6 * clamp(skin_highlighter.w, 0.0, 1.0) * regions.g);
    colour = mix(colour, colour * skin_contour.rgb, 0.4 * clamp(skin_contour.w, 0.0, 1.0) * regions.b);
    colour = mix(colour, soft_light(colour, vec3(0.8), depth), clamp(skin_light.x, 0.0, 1.0) * skin);
    if (skin_light.y > 0.0 && regions.a > 0.0) {
        float l = dot(colour, luma);
        float chroma = max(colour.r, max(colour.g, colour.b)) - min(colour.r, min(colour.g, colour.b));
        float teeth = smoothstep(0.25, 0.45, l) * (1.0 - smoothstep(0.15, 0.35, chroma));
        vec3 white = mix(colour, vec3(l), 0.75);
        white += (1.0 - white) * 0.35;
        colour = mix(colour, white, clamp(skin_light.y, 0.0, 1.0) * regions.a * teeth);
    }
    colour = clamp(colour, 0.0, 1.0);
    if (face_filter.x > 0.0)
        colour = filtered(colour);
    frag_color = vec4(colour, 1.0);
}
