#pragma once
// The text of the exception a call throws, for tests that check an error's message.
#include <exception>
#include <string>
#include <utility>

#include "vnt/test/capture.hpp"

namespace vnt::test {

// The what() of the E that f throws, or "no exception" when f returns. An exception of another type passes
// through, so the test fails on it.
template <class E = std::exception, class F>
std::string exception_text(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const E& e) {
        return e.what();
    }
    return "no exception";
}

// exception_text with the standard error stream silenced while f runs (for calls that log before
// they throw).
template <class E = std::exception, class F>
std::string quiet_exception_text(F&& f) {
    capture_stderr quiet;
    return exception_text<E>(std::forward<F>(f));
}

} // namespace vnt::test
