#pragma once
// A check whose error text is given rather than taken from the condition: a failed check raises the
// engine's logic error "At <file>:<line>. <text>" (printed to standard error, std::logic_error).
#include <stdexcept>

#include "vnt/utils/error.hpp"

#define VNT_CHECK_TEXT(condition, text)                                                                                \
    do {                                                                                                               \
        if (!(condition)) ::vnt::detail::raise_as<std::logic_error>(__FILE__, __LINE__, (text));                       \
    } while (false)
