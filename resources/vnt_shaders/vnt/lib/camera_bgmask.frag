// The camera picture in RGB over the background mask. Writes rgb from the camera planes and
// alpha = a * (1 - m) + (1 - a), a the camera alpha and m the background mask ("tex_bg_mask", red):
// opaque while the mask is 0, the background at 1 - a, and person coverage when a is 1.
//   vnt_rgba_camera        x: 1 for an 8-bit picture in "tex_rgb", 0 for YUV planes; y: the camera
//                          alpha; z: 1 for bgr and bgra; w: 1 for argb
//   vnt_camera_scale_i420  y: 1 for three planes ("tex_y", "tex_u", "tex_v"), 0 for two
//                          ("tex_y", "tex_uv", U in red, V in green)
//   vnt_conversion_matrix  YUV to RGB on (Y, U, V, 1), its rows stored as the matrix's columns
// The mask is placed by its own "background_nn_transform" (surface position to mask coordinates)
// when the background mask publishes it, else it lies over the camera buffer.
uniform sampler2D tex_y;
uniform sampler2D tex_u;
uniform sampler2D tex_v;
uniform sampler2D tex_uv;
uniform sampler2D tex_rgb;
uniform sampler2D tex_bg_mask;

in vec2 v_uv;
in vec2 v_pos;
layout(location = 0) out vec4 frag_color;

vec3 camera_rgb(vec2 uv)
{
    if (vnt_rgba_camera.x > 0.5) {
        vec4 texel = texture(tex_rgb, uv);
        if (vnt_rgba_camera.w > 0.5)
            return texel.gba;
        return vnt_rgba_camera.z > 0.5 ? texel.bgr : texel.rgb;
    }
    float y = texture(tex_y, uv).r;
    vec2 chroma = vnt_camera_scale_i420.y > 0.5 ? vec2(texture(tex_u, uv).r, texture(tex_v, uv).r)
                                                 : texture(tex_uv, uv).rg;
    return clamp((vec4(y, chroma, 1.0) * vnt_conversion_matrix).rgb, 0.0, 1.0);
}

void main()
{
#ifdef VNT_HAS_PARAM_background_nn_transform
    vec3 p = vec3(v_pos, 1.0);
    vec2 mask_uv = vec2(dot(background_nn_transform[0].xyz, p), dot(background_nn_transform[1].xyz, p));
#else
    vec2 mask_uv = v_uv;
#endif
    float m = texture(tex_bg_mask, mask_uv).r;
    float a = vnt_rgba_camera.y;
    frag_color = vec4(camera_rgb(v_uv), a * (1.0 - m) + (1.0 - a));
}
