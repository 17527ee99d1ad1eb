/*
 * Recognises one still image on demand. A push stores the image and marks it dirty; a pop
 * recognises it in several synchronous passes and keeps the result, which later pops hand out
 * again until something marks the image dirty. A new push, changed feature parameters and a
 * feature update event do so, and the last two make the same image be recognised afresh.
 */
#include "vnt/effect_player/internal/processor/photo_processor.hpp"

#include "vnt/effect_player/internal/effect/effect_manager.hpp"
#include "vnt/effect_player/listener_factories.hpp"
#include "vnt/recognizer/recognizer.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt {

using interfaces::processor_result;
using interfaces::processor_status;

namespace {
// Recognition passes over the one image, so that tracking settles.
constexpr int photo_passes = 3;
} // namespace

photo_processor::photo_processor(const processor_configuration& configuration)
    : frame_processor(configuration),
      m_effect_event_listener(make_effect_event_listener(
          [this](const std::string& name, const std::unordered_map<std::string, std::string>&) {
              if (name == "recognizer_features_update") m_dirty = true;
          })) {}

photo_processor::~photo_processor() = default;

void photo_processor::setup(effect_player& player) {
    // Taken exclusively, so setup waits for running pushes and pops, which hold the mutex shared.
    std::unique_lock lock(m_mutex);
    // The base part must run first: it stores the player that the helpers below use.
    frame_processor::setup(player);
    player_effect_manager().add_effect_event_listener(m_effect_event_listener);
    update_recognizer_features();
    // In synchronous mode the result belongs to the frame just pushed, which pop relies on when it
    // pairs each push with a pop.
    player_recognizer().set_mode(interfaces::recognizer_mode::SYNCHRONOUS);
    player_recognizer().clear();
}

void photo_processor::teardown(effect_player& player) {
    std::unique_lock lock(m_mutex);
    effect_manager_of(player).remove_effect_event_listener(m_effect_event_listener);
    frame_processor::teardown(player);
}

void photo_processor::on_feature_params_changed(const feature_params_map& params) {
    // The parameters are stored before the flag is raised, so a pop that sees the flag also sees
    // the new parameters.
    frame_processor::on_feature_params_changed(params);
    m_dirty = true;
}

void photo_processor::push(const std::shared_ptr<interfaces::frame_data>& frame_data) {
    std::shared_lock lock(m_mutex);
    if (!frame_data) {
        logger::print(severity_level::error, "photo_processor", "Frame data is nullptr!");
        return;
    }
    // Called only for its check: a foreign frame throws here, at the push, and not later in pop.
    engine_frame_data(frame_data, "frame_data");
    // Without a player the image is still stored below, and it is recognised once the processor is
    // attached.
    if (check_player()) {
        reset_current_effect();
        update_recognizer_features();
        calc_push_frame_fps();
        player_recognizer().clear();
    }
    std::lock_guard io_lock(m_io_mutex);
    m_input = frame_data;
    m_dirty = true;
}

processor_result photo_processor::pop() {
    std::shared_lock lock(m_mutex);
    if (!check_player()) return {processor_status::detached, nullptr};
    std::shared_ptr<interfaces::frame_data> input;
    {
        std::lock_guard io_lock(m_io_mutex);
        if (!m_input) return {processor_status::empty, nullptr};
        // Tests and clears the flag in one step before recognition begins. A change that arrives
        // during the passes raises it again, so the next pop works anew. After one push, the first
        // pop gives processed and the second forwarded.
        if (!m_dirty.exchange(false)) return {processor_status::forwarded, m_output};
        input = m_input;
    }
    update_recognizer_features();
    auto output = std::make_shared<vnt::frame_data>();
    {
        std::lock_guard io_lock(m_io_mutex);
        m_output = output;
    }
    const auto& source = engine_frame_data(input, "frame_data");
    auto& recognizer = player_recognizer();
    bool recognised = false;
    for (int pass = 0; pass < photo_passes; ++pass) {
        // Every pass gets a fresh copy of the pushed frame, which itself stays unchanged for a
        // later pop.
        vnt::frame_data work;
        copy_frame_data(source, work);
        add_feature_params(work);
        recognizer.push(work);
        // Each pass writes into the same output, and only the outcome of the last one decides
        // whether there is a result.
        recognised = recognizer.pop(*output);
    }
    if (!recognised) return {processor_status::empty, nullptr};
    report_recognized(*output);
    return {processor_status::processed, output};
}

} // namespace vnt
