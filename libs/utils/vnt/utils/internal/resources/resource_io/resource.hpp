#pragma once
// The stream interface over one file: open for reading or writing, close, or read or write the
// whole content in one call. A resource serves one reader or one writer at a time.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "vnt/utils/engine_limits.hpp"

namespace vnt {

// What one whole read may take: at most the limit of `kind` (engine_limits::max_file_bytes), and,
// when `folder` is not empty, a file inside that folder opened by walking from the folder's
// descriptor without following any link, so a link swapped in after the lookup is refused.
struct read_bounds {
    file_kind kind = file_kind::other;
    std::string folder;
};

class resource {
public:
    virtual ~resource();
    // Opens the file and returns the stream positioned at its start.
    virtual std::istream& reader() = 0;
    // Opens the file for writing (truncating or creating it).
    virtual std::ostream& writer() = 0;
    virtual std::string path() = 0;
    virtual bool is_open() const = 0;
    virtual void close() = 0;
    // The whole content, read from the start; the resource is closed afterwards. A file that ends
    // before its size was read fails rather than returning a zero-filled tail; a file larger than
    // its kind's limit, or one that is not a regular file (a FIFO, a device, a socket), is refused
    // before anything is read, without waiting for a writer.
    std::vector<uint8_t> read_all() { return read_all(read_bounds{}); }
    virtual std::vector<uint8_t> read_all(const read_bounds& bounds);
    virtual void write_all(const std::vector<uint8_t>& bytes);
};

} // namespace vnt
