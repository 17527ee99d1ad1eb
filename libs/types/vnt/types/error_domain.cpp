/*
 * Stores the domain text and defines the class's virtual destructor.
 */
#include "vnt/types/error_domain.hpp"

#include <utility>

namespace vnt {

domain_specific_data::domain_specific_data(std::string domain) : m_domain(std::move(domain)) {}

domain_specific_data::~domain_specific_data() = default;

} // namespace vnt
