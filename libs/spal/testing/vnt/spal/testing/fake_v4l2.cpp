/*
 * Plays the part of V4L2 video nodes in memory, with pictures from a file, a callback or a test
 * pattern. A capture follows the driver's path: open gives a descriptor, VIDIOC_REQBUFS makes it
 * the owner of the node's queue, buffers are mapped and queued, VIDIOC_STREAMON starts the clock,
 * and VIDIOC_DQBUF hands back filled buffers. No thread runs behind this: a frame is made inside
 * poll, on the caller's thread. Nodes, descriptors and mappings share one state under one mutex,
 * and a condition variable wakes waiting polls. Failures are negative errno values, except in
 * mmap, which returns null and sets errno.
 */
#include "vnt/spal/testing/fake_v4l2.hpp"

#include <linux/videodev2.h>

#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>

namespace vnt::fake {

namespace {

using clock = std::chrono::steady_clock;
// Buffer i is offered at offset i * 1048576, and mmap divides to find it again: 3145728 is buffer
// 3. The offset is only a token, so a buffer may be larger than the step.
constexpr uint32_t kOffsetStep = 1u << 20;

// Only cameras list formats and have a buffer queue; outputs accept a format and take frames
// through write.
enum class node_kind { camera, metadata, output };

// The queue and a mapping both hold the block, so the address given out by mmap stays valid while
// either does. The vector must not be resized after that, as its storage could move.
struct memory_block {
    std::vector<uint8_t> bytes;
};

// Copies at most size - 1 bytes, so the field always ends in a zero: a 20-character name in a
// 16-byte field keeps its first 15.
void copy_text(__u8* target, size_t size, const std::string& text) {
    std::memset(target, 0, size);
    std::memcpy(target, text.data(), std::min(size - 1, text.size()));
}

// Packed 4:2:2 takes two bytes per pixel, so YUYV at width 640 with padding 32 gives 1312. The
// default covers planar formats, where this is the luma row. Compressed formats have no rows and
// report 0.
uint32_t default_bytes_per_line(uint32_t fourcc, uint32_t width, uint32_t padding) {
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
        return 2 * width + padding;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return 0;
    default:
        return width + padding;
    }
}

// For JPEG this is room for the largest picture expected, not its real length: 640x480 gives
// 925696, and encode cuts at that. Planar 4:2:0 adds half the luma size for chroma: a stride of
// 640 and 480 rows give 460800.
uint32_t image_size(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t bytes_per_line) {
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
        return bytes_per_line * height;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return width * height * 3 + 4096;
    default:
        return bytes_per_line * height * 3 / 2;
    }
}

} // namespace

// State of one device, shared by all its open files. Descriptors and mappings hold it as well as
// the node table, so an unplugged node lives on until the last of them is gone.
struct backend::node {
    int number = 0;
    std::string path;
    node_kind kind = node_kind::camera;
    camera spec;
    bool present = true;
    // Request code to positive errno; ioctl removes an entry when it reports it.
    std::map<unsigned long, int> failures;

    // Current format.
    v4l2_format format{};
    uint32_t row_padding = 0;
    v4l2_fract interval{1, 30};

    // Buffer queue.
    int owner = -1;
    // Set when the owner's descriptor closes while buffers are still mapped; the last munmap then
    // releases the queue.
    bool owner_closed = false;
    std::vector<std::shared_ptr<memory_block>> buffers;
    // Bytes filled in each buffer, by buffer index.
    std::vector<uint32_t> used;
    // A buffer index is in queued or in done, never in both. It is in neither while the
    // application holds the buffer.
    std::deque<uint32_t> queued;
    std::deque<uint32_t> done;
    bool streaming = false;
    clock::time_point next_due{};
    // Counts the frames made since the node was added. It moves the test pattern, numbers the
    // dequeued buffers and is passed to the raw callback.
    uint64_t frames = 0;
    int open_files = 0;

    // Picture source.
    cv::VideoCapture video;
    cv::Mat still;
    // Set at the first attempt, successful or not, so a file that cannot be read is not tried
    // again for every frame.
    bool source_open = false;

    // Output.
    std::vector<std::vector<uint8_t>> written;
};

// The lock guards all of this and the nodes' own fields. Only poll waits on the condition
// variable; calls that can change its answer notify it.
struct backend::state {
    std::mutex lock;
    std::condition_variable changed;
    std::map<int, std::shared_ptr<node>> nodes; // by number
    std::map<int, std::shared_ptr<node>> files; // by fd
    struct mapping {
        std::shared_ptr<node> owner;
        std::shared_ptr<memory_block> block;
    };
    // Keyed by the address mmap returned, which is how munmap finds the node again.
    std::map<void*, mapping> mappings;
    // Counts up and is not reused, so a closed descriptor keeps giving EBADF instead of reaching
    // another file.
    int next_fd = 1000;
};

backend::backend() : m(std::make_unique<state>()) {}
backend::~backend() = default;

// A negative number asks for the one after the highest in use: with nodes 0 and 4 the next is 5,
// not 1. A number already taken is replaced in the table, while files open on the old node stay
// with it.
std::string backend::add_node(std::shared_ptr<node> entry, int number) {
    std::lock_guard<std::mutex> guard(m->lock);
    if (number < 0) number = m->nodes.empty() ? 0 : m->nodes.rbegin()->first + 1;
    entry->number = number;
    entry->path = "/dev/video" + std::to_string(number);
    m->nodes[number] = entry;
    return entry->path;
}

// The camera starts in the first size of its first format, at that size's first rate, or 30 when
// it lists none.
std::string backend::add_camera(camera spec, int number) {
    auto entry = std::make_shared<node>();
    entry->kind = node_kind::camera;
    entry->spec = std::move(spec);
    entry->format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!entry->spec.formats.empty() && !entry->spec.formats.front().sizes.empty()) {
        const auto& first = entry->spec.formats.front();
        auto& pix = entry->format.fmt.pix;
        pix.pixelformat = first.fourcc;
        pix.width = first.sizes.front().width;
        pix.height = first.sizes.front().height;
        pix.bytesperline = default_bytes_per_line(first.fourcc, pix.width, first.row_padding);
        pix.sizeimage = image_size(first.fourcc, pix.width, pix.height, pix.bytesperline);
        pix.field = V4L2_FIELD_NONE;
        entry->row_padding = first.row_padding;
        entry->interval = {1, first.sizes.front().rates.empty() ? 30u : first.sizes.front().rates.front()};
    }
    return add_node(std::move(entry), number);
}

std::string backend::add_metadata_node(std::string name, int number) {
    auto entry = std::make_shared<node>();
    entry->kind = node_kind::metadata;
    entry->spec.name = std::move(name);
    return add_node(std::move(entry), number);
}

// Only the buffer type is preset, so VIDIOC_G_FMT answers with an otherwise zero format until
// VIDIOC_S_FMT stores one.
std::string backend::add_output_node(std::string name, int number) {
    auto entry = std::make_shared<node>();
    entry->kind = node_kind::output;
    entry->spec.name = std::move(name);
    entry->spec.driver = "v4l2 loopback";
    entry->format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    return add_node(std::move(entry), number);
}

// The node leaves the table, so it is no longer listed or opened, but open descriptors still reach
// it. On those ioctl, poll and write give -ENODEV, while close and munmap still work for cleaning
// up. The notification wakes a waiting poll so that it sees the loss at once.
void backend::unplug(const std::string& path) {
    std::lock_guard<std::mutex> guard(m->lock);
    for (auto it = m->nodes.begin(); it != m->nodes.end(); ++it) {
        if (it->second->path == path) {
            it->second->present = false;
            m->nodes.erase(it);
            break;
        }
    }
    m->changed.notify_all();
}

// The error is a positive errno that the next such ioctl returns negated, once. A second call for
// the same request before that replaces the first, and an unknown path does nothing.
void backend::fail_next(const std::string& path, unsigned long request, int error) {
    std::lock_guard<std::mutex> guard(m->lock);
    for (auto& [number, entry] : m->nodes)
        if (entry->path == path) entry->failures[request] = error;
}

node_statistics backend::statistics(const std::string& path) {
    std::lock_guard<std::mutex> guard(m->lock);
    node_statistics result;
    std::shared_ptr<node> entry;
    for (auto& [number, candidate] : m->nodes)
        if (candidate->path == path) entry = candidate;
    // Searching the descriptors as well finds an unplugged node that is still open. They are
    // searched last, so if another node has since taken the path, the one still open wins.
    for (auto& [fd, candidate] : m->files)
        if (candidate->path == path) entry = candidate;
    if (!entry) return result;
    result.open_files = entry->open_files;
    for (auto& [address, mapping] : m->mappings)
        if (mapping.owner == entry) ++result.mapped_buffers;
    // Filled buffers that nobody has dequeued yet count as queued too.
    result.queued_buffers = int(entry->queued.size() + entry->done.size());
    result.streaming = entry->streaming;
    result.owned = entry->owner >= 0;
    result.frames_delivered = entry->frames;
    result.fourcc = entry->format.fmt.pix.pixelformat;
    result.width = entry->format.fmt.pix.width;
    result.height = entry->format.fmt.pix.height;
    result.bytes_per_line = entry->format.fmt.pix.bytesperline;
    result.interval_numerator = entry->interval.numerator;
    result.interval_denominator = entry->interval.denominator;
    return result;
}

// Looks only at nodes still plugged in; after unplug the result is empty.
std::vector<std::vector<uint8_t>> backend::written_frames(const std::string& path) {
    std::lock_guard<std::mutex> guard(m->lock);
    for (auto& [number, entry] : m->nodes)
        if (entry->path == path) return entry->written;
    return {};
}

std::vector<std::string> backend::list_device_nodes() {
    std::lock_guard<std::mutex> guard(m->lock);
    std::vector<std::string> paths;
    for (auto& [number, entry] : m->nodes) paths.push_back(entry->path);
    return paths;
}

// Each call gives a descriptor of its own to the shared node, and the flags are not looked at.
// Opening claims nothing: the queue gets its owner at VIDIOC_REQBUFS.
int backend::open(const std::string& path, int flags) {
    std::lock_guard<std::mutex> guard(m->lock);
    for (auto& [number, entry] : m->nodes) {
        if (entry->path != path) continue;
        const int fd = m->next_fd++;
        m->files[fd] = entry;
        ++entry->open_files;
        return fd;
    }
    return -ENOENT;
}

namespace {

// Returns the queue to its unowned state. Callers hold the lock and first make sure that no
// mapping of the node remains.
void release_queue(backend::node& entry) {
    entry.owner = -1;
    entry.owner_closed = false;
    entry.streaming = false;
    entry.buffers.clear();
    entry.used.clear();
    entry.queued.clear();
    entry.done.clear();
}

} // namespace

int backend::close(int fd) {
    std::lock_guard<std::mutex> guard(m->lock);
    auto it = m->files.find(fd);
    if (it == m->files.end()) return -EBADF;
    auto entry = it->second;
    m->files.erase(it);
    --entry->open_files;
    // Closing a descriptor that does not own the queue leaves a running capture alone. In the
    // mapped case the owner field keeps the closed number, so other files still get EBUSY until
    // the last munmap.
    if (entry->owner == fd) {
        bool mapped = false;
        for (auto& [address, mapping] : m->mappings) mapped = mapped || mapping.owner == entry;
        // The kernel keeps the file (and its queue) alive while buffers are still mapped.
        if (mapped)
            entry->owner_closed = true;
        else
            release_queue(*entry);
    }
    // A poll waiting on this descriptor wakes, finds it gone and returns -EBADF.
    m->changed.notify_all();
    return 0;
}

// The caller must hold the lock, and the pointer is good only as long as it does: another thread
// may close the descriptor afterwards.
backend::node* backend::node_of(int fd) {
    auto it = m->files.find(fd);
    return it == m->files.end() ? nullptr : it->second.get();
}

namespace {

// The picture for one frame as BGR at the node's size.
cv::Mat source_picture(backend::node& entry, uint32_t width, uint32_t height) {
    // Sources are tried in order: the file as a still picture, the file as a video, then the test
    // pattern when neither gave anything.
    cv::Mat picture;
    if (!entry.spec.file.empty()) {
        if (!entry.source_open) {
            entry.source_open = true;
            entry.still = cv::imread(entry.spec.file, cv::IMREAD_COLOR);
            if (entry.still.empty()) entry.video.open(entry.spec.file, cv::CAP_ANY);
        }
        if (!entry.still.empty()) {
            // This shares pixels with the stored still, so nothing may draw on the picture after
            // this point.
            picture = entry.still;
        } else if (entry.video.isOpened()) {
            // At the end of the video it goes back to the first frame and reads again, so a short
            // clip loops. If that read fails too, the test pattern steps in.
            if (!entry.video.read(picture) || picture.empty()) {
                entry.video.set(cv::CAP_PROP_POS_FRAMES, 0.0);
                entry.video.read(picture);
            }
        }
    }
    if (picture.empty()) {
        // Test pattern: eight vertical colour bars and a bright square that moves with the frame number.
        static const cv::Scalar bars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                          {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
        picture = cv::Mat(int(height), int(width), CV_8UC3);
        // The extra pixel of width closes gaps left by integer division: at width 642 the fourth
        // bar starts at 240, 80 pixels end before 320, and the next bar starts at 321.
        for (int i = 0; i < 8; ++i)
            cv::rectangle(picture, cv::Rect(int(width) * i / 8, 0, int(width) / 8 + 1, int(height)), bars[i],
                          cv::FILLED);
        const int side = int(std::max(2u, height / 8));
        // The square moves 8 pixels per frame and starts over before it leaves the picture: at
        // 640x480 its side is 60, so x runs modulo 580 and frame 73 is at 584 - 580 = 4.
        const int x = int((entry.frames * 8) % std::max<uint32_t>(1, width - uint32_t(side)));
        cv::rectangle(picture, cv::Rect(x, int(height) / 2 - side / 2, side, side), cv::Scalar(128, 128, 128),
                      cv::FILLED);
    }
    if (picture.cols != int(width) || picture.rows != int(height)) {
        // Scaled to cover the frame, the middle kept: a portrait picture is not stretched wide.
        const double scale = std::max(double(width) / picture.cols, double(height) / picture.rows);
        // The max keeps rounding from making the cover smaller than the crop. A 1080x1920 picture
        // for 640x480 scales by 0.593 to 640x1138, and 329 rows are cut from the top.
        const int cover_width = std::max(int(width), int(std::ceil(picture.cols * scale)));
        const int cover_height = std::max(int(height), int(std::ceil(picture.rows * scale)));
        cv::Mat resized;
        cv::resize(picture, resized, cv::Size(cover_width, cover_height), 0, 0,
                   scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        picture =
            resized(cv::Rect((cover_width - int(width)) / 2, (cover_height - int(height)) / 2, int(width), int(height)))
                .clone();
    }
    return picture;
}

// Encodes a BGR picture in the node's current format; returns the bytes used.
uint32_t encode(backend::node& entry, std::vector<uint8_t>& target) {
    const auto& pix = entry.format.fmt.pix;
    const uint32_t width = pix.width, height = pix.height, stride = pix.bytesperline;
    // The callback replaces picture and encoder alike. Its bytes are cut to the buffer size; after
    // a shorter result, the rest of the buffer keeps its old content.
    if (entry.spec.raw) {
        auto bytes = entry.spec.raw(entry.frames, pix.pixelformat, width, height, stride);
        const size_t count = std::min(bytes.size(), target.size());
        std::memcpy(target.data(), bytes.data(), count);
        return uint32_t(count);
    }
    cv::Mat picture = source_picture(entry, width, height);
    if (pix.pixelformat == V4L2_PIX_FMT_MJPEG || pix.pixelformat == V4L2_PIX_FMT_JPEG) {
        std::vector<uint8_t> jpeg;
        cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
        // A JPEG larger than the buffer is cut short rather than written past the end.
        const size_t count = std::min(jpeg.size(), target.size());
        std::memcpy(target.data(), jpeg.data(), count);
        return uint32_t(count);
    }
    cv::Mat i420;
    cv::cvtColor(picture, i420, cv::COLOR_BGR2YUV_I420);
    // The converted planes follow each other without padding: at 640x480 U starts at 307200 and V
    // at 384000. The conversion needs an even width and height. Padding comes in only with the
    // target stride below.
    const uint8_t* y = i420.data;
    const uint8_t* u = y + width * height;
    const uint8_t* v = u + width * height / 4;
    uint8_t* out = target.data();
    switch (pix.pixelformat) {
    case V4L2_PIX_FMT_YUYV:
        libyuv::I420ToYUY2(y, int(width), u, int(width / 2), v, int(width / 2), out, int(stride), int(width),
                           int(height));
        break;
    case V4L2_PIX_FMT_UYVY:
        libyuv::I420ToUYVY(y, int(width), u, int(width / 2), v, int(width / 2), out, int(stride), int(width),
                           int(height));
        break;
    case V4L2_PIX_FMT_NV12:
        libyuv::I420ToNV12(y, int(width), u, int(width / 2), v, int(width / 2), out, int(stride), out + stride * height,
                           int(stride), int(width), int(height));
        break;
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420: {
        // The two planar formats differ only in which chroma plane comes first: U for YUV420, V
        // for YVU420. Chroma rows use half the luma stride.
        const bool swapped = pix.pixelformat == V4L2_PIX_FMT_YVU420;
        uint8_t* first = out + stride * height;
        uint8_t* second = first + (stride / 2) * (height / 2);
        libyuv::I420Copy(y, int(width), u, int(width / 2), v, int(width / 2), out, int(stride),
                         swapped ? second : first, int(stride / 2), swapped ? first : second, int(stride / 2),
                         int(width), int(height));
        break;
    }
    default:
        break;
    }
    return pix.sizeimage;
}

const format* find_format(const camera& spec, uint32_t fourcc) {
    for (const auto& candidate : spec.formats)
        if (candidate.fourcc == fourcc) return &candidate;
    return nullptr;
}

// Adjusts a requested capture format to the nearest one the camera offers, as drivers do.
void negotiate(const camera& spec, v4l2_pix_format& pix, uint32_t* padding) {
    // An unknown pixel format falls back to the first one offered. The camera must list at least
    // one format, each with at least one size.
    const format* chosen = find_format(spec, pix.pixelformat);
    if (!chosen) chosen = &spec.formats.front();
    const frame_size* best = &chosen->sizes.front();
    // The distance is the width difference plus the height difference. A request for 1000x700 is
    // 580 away from 640x480 and 300 from 1280x720, so it gets 1280x720; on a tie the earlier size
    // stays.
    auto distance = [&](const frame_size& size) {
        return std::abs(int64_t(size.width) - int64_t(pix.width)) +
               std::abs(int64_t(size.height) - int64_t(pix.height));
    };
    for (const auto& size : chosen->sizes)
        if (distance(size) < distance(*best)) best = &size;
    pix.pixelformat = chosen->fourcc;
    pix.width = best->width;
    pix.height = best->height;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = default_bytes_per_line(chosen->fourcc, best->width, chosen->row_padding);
    pix.sizeimage = image_size(chosen->fourcc, best->width, best->height, pix.bytesperline);
    pix.colorspace = V4L2_COLORSPACE_SRGB;
    *padding = chosen->row_padding;
}

} // namespace

// The lock is held for the whole request, and nothing in here waits. An unknown descriptor is
// reported before an unplugged node, and that before a planned failure, which is therefore not
// used up by a call that fails earlier.
int backend::ioctl(int fd, unsigned long request, void* arg) {
    std::unique_lock<std::mutex> guard(m->lock);
    node* entry = node_of(fd);
    if (!entry) return -EBADF;
    if (!entry->present) return -ENODEV;
    if (auto failure = entry->failures.find(request); failure != entry->failures.end()) {
        const int error = failure->second;
        entry->failures.erase(failure);
        return -error;
    }
    // Every open file may ask about the device, but only the one that allocated the buffers may
    // queue, dequeue or stream. While another file owns them, changes are refused with EBUSY.
    const bool is_owner = entry->owner == fd;
    const bool busy = entry->owner >= 0 && !is_owner;

    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        std::memset(cap, 0, sizeof(*cap));
        copy_text(cap->driver, sizeof(cap->driver), entry->spec.driver);
        copy_text(cap->card, sizeof(cap->card), entry->spec.name);
        copy_text(cap->bus_info, sizeof(cap->bus_info), entry->spec.bus_info);
        cap->version = 0x00060100;
        switch (entry->kind) {
        case node_kind::camera:
            cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            break;
        case node_kind::metadata:
            cap->device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
            break;
        case node_kind::output:
            cap->device_caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_READWRITE;
            break;
        }
        // These are the bits of the whole device and include capture for every kind of node. A
        // caller has to read device_caps to tell a camera from a metadata or output node.
        cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING |
                            V4L2_CAP_META_CAPTURE;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* description = static_cast<v4l2_fmtdesc*>(arg);
        if (entry->kind != node_kind::camera || description->type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
            description->index >= entry->spec.formats.size())
            return -EINVAL;
        // Saved first, because clearing the struct wipes the index the caller passed in.
        const uint32_t index = description->index;
        std::memset(description, 0, sizeof(*description));
        description->index = index;
        description->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        description->pixelformat = entry->spec.formats[index].fourcc;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        const format* chosen =
            entry->kind == node_kind::camera ? find_format(entry->spec, size->pixel_format) : nullptr;
        if (!chosen || size->index >= chosen->sizes.size()) return -EINVAL;
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete.width = chosen->sizes[size->index].width;
        size->discrete.height = chosen->sizes[size->index].height;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(arg);
        const format* chosen =
            entry->kind == node_kind::camera ? find_format(entry->spec, interval->pixel_format) : nullptr;
        if (!chosen) return -EINVAL;
        // The size must match one of the camera's exactly. A rate of 30 is reported as an interval
        // of 1/30 second.
        for (const auto& size : chosen->sizes) {
            if (size.width != interval->width || size.height != interval->height) continue;
            if (interval->index >= size.rates.size()) return -EINVAL;
            interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            interval->discrete = {1, size.rates[interval->index]};
            return 0;
        }
        return -EINVAL;
    }
    case VIDIOC_G_FMT: {
        auto* requested = static_cast<v4l2_format*>(arg);
        if (requested->type != entry->format.type) return -EINVAL;
        *requested = entry->format;
        return 0;
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        auto* requested = static_cast<v4l2_format*>(arg);
        if (entry->kind == node_kind::output) {
            // An output takes any format as asked and only fills in the sizes; a row length given
            // by the caller is kept. VIDIOC_TRY_FMT computes the same answer without storing it.
            if (requested->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return -EINVAL;
            auto& pix = requested->fmt.pix;
            if (pix.bytesperline == 0) pix.bytesperline = default_bytes_per_line(pix.pixelformat, pix.width, 0);
            pix.sizeimage = image_size(pix.pixelformat, pix.width, pix.height, pix.bytesperline);
            if (request == VIDIOC_S_FMT) entry->format = *requested;
            return 0;
        }
        if (entry->kind != node_kind::camera || requested->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
        // Trying a format is allowed at any time, as it changes nothing on the node.
        if (request == VIDIOC_S_FMT && (busy || entry->streaming)) return -EBUSY;
        uint32_t padding = 0;
        // The adjusted format is written into the caller's struct, which must be read back: it may
        // differ from the request.
        negotiate(entry->spec, requested->fmt.pix, &padding);
        if (request == VIDIOC_S_FMT) {
            entry->format = *requested;
            entry->row_padding = padding;
        }
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto* parameters = static_cast<v4l2_streamparm*>(arg);
        if (entry->kind != node_kind::camera || parameters->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
        if (request == VIDIOC_S_PARM) {
            if (busy) return -EBUSY;
            // An interval with a zero part leaves the current one in place. Others are stored
            // without a look at the listed rates, and the answer carries the interval in force.
            const auto& wanted = parameters->parm.capture.timeperframe;
            if (wanted.numerator && wanted.denominator) entry->interval = wanted;
        }
        parameters->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parameters->parm.capture.timeperframe = entry->interval;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* buffers = static_cast<v4l2_requestbuffers*>(arg);
        if (entry->kind != node_kind::camera || buffers->type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
            buffers->memory != V4L2_MEMORY_MMAP)
            return -EINVAL;
        if (busy) return -EBUSY;
        if (entry->streaming) return -EBUSY;
        // Buffers cannot be replaced while one of them is mapped, not even by their owner.
        for (auto& [address, mapping] : m->mappings)
            if (mapping.owner.get() == entry) return -EBUSY;
        // The old buffers and the ownership go first, so a count of 0 simply frees the queue for
        // another file.
        release_queue(*entry);
        if (buffers->count == 0) return 0;
        // The count is written back and may be lower than asked: 12 becomes 8.
        buffers->count = std::min<uint32_t>(buffers->count, 8);
        for (uint32_t i = 0; i < buffers->count; ++i) {
            auto block = std::make_shared<memory_block>();
            block->bytes.assign(entry->format.fmt.pix.sizeimage, 0);
            entry->buffers.push_back(block);
        }
        entry->used.assign(buffers->count, 0);
        entry->owner = fd;
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (!is_owner || buffer->index >= entry->buffers.size()) return -EINVAL;
        buffer->length = uint32_t(entry->buffers[buffer->index]->bytes.size());
        buffer->m.offset = buffer->index * kOffsetStep;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (!is_owner || buffer->index >= entry->buffers.size()) return -EINVAL;
        // A buffer that is already waiting, empty or filled, cannot be queued a second time; it
        // must be dequeued first.
        if (std::find(entry->queued.begin(), entry->queued.end(), buffer->index) != entry->queued.end() ||
            std::find(entry->done.begin(), entry->done.end(), buffer->index) != entry->done.end())
            return -EINVAL;
        entry->queued.push_back(buffer->index);
        // A poll may be waiting with no buffer to fill, so it has to look again.
        m->changed.notify_all();
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (!is_owner || !entry->streaming) return -EINVAL;
        // Does not wait for a frame. Frames are made only by poll, so a caller that skips poll
        // gets EAGAIN each time.
        if (entry->done.empty()) return -EAGAIN;
        const uint32_t index = entry->done.front();
        entry->done.pop_front();
        buffer->index = index;
        buffer->bytesused = entry->used[index];
        buffer->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE;
        // poll makes no new frame while one is waiting, so done holds at most one buffer and the
        // latest frame number belongs to it. The first frame has sequence 0.
        buffer->sequence = uint32_t(entry->frames - 1);
        buffer->length = uint32_t(entry->buffers[index]->bytes.size());
        return 0;
    }
    case VIDIOC_STREAMON: {
        if (!is_owner || entry->buffers.empty()) return -EINVAL;
        entry->streaming = true;
        // The first frame is due at once, without waiting for one interval.
        entry->next_due = clock::now();
        m->changed.notify_all();
        return 0;
    }
    case VIDIOC_STREAMOFF: {
        if (!is_owner) return -EINVAL;
        // Stopping empties both queues but keeps the buffers, their mappings and the owner.
        // Buffers must be queued again before frames flow after the next start.
        entry->streaming = false;
        entry->queued.clear();
        entry->done.clear();
        m->changed.notify_all();
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

void* backend::mmap(size_t length, int fd, off_t offset) {
    std::lock_guard<std::mutex> guard(m->lock);
    auto it = m->files.find(fd);
    if (it == m->files.end()) {
        errno = EBADF;
        return nullptr;
    }
    auto& entry = it->second;
    // Undoes the offset from VIDIOC_QUERYBUF: 2097152 / 1048576 = 2. A length below the buffer
    // size is accepted, a longer one is not.
    const size_t index = size_t(offset) / kOffsetStep;
    if (entry->owner != fd || index >= entry->buffers.size() || length > entry->buffers[index]->bytes.size()) {
        errno = EINVAL;
        return nullptr;
    }
    // Every mapping gets a block of its own address, like a fresh mmap of the same buffer would.
    auto block = entry->buffers[index];
    void* address = block->bytes.data();
    // The address is the key of the table, so a buffer can be mapped only once at a time.
    if (m->mappings.count(address)) {
        errno = EINVAL;
        return nullptr;
    }
    m->mappings[address] = {entry, block};
    return address;
}

// Finds the mapping by its address alone and removes it whole, whatever length is given.
int backend::munmap(void* address, size_t length) {
    std::lock_guard<std::mutex> guard(m->lock);
    auto it = m->mappings.find(address);
    if (it == m->mappings.end()) return -EINVAL;
    auto entry = it->second.owner;
    m->mappings.erase(it);
    bool mapped = false;
    for (auto& [other, mapping] : m->mappings) mapped = mapped || mapping.owner == entry;
    // Finishes what close put off: with the last mapping gone, a queue whose owner has closed is
    // released and the node can be claimed again.
    if (!mapped && entry->owner_closed) release_queue(*entry);
    return 0;
}

int backend::poll(int fd, int timeout_ms) {
    std::unique_lock<std::mutex> guard(m->lock);
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Looked up afresh on every turn, because the lock is let go during the wait and the
        // descriptor may have been closed or the node unplugged meanwhile.
        auto it = m->files.find(fd);
        if (it == m->files.end()) return -EBADF;
        auto entry = it->second;
        if (!entry->present) return -ENODEV;
        if (!entry->done.empty()) return 1;
        const auto now = clock::now();
        // A frame needs a running stream, a queued buffer and its time reached. It is encoded
        // right here with the lock held, so other calls on the backend wait for it.
        if (entry->streaming && !entry->queued.empty() && now >= entry->next_due) {
            const uint32_t index = entry->queued.front();
            entry->queued.pop_front();
            entry->used[index] = encode(*entry, entry->buffers[index]->bytes);
            entry->done.push_back(index);
            ++entry->frames;
            // An interval of 1/30 gives 33333 microseconds; the max avoids a division by zero.
            const auto period = std::chrono::microseconds(uint64_t(entry->interval.numerator) * 1000000u /
                                                          std::max<uint32_t>(1, entry->interval.denominator));
            // A late caller gets no burst of missed frames: if a frame due at 0 ms is fetched at
            // 100 ms, the next is due at max(33, 100) = 100 ms.
            entry->next_due = std::max(entry->next_due + period, now);
            return 1;
        }
        if (now >= deadline) return 0;
        // Sleeps until the next frame is due or the time is up, whichever comes first. Without a
        // queued buffer only a notification or the deadline ends the wait.
        auto wake = deadline;
        if (entry->streaming && !entry->queued.empty()) wake = std::min(wake, entry->next_due);
        m->changed.wait_until(guard, wake);
    }
}

ssize_t backend::write(int fd, const void* data, size_t size) {
    std::lock_guard<std::mutex> guard(m->lock);
    node* entry = node_of(fd);
    if (!entry) return -EBADF;
    if (!entry->present) return -ENODEV;
    if (entry->kind != node_kind::output) return -EINVAL;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Each call is stored as one frame of its own, and its size is not compared with the format
    // set on the node.
    entry->written.emplace_back(bytes, bytes + size);
    return ssize_t(size);
}

// Installs a fresh backend as the current one and remembers the one before, which the destructor
// puts back. Nested scopes must therefore end in reverse order.
scoped_backend::scoped_backend()
    : m_backend(std::make_shared<backend>()), m_previous(v4l2_io::set_current(m_backend)) {}

scoped_backend::~scoped_backend() { v4l2_io::set_current(m_previous); }

} // namespace vnt::fake
