/*
 * Reads the face mesh tables from resources, checks them and publishes them as one immutable
 * snapshot for the whole process. Loading turns raw bytes into typed tables, and installing
 * validates sizes and indices before the snapshot is swapped in, so users such as the morph
 * updater can index the tables without testing them again. Getting the tables never reads
 * resources: it returns an empty pointer until a set or load has succeeded. Two mutexes separate
 * the slow reading from the short access to the installed pointer.
 */
#include "vnt/scene/internal/updaters/morph_tables.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <string>

#include "vnt/types/face_data.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

namespace {
// Guards installed and is held only to copy or replace the pointer, so a get does not wait for a
// read in progress. Loading takes it while holding loading_mutex; taking the two in the opposite
// order elsewhere could deadlock.
std::mutex tables_mutex;
std::shared_ptr<const morph_tables> installed;
std::mutex loading_mutex; // one reader of the resources at a time

// The test against zero matters for signed T, where a negative value would otherwise turn into a
// large size. An empty list passes, so callers check the size separately.
template <typename T>
bool all_below(const std::vector<T>& values, std::size_t bound) {
    return std::all_of(values.begin(), values.end(), [bound](T v) { return v >= 0 && std::size_t(v) < bound; });
}

// Checks the sizes first and then that each stored index stays inside the array it points into:
// triangles and strips into the lash vertices, contour pairs into the contour of their own set.
void check_lashes(const lash_tables& l) {
    constexpr auto n = lash_tables::vertex_count, s = lash_tables::strip_length;
    VNT_CHECK_MSG(l.triangles.size() == lash_tables::index_count && all_below(l.triangles, n), "lash triangles");
    VNT_CHECK_MSG(l.uv.size() == n && l.length.size() == n && l.curl.size() == n && l.spread.size() == n,
                  "lash profile tables");
    for (std::size_t set = 0; set < 2; ++set) {
        VNT_CHECK_MSG(l.contour_pairs[set].size() == s && l.contour_weights[set].size() == s, "lash contour tables");
        for (const auto& pair : l.contour_pairs[set])
            VNT_CHECK_MSG(pair[0] < lash_tables::contour_sizes[set] && pair[1] < lash_tables::contour_sizes[set],
                          "lash contour pairs");
    }
    // Marks the vertices already taken, so one that is named twice fails, whether within one strip
    // or in two different strips.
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
    // The bytes are copied without swapping, which gives the right values only on a little-endian
    // machine.
    static_assert(std::endian::native == std::endian::little);
    // The size must match exactly: three floats need 12 bytes, and both 11 and 13 throw. Later
    // code can then slice the tables by their fixed counts.
    if (bytes.size() != count * sizeof(T))
        VNT_THROW(std::string("Face mesh table ") + name + ": expected " + std::to_string(count * sizeof(T)) +
                  " bytes, got " + std::to_string(bytes.size()));
    std::vector<T> values(count);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count) std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

// Cuts a flat list into consecutive fixed-size records: 42 floats at width 21 give two records,
// the second starting at float 21. A remainder would be dropped by the division, but the callers
// pass counts that are multiples of the width.
template <typename Record>
std::vector<Record> records_of(const std::vector<typename Record::value_type>& flat) {
    constexpr std::size_t width = std::tuple_size_v<Record>;
    std::vector<Record> out(flat.size() / width);
    for (std::size_t i = 0; i < out.size(); ++i)
        std::copy_n(flat.begin() + std::ptrdiff_t(i * width), width, out[i].begin());
    return out;
}

// Tables are matched to members purely by position in morph_table_files, so a change to that
// list's order needs the same change here. Sizes are checked here; index ranges are left to
// set_morph_tables.
morph_tables read_tables() {
    using u16 = uint16_t;
    // Read in order, so that the first missing table is the one named.
    std::vector<std::vector<uint8_t>> files;
    for (const char* name : morph_table_files) files.push_back(read_face_mesh_table(name));
    const auto& f = morph_table_files;
    constexpr auto lash_n = lash_tables::vertex_count, strip = lash_tables::strip_length;

    morph_tables t;
    t.reference_vertices = table_values<float>(files[0], 3 * morph_tables::reference_vertex_count, f[0]);
    // Each record has 21 floats: a position and the six displacements that the morph updater
    // weights, three floats apiece.
    t.beauty_vertices =
        records_of<std::array<float, 21>>(table_values<float>(files[1], 21 * morph_tables::beauty_count, f[1]));
    t.beauty_indices = table_values<u16>(files[2], morph_tables::beauty_count, f[2]);
    t.lips_indices = table_values<int32_t>(files[3], morph_tables::lips_count, f[3]);
    t.lips_displacements =
        records_of<std::array<float, 3>>(table_values<float>(files[4], 3 * morph_tables::lips_count, f[4]));
    t.beauty_triangles = table_values<u16>(files[5], morph_tables::beauty_index_count, f[5]);
    t.lips_triangles = table_values<u16>(files[6], morph_tables::lips_index_count, f[6]);
    auto& l = t.lashes;
    l.triangles = table_values<u16>(files[7], lash_tables::index_count, f[7]);
    l.uv = records_of<std::array<float, 2>>(table_values<float>(files[8], 2 * lash_n, f[8]));
    l.length = table_values<float>(files[9], lash_n, f[9]);
    l.curl = table_values<float>(files[10], lash_n, f[10]);
    l.spread = table_values<float>(files[11], lash_n, f[11]);
    // Two sets of strip records with two values each make 4 * strip values, and so 2 * strip
    // records.
    const auto pairs = records_of<std::array<u16, 2>>(table_values<u16>(files[12], 4 * strip, f[12]));
    const auto weights = records_of<std::array<float, 2>>(table_values<float>(files[13], 4 * strip, f[13]));
    const auto strips = table_values<u16>(files[14], 4 * strip, f[14]);
    // The sets are stored one after the other: set 0 takes records 0 to strip - 1, set 1 the next
    // strip records.
    for (std::size_t set = 0; set < 2; ++set) {
        l.contour_pairs[set].assign(pairs.begin() + std::ptrdiff_t(set * strip),
                                    pairs.begin() + std::ptrdiff_t((set + 1) * strip));
        l.contour_weights[set].assign(weights.begin() + std::ptrdiff_t(set * strip),
                                      weights.begin() + std::ptrdiff_t((set + 1) * strip));
    }
    // Here the values are single indices, so the same 4 * strip count splits into four strips,
    // stored back to back.
    for (std::size_t k = 0; k < 4; ++k)
        l.strip_vertices[k].assign(strips.begin() + std::ptrdiff_t(k * strip),
                                   strips.begin() + std::ptrdiff_t((k + 1) * strip));
    return t;
}

} // namespace

// Takes the tables by value and installs them only after all checks have passed, so a set that
// throws on a check leaves the earlier snapshot in place.
void set_morph_tables(morph_tables t) {
    VNT_CHECK(t.beauty_vertices.size() == morph_tables::beauty_count);
    VNT_CHECK(t.beauty_indices.size() == morph_tables::beauty_count);
    VNT_CHECK(t.lips_indices.size() == morph_tables::lips_count);
    VNT_CHECK(t.lips_displacements.size() == morph_tables::lips_count);
    VNT_CHECK(t.reference_vertices.size() == 3 * morph_tables::reference_vertex_count);
    // Together with the size check above, this guarantees that 3 * index + 2 lies inside
    // reference_vertices, which the morph updater reads without a test.
    for (uint16_t index : t.beauty_indices) VNT_CHECK(index < morph_tables::reference_vertex_count);
    for (int32_t index : t.lips_indices)
        VNT_CHECK(index >= 0 && std::size_t(index) < morph_tables::reference_vertex_count);
    // Triangles index the warp mesh's own vertices, numbered 0 to beauty_count - 1, and not the
    // vertices of the face; the lips triangles follow the same rule.
    VNT_CHECK_MSG(t.beauty_triangles.size() == morph_tables::beauty_index_count &&
                      all_below(t.beauty_triangles, morph_tables::beauty_count),
                  "beauty warp triangles");
    VNT_CHECK_MSG(t.lips_triangles.size() == morph_tables::lips_index_count &&
                      all_below(t.lips_triangles, morph_tables::lips_count),
                  "lips warp triangles");
    check_lashes(t.lashes);
    // The snapshot is built before the lock is taken, which keeps the locked part to a pointer
    // move. Holders of the previous snapshot keep it alive and unchanged for as long as they need
    // it.
    auto snapshot = std::make_shared<const morph_tables>(std::move(t));
    std::lock_guard lock(tables_mutex);
    installed = std::move(snapshot);
}

// Returns a shared owner, so the tables stay valid for the caller even if others are installed
// right after.
std::shared_ptr<const morph_tables> get_morph_tables() {
    std::lock_guard lock(tables_mutex);
    return installed;
}

// The first look avoids loading_mutex once tables are installed. Callers that arrive during a read
// wait on it and look again, so the resources are not read a second time. If reading throws, the
// lock is released and nothing is installed, so a later call tries again.
std::shared_ptr<const morph_tables> load_morph_tables() {
    if (auto tables = get_morph_tables()) return tables;
    std::lock_guard loading(loading_mutex);
    if (auto tables = get_morph_tables()) return tables; // another thread read them meanwhile
    set_morph_tables(read_tables());
    return get_morph_tables();
}

} // namespace vnt
