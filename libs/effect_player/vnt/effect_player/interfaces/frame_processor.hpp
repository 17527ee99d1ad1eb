#pragma once
// Frame processors: an input road of the effect player for hosts that own the hand-over between
// recognition and drawing. The host attaches a processor with the player's `set_frame_processor`,
// pushes frame data (made by vnt::interfaces::frame_data::create, holding the camera or photo
// image) from the thread that delivers frames, pops results on the thread that owns the OpenGL
// context and draws each popped frame data with the player's `draw_with_external_frame_data`.
//
//   realtime  live camera frames go to the player's recognizer (on the pushing thread in the
//             synchronous modes, on its worker thread in the asynchronous ones); a pop returns the
//             newest recognised frame. The forwarding modes hand back the last pushed frame, without
//             results, while recognition has not caught up with a changed feature set.
//   photo     one still image, recognised at pop time in three passes; the result is handed back
//             again (forwarded) until the image, the effect's feature parameters or its recognizer
//             features change.
//   video     each pushed frame is recognised at once on the pushing thread and popped once.
//
// Pushing and popping a processor that is not the one attached to its player does nothing to the
// recognizer: a pop returns `detached`, and both log at DEBUG under the tag "frame_processor".
//
// Threads: push and pop may run at once on two threads; attach or detach a processor only while
// none of its pushes or pops runs.
// Errors: the factories raise std::invalid_argument for a configuration not made by
// processor_configuration::create; push raises it for frame data not made by frame_data::create
// and passes on the frame data's error when the frame holds no image. An empty frame pointer is
// logged at ERROR ("Frame data is nullptr!") and ignored.
// Compiles with the standard library only.
#include <cstdint>
#include <memory>
#include <utility>

#include "vnt/effect_player/interfaces/processor_configuration.hpp"
#include "vnt/types/interfaces/frame_data.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

enum class processor_type : int32_t { realtime = 0, photo = 1, video = 2 };

enum class processor_status : int32_t {
    // The frame data carries a new recognition result.
    processed = 0,
    // Nothing to draw; the frame data is empty.
    empty = 1,
    // Frame data the processor already held: the last pushed frame without results (realtime) or
    // the previous result again (photo).
    forwarded = 2,
    // The processor is not attached to its player; the frame data is empty.
    detached = 3,
};

enum class realtime_processor_mode : int32_t {
    synchronous = 0,
    synchronous_forwarding = 1,
    asynchronous = 2,
    asynchronous_forwarding = 3,
};

struct VNT_EXPORT processor_result {
    processor_result(processor_status status, std::shared_ptr<::vnt::interfaces::frame_data> frame_data)
        : status(status), frame_data(std::move(frame_data)) {}

    processor_status status;
    std::shared_ptr<::vnt::interfaces::frame_data> frame_data;
};

class VNT_EXPORT frame_processor {
public:
    virtual ~frame_processor();

    virtual processor_type get_type() = 0;
    virtual void push(const std::shared_ptr<frame_data>& frame_data) = 0;
    virtual processor_result pop() = 0;

    static std::shared_ptr<frame_processor>
    create_realtime_processor(realtime_processor_mode mode, const std::shared_ptr<processor_configuration>& config);
    static std::shared_ptr<frame_processor>
    create_photo_processor(const std::shared_ptr<processor_configuration>& config);
    static std::shared_ptr<frame_processor>
    create_video_processor(const std::shared_ptr<processor_configuration>& config);
};

} // namespace vnt::interfaces
