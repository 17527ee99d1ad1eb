#pragma once
// File resources: a file of the effect named by a path, read (and, for PNG and JPEG pictures,
// decoded) on the asset manager's loading pool while its creator goes on. Textures, cubemaps,
// text textures and lookup tables take the content later and wait for it if it is not there yet.
//
// vnt::assets::resource<T> exists for two contents: the file's bytes (file_bytes_resource) and
// decoded pixels (decoded_picture_resource). The load starts in the constructor unless the path is
// empty; the loader holds a copy of the path only, so a resource may be destroyed mid-load (the
// result is then dropped). A failed load (missing file, confined-lookup refusal, undecodable
// picture) is kept in the task and rethrown by get_data. With an empty path no load runs, and
// `loaded` and `get_data` throw std::invalid_argument "Use of empty task object".
//
// `loaded`, `path` and `get_data` may be called from any thread; get_data blocks until the load
// has finished. Owned through std::shared_ptr by whoever created it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/async/task.hpp"
#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/internal/io/texture_file.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {
class asset_manager;
}

namespace vnt::assets {

template <typename T>
class resource final : public interfaces::resource, public logged_object {
public:
    // Starts the load on the owner's pool unless `path` is empty.
    resource(asset_manager& owner, std::string path);
    ~resource() override;
    resource(const resource&) = delete;
    resource& operator=(const resource&) = delete;

    // True once the load finished, successfully or not; does not wait.
    bool loaded() const override;
    // The path exactly as given, not the URL it was found under.
    std::string path() const override;
    // Waits for the load and returns a copy of the content, or rethrows the load's failure.
    T get_data() const;

private:
    asset_manager& m_owner;
    std::string m_path;
    async::shared_task<T> m_load;
};

using file_bytes_resource = resource<std::vector<uint8_t>>;
using decoded_picture_resource = resource<io::texture_data_t>;

extern template class resource<std::vector<uint8_t>>;
extern template class resource<io::texture_data_t>;

// The resource as the content kind a consumer expects. A resource of the other kind, a host's own
// implementation or none fails with the engine error "The resource <path> does not hold file
// bytes" (or "decoded pixels").
std::shared_ptr<file_bytes_resource> as_file_bytes(const std::shared_ptr<interfaces::resource>& given);
std::shared_ptr<decoded_picture_resource> as_decoded_picture(const std::shared_ptr<interfaces::resource>& given);

// A new resource for `path`: decoded pixels for ".png", ".jpg" and ".jpeg" in any letter case,
// the file's bytes for every other path. Every call makes a new resource and a new load.
std::shared_ptr<interfaces::resource> make_resource(asset_manager& owner, const std::string& path);

} // namespace vnt::assets
