#include "vnt/renderer_common/internal/io/skm.hpp"

#include <algorithm>
#include <bit>
#include <compare>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "vnt/utils/error.hpp"

namespace vnt::skm {

// The file is little-endian and every record is copied as it lies in memory.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(glm::mat4) == 64 && std::is_trivially_copyable_v<glm::mat4>);
static_assert(sizeof(bone_key) == 48);

namespace {

constexpr size_t header_size = 24;
constexpr size_t string_min_size = 4;     // the length word
constexpr size_t animation_min_size = 24; // name length, duration, frame duration, frame count
constexpr size_t bone_min_size = 1 + sizeof(glm::mat4) + string_min_size;

[[noreturn]] void bad_file(const char* name) {
    throw std::runtime_error(std::string("Bad skinned mesh file: ") + (name != nullptr ? name : ""));
}

// Records of type T read out of bytes of any alignment, one copy each, so that a vector's range
// assignment sizes its storage once and copies into it without zero-filling it first.
template <typename T>
class record_iterator {
public:
    static_assert(std::is_trivially_copyable_v<T>);
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;

    explicit record_iterator(const char* at) : m_at(at) {}
    T operator*() const { return (*this)[0]; }
    T operator[](difference_type i) const {
        T record;
        std::memcpy(&record, m_at + i * difference_type(sizeof(T)), sizeof(T));
        return record;
    }
    record_iterator& operator+=(difference_type n) {
        m_at += n * difference_type(sizeof(T));
        return *this;
    }
    record_iterator& operator-=(difference_type n) { return *this += -n; }
    record_iterator& operator++() { return *this += 1; }
    record_iterator& operator--() { return *this -= 1; }
    record_iterator operator++(int) { return std::exchange(*this, *this + 1); }
    record_iterator operator--(int) { return std::exchange(*this, *this - 1); }
    friend record_iterator operator+(record_iterator i, difference_type n) { return i += n; }
    friend record_iterator operator+(difference_type n, record_iterator i) { return i += n; }
    friend record_iterator operator-(record_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const record_iterator& a, const record_iterator& b) {
        return (a.m_at - b.m_at) / difference_type(sizeof(T));
    }
    friend bool operator==(const record_iterator& a, const record_iterator& b) { return a.m_at == b.m_at; }
    friend auto operator<=>(const record_iterator& a, const record_iterator& b) { return a.m_at <=> b.m_at; }

private:
    const char* m_at;
};

// The read position and the bytes that remain; every read compares its size with them first.
class byte_reader {
public:
    byte_reader(const char* data, size_t size, const char* name) : m_at(data), m_remaining(size), m_name(name) {
        if (data == nullptr && size != 0) bad_file(name);
    }

    size_t remaining() const { return m_remaining; }
    [[noreturn]] void fail() const { bad_file(m_name); }

    // Throws unless count records of record_size bytes fit in what remains; count may be any value.
    void need(uint64_t count, size_t record_size) const {
        if (count > m_remaining / record_size) fail();
    }

    void bytes(void* destination, size_t n) {
        if (n > m_remaining) fail();
        if (n == 0) return;
        std::memcpy(destination, m_at, n);
        m_at += n;
        m_remaining -= n;
    }

    uint32_t u32() {
        uint32_t value;
        bytes(&value, sizeof(value));
        return value;
    }

    uint64_t u64() {
        uint64_t value;
        bytes(&value, sizeof(value));
        return value;
    }

    std::string string() {
        const uint32_t length = u32();
        need(length, 1);
        std::string text(length, '\0');
        bytes(text.data(), length);
        return text;
    }

    // Fills v with count records, copied once into storage sized once (no zero-filling first).
    template <typename T>
    void block(std::vector<T>& v, uint64_t count) {
        need(count, sizeof(T));
        const size_t n = static_cast<size_t>(count) * sizeof(T);
        v.assign(record_iterator<T>(m_at), record_iterator<T>(m_at + n));
        m_at += n;
        m_remaining -= n;
    }

private:
    const char* m_at;
    size_t m_remaining;
    const char* m_name;
};

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// A file opened for the writers; a failed open, write or close throws naming the path.
class output_file {
public:
    output_file(const char* path, const char* mode) : m_path(path != nullptr ? path : "") {
        m_file.reset(path != nullptr ? std::fopen(path, mode) : nullptr);
        if (!m_file) VNT_THROW("Could not open the skinned mesh file " + m_path);
    }

    void bytes(const void* data, size_t n) {
        if (n != 0 && std::fwrite(data, 1, n, m_file.get()) != n)
            VNT_THROW("Could not write the skinned mesh file " + m_path);
    }
    template <typename T>
    void value(const T& v) {
        bytes(&v, sizeof(v));
    }
    template <typename T>
    void block(const std::vector<T>& v) {
        bytes(v.data(), v.size() * sizeof(T));
    }
    void string(const std::string& text) {
        value(static_cast<uint32_t>(text.size()));
        bytes(text.data(), text.size());
    }

    void close() {
        if (std::fclose(m_file.release()) != 0) VNT_THROW("Could not write the skinned mesh file " + m_path);
    }

private:
    std::string m_path;
    std::unique_ptr<std::FILE, file_closer> m_file;
};

bool fits_u32(size_t n) { return n <= std::numeric_limits<uint32_t>::max(); }

// Whether any value of the list is at least limit. The values are read in blocks of a fixed
// length without early exits, which the compiler vectorises at every optimisation level: the
// checks go through millions of indices.
template <typename T>
bool any_at_least(const std::vector<T>& values, size_t limit) {
    if (limit > std::numeric_limits<T>::max()) return false;
    const T bound = static_cast<T>(limit);
    constexpr size_t block = 64;
    const T* data = values.data();
    const size_t n = values.size();
    T found = 0;
    size_t i = 0;
    for (; i + block <= n; i += block)
        for (size_t j = 0; j < block; ++j) found |= static_cast<T>(T(0) - T(data[i + j] >= bound));
    for (; i < n; ++i) found |= static_cast<T>(T(0) - T(data[i] >= bound));
    return found != 0;
}

// The largest bone index of the vertices, without early exits for the same reason.
uint8_t largest_bone(const std::vector<vertex>& vertices) {
    std::array<uint8_t, 4> lanes = {};
    size_t i = 0;
#ifdef __SSE2__
    // The second half of each vertex (its texture coordinates, bone indices and weights) in one
    // register, byte by byte at most: a load and a maximum a vertex, two vertices a step.
    static_assert(offsetof(vertex, bone_indices_) == 24 && sizeof(vertex) == 32);
    const auto* bytes = reinterpret_cast<const uint8_t*>(vertices.data());
    __m128i most0 = _mm_setzero_si128(), most1 = _mm_setzero_si128();
    for (; i + 2 <= vertices.size(); i += 2) {
        most0 = _mm_max_epu8(most0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 32 * i + 16)));
        most1 = _mm_max_epu8(most1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 32 * i + 48)));
    }
    alignas(16) uint8_t most[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(most), _mm_max_epu8(most0, most1));
    std::memcpy(lanes.data(), most + 8, lanes.size());
#endif
    for (; i < vertices.size(); ++i)
        for (size_t j = 0; j < lanes.size(); ++j) lanes[j] = std::max(lanes[j], vertices[i].bone_indices_[j]);
    return *std::max_element(lanes.begin(), lanes.end());
}

uint32_t pack_component(float v) {
    if (std::isnan(v)) v = 0.f;
    v = std::clamp(v, -1.f, 1.f);
    const float scaled = v > 0.f ? v * 511.f + 0.5f : v * 511.f - 0.5f;
    return static_cast<uint32_t>(static_cast<int32_t>(scaled)) & 0x3FFu;
}

float unpack_component(uint32_t bits) {
    const int32_t q = static_cast<int32_t>(bits << 22) >> 22;
    return static_cast<float>(q) / 511.f;
}

} // namespace

uint32_t pack_normal(const glm::vec3& n) {
    return pack_component(n.x) | pack_component(n.y) << 10 | pack_component(n.z) << 20;
}

uint32_t pack_tangent(const glm::vec3& t, float sign) {
    return pack_normal(t) | (sign > 0.f ? 0x40000000u : 0xC0000000u);
}

glm::vec3 unpack_xyz(uint32_t packed) {
    return {unpack_component(packed), unpack_component(packed >> 10), unpack_component(packed >> 20)};
}

mesh_data read(const char* data, size_t size, const char* name) {
    byte_reader in(data, size, name);
    geometry g;
    const uint32_t vertices = in.u32();
    const uint32_t indices = in.u32();
    const uint32_t sub_geometries = in.u32();
    g.bones_size_ = in.u32();
    const uint32_t names = in.u32();
    const uint32_t animations = in.u32();

    // The fixed blocks, one length word per name and the fixed part of each animation must all fit
    // before anything is sized (each term is below 2^38: no overflow).
    const bool wide = vertices > max_vertices_for_16bit_indices;
    const uint64_t fixed = uint64_t{vertices} * sizeof(vertex) + uint64_t{indices} * (wide ? 4 : 2) +
                           uint64_t{sub_geometries} * sizeof(sub_geometry) + uint64_t{names} * string_min_size +
                           uint64_t{animations} * animation_min_size;
    if (fixed > in.remaining()) in.fail();

    in.block(g.vertices_, vertices);
    if (wide)
        in.block(g.indices32_, indices);
    else
        in.block(g.indices16_, indices);
    in.block(g.sub_geometries_, sub_geometries);
    g.sub_geometry_names_.reserve(names);
    for (uint32_t i = 0; i < names; ++i) g.sub_geometry_names_.push_back(in.string());

    animation_list list;
    list.reserve(animations);
    for (uint32_t i = 0; i < animations; ++i) {
        auto& [animation_name, a] = list.emplace_back();
        animation_name = in.string();
        a.duration_ = in.u64();
        a.frame_duration_ = in.u64();
        a.frames_size_ = in.u32();
        // The exact product of two u32 values fits in 64 bits.
        in.block(a.keys_, uint64_t{a.frames_size_} * g.bones_size_);
    }

    hierarchy h;
    if (in.remaining() != 0) {
        in.need(g.bones_size_, bone_min_size);
        in.block(h.parent_indices_, g.bones_size_);
        in.block(h.bone_matrices_, g.bones_size_);
        h.bone_names_.reserve(g.bones_size_);
        for (uint32_t i = 0; i < g.bones_size_; ++i) h.bone_names_.push_back(in.string());
    }
    return {std::move(g), std::move(list), std::move(h)};
}

void check_values(const mesh_data& mesh, const char* name) {
    const auto& [g, animations, h] = mesh;
    const size_t vertices = g.vertices_.size();
    const bool wide = g.uses_32bit_indices();
    if (wide ? !g.indices16_.empty() : !g.indices32_.empty()) bad_file(name);
    const size_t indices = wide ? g.indices32_.size() : g.indices16_.size();
    if (wide ? any_at_least(g.indices32_, vertices) : any_at_least(g.indices16_, vertices)) bad_file(name);
    for (const auto& sub : g.sub_geometries_)
        if (uint64_t{sub.first_index_} + sub.index_count_ > indices) bad_file(name);
    if (g.sub_geometry_names_.size() != g.sub_geometries_.size()) bad_file(name);

    const uint32_t bones = g.bones_size_;
    if (bones != 0 && !g.vertices_.empty() && largest_bone(g.vertices_) >= bones) bad_file(name);
    for (const auto& entry : animations)
        if (entry.second.keys_.size() != uint64_t{entry.second.frames_size_} * bones) bad_file(name);

    const bool no_hierarchy = h.parent_indices_.empty() && h.bone_matrices_.empty() && h.bone_names_.empty();
    if (!no_hierarchy) {
        if (h.parent_indices_.size() != bones || h.bone_matrices_.size() != bones || h.bone_names_.size() != bones)
            bad_file(name);
        for (size_t i = 0; i < h.parent_indices_.size(); ++i)
            if (h.parent_indices_[i] > i) bad_file(name);
    }
}

void write(const char* path, const geometry& g, const animation_list& animations) {
    // Everything is checked before the file is touched, so a refused record leaves no broken file.
    const bool wide = g.uses_32bit_indices();
    const size_t used = wide ? g.indices32_.size() : g.indices16_.size();
    VNT_CHECK(wide ? g.indices16_.empty() : g.indices32_.empty());
    VNT_CHECK(fits_u32(g.vertices_.size()) && fits_u32(used) && fits_u32(g.sub_geometries_.size()));
    VNT_CHECK(fits_u32(g.sub_geometry_names_.size()) && fits_u32(animations.size()));
    for (const auto& text : g.sub_geometry_names_) VNT_CHECK(fits_u32(text.size()));
    for (const auto& [animation_name, a] : animations) {
        VNT_CHECK(fits_u32(animation_name.size()));
        if (g.bones_size_ != 0) {
            VNT_CHECK(a.keys_.size() / g.bones_size_ == a.frames_size_);
            // Keys beyond frames x bones would be read back as the next record.
            VNT_CHECK(a.keys_.size() % g.bones_size_ == 0);
        } else {
            VNT_CHECK(a.keys_.empty());
        }
    }

    output_file out(path, "wb");
    const uint32_t header[6] = {
        static_cast<uint32_t>(g.vertices_.size()),           static_cast<uint32_t>(used),
        static_cast<uint32_t>(g.sub_geometries_.size()),     g.bones_size_,
        static_cast<uint32_t>(g.sub_geometry_names_.size()), static_cast<uint32_t>(animations.size())};
    static_assert(sizeof(header) == header_size);
    out.value(header);
    out.block(g.vertices_);
    if (wide)
        out.block(g.indices32_);
    else
        out.block(g.indices16_);
    out.block(g.sub_geometries_);
    for (const auto& text : g.sub_geometry_names_) out.string(text);
    for (const auto& [animation_name, a] : animations) {
        out.string(animation_name);
        out.value(a.duration_);
        out.value(a.frame_duration_);
        out.value(a.frames_size_);
        out.block(a.keys_);
    }
    out.close();
}

void append_hierarchy(const char* path, const hierarchy& h) {
    for (const auto& text : h.bone_names_) VNT_CHECK(fits_u32(text.size()));
    output_file out(path, "ab");
    out.block(h.parent_indices_);
    out.block(h.bone_matrices_);
    for (const auto& text : h.bone_names_) out.string(text);
    out.close();
}

} // namespace vnt::skm
