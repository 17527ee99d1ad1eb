#pragma once
// Parsing of glTF 2.0 models (".gltf" JSON text or ".glb" binary containers) into tinygltf's model
// object, with the file names inside the model kept to the model's folder. Draco-compressed
// primitives come out decoded, as plain accessors.
//
// File names inside a model (buffer and image URIs, percent-decoded by the parser) are refused when
// they are absolute (a leading "/" or a drive letter), carry a scheme ("http:", "file:", ...), have
// a ".." segment, or hold a backslash or NUL; a refused name fails the parse. Other names are read
// from the model's folder. Caps: the model and each file it names at most max_file_bytes; each
// image at most max_image_side pixels on a side and max_picture_pixels pixels (checked from its header
// before decoding). The callbacks handed to the parser never let an exception into it.
//
// Errors: std::runtime_error under the engine error convention, with the texts
//   "gltf loading error:<parser's error> on file <path>"
//   "gltf loading error: refused file name '<uri>' on file <path>"
// and "gltf: ..." texts naming a Draco primitive that does not decode. Any thread; no shared state.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tiny_gltf.h>

namespace vnt::gltf {

inline constexpr size_t max_file_bytes = size_t(256) << 20;
inline constexpr int max_image_side = 8192;

// The files of the model's folder, by names relative to it (already checked).
struct model_folder {
    std::function<bool(const std::string& name)> exists;
    // The whole file; may throw when it cannot be read.
    std::function<std::vector<uint8_t>(const std::string& name)> read;
};

// False for the names refused above.
bool is_safe_file_name(const std::string& uri);

// Parses the model file's bytes: a binary container when `path` ends in ".glb" (case-sensitive),
// JSON text otherwise. `path` names the model in error texts.
tinygltf::Model parse_model(const std::vector<uint8_t>& bytes, const std::string& path, const model_folder& folder);

// The folder of the model resource at `path` (a resource path or URL), read through the resource
// manager: a name is joined to the folder and read with its containment rule.
model_folder resource_folder(const std::string& path);

} // namespace vnt::gltf
