#pragma once
// Base of objects that exist once per process: `instance` creates the object on first use
// (thread-safe) and it lives until process exit. A derived class with a non-public constructor
// befriends vnt::singleton<itself>.
namespace vnt {

template <typename T>
class singleton {
public:
    static T& instance() {
        static T object;
        return object;
    }

protected:
    singleton() = default;
    ~singleton() = default;
};

} // namespace vnt
