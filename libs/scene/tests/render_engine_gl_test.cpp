// The scene's render engine: its two phases (recording before the build, the device after it), the
// caches flushed at the build, what reaches the device for value and content updates, objects made
// after the build, the callers' obligations it checks, and whole frames drawn on llvmpipe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "render_testing.hpp"
#include "scene_testing.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/utils/gl/gl.hpp"

namespace vnt {
namespace {

namespace api = vnt::interfaces;
using op = fxr::recording_gpu::op;
using test::render_scene;

// All set-up comes from render_gl_test; the subclass gives these tests a suite name of their own.
class render_engine_gl : public test::render_gl_test {};

// Copies the recorded calls of one kind in the order they were made, so index 0 is the earliest.
// The result is a copy: it keeps its contents when the recording is cleared or grows later.
std::vector<fxr::recording_gpu::call> calls_of(fxr::recording_gpu& gpu, op kind) {
    std::vector<fxr::recording_gpu::call> found;
    for (const auto& c : gpu.calls())
        if (c.kind == kind) found.push_back(c);
    return found;
}

// Returns a data_t that owns a fresh copy, so callers may pass a pointer into a temporary vector
// that dies at the end of the same statement.
data_t bytes_of(const void* data, std::size_t size) {
    // The deleter has to use delete[] because the bytes come from new[]; a plain delete on an
    // array is undefined behaviour.
    data_t d(data_t::uptr(new unsigned char[size], [](unsigned char* p) { delete[] p; }), size);
    std::memcpy(d.data.get(), data, size);
    return d;
}

// The refusal comes out of the scene's constructor, so a caller with the wrong backend type never
// holds a half-usable scene.
TEST_F(render_engine_gl, other_backends_are_refused) {
    // The two rows expect different messages: one for the named external_surface value, one for a
    // number cast to the enumeration.
    for (auto [type, message] :
         {std::pair{api::render_backend_type::external_surface, "error occured, Metal backend not available."},
          std::pair{api::render_backend_type(2), "unsupported backend type."}}) {
        event_manager events;
        const std::string text = test::quiet_exception_text<std::runtime_error>([&] {
            scene s("", events, test::make_asset_manager(), size{8, 8}, size{8, 8}, type);
        });
        EXPECT_TRUE(test::is_engine_error(text, message)) << text;
    }
}

// Before the build draw is silent, draw_to_buffer throws with one ERROR record and read_pixels only
// sizes the caller's buffer.
TEST_F(render_engine_gl, before_the_build_nothing_is_drawn_or_read) {
    // Recording starts before the scene exists, so warnings from its construction would show up in
    // the checks below as well.
    test::log_recording log(severity_level::warning);
    render_scene s({8, 4}, {8, 4}, true);
    s.scene->draw();
    EXPECT_EQ(s.engine->get_gpu_native_handle(), 0u);
    // This check has to come before draw_to_buffer, which adds the one error record counted
    // further down.
    EXPECT_TRUE(log.entries("render_engine").empty());
    // 8 x 4 pixels at four bytes each make 128 bytes.
    std::vector<uint8_t> buffer(128);
    const std::string text =
        test::quiet_exception_text<std::logic_error>([&] { s.engine->draw_to_buffer(*s.scene, buffer.data()); });
    // The text has to end with the bare condition, which means no explanation follows it. The size
    // comparison comes first because the subtraction would wrap around for a text shorter than the
    // condition.
    const std::string condition = "m_backend != nullptr";
    EXPECT_TRUE(text.size() > condition.size() &&
                text.compare(text.size() - condition.size(), condition.size(), condition) == 0)
        << text;
    EXPECT_EQ(log.count("render_engine", "m_backend != nullptr", severity_level::error), 1);

    // A data_t without storage is given exactly one frame, 8 * 4 * 4 = 128 bytes, even though
    // there are no pixels to put in it yet.
    data_t empty;
    EXPECT_EQ(int(s.engine->read_pixels(empty)), 5);
    EXPECT_EQ(empty.size, 128u);
    // A buffer larger than the frame is kept: both its size and its address must survive, so a
    // caller can reuse one allocation across calls.
    data_t large = bytes_of(std::vector<uint8_t>(1000).data(), 1000);
    const unsigned char* kept = large.data.get();
    EXPECT_EQ(int(s.engine->read_pixels(large)), 5);
    EXPECT_EQ(large.size, 1000u);
    EXPECT_EQ(large.data.get(), kept);
    // Neither call has a result to check; the test passes as long as they return without throwing
    // while there is no device.
    s.engine->blit_to_current_framebuffer(8, 4);
    s.engine->update_dynamic_vertices(0, large);
}

// The clamp applies to the size the device renders at, not to the host surface. A zero fx size
// becomes 1 x 1 at the build and again on resize, while a zero surface size is stored as given.
TEST_F(render_engine_gl, sizes_clamp_to_one_pixel_and_a_second_build_changes_nothing) {
    render_scene s({0, 0}, {0, 0}, true);
    s.scene->build_render_resources(nullptr);
    EXPECT_EQ(s.gpu().width(), 1u);
    EXPECT_EQ(s.gpu().height(), 1u);
    // Comparing the device's address before and after the second build shows that the device was
    // not replaced.
    fxr::fx_gpu* device = s.engine->get_gpu();
    s.scene->build_render_resources(nullptr);
    EXPECT_EQ(s.engine->get_gpu(), device);
    s.engine->resize_fx(0, 0);
    EXPECT_EQ(s.engine->get_fx_size().width, 1u);
    EXPECT_EQ(s.engine->get_fx_size().height, 1u);
    // The device receives the clamped 1 x 1, not the 0 x 0 that the caller passed.
    EXPECT_EQ(calls_of(s.gpu(), op::resize).at(0).args, (std::vector<uint64_t>{1, 1}));
    s.engine->resize_surface(0, 0);
    EXPECT_EQ(s.engine->get_surface_size().width, 0u);
}

// The last value per slot waits for the build; a list whose parameter is smaller than the shared
// table entry of the same name hands the device a zero-padded copy, read back from the uniform
// buffer at binding point 0.
TEST_F(render_engine_gl, cached_values_reach_the_uniform_block_with_a_zero_tail) {
    // The log is opened before the lists are created, because the mismatch warning counted near
    // the end can be raised from then on.
    test::log_recording log(severity_level::warning);
    // The last argument is false in the tests that read results back through GL, and true in those
    // that inspect s.gpu().
    render_scene s({8, 8}, {8, 8}, false);
    params_list_desc wide;
    wide.name = "wide";
    // Both lists name a parameter "shared", with 16 floats here and 4 in the narrow list. That
    // difference is what makes the zero tail necessary.
    wide.parameters = {{"shared", parameter_type::mat4x4}};
    params_list_desc narrow;
    narrow.name = "narrow";
    narrow.parameters = {{"before", parameter_type::vec4}, {"shared", parameter_type::vec4}};
    // The wide list is created first, so the table already has a 16-float "shared" when the narrow
    // list asks for four floats under the same name.
    s.engine->create_params_list(wide);
    const uint64_t list = s.engine->create_params_list(narrow);
    // Nines are easy to recognise: if the earlier value were kept or merged with the later one,
    // they would appear in floats 4 to 15 of the block.
    const float first[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    const float second[4] = {1, 2, 3, 4};
    s.engine->set_parameter(list, 1, first);
    s.engine->set_parameter(list, 1, second);
    // The narrow list has parameters 0 and 1, so 2 is the first index past the end. Before the
    // build the check is against the cached slots, hence a different condition in the message than
    // after it.
    test::expect_engine_error<std::logic_error>([&] { s.engine->set_parameter(list, 2, first); },
                                                "invalid parameter index.: index < slots");
    s.list->add_task(s.make_layer("l"), s.make_target("t"), std::nullopt);
    s.scene->build_render_resources(nullptr);
    s.scene->draw();

    const auto& view = s.engine->get_assets_builder().get_params_list(list);
    const auto& table = s.engine->get_assets_builder().get_resources().parameters_;
    // The byte offset of "shared" is the sum of the sizes of the table entries ahead of it. The
    // loop follows the index stored in the list's view instead of assuming a position, because the
    // table is shared by all lists.
    uint32_t offset = 0;
    for (uint32_t i = 0; i < view.fxr_parameters[1].index; ++i) offset += ::fxr::parameter_size(table[i].type_);
    GLint buffer = 0;
    // The indexed query asks for the buffer at binding point 0, which is where the shader block
    // reads from; the general GL_UNIFORM_BUFFER binding may be another one.
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &buffer);
    ASSERT_NE(buffer, 0);
    // glGetBufferSubData reads from the general binding, so the buffer found above has to be bound
    // there first.
    glBindBuffer(GL_UNIFORM_BUFFER, GLuint(buffer));
    float block[16];
    glGetBufferSubData(GL_UNIFORM_BUFFER, offset, sizeof(block), block);
    // The initialiser sets four floats and the language zeroes the other twelve, which is exactly
    // the padded 4 x 4 entry expected.
    const float expected[16] = {1, 2, 3, 4};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], expected[i]) << i;

    // Once built, a new value goes through the same padding: the four floats change and the twelve
    // behind them must still be zero.
    const float third[4] = {5, 6, 7, 8};
    s.engine->set_parameter(list, 1, third);
    s.scene->draw();
    // Bound again because the draw in between may have left another buffer on this target.
    glBindBuffer(GL_UNIFORM_BUFFER, GLuint(buffer));
    glGetBufferSubData(GL_UNIFORM_BUFFER, offset, sizeof(block), block);
    const float expected_after[16] = {5, 6, 7, 8};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], expected_after[i]) << i;
    // One warning for the whole test so far: setting values and drawing do not repeat it.
    EXPECT_EQ(log.count("fxr_parameters_builder", "Undesired behaviour can occur.", severity_level::warning), 1);
    // Past the list's built parameters is refused once built too, and nothing is written.
    test::expect_engine_error<std::logic_error>([&] { s.engine->set_parameter(list, 2, first); },
                                                "invalid parameter index.: index < view.fxr_parameters.size()");
    // The frame is drawn before reading, so that a value wrongly kept by the refused call would
    // have its chance to reach the buffer.
    s.scene->draw();
    glBindBuffer(GL_UNIFORM_BUFFER, GLuint(buffer));
    glGetBufferSubData(GL_UNIFORM_BUFFER, offset, sizeof(block), block);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], expected_after[i]) << i;
}

// Once built: structural calls change nothing, content calls reach the device, and the callers'
// obligations are engine errors.
TEST_F(render_engine_gl, after_the_build_structure_stays_and_contents_reach_the_device) {
    test::log_recording log(severity_level::warning);
    render_scene s({8, 8}, {8, 8}, true);
    auto layer = s.make_layer("l");
    auto target = s.make_target("t");
    s.list->add_task(layer, target, std::nullopt);
    auto material = s.make_material("m");
    auto texture = engine_asset<assets::texture>(s.assets->create_image("tex", interfaces::image_type::TEXTURE));
    // One texture under three names gives the shader samplers 0, 1 and 2, which makes 3 the first
    // unknown index used below.
    material->add_image("s_a", texture);
    material->add_image("s_b", texture);
    material->add_image("s_c", texture);
    // Two sub-geometries make two drawables, the number a later update_mesh has to match.
    auto mesh = s.make_quad("quad", {"a", "b"});
    auto dynamic = engine_asset<assets::mesh>(s.assets->create_static_mesh("dynamic"));
    // A mesh with its attributes split in two: positions are fixed at upload, while the weight per
    // vertex is meant to be replaced while running. No weights are supplied here.
    vertex_data vertices;
    vertices.static_layout.add(attribute_type::float32, 2u, "attrib_pos");
    vertices.dynamic_layout.add(attribute_type::float32, 1u, "attrib_w");
    // Three vertices of two 4-byte floats take 24 bytes. The dynamic part works out at one float
    // per vertex, 12 bytes in all.
    vertices.static_bytes.resize(3 * 8);
    vertices.vertex_count = 3;
    dynamic->upload_geometry({std::move(vertices), index_data{}, {}, "dynamic"});
    s.scene->build_render_resources(nullptr);

    // This is a reference to the builder's live tables, so the checks below see the state after
    // each call without fetching it again.
    const auto& resources = s.engine->get_assets_builder().get_resources();
    const uint64_t shader = material->get_render_handle();
    const auto list = material->get_params_list()->get_handler();
    // The counts are stored by value before the structural calls; comparing through the reference
    // alone would compare the tables with themselves.
    const std::size_t samplers = resources.shaders_.at(shader).sampler_textures_.size();
    const std::size_t attachments = resources.passes_.at(s.pass_of(target)).color_attachments_.size();
    const std::size_t parameters = s.engine->get_assets_builder().get_params_list(list).fxr_parameters.size();
    s.engine->add_parameter(list, {"more", parameter_type::vec4}, false);
    s.engine->remove_parameter(list, 0);
    s.engine->add_shader_sampler(shader, sampler_desc{"s_d", 0, false});
    s.engine->set_shader_state(shader, api::state(api::blending_mode::ADD, true, true, true, true, true));
    s.engine->add_pass_attachment(target->get_render_handle(), true, pass_attachment_desc{});
    // The same texture id is used by the content calls further down, and they still reach the
    // device, so this release leaves the built texture in place.
    s.engine->release_texture(texture->get_texture_id());
    EXPECT_EQ(resources.shaders_.at(shader).sampler_textures_.size(), samplers);
    // The refused state asked for ADD, so a blend mode still off shows that none of it was
    // applied.
    EXPECT_EQ(resources.shaders_.at(shader).blend_, ::fxr::blend_mode::off);
    EXPECT_EQ(resources.passes_.at(s.pass_of(target)).color_attachments_.size(), attachments);
    EXPECT_EQ(s.engine->get_assets_builder().get_params_list(list).fxr_parameters.size(), parameters);
    EXPECT_EQ(s.engine->get_shader_sources(shader), (std::pair<std::string, std::string>{}));

    // Clearing drops the calls made during the build, so the counts below cover content calls
    // alone.
    s.gpu().clear();
    // Sampler 1 exists and is forwarded. Sampler 3 does not: it is dropped with a warning, and one
    // recorded call remains.
    s.engine->set_sampler_texture(shader, 1, texture->get_texture_id());
    s.engine->set_sampler_texture(shader, 3, texture->get_texture_id());
    EXPECT_EQ(calls_of(s.gpu(), op::set_sampler_texture).size(), 1u);
    EXPECT_EQ(log.count("render_engine", "cannot find sampler 3 in shader " + std::to_string(shader),
                        severity_level::warning),
              1);
    // An unknown shader is treated more strictly than an unknown sampler: it throws. The table's
    // size is the first handler past its end.
    test::expect_engine_error<std::logic_error>([&] { s.engine->set_sampler_texture(resources.shaders_.size(), 0, 0); },
                                                "shader_handler < m_assets_builder.get_resources().shaders_.size()");

    // Textures: KTX data goes whole to the device, empty raw data changes nothing, short raw data is
    // refused.
    texture_desc ktx;
    // With is_ktx set the bytes go through unchanged and no width or height is given here; the
    // RGBA32F format does not trigger the conversion used for raw floats.
    ktx.is_ktx = true;
    const uint8_t file[] = {0xAB, 'K', 'T', 'X'};
    ktx.data = bytes_of(file, sizeof(file));
    ktx.format = api::pixel_format_type::RGBA32F;
    s.engine->update_texture(texture->get_texture_id(), ktx);
    texture_desc empty;
    s.engine->update_texture(texture->get_texture_id(), empty);
    // Checked after both updates, so the single record also shows that the empty description made
    // no call.
    ASSERT_EQ(calls_of(s.gpu(), op::load_ktx_texture).size(), 1u);
    EXPECT_EQ(calls_of(s.gpu(), op::load_ktx_texture)[0].bytes, std::vector<uint8_t>(file, file + sizeof(file)));
    EXPECT_TRUE(calls_of(s.gpu(), op::update_texture).empty());
    // The last row needs no padding. With rows 20 bytes apart and 4 pixels of 4 bytes, the minimum
    // is 20 * 1 + 16 = 36 bytes, not 40, so 35 is refused and 36 accepted.
    texture_desc short_rows;
    short_rows.width = 4;
    short_rows.height = 2;
    short_rows.format = api::pixel_format_type::RGBA8;
    short_rows.row_stride = 20;
    short_rows.data = bytes_of(std::vector<uint8_t>(35).data(), 35);
    EXPECT_THROW(s.engine->update_texture(texture->get_texture_id(), short_rows), std::logic_error);
    short_rows.data = bytes_of(std::vector<uint8_t>(36).data(), 36);
    s.engine->update_texture(texture->get_texture_id(), short_rows);
    ASSERT_EQ(calls_of(s.gpu(), op::update_texture).size(), 1u);
    // The row stride of 20 is passed on to the device as it stands, so the padded rows are not
    // repacked on the way.
    EXPECT_EQ(
        calls_of(s.gpu(), op::update_texture)[0].args,
        (std::vector<uint64_t>{texture->get_texture_id(), uint64_t(::fxr::attachment_format::rgba8), 4, 2, 1, 20}));

    // Streamed pictures: the same size check, 8-bit formats only; the sampling goes with them.
    short_rows.filtering = 0;
    short_rows.data = bytes_of(std::vector<uint8_t>(35).data(), 35);
    EXPECT_THROW(s.engine->update_streamed_texture(texture->get_texture_id(), short_rows), std::logic_error);
    // The tight size would be 4 * 2 * 16 = 128 bytes. Supplying 256 rules out the size check, so
    // it is the format that causes the refusal.
    texture_desc floats;
    floats.width = 4;
    floats.height = 2;
    floats.format = api::pixel_format_type::RGBA32F;
    floats.data = bytes_of(std::vector<uint8_t>(256).data(), 256);
    EXPECT_THROW(s.engine->update_streamed_texture(texture->get_texture_id(), floats), std::logic_error);
    short_rows.data = bytes_of(std::vector<uint8_t>(36).data(), 36);
    s.engine->update_streamed_texture(texture->get_texture_id(), short_rows);
    // One record after three attempts: the short picture and the float picture were refused before
    // the device was called.
    const auto streamed = calls_of(s.gpu(), op::update_streamed_texture);
    ASSERT_EQ(streamed.size(), 1u);
    EXPECT_EQ(streamed[0].args, (std::vector<uint64_t>{texture->get_texture_id(),
                                                       uint64_t(::fxr::attachment_format::rgba8), 4, 2, 20, 0}));
    EXPECT_EQ(streamed[0].bytes.size(), 36u);

    // Meshes: the same number of sub-geometries re-uploads buffers and ranges; another number and
    // dynamic data of another size are refused.
    mesh_descriptor update;
    // Four vertices of two floats each, matching the quad that was built.
    const float positions[8] = {};
    const uint16_t indices[12] = {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3};
    update.vertex_source_data = bytes_of(positions, sizeof(positions));
    update.index_source_data = bytes_of(indices, sizeof(indices));
    // Each subset is a first index and a count. The second covers just 3 indices, so its range
    // differs from the 6 of the first and a mix-up of the two would be noticed.
    update.geometry_subsets = {{0, 6}, {6, 3}};
    s.engine->update_mesh(mesh->get_render_handle(), update);
    const auto ranges = calls_of(s.gpu(), op::set_index_range);
    ASSERT_EQ(ranges.size(), 2u);
    // The device takes the count ahead of the first index, so the subset {6, 3} arrives as 3, 6.
    EXPECT_EQ(ranges[1].args, (std::vector<uint64_t>{s.drawable_of(mesh, 1), 3, 6, 2}));
    // One subset is left against two built drawables, which is refused because drawables cannot be
    // added or dropped after the build.
    update.geometry_subsets.pop_back();
    test::expect_engine_error<std::logic_error>(
        [&] { s.engine->update_mesh(mesh->get_render_handle(), update); },
        "Trying to dynamically update static geometry with different number of materials: whole || "
        "view.drawables.size() == desc.geometry_subsets.size()");
    // One float for each of the three vertices, 12 bytes, is the exact size the dynamic part
    // accepts; the 8 bytes tried next cover two vertices and are refused.
    const float weights[3] = {1, 2, 3};
    data_t right = bytes_of(weights, sizeof(weights));
    dynamic->update_vertices(right);
    EXPECT_EQ(calls_of(s.gpu(), op::update_dynamic_vertices).size(), 1u);
    data_t wrong = bytes_of(weights, 8);
    EXPECT_THROW(dynamic->update_vertices(wrong), std::logic_error);
    // Empty data is neither an error nor an upload: the call returns quietly and the count stays
    // at one.
    s.engine->update_dynamic_vertices(dynamic->get_render_handle(), data_t{});
    EXPECT_EQ(calls_of(s.gpu(), op::update_dynamic_vertices).size(), 1u);
}

// Objects made after the build get handlers of their own that alias no built object; their content
// calls never reach the device, and each creation warns once.
TEST_F(render_engine_gl, objects_made_after_the_build_alias_nothing) {
    test::log_recording log(severity_level::warning);
    render_scene s({8, 8}, {8, 8}, true);
    s.list->add_task(s.make_layer("l"), s.make_target("t"), std::nullopt);
    // Made before the build, so it is a valid texture later on. When it is attached to the late
    // material, the late shader is the sole reason for the call to be dropped.
    auto early = engine_asset<assets::texture>(s.assets->create_image("early", interfaces::image_type::TEXTURE));
    s.scene->build_render_resources(nullptr);
    const auto& resources = s.engine->get_assets_builder().get_resources();
    // Built objects occupy the positions below these counts, so a later handler aliases none of
    // them if it is at or above the count.
    const std::size_t textures = resources.textures_.size();
    const std::size_t table = resources.parameters_.size();

    auto late = engine_asset<assets::texture>(s.assets->create_image("late texture", interfaces::image_type::TEXTURE));
    EXPECT_GE(late->get_texture_id(), textures);
    params_list_desc desc;
    desc.name = "late list";
    desc.parameters = {{"late_value", parameter_type::vec4}};
    const uint64_t list = s.engine->create_params_list(desc);
    auto material = s.make_material("late material");
    // Cleared after the late objects are made; the check below is about the content calls that
    // follow.
    s.gpu().clear();
    // 2 x 2 pixels of four bytes are exactly 16 bytes, so the data itself is valid and the silence
    // cannot come from the size check.
    late->upload({bytes_of(std::vector<uint8_t>(16).data(), 16), 2, 2, api::pixel_format_type::RGBA8});
    s.engine->set_external_texture(late->get_texture_id(), 77);
    const float value[4] = {1, 2, 3, 4};
    s.engine->set_parameter(list, 0, value);
    material->add_image("s_late", early);
    s.engine->set_sampler_texture(material->get_render_handle(), 0, early->get_texture_id());
    EXPECT_TRUE(s.gpu().calls().empty());
    // Positions in the shared parameter table must lie past the built entries too, otherwise
    // writing the late list would overwrite a value that is drawn.
    for (const auto& parameter : s.engine->get_assets_builder().get_params_list(list).fxr_parameters)
        EXPECT_GE(parameter.index, table);
    // The material made its shader and its parameter list, both late.
    for (auto [name, count] : {std::pair{"late texture", 1}, std::pair{"late list", 1}, std::pair{"late material", 2}})
        EXPECT_EQ(log.count("render_engine",
                            std::string(name) + " created after the render resources were built; it is not drawn",
                            severity_level::warning),
                  count)
            << name;
}

// RGBA32F contents become 16-bit floats in the GPU texture.
TEST_F(render_engine_gl, float_contents_are_uploaded_as_halves) {
    render_scene s({8, 8}, {8, 8}, false);
    s.list->add_task(s.make_layer("l"), s.make_target("t"), std::nullopt);
    auto texture = engine_asset<assets::texture>(s.assets->create_image("floats", interfaces::image_type::TEXTURE));
    s.scene->build_render_resources(nullptr);
    // Two RGBA pixels hold eight values, chosen at the edges of the half format: its largest
    // finite number 65504, the halfway point 65520 above it, a signed zero, an infinity, the
    // smallest subnormal 2^-24, and half of that.
    const float values[8] = {1.f,
                             -2.f,
                             65504.f,
                             65520.f,
                             -std::numeric_limits<float>::infinity(),
                             -0.f,
                             std::ldexp(1.f, -24),
                             std::ldexp(1.f, -25)};
    texture_desc desc;
    desc.width = 2;
    desc.height = 1;
    desc.format = api::pixel_format_type::RGBA32F;
    desc.data = bytes_of(values, sizeof(values));
    s.engine->update_texture(texture->get_texture_id(), desc);
    GLint name = 0;
    // This relies on the update leaving its texture bound on the active unit, so no other GL call
    // may come between the two. The assertion stops the test if nothing is bound.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    ASSERT_NE(name, 0);
    uint16_t halves[8] = {};
    glBindTexture(GL_TEXTURE_2D, GLuint(name));
    // Asking for GL_HALF_FLOAT returns the 16-bit patterns, so the rounding can be compared
    // exactly.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_HALF_FLOAT, halves);
    // Ties go to the even pattern: 65520 lies midway between 65504 and 65536 and becomes infinity,
    // 0x7C00, while 2^-25 lies midway between 0 and 2^-24 and becomes 0. Negative zero keeps its
    // sign bit as 0x8000.
    const uint16_t expected[8] = {0x3C00, 0xC000, 0x7BFF, 0x7C00, 0xFC00, 0x8000, 0x0001, 0x0000};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(halves[i], expected[i]) << i;
}

// The built-in full-screen triangle reaches the framework as one vertex source of three two-float
// positions and one drawable of three vertices named "built_in_triangle".
TEST_F(render_engine_gl, the_triangle_geometry_becomes_one_drawable_of_three_vertices) {
    render_scene s({8, 8}, {8, 8}, true);
    auto mesh = engine_asset<assets::mesh>(s.assets->create_static_mesh("triangle"));
    mesh->upload_geometry(assets::make_triangle_geometry("triangle"));
    EXPECT_EQ(mesh->get_sub_geometries(), std::vector<std::string>{"built_in_triangle"});
    // The vertex source is examined before the build and the drawable after it, through these same
    // references.
    const auto& resources = s.engine->get_assets_builder().get_resources();
    const auto& view = s.engine->get_assets_builder().get_mesh(mesh->get_render_handle());
    ASSERT_EQ(view.drawables.size(), 1u);
    const auto& source = resources.vertex_sources_.at(view.vertex_source_index);
    EXPECT_EQ(source.static_attribs_, std::vector<::fxr::attrib_type>{::fxr::attrib_type::f32x2});
    // Three positions of two 4-byte floats. The assertion also protects the copy below, which
    // reads 24 bytes.
    ASSERT_EQ(source.static_data_.size(), 24u);
    float positions[6];
    std::memcpy(positions, source.static_data_.data(), sizeof(positions));
    // The corners (-1,-1), (3,-1) and (-1,3) enclose the whole clip square: the long edge x + y =
    // 2 passes exactly through its corner (1,1).
    EXPECT_EQ(std::vector<float>(positions, positions + 6), (std::vector<float>{-1, -1, 3, -1, -1, 3}));
    s.list->add_task(s.make_layer("l"), s.make_target("t"), std::nullopt);
    s.scene->build_render_resources(nullptr);
    const auto& drawable = resources.drawables_.at(view.drawables[0]);
    EXPECT_EQ(drawable.count_, 3u);
    EXPECT_EQ(drawable.first_, 0u);
    // A position outside the index source table stands for "no index source", so the three
    // vertices are drawn in order.
    EXPECT_GE(drawable.index_source_idx_, resources.index_sources_.size()) << "not indexed";
}

} // namespace
} // namespace vnt
