// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The camera without the colour filter: what the filter draws at strength 0, without the lookup.
precision highp float;

uniform sampler2D tex_camera;

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

void main()
{
    frag_color = vec4(clamp(texture(tex_camera, v_uv).rgb, 0.0, 1.0), 1.0);
}
