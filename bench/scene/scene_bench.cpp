// One scene update (asset manager, the ten updaters, the global values, the triggers) of 200 entities
// in a four-level tree, all with transformations, 100 with animated mesh instances and one
// face-tracked branch, fed a frame with one present face, over a render engine that does nothing.
// The floor is a plain loop that multiplies the same parent and local matrices in flat arrays and
// copies 80 bytes per entity (its matrix and its animation vector). The ratio closes the report; the
// goal is 25x at most. Everything runs on the calling thread.
//
//   build/<dir>/bench/scene/scene_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include "vnt/bench/ratio_reporter.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

// Both benchmarks take their size from this constant, so the scene and the floor handle the same
// number of entities. A new value changes the deepest level of the tree first: with 200 it takes
// what the upper three levels leave, 200 - 84 = 116.
constexpr int entity_count = 200;

// The create calls draw their handles from one shared counter that starts at 0, so a texture and a
// shader, say, never get the same number. The other calls drop their arguments, which leaves the
// scene's own work as the cost being timed.
class null_render_engine : public vnt::render_engine {
public:
    uint64_t create_params_list(const vnt::params_list_desc&) override { return m_next++; }
    void add_parameter(uint64_t, const vnt::params_list_desc::parameter&, bool) override {}
    void remove_parameter(uint64_t, uint32_t) override {}
    // Marks the pointer as used, so that the compiler can't treat the value handed over as dead.
    void set_parameter(uint64_t, uint32_t, const float* value) override { benchmark::DoNotOptimize(value); }
    uint64_t create_texture(const vnt::texture_desc&) override { return m_next++; }
    void update_texture(uint64_t, const vnt::texture_desc&) override {}
    void release_texture(uint64_t) override {}
    void set_external_texture(uint64_t, uint32_t) override {}
    void update_streamed_texture(uint64_t, const vnt::texture_desc&) override {}
    uint64_t create_shader(const vnt::shader_desc&) override { return m_next++; }
    void update_shader(uint64_t, const vnt::shader_desc&) override {}
    void set_shader_sources(uint64_t, const vnt::shader_desc::sources_type&) override {}
    std::pair<std::string, std::string> get_shader_sources(uint64_t) const override { return {}; }
    void add_shader_sampler(uint64_t, const vnt::sampler_desc&) override {}
    void remove_shader_sampler(uint64_t, uint32_t) override {}
    void set_sampler_texture(uint64_t, uint32_t, uint64_t) override {}
    void set_shader_state(uint64_t, const vnt::interfaces::state&) override {}
    void set_shader_topology(uint64_t, uint32_t) override {}
    uint64_t create_pass(const vnt::render_pass_desc&) override { return m_next++; }
    void add_pass_attachment(uint64_t, bool, const vnt::pass_attachment_desc&) override {}
    void remove_pass_attachment(uint64_t, uint32_t, bool) override {}
    void update_pass_attachment(uint64_t, uint32_t, bool, const vnt::pass_attachment_desc&) override {}
    void set_pass_extent(uint64_t, uint32_t, uint32_t, uint32_t, float) override {}
    uint64_t create_mesh(const vnt::mesh_descriptor&) override { return m_next++; }
    void update_mesh(uint64_t, const vnt::mesh_descriptor&) override {}
    void update_dynamic_vertices(uint64_t, const vnt::data_t&) override {}
    vnt::size get_fx_size() const override { return {640, 480}; }
    vnt::size get_surface_size() const override { return {640, 480}; }
    void resize_surface(uint32_t, uint32_t) override {}
    void resize_fx(uint32_t, uint32_t) override {}
    vnt::interfaces::render_backend_type get_backend_type() const override { return {}; }
    uintptr_t get_gpu_native_handle() const override { return 0; }
    bool is_built() const override { return false; }
    void build(const vnt::scene&) override {}
    void draw(const vnt::scene&) override {}
    vnt::interfaces::pixel_format draw_to_buffer(const vnt::scene&, uint8_t*) override {
        return vnt::interfaces::pixel_format::rgba;
    }
    void blit_to_current_framebuffer(uint32_t, uint32_t) override {}
    vnt::interfaces::pixel_format read_pixels(vnt::data_t&) override { return vnt::interfaces::pixel_format(5); }

private:
    uint64_t m_next = 0;
};

// Level sizes 4, 16, 64 and 116: each entity's parent is entity (i - 4) / 4 of the level above.
std::vector<int> tree_parents() {
    std::vector<int> parents(entity_count);
    // Entity 4 gets parent 0, entity 20 gets 4 and entity 199 gets 195 / 4 = 48. The test for i <
    // 4 can't be folded into the formula: integer division rounds toward zero, so (1 - 4) / 4 is 0
    // and entities 1 to 3 would end up below entity 0. A parent's index is lower than its child's,
    // and both the scene setup and the floor loop depend on that order.
    for (int i = 0; i < entity_count; ++i) parents[std::size_t(i)] = i < 4 ? -1 : (i - 4) / 4;
    return parents;
}

std::array<float, 16> to_array(const glm::mat4& m) {
    std::array<float, 16> a;
    // Copies 64 bytes in glm's column-major order, so the z translation of -600 used below lands
    // in element 14.
    std::memcpy(a.data(), glm::value_ptr(m), sizeof a);
    return a;
}

// The event manager is declared first because the scene is built with it and must be gone before
// it is.
struct scene_setup {
    scene_setup() {
        assets = vnt::test::make_asset_manager();
        scene = std::make_shared<vnt::scene>("bench", events, assets, std::make_unique<null_render_engine>());
        auto mesh = vnt::engine_asset<vnt::assets::mesh>(assets->create_static_mesh("mesh"));
        vnt::skm::animation anim;
        anim.duration_ = 1000000000;
        // Thirty frames of 33333333 come to 999999990, just inside the duration of 1000000000.
        // scene_update moves time on by the same 33333333, so each iteration asks for a new
        // animation frame.
        anim.frame_duration_ = 33333333;
        anim.frames_size_ = 30;
        mesh->set_animations({{"loop", anim}}, {vnt::engine_asset<vnt::assets::texture>(assets->create_image(
                                                   "track", vnt::interfaces::image_type::TEXTURE))});
        const auto parents = tree_parents();
        std::vector<std::shared_ptr<vnt::entity>> entities;
        for (int i = 0; i < entity_count; ++i) {
            // Entities are stored in index order, so the parent looked up in the vector is already
            // there when its child is created.
            auto e = std::static_pointer_cast<vnt::entity>(scene->create_entity("e" + std::to_string(i)));
            const int parent = parents[std::size_t(i)];
            (parent < 0 ? scene->get_root_entity() : entities[std::size_t(parent)])->add_child(e);
            // The same translation (i, 1, 2) that floor_loop puts into its local matrices, so both
            // sides multiply the same numbers.
            e->get_component<vnt::components::transformation>()->set_translation({float(i), 1.f, 2.f});
            // Odd indices, 1 to 199, give the 100 animated instances, which share a single mesh.
            // The name "loop" must match the key given to set_animations above.
            if (i % 2 == 1) {
                auto instance = vnt::interfaces::mesh_instance::create();
                instance->set_mesh(mesh);
                instance->animation_change("loop", vnt::interfaces::animation_mode::loop);
                instance->animation_play();
                e->add_component(instance->as_component());
            }
            entities.push_back(e);
        }
        auto face = vnt::engine_asset<vnt::assets::face>(assets->create_face("face"));
        auto tracker = vnt::interfaces::face_tracker::create();
        tracker->set_face(face);
        // Entity 0 heads a branch of 1 + 4 + 16 + 64 = 85 entities, so the tracked face sits above
        // a large part of the tree and not just one leaf.
        entities[0]->add_component(tracker->as_component());

        vnt::full_image_t image;
        image.rect = vnt::pixel_rect(0, 0, 640, 480);
        frame.add_new_data<vnt::full_image_t>(std::move(image));
        vnt::frx_recognition_result result;
        result.rect = vnt::pixel_rect(0, 0, 640, 480);
        auto& f = result.faces.front();
        // The face is marked as present and placed 600 units down the negative z axis, between the
        // near plane at 10 and the far plane at 1000.
        f.face_rect.valid = 1;
        f.camera_position.model_view_m = to_array(glm::translate(glm::mat4(1.f), glm::vec3(0, 0, -600)));
        f.camera_position.projection_m = to_array(glm::perspectiveFov(0.8f, 640.f, 480.f, 10.f, 1000.f));
        frame.add_new_data<vnt::frx_recognition_result>(std::move(result));
    }
    // Drops this struct's hold on the assets before its hold on the scene. Member order alone
    // would do it the other way round.
    ~scene_setup() {
        assets.reset();
        scene.reset();
    }

    vnt::event_manager events;
    std::shared_ptr<vnt::asset_manager> assets;
    std::shared_ptr<vnt::scene> scene;
    vnt::frame_data frame;
};

void scene_update(benchmark::State& state) {
    scene_setup setup;
    int64_t time = 1;
    for (auto _ : state) {
        // Time goes up before each update, so no two iterations see the same timestamp and the
        // animations keep moving. The frame data stays the same throughout, and the setup lies
        // outside the timed loop.
        time += 33333333;
        setup.scene->update(setup.frame, glm::quat(1, 0, 0, 0), time);
        benchmark::ClobberMemory();
    }
}

void floor_loop(benchmark::State& state) {
    const auto parents = tree_parents();
    std::vector<glm::mat4> local(entity_count), world(entity_count);
    for (int i = 0; i < entity_count; ++i)
        local[std::size_t(i)] = glm::translate(glm::mat4(1.f), glm::vec3(float(i), 1.f, 2.f));
    // Each entity owns 20 floats: 16 for its matrix and 4 for its animation vector, which makes
    // the 80 bytes.
    std::vector<float> out(entity_count * 20);
    const glm::vec4 anim(1.f, 30.f, 0.f, 0.f);
    for (auto _ : state) {
        for (int i = 0; i < entity_count; ++i) {
            const int p = parents[std::size_t(i)];
            // Going up by index means the parent's world matrix is already this iteration's.
            // Entity 4 has parent 0, so its translation becomes (0, 1, 2) + (4, 1, 2) = (4, 2, 4).
            // Top-level entities multiply by identity, so each entity costs one product.
            world[std::size_t(i)] = (p < 0 ? glm::mat4(1.f) : world[std::size_t(p)]) * local[std::size_t(i)];
            std::memcpy(&out[std::size_t(i) * 20], glm::value_ptr(world[std::size_t(i)]), 64);
            std::memcpy(&out[std::size_t(i) * 20 + 16], glm::value_ptr(anim), 16);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// The function names become the benchmark names, and the reporter below looks up these exact
// strings. After a rename on one side only, the ratio line would silently vanish.
BENCHMARK(floor_loop)->Unit(benchmark::kMicrosecond);
BENCHMARK(scene_update)->Unit(benchmark::kMicrosecond);

// After the usual report, the update's time over the floor's (medians when repetitions are asked
// for, else the single run).
class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        // A filter on the command line can leave either benchmark out, in which case no ratio is
        // printed. The counts are checked first because operator[] would add a missing entry with
        // time 0.
        if (!m_times.count("scene_update") || !m_times.count("floor_loop") || m_times["floor_loop"] <= 0) return;
        std::printf("\nRatio of scene_update to the floor (goal: at most 25.0): %.2f\n",
                    m_times["scene_update"] / m_times["floor_loop"]);
    }
};

} // namespace

int main(int argc, char** argv) {
    // The face asset reads the engine's shaders through the resource manager.
    vnt::resource_manager resources;
    resources.add_url_scheme_handler("file");
    resources.add_base_url("file:///");
    resources.add_base_url(std::string("file://") + SCENE_BENCH_RESOURCES + "/");
    ratio_reporter reporter;
    // The scenes are built inside this call, so the resource manager above has to stay alive until
    // it returns.
    return vnt::bench::run_benchmarks(argc, argv, reporter);
}
