#pragma once
// The container that carries one camera frame through the engine: the input image, the frame
// number and time stamp, the recognizer's timing, the host's feature parameters and every
// recognition result, each a pooled typed event stored under its type id in insertion order.
// Readers always get the newest event of a type.
//
// Stages hand a frame data on by swap or move, never by copy; a slot that was handed on is reset by
// move-assigning a fresh container. Lookups hold the container's lock shared, additions and
// removals exclusively; swap, moves, destruction and the four scalar fields take no lock and belong
// to the one stage that owns the frame data at the time.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "vnt/types/frame_events.hpp"
#include "vnt/types/interfaces/frame_data.hpp"
#include "vnt/utils/event.hpp"

namespace vnt {

class frame_data : public interfaces::frame_data {
public:
    frame_data();
    frame_data(frame_data&& other) noexcept;
    // Swaps: `other` receives this container's former contents.
    frame_data& operator=(frame_data&& other) noexcept;
    frame_data(const frame_data&) = delete;
    frame_data& operator=(const frame_data&) = delete;
    ~frame_data() override;

    // Exchanges the entries (not the inner states) and the four scalar fields.
    void swap(frame_data& other) noexcept;

    // Generic access by type id. An empty event pointer is an engine error.
    void add_data(event_ptr&& event);
    // Removes every event of the new event's type, then adds it.
    void replace_data(event_ptr&& event);
    // Removes and returns the newest event with the id; empty when there is none.
    event_ptr take_data(unsigned int type_id);
    const base_event_iface* try_get_data(unsigned int type_id) const;
    // Throws std::runtime_error "No event with id "<id>" in frame_data" when there is none.
    const base_event_iface& get_data(unsigned int type_id) const;

    template <typename T>
    const T* try_get_data() const {
        return static_cast<const T*>(try_get_data(T::get_id()));
    }
    template <typename T>
    const T& get_data() const {
        return static_cast<const T&>(get_data(T::get_id()));
    }
    // A pooled T from the arguments (a T is copied or moved in), added as by add_data.
    template <typename T, typename... Args>
    void add_new_data(Args&&... args) {
        add_data(make_unique_event<T>(std::forward<Args>(args)...));
    }

    // The public interface.
    interfaces::full_image_format get_full_img_format() override;
    std::vector<float> get_full_img_transform() override;
    std::shared_ptr<interfaces::frx_recognition_result> get_frx_recognition_result() override;
    void set_frx_recognition_result(const std::shared_ptr<interfaces::frx_recognition_result>& result) override;
    interfaces::action_units_data get_action_units() override;
    interfaces::acne_regions get_acne_regions() override;
    interfaces::neuro_beauty_data get_neuro_beauty_data() override;
    bool get_is_smile() override;
    bool get_is_mouth_open() override;
    bool get_is_brows_raised() override;
    bool get_is_brows_shifted() override;
    bool get_is_wear_glasses() override;
    float get_ruler() override;
    interfaces::eyes_state get_eyes_state() override;
    float get_light_correction() override;
    interfaces::transformed_mask_byte get_background() override;
    interfaces::transformed_mask_gpu get_background_gpu() override;
    interfaces::transformed_mask_byte get_hair() override;
    interfaces::transformed_mask_gpu get_hair_gpu() override;
    interfaces::transformed_mask_byte get_skin() override;
    interfaces::transformed_mask_gpu get_skin_gpu() override;
    interfaces::transformed_mask_byte get_lips() override;
    interfaces::transformed_mask_gpu get_lips_gpu() override;
    interfaces::transformed_mask_byte get_teeth() override;
    interfaces::transformed_mask_byte get_occlusion() override;
    interfaces::transformed_mask_byte get_body() override;
    interfaces::lips_shine_mask get_lips_shine() override;
    interfaces::brows_mask get_brows() override;
    interfaces::eyes_mask get_eyes() override;
    interfaces::transformed_mask_byte get_face() override;
    interfaces::transformed_mask_byte get_face_skin() override;
    std::optional<std::string> get_face_attributes() override;

    void add_full_img(full_image_t image) override;
    void replace_full_img(full_image_t image) override;
    void add_background(const interfaces::transformed_mask_byte& mask) override;
    void add_external_face_data(interfaces::face_data_source source,
                                const std::vector<interfaces::external_face_data>& faces) override;
    void add_depth_map(const interfaces::depth_map& map) override;
    void add_frame_number(int64_t number) override;
    void add_action_units_data(const interfaces::action_units_data& data) override;
    void add_feature_parameters(
        const std::unordered_map<interfaces::feature_id, std::vector<interfaces::feature_parameter>>& parameters)
        override;
    void add_timestamp_us(double timestamp) override;

    uint64_t frame_number = 0;
    int64_t timestamp_us = -1; // -1: no time stamp
    // Steady-clock nanoseconds: when the recognizer started on this frame and how long it took.
    uint64_t recognition_start_ns = 0;
    uint64_t recognition_duration_ns = 0;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

} // namespace vnt
