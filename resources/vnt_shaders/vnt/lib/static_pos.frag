// Writes, per face point, its rest position in the head model: RGB the model position in model
// units, A 1, into the RGBA16F target (cleared to (0, 0, 0, 1)), which mesh morphs sample by face
// texture coordinate.
in vec3 v_position;
layout(location = 0) out vec4 frag_color;

void main()
{
    frag_color = vec4(v_position, 1.0);
}
