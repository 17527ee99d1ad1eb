// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The colour filter: the camera colour looked up in the table "tex_lut" (N x N x N, red fastest)
// and mixed with the camera colour by filter_strength.x (0: the camera, 1: the table's colour).
precision highp float;
precision highp sampler3D;

uniform sampler2D tex_camera;
uniform sampler3D tex_lut;

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

void main()
{
    vec4 camera = texture(tex_camera, v_uv);
    vec3 colour = clamp(camera.rgb, 0.0, 1.0);
    // Texel centres: step 0 at 0.5 / N, step N - 1 at 1 - 0.5 / N.
    float n = float(textureSize(tex_lut, 0).x);
    vec3 looked = texture(tex_lut, colour * ((n - 1.0) / n) + 0.5 / n).rgb;
    float strength = clamp(filter_strength.x, 0.0, 1.0);
    frag_color = vec4(mix(colour, looked, strength), 1.0);
}
