#pragma once
// The glTF model loader: one ".gltf" (JSON with external or embedded buffers and images) or ".glb"
// (binary container) file becomes assets of the scene's asset manager, entered into the caller's
// name tables: one skinned mesh with one sub-geometry per material, one texture per material slot,
// one engine material per glTF material, the blend-shape texture, the transmission background and
// one mesh-instance component that draws the mesh with those materials and loops its first
// animation. It creates no entity: the caller attaches the component.
//
// Names it gives (M is `mesh_name`, N a material name of the model, "default_<k>" for primitives
// without one, k their index in the material list):
//   mesh                  M                               meshes
//   blend-shape texture   M + "_blend_shapes"             images (only with morph targets)
//   mesh instance         M + "_mesh_instance"            components
//   engine material       E                               materials, under N and under E
//   slot texture          E + "_" + slot                  images
//   background            "vnt_transmission_background"   images (asset "transmission_background")
//   background target     "vnt_transmission_bg"           render targets
// E is N unless the asset manager already holds a material N made for another model: then it is
// M + "_" + N (with " (2)", " (3)", ... while that is taken too). A material's bone texture and slot
// textures belong to one model, so models whose materials share names draw with their own; the
// model's mesh instance binds its own materials. A second load under the same M keeps its names.
// Insertions never replace an entry; look-ups by name insert an empty entry for a missing name.
//
// Generated materials (no description of that name in `descriptions`), what their shaders see:
//   shaders    "$resources$/vnt_shaders/vnt/lib/gltf"                      metallic-roughness
//              "$resources$/vnt_shaders/vnt/lib/gltf_specular_glossiness"  specular-glossiness
//              "$resources$/vnt_shaders/vnt/lib/gltf_transmissive"         transmission
//              ".vert" and ".frag" each; with `use_physics` the vertex shader is <base> + "_physics"
//              (the bones come from the mesh's one-row physics bones texture instead of the
//              animation's), the fragment shader stays <base>.
//   samplers, in this order (texture unit order):
//     "diffuse"            RGBA8 sRGB diffuse x factor           spec_gloss only
//     "spec_gloss"         RGBA8 sRGB specular rgb, glossiness a spec_gloss only
//     "base_color"         RGBA8 sRGB base colour x factor       all but spec_gloss
//     "metallic_roughness" RGBA8 linear: r occlusion or 1, g roughness, b metallic
//                                                                 all but spec_gloss
//     "normal"             RGBA8 linear tangent-space normal, (x, y, z) * 0.5 + 0.5
//     "tex_ibl_diff"       the effect's image "ibl_diff.ktx", or none
//     "tex_ibl_spec"       the effect's image "ibl_spec.ktx", or none
//     "vnt_BONES"          bound by the mesh instance: RGBA16F, 3 texels per bone (rows of the
//                          3x4 bone matrix), one row per frame, row vnt_ANIMKEY; the physics variant
//                          reads row 0 of the physics bones texture
//     "emissive"           RGBA8 sRGB emissive x factor
//     "transmissive"       RGBA8 r = transmission factor x texture  transmissive only
//     "background"         "vnt_transmission_background" (RGBA8, mipmapped, trilinear)
//                                                                 transmissive only
//   parameter  "vnt_spec_aa_strength" vec4 (0.5, 0, 0, 0): x is the specular anti-aliasing strength
//   vertex attributes (the skinned-mesh layout): "attrib_pos" vec3, "attrib_n" and "attrib_t"
//     (10-10-10-2 normalized; attrib_t.w is the bitangent sign), "attrib_uv" (16-bit normalized),
//     "attrib_bones" (4 x uint8 joint indices), "attrib_weights" (4 x uint8 normalized)
//   state      blending alpha for glTF "BLEND" else off; depth write, depth test, colour write on;
//              back faces for double-sided materials; coverage for "MASK"
// Default slot pixels (1x1 RGBA8), for slots a material lacks: white for colour slots and
// "transmissive", (255, 127, 0, 255) metallic-roughness, (255, 255, 255, 127) spec_gloss,
// (127, 127, 255, 255) normal, (0, 0, 0, 255) emissive. Slots without a texture in the model are
// 1x1 pixels of their factor instead (a flat normal there is (128, 128, 255, 255)).
// The blend-shape texture (KTX array of RGBA16F, 64 texels wide, two texels per vertex: position
// offset, normal offset) is made and registered; no generated material samples it.
//
// Described materials (the member N of `descriptions`): "path" (shader base, default N), "state"
// ("blend", "zwrite", "ztest", "colorwrite", "backfaces", optional "coverage"), "samplers" (a list
// of {"name", optional "image"}), optional "parameters" ({"<name>": {"type": "vec4" | "mat4x4",
// "value": [4 or 16 numbers, column by column]}}), optional "geometry_topology" and
// "instance_count"; marked serializable.
//
// Errors: engine errors (std::runtime_error; std::logic_error for failed checks) for a file that
// cannot be read, a parser failure ("gltf loading error:<parser's text> on file <path>"), a refused
// file name inside the model, a model without scenes ("model doesn't have any scene:
// !model.scenes.empty()"), the import's errors, a slot whose channel count is not 1, 2 or 4, and a
// bad description (missing "state" or "samplers", an unknown parameter type, a parameter without
// "type" or "value" or with too few numbers; JSON type errors as the JSON library throws them).
// What was made before a failure stays registered. Runs on the loading thread.
#include <memory>
#include <string>

#include "vnt/scene/internal/io/reader_tables.hpp"

namespace vnt {

class scene;

void load_gltf(scene& scene, io::mesh_table& meshes, io::image_table& images, io::material_table& materials,
               io::component_table& components, io::render_target_table& render_targets,
               const io::material_descriptions& descriptions, const std::string& path, const std::string& mesh_name,
               bool use_physics);

} // namespace vnt
