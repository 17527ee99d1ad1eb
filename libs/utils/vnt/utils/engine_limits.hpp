#pragma once
// The bounds the engine puts on what one effect may take: the time of one script call, the memory
// of its scripts, the size of its configuration and of each file it names. Effects are untrusted,
// so every bound has a default well above any real effect; "vantor.config" may set them (see
// vnt::config).
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vnt {

// The kinds of file the engine reads whole, each with its own size limit. `other` is any file that
// no kind names (the engine's own data, a hash of a file).
enum class file_kind { other, texture, mesh, script, shader, audio, video, document, model };

struct engine_limits {
    // Every call into a script ends after this long (the stopped call is reported as terminated).
    std::chrono::milliseconds script_time_limit{250};
    // The memory an effect's scripts may hold; past it the effect's script is stopped.
    std::size_t script_heap_budget = std::size_t{512} << 20;
    // An effect configuration with more entities, parameters or bytes is refused.
    std::size_t max_entities = 50'000;
    std::size_t max_parameters = 50'000;
    std::size_t max_config_bytes = std::size_t{50} << 20;
    // A hot reload's configuration text runs on the drawing thread (parsed, handed to the scripts):
    // a longer one is read as a new load on the loading thread, so a reload holds no frame long.
    std::size_t max_hot_reload_bytes = std::size_t{4} << 20;
    // A file larger than its kind's limit is refused before it is read; a config.json or a
    // prefab's document (`document`) is bounded by max_config_bytes.
    std::size_t max_texture_file_bytes = std::size_t{256} << 20;
    std::size_t max_mesh_file_bytes = std::size_t{512} << 20;
    std::size_t max_script_file_bytes = std::size_t{16} << 20;
    std::size_t max_shader_bytes = std::size_t{4} << 20;
    std::size_t max_audio_file_bytes = std::size_t{256} << 20;
    std::size_t max_video_file_bytes = std::size_t{4} << 30;
    std::size_t max_model_file_bytes = std::size_t{512} << 20;
    std::size_t max_other_file_bytes = std::size_t{1} << 30;

    // The limit of a kind of file, and the "limits" key of "vantor.config" that sets it.
    std::size_t max_file_bytes(file_kind kind) const;
    static const char* setting_of(file_kind kind);
    // The kind as a message names it ("texture", "shader", ...).
    static const char* name_of(file_kind kind);
    // The refusal of a file of `kind` at `path` of `bytes` bytes (past `limit`).
    static std::string too_large(file_kind kind, const std::string& path, std::uint64_t bytes, std::size_t limit);

    // The process-wide limits (defaults until `set`).
    static engine_limits current();
    static void set(const engine_limits& limits);
};

} // namespace vnt
