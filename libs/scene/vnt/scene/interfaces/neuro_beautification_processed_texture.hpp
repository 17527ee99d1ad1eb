#pragma once
// The exported interface of the neural beautification texture (script class
// "NeuroBeautificationProcessedTexture"): the camera image after neural makeup and skin processing,
// driven by a map of string parameters handed to the renderer unchanged. Standard library only; used
// on the scene's thread.
#include <string>
#include <unordered_map>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT neuro_beautification_processed_texture {
public:
    virtual ~neuro_beautification_processed_texture() = default;
    // Replaces the whole map.
    virtual void set_parameters(const std::unordered_map<std::string, std::string>& parameters) = 0;
    virtual std::unordered_map<std::string, std::string> get_parameters() const = 0;
    virtual void set_active(bool active) = 0;
    virtual bool is_active() const = 0;
};

} // namespace vnt::interfaces
