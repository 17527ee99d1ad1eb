// Material records: unique names, one baked texture per role of the workflow, alpha mode and sides.
#include <algorithm>
#include <string_view>

#include "vnt/renderer_common/internal/gltf/steps.hpp"

namespace vnt::gltf {

namespace {

// The first components of `base` replaced by the numbers of `values` (at most 4).
glm::vec4 with_numbers(glm::vec4 base, const std::vector<double>& values) {
    // Missing numbers keep the base: three emissive numbers over (0, 0, 0, 1) leave the last
    // component at 1.
    for (size_t i = 0; i < std::min<size_t>(4, values.size()); ++i) base[int(i)] = float(values[i]);
    return base;
}

// A texture index from an extension's {"index": n} object, or -1.
int texture_index(const tinygltf::Value& extension, const char* key) {
    if (!extension.Has(key)) return -1;
    // Every malformed form ends as -1, the same value tinygltf uses for an absent texture.
    const auto& info = extension.Get(key);
    if (!info.IsObject() || !info.Has("index") || !info.Get("index").IsInt()) return -1;
    return info.Get("index").GetNumberAsInt();
}

// The numbers of an array of exactly `count` numbers, or empty.
std::vector<double> numbers(const tinygltf::Value& extension, const char* key, size_t count) {
    if (!extension.Has(key)) return {};
    const auto& array = extension.Get(key);
    // All or nothing: a wrong length or one entry that is no number gives an empty result, and the
    // caller keeps its default factor.
    if (!array.IsArray() || array.ArrayLen() != count) return {};
    std::vector<double> out;
    for (size_t i = 0; i < count; ++i) {
        if (!array.Get(int(i)).IsNumber()) return {};
        out.push_back(array.Get(int(i)).GetNumberAsDouble());
    }
    return out;
}

// The pointer leads into the material's own extension map, so it is valid only while that material
// lives unchanged. Null means absent or not an object.
const tinygltf::Value* object_extension(const tinygltf::Material& m, const char* name) {
    const auto it = m.extensions.find(name);
    return it != m.extensions.end() && it->second.IsObject() ? &it->second : nullptr;
}

} // namespace

// Replaces refused characters, fills in an empty name, then adds a number until the name is new.
// "a.b" becomes "a_b", and a second one "a_b1".
void make_unique_material_name(std::string& name, std::vector<std::string>& names_in_use, int& unnamed_counter) {
    static constexpr std::string_view refused = "!:?,.;-=+()[]{}|/@#$%^&*`~'\"\\\xE2\x84\x96";
    // The comparison is per byte, so a refused character of three bytes turns into three
    // underscores.
    for (char& c : name)
        if (refused.find(c) != std::string_view::npos) c = '_';
    if (name.empty()) name = "unnamed_mat_" + std::to_string(unnamed_counter++);
    std::string candidate = name;
    // The number is added to the cleaned name, not to the last attempt: wood, wood1, wood2.
    for (int n = 1; std::find(names_in_use.begin(), names_in_use.end(), candidate) != names_in_use.end(); ++n)
        candidate = name + std::to_string(n);
    names_in_use.push_back(candidate);
    name = candidate;
}

std::vector<material> read_materials(const tinygltf::Model& model) {
    std::vector<material> materials;
    // Both lists span all materials, so names taken by earlier materials are known to later ones.
    std::vector<std::string> material_names, file_names;
    int unnamed = 0;
    for (const auto& source : model.materials) {
        material m;
        m.name = source.name;
        make_unique_material_name(m.name, material_names, unnamed);

        const auto& normal = source.normalTexture;
        // Without a texture that has an image, this is the usual encoding of an undisturbed
        // normal: 0.5 * 2 - 1 = 0 for x and y, and 1 for z.
        glm::vec4 normal_factor(0.5f, 0.5f, 1.f, 1.f);
        if (normal.index >= 0 && checked(model.textures, normal.index, "texture").source >= 0) {
            const float s = float(normal.scale);
            normal_factor = glm::vec4(s, s, s, 1.f);
        }
        m.textures["normal"] = read_texture(model, normal.index, normal_factor, false, false, file_names);
        m.textures["emissive"] =
            read_texture(model, source.emissiveTexture.index,
                         with_numbers(glm::vec4(0.f, 0.f, 0.f, 1.f), source.emissiveFactor), false, true, file_names);

        // This extension wins over the metallic-roughness values, which are then not read, and
        // neither is transmission.
        if (const auto* sg = object_extension(source, "KHR_materials_pbrSpecularGlossiness")) {
            glm::vec4 diffuse(1.f), specular(1.f);
            if (const auto d = numbers(*sg, "diffuseFactor", 4); !d.empty()) diffuse = with_numbers(diffuse, d);
            // Three numbers fill red, green and blue; the fourth component stays 1 unless a
            // glossiness factor replaces it.
            if (const auto s = numbers(*sg, "specularFactor", 3); !s.empty()) specular = with_numbers(specular, s);
            if (sg->Has("glossinessFactor") && sg->Get("glossinessFactor").IsNumber())
                specular[3] = float(sg->Get("glossinessFactor").GetNumberAsDouble());
            m.textures["diffuse"] =
                read_texture(model, texture_index(*sg, "diffuseTexture"), diffuse, false, true, file_names);
            m.textures["spec_gloss"] =
                read_texture(model, texture_index(*sg, "specularGlossinessTexture"), specular, false, true, file_names);
            m.workflow = specular_glossiness;
        } else {
            const auto& pbr = source.pbrMetallicRoughness;
            const glm::vec4 base = with_numbers(glm::vec4(1.f), pbr.baseColorFactor);
            // glTF keeps roughness in green and metalness in blue, hence this order; red belongs
            // to occlusion.
            const glm::vec4 mr(1.f, float(pbr.roughnessFactor), float(pbr.metallicFactor), 1.f);
            m.textures["base_color"] = read_texture(model, pbr.baseColorTexture.index, base, false, true, file_names);
            // Occlusion packed into the same texture keeps its red channel; otherwise red is 1.
            const bool force_red = pbr.metallicRoughnessTexture.index != source.occlusionTexture.index;
            // With neither texture present both indices are -1, so force_red is false in that case
            // as well.
            m.textures["metallic_roughness"] =
                read_texture(model, pbr.metallicRoughnessTexture.index, mr, force_red, false, file_names);
            m.workflow = metallic_roughness;
            if (const auto* tr = object_extension(source, "KHR_materials_transmission")) {
                // The transmission texture carries its value in the red channel, so the factor
                // goes there and the others stay 1.
                glm::vec4 t(1.f);
                if (tr->Has("transmissionFactor") && tr->Get("transmissionFactor").IsNumber())
                    t[0] = float(tr->Get("transmissionFactor").GetNumberAsDouble());
                m.textures["transmissive"] =
                    read_texture(model, texture_index(*tr, "transmissionTexture"), t, false, true, file_names);
                // Replaces the workflow set above, while the base color and metallic-roughness
                // textures remain in the record.
                m.workflow = transmission;
            }
        }
        // "OPAQUE" and any unknown mode give the empty string.
        m.alpha_mode = source.alphaMode == "BLEND" ? "alpha" : source.alphaMode == "MASK" ? "mask" : "";
        m.double_sided = source.doubleSided;
        materials.push_back(std::move(m));
    }
    return materials;
}

} // namespace vnt::gltf
