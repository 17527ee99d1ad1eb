// Accessor reading: an accessor resolved to bounded bytes, then converted element by element.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "vnt/renderer_common/internal/gltf/steps.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::gltf {

// The index is signed, so a negative one is printed as it stands; size is the length of the list
// it was meant for, so the last valid index is size - 1.
void fail_out_of_range(const char* kind, int64_t index, size_t size) {
    VNT_THROW("gltf: " + std::string(kind) + " " + std::to_string(index) + " out of range (" + std::to_string(size) +
              " in the model)");
}

// The handler gets the message before the error is raised with the caller's file and line. An
// empty handler is skipped, and an exception thrown by the handler itself takes the place of the
// runtime_error.
void fail(const error_handler& on_error, const std::string& message, const char* file, int line) {
    if (on_error) on_error(message);
    detail::raise_as<std::runtime_error>(file, line, message);
}

// Makes every bounds check that the readers below depend on, as they repeat none of them. The
// result points into the model instead of copying, so the model must outlive it and its buffers
// must not be resized meanwhile.
accessor_data resolve_accessor(const tinygltf::Model& model, int accessor_index) {
    const auto& accessor = checked(model.accessors, accessor_index, "accessor");
    const std::string where = "gltf: accessor " + std::to_string(accessor_index);
    if (accessor.bufferView < 0) VNT_THROW(where + " has no buffer view");
    const auto& view = checked(model.bufferViews, accessor.bufferView, "buffer view");
    const auto& buffer = checked(model.buffers, view.buffer, "buffer");
    const int component_size = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(accessor.componentType));
    const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(accessor.type));
    // tinygltf answers -1 for types it doesn't know; cast to unsigned below, that would become a
    // huge element size.
    if (component_size <= 0 || components <= 0) VNT_THROW(where + " has an unknown component or element type");
    // A view without a stride of its own yields the packed element size, and a stride that is no
    // multiple of the component size yields -1.
    const int stride = accessor.ByteStride(view);
    if (stride <= 0) VNT_THROW(where + " has an impossible byte stride");
    // Subtracting instead of adding offset and length keeps large values from wrapping, and the
    // first test keeps the subtraction from going below zero. With 100 bytes, offset 60 and length
    // 50, 50 > 40 is refused.
    if (view.byteOffset > buffer.data.size() || view.byteLength > buffer.data.size() - view.byteOffset)
        VNT_THROW("gltf: buffer view " + std::to_string(accessor.bufferView) + " lies outside its buffer");
    const uint64_t element = uint64_t(component_size) * uint64_t(components);
    // The last element needs no padding after it: 3 elements of 12 bytes at stride 16 and offset 4
    // need 2 x 16 + 12 = 44 bytes, so a view of 48 is enough. An empty accessor skips the check,
    // since count - 1 would wrap; its first pointer must therefore not be read.
    if (accessor.count > 0) {
        // offset + (count - 1) x stride + element size, without overflow: count is bounded first.
        if (accessor.count > view.byteLength || accessor.byteOffset > view.byteLength ||
            uint64_t(accessor.count - 1) * uint64_t(stride) + element > view.byteLength - accessor.byteOffset)
            VNT_THROW(where + " reads past its buffer view");
    }
    accessor_data data;
    data.accessor = &accessor;
    data.view = &view;
    data.buffer = &buffer;
    data.first = buffer.data.data() + view.byteOffset + accessor.byteOffset;
    data.view_length = view.byteLength;
    data.stride = static_cast<size_t>(stride);
    return data;
}

namespace {

// The destination's scalar type and its component count.
template <typename D>
struct destination;
// make receives exactly n converted scalars, with 0 for components the accessor lacks.
template <>
struct destination<uint32_t> {
    using scalar = uint32_t;
    static constexpr int n = 1;
    static uint32_t make(const scalar* c) { return c[0]; }
};
template <>
struct destination<float> {
    using scalar = float;
    static constexpr int n = 1;
    static float make(const scalar* c) { return c[0]; }
};
template <>
struct destination<glm::vec2> {
    using scalar = float;
    static constexpr int n = 2;
    static glm::vec2 make(const scalar* c) { return {c[0], c[1]}; }
};
template <>
struct destination<glm::vec3> {
    using scalar = float;
    static constexpr int n = 3;
    static glm::vec3 make(const scalar* c) { return {c[0], c[1], c[2]}; }
};
template <>
struct destination<glm::quat> {
    using scalar = float;
    static constexpr int n = 4;
    // glTF stores x, y, z, w; glm's constructor takes w first.
    static glm::quat make(const scalar* c) { return glm::quat(c[3], c[0], c[1], c[2]); }
};
// With an integer scalar the normalized flag has no effect: a byte of 255 stays 255.
template <>
struct destination<glm::u16vec4> {
    using scalar = uint16_t;
    static constexpr int n = 4;
    static glm::u16vec4 make(const scalar* c) { return {c[0], c[1], c[2], c[3]}; }
};
template <>
struct destination<glm::vec4> {
    using scalar = float;
    static constexpr int n = 4;
    static glm::vec4 make(const scalar* c) { return {c[0], c[1], c[2], c[3]}; }
};
template <>
struct destination<glm::mat4> {
    using scalar = float;
    static constexpr int n = 16;
    static glm::mat4 make(const scalar* c) {
        glm::mat4 m;
        // Both glTF and glm store columns one after another, so m[j] takes four consecutive values
        // and c[12] to c[14] land in the translation column.
        for (int j = 0; j < 4; ++j) m[j] = glm::vec4(c[4 * j], c[4 * j + 1], c[4 * j + 2], c[4 * j + 3]);
        return m;
    }
};

template <typename S, typename T>
T convert(S value, bool normalized) {
    if constexpr (std::is_floating_point_v<T> && std::is_integral_v<S>) {
        if (normalized) {
            // An unsigned byte of 128 becomes 128 / 255, about 0.502. A signed byte of -128 would
            // give about -1.008, hence the clamp to -1.
            const T scaled = static_cast<T>(value) / static_cast<T>(std::numeric_limits<S>::max());
            return std::is_signed_v<S> ? std::max(scaled, T(-1)) : scaled;
        }
    }
    if constexpr (std::is_integral_v<T> && std::is_floating_point_v<S>) {
        // Truncation towards zero; values outside the destination's range (and NaN) give 0.
        const double v = static_cast<double>(value);
        const double low = static_cast<double>(std::numeric_limits<T>::min()) - 1.0;
        const double high = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
        // The bounds are exclusive and one beyond the range, so for uint16_t 65535.9 still
        // truncates to 65535 while 65536 gives 0. The negated form also catches NaN, which fails
        // both comparisons; casting such values would be undefined.
        if (!(v > low && v < high)) return T(0);
    }
    return static_cast<T>(value);
}

// Appends to out, reading components stored as S. Whole elements are copied when no conversion is
// needed; otherwise each component goes through convert.
template <typename S, typename D>
void read_elements(std::vector<D>& out, const accessor_data& data) {
    using traits = destination<D>;
    using T = typename traits::scalar;
    constexpr int N = traits::n;
    const auto& accessor = *data.accessor;
    // The smaller of the two component counts, which also keeps the copy inside the N-sized
    // arrays: a vec4 read as vec3 loses its last component, a vec2 read as vec3 gets z = 0.
    const int n = std::clamp(tinygltf::GetNumComponentsInType(static_cast<uint32_t>(accessor.type)), 0, N);
    const bool normalized = accessor.normalized;
    if (accessor.count == 0) return;
    // Elements stored as the destination holds them are copied whole (quaternions are reordered).
    if constexpr (std::is_same_v<S, T> && !std::is_same_v<D, glm::quat> && sizeof(D) == N * sizeof(T)) {
        // Wider sources qualify too: packed float vec4 read as vec3 has stride 16 against 12
        // bytes, so the loop copies 12 and steps over the rest.
        if (n == N) {
            const size_t at = out.size();
            out.resize(at + accessor.count);
            auto* target = reinterpret_cast<uint8_t*>(out.data() + at);
            if (data.stride == sizeof(D)) {
                std::memcpy(target, data.first, accessor.count * sizeof(D));
            } else {
                for (size_t i = 0; i < accessor.count; ++i)
                    std::memcpy(target + i * sizeof(D), data.first + i * data.stride, sizeof(D));
            }
            return;
        }
    }
    out.reserve(out.size() + accessor.count);
    const uint8_t* source = data.first;
    for (size_t i = 0; i < accessor.count; ++i, source += data.stride) {
        std::array<S, N> components{};
        // Copied rather than cast, because the source bytes may not be aligned for S.
        std::memcpy(components.data(), source, size_t(n) * sizeof(S));
        std::array<T, N> converted{};
        for (int c = 0; c < N; ++c) converted[c] = convert<S, T>(components[c], normalized);
        out.push_back(traits::make(converted.data()));
    }
}

// Turns the component type known only at run time into the template argument S; D follows from the
// vector.
template <typename D>
void dispatch(std::vector<D>& out, const accessor_data& data) {
    switch (data.accessor->componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
        return read_elements<int8_t>(out, data);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return read_elements<uint8_t>(out, data);
    case TINYGLTF_COMPONENT_TYPE_SHORT:
        return read_elements<int16_t>(out, data);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return read_elements<uint16_t>(out, data);
    case TINYGLTF_COMPONENT_TYPE_INT:
        return read_elements<int32_t>(out, data);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        return read_elements<uint32_t>(out, data);
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return read_elements<float>(out, data);
    case TINYGLTF_COMPONENT_TYPE_DOUBLE:
        return read_elements<double>(out, data);
    default:
        return; // resolve_accessor refuses these
    }
}

} // namespace

// These overloads are the way into the templates above, so a new destination type needs both a
// destination specialization and an overload. Elements already in out are kept, and data must come
// from resolve_accessor.
void read_accessor(std::vector<uint32_t>& out, const accessor_data& data) { dispatch(out, data); }
void read_accessor(std::vector<float>& out, const accessor_data& data) { dispatch(out, data); }
void read_accessor(std::vector<glm::vec2>& out, const accessor_data& data) { dispatch(out, data); }
void read_accessor(std::vector<glm::vec3>& out, const accessor_data& data) { dispatch(out, data); }
void read_accessor(std::vector<glm::quat>& out, const accessor_data& data) { dispatch(out, data); }
void read_accessor(std::vector<glm::u16vec4>& out, const accessor_data& data) { dispatch(out, data); }
void read_accessor(std::vector<glm::vec4>& out, const accessor_data& data) { dispatch(out, data); }
void read_accessor(std::vector<glm::mat4>& out, const accessor_data& data) { dispatch(out, data); }

} // namespace vnt::gltf
