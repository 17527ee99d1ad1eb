#pragma once
// Small glTF models of the loader's tests, written with the shared glTF writer: a skinned, animated,
// textured quad with a blend shape, the same quad Draco-compressed, and stand-in sources of the
// generated materials' shaders for an effect folder.
#include <draco/compression/encode.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>
#include <stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vnt/test/gltf_model_writer.hpp"
#include "vnt/test/temp_dir.hpp"

namespace vnt::test {

inline std::vector<uint8_t> png_bytes(int width, int height, int channels, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* o = static_cast<std::vector<uint8_t>*>(context);
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, width, height, channels, pixels.data(), width * channels);
    return out;
}

inline std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The quad's corners (z = 0), its texture coordinates and two triangles.
inline const std::vector<float> quad_positions = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
inline const std::vector<float> quad_uvs = {0, 1, 1, 1, 1, 0, 0, 0};
inline const std::vector<uint16_t> quad_indices = {0, 1, 2, 0, 2, 3};

// One primitive of the quad with these extra members ("material", "targets", ...).
inline nlohmann::json quad_primitive(gltf_model_writer& w, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json p = {{"attributes",
                         {{"POSITION", w.vec3(quad_positions)},
                          {"NORMAL", w.vec3({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1})},
                          {"TEXCOORD_0", w.vec2(quad_uvs)}}},
                        {"indices", w.indices(quad_indices)}};
    p.update(extra);
    return p;
}

// Joint "root" (node 0) with the skinned quad "body" (node 1) beside it; the quad has two
// primitives, material "Skin" (a 2x2 base-colour PNG inside the GLB) and "Glass" (transmissive),
// and one blend shape; the animation "walk" moves the joint by +1 in x over one second, a second
// animation "idle" scales it.
inline gltf_model_writer skinned_animated_model() {
    gltf_model_writer w;
    w.root_node({{"name", "root"}});
    const std::vector<uint8_t> joints(16, 0);
    const int joint_accessor = w.accessor(joints, "VEC4", 4, 5121);
    const int weights = w.accessor(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4", 4);
    auto skinned = [&](nlohmann::json extra) {
        auto p = quad_primitive(w, std::move(extra));
        p["attributes"]["JOINTS_0"] = joint_accessor;
        p["attributes"]["WEIGHTS_0"] = weights;
        return p;
    };
    const int offsets = w.vec3({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
    const int normal_offsets = w.vec3(std::vector<float>(12, 0.f));
    const int mesh = w.add(
        "meshes", {{"primitives",
                    {skinned({{"material", 0}, {"targets", {{{"POSITION", offsets}, {"NORMAL", normal_offsets}}}}}),
                     skinned({{"material", 1}})}}});
    w.root_node({{"name", "body"}, {"mesh", mesh}, {"skin", 0}});
    w.add("skins", {{"joints", {0}}});

    const auto picture = png_bytes(2, 2, 4, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    const int view = w.view(picture.data(), picture.size());
    w.add("images", {{"bufferView", view}, {"mimeType", "image/png"}});
    w.add("textures", {{"source", 0}});
    w.add("materials", {{"name", "Skin"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
    w.add("materials", {{"name", "Glass"},
                        {"alphaMode", "BLEND"},
                        {"extensions", {{"KHR_materials_transmission", {{"transmissionFactor", 0.5}}}}}});

    const int times = w.scalars({0, 1});
    const int moves = w.vec3({0, 0, 0, 1, 0, 0});
    const int scales = w.vec3({1, 1, 1, 2, 2, 2});
    w.add("animations", {{"name", "walk"},
                         {"samplers", {{{"input", times}, {"output", moves}}}},
                         {"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}}}});
    w.add("animations", {{"name", "idle"},
                         {"samplers", {{{"input", times}, {"output", scales}}}},
                         {"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "scale"}}}}}}});
    return w;
}

// The quad's two triangles Draco-encoded (positions and texture coordinates) in a glTF without
// materials: one default material.
inline gltf_model_writer draco_quad_model() {
    draco::TriangleSoupMeshBuilder builder;
    builder.Start(2);
    const int pos = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    const int tex = builder.AddAttribute(draco::GeometryAttribute::TEX_COORD, 2, draco::DT_FLOAT32);
    const float p[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const float t[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    builder.SetAttributeValuesForFace(pos, draco::FaceIndex(0), p[0], p[1], p[2]);
    builder.SetAttributeValuesForFace(pos, draco::FaceIndex(1), p[0], p[2], p[3]);
    builder.SetAttributeValuesForFace(tex, draco::FaceIndex(0), t[0], t[1], t[2]);
    builder.SetAttributeValuesForFace(tex, draco::FaceIndex(1), t[0], t[2], t[3]);
    auto mesh = builder.Finalize();
    draco::Encoder encoder;
    draco::EncoderBuffer buffer;
    if (!encoder.EncodeMeshToBuffer(*mesh, &buffer).ok()) return {};
    gltf_model_writer w;
    const int view = w.view(buffer.data(), buffer.size());
    const int positions = w.add("accessors", {{"componentType", 5126}, {"count", 4}, {"type", "VEC3"}});
    const int uvs = w.add("accessors", {{"componentType", 5126}, {"count", 4}, {"type", "VEC2"}});
    const int indices = w.add("accessors", {{"componentType", 5123}, {"count", 6}, {"type", "SCALAR"}});
    nlohmann::json primitive = {{"attributes", {{"POSITION", positions}, {"TEXCOORD_0", uvs}}},
                                {"indices", indices},
                                {"extensions",
                                 {{"KHR_draco_mesh_compression",
                                   {{"bufferView", view}, {"attributes", {{"POSITION", pos}, {"TEXCOORD_0", tex}}}}}}}};
    w.root_node({{"name", "engine"}, {"mesh", w.add("meshes", {{"primitives", {primitive}}})}});
    w.doc["extensionsUsed"] = {"KHR_draco_mesh_compression"};
    w.doc["extensionsRequired"] = {"KHR_draco_mesh_compression"};
    return w;
}

// Shaders under the generated materials' base paths, in the effect folder (found before the
// engine's own): positions through vnt_MVP, the "base_color" or "diffuse" sampler as colour.
inline void write_stand_in_gltf_shaders(const temp_dir& folder) {
    const std::string vertex = "layout(location = 0) in vec3 attrib_pos;\n"
                               "void main() { gl_Position = vnt_MVP * vec4(attrib_pos, 1.0); }\n";
    for (const std::string base : {"gltf", "gltf_specular_glossiness", "gltf_transmissive"}) {
        const std::string sampler = base == "gltf_specular_glossiness" ? "diffuse" : "base_color";
        const std::string fragment = "uniform sampler2D " + sampler +
                                     ";\nlayout(location = 0) out vec4 frag_color;\n"
                                     "void main() { frag_color = texture(" +
                                     sampler + ", vec2(0.5)); }\n";
        folder.write("vnt_shaders/vnt/lib/" + base + ".vert", vertex);
        folder.write("vnt_shaders/vnt/lib/" + base + "_physics.vert", vertex);
        folder.write("vnt_shaders/vnt/lib/" + base + ".frag", fragment);
    }
}

} // namespace vnt::test
