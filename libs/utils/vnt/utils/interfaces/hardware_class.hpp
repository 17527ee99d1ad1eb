#pragma once
// Device class reported in the engine's environment report. Desktop machines report `high` (2).
namespace vnt::interfaces {

enum class hardware_class : int { low = 0, medium = 1, high = 2 };

} // namespace vnt::interfaces
