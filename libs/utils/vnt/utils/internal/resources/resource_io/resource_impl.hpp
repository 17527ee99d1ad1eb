#pragma once
// A resource over a file of the file system, opened through a stream of type Stream (the engine
// uses std::fstream).
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <fstream>
#include <ios>
#include <memory>
#include <string>

#include "vnt/utils/internal/resources/resource_io/resource.hpp"

namespace vnt {

template <typename Stream>
class resource_impl : public resource {
public:
    explicit resource_impl(std::string path) : m_path(std::move(path)) {}
    ~resource_impl() override { close(); }

    using resource::read_all;
    std::vector<uint8_t> read_all(const read_bounds& bounds) override;
    std::istream& reader() override;
    std::ostream& writer() override;
    std::string path() override { return m_path; }
    bool is_open() const override { return m_stream && m_stream->is_open(); }
    void close() override {
        if (m_stream) {
            m_stream->close();
            m_stream.reset();
        }
    }

protected:
    template <typename S>
    void open(std::unique_ptr<S>& stream, const std::string& path, std::ios_base::openmode mode);

private:
    std::unique_ptr<Stream> m_stream;
    std::string m_path;
};

extern template class resource_impl<std::fstream>;

} // namespace vnt
