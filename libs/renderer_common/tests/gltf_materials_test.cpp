// glTF import: parsing with confined file names and image caps, Draco primitives, materials and
// their baked textures.
#include <gtest/gtest.h>

#include <draco/compression/encode.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>
#include <stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "vnt/test/gltf_model_writer.hpp"
#include "vnt/renderer_common/internal/gltf/steps.hpp"

namespace {

using namespace vnt;
using nlohmann::json;
using vnt::test::exception_text;
using vnt::test::gltf_model_writer;
using bytes = std::vector<uint8_t>;

// Encodes tightly packed 8-bit pixels as a PNG in memory. The row stride is width * channels, so
// `pixels` must hold width * height * channels bytes with no row padding; a 2 x 1 RGBA image needs
// 8.
bytes png(int width, int height, int channels, const bytes& pixels) {
    bytes out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* o = static_cast<bytes*>(context);
            // Appends rather than assigns, so the result is right however many pieces the writer
            // hands over.
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, width, height, channels, pixels.data(), width * channels);
    return out;
}

// Embeds the bytes in the URI itself, so a model using it needs no entry in the folder passed to
// the parser.
std::string data_uri(const bytes& b, const char* mime = "image/png") {
    return std::string("data:") + mime + ";base64," + vnt::test::base64(b);
}

// ---- parsing: file names and caps ---------------------------------------------------------------

TEST(gltf_parse, refuses_file_names_that_leave_the_model_folder) {
    // Pairs of the URI as written in the model and the name the error must show. They differ only
    // in the percent-encoded row, where %2e%2e becomes "..": the check has to run on the decoded
    // name, or that row would slip past it.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"../x.bin", "../x.bin"},
        {"a/../../x.bin", "a/../../x.bin"},
        {"%2e%2e/x.bin", "../x.bin"},
        {"/etc/x", "/etc/x"},
        {"C:/x", "C:/x"},
        {"file:///x", "file:///x"},
        {"http://h/x.png", "http://h/x.png"},
        {"sub\\..\\x", "sub\\..\\x"},
    };
    for (const auto& [uri, decoded] : refused) {
        // The same name is tried as a buffer and as an image, because both kinds of reference have
        // to pass the name check. In the image case the buffer does not carry the refused name, so
        // the error can only come from the image.
        for (const bool image : {false, true}) {
            gltf_model_writer w;
            json d = w.with_buffer(image ? "" : uri);
            if (image)
                d["images"] = {{{"uri", uri}}};
            else
                d["buffers"] = {{{"uri", uri}, {"byteLength", 4}}};
            // The folder does hold a 4-byte file under the decoded name. A refusal therefore comes
            // from the name alone and not from a file that could not be found.
            const std::string error = exception_text([&] { vnt::test::parse_text(d.dump(), {{decoded, bytes(4)}}); });
            EXPECT_NE(error.find("gltf loading error: refused file name '" + decoded + "' on file model.gltf"),
                      std::string::npos)
                << uri << (image ? " (image)" : " (buffer)") << ": " << error;
        }
    }
}

// Covers three accepted sources in one document: a buffer file in a subfolder, an image file in
// another, and an image held in a data URI. Both images must decode to the same red RGBA pixel.
TEST(gltf_parse, reads_names_inside_the_folder_and_data_uris) {
    const bytes red = png(1, 1, 4, {255, 0, 0, 255});
    gltf_model_writer w;
    w.vec3({1, 2, 3});
    json d = w.with_buffer("bin/model.bin");
    d["images"] = {{{"uri", "textures/a.png"}}, {{"uri", data_uri(red)}}};
    const auto model = vnt::test::parse_text(d.dump(), {{"bin/model.bin", w.bin}, {"textures/a.png", red}});
    ASSERT_EQ(model.images.size(), 2u);
    EXPECT_EQ(model.images[0].image, (bytes{255, 0, 0, 255}));
    EXPECT_EQ(model.images[1].image, (bytes{255, 0, 0, 255}));
    EXPECT_EQ(model.buffers[0].data, w.bin);

    // The same document against an empty folder: the message must name both the missing file and
    // the model that asked for it.
    const std::string missing = exception_text([&] { vnt::test::parse_text(d.dump(), {}); });
    EXPECT_NE(missing.find("gltf loading error:"), std::string::npos);
    EXPECT_NE(missing.find("bin/model.bin"), std::string::npos);
    EXPECT_NE(missing.find(" on file model.gltf"), std::string::npos);
}

TEST(gltf_parse, refuses_an_image_larger_than_8192_on_a_side_before_decoding) {
    // A PNG header that claims 16384 x 16 and holds no pixels.
    bytes header = {0x89, 'P',  'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
                    0,    0x40, 0,   0,   0,    0,    16,   8,    6, 0, 0, 0,  0,   0,   0,   0};
    gltf_model_writer w;
    json d = w.with_buffer("");
    d["images"] = {{{"uri", data_uri(header)}}};
    // The data ends with the header, so a decoder that ran first would fail with some other
    // message. Getting the size message shows that the dimensions are checked before decoding.
    const std::string error = exception_text([&] { vnt::test::parse_text(d.dump()); });
    EXPECT_NE(error.find("image[0] is 16384x16, larger than 8192"), std::string::npos) << error;
}

TEST(gltf_parse, glb_and_its_bin_chunk) {
    gltf_model_writer w;
    w.root_node({{"mesh", w.mesh({{"POSITION", w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0})}})}});
    const auto model = w.parse(true);
    EXPECT_EQ(model.buffers.at(0).data, w.bin);
    // A BIN chunk whose length reaches the container's end leaves no room for its header.
    bytes glb = w.glb();
    // The JSON chunk's length is a little-endian 32-bit value at offset 12, right after the
    // 12-byte container header. Only its two low bytes are read, which is enough while the JSON
    // stays under 65536 bytes.
    const uint32_t json_length = uint32_t(glb[12]) | uint32_t(glb[13]) << 8;
    // 20 is the 12-byte container header plus the JSON chunk's own 8-byte header, so `chunk` is
    // the offset of the BIN chunk's header, whose first four bytes are its length.
    const size_t chunk = 20 + json_length;
    // Counts everything from the BIN header to the end of the file, which is 8 more than the data
    // that can follow the header. For 36 bytes of positions this claims 44.
    const uint32_t too_long = uint32_t(glb.size() - chunk);
    // Copies the value in host byte order, which matches the little-endian GLB layout only on a
    // little-endian machine.
    std::memcpy(glb.data() + chunk, &too_long, 4);
    const std::string error =
        exception_text([&] { gltf::parse_model(glb, "model.glb", gltf_model_writer::folder({})); });
    EXPECT_NE(error.find("BIN chunk data length exceeds the GLB size"), std::string::npos) << error;
    // ".GLB" is not ".glb": the bytes are parsed as JSON text and fail.
    EXPECT_NE(exception_text([&] {
                  gltf::parse_model(w.glb(), "model.GLB", gltf_model_writer::folder({}));
              }).find("gltf loading error:"),
              std::string::npos);
}

// A model whose asset extras nest arrays `levels` deep, as text or as the JSON chunk of a GLB.
bytes deeply_nested(int levels, bool as_glb) {
    // The brackets are opened and closed in equal numbers, so the text is valid JSON at any depth
    // and can be refused only for its nesting.
    std::string text = R"({"asset": {"version": "2.0", "extras": )" + std::string(size_t(levels), '[') +
                       std::string(size_t(levels), ']') + "}}";
    if (!as_glb) return bytes(text.begin(), text.end());
    while (text.size() % 4) text += ' ';
    // Builds a container with a JSON chunk and no BIN chunk. The text was padded with spaces first
    // because GLB chunks are aligned to four bytes, and the lengths written below must include
    // that padding.
    bytes out;
    auto u32 = [&](uint32_t v) {
        // Writes the low byte first, whatever the host's byte order: 300 becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32(2);
    // The total length covers the 12-byte container header, the 8-byte chunk header and the padded
    // text; 100 bytes of text give 120. The next value is the length of the text alone.
    u32(uint32_t(20 + text.size()));
    u32(uint32_t(text.size()));
    u32(0x4E4F534A);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

TEST(gltf_parse, refuses_json_nested_deeper_than_the_limit_before_converting_it) {
    for (const bool as_glb : {false, true}) {
        // The extension selects the format: the parser reads a container for ".glb" and plain JSON
        // text otherwise, so the name has to agree with `as_glb`.
        const std::string name = as_glb ? "model.glb" : "model.gltf";
        // The asset object and its extras hold two of the 64 levels.
        EXPECT_NO_THROW(gltf::parse_model(deeply_nested(62, as_glb), name, gltf_model_writer::folder({}))) << name;
        // 63 arrays plus the two outer levels make 65, the first depth over the limit. The large
        // counts could exhaust the stack in a recursive conversion, which would end the whole test
        // program instead of throwing, so the limit must act before that.
        for (const int levels : {63, 4'000, 100'000}) {
            const std::string error = exception_text(
                [&] { gltf::parse_model(deeply_nested(levels, as_glb), name, gltf_model_writer::folder({})); });
            EXPECT_NE(
                error.find("gltf loading error: the JSON of " + name + " is nested too deeply (more than 64 levels)"),
                std::string::npos)
                << levels << " " << error;
        }
    }
}

// ---- Draco --------------------------------------------------------------------------------------

// Two triangles of a unit quad, Draco-encoded; `uid` is the position attribute's unique id.
bytes draco_quad(int& uid) {
    draco::TriangleSoupMeshBuilder builder;
    // The argument is the number of faces. Corners are given per face, six in all, and Finalize
    // merges equal ones, which leaves the 4 points and 6 indices that draco_model declares.
    builder.Start(2);
    uid = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    builder.SetAttributeValuesForFace(uid, draco::FaceIndex(0), p[0], p[1], p[2]);
    builder.SetAttributeValuesForFace(uid, draco::FaceIndex(1), p[0], p[2], p[3]);
    auto mesh = builder.Finalize();
    // No quantization is set, so the float positions are stored exactly and the test can compare
    // corners for equality.
    draco::Encoder encoder;
    draco::EncoderBuffer buffer;
    // EXPECT rather than ASSERT, since a fatal gtest assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(encoder.EncodeMeshToBuffer(*mesh, &buffer).ok());
    return bytes(buffer.data(), buffer.data() + buffer.size());
}

// Wraps the encoded bytes in a model with one mesh on a root node. `uid` is written into the
// extension unchecked, so a caller can pass an id that the data does not contain.
gltf_model_writer draco_model(const bytes& encoded, int uid) {
    gltf_model_writer w;
    const int view = w.view(encoded.data(), encoded.size());
    // These accessors name no buffer view: they declare only type and count, and the values have
    // to come from the Draco data. The counts match draco_quad.
    const int positions = w.add("accessors", {{"componentType", 5126}, {"count", 4}, {"type", "VEC3"}});
    const int indices = w.add("accessors", {{"componentType", 5123}, {"count", 6}, {"type", "SCALAR"}});
    // The two attribute maps use different numbering: the outer POSITION is an accessor index, the
    // one inside the extension is a Draco unique id.
    json primitive = {
        {"attributes", {{"POSITION", positions}}},
        {"indices", indices},
        {"extensions", {{"KHR_draco_mesh_compression", {{"bufferView", view}, {"attributes", {{"POSITION", uid}}}}}}}};
    w.root_node({{"mesh", w.add("meshes", {{"primitives", {primitive}}})}});
    w.doc["extensionsUsed"] = {"KHR_draco_mesh_compression"};
    return w;
}

// Runs the import steps in their required order: the hierarchy comes first because both the skins
// and the primitives are read against it.
std::vector<gltf::mesh> read_meshes(const tinygltf::Model& model) {
    const auto root = gltf::build_hierarchy(model);
    return gltf::read_primitives(model, gltf::read_skins(model, root), nullptr, root);
}

TEST(gltf_draco, primitives_decode_and_hostile_ones_fail) {
    int uid = 0;
    const bytes encoded = draco_quad(uid);
    const auto meshes = read_meshes(draco_model(encoded, uid).parse());
    const auto& p = meshes.at(0).primitives.at(0);
    EXPECT_EQ(p.indices.size(), 6u);
    // A set ignores vertex order and repeats, as the encoder is free to reorder the points.
    std::set<std::array<float, 3>> corners;
    for (const auto& v : p.positions) corners.insert({v.x, v.y, v.z});
    EXPECT_EQ(corners, (std::set<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));

    // The data holds a single attribute, so uid + 7 matches nothing. This error and the next one
    // are thrown by parse(), before any mesh is read.
    const std::string no_attribute = exception_text([&] { draco_model(encoded, uid + 7).parse(); });
    EXPECT_NE(no_attribute.find("mesh 0 primitive 0: its Draco data lacks attribute POSITION"), std::string::npos)
        << no_attribute;
    bytes broken = encoded;
    // The buffer view is built from the shortened bytes, so it stays within its buffer and the
    // failure comes from the Draco decoder, not from a range check.
    broken.resize(broken.size() / 2);
    EXPECT_NE(exception_text([&] { draco_model(broken, uid).parse(); }).find("its Draco data does not decode"),
              std::string::npos);
}

TEST(gltf_draco, sample_engine_imports_like_the_plain_one) {
    const std::filesystem::path dir = "/usr/share/assimp/models/glTF2";
    if (!std::filesystem::exists(dir / "draco/2CylinderEngine.gltf")) GTEST_SKIP() << "assimp-testmodels is absent";
    // Reads a model from disk with a folder rooted at the model's own directory. The callbacks
    // capture that directory by value because they are stored in `folder`, beyond the scope of a
    // local reference.
    const auto load = [](const std::filesystem::path& path) {
        gltf::model_folder folder;
        const auto d = path.parent_path();
        const auto read = [d](const std::string& n) {
            std::ifstream in(d / n, std::ios::binary);
            return bytes(std::istreambuf_iterator<char>(in), {});
        };
        folder.exists = [d](const std::string& n) { return std::filesystem::exists(d / n); };
        folder.read = read;
        return gltf::parse_model(read(path.filename().string()), path.string(), folder);
    };
    const auto plain = read_meshes(load(dir / "2CylinderEngine-glTF-Binary/2CylinderEngine.glb"));
    const auto draco = read_meshes(load(dir / "draco/2CylinderEngine.gltf"));
    // Fatal, because the loops below index both lists with the same counters.
    ASSERT_EQ(plain.size(), draco.size());
    for (size_t m = 0; m < plain.size(); ++m) {
        ASSERT_EQ(plain[m].primitives.size(), draco[m].primitives.size()) << m;
        for (size_t p = 0; p < plain[m].primitives.size(); ++p) {
            const auto& a = plain[m].primitives[p];
            const auto& b = draco[m].primitives[p];
            EXPECT_EQ(a.material, b.material) << m;
            // The Draco file was encoded without the plain model's zero-area triangles (two corners
            // on one position; its own index accessors declare the smaller counts): every other
            // triangle comes through. Positions are quantized: compare the bounds.
            size_t degenerate = 0;
            for (size_t i = 0; i + 2 < a.indices.size(); i += 3) {
                const auto& p0 = a.positions[a.indices[i]];
                const auto& p1 = a.positions[a.indices[i + 1]];
                const auto& p2 = a.positions[a.indices[i + 2]];
                // Adds 1 when at least two corners coincide and 0 otherwise, so a triangle with
                // all three corners on one point still counts once.
                degenerate += p0 == p1 || p1 == p2 || p0 == p2;
            }
            EXPECT_EQ(b.indices.size(), a.indices.size() - 3 * degenerate) << m;
            // The equality above would also hold with zero indices if all the triangles were
            // degenerate; this rules that out.
            EXPECT_GT(b.indices.size(), 0u) << m;
            glm::vec3 low_a(INFINITY), high_a(-INFINITY), low_b(INFINITY), high_b(-INFINITY);
            for (const auto& v : a.positions) low_a = glm::min(low_a, v), high_a = glm::max(high_a, v);
            for (const auto& v : b.positions) low_b = glm::min(low_b, v), high_b = glm::max(high_b, v);
            const float size = glm::length(high_a - low_a);
            // The tolerance is 1% of the plain model's bounding box diagonal plus a small
            // constant: a diagonal of 10 allows 0.101. The constant keeps it above zero for a mesh
            // with no extent.
            EXPECT_LT(glm::length(low_a - low_b), 0.01f * size + 1e-3f) << m;
            EXPECT_LT(glm::length(high_a - high_b), 0.01f * size + 1e-3f) << m;
        }
    }
}

// ---- materials and textures ---------------------------------------------------------------------

TEST(gltf_names, materials_and_texture_files) {
    std::vector<std::string> used;
    int unnamed = 0;
    std::vector<std::string> names;
    // Each name is a copy because the call rewrites it in place, while `used` and `unnamed` carry
    // over between calls. Empty names take the running counter, and a repeat gets a number. Dots
    // and parentheses become underscores but the space stays; the last name's three-byte UTF-8
    // character becomes three underscores, one per byte.
    for (std::string n : {"Skin", "Skin", "", "", "a.b (1)", "x\xE2\x84\x96"}) {
        gltf::make_unique_material_name(n, used, unnamed);
        names.push_back(n);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Skin", "Skin1", "unnamed_mat_0", "unnamed_mat_1", "a_b _1_", "x___"}));
    std::vector<std::string> files;
    EXPECT_EQ(gltf::make_unique_file_name("wood", files), "wood");
    EXPECT_EQ(gltf::make_unique_file_name("wood", files), "wood1");
    EXPECT_EQ(gltf::make_unique_file_name("a<b>:c", files), "a_b__c");
}

TEST(gltf_textures, are_named_after_their_image) {
    const bytes pixel = png(1, 1, 4, {1, 2, 3, 4});
    gltf_model_writer w;
    json d = w.with_buffer("");
    d["images"] = {{{"name", "wood"}, {"uri", data_uri(pixel)}},
                   {{"name", "wood"}, {"uri", data_uri(pixel)}},
                   {{"uri", "textures/wood%20dark.jpg"}},
                   {{"uri", data_uri(pixel)}}};
    d["textures"] = {{{"source", 0}}, {{"source", 1}}, {{"source", 2}}, {{"source", 3}}};
    // The folder is keyed by the decoded name, with a real space, while the expected texture name
    // keeps the URI's %20. The bytes are PNG despite the .jpg ending, and the texture name still
    // keeps .jpg.
    const auto model = vnt::test::parse_text(d.dump(), {{"textures/wood dark.jpg", pixel}});
    std::vector<std::string> files;
    std::vector<std::string> names;
    // `files` is shared by the four calls, which is what turns the second "wood" into "wood1".
    for (int t = 0; t < 4; ++t) names.push_back(gltf::read_texture(model, t, glm::vec4(1), false, true, files).name);
    EXPECT_EQ(names, (std::vector<std::string>{"wood.png", "wood1.png", "wood%20dark.jpg", "unnamed_tex_3.png"}));
}

// One material per JSON description, over two textures: 0 (an RGBA image) and 1 (the same image).
std::vector<gltf::material> import_materials(const json& materials) {
    const bytes image = png(2, 1, 4, {10, 20, 30, 200, 255, 128, 0, 100});
    gltf_model_writer w;
    json d = w.with_buffer("");
    d["images"] = {{{"uri", data_uri(image)}}};
    // Two texture indices on one image let a material refer to the same pixels through either
    // index.
    d["textures"] = {{{"source", 0}}, {{"source", 0}}};
    d["materials"] = materials;
    return gltf::read_materials(vnt::test::parse_text(d.dump()));
}

// at() throws when the role is absent, so a missing slot fails the test instead of comparing
// against an empty texture.
bytes pixels_of(const gltf::material& m, const char* role) { return m.textures.at(role).pixels; }

TEST(gltf_materials, default_slots_factors_and_workflows) {
    const auto m = import_materials(json::parse(R"([
        {"name": "plain"},
        {"name": "orange", "pbrMetallicRoughness": {"baseColorFactor": [1, 0.5, 0, 1]}, "alphaMode": "BLEND"},
        {"name": "mr", "pbrMetallicRoughness": {"metallicRoughnessTexture": {"index": 0}}, "alphaMode": "MASK"},
        {"name": "packed", "pbrMetallicRoughness": {"metallicRoughnessTexture": {"index": 0}},
         "occlusionTexture": {"index": 0}, "alphaMode": "OPAQUE", "doubleSided": true},
        {"name": "sg", "extensions": {"KHR_materials_pbrSpecularGlossiness": {"diffuseFactor": [0.5, 0.5, 0.5]}}},
        {"name": "glass", "extensions": {"KHR_materials_transmission": {"transmissionFactor": 0.5}}},
        {"name": "faded", "pbrMetallicRoughness": {"baseColorTexture": {"index": 1},
                                                    "baseColorFactor": [1, 1, 1, 0.5]}}
    ])"));
    ASSERT_EQ(m.size(), 7u);
    // A material with no textures still gets a one-pixel texture in each of these slots, filled
    // from neutral values or its factors.
    EXPECT_EQ(pixels_of(m[0], "normal"), (bytes{128, 128, 255, 255}));
    EXPECT_EQ(pixels_of(m[0], "emissive"), (bytes{0, 0, 0, 255}));
    EXPECT_EQ(pixels_of(m[0], "base_color"), (bytes{255, 255, 255, 255}));
    EXPECT_EQ(pixels_of(m[0], "metallic_roughness"), (bytes{255, 255, 255, 255}));
    EXPECT_TRUE(m[0].textures.at("base_color").name.empty());
    EXPECT_EQ(m[0].workflow, gltf::metallic_roughness);
    EXPECT_EQ(m[0].alpha_mode, "");

    // Colour factors are linear and the baked bytes are sRGB: 0.5 becomes 1.055 * 0.5^(1/2.4) -
    // 0.055 = 0.735, times 255 gives 188. The end values 0 and 1 map to 0 and 255.
    EXPECT_EQ(pixels_of(m[1], "base_color"), (bytes{255, 188, 0, 255}));
    EXPECT_EQ(m[1].alpha_mode, "alpha");
    EXPECT_EQ(pixels_of(m[2], "metallic_roughness"), (bytes{255, 20, 30, 200, 255, 128, 0, 100})); // red forced
    EXPECT_EQ(m[2].alpha_mode, "mask");
    // Occlusion and metallic-roughness name the same texture here, so red carries occlusion and
    // the 10 survives. In the material before, with no occlusion texture, it was replaced by 255,
    // meaning unoccluded.
    EXPECT_EQ(pixels_of(m[3], "metallic_roughness"), (bytes{10, 20, 30, 200, 255, 128, 0, 100})); // occlusion kept
    EXPECT_EQ(m[3].alpha_mode, "");
    EXPECT_TRUE(m[3].double_sided);

    EXPECT_EQ(m[4].workflow, gltf::specular_glossiness);
    EXPECT_EQ(pixels_of(m[4], "diffuse"), (bytes{255, 255, 255, 255})); // three numbers: the factor stays 1
    EXPECT_EQ(m[4].textures.count("base_color"), 0u);
    EXPECT_EQ(m[5].workflow, gltf::transmission);
    // The transmission factor goes into red with the same sRGB encoding as a colour, so 0.5 is
    // again 188.
    EXPECT_EQ(pixels_of(m[5], "transmissive"), (bytes{188, 255, 255, 255}));
    EXPECT_EQ(m[5].textures.count("metallic_roughness"), 1u);

    // sRGB colour bytes survive the round trip; alpha is halved, truncating.
    const bytes faded = pixels_of(m[6], "base_color");
    const bytes source = {10, 20, 30, 200, 255, 128, 0, 100};
    // Every fourth byte is alpha, which is scaled without sRGB conversion: 200 becomes 100 and 100
    // becomes 50. Colour bytes may be off by one from rounding on the way to linear and back.
    for (size_t i = 0; i < 8; ++i)
        if (i % 4 == 3)
            EXPECT_EQ(faded[i], source[i] / 2) << i;
        else
            EXPECT_NEAR(faded[i], source[i], 1) << i;
}

TEST(gltf_textures, wide_pixels_become_8_bit_and_other_layouts_fail) {
    const std::vector<uint16_t> wide = {65535, 32768, 0};
    // 32768 * 255 / 65535 is just over 127.5, so the expected 128 rules out a plain truncation of
    // that product.
    EXPECT_EQ(gltf::convert_to_8bit(wide.data(), 3), (bytes{255, 128, 0}));
    gltf_model_writer w;
    json d = w.with_buffer("");
    d["images"] = {{{"uri", data_uri(png(1, 1, 4, {1, 2, 3, 4}))}}};
    d["textures"] = {{{"source", 0}}};
    auto model = vnt::test::parse_text(d.dump());
    // A reference into the model: the edits below change what read_texture sees, producing image
    // states in turn without another file.
    auto& image = model.images[0];
    image.bits = 16;
    image.pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    // One RGBA pixel as four little-endian 16-bit values: 65535, 32768, 0 and 65535, which reduce
    // to 255, 128, 0 and 255.
    image.image = {0xFF, 0xFF, 0x00, 0x80, 0, 0, 0xFF, 0xFF};
    std::vector<std::string> files;
    EXPECT_EQ(gltf::read_texture(model, 0, glm::vec4(1), false, false, files).pixels, (bytes{255, 128, 0, 255}));
    image.pixel_type = TINYGLTF_COMPONENT_TYPE_FLOAT;
    EXPECT_NE(exception_text([&] {
                  gltf::read_texture(model, 0, glm::vec4(1), false, false, files);
              }).find("Unsupported GLTF texture image pixel type"),
              std::string::npos);
    // The pixel type is still float from the step above, yet the expected message is about absent
    // pixels, so that check has to come before the type check.
    image.image.clear();
    image.width = -1; // a file that was missing: the parser only warned
    EXPECT_NE(exception_text([&] {
                  gltf::read_texture(model, 0, glm::vec4(1), false, false, files);
              }).find("image 0 has no decoded pixels"),
              std::string::npos);
    // The model has one texture, so index 5 must be refused before any image is looked up.
    EXPECT_NE(exception_text([&] {
                  gltf::read_texture(model, 5, glm::vec4(1), false, false, files);
              }).find("texture 5 out of range"),
              std::string::npos);
}

} // namespace
