// The face mesh laid out at its texture coordinates over the whole 256 x 256 target: each texel is
// one point of the face. Inputs are the face mesh's streams in their order: the per-frame fitted
// position, then the rest position and the texture coordinate of the static stream (model units).
layout(location = 0) in vec3 attrib_pos;
layout(location = 1) in vec3 attrib_pos_static;
layout(location = 2) in vec2 attrib_uv;

out vec3 v_deformation;

void main()
{
    v_deformation = attrib_pos - attrib_pos_static;
    gl_Position = vec4(attrib_uv * 2.0 - 1.0, 0.0, 1.0);
}
