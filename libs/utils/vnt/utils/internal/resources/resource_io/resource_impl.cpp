/*
 * Reads and writes files, whole or through a stream. The base class builds whole reads and writes
 * on reader() and writer(); the template replaces the whole read with descriptor calls, so that
 * the file whose type and size were checked is the very file that is read. Opening can be confined
 * to a folder by walking down from it one name at a time.
 */
#include "vnt/utils/internal/resources/resource_io/resource_impl.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "vnt/utils/error.hpp"
#include "vnt/utils/path.hpp"

namespace vnt {
namespace {

// Closes a descriptor when it goes out of scope.
struct descriptor {
    int fd = -1;
    // Takes ownership of `value`. A negative value means nothing to close, so the result of a
    // failed open can be wrapped before it is tested.
    explicit descriptor(int value) : fd(value) {}
    ~descriptor() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same number twice, perhaps after another open had reused it.
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    void reset(int value) {
        if (fd >= 0) ::close(fd);
        fd = value;
    }
};

[[noreturn]] void cannot_open(const std::string& path, const char* why) {
    VNT_THROW("The file cannot be opened: " + path + " (" + why + ")");
}

std::string real_path(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    // With a null buffer realpath allocates the text, which is copied and freed below. It fails
    // when any part of the path is missing.
    if (!real) cannot_open(path, std::strerror(errno));
    std::string text(real);
    std::free(real);
    return text;
}

constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// `path` opened for reading without waiting (a FIFO with no writer opens at once): when `folder`
// is not empty, by walking the file's real path from the folder's descriptor, each step refusing a
// link, so what is opened is what was checked to lie inside the folder.
int open_for_reading(const std::string& path, const std::string& folder) {
    if (folder.empty()) {
        const int fd = ::open(path.c_str(), read_flags);
        if (fd < 0) cannot_open(path, std::strerror(errno));
        return fd;
    }
    const std::string real_folder = real_path(folder);
    const std::string real_file = real_path(path);
    // With the folder "/data/fx", "/data/fx/a.png" passes, "/data/fx2/a.png" fails on the
    // character after the prefix, and the folder itself fails on its length. The root has its own
    // case because its text already ends in a slash.
    if (real_file.size() <= real_folder.size() + 1 || real_file.compare(0, real_folder.size(), real_folder) != 0 ||
        (real_folder != "/" && real_file[real_folder.size()] != '/'))
        cannot_open(path, "it lies outside its folder");
    // O_PATH gives a handle that serves as a base for openat without needing read permission on
    // the folder.
    descriptor at(::open(real_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.fd < 0) cannot_open(path, std::strerror(errno));
    // Index of the first name below the folder: 9 for "/data/fx", just past the slash at 8.
    std::size_t from = real_folder == "/" ? 1 : real_folder.size() + 1;
    for (;;) {
        const std::size_t slash = real_file.find('/', from);
        const std::string step = real_file.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (slash == std::string::npos) {
            const int fd = ::openat(at.fd, step.c_str(), read_flags | O_NOFOLLOW);
            if (fd < 0) cannot_open(path, errno == ELOOP ? "a link was put in its place" : std::strerror(errno));
            return fd;
        }
        // O_PATH with O_NOFOLLOW alone would open a link itself; O_DIRECTORY turns that into an
        // error.
        const int next = ::openat(at.fd, step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            cannot_open(path, errno == ENOTDIR || errno == ELOOP ? "a link was put in its path" : std::strerror(errno));
        // The folder just opened becomes the base of the next step, and the previous descriptor is
        // closed.
        at.reset(next);
        from = slash + 1;
    }
}

// The size of the regular file open at `fd`; FIFOs, devices, sockets and folders are refused.
std::uint64_t regular_size(int fd, const std::string& path) {
    struct stat status {};
    // Asks the open descriptor rather than the path, so a rename in between cannot change which
    // file is judged.
    if (::fstat(fd, &status) != 0) cannot_open(path, std::strerror(errno));
    if (S_ISDIR(status.st_mode)) VNT_THROW("The file cannot be opened: " + path);
    if (!S_ISREG(status.st_mode)) cannot_open(path, "not a regular file");
    return static_cast<std::uint64_t>(status.st_size);
}

} // namespace

resource::~resource() = default;

std::vector<uint8_t> resource::read_all(const read_bounds& bounds) {
    std::istream& in = reader();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg returns -1 on a failed stream, so one that cannot seek ends here.
    if (size < 0) {
        const std::string name = path();
        close();
        VNT_THROW("The file cannot be read: " + name);
    }
    const std::size_t limit = engine_limits::current().max_file_bytes(bounds.kind);
    if (static_cast<std::uint64_t>(size) > limit) {
        const std::string name = path();
        close();
        VNT_THROW(engine_limits::too_large(bounds.kind, name, static_cast<std::uint64_t>(size), limit));
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0, std::ios::beg);
    std::size_t done = 0;
    // A short read sets the stream's fail state and ends the loop; gcount still reports the bytes
    // that did arrive.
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
std::vector<uint8_t> resource_impl<Stream>::read_all(const read_bounds& bounds) {
    // This read uses its own descriptor and leaves m_stream alone, but it is refused while a
    // stream is open.
    if (is_open()) VNT_THROW("Resource already opened");
    const descriptor file(open_for_reading(m_path, bounds.folder));
    const std::uint64_t size = regular_size(file.fd, m_path);
    const std::size_t limit = engine_limits::current().max_file_bytes(bounds.kind);
    if (size > limit) VNT_THROW(engine_limits::too_large(bounds.kind, m_path, size, limit));
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, std::min(bytes.size() - done, std::size_t(SSIZE_MAX)));
        if (n < 0 && errno == EINTR) continue;
        // A count of 0 means that the file became shorter after its size was taken.
        if (n <= 0) VNT_THROW("The file cannot be read: " + m_path);
        done += static_cast<std::size_t>(n);
    }
    return bytes;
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
    // `stream` refers to m_stream, which is_open() examines below. After a failed open the closed
    // stream stays there, is_open() is false, and a later call may try again.
    stream = std::make_unique<S>();
    const auto file = utf8_to_path(path);
    // A folder opens as a stream on Linux but has no content to read.
    std::error_code ec;
    // A stream read waits on a FIFO's writer for good: only a regular file is opened for reading.
    if (!(mode & std::ios::out)) {
        // The probe only checks the file type and is closed at once. If it cannot open the file,
        // the stream open below is left to report that.
        const descriptor probe(::open(path.c_str(), read_flags));
        if (probe.fd >= 0) regular_size(probe.fd, path);
    }
    if (!std::filesystem::is_directory(file, ec)) stream->open(file, mode | std::ios::binary);
    if (!is_open()) VNT_THROW("The file cannot be opened: " + path);
}

// The member templates are defined in this file alone, so each Stream type in use must be
// instantiated here to satisfy the header's extern declaration.
template class resource_impl<std::fstream>;

} // namespace vnt
