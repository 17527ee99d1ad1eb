#pragma once
// The engine's one way to raise an error: a family of checks chosen by the exception they throw.
// Each form prints "VantorSDK error: <text>\n" to standard error and throws an exception carrying
// <text>, which is "At <file>:<line>. " followed by the form's own part:
//
//   std::runtime_error: a failed operation (a file, a resource, a device, a format)
//     VNT_THROW(message)                 message
//   std::logic_error: a broken invariant or a misuse of the call order
//     VNT_CHECK(condition)               condition's source text
//     VNT_CHECK_MSG(condition, message)  message + ": " + condition's source text
//     VNT_CHECK_TEXT(condition, text)    text (which stands for the condition)
//     VNT_THROW_LOGIC(message)           message
//   std::invalid_argument: a caller's bad argument
//     VNT_THROW_ARGUMENT(message)        message
//   any other type E, built as E(leading..., text): std::out_of_range, a module's own exception
//     VNT_THROW_AS(E, message, leading...)
//
// A message may be a C string or a std::string (built from parts where useful). The CHECK forms
// evaluate their message only when the condition fails.
//
// A helper that raises for its caller's place takes the caller's __FILE__ and __LINE__ and passes
// them to detail::raise_as<E>(file, line, text, leading...).
//
// A plain `throw` stays only where an error's text is fixed without the location (the standard
// library's own messages such as "invalid unordered_map<K, T> key", the fixed texts of the render
// device, the offscreen player and the application), for exceptions without a text
// (std::bad_alloc), in the modules below this one and for exceptions caught inside their module.
//
// Exported: the raise functions are called by inline code of host headers (full_image_t::get_data).
#include <stdexcept>
#include <string>
#include <utility>

#include "vnt/utils/export.hpp"

namespace vnt::detail {
// "At <file>:<line>. <text>", after printing it to standard error as "VantorSDK error: <that>".
VNT_EXPORT std::string report_located(const char* file, int line, const std::string& text);

template <class E, class... Leading>
[[noreturn]] void raise_as(const char* file, int line, const std::string& text, Leading&&... leading) {
    throw E(std::forward<Leading>(leading)..., report_located(file, line, text));
}

[[noreturn]] VNT_EXPORT void raise_runtime_error(const char* file, int line, const std::string& message);
[[noreturn]] VNT_EXPORT void raise_logic_error(const char* file, int line, const std::string& text);
[[noreturn]] VNT_EXPORT void raise_invalid_argument(const char* file, int line, const std::string& message);
} // namespace vnt::detail

#define VNT_THROW(message) ::vnt::detail::raise_runtime_error(__FILE__, __LINE__, (message))

#define VNT_THROW_LOGIC(message) ::vnt::detail::raise_logic_error(__FILE__, __LINE__, (message))

#define VNT_THROW_ARGUMENT(message) ::vnt::detail::raise_invalid_argument(__FILE__, __LINE__, (message))

// VNT_THROW_AS(E, message, leading...): throws E(leading..., text).
#define VNT_THROW_AS(E, ...) ::vnt::detail::raise_as<E>(__FILE__, __LINE__, __VA_ARGS__)

#define VNT_CHECK(condition)                                                                                           \
    do {                                                                                                               \
        if (!(condition)) ::vnt::detail::raise_logic_error(__FILE__, __LINE__, #condition);                            \
    } while (false)

#define VNT_CHECK_MSG(condition, message)                                                                              \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::vnt::detail::raise_logic_error(__FILE__, __LINE__, std::string(message) + ": " + #condition);            \
    } while (false)

#define VNT_CHECK_TEXT(condition, text)                                                                                \
    do {                                                                                                               \
        if (!(condition)) ::vnt::detail::raise_logic_error(__FILE__, __LINE__, (text));                                \
    } while (false)
