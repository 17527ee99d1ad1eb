// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The lipstick's gloss, added to the frame after the tint: the highlight of "tex_regions" (blue)
// in the highlight colour, by the strength gloss_color.w (satin less than glossy, up to 2). It lies fixed on
// the lips, so a still face shows a still highlight.
precision highp float;

uniform sampler2D tex_regions;

in vec2 v_uv;
flat in vec3 v_gloss;
layout(location = 0) out vec4 frag_color;

void main()
{
    float highlight = texture(tex_regions, v_uv).b * clamp(gloss_color.w, 0.0, 2.0);
    frag_color = vec4(v_gloss * highlight, 0.0);
}
