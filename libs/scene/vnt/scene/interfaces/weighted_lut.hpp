#pragma once
// The exported interface of a colour look-up table image (script class "WeightedLut"): a picture of
// N x N tiles holding the N slices of an N-cube, blended with the identity table by a weight. Every
// accepted change rebuilds and re-sends the whole table. Standard library only; used on the scene's
// thread.
#include <memory>
#include <string>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class image;
class resource;

class VNT_EXPORT weighted_lut {
public:
    virtual ~weighted_lut() = default;
    // The decoded picture of a file resource; a resource of the stored path is ignored.
    virtual void load_resource(const std::shared_ptr<resource>& resource) = 0;
    // 1 applies the picture fully, 0 gives the identity; the current weight is ignored.
    virtual void set_weight(float weight) = 0;
    virtual float get_weight() const = 0;
    // A picture file of the effect; the stored path is ignored.
    virtual void load(const std::string& path) = 0;
    virtual std::shared_ptr<image> as_image() = 0;
};

} // namespace vnt::interfaces
