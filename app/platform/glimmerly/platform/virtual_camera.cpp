/*
 * Delivers pictures as a camera feed, to a v4l2 loopback device or else to a file sink. BGR frames
 * are copied once into shared read-only buffers and queued for the sink's output thread, so
 * send_frame does not wait for the disk or the device. Raw streams and the device use
 * frame_worker, Y4M streams use paced_writer. BGRA frames for the device skip the queue and are
 * written on the caller's thread. Each sink joins its output thread before the state that thread
 * writes through is destroyed.
 */
#include "glimmerly/platform/virtual_camera.hpp"

#include <linux/videodev2.h>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "vnt/spal/camera/v4l2_io.hpp"
#include "vnt/utils/error.hpp"

namespace glimmerly {

namespace {

// Also called from the device's output thread, so a log function in the settings must accept calls
// from there.
void report(const virtual_camera_settings& settings, const std::string& text) {
    if (settings.log)
        settings.log(text);
    else
        std::fprintf(stderr, "virtual camera: %s\n", text.c_str());
}

// Hands frames from any thread to one output thread. With `keep_newest` a full queue gives up its
// oldest frame for the new one (a camera wants the latest picture); otherwise the new frame is
// dropped (a stream keeps what it has, in order).
class frame_worker {
public:
    // The capacity must be at least 1, because with keep_newest a full queue is popped before the
    // push.
    frame_worker(size_t capacity, bool keep_newest, std::function<void(const std::vector<uint8_t>&)> consume)
        : m_capacity(capacity), m_keep_newest(keep_newest), m_consume(std::move(consume)), m_thread([this] { run(); }) {
    }

    // Returns only after the frames still waiting have been consumed, so whatever the consumer
    // uses must live until then.
    ~frame_worker() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // False when the frame was dropped.
    bool push(shared_frame frame) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // With capacity 1 and keep_newest, B waits while A is being written; when C arrives it
            // replaces B. That push still returns true, so the loss of B is not reported to the
            // caller.
            if (m_queue.size() >= m_capacity) {
                if (!m_keep_newest) return false;
                m_queue.pop_front();
            }
            m_queue.push_back(std::move(frame));
        }
        m_changed.notify_one();
        return true;
    }

private:
    void run() {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_changed.wait(guard, [this] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty()) return; // stopped, and everything written
            shared_frame frame = std::move(m_queue.front());
            m_queue.pop_front();
            // Consuming without the lock keeps push from waiting on slow output.
            guard.unlock();
            m_consume(*frame);
            // Lets go of the frame before locking again, so a buffer whose last owner this is gets
            // freed outside the lock.
            frame.reset();
            guard.lock();
        }
    }

    const size_t m_capacity;
    const bool m_keep_newest;
    std::function<void(const std::vector<uint8_t>&)> m_consume;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<shared_frame> m_queue;
    bool m_stop = false;
    // Declared last: members are initialised in this order, and run uses all the others as soon as
    // the thread starts.
    std::thread m_thread;
};

// Writes a stream at its declared rate from the first frame on: at every tick the oldest waiting
// frame, or, when none has come, the last one again, as a camera's readers see it. Frames that
// come faster wait (up to the capacity, then they are dropped); on stop the waiting ones are
// written.
class paced_writer {
public:
    // The period is the inverse of the rate, so 25 frames per second give 40 ms. Zero, negative
    // and NaN rates fail the comparison and count as 30. The write callback receives nullptr when
    // the last frame is to be repeated.
    paced_writer(size_t capacity, double frame_rate, std::function<void(const std::vector<uint8_t>*)> write)
        : m_capacity(capacity), m_period(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(1.0 / (frame_rate > 0 ? frame_rate : 30.0)))),
          m_write(std::move(write)), m_thread([this] { run(); }) {}

    ~paced_writer() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // Wakes the thread only for the first frame; later ones wait for their tick.
    bool push(shared_frame frame) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_queue.size() >= m_capacity) return false;
            m_queue.push_back(std::move(frame));
        }
        m_changed.notify_one();
        return true;
    }

    // Atomic, so it can be read while the output thread is counting.
    uint64_t repeated() const { return m_repeated.load(); }

private:
    void run() {
        std::unique_lock<std::mutex> guard(m_lock);
        // No tick runs before the first frame, so the first write has a real picture and never a
        // repeat. A stop without any frame falls through to the return below.
        m_changed.wait(guard, [this] { return m_stop || !m_queue.empty(); });
        auto tick = std::chrono::steady_clock::now();
        for (;;) {
            // Only a stop ends this wait early, which keeps new frames from upsetting the pace.
            // After a stop it returns at once, so the remaining frames are written without pauses.
            m_changed.wait_until(guard, tick, [this] { return m_stop; });
            if (m_stop && m_queue.empty()) return;
            shared_frame frame;
            if (!m_queue.empty()) {
                frame = std::move(m_queue.front());
                m_queue.pop_front();
            }
            guard.unlock();
            m_write(frame.get()); // nullptr: the last frame again
            if (!frame) ++m_repeated;
            frame.reset();
            guard.lock();
            // Adds to the planned time and not to the current one, so the time spent writing does
            // not slow the rate: at 25 frames per second the ticks stay at 0, 40 and 80 ms even if
            // each write takes 10 ms.
            tick += m_period;
            // A writer that fell far behind (a stalled disk) starts its ticks again from now.
            const auto now = std::chrono::steady_clock::now();
            // Shorter delays are caught up: after a 300 ms stall at 25 frames per second, the
            // ticks from 40 to 280 ms are overdue and run back to back. Beyond a second the missed
            // ticks are given up.
            if (now - tick > std::chrono::seconds(1)) tick = now;
        }
    }

    const size_t m_capacity;
    const std::chrono::steady_clock::duration m_period;
    std::function<void(const std::vector<uint8_t>*)> m_write;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<shared_frame> m_queue;
    bool m_stop = false;
    std::atomic<uint64_t> m_repeated{0};
    // Last for the same reason as in frame_worker: the thread uses the members above at once.
    std::thread m_thread;
};

// The caller may reuse its buffer after the send returns, so the frame is copied here; from then
// on only the pointer is shared.
shared_frame copy_frame(const uint8_t* bgr, size_t size) {
    return std::make_shared<const std::vector<uint8_t>>(bgr, bgr + size);
}

// Gives the rate as a reduced fraction with three decimals kept: 25 becomes "25:1", 12.5 becomes
// 12500/1000 and so "25:2", 29.97 becomes "2997:100".
std::string frame_rate_ratio(double frame_rate) {
    // Written as a negation so that NaN lands here too; the fallback matches the 30 in
    // paced_writer.
    if (!(frame_rate > 0)) return "30:1";
    if (std::floor(frame_rate) == frame_rate) return std::to_string(long(frame_rate)) + ":1";
    long numerator = std::lround(frame_rate * 1000.0);
    long denominator = 1000;
    const long divisor = std::gcd(numerator, denominator);
    return std::to_string(numerator / divisor) + ":" + std::to_string(denominator / divisor);
}

bool ends_with_y4m(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // The cast matters: tolower is undefined for negative char values other than EOF.
    for (auto& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".y4m";
}

} // namespace

// Fallback for sinks without a BGRA path of their own: drops alpha and passes the result to
// send_frame. The stride is in bytes and may include padding. The scratch buffer is reused without
// a lock, so calls must not overlap.
void virtual_camera::send_frame_bgra(const uint8_t* bgra, int stride) {
    if (!bgra) return;
    m_bgr.resize(size_t(m_width) * size_t(m_height) * 3);
    libyuv::ARGBToRGB24(bgra, stride, m_bgr.data(), m_width * 3, m_width, m_height);
    send_frame(m_bgr.data());
}

// A variable that is not set leaves the field at its default.
virtual_camera_settings virtual_camera_settings::from_environment() {
    virtual_camera_settings settings;
    if (const char* device = std::getenv("GLIMMERLY_VIRTUAL_CAMERA_DEVICE")) settings.device = device;
    if (const char* stream = std::getenv("GLIMMERLY_VIRTUAL_CAMERA_STREAM")) settings.stream_path = stream;
    return settings;
}

// ---- file sink ----

struct file_sink::impl {
    size_t frame_size = 0;
    // Guards latest and dropped. The stream and i420 are used by the output thread alone once it
    // runs.
    mutable std::mutex lock;
    shared_frame latest;
    std::ofstream stream;
    bool y4m = false;
    int width = 0;
    int height = 0;
    // Keeps the last converted picture between writes, so a repeated frame needs no new
    // conversion.
    std::vector<uint8_t> i420;
    uint64_t dropped = 0;
    virtual_camera_settings settings;
    std::unique_ptr<frame_worker> writer;
    std::unique_ptr<paced_writer> paced; // Y4M: the declared rate is kept

    // Runs on the output thread. A raw stream is just the BGR pictures end to end, with no header
    // or separators, so a reader must know the size.
    void write(const std::vector<uint8_t>& bgr) {
        if (!y4m) {
            stream.write(reinterpret_cast<const char*>(bgr.data()), std::streamsize(bgr.size()));
            return;
        }
        // Chroma covers the last column and row of odd sizes.
        const int chroma_width = (width + 1) / 2;
        // The three planes lie back to back without padding. For 5x3, luma takes 15 bytes and each
        // chroma plane 3x2 = 6, so u starts at 15, v at 21 and the picture ends at 27.
        const size_t luma = size_t(width) * size_t(height);
        uint8_t* y = i420.data();
        uint8_t* u = y + luma;
        uint8_t* v = u + size_t(chroma_width) * size_t((height + 1) / 2);
        libyuv::RGB24ToI420(bgr.data(), width * 3, y, width, u, chroma_width, v, chroma_width, width, height);
        // Y4M puts this marker before every picture, repeated ones included.
        stream.write("FRAME\n", 6);
        stream.write(reinterpret_cast<const char*>(i420.data()), std::streamsize(i420.size()));
    }
};

file_sink::file_sink(int width, int height, double frame_rate, const virtual_camera_settings& settings)
    : virtual_camera(width, height, frame_rate), m(std::make_unique<impl>()) {
    m->frame_size = size_t(width) * size_t(height) * 3;
    m->width = width;
    m->height = height;
    m->settings = settings;
    // Without a stream path no thread is started, and the sink only keeps the latest frame.
    if (settings.stream_path.empty()) return;
    m->stream.open(settings.stream_path, std::ios::binary | std::ios::trunc);
    if (!m->stream)
        VNT_THROW_ARGUMENT("GLIMMERLY_VIRTUAL_CAMERA_STREAM: cannot write the stream " + settings.stream_path.string() +
                           ": " + std::strerror(errno));
    m->y4m = ends_with_y4m(settings.stream_path);
    if (m->y4m) {
        // Must agree with the plane offsets worked out in write, including the rounding up for odd
        // sizes.
        m->i420.resize(size_t(width) * size_t(height) + 2 * size_t((width + 1) / 2) * size_t((height + 1) / 2));
        // Written before the output thread exists, so the header is sure to precede the first
        // frame.
        m->stream << "YUV4MPEG2 W" << width << " H" << height << " F" << frame_rate_ratio(frame_rate)
                  << " Ip A1:1 C420jpeg\n";
        // The callback holds a plain pointer to the state, which stays valid because the
        // destructor ends the thread first.
        m->paced = std::make_unique<paced_writer>(8, frame_rate, [state = m.get()](const std::vector<uint8_t>* frame) {
            if (frame) {
                state->write(*frame);
            } else {
                // i420 still holds the previous picture, since a first tick always brings a frame.
                state->stream.write("FRAME\n", 6);
                state->stream.write(reinterpret_cast<const char*>(state->i420.data()),
                                    std::streamsize(state->i420.size()));
            }
        });
        return;
    }
    m->writer = std::make_unique<frame_worker>(
        8, false, [state = m.get()](const std::vector<uint8_t>& frame) { state->write(frame); });
}

// Resetting the workers writes out what is waiting and joins their threads while the stream is
// still open.
file_sink::~file_sink() {
    m->writer.reset();
    m->paced.reset();
    if (m->dropped)
        report(m->settings, std::to_string(m->dropped) + " frames were not written: the stream fell behind");
}

void file_sink::send_frame(const uint8_t* bgr) {
    if (!bgr) return;
    shared_frame frame = copy_frame(bgr, m->frame_size);
    // Held across the push as well, so with several senders the latest frame and the queue follow
    // the same order. A frame the stream drops still becomes the latest.
    std::lock_guard<std::mutex> guard(m->lock);
    m->latest = frame;
    if (m->writer) {
        if (!m->writer->push(std::move(frame))) ++m->dropped;
    } else if (m->paced && !m->paced->push(std::move(frame))) {
        ++m->dropped;
    }
}

uint64_t file_sink::repeated_frames() const { return m->paced ? m->paced->repeated() : 0; }

// Null until a frame has been sent. The caller shares ownership, so its picture stays unchanged
// when newer ones arrive.
shared_frame file_sink::latest_frame() const {
    std::lock_guard<std::mutex> guard(m->lock);
    return m->latest;
}

// ---- v4l2loopback ----

struct v4l2_loopback_sink::impl {
    std::shared_ptr<vnt::v4l2_handle> node;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> argb;
    std::vector<uint8_t> yuyv;
    // Serialises the output thread and direct BGRA callers, who share the conversion buffers and
    // the device.
    std::mutex lock;
    bool reported = false;
    virtual_camera_settings settings;
    std::unique_ptr<frame_worker> writer;

    // Goes by way of ARGB, in two conversions, to reach the packed YUYV layout.
    void write(const std::vector<uint8_t>& bgr) {
        std::lock_guard<std::mutex> guard(lock);
        libyuv::RGB24ToARGB(bgr.data(), width * 3, argb.data(), width * 4, width, height);
        libyuv::ARGBToYUY2(argb.data(), width * 4, yuyv.data(), width * 2, width, height);
        write_yuyv();
    }

    // Writes before returning, so a BGR frame still queued by send_frame may reach the device
    // after this one.
    void write_bgra(const uint8_t* bgra, int stride) {
        std::lock_guard<std::mutex> guard(lock);
        libyuv::ARGBToYUY2(bgra, stride, yuyv.data(), width * 2, width, height);
        write_yuyv();
    }

    // Under the lock.
    void write_yuyv() {
        const ssize_t written = node->io().write(node->fd(), yuyv.data(), yuyv.size());
        // Only the first failure is reported, otherwise a broken device would log at the frame
        // rate. A negative result is a negated errno.
        if (written != ssize_t(yuyv.size()) && !reported) {
            reported = true;
            report(settings, "writing to " + node->path() + " failed: " +
                                 (written < 0 ? std::string(std::strerror(int(-written))) : "short write"));
        }
    }
};

v4l2_loopback_sink::v4l2_loopback_sink(std::unique_ptr<impl> state, int width, int height, double frame_rate)
    : virtual_camera(width, height, frame_rate), m(std::move(state)) {
    // One waiting place with the newest kept: a slow device skips pictures and does not fall
    // behind.
    m->writer = std::make_unique<frame_worker>(
        1, true, [state = m.get()](const std::vector<uint8_t>& frame) { state->write(frame); });
}

// Reports the reason and returns null on failure, which lets create_virtual_camera fall back to a
// file sink.
std::unique_ptr<v4l2_loopback_sink> v4l2_loopback_sink::open(const std::string& device, int width, int height,
                                                             double frame_rate,
                                                             const virtual_camera_settings& settings) {
    int error = 0;
    auto node = vnt::v4l2_handle::open(device, &error);
    if (!node) {
        report(settings, "cannot open " + device + ": " + std::strerror(-error));
        return nullptr;
    }
    // YUYV packs two bytes per pixel: 640x480 gives lines of 1280 bytes and a picture of 614400.
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = uint32_t(width);
    format.fmt.pix.height = uint32_t(height);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = uint32_t(width) * 2;
    format.fmt.pix.sizeimage = uint32_t(width) * uint32_t(height) * 2;
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    if (int result = node->ioctl(VIDIOC_S_FMT, &format); result != 0) {
        report(settings, "cannot set the output format of " + device + ": " + std::strerror(-result));
        return nullptr;
    }
    // The driver may accept the call yet change the format to one it supports, so the returned
    // values are checked. The buffers below are laid out for exactly this size.
    if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV || format.fmt.pix.width != uint32_t(width) ||
        format.fmt.pix.height != uint32_t(height)) {
        report(settings, device + " does not take " + std::to_string(width) + "x" + std::to_string(height) + " YUYV");
        return nullptr;
    }
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    // This is the time per frame, not the rate: 29.97 becomes 1000/29970 of a second.
    parameters.parm.output.timeperframe = {1000, uint32_t(std::lround(frame_rate * 1000.0))};
    node->ioctl(VIDIOC_S_PARM, &parameters); // optional: consumers see the rate when the driver keeps it

    auto state = std::make_unique<impl>();
    state->node = std::move(node);
    state->width = width;
    state->height = height;
    // Sized once here for the fixed picture size, four bytes per pixel for ARGB and two for YUYV;
    // the writes do not resize them.
    state->argb.resize(size_t(width) * size_t(height) * 4);
    state->yuyv.resize(size_t(width) * size_t(height) * 2);
    state->settings = settings;
    return std::make_unique<v4l2_loopback_sink>(std::move(state), width, height, frame_rate);
}

// Joins the output thread while the device handle and buffers still exist.
v4l2_loopback_sink::~v4l2_loopback_sink() { m->writer.reset(); }

void v4l2_loopback_sink::send_frame(const uint8_t* bgr) {
    if (!bgr) return;
    m->writer->push(copy_frame(bgr, size_t(width()) * size_t(height()) * 3));
}

// Converts straight to YUYV, which saves the copy and the detour through BGR.
void v4l2_loopback_sink::send_frame_bgra(const uint8_t* bgra, int stride) {
    if (bgra) m->write_bgra(bgra, stride);
}

std::string v4l2_loopback_sink::description() const { return "v4l2loopback " + m->node->path(); }

// Returns the first matching node in list order, or an empty string when none matches. Nodes that
// cannot be opened or queried are passed over.
std::string find_v4l2_loopback_device() {
    auto io = vnt::v4l2_io::current();
    for (const auto& path : io->list_device_nodes()) {
        auto node = vnt::v4l2_handle::open(path, nullptr, io);
        if (!node) continue;
        v4l2_capability cap{};
        if (node->ioctl(VIDIOC_QUERYCAP, &cap) != 0) continue;
        // device_caps describes this node alone, while capabilities covers the whole device, so
        // the former is preferred when the driver fills it in.
        const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        // The driver name is a fixed-size array, so the length is bounded in case no terminator is
        // found.
        const std::string driver(reinterpret_cast<const char*>(cap.driver),
                                 strnlen(reinterpret_cast<const char*>(cap.driver), sizeof(cap.driver)));
        if ((caps & V4L2_CAP_VIDEO_OUTPUT) && driver == "v4l2 loopback") return path;
    }
    return {};
}

std::unique_ptr<virtual_camera> create_virtual_camera(int width, int height, double frame_rate,
                                                      const virtual_camera_settings& settings) {
    // A device named in the settings is used as given, and the search runs only without one.
    const std::string device = settings.device.empty() ? find_v4l2_loopback_device() : settings.device;
    if (!device.empty()) {
        if (auto sink = v4l2_loopback_sink::open(device, width, height, frame_rate, settings)) return sink;
        // Follows the reason that open has already reported. The file sink can still throw if its
        // stream path cannot be written.
        report(settings, "using the file sink instead of " + device);
    }
    return std::make_unique<file_sink>(width, height, frame_rate, settings);
}

} // namespace glimmerly
