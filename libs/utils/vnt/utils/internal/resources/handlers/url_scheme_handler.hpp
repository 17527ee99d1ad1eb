#pragma once
// The plug-in point for one URL scheme: tests whether a URL names an existing file and opens it.
// Every handler also finds the encrypted variant of a missing file, the same path plus ".vbin",
// and hands it out as an encrypted_resource.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <memory>
#include <string>

#include "vnt/utils/internal/resources/resource_io/resource.hpp"
#include "vnt/utils/internal/resources/url.hpp"

namespace vnt {

class url_scheme_handler {
public:
    virtual ~url_scheme_handler();
    virtual const std::string& scheme() const = 0;
    virtual bool is_file_exists(const Url::Url& url) const = 0;

    // The plain file or its encrypted variant exists.
    bool is_resource_exists(const Url::Url& url) const;
    // The plain file when it exists, else the encrypted one; fails when neither exists.
    std::shared_ptr<resource> get_resource(const Url::Url& url);

protected:
    // A resource for the URL's file, not opened yet.
    virtual std::shared_ptr<resource> provide_resource(const Url::Url& url) = 0;
    // A URL without scheme or host whose path is the path of `url` plus ".vbin".
    static Url::Url encrypted_path(const Url::Url& url);
};

} // namespace vnt
