#pragma once
// A platform GL context as hosts see it.
#include <memory>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT egl_context {
public:
    virtual ~egl_context() = default;
    // True when a native context exists.
    virtual bool check() const = 0;
    virtual void activate() const = 0;
    virtual void deactivate() const = 0;

    static std::shared_ptr<egl_context> create(int width, int height);
};

} // namespace vnt::interfaces
