#pragma once
// One recognition feature as the recognizer runs it. The recognizer calls, for every frame of an
// active feature, `process` with the frame (first phase) and then `postprocess` with the frame being
// completed and another frame (second phase), each after the features it depends on; it calls
// `clean` when it takes a retired instance back into use and when it is cleared. A host may hand the
// recognizer its own implementation through `vnt::interfaces::recognizer::add_feature`.
//
// Threads: the calls come from the recognizer's tasks, on its own scheduler thread when
// `runs_on_recognizer_scheduler` is true, else on a thread of the task library's pool; one instance
// is never called from two threads at once. Frames are lent for the call only: the pointers do not
// own them and must not be kept. Exceptions leave the calls unchanged and fail that frame's cycle.
//
// Compiles with the standard library only; `vnt::frame_data` is the engine's frame container.
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/utils/export.hpp"

namespace vnt {
class frame_data;
}

namespace vnt::interfaces {

class VNT_EXPORT feature {
public:
    feature() = default;
    feature(const feature&) = default;
    feature& operator=(const feature&) = default;
    virtual ~feature();

    // The internal feature id (upper 32 bits zero): the key of the recognizer's registry.
    virtual uint64_t id() = 0;
    virtual std::string name() = 0;
    virtual bool runs_on_recognizer_scheduler() = 0;
    virtual void clean() = 0;
    virtual void process(const std::shared_ptr<vnt::frame_data>& frame) = 0;
    virtual void postprocess(const std::shared_ptr<vnt::frame_data>& target,
                             const std::shared_ptr<vnt::frame_data>& other) = 0;
};

} // namespace vnt::interfaces
