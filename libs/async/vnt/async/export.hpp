#pragma once
// The task library is built into the engine library; its non-template classes are visible to hosts
// that implement schedulers of their own.
#define VNT_ASYNC_EXPORT __attribute__((visibility("default")))
