#pragma once
// Base of objects that exist once per process and are created and destroyed by their owner.
// Constructing a second instance of T, or asking for the instance while none exists, is an engine
// error (std::logic_error).
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <cassert>

#include "vnt/utils/error.hpp"

namespace vnt {

// Exported so that the engine library and its hosts share one registration per type.
template <typename T>
class scoped_singleton {
public:
    static T& instance() {
        VNT_CHECK_MSG(*_instance(), "You are trying to use singleton which doesn't exist.");
        return static_cast<T&>(**_instance());
    }
    // Whether the instance exists now (for optional users; the answer may change on the owner's thread).
    static bool has_instance() { return *_instance() != nullptr; }

    scoped_singleton(const scoped_singleton&) = delete;
    scoped_singleton& operator=(const scoped_singleton&) = delete;

protected:
    scoped_singleton() {
        scoped_singleton** inst_ptr = _instance();
        VNT_CHECK_MSG(*inst_ptr == nullptr, "You are trying to create the second instance of the singleton.");
        *inst_ptr = this;
    }

    virtual ~scoped_singleton() {
        assert(*_instance() != nullptr && "You are trying to delete already deleted singleton");
        *_instance() = nullptr;
    }

private:
    // The registration holds the base: T is not fully constructed yet when it registers.
    static scoped_singleton** _instance() {
        static scoped_singleton* instance = nullptr;
        return &instance;
    }
};

} // namespace vnt
