#pragma once
// Test helper: writes small GIF89a pictures in memory. Every pixel is sent as a literal LZW code,
// with a clear code whenever the code table would grow a bit, so the encoder stays trivial while the
// decoder still sees clear codes, sub-blocks and the end code. Frames carry their own rectangle,
// delay, disposal, transparent index, optional local palette and interlacing.
#include <array>
#include <cstdint>
#include <vector>

namespace vnt::test {

using gif_rgb = std::array<uint8_t, 3>;

struct gif_frame_spec {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> indices; // w x h palette indices, rows top to bottom
    int delay_cs = 0;             // hundredths of a second
    int disposal = 0;             // 0, 1 none; 2 background; 3 previous
    int transparent = -1;         // palette index shown as "keep what lies below", or -1
    std::vector<gif_rgb> local_palette;
    bool interlace = false;
};

struct gif_picture {
    int width = 0, height = 0;
    std::vector<gif_rgb> palette; // global palette (may be empty when every frame has its own)
    int background = 0;
    std::vector<gif_frame_spec> frames;
    bool trailer = true;
};

namespace gif_detail {

inline void u16(std::vector<uint8_t>& out, int v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t((v >> 8) & 0xFF));
}

// Bits for a palette of n entries, at least 1 (two entries).
inline int palette_bits(std::size_t n) {
    int bits = 1;
    while ((std::size_t(1) << bits) < n) ++bits;
    return bits;
}

inline void palette(std::vector<uint8_t>& out, const std::vector<gif_rgb>& colours, int bits) {
    for (std::size_t i = 0; i < (std::size_t(1) << bits); ++i) {
        const gif_rgb c = i < colours.size() ? colours[i] : gif_rgb{0, 0, 0};
        out.insert(out.end(), c.begin(), c.end());
    }
}

inline void lzw(std::vector<uint8_t>& out, const std::vector<uint8_t>& indices, int bits) {
    const int min_code = bits < 2 ? 2 : bits;
    const int clear = 1 << min_code;
    const int size = min_code + 1;
    std::vector<uint8_t> data;
    uint32_t acc = 0;
    int held = 0;
    const auto emit = [&](int code) {
        acc |= uint32_t(code) << held;
        held += size;
        while (held >= 8) {
            data.push_back(uint8_t(acc & 0xFF));
            acc >>= 8;
            held -= 8;
        }
    };
    const int run = clear - 2; // literals per clear before the table would need a wider code
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i % std::size_t(run) == 0) emit(clear);
        emit(indices[i]);
    }
    if (indices.empty()) emit(clear);
    emit(clear + 1);
    if (held > 0) data.push_back(uint8_t(acc & 0xFF));
    out.push_back(uint8_t(min_code));
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = data.size() - i < 255 ? data.size() - i : 255;
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    out.push_back(0);
}

inline std::vector<uint8_t> interlaced(const gif_frame_spec& f) {
    std::vector<uint8_t> rows;
    const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < f.h; y += steps[pass])
            rows.insert(rows.end(), f.indices.begin() + long(y) * f.w, f.indices.begin() + long(y + 1) * f.w);
    return rows;
}

} // namespace gif_detail

inline std::vector<uint8_t> write_gif(const gif_picture& p) {
    using namespace gif_detail;
    std::vector<uint8_t> out{'G', 'I', 'F', '8', '9', 'a'};
    u16(out, p.width);
    u16(out, p.height);
    const int global_bits = palette_bits(p.palette.size());
    out.push_back(uint8_t(p.palette.empty() ? 0 : 0x80 | 0x70 | (global_bits - 1)));
    out.push_back(uint8_t(p.background));
    out.push_back(0);
    if (!p.palette.empty()) palette(out, p.palette, global_bits);
    for (const auto& f : p.frames) {
        out.insert(out.end(), {0x21, 0xF9, 0x04});
        out.push_back(uint8_t((f.disposal & 7) << 2 | (f.transparent >= 0 ? 1 : 0)));
        u16(out, f.delay_cs);
        out.push_back(uint8_t(f.transparent >= 0 ? f.transparent : 0));
        out.push_back(0);
        out.push_back(0x2C);
        u16(out, f.x);
        u16(out, f.y);
        u16(out, f.w);
        u16(out, f.h);
        const bool local = !f.local_palette.empty();
        const int bits = local ? palette_bits(f.local_palette.size()) : global_bits;
        out.push_back(uint8_t((local ? 0x80 | (bits - 1) : 0) | (f.interlace ? 0x40 : 0)));
        if (local) palette(out, f.local_palette, bits);
        lzw(out, f.interlace ? interlaced(f) : f.indices, bits);
    }
    if (p.trailer) out.push_back(0x3B);
    return out;
}

// A w x h frame at the origin filled with one palette index.
inline gif_frame_spec gif_filled(int w, int h, uint8_t index, int delay_cs = 0) {
    gif_frame_spec f;
    f.w = w;
    f.h = h;
    f.indices.assign(std::size_t(w) * std::size_t(h), index);
    f.delay_cs = delay_cs;
    return f;
}

} // namespace vnt::test
