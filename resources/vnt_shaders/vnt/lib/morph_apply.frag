// Resamples the layer's frame through the blurred warp field: each pixel looks the frame up at its
// own position plus the field's RG offset. A zero field leaves the frame as it is.
uniform sampler2D tex_warp;
uniform sampler2D tex_frame;

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

void main()
{
    vec2 offset = texture(tex_warp, v_uv).rg;
    frag_color = texture(tex_frame, v_uv + offset);
}
