// Writes, per face point, how far the tracked face has moved it from its rest position: RGB the
// deformation in model units, A 1. The RGBA16F target is cleared to black, so texels off the face
// read as no deformation.
in vec3 v_deformation;
layout(location = 0) out vec4 frag_color;

void main()
{
    frag_color = vec4(v_deformation, 1.0);
}
