#pragma once
// Base of objects that exist once per process and are created and destroyed by their owner.
// Constructing a second instance of T, or asking for the instance while none exists, is an engine
// error (std::logic_error).
#include <cassert>

#include "vnt/utils/error.hpp"

namespace vnt {

template <typename T>
class scoped_singleton {
public:
    static T& instance() {
        VNT_CHECK_MSG(*_instance(), "You are trying to use singleton which doesn't exist.");
        return **_instance();
    }

    scoped_singleton(const scoped_singleton&) = delete;
    scoped_singleton& operator=(const scoped_singleton&) = delete;

protected:
    scoped_singleton() {
        T** inst_ptr = _instance();
        VNT_CHECK_MSG(*inst_ptr == nullptr, "You are trying to create the second instance of the singleton.");
        *inst_ptr = static_cast<T*>(this);
    }

    virtual ~scoped_singleton() {
        assert(*_instance() != nullptr && "You are trying to delete already deleted singleton");
        *_instance() = nullptr;
    }

private:
    static T** _instance() {
        static T* instance = nullptr;
        return &instance;
    }
};

} // namespace vnt
