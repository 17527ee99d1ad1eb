#pragma once
// A render engine for tests that draws nothing and records everything: parameter lists with their
// slots (scalars, then array elements) and the last value of each slot, textures with their uploads,
// dynamic-vertex uploads, builds and draws. It keeps the two phases of the real engine (structural
// calls honoured until build, ignored after it) and refuses, as engine errors (std::logic_error), a
// list, slot index, texture or mesh it did not record and dynamic vertices of the wrong size. Meshes
// are created through create_mesh or registered by the test with add_mesh; shaders and passes keep
// their descriptions. One thread.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vnt/scene/internal/render/render_engine.hpp"

namespace vnt::test {

class recording_render_engine : public render_engine {
public:
    struct slot {
        std::string name; // empty for array elements
        parameter_type type;
        std::array<float, 16> value{};
        int writes = 0; // set_parameter calls that reached the slot
    };
    struct list {
        params_list_desc desc; // as created
        std::vector<slot> scalars;
        std::vector<slot> elements;
        std::size_t slot_count() const { return scalars.size() + elements.size(); }
        const slot& at(std::size_t index) const {
            return index < scalars.size() ? scalars[index] : elements[index - scalars.size()];
        }
    };
    struct texture_upload {
        uint64_t texture;
        uint32_t width, height;
        interfaces::pixel_format_type format;
        std::vector<unsigned char> bytes;
        bool is_ktx = false;
        bool mipmaps = false;
        uint32_t filtering = 0;
        bool tiling = false;
    };
    struct vertex_upload {
        uint64_t mesh;
        std::vector<unsigned char> bytes;
    };
    struct shader {
        shader_desc desc; // as created, with the structural calls before the build applied
        std::vector<std::pair<uint32_t, uint64_t>> bindings; // set_sampler_texture calls, in order
    };
    struct mesh {
        std::string name;
        std::size_t dynamic_size = 0;
        std::size_t sub_geometries = 0;
        int updates = 0;
        // The last description created or updated: its ranges, index type and sizes in bytes.
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        uint32_t index_type = 0;
        std::size_t vertex_bytes = 0;
        std::size_t index_bytes = 0;
        std::vector<attribute_desc> static_attributes;
    };

    explicit recording_render_engine(size fx = {640, 480}, size surface = {640, 480},
                                     interfaces::render_backend_type backend = interfaces::render_backend_type::opengl)
        : m_fx(fx), m_surface(surface), m_backend(backend) {}

    uint64_t create_params_list(const params_list_desc& desc) override;
    void add_parameter(uint64_t list, const params_list_desc::parameter& parameter, bool is_array_element) override;
    void remove_parameter(uint64_t list, uint32_t index) override;
    void set_parameter(uint64_t list, uint32_t index, const float* value) override;
    uint64_t create_texture(const texture_desc& desc) override;
    void update_texture(uint64_t texture, const texture_desc& desc) override;
    void release_texture(uint64_t texture) override;
    void set_external_texture(uint64_t texture, uint32_t native_name) override;
    void update_streamed_texture(uint64_t texture, const texture_desc& desc) override;
    uint64_t create_shader(const shader_desc& desc) override;
    void update_shader(uint64_t shader, const shader_desc& desc) override;
    void set_shader_sources(uint64_t shader, const shader_desc::sources_type& sources) override;
    std::pair<std::string, std::string> get_shader_sources(uint64_t shader) const override;
    void add_shader_sampler(uint64_t shader, const sampler_desc& sampler) override;
    void remove_shader_sampler(uint64_t shader, uint32_t sampler) override;
    void set_sampler_texture(uint64_t shader, uint32_t sampler, uint64_t texture) override;
    void set_shader_state(uint64_t shader, const interfaces::state& state) override;
    void set_shader_topology(uint64_t shader, uint32_t topology) override;
    uint64_t create_pass(const render_pass_desc& desc) override;
    void add_pass_attachment(uint64_t pass, bool is_color, const pass_attachment_desc& desc) override;
    void remove_pass_attachment(uint64_t pass, uint32_t index, bool is_color) override;
    void update_pass_attachment(uint64_t pass, uint32_t index, bool is_color,
                                const pass_attachment_desc& desc) override;
    void set_pass_extent(uint64_t pass, uint32_t width, uint32_t height, uint32_t samples, float scale) override;
    uint64_t create_mesh(const mesh_descriptor& desc) override;
    void update_mesh(uint64_t mesh, const mesh_descriptor& desc) override;
    void update_dynamic_vertices(uint64_t mesh, const data_t& data) override;
    size get_fx_size() const override { return m_fx; }
    size get_surface_size() const override { return m_surface; }
    void resize_surface(uint32_t width, uint32_t height) override { m_surface = {width, height}; }
    void resize_fx(uint32_t width, uint32_t height) override { m_fx = {width, height}; }
    interfaces::render_backend_type get_backend_type() const override { return m_backend; }
    uintptr_t get_gpu_native_handle() const override { return 0; }
    bool is_built() const override { return m_built; }
    void build(const scene& scene) override;
    void draw(const scene& scene) override { ++m_draws; }
    // Fills the buffer with zero bytes (fx size x 4).
    interfaces::pixel_format draw_to_buffer(const scene& scene, uint8_t* buffer) override;
    void blit_to_current_framebuffer(uint32_t, uint32_t) override {}
    interfaces::pixel_format read_pixels(data_t& data) override;

    // A mesh whose dynamic vertex data has `dynamic_size` bytes; returns its handle.
    uint64_t add_mesh(std::size_t dynamic_size);
    void set_fx_size(size fx) { m_fx = fx; }
    // Enters the built phase without a scene, for tests of the objects that use the engine.
    void mark_built() { m_built = true; }

    const std::vector<list>& lists() const { return m_lists; }
    // The list created under the name (the last one of that name); an engine error when none was.
    const list& find_list(const std::string& name) const;
    uint64_t find_list_handler(const std::string& name) const;
    // The 16 floats of slot `index` of the named list.
    const std::array<float, 16>& value(const std::string& name, std::size_t index) const;
    const std::vector<texture_upload>& texture_uploads() const { return m_texture_uploads; }
    const std::vector<vertex_upload>& vertex_uploads() const { return m_vertex_uploads; }
    const std::vector<shader>& shaders() const { return m_shaders; }
    const std::vector<render_pass_desc>& passes() const { return m_passes; }
    const std::vector<mesh>& meshes() const { return m_mesh_records; }
    std::size_t live_textures() const;
    int builds() const { return m_builds; }
    int draws() const { return m_draws; }
    int ignored_calls() const { return m_ignored; }

private:
    static void record_description(mesh& record, const mesh_descriptor& desc);
    list& checked_list(uint64_t handler);
    shader& checked_shader(uint64_t handler);

    size m_fx;
    size m_surface;
    interfaces::render_backend_type m_backend;
    bool m_built = false;
    std::vector<list> m_lists;
    std::vector<bool> m_textures;      // live flags by handler
    std::vector<std::size_t> m_meshes; // dynamic sizes, by handler
    std::vector<mesh> m_mesh_records;  // by handler; empty names for meshes added by the test
    std::vector<shader> m_shaders;
    std::vector<render_pass_desc> m_passes;
    std::vector<texture_upload> m_texture_uploads;
    std::vector<vertex_upload> m_vertex_uploads;
    int m_builds = 0;
    int m_draws = 0;
    int m_ignored = 0;
};

} // namespace vnt::test
