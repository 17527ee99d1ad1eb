#pragma once
// The virtual camera that other programs see: every processed frame (packed 8-bit BGR) goes to a
// v4l2loopback output node when one is configured or found, else to a file sink that keeps the
// latest frame and, when a stream path is set, writes every frame to a raw BGR stream, or to a Y4M
// stream at its declared rate (the last frame again when no new one has come).
// `send_frame` may be called from any thread; it copies the frame and never waits for output.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace glimmerly {

struct virtual_camera_settings {
    // The v4l2loopback node to write to ("/dev/video9"); empty: the first one found.
    std::string device;
    // Where the file sink writes its stream: "*.y4m" for Y4M (4:2:0), anything else for raw BGR
    // frames one after the other; empty: no stream.
    std::filesystem::path stream_path;
    // Where problems are reported; standard error when empty.
    std::function<void(const std::string&)> log;

    // GLIMMERLY_VIRTUAL_CAMERA_DEVICE and GLIMMERLY_VIRTUAL_CAMERA_STREAM.
    static virtual_camera_settings from_environment();
};

class virtual_camera {
public:
    virtual ~virtual_camera() = default;
    // Takes one frame of width x height x 3 bytes (blue, green, red; rows packed, top row first).
    virtual void send_frame(const uint8_t* bgr) = 0;
    // Takes one frame of four bytes a pixel (blue, green, red, unused), rows `stride` bytes apart,
    // top row first: `bgra` is the top row, and a negative stride reads a picture stored bottom
    // first. Called from one thread at a time. Unless a camera takes that layout itself,
    // the frame is converted once to packed BGR in a buffer kept for the next frame and sent.
    virtual void send_frame_bgra(const uint8_t* bgra, int stride);
    // "v4l2loopback /dev/video9" or "file sink".
    virtual std::string description() const = 0;

    int width() const { return m_width; }
    int height() const { return m_height; }
    double frame_rate() const { return m_frame_rate; }

protected:
    virtual_camera(int width, int height, double frame_rate)
        : m_width(width), m_height(height), m_frame_rate(frame_rate) {}

private:
    int m_width;
    int m_height;
    double m_frame_rate;
    std::vector<uint8_t> m_bgr;
};

using shared_frame = std::shared_ptr<const std::vector<uint8_t>>;

class file_sink final : public virtual_camera {
public:
    // Throws std::invalid_argument when the stream path cannot be written.
    file_sink(int width, int height, double frame_rate, const virtual_camera_settings& settings);
    // Writes the frames still waiting, then closes the stream.
    ~file_sink() override;
    void send_frame(const uint8_t* bgr) override;
    std::string description() const override { return "file sink"; }
    // The last frame sent (BGR), empty before the first.
    shared_frame latest_frame() const;
    // Frames of a Y4M stream written again to keep its rate, so far.
    uint64_t repeated_frames() const;

    struct impl;

private:
    std::unique_ptr<impl> m;
};

class v4l2_loopback_sink final : public virtual_camera {
public:
    // Opens the node and sets its output format to YUYV at the size; nullptr when that fails.
    static std::unique_ptr<v4l2_loopback_sink> open(const std::string& device, int width, int height, double frame_rate,
                                                    const virtual_camera_settings& settings);
    ~v4l2_loopback_sink() override;
    void send_frame(const uint8_t* bgr) override;
    // Converts straight to YUYV and writes it on the calling thread.
    void send_frame_bgra(const uint8_t* bgra, int stride) override;
    std::string description() const override;

    struct impl;
    explicit v4l2_loopback_sink(std::unique_ptr<impl> state, int width, int height, double frame_rate);

private:
    std::unique_ptr<impl> m;
};

// The first v4l2loopback output node, or an empty text.
std::string find_v4l2_loopback_device();

// The virtual camera for the size and rate: the configured or first v4l2loopback node, else the
// file sink.
std::unique_ptr<virtual_camera>
create_virtual_camera(int width, int height, double frame_rate,
                      const virtual_camera_settings& settings = virtual_camera_settings::from_environment());

} // namespace glimmerly
