#include "vnt/utils/engine_limits.hpp"

#include <mutex>

namespace vnt {
namespace {
std::mutex limits_mutex;
engine_limits limits_now;
} // namespace

engine_limits engine_limits::current() {
    std::lock_guard lock(limits_mutex);
    return limits_now;
}

void engine_limits::set(const engine_limits& limits) {
    std::lock_guard lock(limits_mutex);
    limits_now = limits;
}

} // namespace vnt
