/*
 * Builds and prints the located text of an error, and raises the three standard exception types
 * through raise_as. The text is printed while the exception is being built, so it reaches standard
 * error even when a caller catches the exception.
 */
#include "vnt/utils/error.hpp"

#include <cstdio>
#include <stdexcept>

namespace vnt::detail {

std::string report_located(const char* file, int line, const std::string& text) {
    std::string out = "At ";
    out += file;
    out += ':';
    out += std::to_string(line);
    out += ". ";
    out += text;
    std::fprintf(stderr, "VantorSDK error: %s\n", out.c_str());
    return out;
}

void raise_runtime_error(const char* file, int line, const std::string& message) {
    raise_as<std::runtime_error>(file, line, message);
}

void raise_logic_error(const char* file, int line, const std::string& text) {
    raise_as<std::logic_error>(file, line, text);
}

void raise_invalid_argument(const char* file, int line, const std::string& message) {
    raise_as<std::invalid_argument>(file, line, message);
}

} // namespace vnt::detail
