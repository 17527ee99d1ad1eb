#pragma once
// The exported interfaces of an effect's cube map (script class "Cubemap", six faces from one KTX
// file) and text texture (script class "TextTexture", a text drawn with a TrueType font into a
// one-channel picture). Standard library only.
#include <memory>
#include <string>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT cubemap {
public:
    virtual ~cubemap() = default;
    virtual void load_resource(const std::shared_ptr<resource>& resource) = 0;
    virtual void load(const std::string& path) = 0;
    virtual std::shared_ptr<image> as_image() = 0;
};

class VNT_EXPORT text_texture {
public:
    virtual ~text_texture() = default;
    // The font file's resource.
    virtual void load_resource(const std::shared_ptr<resource>& resource) = 0;
    virtual int get_width() const = 0;
    virtual int get_height() const = 0;
    virtual void set_width(int width) = 0;
    virtual void set_height(int height) = 0;
    virtual void set_text(const std::string& text) = 0;
    virtual std::string get_text() const = 0;
    // The font file's path.
    virtual void set_font(const std::string& path) = 0;
    virtual std::string get_font() const = 0;
    virtual std::shared_ptr<image> as_image() = 0;
};

} // namespace vnt::interfaces
