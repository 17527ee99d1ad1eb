// Writes, per face point, how far the tracked face has moved it from its rest position, for 8-bit
// targets: RGB = 0.5 + deformation / 128 (model units, so +-64 fit), A 1. The RGBA8 target is
// cleared to mid-grey, so texels off the face read as no deformation. Mesh morphs read it back as
// (RGB - 0.5) * 128.
in vec3 v_deformation;
layout(location = 0) out vec4 frag_color;

void main()
{
    frag_color = vec4(0.5 + v_deformation / 128.0, 1.0);
}
