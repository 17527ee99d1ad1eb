#pragma once
// The engine error check. Each form prints "VantorSDK error: <text>\n" to standard error and throws
// an exception carrying <text>, which starts with "At <file>:<line>. ".
//   VNT_THROW(message)             std::runtime_error, "At f:l. message"
//   VNT_CHECK(condition)           std::logic_error,   "At f:l. condition"
//   VNT_CHECK_MSG(condition, msg)  std::logic_error,   "At f:l. msg: condition"
//   VNT_THROW_ARGUMENT(message)    std::invalid_argument, "At f:l. message" (a caller's bad argument)
// The message may be a C string or a std::string (built from parts where useful).
//
// Other exception types go through detail::raise_as<E>(file, line, text, leading...), which throws
// E(leading..., "At f:l. text") after the same report; the modules' own checks are built on it.
//
// Exported: the raise functions are called by inline code of host headers (full_image_t::get_data).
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

#define VNT_THROW_ARGUMENT(message) ::vnt::detail::raise_invalid_argument(__FILE__, __LINE__, (message))

#define VNT_CHECK(condition)                                                                                           \
    do {                                                                                                               \
        if (!(condition)) ::vnt::detail::raise_logic_error(__FILE__, __LINE__, #condition);                            \
    } while (false)

#define VNT_CHECK_MSG(condition, message)                                                                              \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::vnt::detail::raise_logic_error(__FILE__, __LINE__, std::string(message) + ": " + #condition);            \
    } while (false)
