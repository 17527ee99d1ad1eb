/*
 * Looks up a resource in two steps, the plain file and then its encrypted sibling, using the
 * existence test and the opener that each scheme supplies.
 */
#include "vnt/utils/internal/resources/handlers/url_scheme_handler.hpp"

#include "vnt/utils/error.hpp"
#include "vnt/utils/internal/resources/resource_io/encrypted_resource.hpp"

namespace vnt {

url_scheme_handler::~url_scheme_handler() = default;

bool url_scheme_handler::is_resource_exists(const Url::Url& url) const {
    return is_file_exists(url) || is_file_exists(encrypted_path(url));
}

std::shared_ptr<resource> url_scheme_handler::get_resource(const Url::Url& url) {
    if (!is_resource_exists(url)) VNT_THROW("Attempted to get not existing resource: " + url.path());
    if (is_file_exists(url)) return provide_resource(url);
    // Reached when the plain file is missing, so a plain file hides an encrypted one beside it.
    return std::make_shared<encrypted_resource>(provide_resource(encrypted_path(url)));
}

Url::Url url_scheme_handler::encrypted_path(const Url::Url& url) {
    Url::Url encrypted;
    // For example "/fx/a.json" becomes "/fx/a.json.vbin".
    encrypted.setPath(url.path() + ".vbin");
    return encrypted;
}

} // namespace vnt
