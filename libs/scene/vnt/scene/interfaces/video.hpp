#pragma once
// The exported interface of a video texture (script class "Video"): an image that shows the current
// frame of a video file and plays it through its media interface. A load reports its outcome once to
// the listener the caller gives. Standard library only; used on the scene's thread.
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class image;
class media;
enum class texture_filtering_mode : int32_t;

class VNT_EXPORT video_loading_result_listener {
public:
    virtual ~video_loading_result_listener() = default;
    // True when the video opened.
    virtual void on_video_loaded(bool success) = 0;
};

class VNT_EXPORT video {
public:
    virtual ~video() = default;
    // The path of the last load, or the decimal text of the descriptor of the last load_by_fd.
    virtual std::string get_current_video() const = 0;
    virtual int get_width() const = 0;
    virtual int get_height() const = 0;
    virtual void load(const std::string& path, const std::shared_ptr<video_loading_result_listener>& listener) = 0;
    virtual void load_by_fd(int fd, const std::shared_ptr<video_loading_result_listener>& listener) = 0;
    virtual std::shared_ptr<media> as_media() = 0;
    virtual std::shared_ptr<image> as_image() = 0;
    // Degrees recorded in the video file.
    virtual float get_rotation() = 0;
    // Used from the next load on; only POINT and LINEAR load.
    virtual void set_filtering_mode(texture_filtering_mode mode) = 0;
    virtual texture_filtering_mode get_filtering_mode() = 0;
};

} // namespace vnt::interfaces
