/*
 * Assembles the symmetric prior precision during constant initialisation.
 */
#include "vnt/head_model/landmark_tables.hpp"

namespace frx {

namespace {

// Holds 29 × 28 / 2 = 406 values; a shorter list would leave zeros at the end.
constexpr std::array<float, shape_prior_free_count> free_precision = {
#include "vnt/head_model/generated/prior_precision.inc"
};

} // namespace

constinit const shape_matrix shape_prior_precision =
    assemble_precision(shape_prior_precision_diagonal, shape_prior_precision_row0, free_precision);

} // namespace frx
