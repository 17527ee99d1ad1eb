// The camera picture on a full-screen triangle: positions (-1, -1), (3, -1), (-1, 3). Writes v_uv,
// where this point of the upright picture lies in the camera buffer (row 0 at v = 0).
//   vnt_camera_orientation  the 2x2 turn-and-mirror matrix, column by column
//   vnt_camera_scale_i420   x: the horizontal scale of the upright picture
layout(location = 0) in vec2 attrib_pos;

out vec2 v_uv;

void main()
{
    mat2 turn = mat2(vnt_camera_orientation.xy, vnt_camera_orientation.zw);
    v_uv = turn * vec2(attrib_pos.x * vnt_camera_scale_i420.x, attrib_pos.y) * 0.5 + 0.5;
    gl_Position = vec4(attrib_pos, 0.0, 1.0);
}
