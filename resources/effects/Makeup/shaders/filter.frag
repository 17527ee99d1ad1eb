// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The colour filter: the camera colour looked up in the table "tex_lut" (N x N x N, red fastest)
// and mixed with the camera colour by filter_strength.x (0: the camera, 1: the table's colour).
// Built with FILTER_FORM for a table that is an affine form of the colour (filter_forms.js): the
// table's colour is clamp(M x colour + t, 0, 1), with the rows of M and t the constants
// FILTER_FORM_RED, FILTER_FORM_GREEN and FILTER_FORM_BLUE (xyz the row, w the offset; one build a
// table), and no table is read. As constants the rasterizer folds their zeros (a warm or cool
// table is three products and an offset); read from uniforms the same form costs most of what
// leaving out the table's read saves.
precision highp float;
precision highp sampler3D;

uniform sampler2D tex_camera;
#ifndef FILTER_FORM
uniform sampler3D tex_lut;
#endif

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

void main()
{
    vec4 camera = texture(tex_camera, v_uv);
    vec3 colour = clamp(camera.rgb, 0.0, 1.0);
#ifdef FILTER_FORM
    vec4 c = vec4(colour, 1.0);
    vec3 looked = clamp(vec3(dot(FILTER_FORM_RED, c), dot(FILTER_FORM_GREEN, c), dot(FILTER_FORM_BLUE, c)), 0.0, 1.0);
#else
    // Texel centres: step 0 at 0.5 / N, step N - 1 at 1 - 0.5 / N.
    float n = float(textureSize(tex_lut, 0).x);
    vec3 looked = texture(tex_lut, colour * ((n - 1.0) / n) + 0.5 / n).rgb;
#endif
    float strength = clamp(filter_strength.x, 0.0, 1.0);
    frag_color = vec4(mix(colour, looked, strength), 1.0);
}
