#pragma once
// Helpers of the render engine's tests: a GL fixture (EGL context, the engine's GL entry points and a
// resource manager over the source tree's resources, where the built-in shaders live), a scene with
// its own render engine on the OpenGL device or on the recording device, small meshes and
// materials, and a compact text form of render commands for tables of expected frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fxr/render_command.hpp>
#include <fxr/testing/recording_gpu.hpp>

#include "vnt/scene/internal/components/mesh_instance.hpp"
#include "vnt/scene/internal/render/fxr_renderer/fxr_render_engine.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/utils/event_manager.hpp"
#include "vnt/utils/gl/loader.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::test {

class render_gl_test : public gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        gl::load_functions();
        m_resources = std::make_unique<resource_manager>();
        m_resources->add_url_scheme_handler("file");
        m_resources->add_base_url("file:///");
        const char* source = std::getenv("VNT_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        m_resources->add_base_url(std::string("file://") + source + "/resources/");
    }
    void TearDown() override {
        m_resources.reset();
        gl_test::TearDown();
    }
    // The resource manager of the test, to serve a folder of its own.
    resource_manager& resources() { return *m_resources; }

private:
    std::unique_ptr<resource_manager> m_resources;
};

inline std::unique_ptr<fxr::fx_gpu> make_recording_gpu(uint32_t width, uint32_t height, const ::fxr::resources& r) {
    return std::make_unique<fxr::recording_gpu>(width, height, r);
}

// "B<pass>" begin pass, "D<pipeline>:<drawable>#<draw id>x<instances>" draw (with "/lo" when the
// mask is the low 32 bits only), "X<pass>" blit.
inline std::string command_text(const ::fxr::render_command& c) {
    switch (c.kind_) {
    case ::fxr::command_kind::begin_pass:
        return "B" + std::to_string(c.target_) + (c.draw_id_ == ~0u ? "" : "?");
    case ::fxr::command_kind::draw:
        return "D" + std::to_string(c.pipeline_) + ":" + std::to_string(c.target_) + "#" + std::to_string(c.draw_id_) +
               "x" + std::to_string(c.instances_) + (c.mask_ == 0xFFFFFFFFull ? "/lo" : "");
    case ::fxr::command_kind::blit:
        return "X" + std::to_string(c.target_) + (c.draw_id_ == ~0u ? "" : "?");
    }
    return "?";
}

inline std::vector<std::string> command_texts(const std::vector<::fxr::render_command>& commands) {
    std::vector<std::string> texts;
    for (const auto& c : commands) texts.push_back(command_text(c));
    return texts;
}

// A vertex shader placing "attrib_pos" through vnt_MVP and a fragment shader writing the
// material's "<name>_color" parameter.
inline std::string mvp_vertex_source() {
    return "layout(location = 0) in vec2 attrib_pos;\n"
           "void main() { gl_Position = vnt_MVP * vec4(attrib_pos, 0.0, 1.0); }\n";
}
inline std::string color_fragment_source(const std::string& parameter) {
    return "layout(location = 0) out vec4 frag_color;\n"
           "void main() { frag_color = " +
           parameter + "; }\n";
}

// A scene with its own fxr render engine; `recording` runs it on the recording device.
struct render_scene {
    render_scene(size fx, size surface, bool recording) {
        auto made = std::make_unique<fxr_render_engine>(fx, surface, interfaces::render_backend_type::opengl);
        if (recording) made->set_gpu_factory(&make_recording_gpu);
        engine = made.get();
        assets = test::make_asset_manager();
        scene = std::make_shared<vnt::scene>("", events, assets, std::move(made));
        list = std::static_pointer_cast<render_list>(interfaces::render_list::create("main"));
        scene->set_render_list(list);
    }
    // Every asset goes before the scene's render engine, which must outlive them.
    ~render_scene() {
        materials.clear();
        attachments.clear();
        list.reset();
        assets.reset();
        scene.reset();
    }
    render_scene(const render_scene&) = delete;
    render_scene& operator=(const render_scene&) = delete;

    std::shared_ptr<vnt::layer> make_layer(const std::string& name) {
        auto l = std::static_pointer_cast<vnt::layer>(interfaces::layer::create(name));
        scene->add_layer(l);
        return l;
    }
    // A target with one RGBA8 colour attachment of its own (when `with_color`), sampled by point.
    std::shared_ptr<assets::render_target> make_target(const std::string& name, bool with_color = true) {
        auto target = engine_asset<assets::render_target>(assets->create_render_target(name));
        if (with_color) {
            auto color = std::make_shared<assets::attachment>(name + " color", engine);
            color->set_filtering_mode(interfaces::texture_filtering_mode::POINT); // exact texels when sampled
            target->add_attachment(color);
            attachments.push_back(color);
        }
        return target;
    }
    // A unit quad of two triangles per sub-geometry name (each its own 6 indices over one quad).
    std::shared_ptr<assets::mesh> make_quad(const std::string& name, const std::vector<std::string>& subs,
                                            float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1) {
        auto mesh = engine_asset<assets::mesh>(assets->create_static_mesh(name));
        struct position {
            float x, y;
        };
        vertex_layout layout;
        layout.add(attribute_type::float32, 2u, "attrib_pos");
        const std::vector<position> positions = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        std::vector<uint16_t> indices;
        for (std::size_t i = 0; i < subs.size(); ++i) indices.insert(indices.end(), {0, 1, 2, 0, 2, 3});
        index_data index(indices);
        for (std::size_t i = 0; i < subs.size(); ++i) index.add_sub_geometry(uint32_t(i * 6), 6);
        mesh->upload_geometry({vertex_data(std::move(layout), positions), std::move(index), subs, name});
        return mesh;
    }
    // Colour writes on, no depth, no blending, both faces (a new material writes no colour).
    static interfaces::state drawing_state() {
        return interfaces::state(interfaces::blending_mode::OFF, false, false, true, true, false);
    }
    // A material drawing its quad through vnt_MVP in the colour of its parameter "<name>_color".
    std::shared_ptr<assets::material> make_material(const std::string& name, interfaces::vec4 color = {1, 1, 1, 1}) {
        auto m = std::make_shared<assets::material>(name, engine, mvp_vertex_source(),
                                                    color_fragment_source(name + "_color"), "", "",
                                                    std::vector<std::string>{});
        m->set_state(drawing_state());
        auto p = std::make_shared<parameter>(name + "_color");
        p->set_vector4(color);
        m->add_parameter(p);
        materials.push_back(m);
        return m;
    }
    // An entity under the root with a visible mesh instance: sub-geometry name -> material.
    std::shared_ptr<entity> make_drawn(const std::string& name, const std::shared_ptr<assets::mesh>& mesh,
                                       const std::map<std::string, std::shared_ptr<assets::material>>& materials,
                                       const std::shared_ptr<vnt::layer>& layer) {
        auto e = std::static_pointer_cast<entity>(scene->create_entity(name));
        scene->get_root_entity()->add_child(e);
        auto instance = interfaces::mesh_instance::create();
        if (mesh) instance->set_mesh(mesh);
        for (const auto& [sub, m] : materials) instance->set_sub_geometry_material(sub, m);
        instance->set_visible(true);
        e->add_component(instance->as_component());
        if (layer) e->add_into_layer(layer);
        return e;
    }

    uint32_t pass_of(const std::shared_ptr<assets::render_target>& target) const {
        return engine->get_assets_builder()
            .get_resources_manager()
            .get_pass(target->get_render_handle())
            .fxr_pass_index;
    }
    uint32_t drawable_of(const std::shared_ptr<assets::mesh>& mesh, std::size_t k) const {
        return engine->get_assets_builder().get_resources_manager().get_mesh(mesh->get_render_handle()).drawables.at(k);
    }
    fxr::recording_gpu& gpu() { return *static_cast<fxr::recording_gpu*>(engine->get_gpu()); }
    // One frame on the recording device: the commands it was handed.
    std::vector<std::string> frame() {
        gpu().clear();
        scene->draw();
        const auto& calls = gpu().calls();
        return calls.empty() ? std::vector<std::string>{"no execute"} : command_texts(calls.back().commands);
    }

    event_manager events;
    std::shared_ptr<asset_manager> assets;
    fxr_render_engine* engine = nullptr;
    std::shared_ptr<vnt::scene> scene;
    std::shared_ptr<render_list> list;
    std::vector<std::shared_ptr<assets::attachment>> attachments;
    std::vector<std::shared_ptr<assets::material>> materials;
};

} // namespace vnt::test
