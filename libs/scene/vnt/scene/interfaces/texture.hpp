#pragma once
// The exported interface of an effect's file texture (script class "Texture"): contents from a
// KTX, PNG or JPEG file named by path, from a file resource or from an open descriptor, and the
// three sampling settings that travel with the next content. Standard library only.
#include <memory>
#include <string>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT texture {
public:
    virtual ~texture() = default;
    virtual void load_resource(const std::shared_ptr<resource>& resource) = 0;
    virtual void load_by_fd(int fd) = 0;
    virtual void load(const std::string& path) = 0;
    virtual int get_width() const = 0;
    virtual int get_height() const = 0;
    virtual int get_layers() const = 0;
    virtual void set_mips(bool mips) = 0;
    virtual bool has_mips() const = 0;
    virtual void set_tiling(bool tiling) = 0;
    virtual bool get_tiling() const = 0;
    virtual void set_filtering(texture_filtering_mode mode) = 0;
    virtual texture_filtering_mode get_filtering_mode() const = 0;
    virtual std::shared_ptr<image> as_image() = 0;
};

} // namespace vnt::interfaces
