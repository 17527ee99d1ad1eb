// The camera picture read straight from the camera planes by a material that would otherwise sample
// the camera composer's texture: the engine puts this text after the declaration of the
// material's camera sampler and its one camera read becomes vnt_fused_camera(uv), so the camera
// pass is not drawn (the sampler stays declared, for the size of the composer's texture,
// VNT_FUSED_CAMERA_SIZE).
// One of VNT_CAMERA_NV12, VNT_CAMERA_I420, VNT_CAMERA_RGB, VNT_CAMERA_BGR or VNT_CAMERA_ARGB is
// defined before it. The result is what a read of the composer's texture at uv gives: the camera
// pass's turn-and-mirror and scale, its YUV-to-RGB matrix, rounded to 8 bits as its attachment
// stores it and read back as the software rasterizer reads an 8-bit texel (k * 257 / 65536, within
// 0.004 of a level of k / 255), so that a colour table sees the very values the two passes gave it.
// The 8-bit layouts come from an 8-bit texture already and are read as they are.
// A YUV variant may also define VNT_CAMERA_CONVERSION, the frame's YUV-to-RGB matrix as a constant
// (the one vnt_conversion_matrix holds): the rasterizer folds its zeros and ones, where reading
// the uniform costs about a sixth of the pass.
#if defined(VNT_CAMERA_CONVERSION)
#define VNT_FUSED_CONVERSION VNT_CAMERA_CONVERSION
#else
#define VNT_FUSED_CONVERSION vnt_conversion_matrix
#endif
#if defined(VNT_CAMERA_NV12)
uniform sampler2D vnt_fused_y;
uniform sampler2D vnt_fused_uv;
#elif defined(VNT_CAMERA_I420)
uniform sampler2D vnt_fused_y;
uniform sampler2D vnt_fused_u;
uniform sampler2D vnt_fused_v;
#else
uniform sampler2D vnt_fused_rgb;
#endif

vec3 vnt_fused_camera_rgb(vec2 uv)
{
#if defined(VNT_CAMERA_NV12) || defined(VNT_CAMERA_I420)
#if defined(VNT_CAMERA_NV12)
    vec2 chroma = texture(vnt_fused_uv, uv).rg;
#else
    vec2 chroma = vec2(texture(vnt_fused_u, uv).r, texture(vnt_fused_v, uv).r);
#endif
    return clamp((vec4(texture(vnt_fused_y, uv).r, chroma, 1.0) * VNT_FUSED_CONVERSION).rgb, 0.0, 1.0);
#elif defined(VNT_CAMERA_RGB)
    return texture(vnt_fused_rgb, uv).rgb;
#elif defined(VNT_CAMERA_BGR)
    return texture(vnt_fused_rgb, uv).bgr;
#else
    return texture(vnt_fused_rgb, uv).gba;
#endif
}

// The camera at the planes' coordinate uv, rounded as the composer's attachment stores it.
vec4 vnt_fused_camera_at(vec2 uv)
{
    vec4 camera = vec4(vnt_fused_camera_rgb(uv), vnt_rgba_camera.y);
#if defined(VNT_CAMERA_NV12) || defined(VNT_CAMERA_I420)
    return floor(clamp(camera, 0.0, 1.0) * 255.0 + 0.5) * (257.0 / 65536.0);
#else
    return camera;
#endif
}

#if defined(VNT_FUSED_VERTEX_MAPPED)
// The variant whose vertex stage turns, mirrors and scales the material's coordinate itself (it is
// affine) and hands the planes' coordinate over: the planes are then read at an interpolated input,
// which the software rasterizer samples about a tenth of a pass faster than a coordinate computed
// per pixel. It leaves out the edge clamp, so the engine draws it only while the upright picture
// is not cropped (its horizontal scale at least 1): then the planes' own edges are where the
// composer's texture clamps.
in vec2 vnt_fused_plane_uv;

vec4 vnt_fused_camera_mapped() { return vnt_fused_camera_at(vnt_fused_plane_uv); }
#endif

vec4 vnt_fused_camera(vec2 frame_uv)
{
    // The camera pass's vertex step, per pixel: frame_uv is its triangle's position * 0.5 + 0.5.
    // Beyond the centres of its edge texels the composer's texture holds them (it clamps to its
    // edge), not the camera beyond the part shown; VNT_FUSED_CAMERA_SIZE is its size. Between texel
    // centres the planes are mixed where the composer's texture mixes its converted texels: one read
    // where four would cost the camera pass's price again; a colour table's reads fall on the centres.
    vec2 half_texel = 0.5 / vec2(VNT_FUSED_CAMERA_SIZE);
    frame_uv = clamp(frame_uv, half_texel, 1.0 - half_texel);
    mat2 turn = mat2(vnt_camera_orientation.xy, vnt_camera_orientation.zw);
    vec2 uv = turn * vec2((frame_uv.x - 0.5) * vnt_camera_scale_i420.x, frame_uv.y - 0.5) + 0.5;
    return vnt_fused_camera_at(uv);
}

// A read with a bias reads the same: the planes are not mipmapped.
vec4 vnt_fused_camera(vec2 frame_uv, float bias)
{
    return vnt_fused_camera(frame_uv);
}
