/*
 * Serves URLs of the "file" scheme from the local disk, and supplies the handler that finds
 * nothing. The existence test and the resource both use the URL's path alone.
 */
#include "vnt/utils/internal/resources/handlers/local_file_handler.hpp"

#include <filesystem>
#include <fstream>

#include "vnt/utils/internal/resources/resource_io/resource_impl.hpp"
#include "vnt/utils/path.hpp"

namespace vnt {

local_file_handler::local_file_handler() : logged_object("local_file_handler") {}

const std::string& local_file_handler::scheme() const {
    static const std::string name = "file";
    return name;
}

bool local_file_handler::is_file_exists(const Url::Url& url) const { return is_path_exists(url); }

bool local_file_handler::is_path_exists(const Url::Url& url) const {
    // A name the file system cannot hold (too long, say) names nothing that exists.
    std::error_code error;
    // The overload taking an error code returns false on failure instead of throwing.
    return std::filesystem::exists(utf8_to_path(url.path()), error);
}

std::shared_ptr<resource> local_file_handler::provide_resource(const Url::Url& url) {
    // Building the resource opens nothing; the file is opened when the caller reads or writes.
    return std::make_shared<resource_impl<std::fstream>>(url.path());
}

const std::string& no_file_handler::scheme() const {
    static const std::string name;
    return name;
}

} // namespace vnt
