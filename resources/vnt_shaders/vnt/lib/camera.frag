// The camera picture in RGB. Writes rgb from the camera planes and alpha = the camera alpha.
//   vnt_rgba_camera        x: 1 for an 8-bit picture in "tex_rgb", 0 for YUV planes; y: the camera
//                          alpha; z: 1 for bgr and bgra; w: 1 for argb
//   vnt_camera_scale_i420  y: 1 for three planes ("tex_y", "tex_u", "tex_v"), 0 for two
//                          ("tex_y", "tex_uv", U in red, V in green)
//   vnt_conversion_matrix  YUV to RGB on (Y, U, V, 1), its rows stored as the matrix's columns
// A variant for one camera layout defines one of VNT_CAMERA_NV12, VNT_CAMERA_I420, VNT_CAMERA_RGB
// (rgb and rgba), VNT_CAMERA_BGR (bgr and bgra) or VNT_CAMERA_ARGB and reads only its planes, with
// no choice per pixel; without one the layout is chosen from the uniforms above.
uniform sampler2D tex_y;
uniform sampler2D tex_u;
uniform sampler2D tex_v;
uniform sampler2D tex_uv;
uniform sampler2D tex_rgb;

in vec2 v_uv;
layout(location = 0) out vec4 frag_color;

vec3 yuv_to_rgb(float y, vec2 chroma)
{
#if defined(VNT_CAMERA_CONVERSION)
    // The frame's conversion as a constant (the matrix vnt_conversion_matrix holds): the
    // rasterizer folds its zeros and ones, where reading the uniform costs about a sixth of the pass.
    return clamp((vec4(y, chroma, 1.0) * VNT_CAMERA_CONVERSION).rgb, 0.0, 1.0);
#else
    return clamp((vec4(y, chroma, 1.0) * vnt_conversion_matrix).rgb, 0.0, 1.0);
#endif
}

vec3 camera_rgb(vec2 uv)
{
#if defined(VNT_CAMERA_NV12)
    return yuv_to_rgb(texture(tex_y, uv).r, texture(tex_uv, uv).rg);
#elif defined(VNT_CAMERA_I420)
    return yuv_to_rgb(texture(tex_y, uv).r, vec2(texture(tex_u, uv).r, texture(tex_v, uv).r));
#elif defined(VNT_CAMERA_RGB)
    return texture(tex_rgb, uv).rgb;
#elif defined(VNT_CAMERA_BGR)
    return texture(tex_rgb, uv).bgr;
#elif defined(VNT_CAMERA_ARGB)
    return texture(tex_rgb, uv).gba;
#else
    if (vnt_rgba_camera.x > 0.5) {
        vec4 texel = texture(tex_rgb, uv);
        if (vnt_rgba_camera.w > 0.5)
            return texel.gba;
        return vnt_rgba_camera.z > 0.5 ? texel.bgr : texel.rgb;
    }
    float y = texture(tex_y, uv).r;
    vec2 chroma = vnt_camera_scale_i420.y > 0.5 ? vec2(texture(tex_u, uv).r, texture(tex_v, uv).r)
                                                 : texture(tex_uv, uv).rg;
    return yuv_to_rgb(y, chroma);
#endif
}

void main()
{
    frag_color = vec4(camera_rgb(v_uv), vnt_rgba_camera.y);
}
