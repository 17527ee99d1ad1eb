// Feeds arbitrary bytes to the streaming GIF decoder: decodes to the end of the stream, rewinds
// once and decodes again, keeping copies of frames across the rewind and the decoder's end. Every
// frame must be a whole canvas of the probed size with consecutive indices and non-decreasing
// start times; a refused or broken input must stay refused. A pass is cut short once it has copied
// a few hundred megabytes of canvas, so a huge screen with thousands of tiny frames stays a quick
// input rather than a slow one.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vnt/renderer_common/internal/gif/gif.hpp"

namespace {

constexpr uint64_t bytes_per_pass = 256ull << 20;
volatile uint8_t sink;

void check(bool condition) {
    if (!condition) std::abort();
}

// Decodes until the decoder stops; returns the first frame (or the empty frame).
stbi::gif::frame pass(stbi::gif& g) {
    stbi::gif::frame first = stbi_gif_frame();
    uint64_t copied = 0;
    int expected_index = 0;
    int last_start = 0;
    while (copied < bytes_per_pass && g.decode_next()) {
        const auto f = g.current_frame();
        check(f.is_valid());
        check(f.index() == expected_index++);
        check(f.size() == g.width() * g.height() * 4);
        check(f.timestamp() >= last_start);
        last_start = f.timestamp();
        // Touch both ends of the canvas: a short buffer shows up under AddressSanitizer.
        sink = uint8_t(f.data()[0] ^ f.data()[f.size() - 1]);
        if (f.index() == 0) first = f;
        copied += uint64_t(f.size());
    }
    return first;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    stbi::gif::frame kept = stbi_gif_frame();
    {
        stbi::gif g(bytes);
        const bool valid = g.is_valid();
        check(valid == (g.width() > 0 && g.height() > 0));
        check(g.width() <= stbi::gif::max_side && g.height() <= stbi::gif::max_side);
        kept = pass(g);
        g.rewind();
        const auto again = pass(g);
        if (!valid) check(!again.is_valid() && !g.is_valid());
        check(again.is_valid() == kept.is_valid());
    }
    if (kept.is_valid()) sink = kept.data()[kept.size() - 1];
    return 0;
}
