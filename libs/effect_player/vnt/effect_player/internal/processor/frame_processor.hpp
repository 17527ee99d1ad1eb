#pragma once
// The engine side of the frame processors: the configuration record the factories accept and the
// base of the three processors (realtime_processor.hpp, photo_processor.hpp, video_processor.hpp).
//
// The base holds the player the processor is attached to (a plain pointer: the player tears the
// processor down before it goes away), the configuration copied at construction, the processor's
// shared mutex (push and pop hold it shared, setup and teardown of the implementations exclusively;
// the base parts take no lock themselves) and the effect's feature parameters, which the effect
// manager hands in through a listener while the processor is attached. The processors reach the
// player's recognizer and engine-internal steps through the helpers below, which require an
// attached player (check_player true, or inside setup).
//
// Errors: check_player logs at DEBUG under "frame_processor"; copy_frame_data passes on the frame
// data's error for a source without an image.
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "vnt/effect_player/interfaces/frame_processor.hpp"
#include "vnt/effect_player/interfaces/processor_configuration.hpp"
#include "vnt/types/listeners.hpp"

namespace vnt {

class effect_manager;
class effect_player;
class frame_data;
class recognizer;

struct processor_configuration : interfaces::processor_configuration {
    void set_use_future_filter(bool use) override { use_future_filter = use; }
    void set_use_future_interpolate(bool use) override { use_future_interpolate = use; }
    void set_use_offline_mode(bool use) override { use_offline_mode = use; }

    bool use_future_filter = true;
    bool use_future_interpolate = false;
    bool use_offline_mode = false;
};

// "realtime", "photo", "video"; "unknown" for any other value.
const char* processor_type_name(interfaces::processor_type type);

// The engine frame data behind a host's pointer: std::invalid_argument when it is not one made by
// vnt::interfaces::frame_data::create. The pointer must not be empty.
frame_data& engine_frame_data(const std::shared_ptr<interfaces::frame_data>& frame, const char* argument);

class frame_processor : public interfaces::frame_processor {
public:
    explicit frame_processor(const processor_configuration& configuration);
    ~frame_processor() override;
    frame_processor(const frame_processor&) = delete;
    frame_processor& operator=(const frame_processor&) = delete;

    // Called by the player's set_frame_processor with its processor lock held.
    virtual void setup(effect_player& player);
    virtual void teardown(effect_player& player);
    // Called by the effect manager, on the thread that publishes the parameters.
    virtual void on_feature_params_changed(const feature_params_map& params);

protected:
    // True when the processor is the one attached to its player; logs the DEBUG message otherwise.
    bool check_player();
    // Makes `target` a fresh frame data holding copies of the source's newest image, its frame number
    // and time stamp, its external faces and feature parameters (no recognition results).
    static void copy_frame_data(const frame_data& source, frame_data& target);
    // Adds the effect's feature parameters to the frame, when there are any.
    void add_feature_params(frame_data& frame);

    // A player's parts, and those of the attached player.
    static recognizer& recognizer_of(effect_player& player);
    static effect_manager& effect_manager_of(effect_player& player);
    recognizer& player_recognizer();
    effect_manager& player_effect_manager();
    void update_recognizer_features();
    void calc_push_frame_fps();
    // The face-number and point-of-interest listeners and the recognizer timing of a popped frame.
    void report_recognized(frame_data& frame);
    // Resets the current effect's state (bone physics, last time stamp), when there is one.
    void reset_current_effect();

    effect_player* m_player = nullptr;
    processor_configuration m_configuration;
    std::shared_mutex m_mutex;
    std::shared_ptr<feature_params_listener> m_feature_params_listener;
    feature_params_map m_feature_params;
    // Guards m_feature_params: the effect manager replaces it while pushes read it.
    std::mutex m_feature_params_mutex;
};

} // namespace vnt
