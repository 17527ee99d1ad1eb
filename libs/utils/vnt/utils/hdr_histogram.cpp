/*
 * Keeps the counts in one flat array laid out like a floating-point grid: a bucket is a
 * power-of-two scale, a sub-bucket a linear step within it. Recording turns a value into a slot
 * index with shifts and updates the total and the raw extremes. The statistics go the other way
 * and turn slot indexes back into values, so they know a value only to the width of its slot. Both
 * directions depend on the shift amounts that the constructor fixes, so they must change together.
 */
#include "vnt/utils/hdr_histogram.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <stdexcept>

#include "vnt/utils/error.hpp"

namespace vnt {

namespace {

// The builtin is undefined for zero; bucket_index avoids that by OR-ing in the nonzero sub-bucket
// mask.
int32_t count_leading_zeros(int64_t value) { return __builtin_clzll(static_cast<unsigned long long>(value)); }

} // namespace

hdr_histogram::hdr_histogram(int64_t lowest, int64_t highest, int significant_figures)
    : m_lowest(lowest), m_highest(highest), m_significant_figures(significant_figures) {
    if (lowest < 1 || highest < 2 * lowest || significant_figures < 1 || significant_figures > 5)
        VNT_THROW_ARGUMENT("hdr_histogram: lowest >= 1, highest >= 2 * lowest and 1 to 5 figures");

    // Up to this value single units must stay distinguishable: 2 figures give 200, which rounds up
    // to 256 sub-buckets, with 128 in each half.
    const int64_t largest_single_unit = 2 * static_cast<int64_t>(std::pow(10, significant_figures));
    // Rounds lowest down to a power of two, the width of the finest slot: lowest 1 gives magnitude
    // 0, lowest 1000 gives 9, so slots of 512.
    m_unit_magnitude = static_cast<int32_t>(std::floor(std::log2(static_cast<double>(lowest))));
    const auto sub_bucket_count_magnitude =
        static_cast<int32_t>(std::ceil(std::log2(static_cast<double>(largest_single_unit))));
    m_sub_bucket_half_count_magnitude = std::max(sub_bucket_count_magnitude, 1) - 1;
    m_sub_bucket_count = int32_t{1} << (m_sub_bucket_half_count_magnitude + 1);
    m_sub_bucket_half_count = m_sub_bucket_count / 2;
    m_sub_bucket_mask = static_cast<int64_t>(m_sub_bucket_count - 1) << m_unit_magnitude;

    int64_t smallest_untrackable = static_cast<int64_t>(m_sub_bucket_count) << m_unit_magnitude;
    int32_t buckets = 1;
    // Each further bucket doubles the reach. For 1 to 1000 with 2 figures the limit goes 256, 512,
    // 1024, which makes 3 buckets.
    while (smallest_untrackable <= highest) {
        // Another doubling would overflow int64_t, so one last bucket covers the rest of the
        // range.
        if (smallest_untrackable > INT64_MAX / 2) {
            ++buckets;
            break;
        }
        smallest_untrackable <<= 1;
        ++buckets;
    }
    m_bucket_count = buckets;
    // Bucket 0 uses both halves of its sub-buckets. In later buckets the lower half would repeat
    // values the previous bucket already covers, so only the upper half is stored, giving
    // m_bucket_count + 1 halves: 4 * 128 = 512 slots in the example above.
    m_counts.assign(static_cast<std::size_t>(m_bucket_count + 1) * m_sub_bucket_half_count, 0);
}

int32_t hdr_histogram::bucket_index(int64_t value) const noexcept {
    // The mask lifts small values to the top of bucket 0, so the result is never negative for
    // them. With 256 sub-buckets and unit magnitude 0, 5 becomes 255 and lands in bucket 0, while
    // 1000 becomes 1023, needs 10 bits and lands in bucket 2.
    const int32_t pow2_ceiling = 64 - count_leading_zeros(value | m_sub_bucket_mask);
    return pow2_ceiling - m_unit_magnitude - (m_sub_bucket_half_count_magnitude + 1);
}

int32_t hdr_histogram::sub_bucket_index(int64_t value, int32_t bucket) const noexcept {
    return static_cast<int32_t>(value >> (bucket + m_unit_magnitude));
}

int32_t hdr_histogram::counts_index(int32_t bucket, int32_t sub_bucket) const noexcept {
    // The base is where the bucket's upper half starts. Value 1000, in bucket 2 with sub-bucket
    // 250, gets 384 + (250 - 128) = 506; in bucket 0 a sub-bucket below 128 gives a negative
    // offset, so value 5 gets 128 - 123 = 5.
    const int32_t bucket_base = (bucket + 1) << m_sub_bucket_half_count_magnitude;
    return bucket_base + (sub_bucket - m_sub_bucket_half_count);
}

int32_t hdr_histogram::counts_index_for(int64_t value) const noexcept {
    const int32_t bucket = bucket_index(value);
    return counts_index(bucket, sub_bucket_index(value, bucket));
}

int64_t hdr_histogram::value_from_index(int32_t bucket, int32_t sub_bucket) const noexcept {
    return static_cast<int64_t>(sub_bucket) << (bucket + m_unit_magnitude);
}

// Inverse of counts_index, returning the lowest value of the slot: 506 gives bucket 2 and
// sub-bucket 122 + 128 = 250, hence 250 << 2 = 1000.
int64_t hdr_histogram::value_at_index(int32_t index) const noexcept {
    int32_t bucket = (index >> m_sub_bucket_half_count_magnitude) - 1;
    int32_t sub_bucket = (index & (m_sub_bucket_half_count - 1)) + m_sub_bucket_half_count;
    // The first half of the array is the lower half of bucket 0, which the formula above reports
    // as bucket -1.
    if (bucket < 0) {
        sub_bucket -= m_sub_bucket_half_count;
        bucket = 0;
    }
    return value_from_index(bucket, sub_bucket);
}

int64_t hdr_histogram::size_of_equivalent_value_range(int64_t value) const noexcept {
    const int32_t bucket = bucket_index(value);
    const int32_t sub_bucket = sub_bucket_index(value, bucket);
    const int32_t adjusted = sub_bucket >= m_sub_bucket_count ? bucket + 1 : bucket;
    return int64_t{1} << (m_unit_magnitude + adjusted);
}

int64_t hdr_histogram::lowest_equivalent_value(int64_t value) const noexcept {
    const int32_t bucket = bucket_index(value);
    return value_from_index(bucket, sub_bucket_index(value, bucket));
}

int64_t hdr_histogram::highest_equivalent_value(int64_t value) const noexcept {
    // In bucket 2 with unit magnitude 0 a slot is 4 wide, so 1000 to 1003 are equivalent and 1000
    // yields 1003.
    return lowest_equivalent_value(value) + size_of_equivalent_value_range(value) - 1;
}

int64_t hdr_histogram::median_equivalent_value(int64_t value) const noexcept {
    return lowest_equivalent_value(value) + (size_of_equivalent_value_range(value) >> 1);
}

bool hdr_histogram::record_value(int64_t value) noexcept {
    if (value < 0 || value > m_highest) return false;
    const int32_t index = counts_index_for(value);
    if (index < 0 || static_cast<std::size_t>(index) >= m_counts.size()) return false;
    ++m_counts[static_cast<std::size_t>(index)];
    ++m_total_count;
    // Zero is left out so that m_min_value stays the smallest nonzero input; min() recognises
    // zeros by slot 0 instead.
    if (value != 0) m_min_value = std::min(m_min_value, value);
    m_max_value = std::max(m_max_value, value);
    return true;
}

void hdr_histogram::reset() noexcept {
    std::fill(m_counts.begin(), m_counts.end(), 0);
    m_total_count = 0;
    // INT64_MAX marks that no nonzero value has been recorded, which min() tests for.
    m_min_value = INT64_MAX;
    m_max_value = 0;
}

int64_t hdr_histogram::value_at_percentile(double percentile) const noexcept {
    if (m_total_count == 0) return 0;
    const double requested = std::clamp(percentile, 0.0, 100.0);
    // Rounds to the nearest rank: 50 % of 5 counts is 2.5, so the third value is wanted.
    auto wanted = static_cast<int64_t>(requested / 100.0 * static_cast<double>(m_total_count) + 0.5);
    // Without this, percentile 0 would stop at the first slot even when it is empty; rank 1 leads
    // to the smallest recorded slot.
    wanted = std::max<int64_t>(wanted, 1);
    int64_t seen = 0;
    for (std::size_t i = 0; i < m_counts.size(); ++i) {
        seen += m_counts[i];
        if (seen >= wanted) return highest_equivalent_value(value_at_index(static_cast<int32_t>(i)));
    }
    return 0;
}

int64_t hdr_histogram::min() const noexcept {
    // Slot 0 covers 0 up to the unit size minus one, so small nonzero values there also report 0.
    // An empty histogram returns INT64_MAX.
    if (m_counts[0] > 0) return 0;
    return m_min_value == INT64_MAX ? INT64_MAX : lowest_equivalent_value(m_min_value);
}

// The upper end of the slot is reported, so the result can exceed both the recorded value and
// m_highest.
int64_t hdr_histogram::max() const noexcept { return m_max_value == 0 ? 0 : highest_equivalent_value(m_max_value); }

// Weights the midpoint of each slot by its count, so the result is approximate: a single 1000 in a
// slot of width 4 gives 1002.
double hdr_histogram::mean() const noexcept {
    if (m_total_count == 0) return 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < m_counts.size(); ++i)
        if (m_counts[i] != 0)
            total += static_cast<double>(m_counts[i]) *
                     static_cast<double>(median_equivalent_value(value_at_index(static_cast<int32_t>(i))));
    return total / static_cast<double>(m_total_count);
}

// Population deviation, divided by the full count, over the same slot midpoints as mean(); values
// that share one slot therefore give 0.
double hdr_histogram::stddev() const noexcept {
    if (m_total_count == 0) return 0.0;
    const double average = mean();
    double geometric_deviation_total = 0.0;
    for (std::size_t i = 0; i < m_counts.size(); ++i) {
        if (m_counts[i] == 0) continue;
        const double deviation =
            static_cast<double>(median_equivalent_value(value_at_index(static_cast<int32_t>(i)))) - average;
        geometric_deviation_total += deviation * deviation * static_cast<double>(m_counts[i]);
    }
    return std::sqrt(geometric_deviation_total / static_cast<double>(m_total_count));
}

// Both ticks_per_half_distance and value_scale are used as divisors and must not be zero.
void hdr_histogram::percentiles_print(std::FILE* stream, int32_t ticks_per_half_distance, double value_scale) const {
    std::fprintf(stream, "%12s %12s %12s %12s\n\n", "Value", "Percentile", "TotalCount", "1/(1-Percentile)");
    const std::string row_format = "%12." + std::to_string(m_significant_figures) + "f %12f %12lld %12.2f\n";

    // Walk the counts, reporting at percentiles that come closer to 100 % with every halving of the
    // distance left; once every count is seen, one last row at 100 %.
    int64_t cumulative = 0;
    int64_t count = 0;
    int32_t index = -1;
    double percentile_to_iterate_to = 0.0;
    // Adds each slot to cumulative exactly once, as it is entered; false means the array is
    // exhausted.
    const auto next_bucket = [&] {
        if (static_cast<std::size_t>(index + 1) >= m_counts.size()) return false;
        ++index;
        count = m_counts[static_cast<std::size_t>(index)];
        cumulative += count;
        return true;
    };
    // At 100 % the last column divides by zero, which IEEE arithmetic prints as inf.
    const auto print_row = [&](int64_t value, double percentile) {
        const double fraction = percentile / 100.0;
        std::fprintf(stream, row_format.c_str(), static_cast<double>(value) / value_scale, fraction,
                     static_cast<long long>(cumulative), 1.0 / (1.0 - fraction));
    };
    int64_t value_iterated_to = 0;
    while (m_total_count > 0 && cumulative < m_total_count) {
        if (index == -1 && !next_bucket()) break;
        bool reported = false;
        do {
            const double current = 100.0 * static_cast<double>(cumulative) / static_cast<double>(m_total_count);
            if (count != 0 && percentile_to_iterate_to <= current) {
                value_iterated_to = highest_equivalent_value(value_at_index(index));
                print_row(value_iterated_to, percentile_to_iterate_to);
                // With 5 ticks, steps are 100 / (5 * 2) = 10 from 0 to 50 %, then 100 / (5 * 4) =
                // 5 up to 75 %, and so on.
                const auto exponent =
                    static_cast<int64_t>(std::log(100.0 / (100.0 - percentile_to_iterate_to)) / std::log(2.0)) + 1;
                const auto half_distance = static_cast<int64_t>(std::pow(2.0, static_cast<double>(exponent)));
                percentile_to_iterate_to += 100.0 / static_cast<double>(ticks_per_half_distance * half_distance);
                reported = true;
                // Leaves without advancing, so a slot holding many counts can print several rows
                // before the walk moves on.
                break;
            }
        } while (next_bucket());
        if (!reported) break;
    }
    if (m_total_count > 0) print_row(value_iterated_to, 100.0);

    std::fprintf(stream, "#[Mean    = %12.3f, StdDeviation   = %12.3f]\n", mean() / value_scale,
                 stddev() / value_scale);
    std::fprintf(stream, "#[Max     = %12.3f, Total count    = %12lld]\n", static_cast<double>(max()) / value_scale,
                 static_cast<long long>(m_total_count));
    std::fprintf(stream, "#[Buckets = %12d, SubBuckets     = %12d]\n", m_bucket_count, m_sub_bucket_count);
}

} // namespace vnt
