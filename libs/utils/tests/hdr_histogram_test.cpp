/*
 * Compares the histogram with results that can be worked out independently: exact ranks in a
 * sorted copy of random samples, and the known statistics of the numbers 1 to 1000. The tests also
 * cover the edges of the recordable range, the state after a reset, and the layout of the printed
 * percentile table, which is written to a temporary file and read back line by line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/hdr_histogram.hpp"

namespace {

// The performance meter's histograms: 1 us to one hour, three significant figures.
vnt::hdr_histogram meter_histogram() { return vnt::hdr_histogram(1, 3600000000LL, 3); }

TEST(hdr_histogram, percentiles_match_sorted_samples_to_three_figures) {
    auto h = meter_histogram();
    std::mt19937_64 random(7);
    std::lognormal_distribution<double> spread(8.0, 2.0);
    std::vector<int64_t> samples;
    for (int i = 0; i < 20000; ++i) {
        // The log-normal tail has no upper bound, so samples are clamped to the histogram's range;
        // otherwise record_value could refuse one.
        auto v = std::clamp<int64_t>(static_cast<int64_t>(spread(random)), 1, 3600000000LL);
        samples.push_back(v);
        ASSERT_TRUE(h.record_value(v));
    }
    std::sort(samples.begin(), samples.end());
    EXPECT_EQ(h.total_count(), 20000);
    for (double p : {1.0, 10.0, 50.0, 90.0, 99.0, 99.9, 100.0}) {
        // Ranks count from 1: for 20000 samples, 50 % is rank 10000, read at index 9999. The lower
        // limit of 1 keeps the index from wrapping below zero.
        auto rank = static_cast<std::size_t>(std::max(1.0, std::round(p / 100.0 * samples.size())));
        double exact = static_cast<double>(samples[rank - 1]);
        double got = static_cast<double>(h.value_at_percentile(p));
        EXPECT_LE(std::abs(got - exact), exact * 1e-3 + 1) << "percentile " << p;
    }
    EXPECT_LE(std::abs(static_cast<double>(h.max()) - samples.back()), samples.back() * 1e-3 + 1);
}

TEST(hdr_histogram, values_outside_the_range_are_not_recorded_and_reset_forgets) {
    auto h = meter_histogram();
    EXPECT_TRUE(h.record_value(3600000000LL));
    EXPECT_FALSE(h.record_value(3600000001LL));
    EXPECT_FALSE(h.record_value(-1));
    EXPECT_EQ(h.total_count(), 1);
    h.reset();
    EXPECT_EQ(h.total_count(), 0);
    EXPECT_EQ(h.value_at_percentile(50), 0);
    EXPECT_THROW(vnt::hdr_histogram(0, 10, 3), std::invalid_argument);
    EXPECT_THROW(vnt::hdr_histogram(1, 100, 6), std::invalid_argument);
}

TEST(hdr_histogram, classic_print_has_header_rows_and_footer) {
    auto h = meter_histogram();
    for (int v = 1; v <= 1000; ++v) h.record_value(v);
    vnt::test::temp_dir dir;
    auto path = dir.path() / "print.txt";
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    h.percentiles_print(file, 5, 1.0);
    // Closing flushes the buffered output, so the rows are complete when the file is reopened.
    std::fclose(file);

    file = std::fopen(path.c_str(), "r");
    std::vector<std::string> lines;
    char line[256];
    while (std::fgets(line, sizeof line, file)) lines.emplace_back(line);
    std::fclose(file);

    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "       Value   Percentile   TotalCount 1/(1-Percentile)\n");
    EXPECT_EQ(lines[1], "\n");
    EXPECT_EQ(lines[2], "       1.000     0.000000            1         1.00\n");
    // Rows at 5 ticks per half distance: 0, 10, 20, ... 50 %, then 55, 60 ... 75 %, then 77.5 ...
    EXPECT_EQ(lines[3], "     100.000     0.100000          100         1.11\n");
    EXPECT_EQ(lines[8], "     550.000     0.550000          550         2.22\n");
    // The footer is addressed from the end, so the number of percentile rows in between does not
    // matter.
    std::size_t n = lines.size();
    EXPECT_EQ(lines[n - 4], "    1000.000     1.000000         1000          inf\n");
    EXPECT_EQ(lines[n - 3], "#[Mean    =      500.500, StdDeviation   =      288.675]\n");
    EXPECT_EQ(lines[n - 2], "#[Max     =     1000.000, Total count    =         1000]\n");
    // 2048 sub-buckets doubled 21 times reach 2^32, the first such power above 3600000000, which
    // makes 22 buckets with the initial one.
    EXPECT_EQ(lines[n - 1], "#[Buckets =           22, SubBuckets     =         2048]\n");
}

} // namespace
