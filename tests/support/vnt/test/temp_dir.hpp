#pragma once
#include <filesystem>
#include <string>

namespace vnt::test {

// A fresh folder under the system temporary folder, removed with everything in it on destruction.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    // Writes a file (creating its folders) and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& contents) const;

private:
    std::filesystem::path m_path;
};

std::string read_file(const std::filesystem::path& path);

} // namespace vnt::test
