/*
 * Turns a shader record into fixed OpenGL state plus a linked program, and switches the context
 * from one such state to another. The constructor does the costly work once: it finds or links the
 * program, ties samplers to texture units and translates the record's enums into GL values and
 * flag bits. Applying then compares those stored values with the previous pipeline's and issues
 * mostly the calls that differ. Programs belong to the cache passed in, so that cache must outlive
 * the pipelines built from it.
 */
#include <fxr/fxr_gl/pipeline.hpp>

#include <functional>
#include <stdexcept>
#include <string>

#include <fxr/fxr_gl/program.hpp>

namespace vnt::fxr {

// Values outside the enumerators pass through the switch and reach the throw, as in the two other
// translations below.
GLenum topology_mode(::fxr::topology topology) {
    switch (topology) {
    case ::fxr::topology::points:
        return GL_POINTS;
    case ::fxr::topology::lines:
        return GL_LINES;
    case ::fxr::topology::line_strip:
        return GL_LINE_STRIP;
    case ::fxr::topology::triangles:
        return GL_TRIANGLES;
    case ::fxr::topology::triangle_strip:
        return GL_TRIANGLE_STRIP;
    case ::fxr::topology::triangle_fan:
        return GL_TRIANGLE_FAN;
    }
    throw std::runtime_error("unknown topology");
}

GLenum depth_function(::fxr::ztest ztest) {
    switch (ztest) {
    // With none, the depth test is disabled through its flag bit, so GL_LESS is just a valid value
    // to store and compare.
    case ::fxr::ztest::none:
    case ::fxr::ztest::less:
        return GL_LESS;
    case ::fxr::ztest::less_equal:
        return GL_LEQUAL;
    case ::fxr::ztest::greater:
        return GL_GREATER;
    case ::fxr::ztest::greater_equal:
        return GL_GEQUAL;
    case ::fxr::ztest::equal:
        return GL_EQUAL;
    }
    throw std::runtime_error("unknown ztest");
}

namespace {

struct blend_row {
    GLenum src_rgb, dst_rgb, src_alpha, dst_alpha, equation;
};

// Colour and alpha have separate factors. With alpha, a source alpha of 0.5 over a stored alpha of
// 0.25 mixes the colours half and half, but stores alpha 0.5 + 0.25 = 0.75; alpha_rgba would store
// 0.25 + 0.125 = 0.375.
blend_row blend_of(::fxr::blend_mode mode) {
    using ::fxr::blend_mode;
    switch (mode) {
    case blend_mode::off:
        return {GL_ONE, GL_ZERO, GL_ONE, GL_ZERO, GL_FUNC_ADD};
    case blend_mode::alpha:
        return {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE, GL_FUNC_ADD};
    case blend_mode::premul_alpha:
        return {GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE, GL_FUNC_ADD};
    case blend_mode::alpha_rgba:
        return {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD};
    case blend_mode::screen:
        return {GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_FUNC_ADD};
    case blend_mode::add:
        return {GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_FUNC_ADD};
    case blend_mode::multiply:
        return {GL_ZERO, GL_SRC_COLOR, GL_ZERO, GL_SRC_COLOR, GL_FUNC_ADD};
    // GL_MIN and GL_MAX ignore the blend factors, so the ones here have no effect on the result.
    case blend_mode::min:
        return {GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_MIN};
    case blend_mode::max:
        return {GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_MAX};
    }
    throw std::runtime_error("unknown blend");
}

std::uint32_t text_hash(std::string_view text) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(text));
}

void enable(GLenum capability, bool on) {
    if (on)
        glEnable(capability);
    else
        glDisable(capability);
}

} // namespace

gl_pipeline::gl_pipeline(const ::fxr::shader& record, std::vector<gl_program_entry>& program_cache) {
    if (record.sampler_textures_.size() > 16)
        throw std::runtime_error("Too many samplers in shader named '" + record.name_ + "'");

    const std::string_view vertex = record.vertex_source_, fragment = record.fragment_source_;
    // The shift makes the order of the two texts count, and keeps identical texts from cancelling
    // to zero. The hash only rules entries out quickly; a match still needs both sources to be
    // equal.
    const std::uint32_t hash = (text_hash(vertex) << 1) ^ text_hash(fragment);
    for (const auto& entry : program_cache)
        if (entry.hash == hash && entry.vertex_source == vertex && entry.fragment_source == fragment) {
            m_program = entry.program.get();
            break;
        }
    if (m_program == 0) {
        gl_program_entry entry{hash, vertex, fragment, {}};
        // If linking throws, the entry is not yet in the cache, and its handle deletes any program
        // it already holds.
        link_program(entry.program, vertex, fragment, record.name_);
        m_program = entry.program.get();
        // Moving the handle keeps the GL name, so m_program stays valid here and when the vector
        // grows.
        program_cache.push_back(std::move(entry));
    }

    m_draw_id_location = glGetUniformLocation(m_program, "fxr_DrawID");
    // glUniform1i writes to the program in use, so it must be bound before the loop.
    glUseProgram(m_program);
    samplers_size_ = static_cast<std::uint32_t>(record.sampler_textures_.size());
    for (std::uint32_t i = 0; i < samplers_size_; ++i) {
        const auto& sampler = record.sampler_textures_[i];
        const GLint location = glGetUniformLocation(m_program, sampler.name_.c_str());
        // Sampler i reads texture unit i. A name the linked program does not use gives -1 and is
        // skipped, yet its unit stays reserved, so later samplers keep their numbers.
        if (location != -1) glUniform1i(location, static_cast<GLint>(i));
        m_sampler_textures[i] = sampler.texture_;
    }
    glUseProgram(0);

    m_depth_function = fxr::depth_function(record.ztest_);
    const blend_row blend = blend_of(record.blend_);
    m_blend_src_rgb = blend.src_rgb;
    m_blend_dst_rgb = blend.dst_rgb;
    m_blend_src_alpha = blend.src_alpha;
    m_blend_dst_alpha = blend.dst_alpha;
    m_blend_equation = blend.equation;

    m_flags = 0;
    if (record.cull_) m_flags |= cull_bit;
    if (record.blend_ != ::fxr::blend_mode::off) m_flags |= blend_bit;
    if (record.depth_write_) m_flags |= depth_write_bit;
    if (record.color_write_) m_flags |= color_write_bit;
    if (record.ztest_ != ::fxr::ztest::none) m_flags |= depth_test_bit;
    if (record.coverage_) m_flags |= coverage_bit;
    m_topology = topology_mode(record.topology_);
}

// The context must already hold the state of previous, since equal values are not sent again.
void gl_pipeline::apply(const gl_pipeline& previous, const std::vector<gl_texture>& textures,
                        std::uint32_t draw_id) const {
    // XOR leaves the bits that differ: going from cull and blend to blend alone leaves just the
    // cull bit, so only culling is switched off.
    const std::uint32_t changed = m_flags ^ previous.m_flags;
    if (changed & cull_bit) enable(GL_CULL_FACE, m_flags & cull_bit);
    if (changed & blend_bit) enable(GL_BLEND, m_flags & blend_bit);
    if (m_blend_equation != previous.m_blend_equation) glBlendEquation(m_blend_equation);
    if (m_blend_src_rgb != previous.m_blend_src_rgb || m_blend_dst_rgb != previous.m_blend_dst_rgb ||
        m_blend_src_alpha != previous.m_blend_src_alpha || m_blend_dst_alpha != previous.m_blend_dst_alpha)
        glBlendFuncSeparate(m_blend_src_rgb, m_blend_dst_rgb, m_blend_src_alpha, m_blend_dst_alpha);
    if (changed & coverage_bit) enable(GL_SAMPLE_ALPHA_TO_COVERAGE, m_flags & coverage_bit);
    // Both masks are set on each call, whatever previous holds.
    glDepthMask((m_flags & depth_write_bit) ? GL_TRUE : GL_FALSE);
    const GLboolean color = (m_flags & color_write_bit) ? GL_TRUE : GL_FALSE;
    glColorMask(color, color, color, color);
    if (changed & depth_test_bit) enable(GL_DEPTH_TEST, m_flags & depth_test_bit);
    if (m_depth_function != previous.m_depth_function) glDepthFunc(m_depth_function);
    if (m_program != previous.m_program) glUseProgram(m_program);
    // Textures are bound even when the pipeline is unchanged, because set_sampler_texture can
    // replace an index between two calls.
    for (std::uint32_t i = 0; i < samplers_size_; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        const std::uint32_t texture = m_sampler_textures[i];
        if (texture < textures.size()) {
            glBindTexture(textures[texture].target, textures[texture].name);
        } else {
            // A sampler without a texture reads none, never what an earlier draw left on its unit.
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        }
    }
    // This must follow glUseProgram, as the uniform goes to the current program.
    if (m_draw_id_location != -1) glUniform1ui(m_draw_id_location, draw_id);
}

// The new index takes effect at the next apply. It is not checked here; one beyond the texture
// list leaves the sampler without a texture.
bool gl_pipeline::set_sampler_texture(std::uint32_t sampler, std::uint32_t texture) {
    if (sampler >= samplers_size_) return false;
    m_sampler_textures[sampler] = texture;
    return true;
}

} // namespace vnt::fxr
