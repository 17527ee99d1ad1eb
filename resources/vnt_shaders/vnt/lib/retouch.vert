// The face mesh placed through vnt_MVP: the dynamic face positions at location 0, then the static
// stream (positions, texture coordinates, region colours). Writes v_regions, the region colour of
// the face point: red skin, green teeth, blue eyes.
layout(location = 0) in vec3 attrib_pos;
layout(location = 3) in vec4 attrib_red_mask;

out vec4 v_regions;

void main()
{
    v_regions = attrib_red_mask;
    gl_Position = vnt_MVP * vec4(attrib_pos, 1.0);
}
