#pragma once
// The placeholder runner: a feature instantiated over it holds no network and does nothing per
// frame. It has no members and no operations.
namespace vnt::nn {

class dummy_runner {};

} // namespace vnt::nn
