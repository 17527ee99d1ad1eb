#pragma once
// An owned byte block with the function that releases it: engine-allocated arrays (array delete),
// borrowed caller bytes (a release that does nothing) and bytes owned by another object (a release
// that holds a reference to the owner) travel alike. The release runs exactly once, in the last
// holder, whenever a non-null block is given up.
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace vnt {

struct data_t {
    using uptr = std::unique_ptr<unsigned char[], std::function<void(unsigned char*)>>;

    data_t() = default;
    data_t(uptr data, std::size_t size) : data(std::move(data)), size(size) {}
    data_t(data_t&& other) noexcept : data(std::move(other.data)), size(std::exchange(other.size, 0)) {}
    data_t& operator=(data_t&& other) noexcept {
        data = std::move(other.data);
        size = std::exchange(other.size, 0);
        return *this;
    }
    data_t(const data_t&) = delete;
    data_t& operator=(const data_t&) = delete;
    ~data_t() = default;

    // The caller's bytes, not released by the record: the caller keeps them alive meanwhile.
    static data_t create_non_owning(unsigned char* bytes, std::size_t size) {
        return data_t(uptr(bytes, [](unsigned char*) {}), size);
    }

    uptr data;
    std::size_t size = 0;
};

} // namespace vnt
