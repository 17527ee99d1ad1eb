#pragma once
// The feature registry's entries: what a feature class is known by (id, name, the classes that must
// run before it) and the factory that makes it. Each feature package gives its classes' entries from
// one register_<package>_features function; the recognizer's facade assembles them in task order
// (features/builtin_features.hpp) and the recognizer (internal/recognizer_impl.hpp) keeps the registry.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/utils/type_id.hpp"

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
// The entries of the framework's own classes: the correction activators and the expression triggers.
void register_core_features(std::vector<feature_entry>& entries);
} // namespace features

// What the packages' tables are written with.
namespace registry {

// The registry id of a feature class (a declaration is enough: features/feature_classes.hpp).
template <typename T>
uint64_t id_of() {
    return identified_class<unsigned int, T>::get_id();
}

inline feature_entry entry(uint64_t id, const char* name, std::initializer_list<uint64_t> dependencies,
                           feature_factory factory) {
    feature_entry e;
    e.id = id;
    e.name = name;
    e.factory = std::move(factory);
    std::size_t i = 0;
    for (const auto dependency : dependencies) e.dependencies.at(i++) = dependency;
    return e;
}

// The entry of T made without arguments, run after `dependencies` (at most
// feature_entry::max_dependencies).
template <typename T>
feature_entry built(const char* name, std::initializer_list<uint64_t> dependencies = {}) {
    return entry(
        id_of<T>(), name, dependencies,
        [](features::options_storage&) -> std::shared_ptr<interfaces::feature> { return std::make_shared<T>(); });
}

// The entry of T made with the recognizer's options.
template <typename T>
feature_entry with_options(const char* name, std::initializer_list<uint64_t> dependencies = {}) {
    return entry(id_of<T>(), name, dependencies,
                 [](features::options_storage& options) -> std::shared_ptr<interfaces::feature> {
                     return std::make_shared<T>(options);
                 });
}

} // namespace registry

} // namespace vnt
