// The static-position mesh drawn at its texture coordinates over the whole 512 x 512 target, each
// vertex writing its model position into RGB of the RGBA16F target (static_pos.frag): each texel is
// one point of the face, and the skirt carries the boundary's positions past the texture's edges.
// Inputs are the mesh's static stream in its order: the model position, then the texture coordinate.
layout(location = 0) in vec3 attrib_pos;
layout(location = 1) in vec2 attrib_uv;

out vec3 v_position;

void main()
{
    v_position = attrib_pos;
    gl_Position = vec4(attrib_uv * 2.0 - 1.0, 0.0, 1.0);
}
