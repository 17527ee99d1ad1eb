// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The eyes' light layers in one draw over the face mesh, screened onto the frame (the frame d
// becomes d + s (1 - d)): a screen lifts dark pixels the most, so on the iris the colour
// iris_color.rgb takes the dark iris by its amount (iris_color.w) and barely touches the white
// around it; the sclera goes towards white by eye_light.x, off the iris, and the flare, a spot on
// the iris, brightens by eye_light.y. A colour of 0 leaves the frame as it is, and so does an eye
// that is closed or nearly so. The whitening is the sclera's own colour made brighter and cleaner
// (`whitened`, from the camera under the pixel), screened as the amount that lifts the frame there.
// The iris is where the eye segmentation found it in this frame: the disc of each eye's iris mask
// ("iris_left" and "iris_right": the engine fits a centre and soft edge to the mask, sizes the disc
// by the eyes' distance and hands them over as "left_eye_nn_iris" and "right_eye_nn_iris", in the
// mask's pixels), placed through the
// mask's surface-to-mask matrix at the pixel's place on the surface and clipped to the opening
// between the tracked lids ("tex_opening" red); the sclera ("tex_opening" green) goes off it. Where
// no disc reaches (a frame without the masks, as without the eye segmentation's model, or the eyes
// of a face the masks are not of) the iris is the one of a gaze ahead ("tex_eyes" red) and the
// sclera off that ("tex_eyes" green). The disc is drawn from four numbers, not read from the masks:
// llvmpipe runs every texture read of a shader at every pixel, inside a branch or not.
precision highp float;

uniform sampler2D tex_eyes;
uniform sampler2D tex_opening;
uniform sampler2D tex_camera;

in vec2 v_uv;
in vec4 v_clip;
flat in vec3 v_iris;
flat in vec3 v_white;
layout(location = 0) out vec4 frag_color;

// How open the eye under the pixel is in the picture, as its opening's height over its width: the
// tracker fits the face mesh's lids onto the lid landmarks, so the opening's triangles are drawn as
// high as the eye is open. A step along v (across the opening) against one along u (along it) in
// the picture, times the opening's height over its width in the head model's UV layout (0.130: the
// lid contours' distance at the eye's middle over the corners' distance). An open eye is about 0.3;
// the light fades out below 0.14 and is gone at 0.08, so a closed eye gets no lighter slit along its
// lids.
float eye_open()
{
    vec2 along_u = vec2(dFdx(v_uv.x), dFdy(v_uv.x));
    vec2 along_v = vec2(dFdx(v_uv.y), dFdy(v_uv.y));
    float open = 0.130 * length(along_u) / max(length(along_v), 1e-12);
    return smoothstep(0.08, 0.14, open);
}

// Where the surface position `at` lies in an iris mask through its surface-to-mask matrix (its
// first two rows, as the engine writes them, give u and v from (x, y, 1) in normalized device
// coordinates): the mask's texture coordinates.
vec2 mask_uv(mat4 to_mask, vec2 at)
{
    return (vec4(at, 1.0, 0.0) * to_mask).xy;
}

bool in_mask(vec2 uv)
{
    return all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
}

// The cover of an iris disc (centre, radius and sharpness in mask pixels; a negative sharpness when
// the frame has no mask) at mask pixel p: x the iris' soft cover, y how far the pixel is off the
// iris for the white, z the iris' cover without its pupil; -1 without a mask. The engine sizes the
// disc from the eyes' distance (an iris is 11.7 mm across, the eyes' middles about 63 mm apart),
// which lies within a tenth of the irises a picture shows, glasses or not: the colour's soft edge
// is half way at 0.95 of the radius (its tail reaches the iris' rim, not the white beyond); the
// white keeps off the whole disc and ramps in beyond it, whole at 1.8 radii, so the dark rim round
// the iris is not lifted into a grey ring while the white beside a small iris still shows. The
// pupil keeps its black, as a coloured lens keeps it clear: the colour ramps in from 0.15 to 0.32
// of the radius (a pupil in daylight; a wider one gets a little colour at its rim).
vec3 disc_cover(vec4 disc, vec2 p)
{
    if (disc.w < 0.0) return vec3(-1.0);
    if (disc.z <= 0.0) return vec3(0.0);
    float d = distance(p, disc.xy);
    float grown = 0.95 * disc.z;
    float here = 1.0 / (1.0 + exp(clamp(-disc.w * (grown * grown - d * d), -30.0, 30.0)));
    float off = smoothstep(1.0 * disc.z, 1.8 * disc.z, d);
    return vec3(here, off, here * smoothstep(0.15 * disc.z, 0.32 * disc.z, d));
}

// The covers of the iris disc whose mask reaches the pixel (the two eyes' crops do not meet; one
// disc is evaluated), or -1 where none does.
vec3 iris_at()
{
#if defined(VNT_HAS_PARAM_left_eye_nn_iris) && defined(VNT_HAS_PARAM_right_eye_nn_iris)
    vec2 at = v_clip.xy / v_clip.w;
    vec2 left = mask_uv(left_eye_nn_transform, at);
    vec2 right = mask_uv(right_eye_nn_transform, at);
    bool on_left = in_mask(left);
    if (!on_left && !in_mask(right)) return vec3(-1.0);
    vec2 p = on_left ? left * left_eye_nn_meta.xy : right * right_eye_nn_meta.xy;
    return disc_cover(on_left ? left_eye_nn_iris : right_eye_nn_iris, p);
#else
    return vec3(-1.0);
#endif
}

// The sclera whitened by weight w (eye_light.x), as the screen amount per channel that turns its
// colour c (the camera under the pixel) into the whitened one. Brighter: each channel lifted by
// 0.7 w of its own value, less towards white (c + 0.7 w c (1 - c^2): a sclera in shadow or on a
// darker face lifts by about its own share instead of turning grey-white, a bright one eases into
// white without clipping, and its veins and shading keep their contrast). Cleaner: the lower
// channels drawn towards the highest by 0.3 w, which takes a yellow or red cast out along the
// sclera's own hue. Under a colour filter (face_filter.x) the amount goes evenly over the channels:
// the filter's table makes the colour there, so the cast is its look.
vec3 whitened(vec3 c, float w)
{
    c = min(c, vec3(254.0 / 255.0));
    vec3 lifted = c + 0.7 * w * c * (vec3(1.0) - c * c);
    float top = max(lifted.r, max(lifted.g, lifted.b));
    vec3 clean = mix(lifted, vec3(top), 0.3 * w);
    vec3 s = (clean - c) / (vec3(1.0) - c);
    return mix(s, vec3((s.r + s.g + s.b) / 3.0), clamp(face_filter.x, 0.0, 1.0));
}

void main()
{
    float open = eye_open();
    vec3 eyes = texture(tex_eyes, v_uv).rgb * open;
    vec3 found = iris_at();
    float iris_cover = eyes.r;
    float white_cover = eyes.g;
    float flare_cover = eyes.b;
    if (found.x >= 0.0) {
        // The colour takes the disc (away from the lids); the white ramps in off the iris, on the
        // sclera's opening (inside the straight lines between the lid landmarks, soft off them
        // and into both corners), whole from 0.9 of it up; the flare stays on the iris, the
        // pupil's catchlight too.
        vec2 opening = texture(tex_opening, v_uv).rg * open;
        iris_cover = found.z * smoothstep(0.25, 1.0, opening.r);
        white_cover = smoothstep(0.0, 0.9, opening.g) * found.y;
        flare_cover = eyes.b * smoothstep(0.3, 0.8, found.x);
    }
    vec3 iris = v_iris * (clamp(iris_color.w, 0.0, 1.0) * iris_cover);
    vec3 camera = texture(tex_camera, v_clip.xy / v_clip.w * 0.5 + 0.5).rgb;
    vec3 sclera = whitened(clamp(camera, 0.0, 1.0), clamp(eye_light.x, 0.0, 1.0)) * white_cover;
    vec3 flare = v_white * clamp(1.2 * eye_light.y * flare_cover, 0.0, 1.0);
    // Screens of screens: 1 - (1 - a)(1 - b)(1 - c).
    vec3 s = vec3(1.0) - (vec3(1.0) - iris) * (vec3(1.0) - sclera) * (vec3(1.0) - flare);
    frag_color = vec4(s, 0.0);
}
