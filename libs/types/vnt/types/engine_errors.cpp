/*
 * Constructs the engine's exceptions: the standard base receives the text, the second base the
 * domain.
 */
#include "vnt/types/engine_errors.hpp"

#include <utility>

namespace vnt {

runtime_error::runtime_error(std::string domain, std::string message)
    : std::runtime_error(message), domain_specific_data(std::move(domain)) {}

// The base comes first, so the text reads `resource` before the member takes it.
resource_loading_error::resource_loading_error(std::string domain, std::string message, std::string resource)
    : runtime_error(std::move(domain), message + ". For: " + resource), m_resource(std::move(resource)) {}

} // namespace vnt
