#pragma once
// The built-in registry: the entries of the framework and of the face, masks and body packages,
// assembled in task order (every dependency before its dependents; classes that depend on nothing
// between them keep the order their tasks start in).
#include <vector>

#include "vnt/recognizer/internal/registry.hpp"

namespace vnt::features {

// Appends the built-in entries in task order.
void register_builtin_features(std::vector<feature_entry>& registry);
// The built-in entries in task order.
std::vector<feature_entry> builtin_registry();

} // namespace vnt::features
