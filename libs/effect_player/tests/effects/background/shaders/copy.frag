// The camera composition as it is.
precision highp float;

uniform sampler2D tex_camera;

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

void main()
{
    frag_color = vec4(texture(tex_camera, v_uv).rgb, 1.0);
}
