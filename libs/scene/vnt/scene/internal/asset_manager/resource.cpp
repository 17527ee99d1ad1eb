/*
 * Couples a path to a task on the manager's loading pool. make_resource fixes the content kind
 * from the extension, the constructor queues load_content for it, and get_data collects the result
 * whenever a consumer needs it. Consumers hold only the interface, so they first pass through
 * as_file_bytes or as_decoded_picture, which recover the concrete kind or fail.
 */
#include "vnt/scene/internal/asset_manager/resource.hpp"

#include <functional>

#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::assets {
namespace {

// Runs on a pool thread: only the resource manager and the decoder, nothing of the resource.
template <typename T>
T load_content(const std::string& path) {
    auto& manager = resource_manager::instance();
    const std::string url = manager.get_confined_url(path).str();
    // The branch must be resolved at compile time, since the two loaders return different types
    // and only one converts to T.
    if constexpr (std::is_same_v<T, io::texture_data_t>)
        return io::load_texture_file(url, false);
    else
        return manager.get_data(url);
}

template <typename T>
std::shared_ptr<resource<T>> checked_cast(const std::shared_ptr<interfaces::resource>& given, const char* content) {
    // A null pointer casts to null too, so it ends in the same error, with an empty path in the
    // text.
    auto typed = std::dynamic_pointer_cast<resource<T>>(given);
    if (!typed) VNT_THROW("The resource " + (given ? given->path() : std::string()) + " does not hold " + content);
    return typed;
}

} // namespace

template <typename T>
resource<T>::resource(asset_manager& owner, std::string path)
    : logged_object("resource " + path), m_owner(owner), m_path(std::move(path)) {
    if (m_path.empty()) return;
    // Captures a copy of m_path: `path` has been moved from by now, and capturing `this` would tie
    // the job to the resource's lifetime.
    m_load = m_owner.run_async<T>([path = m_path]() { return load_content<T>(path); });
}

template <typename T>
resource<T>::~resource() = default;

template <typename T>
bool resource<T>::loaded() const {
    return m_load.ready();
}

template <typename T>
std::string resource<T>::path() const {
    return m_path;
}

template <typename T>
T resource<T>::get_data() const {
    return m_load.get();
}

template class resource<std::vector<uint8_t>>;
template class resource<io::texture_data_t>;

std::shared_ptr<file_bytes_resource> as_file_bytes(const std::shared_ptr<interfaces::resource>& given) {
    return checked_cast<std::vector<uint8_t>>(given, "file bytes");
}

std::shared_ptr<decoded_picture_resource> as_decoded_picture(const std::shared_ptr<interfaces::resource>& given) {
    return checked_cast<io::texture_data_t>(given, "decoded pixels");
}

std::shared_ptr<interfaces::resource> make_resource(asset_manager& owner, const std::string& path) {
    // Only the extension decides: "a/b.PNG" is decoded, while a picture named "a/b.bin" arrives as
    // bytes and as_decoded_picture refuses it.
    if (match_extesions(utf8_to_path(path), ".png", ".jpg", ".jpeg"))
        return std::make_shared<decoded_picture_resource>(owner, path);
    return std::make_shared<file_bytes_resource>(owner, path);
}

} // namespace vnt::assets
