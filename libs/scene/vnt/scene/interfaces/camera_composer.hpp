#pragma once
// The exported interface of the camera composer (script class "CameraComposer"): the procedural
// texture that shows the camera frame, alone, with transparency, in front of a blurred copy of
// itself, or in front of a picture, a solid colour or a video, separated from the person by the
// background mask. Errors are engine errors (std::runtime_error). Standard library only; used on
// the scene's thread.
#include <memory>
#include <string>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class image;
class video;

class VNT_EXPORT camera_composer {
public:
    virtual ~camera_composer() = default;
    // A picture (".png", ".jpg", ".jpeg", ".ktx") or video (".mp4", ".avi", ".flv", ".mkv", ".mov",
    // ".mts", ".webm", ".wmv", ".gif") behind the person, the extension compared in lower case; an
    // empty path shows the camera alone, another extension does too and then fails with "Unknown
    // type of background image". play and loop steer a video.
    virtual void set_background_image(const std::string& path, bool play, bool loop) = 0;
    virtual void set_background_image_by_fd(int fd) = 0;
    virtual void set_background_video_by_fd(int fd, bool play, bool loop) = 0;
    virtual std::shared_ptr<image> get_background_image() const = 0;
    virtual std::shared_ptr<video> get_background_video() const = 0;
    virtual void enable_blur(bool enable) = 0;
    // Clamped to 1 to 4; 0 while blurring shows the camera alone.
    virtual void set_blur_radius(int radius) = 0;
    // 0 opaque to 1 transparent (the camera alone); behind a background, how much of it shows.
    virtual void set_transparency_factor(float factor) = 0;
    // Placement of the background: degrees clockwise, scale, content mode (0 stretch, 1 fit, 2 fill)
    // and the colour around a fitted background.
    virtual void set_rotation(float rotation) = 0;
    virtual void set_scale(float x, float y) = 0;
    virtual void set_content_mode(int mode) = 0;
    // A solid colour background, components 0 to 1.
    virtual void set_background_color(float r, float g, float b, float a) = 0;
    virtual void set_clear_color(float r, float g, float b, float a) = 0;
};

} // namespace vnt::interfaces
