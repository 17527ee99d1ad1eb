// The virtual background: the camera image ("s_src_texture", whose alpha is person coverage) over a
// placed background ("s_bg_texture").
//   vbg_tex_size_a     (background width, background height, 0, transparency)
//   vbg_scale_rot_mode (scale x, scale y, rotation in degrees clockwise, content mode)
//   vbg_clear_color    the colour where the placed background does not reach
// Content modes: 0 stretch to the frame, 1 fit inside it, 2 fill it and crop. Scale and rotation act
// about the frame's centre. rgb = mix(camera, background, transparency * (1 - camera alpha)), opaque.
uniform sampler2D s_src_texture;
uniform sampler2D s_bg_texture;

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

void main()
{
    vec2 frame = vec2(textureSize(s_src_texture, 0));
    vec2 bg = vbg_tex_size_a.xy;
    if (bg.x <= 0.0 || bg.y <= 0.0)
        bg = vec2(textureSize(s_bg_texture, 0));
    float mode = vbg_scale_rot_mode.w;

    // Size of the unscaled, unrotated background on the frame, in frame pixels.
    vec2 shown = frame;
    if (mode > 0.5) {
        vec2 ratio = frame / bg;
        shown = bg * (mode < 1.5 ? min(ratio.x, ratio.y) : max(ratio.x, ratio.y));
    }

    // From a frame pixel back into the placed background: undo the clockwise rotation, then the scale.
    vec2 p = (v_uv - 0.5) * frame;
    float a = radians(vbg_scale_rot_mode.z);
    float c = cos(a);
    float s = sin(a);
    p = vec2(c * p.x - s * p.y, s * p.x + c * p.y);
    vec2 scale = vbg_scale_rot_mode.xy;
    p /= vec2(scale.x != 0.0 ? scale.x : 1e-6, scale.y != 0.0 ? scale.y : 1e-6);
    vec2 bg_uv = p / shown + 0.5;

    vec4 background = vbg_clear_color;
    if (all(greaterThanEqual(bg_uv, vec2(0.0))) && all(lessThanEqual(bg_uv, vec2(1.0))))
        background = texture(s_bg_texture, bg_uv);

    vec4 camera = texture(s_src_texture, v_uv);
    float amount = vbg_tex_size_a.w * (1.0 - camera.a);
    frag_color = vec4(mix(camera.rgb, background.rgb, amount), 1.0);
}
