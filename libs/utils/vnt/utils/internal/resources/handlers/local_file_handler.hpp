#pragma once
// The handler of "file" URLs: files of the local file system, read through std::fstream.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include "vnt/utils/internal/resources/handlers/url_scheme_handler.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

class local_file_handler : public url_scheme_handler, public logged_object {
public:
    local_file_handler();
    const std::string& scheme() const override;
    bool is_file_exists(const Url::Url& url) const override;

protected:
    std::shared_ptr<resource> provide_resource(const Url::Url& url) override;
    // Existence of the URL's path (folders count as well); file-system errors other than a missing
    // path propagate.
    bool is_path_exists(const Url::Url& url) const;
};

// The manager's answer for failed lookups: finds nothing.
class no_file_handler : public url_scheme_handler {
public:
    const std::string& scheme() const override;
    bool is_file_exists(const Url::Url&) const override { return false; }

protected:
    std::shared_ptr<resource> provide_resource(const Url::Url&) override { return {}; }
};

} // namespace vnt
