#pragma once
// The exported base of neural-beauty objects for hosts. It declares no operations yet: nothing in
// the engine implements or calls it. Standard library only.
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT neuro_beauty {
public:
    neuro_beauty();
    neuro_beauty(const neuro_beauty&);
    // Copies nothing: the class has no state.
    neuro_beauty& operator=(const neuro_beauty&);
    virtual ~neuro_beauty() = 0;
};

} // namespace vnt::interfaces
