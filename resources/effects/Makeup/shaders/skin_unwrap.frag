// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The camera colour under each texel of the unwrapped face (see skin_unwrap.vert): one read.
precision highp float;

uniform sampler2D tex_camera;

in vec2 v_frame;
layout(location = 0) out vec4 frag_color;

void main()
{
    frag_color = vec4(clamp(texture(tex_camera, v_frame).rgb, 0.0, 1.0), 1.0);
}
