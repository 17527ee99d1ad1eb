#pragma once
// A high-dynamic-range histogram of integer values: counts kept in buckets whose width grows with
// the value, so that every recorded value is known to a fixed number of significant decimal figures
// over the whole range from `lowest` to `highest`. Recording is constant time and never allocates:
// the counts are allocated once, by the constructor. The percentile print writes the classic text
// table (value, percentile, cumulative count, 1/(1-percentile)) followed by the "#[...]" summary
// lines.
//
// Not thread-safe: one thread at a time records, resets or prints.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vnt {

class hdr_histogram {
public:
    // lowest >= 1, highest >= 2 * lowest, 1 <= significant_figures <= 5; other values throw
    // std::invalid_argument.
    hdr_histogram(int64_t lowest, int64_t highest, int significant_figures);

    // Counts one value; false (and nothing counted) when it lies outside 0 .. highest.
    bool record_value(int64_t value) noexcept;
    // Forgets every recorded value.
    void reset() noexcept;

    int64_t total_count() const noexcept { return m_total_count; }
    // The highest value equivalent to the value below which `percentile` percent of the counts lie;
    // 0 for an empty histogram.
    int64_t value_at_percentile(double percentile) const noexcept;
    int64_t min() const noexcept;
    int64_t max() const noexcept;
    double mean() const noexcept;
    double stddev() const noexcept;

    int32_t bucket_count() const noexcept { return m_bucket_count; }
    int32_t sub_bucket_count() const noexcept { return m_sub_bucket_count; }

    // Writes the percentile distribution: rows at ticks_per_half_distance steps per halving of the
    // distance to 100 %, values divided by value_scale. Write errors are ignored.
    void percentiles_print(std::FILE* stream, int32_t ticks_per_half_distance, double value_scale) const;

    // Equivalence ranges: all values of one bucket count as equal.
    int64_t lowest_equivalent_value(int64_t value) const noexcept;
    int64_t highest_equivalent_value(int64_t value) const noexcept;

private:
    int32_t bucket_index(int64_t value) const noexcept;
    int32_t sub_bucket_index(int64_t value, int32_t bucket) const noexcept;
    int32_t counts_index(int32_t bucket, int32_t sub_bucket) const noexcept;
    int32_t counts_index_for(int64_t value) const noexcept;
    int64_t value_at_index(int32_t index) const noexcept;
    int64_t value_from_index(int32_t bucket, int32_t sub_bucket) const noexcept;
    int64_t size_of_equivalent_value_range(int64_t value) const noexcept;
    int64_t median_equivalent_value(int64_t value) const noexcept;

    int64_t m_lowest;
    int64_t m_highest;
    int m_significant_figures;
    int32_t m_unit_magnitude = 0;
    int32_t m_sub_bucket_half_count_magnitude = 0;
    int32_t m_sub_bucket_half_count = 0;
    int32_t m_sub_bucket_count = 0;
    int64_t m_sub_bucket_mask = 0;
    int32_t m_bucket_count = 0;
    int64_t m_min_value = INT64_MAX;
    int64_t m_max_value = 0;
    int64_t m_total_count = 0;
    std::vector<int64_t> m_counts;
};

} // namespace vnt
