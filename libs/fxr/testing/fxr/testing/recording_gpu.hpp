#pragma once
// A test double of the GPU device: an fx_gpu that keeps every call in order, with its numeric
// arguments and copies of the bytes it was handed, and makes no GL call. For encoder and scene
// tests that check what reaches the device without a GL context. read_pixels and execute_and_read
// fill the buffer (frame width x height x 4 bytes, the size given to the constructor or to resize)
// with the byte `fill`. Single-threaded.
#include <cstdint>
#include <vector>

#include <fxr/fx_gpu.hpp>

namespace vnt::fxr {

class recording_gpu final : public fx_gpu {
public:
    enum class op {
        resize,
        set_external_texture,
        update_texture,
        update_streamed_texture,
        load_ktx_texture,
        update_dynamic_vertices,
        upload_mesh_buffers,
        set_index_range,
        update_uniform_block,
        set_sampler_texture,
        execute,
        execute_and_read,
        blit_to_framebuffer,
        read_pixels,
    };

    // One call: `args` holds the numeric arguments in declaration order (format, mask and flag as
    // numbers); `bytes` the data handed over where its size is known (vertex bytes then index bytes
    // for upload_mesh_buffers); `commands` the list of execute and execute_and_read.
    struct call {
        op kind;
        std::vector<std::uint64_t> args;
        std::vector<std::uint8_t> bytes;
        std::vector<::fxr::render_command> commands;
    };

    // `resources` gives the sizes of the pointers handed without one (dynamic_vb_size_ of a vertex
    // source, the type size of a parameter); nothing else of it is kept.
    explicit recording_gpu(std::uint32_t width, std::uint32_t height, const ::fxr::resources& resources = {});

    const std::vector<call>& calls() const { return m_calls; }
    void clear() { m_calls.clear(); }
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::uint8_t fill = 0;

    void resize(std::uint32_t width, std::uint32_t height) override;
    void set_external_texture(std::uint32_t texture, std::uint32_t native_name) override;
    void update_texture(std::uint32_t texture, ::fxr::attachment_format format, std::uint32_t width,
                        std::uint32_t height, std::uint32_t depth, std::uint32_t row_pitch,
                        const void* texels) override;
    // Keeps the bytes: rows of row_pitch (or width x 4) bytes.
    void update_streamed_texture(std::uint32_t texture, ::fxr::attachment_format format, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t row_pitch, std::uint32_t filtering,
                                 const void* texels) override;
    void load_ktx_texture(std::uint32_t texture, const std::uint8_t* file, std::uint32_t size) override;
    void update_dynamic_vertices(std::uint32_t vertex_source, const void* data) override;
    void upload_mesh_buffers(std::uint32_t vertex_source, const void* vertex_data, std::uint32_t vertex_bytes,
                             std::uint32_t index_source, const void* index_data, std::uint32_t index_bytes,
                             std::uint32_t index_size) override;
    void set_index_range(std::uint32_t drawable, std::uint32_t count, std::uint32_t first,
                         std::uint32_t index_size) override;
    void update_uniform_block(std::uint32_t parameter, const void* value) override;
    void set_sampler_texture(std::uint32_t shader, std::uint32_t sampler, std::uint32_t texture) override;
    void execute(std::uint32_t width, std::uint32_t height, const std::vector<::fxr::render_command>& commands,
                 std::uint64_t mask, bool flag) override;
    int execute_and_read(const std::vector<::fxr::render_command>& commands, std::uint64_t mask,
                         std::uint8_t* rgba) override;
    void blit_to_framebuffer(std::uint32_t native_framebuffer, std::uint32_t width, std::uint32_t height) override;
    int read_pixels(std::uint8_t* rgba) override;
    std::uintptr_t native_handle() override { return 0; }
    std::uint32_t current_framebuffer() override { return 0; }
    void end_host_frame() override {}

private:
    call& record(op kind, std::vector<std::uint64_t> args);

    std::uint32_t m_width;
    std::uint32_t m_height;
    std::vector<std::uint32_t> m_dynamic_sizes;
    std::vector<std::uint32_t> m_parameter_sizes;
    std::vector<call> m_calls;
};

} // namespace vnt::fxr
