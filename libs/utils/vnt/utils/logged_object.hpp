#pragma once
// Base of long-lived engine objects: logs "construct" and "destruct" at info level under the tag
// the derived class passes (its kind, such as "scene" or "resource_manager").
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <string>

#include "vnt/utils/logger.hpp"

namespace vnt {

class logged_object {
public:
    explicit logged_object(const char* tag);
    explicit logged_object(std::string tag);
    virtual ~logged_object();

protected:
    logger m_logger;
};

} // namespace vnt
