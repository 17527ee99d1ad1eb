#pragma once
// The exported interface of a render target (script class "RenderTarget"): an offscreen pass of the
// scene's render engine with up to three colour attachments (slots 0 to 2) and one depth attachment
// (slot 3). Attachments join and leave the pass before the render engine is built; the extent,
// scale and samples count reach it in both phases. The order of the operations is fixed: the
// script bindings call through it. Standard library only; used on the scene's thread.
#include <memory>
#include <string>
#include <vector>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class image;

class VNT_EXPORT render_target {
public:
    virtual ~render_target() = default;
    virtual std::string get_name() const = 0;
    virtual void set_samples_count(int samples) = 0;
    virtual int get_samples_count() const = 0;
    virtual void set_extent(int width, int height) = 0;
    virtual int get_width() const = 0;
    virtual int get_height() const = 0;
    virtual void set_scale(float scale) = 0;
    virtual float get_scale() const = 0;
    // The image must be an attachment (else the engine error "Bad asset cast"); a fourth colour or
    // a second depth attachment is an engine error and changes nothing.
    virtual void add_attachment(const std::shared_ptr<image>& attachment) = 0;
    virtual void remove_attachment(const std::shared_ptr<image>& attachment) = 0;
    // Always the four slots: colour 0, 1, 2, then depth; empty slots included.
    virtual std::vector<std::shared_ptr<image>> get_attachments() const = 0;
};

} // namespace vnt::interfaces
