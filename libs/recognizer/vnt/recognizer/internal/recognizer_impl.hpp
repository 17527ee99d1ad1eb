#pragma once
// The state of a recognizer and its machinery: the feature registry with the active set and the
// feature instances, the processing state with its command bracket, the two single-frame buffers and
// the per-frame task graph.
//
// One cycle per frame: take the pushed frame (asynchronous road only), check its image, run the first
// phase (`process`) of every active feature, then the second phase (`postprocess`), each feature after
// the features it depends on, time the frame, notify the processed-frame callbacks and, on the
// asynchronous road, deliver the frame to the output buffer. Cycles form one chain: a cycle starts
// after the previous one has finished, whatever its outcome; at most two asynchronous cycles are in
// flight and none is scheduled while two results wait to be popped.
//
// Locks, in this order: the command mutex (commands, state changes, scheduling; recursive), the
// feature-instance mutex, then the small locks (active set, chain end), the frame buffers' mutexes
// and the observable's mutex. Commands wait, under the command mutex, for every scheduled cycle to
// end; nothing inside a cycle takes the command mutex.
//
// Members are public for the module's own tests; nothing outside the module uses this header.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vnt/async/async.hpp"
#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/frame_buffer.hpp"
#include "vnt/recognizer/internal/registry.hpp"
#include "vnt/recognizer/interfaces/recognizer.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/logged_object.hpp"
#include "vnt/utils/observable.hpp"
#include "vnt/utils/shared_recursive_mutex.hpp"
#include "vnt/utils/task_scheduler.hpp"

namespace vnt {

class recognizer_impl : public logged_object {
public:
    using feature_entry = vnt::feature_entry;
    using processed_callback = std::function<void(frame_data&)>;
    using scheduler_ptr = std::unique_ptr<i_task_scheduler, std::function<void(i_task_scheduler*)>>;
    // The public id table: the internal id of the feature class that serves a public feature id.
    using internal_id_fn = int64_t (*)(interfaces::feature_id);

    enum : int32_t { running = 0, paused = 1, stopped = 2 };

    // Over the registry's entries in task order; host features' dependencies are named by public id.
    recognizer_impl(interfaces::recognizer_mode mode, std::vector<feature_entry> registry, internal_id_fn internal_id);
    ~recognizer_impl() override;

    // Registry, feature sets and instances.
    // Throws std::runtime_error "recognizer: feature is requested but not registered. id <n>".
    const feature_entry& find_entry(uint64_t id) const;
    // Adds the dependencies of `id` to `active`, depth first (not `id` itself).
    void add_dependencies(unsigned int id, std::set<unsigned int>& active) const;
    // The instance of `id`, made, re-activated (cleaned unless it was in use at the last change) or
    // taken from the instances in use. Throws for unregistered and unavailable ids and passes on a
    // factory's exception (nothing inserted then).
    std::shared_ptr<interfaces::feature> get_feature(unsigned int id);
    // The feature, or nullptr when its construction failed under the current feature set (one warning).
    std::shared_ptr<interfaces::feature> get_available_feature(unsigned int id);
    void set_features(const std::set<unsigned int>& ids);
    void apply_features(const std::set<unsigned int>& ids);
    void add_feature(const std::shared_ptr<interfaces::feature>& feature,
                     const std::unordered_set<interfaces::feature_id>& dependencies);
    void remove_feature(const std::shared_ptr<interfaces::feature>& feature);
    std::set<unsigned int> get_features() const;

    // States, commands and schedulers.
    void set_state(int32_t state);
    int32_t state() const;
    void start() { set_state(running); }
    void pause() { set_state(paused); }
    void stop() { set_state(stopped); }
    // Runs f at once inside the pause-and-restore bracket; f's exception passes on after the state
    // is restored.
    void run_command(const std::function<void()>& f);
    void set_mode(interfaces::recognizer_mode mode);
    void clear();
    void set_on_data_processed_callback(const std::weak_ptr<processed_callback>& callback);
    void reset();
    void log_average_fps();
    void reset_in_flight();
    void set_max_faces(int32_t faces);

    // Frame pipeline.
    void push(frame_data& frame);
    bool pop(frame_data& frame);
    bool process(frame_data& frame);
    void try_schedule_cycle();
    bool is_frame_processed() const { return m_frame_processed.load(); }

    // Task graph.
    async::shared_task<void> make_cycle(const async::shared_task<void>& start, bool future);
    async::shared_task<void> spawn_process_tasks(const async::shared_task<void>& start,
                                                 const std::set<unsigned int>& active);
    async::shared_task<void> spawn_postprocess_tasks(const async::shared_task<void>& start, bool future,
                                                     const std::set<unsigned int>& active);
    async::shared_task<void> spawn_feature_tasks(const async::shared_task<void>& start,
                                                 const std::function<void(std::shared_ptr<interfaces::feature>&)>& body,
                                                 const std::set<unsigned int>& active);
    void take_input();
    void check_image(bool upright_for_beauty);
    void end_cycle();
    void finish_cycle(const async::shared_task<void>& cycle, bool future) noexcept;

    async::shared_task<void> current_task() const;
    void set_current_task(async::shared_task<void> task);

    std::atomic<interfaces::recognizer_mode> m_mode;
    frame_buffer<swapable_storage> m_output{"OutputFrameBuffer"};
    frame_buffer<swapable_storage> m_input{"InputFrameBuffer"};
    features::options_storage m_options;
    smart_ptr_observable<std::weak_ptr<processed_callback>> m_on_data_processed;
    uint32_t m_frames_count = 0;
    uint64_t m_total_ns = 0;
    shared_recursive_mutex m_features_mutex;
    std::set<unsigned int> m_host_features;
    // Written only by commands; get_features copies it under m_active_mutex.
    std::set<unsigned int> m_active_features;
    mutable std::mutex m_active_mutex;
    std::set<unsigned int> m_previously_active;
    // Features whose construction failed (a missing model, say) under the current feature set: warned
    // about once and left out of every frame until the features are set again (m_features_mutex).
    std::set<unsigned int> m_unavailable;
    std::unordered_map<unsigned int, std::shared_ptr<interfaces::feature>> m_in_use;
    std::unordered_map<unsigned int, std::shared_ptr<interfaces::feature>> m_cached;
    std::vector<feature_entry> m_registry;
    internal_id_fn m_internal_id;
    int32_t m_state = running;
    mutable std::recursive_mutex m_command_mutex;
    scheduler_ptr m_scheduler;
    frame_data m_work_frame;
    frame_data m_previous_frame;
    async::shared_task<void> m_current_task;
    mutable std::mutex m_task_mutex;
    std::atomic<bool> m_frame_processed{true};
    std::atomic<int> m_free_slots{2};
    std::atomic<int> m_undelivered{0};
    // Whether the current configuration's graph failed to build and was logged (command mutex).
    bool m_graph_error_logged = false;
};

} // namespace vnt
