#pragma once
// The domain of an engine error: a short text naming the area or object in which it arose. An
// exception class derives from its standard exception base first and from this class second.
//
// Exported: hosts catch engine errors and read their domain (type information crosses the library).
#include <string>

#include "vnt/utils/export.hpp"

namespace vnt {

class VNT_EXPORT domain_specific_data {
public:
    domain_specific_data(const domain_specific_data& other) = default;
    virtual ~domain_specific_data();

    // Valid as long as this object lives; never null.
    const char* domain() const noexcept { return m_domain.c_str(); }

protected:
    explicit domain_specific_data(std::string domain);

private:
    std::string m_domain;
};

} // namespace vnt
