// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The eyes' light layers in one draw over the face mesh, screened onto the frame (the frame d
// becomes d + s (1 - d)): a screen lifts dark pixels the most, so on the iris of "tex_eyes" (red)
// the colour iris_color.rgb takes the dark iris by its amount (iris_color.w) and barely touches the
// white around it; the sclera (green) goes towards white by eye_light.x and the flare (blue), a spot
// fixed on the iris, brightens by eye_light.y. A colour of 0 leaves the frame as it is, and so does
// an eye that is closed or nearly so.
precision highp float;

uniform sampler2D tex_eyes;

in vec2 v_uv;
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

void main()
{
    vec3 eyes = texture(tex_eyes, v_uv).rgb * eye_open();
    vec3 iris = v_iris * (clamp(iris_color.w, 0.0, 1.0) * eyes.r);
    vec3 sclera = v_white * (0.6 * clamp(eye_light.x, 0.0, 1.0) * eyes.g);
    vec3 flare = v_white * clamp(1.2 * eye_light.y * eyes.b, 0.0, 1.0);
    // Screens of screens: 1 - (1 - a)(1 - b)(1 - c).
    vec3 s = vec3(1.0) - (vec3(1.0) - iris) * (vec3(1.0) - sclera) * (vec3(1.0) - flare);
    frag_color = vec4(s, 0.0);
}
