#pragma once
// The recognizer as hosts see it: frames go in with `push` on one thread and come back, with every
// result of the active features attached, through `pop` on another (or in place through `process`).
// Features are chosen by their public ids; a host may add features of its own.
//
// Threads: any operation may be called from any thread, except that `process` must not overlap
// asynchronous cycles of the same recognizer. Callbacks (processed-frame callbacks, the input-popped
// callback) and features run on the recognizer's threads; they must return quickly and must not call
// push, the commands (set_features, add_feature, remove_feature, clear), start, pause or stop, nor
// drop the last reference to the recognizer.
//
// Errors: operations taking a frame data refuse an empty pointer and frame data not made by
// `vnt::interfaces::frame_data::create` (std::invalid_argument); a public id outside 0 to 37 raises
// std::runtime_error "Unsupported Feature ID". Failures inside a frame's cycle never reach the
// caller: they are logged under the tag "Recognizer" and the frame is not delivered.
//
// Compiles with the standard library only.
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "vnt/recognizer/interfaces/feature.hpp"
#include "vnt/types/interfaces/feature_id.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class frame_data;

enum class recognizer_mode : int32_t {
    // The recognizer's own steps run on the calling thread.
    SYNCHRONOUS = 0,
    // They run on one worker thread of the recognizer's own.
    ASYNCHRONOUS = 1,
};

class VNT_EXPORT recognizer {
public:
    virtual ~recognizer();

    // The instance of a feature (made on first use; it need not be active). Raises
    // std::runtime_error when the feature is not available in this build.
    virtual std::shared_ptr<feature> get_feature(feature_id id) = 0;
    // Makes exactly these features (and what they depend on) run on every frame.
    virtual void set_features(const std::unordered_set<feature_id>& features) = 0;
    // Registers a host-made feature that runs after the given features; at most 8 of them, and the
    // pointer must not be empty (std::invalid_argument). It runs while its id is active.
    virtual void add_feature(const std::shared_ptr<feature>& feature,
                             const std::unordered_set<feature_id>& dependencies) = 0;
    virtual void remove_feature(const std::shared_ptr<feature>& feature) = 0;
    // A negative count is refused (logged) and the old value kept.
    virtual void set_max_faces(int32_t faces) = 0;
    virtual void set_offline_mode(bool offline) = 0;
    virtual void set_use_future_filter(bool use) = 0;
    virtual void set_use_future_interpolate(bool use) = 0;
    // Recognises the frame in place and returns when done; false when its cycle failed.
    virtual bool process(const std::shared_ptr<frame_data>& frame) = 0;
    // Hands the frame over (the object receives what waited before, or becomes empty).
    virtual void push(const std::shared_ptr<frame_data>& frame) = 0;
    // Moves the newest recognised frame into the object; false (object untouched) when none is ready.
    virtual bool pop(const std::shared_ptr<frame_data>& frame) = 0;
    virtual void start() = 0;
    // Waits until frames in flight are done; pushed frames wait until start.
    virtual void pause() = 0;
    // Waits until frames in flight are done, then drops every frame and feature state.
    virtual void stop() = 0;
    // Drops every waiting frame and feature state.
    virtual void clear() = 0;

    // A new recognizer in the given mode, with no active feature.
    static std::shared_ptr<recognizer> create(recognizer_mode mode);
    // The internal id of a public feature id (upper 32 bits zero).
    static int64_t get_feature_id(feature_id id);
};

} // namespace vnt::interfaces
