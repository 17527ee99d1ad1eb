/*
 * Either compares a byte buffer with a file's contents or writes it out, reporting a mismatch or
 * failed write on stderr.
 */
#include "vnt/tflite/testing/model_file.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace vnt::tfl::test {

int write_or_check_model(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, bool check,
                         const std::string& tool) {
    if (check) {
        std::ifstream f(path, std::ios::binary);
        const std::vector<std::uint8_t> have{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        // The open test stops an unreadable file, which reads as empty, from matching an empty
        // `bytes`.
        if (f.is_open() && have == bytes) return 0;
        std::fprintf(stderr, "%s differs from what %s writes\n", path.c_str(), tool.c_str());
        return 1;
    }
    // Errors are dropped here: a folder that cannot be made shows up as a failed open below.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}

} // namespace vnt::tfl::test
