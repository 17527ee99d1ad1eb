// The generated tables of the face fitting: the shape prior's precision as the module assembles it
// from its fixed diagonal and row 0 and the generated elements.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vnt/head_model/landmark_tables.hpp"

namespace {

// Cholesky factor of a symmetric matrix in double; false when it is not positive definite.
bool cholesky(std::vector<std::vector<double>> a, double& log_det) {
    const std::size_t n = a.size();
    log_det = 0;
    for (std::size_t j = 0; j < n; ++j) {
        double d = a[j][j];
        for (std::size_t k = 0; k < j; ++k) d -= a[j][k] * a[j][k];
        if (!(d > 0)) return false;
        a[j][j] = std::sqrt(d);
        log_det += 2 * std::log(a[j][j]);
        for (std::size_t i = j + 1; i < n; ++i) {
            double s = a[i][j];
            for (std::size_t k = 0; k < j; ++k) s -= a[i][k] * a[j][k];
            a[i][j] = s / a[j][j];
        }
    }
    return true;
}

TEST(head_fitting_data, the_prior_precision_is_positive_definite_with_the_priors_determinant) {
    const auto& p = frx::shape_prior_precision;
    const std::size_t n = p.size();
    if (p[1][2] == 0.f && p[28][29] == 0.f) GTEST_SKIP() << "generated/prior_precision.inc is not generated yet";
    std::vector<std::vector<double>> a(n, std::vector<double>(n));
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j) a[k][j] = p[k][j];
    double log_det = 0;
    ASSERT_TRUE(cholesky(a, log_det));
    EXPECT_NEAR(log_det, frx::shape_prior_log_det, 1e-5);
    for (std::size_t k = 1; k < n; ++k)
        for (std::size_t j = k + 1; j < n; ++j) {
            EXPECT_GE(p[k][j], -2.4795f) << k << " " << j;
            EXPECT_LE(p[k][j], 2.4937f) << k << " " << j;
        }
    // The log prior −½ xᵀPx' + constant with x' = x − mean: its constant at the mean, and a rigid fit
    // (all shape coefficients 0) stays plausible.
    const auto log_prior = [&](const std::vector<double>& x) {
        double q = 0;
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j)
                q += (x[k] - frx::shape_prior_mean[k]) * p[k][j] * (x[j] - frx::shape_prior_mean[j]);
        return double(frx::shape_prior_log_norm) - q / 2;
    };
    std::vector<double> mean(frx::shape_prior_mean.begin(), frx::shape_prior_mean.end());
    EXPECT_NEAR(log_prior(mean), -19.183168, 1e-5);
    EXPECT_GT(log_prior(std::vector<double>(n, 0.0)), -60);
}

} // namespace
