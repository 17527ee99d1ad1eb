// The GIF decoder drives the image library's own GIF machinery (its decoding context, GIF state and
// next-frame routine), which only its implementation unit can reach. So this unit compiles Debian's
// stb_image.h once more as a private, GIF-only copy with internal linkage; the rest of the engine
// keeps the shared libstb.
#include "vnt/renderer_common/internal/gif/gif.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"

namespace {

std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

void count_in(void* p) {
    if (!p) return;
    const std::size_t now = g_current.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {}
}

void count_out(void* p) {
    if (p) g_current.fetch_sub(malloc_usable_size(p));
}

void* counted_malloc(std::size_t n) {
    void* p = std::malloc(n);
    count_in(p);
    return p;
}

void counted_free(void* p) {
    count_out(p);
    std::free(p);
}

void* counted_realloc(void* p, std::size_t n) {
    const std::size_t before = p ? malloc_usable_size(p) : 0;
    void* q = std::realloc(p, n);
    if (q) {
        g_current.fetch_sub(before);
        count_in(q);
    }
    return q;
}

} // namespace

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_GIF
#define STBI_MAX_DIMENSIONS 16384
#define STBI_MALLOC(n) counted_malloc(n)
#define STBI_FREE(p) counted_free(p)
#define STBI_REALLOC(p, n) counted_realloc(p, n)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace stbi {

namespace {

constexpr std::size_t max_frames = 3;

const vnt::logger& log() {
    static const vnt::logger logger("gif");
    return logger;
}

} // namespace

gif::frame::frame(std::shared_ptr<uint8_t> data, int size, int delay, int index, int timestamp)
    : data_(std::move(data)), size_(size), delay_(delay), index_(index), timestamp_(timestamp) {}

// The library's state for one source. The context and GIF state start cleared whatever the source,
// so a handle whose source failed to open holds no buffers.
class gif::handle {
public:
    handle() {
        std::memset(&context, 0, sizeof(context));
        std::memset(&state, 0, sizeof(state));
    }
    ~handle() {
        free_buffers();
        if (stream) std::fclose(stream);
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;

    void free_buffers() {
        STBI_FREE(state.out);
        STBI_FREE(state.history);
        STBI_FREE(state.background);
        state.out = state.history = state.background = nullptr;
    }

    bool has_source() const { return stream != nullptr || memory_source; }

    // Whether the library has run out of input (a memory context at its end, or a file context
    // whose last refill found nothing more).
    bool read_past_end() const {
        const bool exhausted = context.img_buffer >= context.img_buffer_end;
        return stream ? exhausted && context.read_from_callbacks == 0 : exhausted;
    }

    // Clears the context and state, starts reading at the first byte and probes the header. The
    // context is left at the first byte again, holding the probed header in its buffer, so the
    // next-frame routine decodes exactly the screen that passed the size check.
    bool restart(int& width, int& height) {
        free_buffers();
        std::memset(&context, 0, sizeof(context));
        std::memset(&state, 0, sizeof(state));
        if (stream) {
            if (std::fseek(stream, 0, SEEK_SET) != 0) return false;
            std::clearerr(stream);
            stbi__start_file(&context, stream);
        } else if (memory_source) {
            stbi__start_mem(&context, bytes.data(), int(std::min<std::size_t>(bytes.size(), INT_MAX)));
        } else {
            return false;
        }
        // The screen size sits at bytes 6 to 9; it is checked here, before the library's own probe,
        // which refuses sides above its limit without saying which size it saw.
        uint8_t start[10];
        for (auto& b : start) b = stbi__get8(&context);
        stbi__rewind(&context);
        const bool gif_signature = std::memcmp(start, "GIF8", 4) == 0;
        const int screen_w = start[6] | start[7] << 8, screen_h = start[8] | start[9] << 8;
        if (gif_signature &&
            (screen_w > max_side || screen_h > max_side || int64_t(screen_w) * screen_h > max_pixels)) {
            log().warning("GIF screen %dx%d is larger than the decoder accepts", screen_w, screen_h);
            return false;
        }
        int w = 0, h = 0, comp = 0;
        if (!stbi__gif_info_raw(&context, &w, &h, &comp)) return false;
        stbi__rewind(&context);
        if (w <= 0 || h <= 0) return false;
        width = w;
        height = h;
        return true;
    }

    std::FILE* stream = nullptr;
    std::vector<uint8_t> bytes;
    bool memory_source = false;
    stbi__context context;
    stbi__gif state;
    bool valid = false;
};

class gif::impl {
public:
    void start() {
        frames.assign(max_frames, stbi_gif_frame());
        if (!gif_handle->has_source()) return;
        int w = 0, h = 0;
        gif_handle->valid = gif_handle->restart(w, h);
        width = gif_handle->valid ? w : 0;
        height = gif_handle->valid ? h : 0;
    }

    void push(const stbi_gif_frame& f) {
        VNT_CHECK(frames.size() == max_frames);
        frames.pop_front();
        frames.push_back(f);
        VNT_CHECK(frames.size() == max_frames);
    }

    bool decode_next() {
        auto& h = *gif_handle;
        if (!h.valid) return false;
        const int64_t screen = int64_t(width) * height;
        const bool frames_spent = decoded == max_frames_per_pass;
        if (frames_spent || decoded_pixels + screen > pixels_per_pass) {
            if (!frames.back().is_valid()) {
                h.valid = false;
                return false;
            }
            if (!warned_cap && frames_spent) log().warning("GIF stops after %d frames", max_frames_per_pass);
            if (!warned_cap && !frames_spent)
                log().warning("GIF stops after %d frames: a pass decodes at most %lld pixels, %dx%d a frame", decoded,
                              static_cast<long long>(pixels_per_pass), width, height);
            warned_cap = true;
            push(stbi_gif_frame());
            return false;
        }
        int comp = 0;
        // No restore canvas: "restore previous" then restores from the library's background, which
        // holds the canvas from just before the disposed frame.
        stbi_uc* u = stbi__gif_load_next(&h.context, &h.state, &comp, 4, nullptr);
        if (!u) {
            h.valid = false;
            return false;
        }
        if (u == reinterpret_cast<stbi_uc*>(&h.context)) {
            push(stbi_gif_frame());
            return false;
        }
        if (h.read_past_end()) {
            // The library reads zeros past the end of its input: a frame cut short is not a frame.
            h.valid = false;
            return false;
        }
        VNT_CHECK(u == gif_handle->state.out);
        const std::size_t bytes = std::size_t(h.state.w) * std::size_t(h.state.h) * 4;
        auto* pixels = static_cast<uint8_t*>(counted_malloc(bytes));
        if (!pixels) throw std::bad_alloc();
        std::memcpy(pixels, u, bytes);
        std::shared_ptr<uint8_t> data(pixels, [](uint8_t* p) { counted_free(p); });
        const auto& before = frames.back();
        const int64_t start = int64_t(before.timestamp()) + before.delay();
        push(stbi_gif_frame(std::move(data), int(bytes), h.state.delay, before.index() + 1,
                            int(std::min<int64_t>(start, INT_MAX))));
        ++decoded;
        decoded_pixels += screen;
        return true;
    }

    void rewind() {
        for (auto& f : frames) f = stbi_gif_frame();
        decoded = 0;
        decoded_pixels = 0;
        auto& h = *gif_handle;
        h.free_buffers();
        if (!h.has_source()) return;
        int w = 0, hh = 0;
        // A new pass is valid again when the source still starts with the same screen.
        h.valid = width > 0 && h.restart(w, hh) && w == width && hh == height;
    }

    std::string path;
    int width = 0;
    int height = 0;
    std::unique_ptr<handle> gif_handle = std::make_unique<handle>();
    std::deque<stbi_gif_frame> frames;
    int decoded = 0;
    int64_t decoded_pixels = 0; // the screens of the frames decoded in this pass
    int64_t pixels_per_pass = max_pixels_per_pass;
    bool warned_cap = false;
};

gif::gif(const std::string& path) : impl_(std::make_unique<impl>()) {
    impl_->path = path;
    // "e": close-on-exec.
    impl_->gif_handle->stream = std::fopen(path.c_str(), "rbe");
    impl_->start();
}

gif::gif(int fd) : impl_(std::make_unique<impl>()) {
    const int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (copy >= 0) {
        // A descriptor that cannot seek to its start (a pipe) cannot be rewound: invalid.
        if (::lseek(copy, 0, SEEK_SET) != 0) {
            ::close(copy);
        } else if (std::FILE* f = ::fdopen(copy, "rb")) {
            impl_->gif_handle->stream = f;
        } else {
            ::close(copy);
        }
    }
    impl_->start();
}

gif::gif(const std::vector<uint8_t>& bytes) : impl_(std::make_unique<impl>()) {
    impl_->gif_handle->bytes = bytes;
    impl_->gif_handle->memory_source = true;
    impl_->start();
}

gif::gif(gif&&) noexcept = default;
gif& gif::operator=(gif&&) noexcept = default;
gif::~gif() = default;

int gif::width() const { return impl_ ? impl_->width : 0; }
int gif::height() const { return impl_ ? impl_->height : 0; }

bool gif::is_valid() const { return impl_ && impl_->gif_handle->valid && impl_->width > 0 && impl_->height > 0; }

gif::frame gif::current_frame() const { return impl_ ? gif::frame(impl_->frames.back()) : stbi_gif_frame(); }

bool gif::decode_next() { return impl_ && impl_->decode_next(); }

void gif::rewind() {
    if (impl_) impl_->rewind();
}

void gif::set_pixels_per_pass(int64_t pixels) {
    if (impl_) impl_->pixels_per_pass = pixels;
}

gif_memory gif_memory_use() { return {g_current.load(), g_peak.load()}; }

void reset_gif_memory_peak() { g_peak.store(g_current.load()); }

} // namespace stbi

stbi_gif_frame::stbi_gif_frame() : stbi::gif::frame(nullptr, 0, 0, -1, 0) {}

stbi_gif_frame::stbi_gif_frame(std::shared_ptr<uint8_t> data, int size, int delay, int index, int timestamp)
    : stbi::gif::frame(std::move(data), size, delay, index, timestamp) {}

stbi_gif_frame::stbi_gif_frame(const stbi::gif::frame& other) : stbi::gif::frame(other) {}
