/*
 * Holds what the frame processors share: tying a processor to a player, preparing that player's
 * recognizer, and carrying the effect's feature parameters into frames. Setup stores the player
 * and registers a listener; from then on parameters arrive through the listener and are added to
 * frames by add_feature_params, with a mutex between the two. Teardown undoes the registration.
 * The factories at the end accept the interface types and convert them to the engine's own before
 * building a processor.
 */
#include "vnt/effect_player/internal/processor/frame_processor.hpp"

#include "vnt/effect_player/internal/effect/effect_manager.hpp"
#include "vnt/effect_player/internal/effect_player.hpp"
#include "vnt/effect_player/internal/processor/photo_processor.hpp"
#include "vnt/effect_player/internal/processor/realtime_processor.hpp"
#include "vnt/effect_player/internal/processor/video_processor.hpp"
#include "vnt/recognizer/recognizer.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt {

namespace {

const processor_configuration&
engine_configuration(const std::shared_ptr<interfaces::processor_configuration>& config) {
    // The cast gives null for an empty pointer as well as for a host's own implementation of the
    // interface, so both end in the same exception.
    const auto* own = dynamic_cast<const processor_configuration*>(config.get());
    if (!own)
        VNT_THROW_ARGUMENT("frame processor: the configuration must be one made by processor_configuration::create");
    return *own;
}

} // namespace

const char* processor_type_name(interfaces::processor_type type) {
    switch (type) {
    case interfaces::processor_type::realtime:
        return "realtime";
    case interfaces::processor_type::photo:
        return "photo";
    case interfaces::processor_type::video:
        return "video";
    }
    // Reached by a value outside the enumeration, such as one cast from an integer. With no
    // default label above, compilers can warn about an enumerator that has no case.
    return "unknown";
}

frame_data& engine_frame_data(const std::shared_ptr<interfaces::frame_data>& frame, const char* argument) {
    auto* own = dynamic_cast<frame_data*>(frame.get());
    if (!own) VNT_THROW_ARGUMENT(std::string(argument) + ": the frame data must be one made by frame_data::create");
    // The reference is borrowed from the shared pointer, so the caller has to keep the pointer for
    // as long as it uses the frame.
    return *own;
}

// The listener captures this, so it must not be called once the processor is gone; teardown is
// what takes it off the effect manager.
frame_processor::frame_processor(const processor_configuration& configuration)
    : m_configuration(configuration),
      m_feature_params_listener(std::make_shared<feature_params_listener>(
          [this](const feature_params_map& params) { on_feature_params_changed(params); })) {}

frame_processor::~frame_processor() = default;

void frame_processor::setup(effect_player& player) {
    // Set before anything else, since the player_ helpers that a derived setup calls after this
    // one go through it.
    m_player = &player;
    effect_manager_of(player).add_feature_params_listener(m_feature_params_listener);
    auto& recognizer = recognizer_of(player);
    // Results left from earlier input are dropped before the options of this configuration are
    // applied.
    recognizer.clear();
    recognizer.set_offline_mode(m_configuration.use_offline_mode);
    recognizer.set_use_future_filter(m_configuration.use_future_filter);
    recognizer.set_use_future_interpolate(m_configuration.use_future_interpolate);
}

void frame_processor::teardown(effect_player& player) {
    effect_manager_of(player).remove_feature_params_listener(m_feature_params_listener);
    // A teardown for some other player leaves the current attachment as it is.
    if (m_player == &player) m_player = nullptr;
}

void frame_processor::on_feature_params_changed(const feature_params_map& params) {
    std::lock_guard lock(m_feature_params_mutex);
    // The new map replaces the old one as a whole, so a parameter missing from it is gone.
    m_feature_params = params;
}

bool frame_processor::check_player() {
    // Remembering a player is not enough: the player must also hold this very processor, which
    // fails once another has taken its place. The cast makes both sides pointers to the interface.
    if (m_player && m_player->frame_processor().get() == static_cast<interfaces::frame_processor*>(this)) return true;
    logger::print(severity_level::debug, "frame_processor", "Processor `%s` doesn't attached to player",
                  processor_type_name(get_type()));
    return false;
}

void frame_processor::copy_frame_data(const frame_data& source, frame_data& target) {
    // The target is emptied before the source is read, so the two must be different objects. If
    // the source has no image, the next line throws and the target stays empty.
    target = frame_data();
    target.add_new_data<full_image_t>(source.get_data<full_image_t>());
    target.frame_number = source.frame_number;
    target.timestamp_us = source.timestamp_us;
    if (const auto* faces = source.try_get_data<external_faces_data>())
        target.add_new_data<external_faces_data>(*faces);
    if (const auto* params = source.try_get_data<feature_parameters>())
        target.add_new_data<feature_parameters>(*params);
}

void frame_processor::add_feature_params(frame_data& frame) {
    feature_params_map params;
    {
        std::lock_guard lock(m_feature_params_mutex);
        if (m_feature_params.empty()) return;
        // Copied under the lock and added after it is released, so the listener never waits for
        // the work on the frame.
        params = m_feature_params;
    }
    frame.add_feature_parameters(params);
}

recognizer& frame_processor::recognizer_of(effect_player& player) { return player.recognizer(); }

effect_manager& frame_processor::effect_manager_of(effect_player& player) { return player.manager(); }

// Dereferences the stored player without a check, as the helpers below do too, so callers first
// make sure that one is attached.
recognizer& frame_processor::player_recognizer() { return recognizer_of(*m_player); }

effect_manager& frame_processor::player_effect_manager() { return effect_manager_of(*m_player); }

void frame_processor::update_recognizer_features() { m_player->update_recognizer_features(); }

void frame_processor::calc_push_frame_fps() { m_player->calc_push_frame_fps(); }

void frame_processor::report_recognized(frame_data& frame) {
    m_player->call_recognizer_callbacks(frame);
    m_player->calc_recognizer_fps(frame);
}

void frame_processor::reset_current_effect() {
    if (auto effect = player_effect_manager().current()) effect->reset();
}

} // namespace vnt

namespace vnt::interfaces {

processor_configuration::~processor_configuration() = default;

std::shared_ptr<processor_configuration> processor_configuration::create() {
    // The vnt:: prefix is needed here and in the factories below, because inside this namespace
    // the bare names mean the interfaces.
    return std::make_shared<vnt::processor_configuration>();
}

frame_processor::~frame_processor() = default;

std::shared_ptr<frame_processor>
frame_processor::create_realtime_processor(realtime_processor_mode mode,
                                           const std::shared_ptr<processor_configuration>& config) {
    return std::make_shared<vnt::realtime_processor>(mode, vnt::engine_configuration(config));
}

std::shared_ptr<frame_processor>
frame_processor::create_photo_processor(const std::shared_ptr<processor_configuration>& config) {
    return std::make_shared<vnt::photo_processor>(vnt::engine_configuration(config));
}

std::shared_ptr<frame_processor>
frame_processor::create_video_processor(const std::shared_ptr<processor_configuration>& config) {
    return std::make_shared<vnt::video_processor>(vnt::engine_configuration(config));
}

} // namespace vnt::interfaces
