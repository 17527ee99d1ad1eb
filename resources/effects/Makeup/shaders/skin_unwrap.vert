// GLSL ES 3.00 (the engine writes the "#version 300 es" line and its header before this text).
// The tracked face unwrapped into the head model's UV layout ("skin_unwrapped", 256 x 256): each
// vertex lands at its UV and carries the frame position it has in the camera picture, so the
// fragment stage reads the camera once per texel. Skin softening reads a pixel's neighbours from
// this small picture instead of reading the camera many times over under the face.
precision highp float;

layout(location = 0) in vec3 attrib_pos;
layout(location = 2) in vec2 attrib_uv;

out vec2 v_frame;

void main()
{
    vec4 clip = vnt_MVP * vec4(attrib_pos, 1.0);
    v_frame = clip.xy / clip.w * 0.5 + 0.5;
    gl_Position = vec4(attrib_uv * 2.0 - 1.0, 0.0, 1.0);
}
