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

// The iris mask `mask` at surface position `at` (normalized device coordinates) through its
// surface-to-mask matrix (its first two rows, as the engine writes them, give u and v from (x, y, 1)):
// x its cover there, y the cover's mean over a ring of 3 mask texels around (the iris grown by a
// soft band, which keeps the white away from it); -1 outside the mask, or when the frame has none
// (the mask is then one texel).
vec2 iris_in(sampler2D mask, mat4 to_mask, vec2 at)
{
    vec2 size = vec2(textureSize(mask, 0));
    if (size.x < 2.0) return vec2(-1.0);
    vec2 uv = (vec4(at, 1.0, 0.0) * to_mask).xy;
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return vec2(-1.0);
    float here = textureLod(mask, uv, 0.0).r;
    float around = 0.0;
    for (int k = 0; k < 8; ++k) {
        float a = 0.785398 * float(k);
        around += textureLod(mask, uv + 3.0 * vec2(cos(a), sin(a)) / size, 0.0).r;
    }
    return vec2(here, max(here, around / 8.0));
}

// The detected iris at the pixel (as iris_in), or -1 where no iris mask reaches.
vec2 detected_iris()
{
    vec2 found = vec2(-1.0);
#if defined(VNT_HAS_PARAM_left_eye_nn_transform) && defined(VNT_HAS_PARAM_right_eye_nn_transform)
    vec2 at = v_clip.xy / v_clip.w;
    found = max(iris_in(tex_iris_left, left_eye_nn_transform, at), iris_in(tex_iris_right, right_eye_nn_transform, at));
#endif
    return found;
}

void main()
{
    float open = eye_open();
    vec3 eyes = texture(tex_eyes, v_uv).rgb * open;
    vec2 opening = texture(tex_opening, v_uv).rg * open;
    vec2 found = detected_iris();
    float iris_cover;
    float white_cover;
    if (found.x >= 0.0) {
        // The colour takes the mask (away from the lids); the white ramps in beyond the grown iris.
        iris_cover = found.x * smoothstep(0.25, 1.0, opening.r);
        white_cover = opening.g * (1.0 - smoothstep(0.0, 0.45, found.y));
    } else {
        iris_cover = eyes.r;
        white_cover = eyes.g;
    }
    // The flare stays on the iris.
    float flare_cover = eyes.b * (found.x >= 0.0 ? smoothstep(0.3, 0.8, found.x) : 1.0);
    vec3 iris = v_iris * (clamp(iris_color.w, 0.0, 1.0) * iris_cover);
    vec3 sclera = v_white * (0.6 * clamp(eye_light.x, 0.0, 1.0) * white_cover);
    vec3 flare = v_white * clamp(1.2 * eye_light.y * flare_cover, 0.0, 1.0);
    // Screens of screens: 1 - (1 - a)(1 - b)(1 - c).
    vec3 s = vec3(1.0) - (vec3(1.0) - iris) * (vec3(1.0) - sclera) * (vec3(1.0) - flare);
    frag_color = vec4(s, 0.0);
}
