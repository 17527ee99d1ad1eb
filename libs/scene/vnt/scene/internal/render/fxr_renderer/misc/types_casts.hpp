#pragma once
// The translation of the scene's codes (parameter types, blending, depth test, texel formats,
// attachment load and store operations, vertex attributes) into the render framework's. Every
// builder and the render engine translate through these and nowhere else.
//
// A code a cast does not know is refused, never clamped: the engine's std::runtime_error with
// "Unknown parameter type", "unsupported blend mode.", "unsupported attachment format.",
// "invalid load operation type.", "invalid store operation type.", "unsupported vertices count"
// or "unsupported vertex format". No state; any thread.
#include <cstdint>
#include <functional>
#include <utility>

#include <fxr/resources.hpp>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"

namespace vnt {

::fxr::parameter_type scene_parameter_type_cast(parameter_type type);
::fxr::blend_mode scene_blend_mode_cast(interfaces::blending_mode mode);
// true: pass when less or equal; false: no depth test.
::fxr::ztest scene_ztest_cast(bool ztest);
// RGBA32F becomes the framework's RGBA16F; R32F and DEPTH32F are refused.
::fxr::attachment_format scene_attachment_format_cast(interfaces::pixel_format_type format);
::fxr::load_op scene_load_op_cast(interfaces::attachment_load_op op);
::fxr::store_op scene_store_op_cast(interfaces::attachment_store_op op);

// How a backend lays out the packed 10-10-10-2 attribute.
using packed_attrib_cast = std::function<::fxr::attrib_type(attribute_type kind, bool normalized)>;

// The attribute's framework type and its size in bytes. The name is not read.
std::pair<::fxr::attrib_type, uint32_t> scene_attrib_type_cast(const attribute_desc& attribute,
                                                               const packed_attrib_cast& packed_cast);
// For the OpenGL device: packed attributes are signed 2-10-10-10 (normalized or not).
std::pair<::fxr::attrib_type, uint32_t> gl_scene_attrib_type_cast(const attribute_desc& attribute);
// For the second backend family: packed attributes are four 8-bit integers.
std::pair<::fxr::attrib_type, uint32_t> w1_scene_attrib_type_cast(const attribute_desc& attribute);

} // namespace vnt
