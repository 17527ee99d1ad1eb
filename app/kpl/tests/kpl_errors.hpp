#pragma once
#include <stdexcept>
#include <string>

namespace kpl_test {

// The text of the std::runtime_error that f throws, or "no exception".
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace kpl_test
