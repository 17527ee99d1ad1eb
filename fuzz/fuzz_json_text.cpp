// Checks the engine's JSON nesting scan against nlohmann's own parse (comments ignored, as
// config.json is read): the scan never gives less than the nesting the parser opens (so no text
// nested deeper than the limit slips past it), exactly that for accepted texts without a NUL, and
// the shared parse accepts or refuses a text by the scanned depth alone. Texts the parser refuses must still be scanned without
// an over-read. A difference, a crash or a sanitizer report is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "vnt/utils/json_text.hpp"

namespace {

// The nesting of a parsed value, without recursion.
int depth_of(const nlohmann::json& root) {
    int deepest = 0;
    std::vector<std::pair<const nlohmann::json*, int>> open{{&root, 0}};
    while (!open.empty()) {
        const auto [value, above] = open.back();
        open.pop_back();
        if (!value->is_structured()) continue;
        const int here = above + 1;
        if (here > deepest) deepest = here;
        for (const auto& child : *value) open.push_back({&child, here});
    }
    return deepest;
}

// Counts containers as the parser opens them and stops it past the limit, so fuzzed text never
// builds a deep value.
struct depth_probe : nlohmann::json_sax<nlohmann::json> {
    int depth = 0, deepest = 0;
    bool open() {
        deepest = std::max(deepest, ++depth);
        return deepest <= 2 * vnt::json_text::max_nesting;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int scanned = vnt::json_text::nesting_depth(text, 1 << 30);
    depth_probe probe;
    const bool valid = nlohmann::json::sax_parse(text, &probe, nlohmann::json::input_format_t::json, true, true);
    // The scan never sees less than the parser opened, so nothing deeper than the limit reaches a
    // recursive step. It may see more: the parser ends the text at a NUL, the scan goes on.
    if (scanned < probe.deepest) std::abort();
    if (!valid) return 0;
    if (text.find('\0') == std::string_view::npos && scanned != probe.deepest) std::abort();
    try {
        const auto parsed = vnt::json_text::parse(text, "input", true);
        // A repeated key keeps its last value: the value may be shallower than the text.
        if (scanned > vnt::json_text::max_nesting || depth_of(parsed) > probe.deepest) std::abort();
    } catch (const nlohmann::json::exception&) {
        std::abort(); // the parser accepted the same text above
    } catch (const std::runtime_error&) {
        if (scanned <= vnt::json_text::max_nesting) std::abort();
    }
    return 0;
}
