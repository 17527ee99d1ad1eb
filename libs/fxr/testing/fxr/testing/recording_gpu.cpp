/*
 * Each device call becomes one record appended to a list that a test can read back, and nothing is
 * drawn. The overrides hand their numbers to one helper, which returns the new record so that the
 * caller can attach bytes or commands to it. Where a pointer arrives without its size, the length
 * comes from tables filled once by the constructor or from the picture's dimensions. The stored
 * frame size sets how many bytes the two reading calls fill.
 */
#include <fxr/testing/recording_gpu.hpp>

#include <cstring>
#include <utility>

namespace vnt::fxr {

namespace {
// Null data gives an empty vector even with a nonzero size, so a record's size argument can exceed
// the bytes it holds.
std::vector<std::uint8_t> copy_of(const void* data, std::size_t size) {
    if (data == nullptr || size == 0) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return {bytes, bytes + size};
}
} // namespace

recording_gpu::recording_gpu(std::uint32_t width, std::uint32_t height, const ::fxr::resources& resources)
    : m_width(width), m_height(height) {
    // Entry i belongs to vertex source i, so sources without a dynamic buffer still push their 0
    // to keep the indices aligned.
    for (const auto& source : resources.vertex_sources_) m_dynamic_sizes.push_back(source.dynamic_vb_size_);
    for (const auto& parameter : resources.parameters_)
        m_parameter_sizes.push_back(::fxr::parameter_size(parameter.type_));
}

// The returned reference lasts only until the next call is recorded or the list is cleared, since
// growing the vector may move its elements; callers fill it at once.
recording_gpu::call& recording_gpu::record(op kind, std::vector<std::uint64_t> args) {
    m_calls.push_back({kind, std::move(args), {}, {}});
    return m_calls.back();
}

void recording_gpu::resize(std::uint32_t width, std::uint32_t height) {
    m_width = width;
    m_height = height;
    record(op::resize, {width, height});
}

void recording_gpu::set_external_texture(std::uint32_t texture, std::uint32_t native_name) {
    record(op::set_external_texture, {texture, native_name});
}

// The texel pointer is ignored, so this record's bytes stay empty.
void recording_gpu::update_texture(std::uint32_t texture, ::fxr::attachment_format format, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t depth, std::uint32_t row_pitch, const void*) {
    record(op::update_texture, {texture, static_cast<std::uint32_t>(format), width, height, depth, row_pitch});
}

void recording_gpu::update_streamed_texture(std::uint32_t texture, ::fxr::attachment_format format, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t row_pitch, std::uint32_t filtering,
                                            const void* texels) {
    const std::size_t row = row_pitch != 0 ? row_pitch : std::size_t{width} * 4;
    // The last row counts without its padding, because the caller's buffer may end there: width 3,
    // height 2, pitch 16 gives 16 + 12 = 28 bytes. Height 0 is handled apart, as height - 1 would
    // wrap around.
    const std::size_t size = height == 0 ? 0 : row * (height - 1) + std::size_t{width} * 4;
    record(op::update_streamed_texture,
           {texture, static_cast<std::uint32_t>(format), width, height, row_pitch, filtering})
        .bytes = copy_of(texels, size);
}

void recording_gpu::load_ktx_texture(std::uint32_t texture, const std::uint8_t* file, std::uint32_t size) {
    record(op::load_ktx_texture, {texture, size}).bytes = copy_of(file, size);
}

void recording_gpu::update_dynamic_vertices(std::uint32_t vertex_source, const void* data) {
    // An index past the table gives size 0: the call is still recorded, but its data is not read.
    const std::size_t size = vertex_source < m_dynamic_sizes.size() ? m_dynamic_sizes[vertex_source] : 0;
    record(op::update_dynamic_vertices, {vertex_source}).bytes = copy_of(data, size);
}

void recording_gpu::upload_mesh_buffers(std::uint32_t vertex_source, const void* vertex_data,
                                        std::uint32_t vertex_bytes, std::uint32_t index_source, const void* index_data,
                                        std::uint32_t index_bytes, std::uint32_t index_size) {
    auto& c = record(op::upload_mesh_buffers, {vertex_source, vertex_bytes, index_source, index_bytes, index_size});
    // Index bytes follow directly, so they start at args[1] when vertex data was given and at 0
    // when it was null.
    c.bytes = copy_of(vertex_data, vertex_bytes);
    const auto indices = copy_of(index_data, index_bytes);
    c.bytes.insert(c.bytes.end(), indices.begin(), indices.end());
}

void recording_gpu::set_index_range(std::uint32_t drawable, std::uint32_t count, std::uint32_t first,
                                    std::uint32_t index_size) {
    record(op::set_index_range, {drawable, count, first, index_size});
}

void recording_gpu::update_uniform_block(std::uint32_t parameter, const void* value) {
    const std::size_t size = parameter < m_parameter_sizes.size() ? m_parameter_sizes[parameter] : 0;
    record(op::update_uniform_block, {parameter}).bytes = copy_of(value, size);
}

void recording_gpu::set_sampler_texture(std::uint32_t shader, std::uint32_t sampler, std::uint32_t texture) {
    record(op::set_sampler_texture, {shader, sampler, texture});
}

void recording_gpu::execute(std::uint32_t width, std::uint32_t height,
                            const std::vector<::fxr::render_command>& commands, std::uint64_t mask, bool flag) {
    // The width and height are only recorded; the stored frame size stays as it was.
    record(op::execute, {width, height, mask, flag ? 1u : 0u}).commands = commands;
}

int recording_gpu::execute_and_read(const std::vector<::fxr::render_command>& commands, std::uint64_t mask,
                                    std::uint8_t* rgba) {
    record(op::execute_and_read, {mask}).commands = commands;
    // The buffer must hold the whole frame, for example 32 bytes at 4 x 2. Widening to size_t
    // first keeps the product out of 32-bit arithmetic.
    std::memset(rgba, fill, std::size_t{m_width} * m_height * 4);
    return 1;
}

void recording_gpu::blit_to_framebuffer(std::uint32_t native_framebuffer, std::uint32_t width, std::uint32_t height) {
    record(op::blit_to_framebuffer, {native_framebuffer, width, height});
}

int recording_gpu::read_pixels(std::uint8_t* rgba) {
    record(op::read_pixels, {});
    std::memset(rgba, fill, std::size_t{m_width} * m_height * 4);
    return 1;
}

} // namespace vnt::fxr
