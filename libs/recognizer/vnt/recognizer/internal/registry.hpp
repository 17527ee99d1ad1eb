#pragma once
// The feature registry's entries: what a feature class is known by (id, name, the classes that must
// run before it) and the factory that makes it. The built-in classes register through
// register_builtin_features; the recognizer (internal/recognizer_impl.hpp) keeps the registry.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vnt/recognizer/internal/features/base.hpp"

namespace vnt {

using feature_factory = std::function<std::shared_ptr<interfaces::feature>(features::options_storage&)>;

// One registry entry. An entry without a factory is a feature class this build does not contain:
// its id, name and dependencies take part in the closure and the ordering, but it never runs.
struct feature_entry {
    static constexpr std::size_t max_dependencies = 8;

    uint64_t id = 0;
    feature_factory factory;
    // Ids that must have run before this entry; the first 0 ends the list.
    std::array<uint64_t, max_dependencies> dependencies{};
    std::string name;
};

namespace features {
// Appends the built-in entries in task order (every dependency before its dependents).
void register_builtin_features(std::vector<feature_entry>& registry);
} // namespace features

} // namespace vnt
