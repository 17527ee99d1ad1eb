// The camera colour with green and blue halved.
precision highp float;

uniform sampler2D tex_camera;

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

void main()
{
    vec4 camera = texture(tex_camera, v_uv);
    frag_color = vec4(camera.r, camera.g * 0.5, camera.b * 0.5, 1.0);
}
