/*
 * Takes the scene's resource calls and sends them to one of two places, depending on m_built.
 * Before build they edit the builders' records, and parameter values and sampler textures are
 * cached because no device exists to take them. build finalizes the records, makes the device from
 * them, then replays both caches. Afterwards content updates go straight to the device, most
 * structural edits are ignored, and the sizes kept in m_counts separate resources the device knows
 * from ones created too late. Each frame encodes commands, uploads the data that encoding made,
 * and executes.
 */
#include "vnt/scene/internal/render/fxr_renderer/fxr_render_engine.hpp"

#include <algorithm>
#include <cstring>

#include <fxr/float_to_half.hpp>
#include <fxr/resources.hpp>

#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/meshes/mesh_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/parameters/parameters_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/passes/passes_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/render_commands_encoder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/textures/textures_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/misc/types_casts.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/gl/context_info.hpp"

namespace vnt {

namespace {

// Bytes of one texel of raw contents; RGBA32F counts its source floats.
uint32_t texel_bytes(interfaces::pixel_format_type format) {
    // Formats without a case take 4 bytes, except the one with the value 2, which takes 3.
    switch (format) {
    case interfaces::pixel_format_type::R8:
        return 1;
    case interfaces::pixel_format_type::RG8:
    case interfaces::pixel_format_type::R16F:
    case interfaces::pixel_format_type::DEPTH16:
        return 2;
    case interfaces::pixel_format_type::RGBA16F:
        return 8;
    case interfaces::pixel_format_type::RGBA32F:
        return 16;
    default:
        return int32_t(format) == 2 ? 3 : 4;
    }
}

// The bytes raw contents of the description's size and row stride reach over.
uint64_t bytes_needed(const texture_desc& desc) {
    // The last row needs only its texels, not a full stride. R8 contents 3 wide and 2 high with a
    // stride of 4 need 4 * 1 + 3 = 7 bytes, not 8. A stride of 0 means tightly packed rows, a
    // depth of 0 counts as one slice, and a height of 0 needs nothing.
    const uint64_t row = uint64_t(desc.width) * texel_bytes(desc.format);
    const uint64_t stride = desc.row_stride != 0 ? desc.row_stride : row;
    const uint64_t rows = uint64_t(desc.height) * std::max(desc.depth, 1u);
    return rows == 0 ? 0 : stride * (rows - 1) + row;
}

// Logs a failure and throws it on unchanged, so the caller still has to handle it.
template <typename F>
void guarded(const logger& log, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        log.error("%s", e.what());
        throw;
    } catch (...) {
        log.error("UNKNOWN ERROR.");
        throw;
    }
}

} // namespace

fxr_render_engine::fxr_render_engine(size fx_size, size surface_size, interfaces::render_backend_type type)
    : logged_object("render_engine"), m_surface_size(surface_size), m_fx_size(fx_size), m_backend_type(type),
      m_assets_builder(type) {
    if (type == interfaces::render_backend_type::opengl) gl::context_info::instance();
}

fxr_render_engine::~fxr_render_engine() = default;

void fxr_render_engine::resize_surface(uint32_t width, uint32_t height) { m_surface_size = {width, height}; }

// A side of 0 is raised to 1. The device is resized first, so if that throws, m_fx_size keeps the
// size from before. Ahead of the build only the size is stored, and build creates the device with
// it.
void fxr_render_engine::resize_fx(uint32_t width, uint32_t height) {
    const size clamped{std::max(width, 1u), std::max(height, 1u)};
    if (m_backend) m_backend->resize(clamped.width, clamped.height);
    m_fx_size = clamped;
}

uintptr_t fxr_render_engine::get_gpu_native_handle() const { return m_backend ? m_backend->native_handle() : 0; }

void fxr_render_engine::warn_late(const std::string& name) const {
    m_logger.warning("%s created after the render resources were built; it is not drawn", name.c_str());
}

// Textures.

uint64_t fxr_render_engine::create_texture(const texture_desc& desc) {
    // After the build the builder still gives out a handler, so the caller can go on using it. It
    // lies past m_counts.textures, and the update calls below drop it for that reason.
    const uint64_t handler = m_assets_builder.get_backend_context().get_textures_builder()->create_texture(desc);
    if (m_built) warn_late(desc.name);
    return handler;
}

void fxr_render_engine::release_texture(uint64_t texture) {
    // Built textures keep their slots for as long as the engine lives, since the device addresses
    // them by position.
    if (m_built) return;
    m_assets_builder.get_backend_context().get_textures_builder()->release_texture(texture);
}

void fxr_render_engine::update_texture(uint64_t texture, const texture_desc& desc) {
    if (!m_built) {
        m_assets_builder.get_backend_context().get_textures_builder()->update_texture(texture, desc);
        return;
    }
    // A texture created after the build has no counterpart on the device, so its contents are
    // dropped without an error.
    if (texture >= m_counts.textures) return;
    upload_texture(texture, desc);
}

// Sends new contents to a built texture: a KTX file goes over whole, raw texels with their format,
// size and stride. RGBA32F is turned into half floats first. The caller has already checked that
// the handler is one the device knows.
void fxr_render_engine::upload_texture(uint64_t texture, const texture_desc& desc) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(desc.data.data.get());
    if (desc.is_ktx) {
        m_backend->load_ktx_texture(uint32_t(texture), bytes, uint32_t(desc.data.size));
        return;
    }
    if (desc.data.size == 0) return; // nothing to upload: the texture keeps its contents
    const uint64_t stride = desc.row_stride != 0 ? desc.row_stride : uint64_t(desc.width) * texel_bytes(desc.format);
    const uint64_t rows = uint64_t(desc.height) * std::max(desc.depth, 1u);
    // This has to come before the loop and the device call, which read as far as the size and
    // stride say without looking at the buffer's length.
    VNT_CHECK_MSG(desc.data.size >= bytes_needed(desc), "texture data is smaller than its size and row stride need");
    const void* texels = bytes;
    uint32_t row_stride = desc.row_stride;
    if (desc.format == interfaces::pixel_format_type::RGBA32F) {
        // Four floats per texel, so this counts values and not bytes.
        const uint64_t per_row = uint64_t(desc.width) * 4;
        const uint64_t n = per_row * rows;
        // The scratch buffer only grows and is reused by later uploads, so a texture updated every
        // frame does not allocate each time.
        if (m_half_capacity < n) {
            m_half_buffer = std::make_unique<uint16_t[]>(n);
            m_half_capacity = n;
        }
        for (uint64_t r = 0; r < rows; ++r) {
            // Source rows are a stride apart, the converted ones are packed. With a width of 2 and
            // a stride of 40 bytes, row 1 is read from byte 40, past 8 bytes of padding, and
            // written from element 8.
            const uint8_t* source = bytes + r * stride;
            for (uint64_t i = 0; i < per_row; ++i) {
                float value;
                // Copied by bytes because the source is a byte buffer and its stride need not be a
                // multiple of four, so a float read through a pointer could be misaligned.
                std::memcpy(&value, source + i * 4, 4);
                m_half_buffer[r * per_row + i] = float_to_half(value);
            }
        }
        texels = m_half_buffer.get();
        row_stride = 0; // the halves are packed
    }
    m_backend->update_texture(uint32_t(texture), scene_attachment_format_cast(desc.format), desc.width, desc.height,
                              desc.depth, row_stride, texels);
}

void fxr_render_engine::set_external_texture(uint64_t texture, uint32_t native_name) {
    // Unlike sampler textures, a native name given before the build is not remembered; the caller
    // has to set it again afterwards.
    if (!m_built || texture >= m_counts.textures) return;
    m_backend->set_external_texture(uint32_t(texture), native_name);
}

void fxr_render_engine::update_streamed_texture(uint64_t texture, const texture_desc& desc) {
    // Ahead of the build a streamed frame is dropped and not stored, and an empty one leaves the
    // texture as it is.
    if (!m_built || texture >= m_counts.textures || desc.data.size == 0) return;
    VNT_CHECK_MSG(desc.format == interfaces::pixel_format_type::RGBA8 ||
                      desc.format == interfaces::pixel_format_type::BGRA8,
                  "a streamed texture holds 8-bit RGBA or BGRA");
    // The device gets a bare pointer without a length, so the size is checked here.
    VNT_CHECK_MSG(desc.data.size >= bytes_needed(desc), "texture data is smaller than its size and row stride need");
    m_backend->update_streamed_texture(uint32_t(texture), scene_attachment_format_cast(desc.format), desc.width,
                                       desc.height, desc.row_stride, desc.filtering, desc.data.data.get());
}

// Parameter lists.

uint64_t fxr_render_engine::create_params_list(const params_list_desc& desc) {
    const uint64_t handler = m_assets_builder.get_backend_context().get_parameters_builder()->create_params_list(desc);
    if (m_built) warn_late(desc.name);
    return handler;
}

void fxr_render_engine::add_parameter(uint64_t list, const params_list_desc::parameter& parameter,
                                      bool is_array_element) {
    // The set of parameters is fixed once the device exists; from then on only their values can
    // change, through set_parameter.
    if (m_built) return;
    m_assets_builder.get_backend_context().get_parameters_builder()->add_parameter(list, parameter, is_array_element);
}

void fxr_render_engine::remove_parameter(uint64_t list, uint32_t index) {
    if (m_built) return;
    m_assets_builder.get_backend_context().get_parameters_builder()->remove_parameter(list, index, false);
}

// Stores the value before the build and sends it to the device after it. An unknown list is met by
// the lookup in either case. The number of floats read from value follows from the parameter's
// type, so the caller must supply that many.
void fxr_render_engine::set_parameter(uint64_t list, uint32_t index, const float* value) {
    const params_list_view& view = m_assets_builder.get_params_list(list);
    if (m_built) {
        // The view exists for a list created after the build, but the device has no data for it.
        if (list >= m_counts.lists) return;
        VNT_CHECK_MSG(index < view.fxr_parameters.size(), "invalid parameter index.");
        const auto& parameter = view.fxr_parameters[index];
        const auto& table = m_assets_builder.get_resources().parameters_;
        const void* data = value;
        // The table entry may have a larger type than this list's parameter. The device call is
        // given no size, so the value is widened first and nothing is read past the caller's
        // floats. A vec4 meant for a mat4 entry fills the first four floats, and the other twelve
        // are 0.
        if (parameter.index < table.size() &&
            ::fxr::parameter_size(parameter.type) < ::fxr::parameter_size(table[parameter.index].type_)) {
            m_padded.fill(0.f);
            std::memcpy(m_padded.data(), value, ::fxr::parameter_size(parameter.type));
            data = m_padded.data();
        }
        m_backend->update_uniform_block(parameter.index, data);
        return;
    }
    // Here array elements are numbered after the single parameters. With 2 singles and an
    // array_size of 3, indices 0 to 4 are accepted, and 2 to 4 take the array's type.
    const std::size_t scalars = view.fxr_parameters.size();
    const std::size_t slots = scalars + (view.has_array ? view.array_size : 0);
    VNT_CHECK_MSG(index < slots, "invalid parameter index.");
    const auto type = index < scalars ? view.fxr_parameters[index].type : view.array_type;
    // One entry per list and index, so only the last value set before the build is replayed.
    auto& cached = m_parameter_cache[list][index];
    // A cached entry has room for the largest type, so clearing it keeps floats of an earlier
    // value out of the unused part.
    cached.fill(0.f);
    std::memcpy(cached.data(), value, ::fxr::parameter_size(type));
}

// Shaders.

uint64_t fxr_render_engine::create_shader(const shader_desc& desc) {
    const uint64_t handler = m_assets_builder.get_backend_context().get_shader_builder()->create_shader(desc);
    if (m_built) warn_late(desc.name);
    return handler;
}

void fxr_render_engine::update_shader(uint64_t shader, const shader_desc& desc) {
    if (m_built) return;
    m_assets_builder.get_backend_context().get_shader_builder()->update_shader(shader, desc);
}

void fxr_render_engine::set_shader_sources(uint64_t shader, const shader_desc::sources_type& sources) {
    if (m_built) return;
    m_assets_builder.get_backend_context().get_shader_builder()->set_sources(shader, sources);
}

std::pair<std::string, std::string> fxr_render_engine::get_shader_sources(uint64_t shader) const {
    // The cast only opens the non-const way to the builder; get_sources is const itself and
    // returns copies, so the engine is not changed.
    return const_cast<assets_builder&>(m_assets_builder)
        .get_backend_context()
        .get_shader_builder()
        ->get_sources(shader);
}

void fxr_render_engine::add_shader_sampler(uint64_t shader, const sampler_desc& sampler) {
    if (m_built) return;
    m_assets_builder.get_backend_context().get_shader_builder()->add_sampler(shader, sampler);
}

void fxr_render_engine::remove_shader_sampler(uint64_t shader, uint32_t sampler) {
    if (m_built) return;
    m_assets_builder.get_backend_context().get_shader_builder()->remove_sampler(shader, sampler);
}

// Before the build the choice is only noted, the last one per slot winning, and none of the
// handlers is checked. The checks below then run when build replays the cache, so an unknown
// shader handler surfaces there as an error out of build.
void fxr_render_engine::set_sampler_texture(uint64_t shader_handler, uint32_t sampler, uint64_t texture) {
    if (!m_built) {
        m_sampler_cache[shader_handler][sampler] = texture;
        return;
    }
    VNT_CHECK(shader_handler < m_assets_builder.get_resources().shaders_.size());
    // A shader created after the build passes the check above, since its record exists, but the
    // device never made a pipeline for it.
    if (shader_handler >= m_counts.shaders) return;
    // The slot is tested against the record, which keeps its sampler list after the build. A wrong
    // slot is only worth a warning, so drawing goes on with the textures already bound.
    if (sampler >= m_assets_builder.get_resources().shaders_[shader_handler].sampler_textures_.size()) {
        m_logger.warning("cannot find sampler %d in shader %llu", int(sampler), (unsigned long long)shader_handler);
        return;
    }
    if (texture >= m_counts.textures) return;
    m_backend->set_sampler_texture(uint32_t(shader_handler), sampler, uint32_t(texture));
    // Followers have their samplers in the same places, so the same slot number is right for them.
    // Without this they would keep drawing with the earlier texture.
    for (const uint64_t follower :
         m_assets_builder.get_backend_context().get_shader_builder()->get_followers(shader_handler))
        if (follower < m_counts.shaders) m_backend->set_sampler_texture(uint32_t(follower), sampler, uint32_t(texture));
}

void fxr_render_engine::set_shader_state(uint64_t shader, const interfaces::state& state) {
    if (m_built) return;
    m_assets_builder.get_backend_context().get_shader_builder()->set_state(shader, state);
}

void fxr_render_engine::set_shader_topology(uint64_t shader, uint32_t topology) {
    if (m_built) return;
    m_assets_builder.get_backend_context().get_shader_builder()->set_topology(shader, topology);
}

// Passes.

uint64_t fxr_render_engine::create_pass(const render_pass_desc& desc) {
    const uint64_t handler = m_assets_builder.get_backend_context().get_passes_builder()->create_pass(desc);
    if (m_built) warn_late(desc.name);
    return handler;
}

void fxr_render_engine::add_pass_attachment(uint64_t pass, bool is_color, const pass_attachment_desc& desc) {
    // Attachments are part of what the device is built from, so this and the next two edits end
    // with the build.
    if (m_built) return;
    m_assets_builder.get_backend_context().get_passes_builder()->add_pass_attachment(uint32_t(pass), is_color, desc);
}

void fxr_render_engine::remove_pass_attachment(uint64_t pass, uint32_t index, bool is_color) {
    if (m_built) return;
    m_assets_builder.get_backend_context().get_passes_builder()->remove_pass_attachment(uint32_t(pass), index,
                                                                                        is_color);
}

void fxr_render_engine::update_pass_attachment(uint64_t pass, uint32_t index, bool is_color,
                                               const pass_attachment_desc& desc) {
    if (m_built) return;
    m_assets_builder.get_backend_context().get_passes_builder()->update_pass_attachment(uint32_t(pass), index, is_color,
                                                                                        desc);
}

// Unlike the attachment edits this has no m_built test, so the passes builder receives a new
// extent at any time.
void fxr_render_engine::set_pass_extent(uint64_t pass, uint32_t width, uint32_t height, uint32_t samples, float scale) {
    m_assets_builder.get_backend_context().get_passes_builder()->set_pass_extent(uint32_t(pass), width, height, samples,
                                                                                 scale);
}

// Meshes.

uint64_t fxr_render_engine::create_mesh(const mesh_descriptor& desc) {
    const uint64_t handler = m_assets_builder.get_backend_context().get_mesh_builder()->create_mesh(desc);
    if (m_built) warn_late(desc.name);
    return handler;
}

// Before the build the description replaces the mesh's record. After it the buffers are uploaded
// again and each drawable's range is set anew, but the number of drawables has to stay as built.
void fxr_render_engine::update_mesh(uint64_t mesh, const mesh_descriptor& desc) {
    if (!m_built) {
        m_assets_builder.get_backend_context().get_mesh_builder()->update_mesh(mesh, desc);
        return;
    }
    const mesh_view& view = m_assets_builder.get_mesh(mesh);
    // A mesh without sub-geometries has one drawable over all its vertices.
    const bool whole = desc.geometry_subsets.empty() && view.drawables.size() == 1;
    // Drawables were fixed at the build and are matched to subsets by position, so a differing
    // count would leave some without a range or read past the list.
    VNT_CHECK_MSG(whole || view.drawables.size() == desc.geometry_subsets.size(),
                  "Trying to dynamically update static geometry with different number of materials");
    if (mesh >= m_counts.meshes) return;
    // 0 stands for no indices, otherwise type 1 has 4-byte indices and any other type 2-byte ones.
    const uint32_t index_size = desc.index_source_data.size == 0 ? 0 : (desc.index_type == 1 ? 4 : 2);
    m_backend->upload_mesh_buffers(view.vertex_source_index, desc.vertex_source_data.data.get(),
                                   uint32_t(desc.vertex_source_data.size), view.index_source_handler,
                                   desc.index_source_data.data.get(), uint32_t(desc.index_source_data.size),
                                   index_size);
    if (whole) {
        // The range covers every vertex from 0 on, so a changed vertex count takes effect with the
        // new buffers.
        m_backend->set_index_range(view.drawables[0], desc.vertices_count, 0, 0);
        return;
    }
    // A subset holds its start first and its count second, while the call takes the count first:
    // the pair (6, 12) is passed as 12, 6.
    for (std::size_t i = 0; i < view.drawables.size(); ++i)
        m_backend->set_index_range(view.drawables[i], desc.geometry_subsets[i].second, desc.geometry_subsets[i].first,
                                   index_size);
}

// Replaces the whole dynamic vertex buffer of a built mesh. Data arriving before the build is
// dropped and not cached.
void fxr_render_engine::update_dynamic_vertices(uint64_t mesh, const data_t& data) {
    if (!m_built || data.size == 0) return;
    const mesh_view& view = m_assets_builder.get_mesh(mesh);
    const auto& sources = m_assets_builder.get_resources().vertex_sources_;
    VNT_CHECK(view.vertex_source_index < sources.size());
    // The device call takes no size and relies on the length recorded for the vertex source, so a
    // partial update is refused as well as an oversized one.
    VNT_CHECK_MSG(data.size == sources[view.vertex_source_index].dynamic_vb_size_, "invalid update buffer size.");
    if (mesh >= m_counts.meshes) return;
    m_backend->update_dynamic_vertices(view.vertex_source_index, data.data.get());
}

// Frames.

void fxr_render_engine::build(const scene& scene) {
    if (m_built) return;
    m_assets_builder.preprocess(scene, m_command_mask);
    // All bits are set again whatever preprocess did to the mask, so frames run with every command
    // selected.
    m_command_mask = ~uint64_t(0);
    // finalize moves the textures into the resource description, so the mipmap loop below finds
    // them only after it. The loop in turn must run before the device is made, which takes the
    // flags from these records.
    m_assets_builder.finalize();
    auto& resources = m_assets_builder.get_resources();
    for (const auto& target : scene.get_engine_asset_manager()->get_render_targets()) {
        for (const auto& image : target->get_attachments()) {
            // A render target's images may be of other kinds; only real attachments carry the
            // mipmap setting.
            const auto* attachment = dynamic_cast<const assets::attachment*>(image.get());
            if (attachment == nullptr) continue;
            const uint64_t texture = attachment->get_texture_id();
            if (texture < resources.textures_.size())
                resources.textures_[texture].mipmaps_ = attachment->get_info().generate_mipmaps;
        }
    }
    const auto& manager = m_assets_builder.get_resources_manager();
    // Taken just before the device is made, so these are the resources it knows. Handlers count up
    // from 0, which lets later calls tell a late resource by comparing its handler with the count.
    m_counts.textures = resources.textures_.size();
    m_counts.shaders = resources.shaders_.size();
    m_counts.lists = manager.params_list_count();
    m_counts.passes = manager.pass_count();
    m_counts.meshes = manager.mesh_count();
    guarded(m_logger, [&] {
        // The effect size may still be 0 here if it came from the constructor, which does not
        // clamp it as resize_fx does.
        m_backend = m_factory(std::max(m_fx_size.width, 1u), std::max(m_fx_size.height, 1u), resources);
        // Followers whose own pipeline could not be built do not fail the build; the reason is
        // kept with the shader for get_build_error.
        for (auto& failed : m_backend->fallen_back())
            m_assets_builder.get_backend_context().get_shader_builder()->set_build_error(failed.shader,
                                                                                         std::move(failed.error));
        // The device has taken its copies by now, so the source data need not stay in memory.
        // Moving this above the factory call would leave it nothing to upload.
        m_assets_builder.release_uploaded_data();
        // Must be set before the replay. Otherwise the two setters would take their early path and
        // write into the very caches being walked, and no value would reach the device.
        m_built = true;
        for (const auto& [list, values] : m_parameter_cache)
            for (const auto& [index, value] : values) set_parameter(list, index, value.data());
        // Goes through the public setter, so followers get the cached textures too and slots that
        // no longer exist end in a warning.
        for (const auto& [shader, samplers] : m_sampler_cache)
            for (const auto& [sampler, texture] : samplers) set_sampler_texture(shader, sampler, texture);
    });
}

// Does nothing until build has made a device. The list is cleared but keeps its capacity, so
// frames of similar length need no new allocation.
void fxr_render_engine::draw(const scene& scene) {
    if (!m_backend) return;
    guarded(m_logger, [&] {
        m_commands.clear();
        m_assets_builder.encode(scene, m_commands);
        // Encoding makes the vertex data that upload hands over, and the commands in execute draw
        // from it, so these three steps cannot change places.
        m_assets_builder.get_backend_context().get_render_commands_encoder()->upload(*m_backend);
        m_backend->set_leave_last_pass(m_leave_last_pass);
        m_backend->execute(m_surface_size.width, m_surface_size.height, m_commands, m_command_mask, m_execute_flag);
        // Only with the OpenGL backend type is the host's frame closed here; draw_to_buffer does
        // not do it for any backend.
        if (m_backend_type == interfaces::render_backend_type::opengl) m_backend->end_host_frame();
    });
}

// Renders a frame and reads it into the caller's buffer, returning the pixel order the device
// reports. The buffer comes without a length, so the caller must make it large enough for the
// frame.
interfaces::pixel_format fxr_render_engine::draw_to_buffer(const scene& scene, uint8_t* buffer) {
    interfaces::pixel_format format = interfaces::pixel_format::rgba;
    guarded(m_logger, [&] {
        // A missing device is an error here, where draw simply returns, because the caller expects
        // pixels in the buffer.
        VNT_CHECK(m_backend != nullptr);
        m_commands.clear();
        m_assets_builder.encode(scene, m_commands);
        m_assets_builder.get_backend_context().get_render_commands_encoder()->upload(*m_backend);
        format = interfaces::pixel_format(m_backend->execute_and_read(m_commands, m_command_mask, buffer));
    });
    return format;
}

void fxr_render_engine::blit_to_current_framebuffer(uint32_t width, uint32_t height) {
    if (!m_backend) return;
    // The target is whichever framebuffer is bound at the time of the call, so the caller binds
    // its own first.
    m_backend->blit_to_framebuffer(m_backend->current_framebuffer(), width, height);
}

// 0 also stands for having no device yet.
uint32_t fxr_render_engine::left_framebuffer() const { return m_backend ? m_backend->left_framebuffer() : 0; }

interfaces::pixel_format fxr_render_engine::read_pixels(data_t& data) {
    // Four bytes per pixel at the effect size, not the surface size: 640 by 480 needs 1228800
    // bytes. The product is formed in 64 bits so that large sizes do not wrap.
    const uint64_t needed = uint64_t(m_fx_size.width) * m_fx_size.height * 4;
    // A buffer that is large enough is reused and keeps its size, so data.size may exceed the
    // bytes written. A smaller one is replaced, and its old contents are gone.
    if (data.size < needed) {
        data = data_t(data_t::uptr(new unsigned char[needed], [](unsigned char* p) { delete[] p; }), needed);
    }
    // Without a device nothing is written to the buffer, though it may just have been replaced;
    // the returned value 5 is the caller's only sign of this.
    if (!m_backend) return interfaces::pixel_format(5);
    return interfaces::pixel_format(m_backend->read_pixels(reinterpret_cast<uint8_t*>(data.data.get())));
}

} // namespace vnt
