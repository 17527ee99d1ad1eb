#pragma once
// A feature registered a second time with one more dependency. The injector is a feature_t in every
// respect (name, id, per-frame work); only its registry entry differs: it has the injector's own
// class id and lists feature_t's dependencies plus dependency_t, so the entry runs feature_t's work
// after dependency_t's.
#include "vnt/recognizer/internal/features/feature_classes.hpp"

namespace vnt {

template <typename feature_t, typename dependency_t>
class feature_dep_injector : public feature_t {
public:
    feature_dep_injector() : feature_t() {}
};

} // namespace vnt
