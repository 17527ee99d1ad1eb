/*
 * Checks the builders that turn engine descriptors into fxr records for parameters, textures,
 * meshes and passes. Each fixture pairs one builder with the fxr resources it fills and the
 * manager that maps handlers to views of those records. Tests create things from descriptors, edit
 * them by handler, and read the result from the manager or the resources. Texture contents and
 * drawables are read from the resources after finalize, while passes can be read there at once.
 * Two rules recur: a refused call leaves records and views as they were, and things made after
 * finalize never take a number that was already built.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fxr/ktx_conversion.hpp>
#include <fxr/resources.hpp>

#include "scene_testing.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/meshes/mesh_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/parameters/parameters_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/passes/passes_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/textures/textures_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/misc/types_casts.hpp"
#include "vnt/test/log_recording.hpp"

namespace {

using namespace vnt;
using vnt::test::expect_engine_error;
using vnt::test::log_recording;
using vnt::test::quiet_exception_text;
namespace api = vnt::interfaces;

// Marks a missing index source, both in a mesh view and in a drawable record.
constexpr uint32_t none32 = 0xFFFFFFFFu;

// Copies the bytes into an array that the returned data_t owns; the deleter uses delete[] to match
// the new[] here.
data_t bytes_of(const std::vector<uint8_t>& bytes) {
    data_t data(data_t::uptr(new unsigned char[bytes.size()], [](unsigned char* p) { delete[] p; }), bytes.size());
    std::memcpy(data.data.get(), bytes.data(), bytes.size());
    return data;
}

// The texts a builder logged at the level, without the logger's construction record.
std::vector<std::string> texts(const log_recording& log, const std::string& tag, severity_level level) {
    // Entries keep the order in which they were logged, so tests can compare the whole list or
    // pick one by position.
    std::vector<std::string> out;
    for (const auto& entry : log.entries(tag))
        if (entry.level == level && log_recording::text(entry) != "construct")
            out.push_back(log_recording::text(entry));
    return out;
}

// ---- parameters

struct parameters_fixture {
    ::fxr::resources resources;
    // Declared before the builder, which keeps pointers to both stores, so they are built first
    // and destroyed last.
    fxr_resources_manager manager;
    parameters_builder builder{&resources, &manager};

    // Gives each named parameter of a list with its slot in the shared table, in the list's own
    // order, repeats included.
    std::vector<std::pair<std::string, uint32_t>> indices(uint64_t list) const {
        std::vector<std::pair<std::string, uint32_t>> out;
        for (const auto& p : manager.get_params_list(list).fxr_parameters) out.emplace_back(p.name, p.index);
        return out;
    }
};

using pt = parameter_type;

TEST(parameters_builder, lists_merge_into_one_table_with_arrays_expanded) {
    log_recording log;
    parameters_fixture f;
    // This list has no named parameters, only an array, whose elements are mat4x4 and whose size
    // starts at 0.
    const uint64_t mv = f.builder.create_params_list({"vnt_MV_", {}, true, pt::mat4x4, 0});
    const uint64_t global =
        f.builder.create_params_list({"vnt_GLOBAL_",
                                      {{"vnt_SCREEN", pt::vec4}, {"vnt_QUAT", pt::vec4}, {"vnt_PROJ", pt::mat4x4}},
                                      false,
                                      pt::vec4,
                                      5});
    // A second list declares vnt_SCREEN again, with another type, and repeats a name of its own.
    const uint64_t user = f.builder.create_params_list(
        {"user", {{"vnt_SCREEN", pt::mat2x4}, {"a", pt::vec4}, {"a", pt::mat3x4}}, false, static_cast<pt>(99), 0});
    // With the last argument true the call only lengthens the list's array by one. The name and
    // type passed are not looked at, so even the unknown type 42 is accepted, and three calls take
    // the size from 0 to 3.
    for (int i = 0; i < 3; ++i) f.builder.add_parameter(mv, {"ignored", static_cast<pt>(42)}, true);
    EXPECT_EQ(f.manager.get_params_list(mv).array_size, 3u);
    EXPECT_EQ(f.manager.get_params_list(global).array_size, 0u); // has_array false: size not read
    // The build walks the lists in creation order and gives each new name the next slot, while a
    // name seen before shares the first one's slot. The array takes 0 to 2, the global names 3 to
    // 5, and in the user list vnt_SCREEN goes back to 3 and both entries called a share 6, which
    // makes seven slots in all. The array type 99 of the user list does no harm because that list
    // has no array.
    f.builder.finalize();

    using entry = std::pair<std::string, uint32_t>;
    EXPECT_EQ(f.indices(mv), (std::vector<entry>{{"vnt_MV_[0]", 0}, {"vnt_MV_[1]", 1}, {"vnt_MV_[2]", 2}}));
    EXPECT_EQ(f.indices(global), (std::vector<entry>{{"vnt_SCREEN", 3}, {"vnt_QUAT", 4}, {"vnt_PROJ", 5}}));
    EXPECT_EQ(f.indices(user), (std::vector<entry>{{"vnt_SCREEN", 3}, {"a", 6}, {"a", 6}}));
    ASSERT_EQ(f.resources.parameters_.size(), 7u);
    // Array elements take the array type of their list, mat4x4 here.
    EXPECT_EQ(f.resources.parameters_[0].type_, ::fxr::parameter_type::mat4x4);
    EXPECT_EQ(f.resources.parameters_[3].type_, ::fxr::parameter_type::vec4); // the first type wins
    EXPECT_EQ(f.resources.parameters_[6].type_, ::fxr::parameter_type::vec4);
    EXPECT_EQ(
        texts(log, "fxr_parameters_builder", severity_level::warning),
        (std::vector<std::string>{"Two parameters with the same name vnt_SCREEN found. Undesired behaviour can occur.",
                                  "Two parameters with the same name a found. Undesired behaviour can occur."}));
}

TEST(parameters_builder, adds_and_removes) {
    parameters_fixture f;
    const uint64_t list =
        f.builder.create_params_list({"l", {{"x", pt::vec4}, {"y", pt::vec4}, {"z", pt::mat4x4}}, true, pt::vec4, 0});
    f.builder.remove_parameter(list, 0, true); // the array stays at 0
    EXPECT_EQ(f.manager.get_params_list(list).array_size, 0u);
    // Removing y moves z from index 2 to 1, and w is then appended at index 2.
    f.builder.remove_parameter(list, 1, false);
    f.builder.add_parameter(list, {"w", pt::mat2x4}, false);
    const auto& view = f.manager.get_params_list(list);
    ASSERT_EQ(view.fxr_parameters.size(), 3u);
    EXPECT_EQ(view.fxr_parameters[1].name, "z");
    EXPECT_EQ(view.fxr_parameters[1].type, ::fxr::parameter_type::mat4x4);
    EXPECT_EQ(view.fxr_parameters[2].type, ::fxr::parameter_type::mat2x4);

    // Three parameters are left, so index 3 is the first one out of range.
    expect_engine_error<std::logic_error>([&] { f.builder.remove_parameter(list, 3, false); },
                                          "index < view.fxr_parameters.size()");
    expect_engine_error<std::logic_error>(
        [&] {
            f.builder.add_parameter(7, {"q", pt::vec4}, false);
        },
        "cannot find params list.: has_params_list(handler)");
    // Refused types change nothing: no half-made list, no parameter added.
    expect_engine_error<std::runtime_error>(
        [&] {
            f.builder.create_params_list({"bad", {{"q", static_cast<pt>(4)}}, false, pt::vec4, 0});
        },
        "Unknown parameter type");
    // The array type is checked when the list has an array, even if it names no parameters.
    expect_engine_error<std::runtime_error>(
        [&] {
            f.builder.create_params_list({"bad", {}, true, static_cast<pt>(-1), 1});
        },
        "Unknown parameter type");
    expect_engine_error<std::runtime_error>(
        [&] {
            f.builder.add_parameter(list, {"q", static_cast<pt>(5)}, false);
        },
        "Unknown parameter type");
    // Neither refused creation left a list behind.
    EXPECT_EQ(f.manager.params_list_count(), 1u);
    EXPECT_EQ(f.manager.get_params_list(list).fxr_parameters.size(), 3u);
}

TEST(parameters_builder, list_made_after_the_build_aliases_no_built_slot) {
    parameters_fixture f;
    f.builder.create_params_list({"vnt_GLOBAL_", {{"vnt_SCREEN", pt::vec4}}, false, pt::vec4, 0});
    f.builder.finalize();
    // Once the build is done a new list gets its slots at once, without another finalize.
    const uint64_t late = f.builder.create_params_list({"late", {{"vnt_SCREEN", pt::vec4}}, true, pt::vec4, 2});
    using entry = std::pair<std::string, uint32_t>;
    // vnt_SCREEN is not merged with the built slot 0 but takes the next free one, 1, and the two
    // array elements follow at 2 and 3.
    EXPECT_EQ(f.indices(late), (std::vector<entry>{{"vnt_SCREEN", 1}, {"late[0]", 2}, {"late[1]", 3}}));
    // Handler 0 is the list that was already built: its old parameter keeps slot 0, and the added
    // one goes to the end of the table at 4.
    f.builder.add_parameter(0, {"extra", pt::vec4}, false);
    EXPECT_EQ(f.indices(0), (std::vector<entry>{{"vnt_SCREEN", 0}, {"extra", 4}}));
    // One built slot, three from the late list and one added later: the table in the resources has
    // grown with them.
    EXPECT_EQ(f.resources.parameters_.size(), 5u);
}

// ---- textures

struct textures_fixture {
    ::fxr::resources resources;
    fxr_resources_manager manager;
    textures_builder builder{&resources, &manager};
};

// An RGBA8 picture needs width x height x 4 bytes for each face; the helper does not check this,
// so tests can pass too few on purpose.
texture_desc rgba8(const std::string& name, uint32_t width, uint32_t height, std::vector<uint8_t> bytes) {
    texture_desc desc;
    desc.name = name;
    desc.width = width;
    desc.height = height;
    desc.format = api::pixel_format_type::RGBA8;
    desc.data = bytes_of(bytes);
    return desc;
}

TEST(textures_builder, fills_records_and_converts_contents) {
    log_recording log;
    textures_fixture f;
    texture_desc raw = rgba8("raw", 2, 2, std::vector<uint8_t>(16, 7));
    raw.filtering = 2;
    raw.tiling = true;
    raw.mipmaps = true;
    raw.spare_flag = true;
    const uint64_t a = f.builder.create_texture(raw);
    // The record holds its contents only after finalize, so the lambda runs the build first and
    // then returns a reference to the finished record.
    const ::fxr::texture_info& info = [&]() -> const ::fxr::texture_info& {
        f.builder.finalize();
        return f.resources.textures_[a];
    }();
    // The pixels are wrapped as KTX: a 64-byte header, 4 bytes of imageSize and 2 x 2 x 4 = 16
    // bytes of texels. The mipmaps flag adds no further levels to the data.
    EXPECT_EQ(info.data_.size(), 84u);
    EXPECT_EQ(read_ktx_header(info.data_.data(), info.data_.size()).number_of_faces, 1u);
    // Filtering 2 switches on all three filters, the one between mip levels included.
    EXPECT_EQ((std::array<uint32_t, 3>{info.min_filter_, info.mag_filter_, info.mip_filter_}),
              (std::array<uint32_t, 3>{1, 1, 1}));
    // Tiling sets the wrap mode in all three directions.
    EXPECT_EQ(info.wrap_, (std::array<uint32_t, 3>{1, 1, 1}));
    EXPECT_TRUE(info.mipmaps_);
    EXPECT_TRUE(info.spare_flag_);
    EXPECT_EQ(texts(log, "textures_builder", severity_level::info),
              std::vector<std::string>{"texture raw created. id: 0"});
}

TEST(textures_builder, contents_by_kind_and_update) {
    textures_fixture f;
    texture_desc ktx = rgba8("ktx", 2, 2, std::vector<uint8_t>(16, 3));
    // Contents marked as KTX are stored as they come, without conversion or a size check, so these
    // 16 plain bytes return unchanged.
    ktx.is_ktx = true;
    const uint64_t file = f.builder.create_texture(ktx);

    texture_desc cube = rgba8("cube", 1, 1, std::vector<uint8_t>(24, 1));
    // Type 2 is a cube map: 24 bytes are six faces of one 4-byte texel.
    cube.type = 2;
    const uint64_t cubemap = f.builder.create_texture(cube);

    texture_desc linear = rgba8("linear", 1, 1, {1, 2, 3, 4});
    linear.filtering = 1;
    const uint64_t updated = f.builder.create_texture(linear);
    texture_desc empty;
    empty.name = "linear";
    empty.filtering = 0;
    empty.tiling = true;
    f.builder.update_texture(updated, empty); // new sampling, same contents
    texture_desc odd;
    odd.filtering = 7;
    f.builder.update_texture(updated, odd); // unknown filtering keeps the filters

    // A conversion that fails changes nothing, on creation or update.
    const std::string short_create = quiet_exception_text<std::logic_error>(
        [&] { f.builder.create_texture(rgba8("short", 2, 2, std::vector<uint8_t>(15, 0))); });
    EXPECT_NE(short_create.find("data_chunk_size == calculated_size"), std::string::npos) << short_create;
    // Sends filtering 1 without tiling, so that the refused update below has a known state to
    // leave alone.
    f.builder.update_texture(updated, linear);
    const std::string refused = quiet_exception_text<std::logic_error>(
        [&] { f.builder.update_texture(updated, rgba8("short", 2, 2, std::vector<uint8_t>(3, 0))); });
    EXPECT_NE(refused.find("data_chunk_size == calculated_size"), std::string::npos) << refused;
    // The refused creation took no handler.
    EXPECT_EQ(f.builder.all_textures(), (std::vector<uint32_t>{0, 1, 2}));

    f.builder.finalize();
    ASSERT_EQ(f.resources.textures_.size(), 3u);
    EXPECT_EQ(f.resources.textures_[file].data_, std::vector<uint8_t>(16, 3));
    EXPECT_EQ(read_ktx_header(f.resources.textures_[cubemap].data_.data(), f.resources.textures_[cubemap].data_.size())
                  .number_of_faces,
              6u);
    const auto& u = f.resources.textures_[updated];
    EXPECT_EQ(u.min_filter_, 1u); // from the last accepted update
    // Filtering 1 leaves the mip filter at 0; it takes filtering 2 to set it.
    EXPECT_EQ(u.mip_filter_, 0u);
    // The earlier update had turned tiling on; the last accepted one has none, so the wrap modes
    // are back at 0.
    EXPECT_EQ(u.wrap_, (std::array<uint32_t, 3>{0, 0, 0}));
    EXPECT_EQ(u.data_.size(), 72u); // 64-byte header, imageSize, one texel
}

TEST(textures_builder, update_reaches_every_live_handler_and_no_other) {
    textures_fixture f;
    for (int i = 0; i < 4; ++i) f.builder.create_texture(rgba8("t" + std::to_string(i), 1, 1, {0, 0, 0, 0}));
    // Leaves a gap in the numbering, so a check of handlers against the number of live textures
    // would wrongly refuse 3.
    f.builder.release_texture(1);
    // Live textures 0, 2 and 3 remain: three of them, yet 3 is live too.
    for (uint64_t handler : {0u, 2u, 3u}) {
        SCOPED_TRACE(handler);
        texture_desc desc;
        desc.filtering = 1;
        f.builder.update_texture(handler, desc);
    }
    const std::string file = "fxr_renderer/resources_pool";
    const auto refused = [&](uint64_t handler) {
        return quiet_exception_text<std::logic_error>([&] { f.builder.update_texture(handler, texture_desc{}); });
    };
    // A released handler and one never given out fail different checks: 1 is inside the pool but
    // free, while 4 lies past its end.
    EXPECT_TRUE(vnt::test::is_engine_error(refused(1), "!m_resource_is_free_flags[handler]")) << refused(1);
    EXPECT_TRUE(vnt::test::is_engine_error(refused(4), "handler < m_resources.size()")) << refused(4);
    // Cut to 32 bits this handler would be 0, a live texture; it is refused because the whole
    // 64-bit value is compared.
    EXPECT_TRUE(vnt::test::is_engine_error(refused(0 | (uint64_t(1) << 32)), "handler < m_resources.size()"));
    EXPECT_NE(refused(4).find(file), std::string::npos);
    EXPECT_EQ(f.builder.all_textures(), (std::vector<uint32_t>{0, 2, 3}));

    // The next texture takes the released handler and starts from a fresh record.
    EXPECT_EQ(f.builder.create_texture(texture_desc{}), 1u);
    // The list follows the order in which handlers were taken, not their values, so the reused 1
    // stands last.
    EXPECT_EQ(f.builder.all_textures(), (std::vector<uint32_t>{0, 2, 3, 1}));
}

TEST(textures_builder, after_finalize_keeps_slots_and_numbering) {
    textures_fixture f;
    for (int i = 0; i < 3; ++i) f.builder.create_texture(rgba8("t", 1, 1, {9, 9, 9, 9}));
    f.builder.release_texture(1);
    f.builder.finalize();
    // The released slot stays in the built table, because closing the gap would move texture 2
    // away from its handler.
    ASSERT_EQ(f.resources.textures_.size(), 3u);
    EXPECT_TRUE(f.resources.textures_[1].data_.empty()); // released: a default record
    EXPECT_EQ(f.resources.textures_[1].min_filter_, 0u);
    EXPECT_FALSE(f.resources.textures_[2].data_.empty());

    f.builder.release_texture(2); // ignored once built
    EXPECT_FALSE(f.resources.textures_[2].data_.empty());
    // A texture made after the build never takes a built handler, not even the released one.
    EXPECT_EQ(f.builder.create_texture(texture_desc{}), 3u);
    EXPECT_EQ(f.builder.create_texture(texture_desc{}), 4u);
    // Textures made later get numbers past the built table but are not added to it here.
    EXPECT_EQ(f.resources.textures_.size(), 3u);
}

// ---- meshes

struct mesh_fixture {
    ::fxr::resources resources;
    fxr_resources_manager manager;
    mesh_builder builder{gl_scene_attrib_type_cast, &resources, &manager, nullptr};
};

// Each vertex has 12 bytes, one attribute of three 32-bit floats. A subset is a pair of first
// element and count. Index data is set only when bytes are given, so an empty list means a mesh
// without indices, which differs from index data of size 0.
mesh_descriptor mesh_of(uint32_t vertices, std::vector<std::pair<uint32_t, uint32_t>> subsets = {},
                        std::vector<uint8_t> indices = {}) {
    mesh_descriptor d;
    d.name = "m";
    d.vertices_count = vertices;
    d.vertex_source_data = bytes_of(std::vector<uint8_t>(vertices * 12, 1));
    d.static_attributes = {{attribute_type::float32, 3, false, "attrib_pos"}};
    if (!indices.empty()) d.index_source_data = bytes_of(indices);
    d.geometry_subsets = std::move(subsets);
    return d;
}

TEST(mesh_builder, records_of_a_mesh) {
    log_recording log;
    mesh_fixture f;
    mesh_descriptor dynamic = mesh_of(100);
    // These attributes come from the dynamic buffer and need no data in the descriptor.
    dynamic.dynamic_attributes = {{attribute_type::float32, 3, false, "d_pos"},
                                  {attribute_type::float32, 2, false, "d_uv"}};
    dynamic.static_attributes.push_back({attribute_type::packed_10_10_10_2, 1, true, "attrib_n"});
    const uint64_t plain = f.builder.create_mesh(dynamic);

    // Index type 1 means 32-bit indices; the two subsets cover elements 0 to 29 and 30 to 41.
    mesh_descriptor indexed = mesh_of(4, {{0, 30}, {30, 12}}, std::vector<uint8_t>(84, 0));
    indexed.index_type = 1;
    const uint64_t subsets = f.builder.create_mesh(indexed);

    // The bytes are the 16-bit little-endian indices 0, 1 and 2; 16 bits is the width when
    // index_type is left alone.
    mesh_descriptor small = mesh_of(4, {}, {0, 0, 1, 0, 2, 0});
    small.name = "s";
    const uint64_t sixteen = f.builder.create_mesh(small);
    f.builder.finalize();

    const auto& r = f.resources;
    ASSERT_EQ(r.vertex_sources_.size(), 3u);
    const auto& source = r.vertex_sources_[0];
    EXPECT_EQ(source.dynamic_vb_size_, 2000u); // 100 x (12 + 8); static attributes do not count
    // Dynamic names come first and static ones after them, whatever the order in which the
    // descriptor was filled.
    EXPECT_EQ(source.attrib_names_, (std::vector<std::string>{"d_pos", "d_uv", "attrib_pos", "attrib_n"}));
    EXPECT_EQ(source.dynamic_attribs_,
              (std::vector<::fxr::attrib_type>{::fxr::attrib_type::f32x3, ::fxr::attrib_type::f32x2}));
    // The packed attribute has a count of 1 because one 32-bit value holds all its components;
    // normalised, it becomes the _norm type.
    EXPECT_EQ(source.static_attribs_,
              (std::vector<::fxr::attrib_type>{::fxr::attrib_type::f32x3, ::fxr::attrib_type::i2_10_10_10_norm}));
    // The static data is stored at the size given, 100 x 12 bytes.
    EXPECT_EQ(source.static_data_.size(), 1200u);

    const mesh_view& p = f.manager.get_mesh(plain);
    EXPECT_EQ(p.index_source_handler, none32);
    ASSERT_EQ(p.drawables.size(), 1u);
    // Without subsets the mesh gets a single drawable that spans all its vertices.
    const auto& whole = r.drawables_[p.drawables[0]];
    EXPECT_EQ(whole.index_source_idx_, none32);
    EXPECT_EQ(whole.count_, 100u);
    EXPECT_EQ(whole.first_, 0u);

    const mesh_view& s = f.manager.get_mesh(subsets);
    EXPECT_EQ(s.vertex_source_index, 1u);
    ASSERT_EQ(s.drawables.size(), 2u);
    // The drawables of a mesh share its vertex and index sources and differ only in range.
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& d = r.drawables_[s.drawables[k]];
        EXPECT_EQ(d.vertex_source_idx_, 1u);
        EXPECT_EQ(d.index_source_idx_, s.index_source_handler);
    }
    EXPECT_EQ(r.drawables_[s.drawables[0]].count_, 30u);
    EXPECT_EQ(r.drawables_[s.drawables[1]].first_, 30u);
    EXPECT_EQ(r.drawables_[s.drawables[1]].count_, 12u);
    EXPECT_TRUE(r.index_sources_[s.index_source_handler].uint32_indices_);
    EXPECT_EQ(r.index_sources_[s.index_source_handler].data_.size(), 84u);
    EXPECT_FALSE(r.index_sources_[f.manager.get_mesh(sixteen).index_source_handler].uint32_indices_);
    // One drawable for the plain mesh, two for the subsets and one for the small mesh.
    EXPECT_EQ(r.drawables_.size(), 4u);
    // Only two of the three meshes have index data.
    EXPECT_EQ(r.index_sources_.size(), 2u);

    const auto lines = texts(log, "mesh_builder", severity_level::info);
    // One line is logged for each drawable, not each mesh, and the id is the drawable's, so both
    // subsets of the second mesh appear.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "mesh m drawable added. id: 1");
    EXPECT_EQ(lines[2], "mesh m drawable added. id: 2");
}

TEST(mesh_builder, updates_reuse_drawables_and_follow_the_index_data) {
    mesh_fixture f;
    // Takes drawables 0 to 4 first, so the numbers of the second mesh differ from its subset
    // positions.
    f.builder.create_mesh(mesh_of(3, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}));
    const uint64_t mesh = f.builder.create_mesh(mesh_of(3, {{0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(f.manager.get_mesh(mesh).drawables, (std::vector<uint32_t>{5, 6, 7}));

    f.builder.update_mesh(mesh, mesh_of(3, {{0, 3}, {3, 3}, {6, 3}}));
    // The update releases 5, 6 and 7 and then takes three again; the last one released is the
    // first reused, so the order is reversed. Code must read the drawables from the view and not
    // assume rising numbers.
    EXPECT_EQ(f.manager.get_mesh(mesh).drawables, (std::vector<uint32_t>{7, 6, 5}));
    EXPECT_EQ(f.manager.get_mesh(mesh).index_source_handler, none32);

    // Index data appears: an index source is added.
    f.builder.update_mesh(mesh, mesh_of(3, {{0, 3}}, {0, 0, 1, 0, 2, 0}));
    const uint32_t indices = f.manager.get_mesh(mesh).index_source_handler;
    EXPECT_NE(indices, none32);

    // Index data goes: the mesh is drawn without indices.
    f.builder.update_mesh(mesh, mesh_of(5));
    // Both the index source and the extra drawables are gone from the view.
    const mesh_view& view = f.manager.get_mesh(mesh);
    EXPECT_EQ(view.index_source_handler, none32);
    ASSERT_EQ(view.drawables.size(), 1u);

    // Index data again: the released index source comes back.
    f.builder.update_mesh(mesh, mesh_of(3, {}, {0, 0, 1, 0, 2, 0}));
    EXPECT_EQ(f.manager.get_mesh(mesh).index_source_handler, indices);
    f.builder.finalize();
    const auto& drawable = f.resources.drawables_[f.manager.get_mesh(mesh).drawables[0]];
    EXPECT_EQ(drawable.index_source_idx_, indices);
    EXPECT_EQ(drawable.count_, 3u);
    // One vertex source for each mesh: the updates rewrote the second one in place and added none.
    EXPECT_EQ(f.resources.vertex_sources_.size(), 2u);
}

TEST(mesh_builder, refused_descriptors_change_nothing) {
    mesh_fixture f;
    const uint64_t mesh = f.builder.create_mesh(mesh_of(3, {{0, 3}}, {0, 0, 1, 0, 2, 0}));
    // A copy, not a reference, so later changes to the view would show up in the comparison.
    const mesh_view before = f.manager.get_mesh(mesh);

    mesh_descriptor bad_kind = mesh_of(3);
    // Two normalised uint8 components match no supported vertex format.
    bad_kind.dynamic_attributes = {{attribute_type::uint8, 2, true, "x"}};
    mesh_descriptor bad_count = mesh_of(3);
    // Float attributes with five components are refused for their count.
    bad_count.static_attributes = {{attribute_type::float32, 5, false, "x"}};
    mesh_descriptor empty_indices = mesh_of(3);
    empty_indices.index_source_data =
        data_t(data_t::uptr(new unsigned char[1], [](unsigned char* p) { delete[] p; }), 0);

    struct refusal {
        const mesh_descriptor* descriptor;
        const char* message;
        // Tells which exception to expect: std::runtime_error for attributes that cannot be
        // converted, std::logic_error for a failed precondition.
        bool runtime;
    };
    const std::vector<refusal> refusals{
        {&bad_kind, "unsupported vertex format", true},
        {&bad_count, "unsupported vertices count", true},
        {&empty_indices, "mesh_descriptor.index_source_data.data && mesh_descriptor.index_source_data.size > 0", false},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.message);
        // Each descriptor goes through both creation and update, since both must check it before
        // they touch any record.
        const auto create = [&] { f.builder.create_mesh(*r.descriptor); };
        const auto update = [&] { f.builder.update_mesh(mesh, *r.descriptor); };
        if (r.runtime) {
            expect_engine_error<std::runtime_error>(create, r.message);
            expect_engine_error<std::runtime_error>(update, r.message);
        } else {
            expect_engine_error<std::logic_error>(create, r.message);
            expect_engine_error<std::logic_error>(update, r.message);
        }
    }
    expect_engine_error<std::logic_error>([&] { f.builder.update_mesh(4, mesh_of(3)); },
                                          "cannot find mesh.: has_mesh(handler)");
    EXPECT_EQ(f.manager.mesh_count(), 1u);
    EXPECT_EQ(f.resources.vertex_sources_.size(), 1u);
    // Still the 3 x 12 bytes of the accepted mesh, so no refused update replaced them.
    EXPECT_EQ(f.resources.vertex_sources_[0].static_data_.size(), 36u);
    EXPECT_EQ(f.manager.get_mesh(mesh).drawables, before.drawables);
    EXPECT_EQ(f.manager.get_mesh(mesh).index_source_handler, before.index_source_handler);
}

TEST(mesh_builder, meshes_made_after_the_build_alias_no_built_record) {
    mesh_fixture f;
    f.builder.create_mesh(mesh_of(3, {{0, 3}, {3, 3}}, {0, 0, 1, 0, 2, 0}));
    f.builder.finalize();
    // The built mesh's records belong to the device now: updating them here is refused whole.
    expect_engine_error<std::logic_error>([&] { f.builder.update_mesh(0, mesh_of(3)); },
                                          "handler < m_resources.size()");
    // The refused update left the view with its built drawables and index source.
    EXPECT_EQ(f.manager.get_mesh(0).drawables, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(f.manager.get_mesh(0).index_source_handler, 0u);
    const uint64_t late = f.builder.create_mesh(mesh_of(3, {}, {0, 0, 1, 0, 2, 0}));
    const mesh_view& view = f.manager.get_mesh(late);
    // Numbering goes on after the built records: vertex source 1, index source 1 and drawable 2,
    // since the first mesh took two drawables.
    EXPECT_EQ(view.vertex_source_index, 1u);
    EXPECT_EQ(view.index_source_handler, 1u);
    EXPECT_EQ(view.drawables, std::vector<uint32_t>{2});
    // The late drawable has a number, but the built table has not grown.
    EXPECT_EQ(f.resources.drawables_.size(), 2u);
}

// ---- passes

struct passes_fixture {
    ::fxr::resources resources;
    fxr_resources_manager manager;
    passes_builder builder{&resources, &manager, nullptr};
};

// The load, store and clear values are fixed ones that tests can look for in the record.
pass_attachment_desc attachment(api::pixel_format_type format, uint64_t texture = 5) {
    pass_attachment_desc a;
    a.format = format;
    a.load_op = api::attachment_load_op::LOAD;
    a.store_op = api::attachment_store_op::DISCARD;
    a.clear_color = {0.25f, 0.5f, 0.75f, 1.f};
    a.texture = texture;
    return a;
}

TEST(passes_builder, creates_passes_in_order) {
    log_recording log;
    passes_fixture f;
    render_pass_desc desc;
    desc.name = "target";
    desc.width = 64;
    desc.height = 32;
    desc.scale = 0.5f;
    desc.samples = 4;
    // The handler has bits set above the low 32, to show what reaches the record.
    desc.color_attachments = {attachment(api::pixel_format_type::RGBA32F, (uint64_t(3) << 32) | 9),
                              attachment(api::pixel_format_type::BGRA8, 2)};
    desc.depth_attachment = attachment(api::pixel_format_type::DEPTH24, no_handler);
    // A pass before and one after the tested pass show that handlers follow creation order.
    EXPECT_EQ(f.builder.create_pass(render_pass_desc{}), 0u);
    EXPECT_EQ(f.builder.create_pass(desc), 1u);
    EXPECT_EQ(f.builder.create_pass(render_pass_desc{}), 2u);

    const ::fxr::render_pass& pass = f.resources.passes_[1];
    EXPECT_EQ(pass.width_, 64u);
    EXPECT_EQ(pass.height_, 32u);
    EXPECT_EQ(pass.scale_, 0.5f);
    EXPECT_EQ(pass.samples_, 4u);
    ASSERT_EQ(pass.color_attachments_.size(), 2u);
    const ::fxr::attachment& first = pass.color_attachments_[0];
    // RGBA32F attachments are given the half-float format, so a pass does not keep the full
    // precision asked for.
    EXPECT_EQ(first.format_, ::fxr::attachment_format::rgba16f);
    EXPECT_EQ(first.load_op_, ::fxr::load_op::load);
    EXPECT_EQ(first.store_op_, ::fxr::store_op::discard);
    EXPECT_EQ(first.clear_value_, (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.f}));
    EXPECT_EQ(first.texture_, 9); // the low 32 bits only
    EXPECT_EQ(pass.color_attachments_[1].format_, ::fxr::attachment_format::bgra8);
    ASSERT_TRUE(pass.depth_attachment_);
    // no_handler, meaning no texture, becomes -1 in the record.
    EXPECT_EQ(pass.depth_attachment_->texture_, -1);
    EXPECT_EQ(f.manager.get_pass(1).name, "target");
    EXPECT_EQ(f.manager.get_pass(1).fxr_pass_index, 1u);
    // A new pass starts with every mask bit set.
    EXPECT_EQ(f.manager.get_pass(1).mask, ~uint64_t(0));
    EXPECT_EQ(texts(log, "passes_builder", severity_level::info)[1], "pass target fxr resources created. pass id: 1");
}

TEST(passes_builder, attachment_edits) {
    passes_fixture f;
    const uint32_t pass = f.builder.create_pass(render_pass_desc{});
    // Refers to the live attachment list, so each edit below shows through it; no other pass is
    // created meanwhile.
    const auto& colors = f.resources.passes_[pass].color_attachments_;
    for (uint64_t texture : {10u, 11u, 12u})
        f.builder.add_pass_attachment(pass, true, attachment(api::pixel_format_type::RGBA8, texture));
    // Removing the first attachment moves the others down: 11 goes to index 0 and 12 to index 1.
    f.builder.remove_pass_attachment(pass, 0, true);
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_EQ(colors[0].texture_, 11);
    EXPECT_EQ(colors[1].texture_, 12);
    f.builder.update_pass_attachment(pass, 1, true, attachment(api::pixel_format_type::R8, 13));
    EXPECT_EQ(colors[1].texture_, 13);
    EXPECT_EQ(colors[1].format_, ::fxr::attachment_format::r8);

    f.builder.add_pass_attachment(pass, false, attachment(api::pixel_format_type::DEPTH16, 1));
    // With false the call means the single depth attachment, so the index is ignored and even 99
    // is accepted.
    f.builder.update_pass_attachment(pass, 99, false, attachment(api::pixel_format_type::DEPTH24, 2));
    EXPECT_EQ(f.resources.passes_[pass].depth_attachment_->format_, ::fxr::attachment_format::depth24);
    // The arguments are width, height, samples and scale; the attachments stay as they are.
    f.builder.set_pass_extent(pass, 7, 8, 2, 0.25f);
    const ::fxr::render_pass& p = f.resources.passes_[pass];
    EXPECT_EQ((std::array<uint32_t, 3>{p.width_, p.height_, p.samples_}), (std::array<uint32_t, 3>{7, 8, 2}));
    EXPECT_EQ(p.scale_, 0.25f);
    EXPECT_EQ(colors.size(), 2u);
    EXPECT_TRUE(p.depth_attachment_);

    const auto depth = attachment(api::pixel_format_type::DEPTH16);
    // A pass has at most one depth attachment, so adding a second is refused; update replaces the
    // one that is there.
    expect_engine_error<std::logic_error>([&] { f.builder.add_pass_attachment(pass, false, depth); },
                                          "!fxr_pass.depth_attachment_");
    // Two colour attachments are left, so index 2 is just past the end.
    expect_engine_error<std::logic_error>([&] { f.builder.remove_pass_attachment(pass, 2, true); },
                                          "attachment_index < fxr_pass.color_attachments_.size()");
    expect_engine_error<std::logic_error>([&] { f.builder.update_pass_attachment(pass, 2, true, depth); },
                                          "attachment_index < fxr_pass.color_attachments_.size()");
    f.builder.remove_pass_attachment(pass, 0, false);
    EXPECT_FALSE(p.depth_attachment_);
    expect_engine_error<std::logic_error>([&] { f.builder.remove_pass_attachment(pass, 0, false); },
                                          "fxr_pass.depth_attachment_");
    expect_engine_error<std::logic_error>([&] { f.builder.update_pass_attachment(pass, 0, false, depth); },
                                          "fxr_pass.depth_attachment_");
    // The handler's upper bits count here: cut to 32 bits it would name the existing pass.
    expect_engine_error<std::logic_error>([&] { f.builder.set_pass_extent(pass | (uint64_t(1) << 32), 1, 1, 1, 1.f); },
                                          "cannot find pass.: has_pass(handler)");
}

TEST(passes_builder, refused_casts_leave_passes_and_views_as_they_were) {
    passes_fixture f;
    f.builder.create_pass(render_pass_desc{});
    render_pass_desc bad_color;
    // The first attachment is valid and the second is not, so the refusal comes when part of the
    // list could already have been converted.
    bad_color.color_attachments = {attachment(api::pixel_format_type::RGBA8), attachment(api::pixel_format_type::R32F)};
    render_pass_desc bad_depth;
    bad_depth.depth_attachment = attachment(api::pixel_format_type::DEPTH32F);
    render_pass_desc bad_load;
    bad_load.color_attachments = {attachment(api::pixel_format_type::RGBA8)};
    // The value 3 is no known load operation, while the format is valid, so the refusal is due to
    // the operation alone.
    bad_load.color_attachments[0].load_op = static_cast<api::attachment_load_op>(3);
    render_pass_desc bad_store;
    bad_store.color_attachments = {attachment(api::pixel_format_type::RGBA8)};
    bad_store.color_attachments[0].store_op = static_cast<api::attachment_store_op>(2);
    const std::vector<std::pair<const render_pass_desc*, const char*>> refusals{
        {&bad_color, "unsupported attachment format."},
        {&bad_depth, "unsupported attachment format."},
        {&bad_load, "invalid load operation type."},
        {&bad_store, "invalid store operation type."},
    };
    for (const auto& [desc, message] : refusals) {
        expect_engine_error<std::runtime_error>([&] { f.builder.create_pass(*desc); }, message);
        expect_engine_error<std::runtime_error>(
            [&] {
                // Picks the attachment that is at fault: the last colour one, or the depth one
                // when there are no colours. The depth format is refused as a colour attachment
                // with the same message.
                f.builder.add_pass_attachment(0, true,
                                              desc->color_attachments.empty() ? *desc->depth_attachment
                                                                              : desc->color_attachments.back());
            },
            message);
    }
    // None of the refused attachments was kept, so this one lands at index 0.
    f.builder.add_pass_attachment(0, true, attachment(api::pixel_format_type::RGBA8, 4));
    expect_engine_error<std::runtime_error>(
        [&] { f.builder.update_pass_attachment(0, 0, true, attachment(api::pixel_format_type::R32F, 8)); },
        "unsupported attachment format.");
    // The refused update named texture 8; the record still has 4, so the format was checked before
    // anything was written.
    EXPECT_EQ(f.resources.passes_[0].color_attachments_[0].texture_, 4);
    EXPECT_EQ(f.resources.passes_[0].color_attachments_.size(), 1u);
    EXPECT_EQ(f.resources.passes_.size(), 1u);
    EXPECT_EQ(f.manager.pass_count(), 1u);

    // The next pass still gets the handler that equals its index.
    const uint32_t next = f.builder.create_pass(render_pass_desc{});
    // Had a refused creation used up a handler or a record, the two numbers would no longer agree.
    EXPECT_EQ(next, 1u);
    EXPECT_EQ(f.manager.get_pass(next).fxr_pass_index, next);
}

} // namespace
