// Writes the warp field of a beauty or lips morph: RG the offset, in frame texture coordinates, from
// a pixel to the pixel whose content it shows; zero outside the warp mesh.
in vec2 v_offset;
layout(location = 0) out vec4 frag_color;

void main()
{
    frag_color = vec4(v_offset, 0.0, 1.0);
}
