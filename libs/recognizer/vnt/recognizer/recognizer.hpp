#pragma once
// The engine's recognizer: the implementation of vnt::interfaces::recognizer, a thin facade over its
// private state (recognizer::impl). Besides the interface it offers the engine's own forms: internal
// feature ids, frame data by reference, the mode, the callbacks and the options.
//
// Threads and errors: as vnt::interfaces::recognizer. `get_features` returns a copy; the setters write
// atomics and take no lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <unordered_set>

#include "vnt/recognizer/interfaces/recognizer.hpp"

namespace vnt {

class frame_data;

class recognizer_impl;

namespace features {
struct options_storage;
}

class recognizer : public interfaces::recognizer {
public:
    using impl = recognizer_impl;

    explicit recognizer(interfaces::recognizer_mode mode);
    ~recognizer() override;
    recognizer(const recognizer&) = delete;
    recognizer& operator=(const recognizer&) = delete;

    std::shared_ptr<interfaces::feature> get_feature(interfaces::feature_id id) override;
    void set_features(const std::unordered_set<interfaces::feature_id>& features) override;
    void add_feature(const std::shared_ptr<interfaces::feature>& feature,
                     const std::unordered_set<interfaces::feature_id>& dependencies) override;
    void remove_feature(const std::shared_ptr<interfaces::feature>& feature) override;
    void set_max_faces(int32_t faces) override;
    void set_offline_mode(bool offline) override;
    void set_use_future_filter(bool use) override;
    void set_use_future_interpolate(bool use) override;
    bool process(const std::shared_ptr<interfaces::frame_data>& frame) override;
    void push(const std::shared_ptr<interfaces::frame_data>& frame) override;
    bool pop(const std::shared_ptr<interfaces::frame_data>& frame) override;
    void start() override;
    void pause() override;
    void stop() override;
    void clear() override;

    // Commands; each waits for the frames in flight, then runs.
    void set_mode(interfaces::recognizer_mode mode);
    void set_features(const std::set<unsigned int>& ids);
    // Subscribes a processed-frame callback; it ends when the function is destroyed.
    void set_on_data_processed_callback(const std::weak_ptr<std::function<void(frame_data&)>>& callback);

    // The active internal ids (closed under dependencies), copied.
    std::set<unsigned int> get_features() const;
    void push(frame_data& frame);
    bool pop(frame_data& frame);
    bool process(frame_data& frame);
    void surface_created(int32_t width, int32_t height, int32_t unused);
    void surface_destroyed();
    // Called each time a cycle takes the input frame; set before frames flow.
    void set_on_input_popped_callback(std::function<void()> callback);
    features::options_storage& get_options();
    bool is_frame_processed() const;

    impl& get_impl() { return *m_impl; }

    // The internal ids of the feature classes that serve a public feature id when an effect asks for
    // it (face tracking brings its trigger features along); empty for an id outside the table.
    static std::set<unsigned int> internal_feature_ids(interfaces::feature_id id);

private:
    std::unique_ptr<impl> m_impl;
};

} // namespace vnt
