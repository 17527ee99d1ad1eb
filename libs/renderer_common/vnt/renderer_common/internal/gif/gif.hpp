#pragma once
// Streaming decoder of animated GIF pictures: one frame per decode_next, as 8-bit RGBA rows top to
// bottom with its delay, index and start time, keeping only the three newest frames in memory.
//
// Sources: a file path (opened close-on-exec), an open descriptor (duplicated close-on-exec; the
// caller keeps its own, and one that cannot seek to its start, such as a pipe, gives an invalid
// decoder) or a byte vector (copied). The decoder is not confined to any folder: a caller resolves
// effect names through the resource lookup first, or passes bytes.
//
// Picture bombs: the screen size is probed from the header before anything is allocated, and a
// screen above 16384 a side or 33,554,432 pixels makes the decoder invalid with width and height 0
// and one WARNING naming the size. The worst case that passes is about 700 MB at the largest screen:
// the library's canvas, background and history (nine bytes a pixel) plus the three kept frames.
//
// Every frame costs the whole screen whatever its own size (the library's canvas, history and
// background, and the copy handed out), so a pass also ends before its frames' screens would add
// up to more than 2^32 pixels (about 2,000 frames of a 1920x1080 screen, 128 of the largest; a few
// seconds of decoding): then with one WARNING naming the screen, as after 10,000 frames.
//
// A pass ends after the GIF's trailer or after 10,000 frames (then with one WARNING): decode_next
// pushes the empty frame and returns false, the decoder stays valid, and the next decode_next
// fails and makes it invalid. rewind starts a new pass at frame 0 and is needed for nothing else:
// construction leaves the decoder at the first frame. Start times are the sum of the earlier delays,
// saturating at INT_MAX. Corrupt data or a cut file ends the stream: decode_next returns false and
// the decoder becomes invalid, keeping the frames it had.
//
// A frame disposed by "restore previous" is restored from the picture that lay below it. Nothing
// throws except allocation failures. One thread at a time per decoder; frames handed out share
// their pixels, which are never written again, and may travel to other threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stbi {

class gif {
public:
    class frame {
    public:
        frame(std::shared_ptr<uint8_t> data, int size, int delay, int index, int timestamp);
        frame(const frame&) = default;
        frame& operator=(const frame&) = default;
        virtual ~frame() = default;

        bool is_valid() const { return data_ != nullptr && index_ >= 0; }
        const uint8_t* data() const { return data_.get(); }
        int size() const { return size_; }
        int delay() const { return delay_; }
        int index() const { return index_; }
        int timestamp() const { return timestamp_; }

    private:
        std::shared_ptr<uint8_t> data_;
        int size_;
        int delay_;
        int index_;
        int timestamp_;
    };

    static constexpr int max_side = 16384;
    static constexpr int64_t max_pixels = 33554432;
    static constexpr int max_frames_per_pass = 10000;
    static constexpr int64_t max_pixels_per_pass = int64_t{1} << 32;

    explicit gif(const std::string& path);
    explicit gif(int fd);
    explicit gif(const std::vector<uint8_t>& bytes);
    gif(gif&&) noexcept;
    gif& operator=(gif&&) noexcept;
    gif(const gif&) = delete;
    gif& operator=(const gif&) = delete;
    virtual ~gif();

    int width() const;
    int height() const;
    bool is_valid() const;
    // The newest frame (the empty frame before the first decode and at the end of a pass).
    frame current_frame() const;
    bool decode_next();
    void rewind();
    // The screen pixels one pass may decode in all (max_pixels_per_pass unless set; for tests).
    void set_pixels_per_pass(int64_t pixels);

    class handle;
    class impl;

private:
    std::unique_ptr<impl> impl_;
};

// Bytes held now and at most so far by every decoder's library buffers and kept frames together.
// For tests and benchmarks of the decoder's memory.
struct gif_memory {
    std::size_t current;
    std::size_t peak;
};
gif_memory gif_memory_use();
void reset_gif_memory_peak();

} // namespace stbi

// The frame type the decoder keeps; its default is the empty frame (no pixels, index -1).
class stbi_gif_frame : public stbi::gif::frame {
public:
    stbi_gif_frame();
    stbi_gif_frame(std::shared_ptr<uint8_t> data, int size, int delay, int index, int timestamp);
    explicit stbi_gif_frame(const stbi::gif::frame& other);
    ~stbi_gif_frame() override = default;
};
