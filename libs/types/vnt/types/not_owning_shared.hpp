#pragma once
#include <memory>

namespace vnt {

// A shared pointer to an object owned elsewhere: its deleter does nothing, so it is valid only as
// long as the owner keeps the object.
template <typename T>
std::shared_ptr<T> not_owning_shared(T* object) {
    return std::shared_ptr<T>(object, [](T*) {});
}

} // namespace vnt
