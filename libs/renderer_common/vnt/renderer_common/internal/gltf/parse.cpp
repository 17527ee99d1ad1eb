// Model parsing with confined file callbacks, image caps and checked Draco decoding.
#include "vnt/renderer_common/internal/gltf/parse.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include <draco/compression/decode.h>
#include <draco/core/decoder_buffer.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include "vnt/renderer_common/internal/gltf/steps.hpp"
#include "vnt/types/image_loading.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/json_nesting.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::gltf {

// Turns the bytes of a glTF or GLB file into a tinygltf model while limiting file sizes, picture
// sizes and the file names that may be opened. parse_model checks the raw bytes, takes the indices
// of Draco primitives out of the JSON, runs the parser with its own file and image callbacks, puts
// the indices back and decodes the Draco data into new buffers. The callbacks share one
// parse_context, which also remembers a refused name for the error message. Indices must be back
// before decoding, because the decoder finds the index accessor through them. resource_folder
// supplies file access relative to the model's directory.
bool is_safe_file_name(const std::string& uri) {
    if (uri.empty() || uri.front() == '/') return false;
    // A backslash separates folders on Windows and would escape the split at "/" below; a zero
    // byte would cut the name short in C interfaces.
    if (uri.find('\\') != std::string::npos || uri.find('\0') != std::string::npos) return false;
    // A scheme ("http:", "file:") or a drive letter ("C:"): a colon before the first slash.
    const size_t colon = uri.find(':');
    // Without a slash find gives npos, so any colon is refused: "C:x" fails, while "a/b:c" passes.
    if (colon != std::string::npos && colon < uri.find('/')) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = uri.find('/', start);
        // Only a whole segment counts: "a/../b" is refused, "a..b" is not.
        if (uri.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

namespace {

// What the parser's callbacks share during one parse.
struct parse_context {
    // Borrowed, and used by the callbacks without a null check, so parse_model sets it before the
    // parser runs.
    const model_folder* folder = nullptr;
    const tinygltf::Model* model = nullptr; // the model being filled (buffers and views come first)
    std::string refused;                    // the first refused file name
};

// The parser asks for "<uri>" and then "./<uri>".
std::string requested_name(const std::string& name) { return name.rfind("./", 0) == 0 ? name.substr(2) : name; }

// Writes the name without its "./" prefix even when it returns false. An empty name fails without
// being recorded; a refused one is kept so that parse_model can report it, whatever the parser
// makes of the failure.
bool checked_name(parse_context& context, const std::string& requested, std::string& name) {
    name = requested_name(requested);
    if (name.empty()) return false;
    if (is_safe_file_name(name)) return true;
    if (context.refused.empty()) context.refused = name;
    return false;
}

// An exception counts as a missing file, so none passes through the parser.
bool file_exists(const std::string& requested, void* user_data) {
    auto& context = *static_cast<parse_context*>(user_data);
    try {
        std::string name;
        return checked_name(context, requested, name) && context.folder->exists(name);
    } catch (...) {
        return false;
    }
}

// Returns the path unchanged, with no expansion of home folders or variables, so the name that
// gets checked is the one the model gave. The copy itself can run out of memory, hence the catch.
std::string expand_file_path(const std::string& path, void*) {
    try {
        return path;
    } catch (...) {
        return {};
    }
}

bool read_whole_file(std::vector<unsigned char>* out, std::string* err, const std::string& requested, void* user_data) {
    auto& context = *static_cast<parse_context*>(user_data);
    try {
        std::string name;
        // The name is checked here again, so reading does not depend on an earlier file_exists
        // call.
        if (!checked_name(context, requested, name)) return false;
        auto bytes = context.folder->read(name);
        // The limit applies once the file has been read, and out is changed only when the bytes
        // are accepted.
        if (bytes.size() > max_file_bytes) {
            if (err) *err += "file larger than 256 MiB";
            return false;
        }
        *out = std::move(bytes);
        return true;
    } catch (const std::exception& e) {
        // Appending the message can itself throw, and that must not leave the callback either.
        try {
            if (err) *err += e.what();
        } catch (...) {}
        return false;
    } catch (...) {
        return false;
    }
}

// Refuses a picture by the size in its header before the real decoding allocates memory for its
// pixels. Failures come back as false, with a message where one is at hand.
bool load_image(tinygltf::Image* image, const int image_index, std::string* err, std::string* warn, int req_width,
                int req_height, const unsigned char* bytes, int size, void* user_data) {
    const auto& context = *static_cast<const parse_context*>(user_data);
    try {
        const std::string where = "image[" + std::to_string(image_index) + "] ";
        if (image->bufferView >= 0) {
            // The parser hands the view's bytes without checking the view against its buffer.
            const auto& view = context.model->bufferViews.at(size_t(image->bufferView));
            // at() throws on a bad index, and the catch below turns that into false.
            const auto& buffer = context.model->buffers.at(size_t(view.buffer));
            // Comparing with the remainder avoids a sum that could overflow: with 100 bytes,
            // offset 90 and length 20, 20 > 10 is refused.
            if (view.byteOffset > buffer.data.size() || view.byteLength > buffer.data.size() - view.byteOffset) {
                if (err) *err += where + "buffer view lies outside its buffer.\n";
                return false;
            }
        }
        int width = 0, height = 0, channels = 0;
        // If the header cannot be read, the picture goes on to the normal loader, which reports
        // the problem. The pixel count has its own limit: 8192x8192 keeps to the side limit, but
        // its 67108864 pixels are too many. The product is taken in 64 bits.
        if (size > 0 && stbi_info_from_memory(bytes, size, &width, &height, &channels) &&
            (width > max_image_side || height > max_image_side ||
             uint64_t(width) * uint64_t(height) > max_picture_pixels)) {
            if (err)
                *err += where + "is " + std::to_string(width) + "x" + std::to_string(height) +
                        ", larger than 8192 pixels on a side or 33554432 pixels.\n";
            return false;
        }
        // The last argument is null because tinygltf's loader would read it as its own options
        // structure, not as this context.
        return tinygltf::LoadImageData(image, image_index, err, warn, req_width, req_height, bytes, size, nullptr);
    } catch (...) {
        return false;
    }
}

// GLB containers whose BIN chunk runs past the container (the parser checks the chunk's length but
// not its 8-byte header).
void check_glb_chunks(const std::vector<uint8_t>& bytes, const std::string& path) {
    // 20 bytes are the 12-byte GLB header and the 8-byte header of the first chunk, so the reads
    // at 8 and 12 below stay inside.
    if (bytes.size() < 20 || std::memcmp(bytes.data(), "glTF", 4) != 0) return; // the parser reports these
    auto u32 = [&](size_t at) {
        uint32_t v;
        // Copying instead of casting allows offsets that are not aligned.
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    const uint64_t length = u32(8);
    // Taken in 64 bits so that a huge chunk length cannot wrap round.
    const uint64_t json_end = 20ull + u32(12);
    // With no room for a second chunk header and four bytes of data there is nothing to check
    // here. This test also keeps the read at json_end inside the file.
    if (length > bytes.size() || json_end + 12 > length) return;
    // For a length of 100 and 40 bytes of JSON, json_end is 60, so the second chunk may hold at
    // most 100 - 60 - 8 = 32 bytes.
    if (json_end + 8 + u32(size_t(json_end)) > length)
        VNT_THROW("gltf loading error:BIN chunk data length exceeds the GLB size. on file " + path);
}

// The parser's conversion of JSON values is recursive: text nested deeper than the engine's limit
// is refused before it runs. A GLB's JSON is its first chunk (as far as the file holds it).
void check_json_nesting(const std::vector<uint8_t>& bytes, bool binary, const std::string& path) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (binary) {
        // Too short to hold a chunk header; the parser gets to refuse it.
        if (bytes.size() < 20) return;
        uint32_t json_length;
        std::memcpy(&json_length, bytes.data() + 12, 4);
        // The stated length may exceed the file, so it is cut to the bytes that are there.
        text = text.substr(20, std::min<size_t>(json_length, bytes.size() - 20));
    }
    json_text::check_nesting(text, "gltf loading error: the JSON of " + path);
}

// The parser refuses an index accessor without a buffer view before anything could decode a Draco
// primitive, so the indices of Draco primitives are taken out of the text it parses and put back
// afterwards.
struct taken_indices {
    // Positions in the JSON arrays, which the vectors of the parsed model follow, so parse_model
    // can find the same primitive again.
    size_t mesh, primitive;
    int accessor;
};

// The model's bytes without the indices of Draco primitives (a GLB with its JSON chunk rewritten),
// or empty when there are none to take (or the bytes are for the parser to refuse).
std::vector<uint8_t> without_draco_indices(const std::vector<uint8_t>& bytes, bool binary,
                                           std::vector<taken_indices>& taken) {
    static constexpr std::string_view extension = "KHR_draco_mesh_compression";
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A plain text search spares models without the extension a second JSON parse.
    if (all.find(extension) == std::string_view::npos) return {};
    size_t json_begin = 0, json_end = bytes.size(), length = bytes.size();
    if (binary) {
        if (bytes.size() < 20 || std::memcmp(bytes.data(), "glTF", 4) != 0) return {};
        uint32_t glb_length, json_length;
        std::memcpy(&glb_length, bytes.data() + 8, 4);
        std::memcpy(&json_length, bytes.data() + 12, 4);
        length = glb_length;
        json_begin = 20;
        json_end = 20 + size_t(json_length);
        // From here both ends lie within bytes, which the iterator ranges below depend on.
        if (length > bytes.size() || json_end > length) return {};
    }
    // With exceptions turned off, bad JSON gives a discarded value; the empty result then sends
    // the original bytes to the parser, which reports the error.
    auto doc = nlohmann::json::parse(bytes.begin() + long(json_begin), bytes.begin() + long(json_end), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("meshes") || !doc["meshes"].is_array()) return {};
    auto& meshes = doc["meshes"];
    for (size_t m = 0; m < meshes.size(); ++m) {
        if (!meshes[m].is_object() || !meshes[m].contains("primitives") || !meshes[m]["primitives"].is_array())
            continue;
        auto& primitives = meshes[m]["primitives"];
        for (size_t p = 0; p < primitives.size(); ++p) {
            auto& primitive = primitives[p];
            if (!primitive.is_object() || !primitive.contains("extensions") || !primitive["extensions"].is_object() ||
                !primitive["extensions"].contains(extension) || !primitive.contains("indices") ||
                !primitive["indices"].is_number_integer())
                continue;
            const auto index = primitive["indices"].get<int64_t>();
            // An index that does not fit an int stays in the text for the parser to judge.
            if (index < 0 || index > INT32_MAX) continue;
            taken.push_back({m, p, int(index)});
            primitive.erase("indices");
        }
    }
    if (taken.empty()) return {};
    // dump recurses through nested values; parse_model has already had the depth of this text
    // checked.
    std::string text = doc.dump();
    // Plain text is done here. In a GLB the chunk length must be a multiple of 4, so spaces are
    // added below: 61 bytes become 64.
    if (!binary) return std::vector<uint8_t>(text.begin(), text.end());
    while (text.size() % 4) text += ' ';
    // Keeps the 20 header bytes, puts in the new JSON and appends what followed the old one up to
    // the stated length. The total length at 8 and the JSON length at 12 are then corrected, as
    // both may have changed.
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 20);
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), bytes.begin() + long(json_end), bytes.begin() + long(length));
    const uint32_t new_length = uint32_t(out.size()), new_json = uint32_t(text.size());
    std::memcpy(out.data() + 8, &new_length, 4);
    std::memcpy(out.data() + 12, &new_json, 4);
    return out;
}

template <typename T>
void append_values(std::vector<unsigned char>& out, const T* values, size_t count) {
    // The old size marks where the new bytes go. values must not point into out, since resize can
    // move its storage.
    const size_t at = out.size();
    out.resize(at + count * sizeof(T));
    std::memcpy(out.data() + at, values, count * sizeof(T));
}

// A new buffer and tightly packed view holding `data`; returns the view's index.
int add_view(tinygltf::Model& model, std::vector<unsigned char> data) {
    tinygltf::BufferView view;
    view.buffer = int(model.buffers.size());
    view.byteOffset = 0;
    view.byteLength = data.size();
    view.byteStride = 0;
    tinygltf::Buffer buffer;
    buffer.data = std::move(data);
    // These pushes can move the stored elements, so earlier references to a buffer or view must
    // not be used afterwards. References to accessors are unaffected.
    model.buffers.push_back(std::move(buffer));
    model.bufferViews.push_back(std::move(view));
    return int(model.bufferViews.size() - 1);
}

template <typename T>
bool convert_attribute(const draco::Mesh& mesh, const draco::PointAttribute& attribute, int components,
                       std::vector<unsigned char>& out) {
    // One value per point rather than per stored entry: Draco may let several points share an
    // entry, and mapped_index finds it. With 3 components, point 1 starts at element 3. Nothing is
    // appended to out if a conversion fails.
    std::vector<T> values(size_t(mesh.num_points()) * size_t(components));
    for (draco::PointIndex i(0); i < mesh.num_points(); ++i)
        if (!attribute.ConvertValue<T>(attribute.mapped_index(i), int8_t(components),
                                       values.data() + size_t(i.value()) * size_t(components)))
            return false;
    append_values(out, values.data(), values.size());
    return true;
}

// Replaces the accessors of Draco-compressed primitives by accessors over the decoded data.
void decode_draco_primitives(tinygltf::Model& model) {
    for (size_t mi = 0; mi < model.meshes.size(); ++mi)
        for (size_t pi = 0; pi < model.meshes[mi].primitives.size(); ++pi) {
            auto& primitive = model.meshes[mi].primitives[pi];
            const auto ext = primitive.extensions.find("KHR_draco_mesh_compression");
            if (ext == primitive.extensions.end()) continue;
            const std::string where = "gltf: mesh " + std::to_string(mi) + " primitive " + std::to_string(pi);
            const auto& value = ext->second;
            // Get on a missing key gives a null value, so absent keys fail these type tests too.
            if (!value.IsObject() || !value.Get("bufferView").IsInt() || !value.Get("attributes").IsObject())
                VNT_THROW(where + " has a malformed Draco extension");
            const auto& view = checked(model.bufferViews, value.Get("bufferView").GetNumberAsInt(), "buffer view");
            const auto& buffer = checked(model.buffers, view.buffer, "buffer");
            if (view.byteOffset > buffer.data.size() || view.byteLength > buffer.data.size() - view.byteOffset)
                VNT_THROW(where + ": its Draco buffer view lies outside its buffer");

            draco::DecoderBuffer source;
            // The decoder buffer only points at these bytes, so decoding must finish before
            // add_view touches the model's buffers.
            source.Init(reinterpret_cast<const char*>(buffer.data.data() + view.byteOffset), view.byteLength);
            draco::Decoder decoder;
            auto decoded = decoder.DecodeMeshFromBuffer(&source);
            if (!decoded.ok())
                VNT_THROW(where + ": its Draco data does not decode (" + decoded.status().error_msg_string() + ")");
            const std::unique_ptr<draco::Mesh> mesh = std::move(decoded).value();

            // Indices taken out before parsing are back by now; a primitive that never had any
            // skips this block.
            if (primitive.indices >= 0) {
                checked(model.accessors, primitive.indices, "accessor");
                auto& accessor = model.accessors[size_t(primitive.indices)];
                const uint64_t count = uint64_t(mesh->num_faces()) * 3;
                const int size = tinygltf::GetComponentSizeInBytes(uint32_t(accessor.componentType));
                if (size != 1 && size != 2 && size != 4) VNT_THROW(where + ": its index accessor has no integer type");
                // Compared before anything is reserved, with the product in 64 bits.
                if (count * uint64_t(size) > max_file_bytes) VNT_THROW(where + ": its Draco indices are too many");
                // The largest value the index type holds: 255 for one byte, 65535 for two.
                const uint64_t limit = size == 4 ? UINT32_MAX : (uint64_t(1) << (8 * size)) - 1;
                // The highest index is the point count less one: 300 points need 299, too much for
                // one byte. The test for zero keeps the unsigned subtraction from wrapping.
                if (mesh->num_points() > 0 && mesh->num_points() - 1 > limit)
                    VNT_THROW(where + ": its Draco indices do not fit its index accessor");
                std::vector<unsigned char> data;
                data.reserve(size_t(count) * size_t(size));
                for (draco::FaceIndex f(0); f < mesh->num_faces(); ++f)
                    for (int c = 0; c < 3; ++c) {
                        const uint32_t index = mesh->face(f)[c].value();
                        // Takes the low byte, which is stored first on little-endian machines; the
                        // limit above ensures that the index fits.
                        if (size == 1) append_values(data, reinterpret_cast<const uint8_t*>(&index), 1);
                        const uint16_t i16 = uint16_t(index);
                        if (size == 2) append_values(data, &i16, 1);
                        if (size == 4) append_values(data, &index, 1);
                    }
                // The accessor now reads the new view from its start, so the old offset and count
                // must be replaced along with the view.
                accessor.bufferView = add_view(model, std::move(data));
                accessor.byteOffset = 0;
                accessor.count = size_t(count);
            }

            for (const auto& name : value.Get("attributes").Keys()) {
                const auto& id = value.Get("attributes").Get(name);
                const auto target = primitive.attributes.find(name);
                // Each name in the extension must also be an attribute of the primitive, because
                // that attribute's accessor receives the decoded data.
                if (!id.IsInt() || target == primitive.attributes.end())
                    VNT_THROW(where + ": its Draco attribute " + name + " names no attribute of the primitive");
                checked(model.accessors, target->second, "accessor");
                auto& accessor = model.accessors[size_t(target->second)];
                const int unique_id = id.GetNumberAsInt();
                // The number is Draco's unique id, not a position. A negative one would become a
                // large unsigned id, so it counts as not found.
                const draco::PointAttribute* attribute =
                    unique_id < 0 ? nullptr : mesh->GetAttributeByUniqueId(uint32_t(unique_id));
                if (!attribute) VNT_THROW(where + ": its Draco data lacks attribute " + name);
                const int components = tinygltf::GetNumComponentsInType(uint32_t(accessor.type));
                const int size = tinygltf::GetComponentSizeInBytes(uint32_t(accessor.componentType));
                // A size of zero or less means an unknown component type, which would also spoil
                // the size calculation below.
                if (components != attribute->num_components() || size <= 0)
                    VNT_THROW(where + ": its Draco attribute " + name + " does not match its accessor");
                // Must precede the conversion, which allocates room for every point at once.
                if (uint64_t(mesh->num_points()) * uint64_t(components) * uint64_t(size) > max_file_bytes)
                    VNT_THROW(where + ": its Draco attribute " + name + " is too large");
                std::vector<unsigned char> data;
                bool converted = false;
                // The accessor's declared type picks the conversion, so the stored bytes match
                // what its readers expect. A type without a case here, such as double, leaves
                // converted false and is refused.
                switch (accessor.componentType) {
                case TINYGLTF_COMPONENT_TYPE_BYTE:
                    converted = convert_attribute<int8_t>(*mesh, *attribute, components, data);
                    break;
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                    converted = convert_attribute<uint8_t>(*mesh, *attribute, components, data);
                    break;
                case TINYGLTF_COMPONENT_TYPE_SHORT:
                    converted = convert_attribute<int16_t>(*mesh, *attribute, components, data);
                    break;
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
                    converted = convert_attribute<uint16_t>(*mesh, *attribute, components, data);
                    break;
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
                    converted = convert_attribute<uint32_t>(*mesh, *attribute, components, data);
                    break;
                case TINYGLTF_COMPONENT_TYPE_FLOAT:
                    converted = convert_attribute<float>(*mesh, *attribute, components, data);
                    break;
                default:
                    break;
                }
                if (!converted) VNT_THROW(where + ": its Draco attribute " + name + " does not convert");
                accessor.bufferView = add_view(model, std::move(data));
                accessor.byteOffset = 0;
                // One entry per point, matching the decoded indices, which number the points.
                accessor.count = mesh->num_points();
            }
        }
}

} // namespace

tinygltf::Model parse_model(const std::vector<uint8_t>& bytes, const std::string& path, const model_folder& folder) {
    if (bytes.size() > max_file_bytes) VNT_THROW("gltf loading error: file larger than 256 MiB on file " + path);
    // Exactly ".glb" at the end selects the binary format; every other path is read as JSON text.
    // The length test keeps size() - 4 from wrapping.
    const bool binary = path.size() >= 4 && path.compare(path.size() - 4, 4, ".glb") == 0;
    if (binary) check_glb_chunks(bytes, path);
    check_json_nesting(bytes, binary, path);
    std::vector<taken_indices> taken;
    const std::vector<uint8_t> rewritten = without_draco_indices(bytes, binary, taken);
    // Refers to one of two vectors without copying; both outlive the parser's use of it.
    const std::vector<uint8_t>& input = rewritten.empty() ? bytes : rewritten;
    // Writing the JSON out again can make it longer, so the limit is applied a second time. It
    // also keeps the size within the unsigned casts below.
    if (input.size() > max_file_bytes) VNT_THROW("gltf loading error: file larger than 256 MiB on file " + path);

    tinygltf::Model model;
    parse_context context;
    context.folder = &folder;
    // Set while the model is still empty: load_image looks up views and buffers through it as the
    // parser fills them in.
    context.model = &model;
    tinygltf::TinyGLTF parser;
    tinygltf::FsCallbacks callbacks{};
    callbacks.FileExists = &file_exists;
    callbacks.ExpandFilePath = &expand_file_path;
    callbacks.ReadWholeFile = &read_whole_file;
    callbacks.WriteWholeFile = nullptr;
    callbacks.user_data = &context;
    parser.SetFsCallbacks(callbacks);
    parser.SetImageLoader(&load_image, &context);

    std::string err, warn;
    // The base directory is left empty so that the callbacks receive names relative to the model,
    // and the folder adds the directory.
    const bool ok = binary
                        ? parser.LoadBinaryFromMemory(&model, &err, &warn, input.data(), unsigned(input.size()), "",
                                                      tinygltf::REQUIRE_VERSION)
                        : parser.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(input.data()),
                                                     unsigned(input.size()), "", tinygltf::REQUIRE_VERSION);
    // Tested before ok, so a refused name is reported as such even if the parser carried on or
    // gave another error.
    if (!context.refused.empty())
        VNT_THROW("gltf loading error: refused file name '" + context.refused + "' on file " + path);
    if (!ok) VNT_THROW("gltf loading error:" + err + " on file " + path);
    // The positions are tested again, as the parsed model need not hold every primitive seen in
    // the JSON.
    for (const auto& t : taken)
        if (t.mesh < model.meshes.size() && t.primitive < model.meshes[t.mesh].primitives.size())
            model.meshes[t.mesh].primitives[t.primitive].indices = t.accessor;
    decode_draco_primitives(model);
    return model;
}

model_folder resource_folder(const std::string& path) {
    const std::string base = path_to_utf8(utf8_to_path(path).parent_path());
    // Holds its own copy of the directory, so the returned functions keep working after this call.
    // A path without a directory leaves names as they are.
    const auto join = [base](const std::string& name) {
        return base.empty() ? name : resource_manager::combine_urls(base + "/", name);
    };
    model_folder folder;
    // Both functions use the same join, so the file tested for is the file that gets read.
    folder.exists = [join](const std::string& name) { return resource_manager::instance().exists(join(name)); };
    folder.read = [join](const std::string& name) {
        return resource_manager::instance().get_data(join(name), file_kind::mesh);
    };
    return folder;
}

} // namespace vnt::gltf
