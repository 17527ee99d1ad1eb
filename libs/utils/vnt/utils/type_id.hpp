#pragma once
// Run-time type ids without a registry: the id of a type is the address of a one-byte constant that
// exists once per type, cut to 32 bits. Every event and recognizer feature type is instantiated
// inside the engine library, whose read-only data is far smaller than 4 GiB, so the low 32 bits of
// those addresses stay distinct. Ids are fixed for the life of the process but differ between runs.
#include <cstddef>
#include <cstdint>

namespace vnt {

namespace detail {
template <typename T>
struct type_id_anchor {
    static constexpr char value = 0;
};
} // namespace detail

// The type id of T; the same value in every compilation unit of the library.
template <typename T>
unsigned int class_unique_id() noexcept {
    return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(&detail::type_id_anchor<T>::value));
}

// Base of every class that reports a type id; T is the most derived class. A class that derives
// from an identified class and must be told apart from it declares its own static get_id.
template <typename Id, typename T>
class identified_class {
public:
    identified_class() = default;
    identified_class(const identified_class&) = default;
    identified_class& operator=(const identified_class&) noexcept { return *this; }

    static Id get_id() noexcept { return static_cast<Id>(class_unique_id<T>()); }
};

// Hash for maps keyed by type id: ids are addresses and already well spread.
struct no_hash {
    std::size_t operator()(unsigned int key) const noexcept { return key; }
};

} // namespace vnt
