#pragma once
// The engine's exceptions that carry a domain (the area in which they arose, see error_domain.hpp):
// `vnt::runtime_error` in general, and `vnt::resource_loading_error` for a resource that was found
// but cannot be loaded, which also names the resource. The effect loader catches the latter by
// type and reports the failing effect with its text and resource.
//
// Exported: `vnt::runtime_error`, which hosts catch (the effect player raises it with the domain
// "EffectPlayer" when an operation needs a current effect and none is loaded). The loading error
// stays engine-internal.
#include <stdexcept>
#include <string>

#include "vnt/types/error_domain.hpp"
#include "vnt/utils/export.hpp"

namespace vnt {

class VNT_EXPORT runtime_error : public std::runtime_error, public domain_specific_data {
public:
    // `what()` is the message; `domain()` the domain.
    runtime_error(std::string domain, std::string message);
};

class resource_loading_error : public runtime_error {
public:
    // `what()` is message + ". For: " + resource.
    resource_loading_error(std::string domain, std::string message, std::string resource);

    // Valid as long as this object lives.
    const char* resource() const noexcept { return m_resource.c_str(); }

private:
    std::string m_resource;
};

} // namespace vnt
