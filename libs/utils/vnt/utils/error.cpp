#include "vnt/utils/error.hpp"

#include <cstdio>
#include <stdexcept>

namespace vnt::detail {

namespace {
std::string located(const char* file, int line, const std::string& text) {
    std::string out = "At ";
    out += file;
    out += ':';
    out += std::to_string(line);
    out += ". ";
    out += text;
    std::fprintf(stderr, "VantorSDK error: %s\n", out.c_str());
    return out;
}
} // namespace

void raise_runtime_error(const char* file, int line, const std::string& message) {
    throw std::runtime_error(located(file, line, message));
}

void raise_logic_error(const char* file, int line, const std::string& text) {
    throw std::logic_error(located(file, line, text));
}

void raise_invalid_argument(const char* file, int line, const std::string& message) {
    throw std::invalid_argument(located(file, line, message));
}

} // namespace vnt::detail
