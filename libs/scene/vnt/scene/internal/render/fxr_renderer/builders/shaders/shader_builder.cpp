/*
 * Keeps the shader records of the resource description in step with the scene's materials until
 * the device is made from them. Each record has a partner in m_stage_inputs at the same index,
 * holding the file names and defines that the record itself has no place for. Creation and update
 * both go through fill, while the smaller setters touch single parts of a record. finalize then
 * walks both arrays together and replaces each raw source by its processed text, so edits have to
 * come before it.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_builder.hpp"

#include <fxr/resources.hpp>

#include "vnt/scene/internal/render/fxr_renderer/builders/backend_context.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_processor.hpp"
#include "vnt/scene/internal/render/fxr_renderer/misc/types_casts.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {
namespace {

::fxr::topology topology_cast(uint32_t topology) {
    // Numbers outside 1 to 3, 0 among them, draw as triangles.
    switch (topology) {
    case 1:
        return ::fxr::topology::triangle_strip;
    case 2:
        return ::fxr::topology::lines;
    case 3:
        return ::fxr::topology::points;
    default:
        return ::fxr::topology::triangles;
    }
}

// In this order, so that a refused blend mode leaves the depth test and write already changed.
void apply_state(::fxr::shader& shader, const interfaces::state& state) {
    shader.ztest_ = scene_ztest_cast(state.ztest);
    shader.depth_write_ = state.zwrite;
    shader.blend_ = scene_blend_mode_cast(state.blending);
    // The scene states whether back faces are shown and the framework whether they are culled, so
    // the flag is inverted.
    shader.cull_ = !state.back_faces;
    shader.color_write_ = state.color_write;
    shader.coverage_ = state.coverage;
}

::fxr::sampler_texture sampler_cast(const sampler_desc& sampler) {
    // The scene's handler has 64 bits and the record's slot 32, so only the low half is kept.
    return {sampler.name, static_cast<uint32_t>(sampler.texture & 0xFFFFFFFFu)};
}

} // namespace

shader_builder::shader_builder(::fxr::resources& resources, backend_context* context)
    : logged_object("material_builder"), m_resources(resources), m_context(context) {}

shader_builder::~shader_builder() = default;

// Sources, file names, name and topology are written before apply_state, and the samplers after
// it. If the blend mode is refused during an update, the record therefore has the new texts but
// still its old sampler list.
void shader_builder::fill(::fxr::shader& shader, shader_stage_inputs& inputs, const shader_desc& desc) {
    shader.vertex_source_ = desc.sources[0].first;
    shader.fragment_source_ = desc.sources[1].first;
    inputs.vertex_file = desc.sources[0].second;
    inputs.fragment_file = desc.sources[1].second;
    inputs.defines = desc.defines;
    shader.name_ = desc.name;
    shader.topology_ = topology_cast(desc.topology);
    apply_state(shader, desc.state);
    // An update fills a record that already has samplers. Without the clear the new ones would be
    // appended and every slot number would shift.
    shader.sampler_textures_.clear();
    for (const auto& sampler : desc.samplers) shader.sampler_textures_.push_back(sampler_cast(sampler));
}

// Both arrays grow before fill can throw, so they keep equal length and an index means the same
// shader in each, even after a refused description.
uint64_t shader_builder::create_shader(const shader_desc& desc) {
    m_resources.shaders_.emplace_back();
    m_stage_inputs.emplace_back();
    const std::size_t index = m_resources.shaders_.size() - 1;
    fill(m_resources.shaders_.back(), m_stage_inputs.back(), desc);
    m_logger.info("shader %s fxr resources created. id: %zu", desc.name.c_str(), index);
    return index;
}

void shader_builder::update_shader(uint64_t shader_handler, const shader_desc& desc) {
    // This check covers m_stage_inputs too, because the two arrays have the same length.
    VNT_CHECK(shader_handler < m_resources.shaders_.size());
    fill(m_resources.shaders_[shader_handler], m_stage_inputs[shader_handler], desc);
}

void shader_builder::add_sampler(uint64_t shader_handler, const sampler_desc& sampler) {
    VNT_CHECK(shader_handler < m_resources.shaders_.size());
    m_resources.shaders_[shader_handler].sampler_textures_.push_back(sampler_cast(sampler));
}

void shader_builder::remove_sampler(uint64_t shader_handler, uint32_t sampler_handler) {
    VNT_CHECK(shader_handler < m_resources.shaders_.size() &&
              sampler_handler < m_resources.shaders_[shader_handler].sampler_textures_.size());
    auto& samplers = m_resources.shaders_[shader_handler].sampler_textures_;
    // The slots behind the erased one are renumbered: with three samplers, removing 0 turns 1 and
    // 2 into 0 and 1. Sampler numbers a caller kept from before must be adjusted.
    samplers.erase(samplers.begin() + sampler_handler);
}

void shader_builder::set_state(uint64_t shader_handler, const interfaces::state& state) {
    VNT_CHECK(shader_handler < m_resources.shaders_.size());
    apply_state(m_resources.shaders_[shader_handler], state);
}

void shader_builder::set_topology(uint64_t shader_handler, uint32_t topology) {
    VNT_CHECK(shader_handler < m_resources.shaders_.size());
    m_resources.shaders_[shader_handler].topology_ = topology_cast(topology);
}

void shader_builder::set_sources(uint64_t shader_handler, const shader_desc::sources_type& sources) {
    VNT_CHECK(shader_handler < m_resources.shaders_.size());
    auto& shader = m_resources.shaders_[shader_handler];
    auto& inputs = m_stage_inputs[shader_handler];
    shader.vertex_source_ = sources[0].first;
    shader.fragment_source_ = sources[1].first;
    inputs.vertex_file = sources[0].second;
    inputs.fragment_file = sources[1].second;
}

// Links the two in both directions: the list serves sampler changes, and fallback_ tells the
// device which shader to draw instead. A shader has one fallback_, so a later call with another
// leader replaces it, while the earlier leader's list still names the follower.
void shader_builder::add_follower(uint64_t shader_handler, uint64_t follower) {
    VNT_CHECK(shader_handler < m_resources.shaders_.size() && follower < m_resources.shaders_.size());
    m_followers[shader_handler].push_back(follower);
    m_resources.shaders_[follower].fallback_ = static_cast<int32_t>(shader_handler);
}

void shader_builder::set_build_error(uint64_t shader_handler, std::string error) {
    VNT_CHECK(shader_handler < m_resources.shaders_.size());
    m_build_errors[shader_handler] = std::move(error);
}

// The pointer refers to the stored string, so a later set_build_error for the same shader changes
// the text seen through it.
const std::string* shader_builder::get_build_error(uint64_t shader_handler) const {
    const auto it = m_build_errors.find(shader_handler);
    return it == m_build_errors.end() ? nullptr : &it->second;
}

// Returns a reference, so a shader without followers needs an empty list that outlives the call;
// the static one serves them all.
const std::vector<uint64_t>& shader_builder::get_followers(uint64_t shader_handler) const {
    static const std::vector<uint64_t> none;
    const auto it = m_followers.find(shader_handler);
    return it == m_followers.end() ? none : it->second;
}

std::pair<std::string, std::string> shader_builder::get_sources(uint64_t shader_handler) const {
    VNT_CHECK(shader_handler < m_resources.shaders_.size());
    const auto& shader = m_resources.shaders_[shader_handler];
    return {shader.vertex_source_, shader.fragment_source_};
}

// The processed text overwrites the raw source in the record. A second run would take that output
// as its input and put another header in front of it, so this must not be repeated on the same
// records.
void shader_builder::finalize() {
    shader_processor* processor = m_context->get_shader_processor();
    processor->begin_processing();
    try {
        for (std::size_t i = 0; i < m_resources.shaders_.size(); ++i) {
            auto& shader = m_resources.shaders_[i];
            const auto& inputs = m_stage_inputs[i];
            shader_preprocess_settings settings;
            // Both stages share the material's defines; only the file name changes between the two
            // calls.
            settings.defines = inputs.defines;
            settings.file_name = inputs.vertex_file;
            shader.vertex_source_ = processor->process(shader, shader.vertex_source_, 0, settings);
            settings.file_name = inputs.fragment_file;
            shader.fragment_source_ = processor->process(shader, shader.fragment_source_, 1, settings);
        }
    } catch (...) {
        // The run is closed before the error goes on, so begin_processing and end_processing stay
        // paired on this path as well.
        processor->end_processing();
        throw;
    }
    processor->end_processing();
}

} // namespace vnt
