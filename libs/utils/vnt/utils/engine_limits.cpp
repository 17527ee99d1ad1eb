/*
 * Keeps one process-wide set of limits behind a mutex and maps each file kind to its byte limit,
 * its settings key and its name in messages. The set is copied in and out whole under the lock, so
 * a caller of current() holds its own snapshot, which a later set() does not change. A new kind
 * needs a case in all three switches, or the limit applied and the key named in a refusal drift
 * apart.
 */
#include "vnt/utils/engine_limits.hpp"

#include <mutex>

namespace vnt {
namespace {
std::mutex limits_mutex;
engine_limits limits_now;
} // namespace

// The switch has no default, so a compiler that checks enum switches can report a kind added
// without a case; until then that kind falls through to the limit of other files.
std::size_t engine_limits::max_file_bytes(file_kind kind) const {
    switch (kind) {
    case file_kind::texture:
        return max_texture_file_bytes;
    case file_kind::mesh:
        return max_mesh_file_bytes;
    case file_kind::script:
        return max_script_file_bytes;
    case file_kind::shader:
        return max_shader_bytes;
    case file_kind::audio:
        return max_audio_file_bytes;
    case file_kind::video:
        return max_video_file_bytes;
    // Documents share the configuration's limit, so setting_of must answer with max_config_mb for
    // them.
    case file_kind::document:
        return max_config_bytes;
    case file_kind::model:
        return max_model_file_bytes;
    case file_kind::other:
        break;
    }
    return max_other_file_bytes;
}

const char* engine_limits::setting_of(file_kind kind) {
    switch (kind) {
    case file_kind::texture:
        return "max_texture_file_mb";
    case file_kind::mesh:
        return "max_mesh_file_mb";
    case file_kind::script:
        return "max_script_file_mb";
    case file_kind::shader:
        return "max_shader_mb";
    case file_kind::audio:
        return "max_audio_file_mb";
    case file_kind::video:
        return "max_video_file_mb";
    case file_kind::document:
        return "max_config_mb";
    case file_kind::model:
        return "max_model_file_mb";
    case file_kind::other:
        break;
    }
    return "max_other_file_mb";
}

// Only builds the text; comparing bytes with limit is left to the caller. A shader a.glsl of
// 5000000 bytes against 4194304 is reported with both numbers and the key max_shader_mb.
std::string engine_limits::too_large(file_kind kind, const std::string& path, std::uint64_t bytes, std::size_t limit) {
    return std::string("The ") + name_of(kind) + " file " + path + " is too large: " + std::to_string(bytes) +
           " bytes, the limit is " + std::to_string(limit) + " (\"limits\": {\"" + setting_of(kind) +
           "\": ...} of vantor.config)";
}

const char* engine_limits::name_of(file_kind kind) {
    switch (kind) {
    case file_kind::texture:
        return "texture";
    case file_kind::mesh:
        return "mesh";
    case file_kind::script:
        return "script";
    case file_kind::shader:
        return "shader";
    case file_kind::audio:
        return "sound";
    case file_kind::video:
        return "video";
    case file_kind::document:
        return "document";
    case file_kind::model:
        return "model";
    case file_kind::other:
        break;
    }
    return "file";
}

engine_limits engine_limits::current() {
    std::lock_guard lock(limits_mutex);
    return limits_now;
}

void engine_limits::set(const engine_limits& limits) {
    std::lock_guard lock(limits_mutex);
    limits_now = limits;
}

} // namespace vnt
