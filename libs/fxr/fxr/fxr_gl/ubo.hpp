#pragma once
// The single uniform block of an effect: a CPU image of the whole block that parameter updates
// write into, uploaded whole once per executed frame and bound to uniform-buffer binding point 0
// (the default binding of the one block the programs declare). The layout is fixed at construction:
// each parameter takes its type's size (0 for an unknown type), one after another, and the buffer is
// rounded up to GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, never less than one unit. GL thread only.
#include <cstdint>
#include <vector>

#include <fxr/resources.hpp>
#include <fxr/fxr_gl/glraii.hpp>

namespace vnt::fxr {

class gl_uniform_buffer {
public:
    struct entry {
        std::uint32_t offset_;
        std::uint32_t size_;
    };

    explicit gl_uniform_buffer(const std::vector<::fxr::parameter_info>& parameters);

    // Copies the parameter's size in bytes from value; returns false (copying nothing) when idx is
    // beyond the list or the entry does not fit the block.
    bool update(std::uint32_t idx, const void* value);
    // Uploads the whole block and binds it to uniform-buffer binding point 0.
    void upload_and_bind();

    const std::vector<entry>& info() const { return info_; }
    const std::vector<std::uint8_t>& data() const { return buf_data_; }
    GLuint buffer() const { return m_buffer.get(); }

private:
    gl_buffer_handle m_buffer;
    std::vector<entry> info_;
    std::vector<std::uint8_t> buf_data_;
};

} // namespace vnt::fxr
