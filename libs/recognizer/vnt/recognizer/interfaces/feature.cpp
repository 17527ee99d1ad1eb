/*
 * Holds the out-of-line definition of the feature interface's virtual destructor.
 */
#include "vnt/recognizer/interfaces/feature.hpp"

namespace vnt::interfaces {

feature::~feature() = default;

} // namespace vnt::interfaces
