/*
 * Packs an effect's parameter values into a CPU copy and sends it to a GL uniform buffer in one
 * transfer. The constructor fixes each entry's offset and the block's size, update() changes the
 * copy alone, and upload_and_bind() must follow before draws see the new values.
 */
#include <fxr/fxr_gl/ubo.hpp>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vnt::fxr {

gl_uniform_buffer::gl_uniform_buffer(const std::vector<::fxr::parameter_info>& parameters) {
    std::uint32_t offset = 0;
    info_.reserve(parameters.size());
    for (const auto& parameter : parameters) {
        const std::uint32_t size = ::fxr::parameter_size(parameter.type_);
        info_.push_back({offset, size});
        offset += size;
    }
    GLint alignment = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    const std::uint32_t unit = static_cast<std::uint32_t>(std::max(alignment, 1));
    // Rounds up to whole units: 260 bytes with a unit of 256 give (260 + 255) / 256 = 2 units, 512
    // bytes. An empty list still gets one unit.
    const std::uint32_t total = std::max<std::uint32_t>((offset + unit - 1) / unit, 1) * unit;
    buf_data_.assign(total, 0);

    glGenBuffers(1, m_buffer.gen_address());
    glBindBuffer(GL_UNIFORM_BUFFER, m_buffer.get());
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(total), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

bool gl_uniform_buffer::update(std::uint32_t idx, const void* value) {
    // The index test comes first, so info_[idx] is not touched when idx is out of range.
    const bool fits = idx < info_.size() && info_[idx].offset_ + info_[idx].size_ <= buf_data_.size();
    if (!fits) return false;
    if (info_[idx].size_ != 0) std::memcpy(buf_data_.data() + info_[idx].offset_, value, info_[idx].size_);
    return true;
}

void gl_uniform_buffer::upload_and_bind() {
    const auto size = static_cast<GLsizeiptr>(buf_data_.size());
    glBindBuffer(GL_UNIFORM_BUFFER, m_buffer.get());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, size, buf_data_.data());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glBindBufferRange(GL_UNIFORM_BUFFER, 0, m_buffer.get(), 0, size);
}

} // namespace vnt::fxr
