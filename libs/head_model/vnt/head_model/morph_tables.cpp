/*
 * Turns the raw bytes of the morph and eyelash tables into typed vectors, checks their counts and
 * indices, and publishes them as one immutable snapshot for the process. load_morph_tables drives
 * the whole path: it reads the files, converts them with morph_tables_from_files and hands the
 * result to set_morph_tables, which checks it before replacing the shared pointer. A reader keeps
 * the snapshot it got, so a later install does not change tables under it. One mutex guards only
 * that pointer, the other keeps the slow reading to one thread at a time.
 */
#include "vnt/head_model/morph_tables.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <string>

#include "vnt/head_model/topology.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

namespace {
// Held only to copy or replace the pointer. Where both locks are needed, loading_mutex is taken
// first.
std::mutex tables_mutex;
std::shared_ptr<const morph_tables> installed;
std::mutex loading_mutex; // one reader of the resources at a time

// An empty list passes, so the callers test the exact size before they call this.
template <typename T>
bool all_below(const std::vector<T>& values, std::size_t bound) {
    return std::all_of(values.begin(), values.end(), [bound](T v) { return v >= 0 && std::size_t(v) < bound; });
}

void check_lashes(const lash_tables& l) {
    constexpr auto n = lash_tables::vertex_count, s = lash_tables::strip_length;
    VNT_CHECK_MSG(l.triangles.size() == lash_tables::index_count && all_below(l.triangles, n), "lash triangles");
    VNT_CHECK_MSG(l.uv.size() == n && l.length.size() == n && l.curl.size() == n && l.spread.size() == n,
                  "lash profile tables");
    for (std::size_t set = 0; set < 2; ++set) {
        VNT_CHECK_MSG(l.contour_pairs[set].size() == s && l.contour_weights[set].size() == s, "lash contour tables");
        // The pairs are positions on a contour, not face vertices, so the bound is the contour's
        // own length: position 15 passes in set 0 but fails in set 1, whose contours have 14
        // points.
        for (const auto& pair : l.contour_pairs[set])
            VNT_CHECK_MSG(pair[0] < lash_tables::contour_sizes[set] && pair[1] < lash_tables::contour_sizes[set],
                          "lash contour pairs");
    }
    // No separate test for gaps is needed: four strips of 175 entries make 700, and 700 different
    // numbers below 700 must cover every lash vertex.
    std::vector<bool> written(n, false);
    for (const auto& strip : l.strip_vertices) {
        VNT_CHECK_MSG(strip.size() == s, "lash strip vertices");
        for (uint16_t k : strip) {
            VNT_CHECK_MSG(k < n && !written[k], "lash strip vertices cover each lash vertex once");
            written[k] = true;
        }
    }
}

// The values of a raw little-endian table, which must hold exactly `count` of them.
template <typename T>
std::vector<T> table_values(const std::vector<uint8_t>& bytes, std::size_t count, const char* name) {
    // The bytes are copied without swapping, so the host must share the files' byte order.
    static_assert(std::endian::native == std::endian::little);
    if (bytes.size() != count * sizeof(T))
        VNT_THROW(std::string("Face mesh table ") + name + ": expected " + std::to_string(count * sizeof(T)) +
                  " bytes, got " + std::to_string(bytes.size()));
    std::vector<T> values(count);
    // An empty vector may give a null data pointer, which memcpy does not accept even for zero
    // bytes.
    if (count) std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

// Groups a flat list into fixed-width records, so 1400 lash uv floats become 700 pairs. The
// division would drop an incomplete last record; the exact sizes demanded by table_values leave
// none.
template <typename Record>
std::vector<Record> records_of(const std::vector<typename Record::value_type>& flat) {
    constexpr std::size_t width = std::tuple_size_v<Record>;
    std::vector<Record> out(flat.size() / width);
    for (std::size_t i = 0; i < out.size(); ++i)
        std::copy_n(flat.begin() + std::ptrdiff_t(i * width), width, out[i].begin());
    return out;
}

// The values of morph table `index` (of morph_table_files), with the count and width of its description.
template <typename T, std::size_t index>
std::vector<T> file_values(const std::vector<std::vector<uint8_t>>& files) {
    // The morph tables follow the three topology tables in the shared list, so index 0 is
    // tables[3], the reference vertices. The index is a template parameter so that the width of T
    // can be compared at compile time.
    constexpr const auto& table = head_model_data::tables[head_model_data::topology_table_count + index];
    static_assert(sizeof(T) == head_model_data::bytes_of(table.type));
    return table_values<T>(files[index], table.values, morph_table_files[index]);
}

} // namespace

morph_tables morph_tables_from_files(const std::vector<std::vector<uint8_t>>& files) {
    using u16 = uint16_t;
    // file_values indexes the list without a bound check of its own, so the number of files is
    // settled first.
    VNT_CHECK(files.size() == morph_table_files.size());
    constexpr auto strip = lash_tables::strip_length;

    morph_tables t;
    t.reference_vertices = file_values<float, 0>(files);
    t.beauty_vertices = records_of<std::array<float, 21>>(file_values<float, 1>(files));
    t.beauty_indices = file_values<u16, 2>(files);
    t.lips_indices = file_values<int32_t, 3>(files);
    t.lips_displacements = records_of<std::array<float, 3>>(file_values<float, 4>(files));
    t.beauty_triangles = file_values<u16, 5>(files);
    t.lips_triangles = file_values<u16, 6>(files);
    auto& l = t.lashes;
    l.triangles = file_values<u16, 7>(files);
    l.uv = records_of<std::array<float, 2>>(file_values<float, 8>(files));
    l.length = file_values<float, 9>(files);
    l.curl = file_values<float, 10>(files);
    l.spread = file_values<float, 11>(files);
    const auto pairs = records_of<std::array<u16, 2>>(file_values<u16, 12>(files));
    const auto weights = records_of<std::array<float, 2>>(file_values<float, 13>(files));
    const auto strips = file_values<u16, 14>(files);
    // Both sets lie in one file: of its 350 records, 0 to 174 belong to set 0 and 175 to 349 to
    // set 1. The slices stay in range because file_values has already insisted on the full size.
    for (std::size_t set = 0; set < 2; ++set) {
        l.contour_pairs[set].assign(pairs.begin() + std::ptrdiff_t(set * strip),
                                    pairs.begin() + std::ptrdiff_t((set + 1) * strip));
        l.contour_weights[set].assign(weights.begin() + std::ptrdiff_t(set * strip),
                                      weights.begin() + std::ptrdiff_t((set + 1) * strip));
    }
    // Strip k starts at entry 175 k, so the last one (k = 3) takes entries 525 to 699.
    for (std::size_t k = 0; k < 4; ++k)
        l.strip_vertices[k].assign(strips.begin() + std::ptrdiff_t(k * strip),
                                   strips.begin() + std::ptrdiff_t((k + 1) * strip));
    return t;
}

void check(const morph_tables& t) {
    VNT_CHECK(t.beauty_vertices.size() == morph_tables::beauty_count);
    VNT_CHECK(t.beauty_indices.size() == morph_tables::beauty_count);
    VNT_CHECK(t.lips_indices.size() == morph_tables::lips_count);
    VNT_CHECK(t.lips_displacements.size() == morph_tables::lips_count);
    VNT_CHECK(t.reference_vertices.size() == 3 * morph_tables::reference_vertex_count);
    for (uint16_t index : t.beauty_indices) VNT_CHECK(index < morph_tables::reference_vertex_count);
    // These indices are signed, so negative values are ruled out before the cast to an unsigned
    // type.
    for (int32_t index : t.lips_indices)
        VNT_CHECK(index >= 0 && std::size_t(index) < morph_tables::reference_vertex_count);
    VNT_CHECK_MSG(t.beauty_triangles.size() == morph_tables::beauty_index_count &&
                      all_below(t.beauty_triangles, morph_tables::beauty_count),
                  "beauty warp triangles");
    VNT_CHECK_MSG(t.lips_triangles.size() == morph_tables::lips_index_count &&
                      all_below(t.lips_triangles, morph_tables::lips_count),
                  "lips warp triangles");
    check_lashes(t.lashes);
}

void set_morph_tables(morph_tables t) {
    // Checked before the lock is taken: a failure throws with the earlier snapshot still
    // installed, and readers do not wait for the check.
    check(t);
    auto snapshot = std::make_shared<const morph_tables>(std::move(t));
    std::lock_guard lock(tables_mutex);
    installed = std::move(snapshot);
}

std::shared_ptr<const morph_tables> get_morph_tables() {
    std::lock_guard lock(tables_mutex);
    return installed;
}

std::shared_ptr<const morph_tables> load_morph_tables() {
    if (auto tables = get_morph_tables()) return tables;
    // The files are read without tables_mutex, so get_morph_tables does not wait for them. If a
    // read throws, this lock is released and nothing is installed, so the next call tries again.
    std::lock_guard loading(loading_mutex);
    if (auto tables = get_morph_tables()) return tables; // another thread read them meanwhile
    // Read in order, so that the first missing table is the one named.
    std::vector<std::vector<uint8_t>> files;
    for (const char* name : morph_table_files) files.push_back(read_face_mesh_table(name));
    // Both calls below lock tables_mutex themselves, and it is not recursive, so it must not be
    // held here.
    set_morph_tables(morph_tables_from_files(files));
    return get_morph_tables();
}

} // namespace vnt
