#pragma once
// Helpers of the scene tests: engine error texts matched with their location as a pattern, a scene
// over the recording render engine, and frames built from small synthetic results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/scene/testing/recording_render_engine.hpp"
#include "vnt/test/capture.hpp"
#include "vnt/test/exception_text.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/event_manager.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::test {

// "At <file under libs/scene or libs/renderer_common>:<line>. <message>" with the message exact.
inline bool is_engine_error(const std::string& text, const std::string& message) {
    if (text.rfind("At ", 0) != 0) return false;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string file = text.substr(3, colon - 3);
    if (file.find("libs/scene/") == std::string::npos && file.find("libs/renderer_common/") == std::string::npos)
        return false;
    std::size_t i = colon + 1;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits || text.compare(i, 2, ". ") != 0) return false;
    return text.substr(i + 2) == message;
}

template <typename E, typename F>
void expect_engine_error(F&& f, const std::string& message) {
    const std::string text = quiet_exception_text<E>(std::forward<F>(f));
    EXPECT_TRUE(is_engine_error(text, message)) << text;
}

// The process's resource manager over the source tree's resources (VNT_SOURCE_DIR), where the
// engine shaders live, while any shader_resources exists (nested ones share it). Faces and morphs
// read their shaders through it.
struct shader_resources {
    shader_resources() : manager(acquire()) {}
    std::shared_ptr<resource_manager> manager;

private:
    static std::shared_ptr<resource_manager> acquire() {
        static std::weak_ptr<resource_manager> current;
        if (auto shared = current.lock()) return shared;
        auto made = std::make_shared<resource_manager>();
        made->add_url_scheme_handler("file");
        const char* source = std::getenv("VNT_SOURCE_DIR");
        EXPECT_NE(source, nullptr);
        made->add_base_url(std::string("file://") + (source ? source : "") + "/resources/");
        current = made;
        return made;
    }
};

// A scene over a recording engine that the test can read back.
struct scene_fixture {
    explicit scene_fixture(size fx = {640, 480},
                           interfaces::render_backend_type backend = interfaces::render_backend_type::opengl) {
        auto recording = std::make_unique<recording_render_engine>(fx, fx, backend);
        engine = recording.get();
        assets = test::make_asset_manager();
        scene = std::make_shared<vnt::scene>("", events, assets, std::move(recording));
    }

    // The assets go before the scene's render engine, which must outlive them.
    ~scene_fixture() {
        assets.reset();
        scene.reset();
    }
    scene_fixture(const scene_fixture&) = delete;
    scene_fixture& operator=(const scene_fixture&) = delete;

    std::shared_ptr<entity> make(const std::string& name, const std::shared_ptr<entity>& parent = nullptr) {
        auto e = std::static_pointer_cast<entity>(scene->create_entity(name));
        (parent ? parent : scene->get_root_entity())->add_child(e);
        return e;
    }

    // An entity below `parent` (the root when empty) whose face tracker follows a face of that index.
    std::shared_ptr<entity> face_tracker(int32_t index, const std::shared_ptr<entity>& parent = nullptr) {
        auto e = make("face tracker", parent);
        auto face = std::make_shared<assets::empty_face>("face");
        face->set_index(index);
        auto component = interfaces::face_tracker::create();
        component->set_face(face);
        e->add_component(component->as_component());
        return e;
    }

    event_manager events;
    std::shared_ptr<asset_manager> assets;
    recording_render_engine* engine = nullptr;
    std::shared_ptr<vnt::scene> scene;
};

// Fitted face vertices for tests: 3308 scattered points (x, y, z each), shifted by `offset` in x.
inline std::vector<float> scattered_face(float offset = 0.f) {
    std::vector<float> face;
    for (std::size_t n = 0; n < 3308; ++n)
        face.insert(face.end(), {50.f * std::sin(1.3f * float(n)) + offset, 60.f * std::cos(0.7f * float(n)),
                                 20.f * std::sin(0.11f * float(n)) + 40.f});
    return face;
}

} // namespace vnt::test
