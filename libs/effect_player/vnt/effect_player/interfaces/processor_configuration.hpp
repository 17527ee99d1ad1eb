#pragma once
// The settings a frame processor applies to the effect player's recognizer when it is attached:
// the future filter, the future interpolation and the offline mode. A host makes one with `create`
// (future filter on, future interpolation off, offline mode off), changes what it wants and hands
// it to a processor factory (frame_processor.hpp), which copies it: later changes do not reach a
// processor already made.
//
// Threads: a plain value without locks; set it up on one thread before handing it on.
// Compiles with the standard library only.
#include <memory>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT processor_configuration {
public:
    virtual ~processor_configuration();

    virtual void set_use_future_filter(bool use) = 0;
    virtual void set_use_future_interpolate(bool use) = 0;
    virtual void set_use_offline_mode(bool use) = 0;

    // The only configuration the processor factories accept.
    static std::shared_ptr<processor_configuration> create();
};

} // namespace vnt::interfaces
