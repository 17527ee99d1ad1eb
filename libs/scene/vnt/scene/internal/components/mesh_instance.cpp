/*
 * Ties a mesh to its materials, its animation clock and its bone physics. set_mesh opens an empty
 * material slot per sub-geometry and, for an animated skeleton, makes the simulator;
 * set_sub_geometry_material then fills the slots and binds the bone texture. Each frame,
 * update_animation turns the time offset into a fractional frame number, while update_physics
 * steps the simulator and uploads its matrices. The mesh has to come first, because setting
 * another one clears the materials, and the materials have to be in place before set_entity, which
 * binds face textures just into those present at that moment.
 */
#include "vnt/scene/internal/components/mesh_instance.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/entity.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

std::shared_ptr<interfaces::mesh_instance> interfaces::mesh_instance::create() {
    return std::make_shared<components::mesh_instance>();
}

} // namespace vnt

namespace vnt::components {

namespace {

// A steady clock does not jump when the system time is changed, so differences between two
// readings stay meaningful.
int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The face of the nearest ancestor (not the entity itself) that holds a face tracker; empty when there
// is none, when its face is missing, or when the face has no auto-morph passes.
std::shared_ptr<assets::face> nearest_tracked_face(const vnt::entity& e) {
    for (auto ancestor = e.get_parent_entity(); ancestor; ancestor = ancestor->get_parent_entity()) {
        const auto& tracker = ancestor->get_component<face_tracker>();
        if (!tracker) continue;
        auto face = std::dynamic_pointer_cast<assets::face>(tracker->get_face());
        // Returning here even with an empty face ends the search: a tracker further up is not
        // tried.
        return face;
    }
    return nullptr;
}

} // namespace

mesh_instance::mesh_instance() : m_created_ns(steady_now_ns()) {}

void mesh_instance::set_entity(const std::weak_ptr<vnt::entity>& owner) {
    if (auto e = owner.lock()) {
        if (auto face = nearest_tracked_face(*e)) {
            // The position in this array is the index passed to get_auto_morph (0 for vnt_UVMORPH,
            // 2 for vnt_UVMORPH_FISHEYE), so the order must not change.
            static const char* const samplers[3] = {"vnt_UVMORPH", "vnt_MORPH", "vnt_UVMORPH_FISHEYE"};
            for (auto& [name, m] : m_materials) {
                auto material = std::dynamic_pointer_cast<assets::material>(m);
                if (!material) continue;
                const auto declared = material->get_samplers();
                for (int kind = 0; kind < 3; ++kind)
                    if (std::find(declared.begin(), declared.end(), samplers[kind]) != declared.end())
                        material->add_image(samplers[kind], face->get_auto_morph(unsigned(kind)).attachment);
            }
        }
    }
    component_base::set_entity(owner);
}

void mesh_instance::set_mesh(const std::shared_ptr<interfaces::mesh>& mesh) {
    auto own = std::dynamic_pointer_cast<assets::mesh>(mesh);
    // A null mesh passes this check and detaches the current one; a non-null mesh that fails the
    // cast is refused before anything is changed.
    if (mesh && !own) VNT_THROW("Attempting to set an invalid mesh");
    // Setting the same mesh again keeps its materials and simulator.
    if (own == m_mesh) return;
    m_mesh = own;
    m_materials.clear();
    if (!m_mesh) return;
    for (const auto& name : m_mesh->get_sub_geometries()) m_materials.emplace(name, nullptr);
    // The simulator is built from the first animation, whichever one is chosen for playing later.
    if (!m_mesh->get_hierarchy().parent_indices_.empty() && !m_mesh->get_animations_data().empty())
        m_physics_simulator = std::make_shared<physics_simulator>(
            m_mesh->get_bones_count(), m_mesh->get_animations_data().front().second, m_mesh->get_hierarchy());
}

void mesh_instance::bind_bones(const std::shared_ptr<interfaces::material>& m) {
    if (!m) return;
    // With a simulator the materials sample the texture that update_physics rewrites; without one
    // they sample the baked track of the current animation, which is the first track until
    // animation_change picks another.
    if (m_physics_simulator)
        m->add_image("vnt_BONES", m_mesh->get_physics_bones_texture());
    else
        m->add_image("vnt_BONES", m_mesh->get_animation_track(std::size_t(m_state.index)));
}

void mesh_instance::set_sub_geometry_material(const std::string& sub_geometry,
                                              const std::shared_ptr<interfaces::material>& m) {
    if (!m_mesh) return;
    m_materials[sub_geometry] = m;
    if (m_mesh->get_animations_data().empty() || !m) return;
    bind_bones(m);
}

std::shared_ptr<interfaces::material> mesh_instance::get_sub_geometry_material(const std::string& sub_geometry) {
    auto it = m_materials.find(sub_geometry);
    return it == m_materials.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<interfaces::material>> mesh_instance::get_materials() {
    std::vector<std::shared_ptr<interfaces::material>> all;
    all.reserve(m_materials.size());
    for (const auto& [name, m] : m_materials) all.push_back(m);
    return all;
}

void mesh_instance::animation_change(const std::string& name, interfaces::animation_mode mode) {
    // The updater could not play any other mode and would fail every frame.
    VNT_CHECK_TEXT(int32_t(mode) >= 0 && int32_t(mode) <= 4, "Unsupported animation mode");
    if (!m_mesh) return;
    const auto& animations = m_mesh->get_animations_data();
    auto it = std::find_if(animations.begin(), animations.end(), [&](const auto& a) { return a.first == name; });
    // An unknown name leaves the current animation and its position as they are.
    if (it == animations.end()) return;
    m_state.index = int32_t(it - animations.begin());
    m_state.name = name;
    m_state.mode = mode;
    // The extra nanosecond makes the end itself a valid position: a duration of 1000 is stored as
    // 1001, so the loop's remainder can still reach 1000.
    m_state.duration_ns = int64_t(it->second.duration_ + 1);
    m_state.frame_interval_ns = int64_t(it->second.frame_duration_);
    m_state.frame_count = float(it->second.frames_size_);
    m_state.time_offset_ns = 0;
    // -1 stands for no previous update, so the next one advances by 0. The paused flag is left
    // alone: a new instance still needs animation_play.
    m_state.last_update_ns = -1;
    if (!m_physics_simulator)
        for (const auto& m : get_materials())
            if (m) m->add_image("vnt_BONES", m_mesh->get_animation_track(std::size_t(m_state.index)));
}

void mesh_instance::animation_play() {
    // Forgetting the last update keeps the time spent paused from being counted as played time.
    m_state.last_update_ns = -1;
    m_state.paused = false;
}

void mesh_instance::animation_seek(int64_t position_ns) {
    // Guards the remainder below against division by zero.
    if (m_state.duration_ns == 0) return;
    // Wraps the position into the animation: with a stored duration of 1001, position 2500 becomes
    // 498.
    m_state.time_offset_ns = int64_t(uint64_t(position_ns) % uint64_t(m_state.duration_ns));
}

bool mesh_instance::is_animation_playing() const {
    return m_state.mode != interfaces::animation_mode::off && !m_state.paused;
}

bool mesh_instance::is_animation_finished() const {
    if (m_state.mode == interfaces::animation_mode::loop) return false;
    // With no animation chosen this compares 0 with 0, so the instance counts as finished.
    return uint64_t(m_state.time_offset_ns) >= uint64_t(m_state.duration_ns);
}

void mesh_instance::update_animation(uint64_t now) {
    auto& s = m_state;
    if (now == 0 || s.paused) return;
    if (s.mode == interfaces::animation_mode::off) return;
    const uint64_t delta = s.last_update_ns != -1 ? now - uint64_t(s.last_update_ns) : 0;
    s.last_update_ns = int64_t(now);
    const double last_frame = double(s.frame_count - 1.f);
    // The frame is computed from the offset before this update's delta is added, so the first
    // update after a change shows the start position.
    const uint64_t t = uint64_t(s.time_offset_ns);
    const uint64_t duration = uint64_t(s.duration_ns);
    const double interval = double(uint64_t(s.frame_interval_ns));
    switch (s.mode) {
    case interfaces::animation_mode::loop:
        // With an interval of 100, 11 frames and a stored duration of 1001, offset 1050 wraps to
        // 49 and gives frame 0.49; offset 1000 gives frame 10, the last one, which is also the
        // cap.
        s.frame = float(std::min(double(duration == 0 ? 0 : t % duration) / interval, last_frame));
        s.time_offset_ns = int64_t(t + delta);
        break;
    case interfaces::animation_mode::once:
    case interfaces::animation_mode::once_reversed: {
        const double f = std::min(double(t) / interval, last_frame);
        const bool reversed = s.mode == interfaces::animation_mode::once_reversed;
        // Past the end the mode turns off, so later updates return early and the final frame
        // stays; is_animation_finished remains true because the offset is kept.
        if (t > duration) {
            s.mode = interfaces::animation_mode::off;
            s.frame = reversed ? 0.f : float(last_frame);
        } else {
            // Reversed playback counts down from the last frame: with last frame 10 and f at 3 it
            // shows frame 7.
            s.frame = reversed ? float(last_frame - f) : float(f);
        }
        s.time_offset_ns = int64_t(t + delta);
        break;
    }
    case interfaces::animation_mode::fixed:
        // The offset does not advance here; the shown frame moves when a caller seeks or sets the
        // offset.
        s.frame = float(double(t) / interval);
        break;
    default:
        VNT_CHECK_TEXT(false, "Unsupported animation mode");
    }
}

void mesh_instance::update_physics(const glm::mat4& model_view, const glm::quat& rotation, int64_t now_ns) {
    if (!m_physics_simulator || !m_mesh) return;
    const uint64_t now = uint64_t(now_ns);
    const uint64_t created = uint64_t(m_created_ns);
    // If now lies before the creation time, the unsigned difference would wrap to a huge value, so
    // now itself is used.
    const uint64_t elapsed = created <= now ? now - created : now;
    const float seconds = float(elapsed) / 1e9f;
    const auto texture = m_mesh->get_physics_bones_texture();
    // Without a texture the simulator is not stepped either.
    if (!texture) return;
    const auto& bones = m_physics_simulator->step(model_view, rotation, seconds);
    m_bones.assign(bones.begin(), bones.end());
    static_assert(sizeof(glm::mat3x4) == 48);
    assets::raw_texture_data data;
    // The data only points into m_bones, which is a member so that the memory outlives this call;
    // the next step overwrites it.
    data.data = data_t::create_non_owning(reinterpret_cast<unsigned char*>(m_bones.data()), m_bones.size() * 48);
    // A 48-byte matrix fills three RGBA32F texels of 16 bytes, so 20 bones make a 60 by 1 texture.
    data.width = int(3 * m_bones.size());
    data.height = 1;
    data.format = interfaces::pixel_format_type::RGBA32F;
    texture->upload(std::move(data));
}

void mesh_instance::set_face_vertices(const std::vector<float>& vertices) {
    if (!m_physics_simulator || m_physics_simulator->sim_type != 1) return;
    // The count is in points, not floats: 99 values are 33 points, and an incomplete last point is
    // dropped.
    m_physics_simulator->bone_physics.set_pose_points(vertices.data(), uint32_t(vertices.size() / 3));
}

} // namespace vnt::components
