#include "vnt/utils/internal/resources/resource_io/resource_impl.hpp"

#include <filesystem>
#include <system_error>

#include "vnt/utils/error.hpp"
#include "vnt/utils/path.hpp"

namespace vnt {

resource::~resource() = default;

std::vector<uint8_t> resource::read_all() {
    std::istream& in = reader();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) {
        const std::string name = path();
        close();
        VNT_THROW("The file cannot be read: " + name);
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0, std::ios::beg);
    std::size_t done = 0;
    while (done < bytes.size() && in) {
        in.read(reinterpret_cast<char*>(bytes.data() + done), static_cast<std::streamsize>(bytes.size() - done));
        done += static_cast<std::size_t>(in.gcount());
    }
    close();
    if (done != bytes.size()) VNT_THROW("The file cannot be read: " + path());
    return bytes;
}

void resource::write_all(const std::vector<uint8_t>& bytes) {
    std::ostream& out = writer();
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    close();
}

template <typename Stream>
std::istream& resource_impl<Stream>::reader() {
    if (is_open()) VNT_THROW("Resource already opened");
    open(m_stream, m_path, std::ios::in);
    return *m_stream;
}

template <typename Stream>
std::ostream& resource_impl<Stream>::writer() {
    if (is_open()) VNT_THROW("Resource already opened");
    open(m_stream, m_path, std::ios::out | std::ios::trunc);
    return *m_stream;
}

template <typename Stream>
template <typename S>
void resource_impl<Stream>::open(std::unique_ptr<S>& stream, const std::string& path, std::ios_base::openmode mode) {
    stream = std::make_unique<S>();
    const auto file = utf8_to_path(path);
    // A folder opens as a stream on Linux but has no content to read.
    std::error_code ec;
    if (!std::filesystem::is_directory(file, ec)) stream->open(file, mode | std::ios::binary);
    if (!is_open()) VNT_THROW("The file cannot be opened: " + path);
}

template class resource_impl<std::fstream>;

} // namespace vnt
