#pragma once
// The rules by which the configuration reader takes values out of "config.json": optional keys,
// checked number conversions, the walk over a section's members, names looked up in the reader's
// tables, and the check that keeps resource names of effect content inside the resource roots.
// Pure functions over nlohmann-json values; any thread.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vnt/utils/error.hpp"

namespace vnt::io {

using json = nlohmann::json;

// The largest texture side that desktop OpenGL 4 guarantees; pixel-buffer sizes stay within it.
inline constexpr int64_t max_pixel_size = 16384;

// The value under `key`, or null when `value` is no object or lacks the key.
inline const json* find_key(const json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

[[noreturn]] void raise_number_out_of_range(std::string_view key, const json& value);

// `value` as the number type T, by nlohmann-json's rules (a fraction is cut toward zero; booleans
// count as 0 or 1 where the library takes them, which is for 32-bit integers and float), refusing
// what T cannot hold: beyond its limits, negative for an unsigned T, beyond the largest float. The
// engine error is "`<key>`: number out of range: <value>" (std::runtime_error); values of another
// JSON type fail with the library's type error.
template <typename T>
T number(const json& value, std::string_view key) {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if constexpr (std::is_floating_point_v<T>) {
            if (!(std::fabs(d) <= double(std::numeric_limits<T>::max()))) raise_number_out_of_range(key, value);
            return T(d);
        } else {
            const double cut = std::trunc(d);
            // Both bounds as doubles: max() of 64-bit types rounds up to 2^63 or 2^64, hence the '<'.
            if (!(cut >= double(std::numeric_limits<T>::min()) && cut < double(std::numeric_limits<T>::max()) + 1.0))
                raise_number_out_of_range(key, value);
            return T(cut);
        }
    }
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const auto i = value.get<int64_t>();
        if constexpr (std::is_integral_v<T>) {
            if (!std::in_range<T>(i)) raise_number_out_of_range(key, value);
        }
        return T(i);
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if constexpr (std::is_integral_v<T>) {
            if (!std::in_range<T>(u)) raise_number_out_of_range(key, value);
        }
        return T(u);
    }
    return value.get<T>(); // booleans where the library takes them, its type error otherwise
}

// The number under `key` of `object`, read with nlohmann-json's `at` (its errors when absent).
template <typename T>
T number_at(const json& object, const char* key) {
    return number<T>(object.at(key), key);
}

// An array of numbers, each through number<T>; a value that is no array fails with the library's
// type error.
template <typename T>
std::vector<T> number_list(const json& value, std::string_view key) {
    if (!value.is_array()) return value.get<std::vector<T>>();
    std::vector<T> numbers;
    numbers.reserve(value.size());
    for (const auto& element : value) numbers.push_back(number<T>(element, key));
    return numbers;
}

// A size that becomes a pixel buffer: 0 to max_pixel_size, else the engine error
// "`<key>`: size out of range: <value>".
int32_t pixel_size(int64_t value, std::string_view key);

// Whether `name` ends with ".gltf" or ".glb" (letter case counts): a model for the glTF loader.
bool is_model_file(std::string_view name);

// Refuses resource names that could leave the resource roots: after backslashes become "/", a name
// that begins with "/" or has a URL scheme fails with "Resource names in config.json must be
// relative: `<name>`" (std::runtime_error). Names that begin with "$builtin$" and the empty name pass.
void check_resource_name(const std::string& name);

// The object registered under `name`; the engine error "cannot find value with key `<name>`"
// (std::runtime_error) when there is none.
template <typename T>
const std::shared_ptr<T>& lookup(const std::unordered_map<std::string, std::shared_ptr<T>>& table,
                                 const std::string& name) {
    auto it = table.find(name);
    if (it == table.end()) VNT_THROW("cannot find value with key `" + name + "`");
    return it->second;
}

template <typename T>
bool contains(const std::unordered_map<std::string, std::shared_ptr<T>>& table, const std::string& name) {
    return table.find(name) != table.end();
}

// Registers `object` under `name` unless the name is taken.
template <typename T, typename U>
void register_once(std::unordered_map<std::string, std::shared_ptr<T>>& table, const std::string& name,
                   const std::shared_ptr<U>& object) {
    table.emplace(name, object);
}

} // namespace vnt::io
