// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The eyes' light layers in one draw over the face mesh, screened onto the frame (the frame d
// becomes d + s (1 - d)): a screen lifts dark pixels the most, so on the iris the colour
// iris_color.rgb takes the dark iris by its amount (iris_color.w) and barely touches the white
// around it; the sclera goes towards white by eye_light.x, off the iris, and the flare, a spot on
// the iris, brightens by eye_light.y. A colour of 0 leaves the frame as it is, and so does an eye
// that is closed or nearly so.
// The iris is where the eye segmentation found it in this frame: its iris masks ("iris_left" and
// "iris_right", each a disc at the iris points' centre and radius, clipped to the eye's opening as
// the segmentation sees it, with a soft edge) looked up at the pixel's place on the surface, and
// clipped again to the opening between the tracked lids ("tex_opening" red), and the sclera
// ("tex_opening" green) goes off it. Where neither mask reaches (a frame without them, as without
// the eye segmentation's model, or the eyes of a face the masks are not of) the iris is the one of a
// gaze ahead ("tex_eyes" red) and the sclera off that ("tex_eyes" green).
precision highp float;

uniform sampler2D tex_eyes;
uniform sampler2D tex_opening;
uniform sampler2D tex_iris_left;
uniform sampler2D tex_iris_right;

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

// Where the pixel lies in an iris mask through its surface-to-mask matrix (its first two rows, as
// the engine writes them, give u and v from the surface position (x, y, 1) in normalized device
// coordinates): the mask's texture coordinates, or nothing (false) outside it or when the frame has
// no mask (it is then one texel).
bool in_mask(sampler2D mask, mat4 to_mask, vec2 at, out vec2 uv)
{
    uv = (vec4(at, 1.0, 0.0) * to_mask).xy;
    return textureSize(mask, 0).x > 1 && all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
}

// The iris mask's cover at uv (x) and, with `ring`, the mean of its cover at eight points on a ring
// of 3 texels around (y: the iris grown by a soft band, which keeps the white away from it; else x).
vec2 cover(sampler2D mask, vec2 uv, bool ring)
{
    float here = textureLod(mask, uv, 0.0).r;
    if (!ring) return vec2(here);
    vec2 d = 3.0 / vec2(textureSize(mask, 0));
    vec2 e = 0.7071 * d;
    float around = textureLod(mask, uv + vec2(d.x, 0.0), 0.0).r + textureLod(mask, uv - vec2(d.x, 0.0), 0.0).r +
                   textureLod(mask, uv + vec2(0.0, d.y), 0.0).r + textureLod(mask, uv - vec2(0.0, d.y), 0.0).r +
                   textureLod(mask, uv + e, 0.0).r + textureLod(mask, uv - e, 0.0).r +
                   textureLod(mask, uv + vec2(e.x, -e.y), 0.0).r + textureLod(mask, uv + vec2(-e.x, e.y), 0.0).r;
    return vec2(here, max(here, 0.125 * around));
}

// Which eye's iris mask the pixel lies in (the two crops do not meet): 1 the left one, 2 the right
// one, with the mask's texture coordinates in uv; 0 where no iris mask reaches.
int iris_mask_at(out vec2 uv)
{
    uv = vec2(0.0);
#if defined(VNT_HAS_PARAM_left_eye_nn_transform) && defined(VNT_HAS_PARAM_right_eye_nn_transform)
    vec2 at = v_clip.xy / v_clip.w;
    if (in_mask(tex_iris_left, left_eye_nn_transform, at, uv)) return 1;
    if (in_mask(tex_iris_right, right_eye_nn_transform, at, uv)) return 2;
#endif
    return 0;
}

void main()
{
    float open = eye_open();
    vec3 eyes = texture(tex_eyes, v_uv).rgb * open;
    vec2 uv;
    int mask = iris_mask_at(uv);
    float iris_cover = eyes.r;
    float white_cover = eyes.g;
    float flare_cover = eyes.b;
    if (mask != 0) {
        vec2 opening = texture(tex_opening, v_uv).rg * open;
        // The colour takes the mask (away from the lids); the white ramps in beyond the grown iris;
        // the flare stays on the iris. Most of the drawn triangles lie around the eyes, where no
        // light falls: the mask is read only inside the regions.
        if (opening.r + opening.g + eyes.b > 0.0) {
            bool ring = eye_light.x > 0.0 && opening.g > 0.0;
            vec2 found = mask == 1 ? cover(tex_iris_left, uv, ring) : cover(tex_iris_right, uv, ring);
            iris_cover = found.x * smoothstep(0.25, 1.0, opening.r);
            white_cover = opening.g * (1.0 - smoothstep(0.0, 0.45, found.y));
            flare_cover = eyes.b * smoothstep(0.3, 0.8, found.x);
        } else {
            iris_cover = 0.0;
            white_cover = 0.0;
        }
    }
    vec3 iris = v_iris * (clamp(iris_color.w, 0.0, 1.0) * iris_cover);
    vec3 sclera = v_white * (0.6 * clamp(eye_light.x, 0.0, 1.0) * white_cover);
    vec3 flare = v_white * clamp(1.2 * eye_light.y * flare_cover, 0.0, 1.0);
    // Screens of screens: 1 - (1 - a)(1 - b)(1 - c).
    vec3 s = vec3(1.0) - (vec3(1.0) - iris) * (vec3(1.0) - sclera) * (vec3(1.0) - flare);
    frag_color = vec4(s, 0.0);
}
