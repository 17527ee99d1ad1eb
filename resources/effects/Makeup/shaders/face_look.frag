// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The whole look of one face in one opaque draw over the face mesh, in place of the skin draw
// (face_skin.frag) and the two face draws after it (face_makeup, face_gloss) while the skin or
// mouth layers and any of those are on: the camera colour under the pixel (one read), changed by the
// skin and mouth layers and put through the colour filter as face_skin.frag does, then multiplied by
// the tints of face_makeup.frag and the lipstick's highlight added as face_gloss.frag adds it, in
// that order: what the three draws leave in the frame, each pixel rounded once in place of three
// times. What the tints and the highlight make of their masks comes from "look_tints" (look_map.frag,
// drawn when a setting changes); the skin and mouth regions come from the vertex stage (v_regions,
// face_look.vert), so the pixel reads two pictures besides the camera and the colour table. The
// eyes' light follows the iris of each frame and is a draw of its own (eye_light.frag). Pixels that
// no layer changes are left to what is under them (discarded).
precision highp float;
precision highp sampler3D;

uniform sampler2D tex_camera;
uniform sampler2D tex_smoothed;
uniform sampler3D tex_lut;
uniform sampler2D tex_tints;

in vec2 v_uv;
in vec4 v_clip;
in float v_band;
in vec4 v_inner;
flat in vec3 v_gloss;
in vec4 v_regions;
layout(location = 0) out vec4 frag_color;

const vec3 luma = vec3(0.299, 0.587, 0.114);

// The camera's colour at a frame position: the shader's one read of the camera (the engine reads the
// camera's planes there in place of a camera pass), used for the pixel and, in the skin's edge band,
// for the face's skin inside the outline.
vec3 camera_at(vec2 at)
{
    return clamp(texture(tex_camera, at).rgb, 0.0, 1.0);
}

// The skin's edge band beyond the face mesh's outline (v_band 0 on the outline's inner neighbours, 1
// at the pushed outline; see the vertex stage): the layers keep as much as the pixel looks like the
// face's own skin just inside the outline (v_inner: the chromaticity within about 0.05, the
// brightness within about 70 %), and fade out towards the band's far end. So the made-up face
// reaches the real jaw line where the tracked outline lies inside it, and stops at the hair, the
// collar or the background beside the face.
float edge_keep(vec3 c)
{
    if (v_band <= 0.0)
        return 1.0;
    vec3 s = camera_at(v_inner.xy / v_inner.w * 0.5 + 0.5);
    vec2 dc = c.rg / max(c.r + c.g + c.b, 0.02) - s.rg / max(s.r + s.g + s.b, 0.02);
    float dl = log((dot(c, luma) + 0.02) / (dot(s, luma) + 0.02));
    float like = exp(-0.5 * (dot(dc, dc) / (0.05 * 0.05) + dl * dl / (0.7 * 0.7)));
    return mix(1.0, like, smoothstep(0.0, 0.35, v_band)) * (1.0 - smoothstep(0.5, 1.0, v_band));
}

vec3 soft_light(vec3 a, vec3 b)
{
    return (1.0 - 2.0 * b) * a * a + 2.0 * b * a;
}

vec3 filtered(vec3 colour)
{
    float n = float(textureSize(tex_lut, 0).x);
    vec3 looked = texture(tex_lut, colour * ((n - 1.0) / n) + 0.5 / n).rgb;
    return mix(colour, looked, clamp(face_filter.x, 0.0, 1.0));
}

void main()
{
    vec4 regions = v_regions;
    vec4 tints = texture(tex_tints, v_uv);
    vec2 frame = v_clip.xy / v_clip.w * 0.5 + 0.5;
    vec3 c = camera_at(frame);
    vec3 colour = c;
    // How much the layers change the pixel; where nothing changes it the fragment is discarded, so
    // that where the mesh lies over itself (the mouth's inside under the closed lips) a triangle
    // that changes nothing leaves what another one drew.
    // A tint or the highlight changes the pixel where the map's product is below white or its
    // highlight above 0 (both exact at 8 bits where no layer reaches the texel).
    float touched = (3.0 - tints.r - tints.g - tints.b) + tints.a;
    // The skin and mouth layers where face_skin.frag draws them (its regions red and alpha).
    if (regions.r + regions.a > 0.0) {
        regions.rgb *= edge_keep(c);
        touched += regions.r * (skin_softening.x + skin_tone.w + skin_light.x) + regions.g * skin_highlighter.w +
                   regions.b * skin_contour.w;
        float skin = regions.r;
        if (skin_softening.x > 0.0 && skin > 0.0) {
            vec4 neighbours = texture(tex_smoothed, v_uv);
            float weight = 6.0 * neighbours.a;
            vec3 smoothed = (c + neighbours.rgb * weight) / (1.0 + weight);
            float d = (dot(smoothed - c, luma)) / 0.1;
            // The band's texels were unwrapped from the outline's own place, not the pushed one.
            colour = mix(colour, smoothed, clamp(skin_softening.x, 0.0, 1.0) * skin * (1.0 - v_band) * exp(-0.5 * d * d));
        }
        colour = mix(colour, soft_light(colour, skin_tone.rgb), clamp(skin_tone.w, 0.0, 1.0) * skin);
        vec3 lifted = 1.0 - (1.0 - colour) * (1.0 - skin_highlighter.rgb);
        colour = mix(colour, lifted, 0.6 * clamp(skin_highlighter.w, 0.0, 1.0) * regions.g);
        colour = mix(colour, colour * skin_contour.rgb, 0.4 * clamp(skin_contour.w, 0.0, 1.0) * regions.b);
        colour = mix(colour, soft_light(colour, vec3(0.8)), clamp(skin_light.x, 0.0, 1.0) * skin);
        if (skin_light.y > 0.0 && regions.a > 0.0) {
            float l = dot(colour, luma);
            float chroma = max(colour.r, max(colour.g, colour.b)) - min(colour.r, min(colour.g, colour.b));
            float teeth = smoothstep(0.25, 0.45, l) * (1.0 - smoothstep(0.15, 0.35, chroma));
            vec3 white = mix(colour, vec3(l), 0.75);
            white += (1.0 - white) * 0.35;
            colour = mix(colour, white, clamp(skin_light.y, 0.0, 1.0) * regions.a * teeth);
            touched += skin_light.y * regions.a * teeth;
        }
    }
    if (touched <= 0.0)
        discard;
    colour = clamp(colour, 0.0, 1.0);
    if (face_filter.x > 0.0)
        colour = filtered(colour);
    colour = min(colour * tints.rgb + v_gloss * (2.0 * tints.a), 1.0);
    frag_color = vec4(colour, 1.0);
}
