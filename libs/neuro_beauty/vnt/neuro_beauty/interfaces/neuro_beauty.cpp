/*
 * Defines the interface's special members out of line, including the pure virtual destructor,
 * which derived destructors still call.
 */
#include "vnt/neuro_beauty/interfaces/neuro_beauty.hpp"

namespace vnt::interfaces {

neuro_beauty::neuro_beauty() = default;
neuro_beauty::neuro_beauty(const neuro_beauty&) = default;
neuro_beauty& neuro_beauty::operator=(const neuro_beauty&) = default;
neuro_beauty::~neuro_beauty() = default;

} // namespace vnt::interfaces
