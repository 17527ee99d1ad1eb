#pragma once
// Where the network benchmarks find the models: $VNT_MODEL_DIR, else
// ${XDG_CACHE_HOME:-$HOME/.cache}/glimmerly/models (scripts/fetch-models).
#include <cstdlib>
#include <string>

namespace vnt::bench {

inline std::string model_dir() {
    if (const char* dir = std::getenv("VNT_MODEL_DIR"); dir && *dir) return dir;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return std::string(cache) + "/glimmerly/models";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.cache/glimmerly/models";
    return {};
}

} // namespace vnt::bench
