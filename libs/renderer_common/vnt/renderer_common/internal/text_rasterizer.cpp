/*
 * Turns a UTF-8 string into glyph coverage in a one-channel bitmap. rasterize_text opens the font,
 * calls lay_out with growing line budgets until one succeeds, then walks the resulting lines and
 * hands each code point to draw_glyph, whose FreeType raster calls add_spans to write the pixels.
 * Measuring and drawing take advances and kerning from the same font object, in font units, and
 * only drawing applies the scale, so a drawn line ends where lay_out measured it.
 */
#include "vnt/renderer_common/internal/text_rasterizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include "vnt/utils/error.hpp"

namespace vnt {
namespace {

[[noreturn]] void unreadable_font() { throw std::runtime_error("stbtt_InitFont failed"); }

// The next code point of text[pos, end); 0 at the end (without advancing) and for bytes that are
// no UTF-8 or run past the end (those advance as far as the range allows).
uint32_t next_code_point(std::string_view text, std::size_t& pos, std::size_t end) {
    if (pos >= end) return 0;
    const auto lead = static_cast<uint8_t>(text[pos]);
    int extra = 0;
    uint32_t value = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else {
        // A stray continuation byte or a lead of 0xF8 and above takes up to four bytes as one code
        // point 0, so a run of eight such bytes gives two glyphs.
        pos = std::min(end, pos + 4);
        return 0;
    }
    // pos < end holds here, so the subtraction cannot wrap. A lead 0xE2 with one byte after it
    // leaves 2 bytes where 3 are needed: the rest is consumed and counts as one code point 0.
    if (end - pos < std::size_t(extra) + 1) {
        pos = end;
        return 0;
    }
    // Each following byte adds its low six bits: 0xC3 0xA9 gives 3 << 6 | 0x29 = 0xE9.
    for (int i = 1; i <= extra; ++i) value = (value << 6) | (static_cast<uint8_t>(text[pos + std::size_t(i)]) & 0x3F);
    pos += std::size_t(extra) + 1;
    return value;
}

struct library_handle {
    FT_Library library = nullptr;
    ~library_handle() {
        if (library) FT_Done_FreeType(library);
    }
};

struct face_handle {
    FT_Face face = nullptr;
    ~face_handle() {
        if (face) FT_Done_Face(face);
    }
};

class font {
public:
    // A throw in the body still releases what FreeType has opened, because the handle members are
    // already constructed. FreeType reads the font from `data` without copying it, so the bytes
    // must outlive this object.
    font(const uint8_t* data, std::size_t size) {
        // The tag compare below reads four bytes, and the upper limit keeps FT_Long(size) exact
        // where long has 32 bits.
        if (!data || size < 4 || size > std::size_t(INT32_MAX)) unreadable_font();
        if (std::memcmp(data, "ttcf", 4) == 0) unreadable_font(); // only the font at offset 0
        if (FT_Init_FreeType(&m_library.library) != 0) unreadable_font();
        if (FT_New_Memory_Face(m_library.library, data, FT_Long(size), 0, &m_face.face) != 0) unreadable_font();
        FT_Face face = m_face.face;
        if (!FT_IS_SFNT(face) || !FT_IS_SCALABLE(face)) unreadable_font();
        const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
        if (!hhea) unreadable_font();
        ascent = hhea->Ascender;
        descent = hhea->Descender;
        line_gap = hhea->Line_Gap;
        line_height = int64_t(ascent) - descent + line_gap;
        // rasterize_text divides by this height, so it must be positive. The descender is normally
        // negative: 800 - (-200) + 24 gives 1024.
        if (line_height <= 0) unreadable_font();
        m_kerning = FT_HAS_KERNING(face);
        space_advance = glyph_of(' ').advance;
    }

    struct glyph {
        FT_UInt index = 0;
        int64_t advance = 0;
    };

    // Asks FreeType once per code point and keeps the answer, a failed advance as 0. Elements of
    // an unordered_map stay in place when it grows, so a returned reference survives later
    // lookups.
    const glyph& glyph_of(uint32_t code_point) {
        auto [it, inserted] = m_glyphs.try_emplace(code_point);
        if (inserted) {
            it->second.index = FT_Get_Char_Index(m_face.face, code_point);
            FT_Fixed advance = 0;
            if (FT_Get_Advance(m_face.face, it->second.index, FT_LOAD_NO_SCALE, &advance) == 0)
                it->second.advance = advance;
        }
        return it->second;
    }

    int64_t kerning(uint32_t left, uint32_t right) {
        if (!m_kerning) return 0;
        FT_Vector delta{};
        if (FT_Get_Kerning(m_face.face, glyph_of(left).index, glyph_of(right).index, FT_KERNING_UNSCALED, &delta) != 0)
            return 0;
        return delta.x;
    }

    FT_Library library() const { return m_library.library; }
    FT_Face face() const { return m_face.face; }

    int ascent = 0, descent = 0, line_gap = 0;
    int64_t line_height = 0;
    int64_t space_advance = 0;

private:
    // Declared before m_face so that it is destroyed after it: FT_Done_FreeType also frees the
    // library's faces, and FT_Done_Face must have run by then.
    library_handle m_library;
    face_handle m_face;
    bool m_kerning = false;
    std::unordered_map<uint32_t, glyph> m_glyphs;
};

// Half-open byte range of the text; begin equals end for an empty line, such as the one between
// two '\n'.
struct line {
    std::size_t begin = 0;
    std::size_t end = 0;
    int64_t width = 0; // font units
};

// Lays the text out for a budget of `budget` lines; false when it does not fit.
bool lay_out(font& f, std::string_view text, int64_t max_width, std::size_t budget, std::vector<line>& lines) {
    const std::size_t size = text.size();
    // The last line always reaches to the end of the text until a break shortens it, so returning
    // needs no closing step. Both kinds of break test the budget before they add a line.
    lines.assign(1, line{0, size, 0});
    bool space_marked = false;
    std::size_t space_at = 0;
    int64_t width_at_space = 0;
    // c is the byte offset of ch, pos that of the character after it.
    std::size_t pos = 0, c = 0;
    uint32_t ch = next_code_point(text, pos, size);
    for (;;) {
        if (ch == '\n') {
            if (lines.size() == budget) return false;
            lines.back().end = c;
            lines.push_back(line{pos, size, 0});
            space_marked = false;
            // A trailing '\n' leaves an empty last line, which still takes its share of the
            // height.
            if (pos == size) return true;
            c = pos;
            ch = next_code_point(text, pos, size);
            continue;
        }
        // Marked before the width test, so a space that itself overflows becomes the break and
        // adds no width.
        if (ch == ' ') {
            space_marked = true;
            space_at = c;
            width_at_space = lines.back().width;
        }
        const int64_t advance = f.glyph_of(ch).advance;
        const int64_t sum = lines.back().width + advance;
        if (sum > max_width) {
            if (lines.size() == budget) return false;
            // Cuts the line back to its last space and measures again from the character after it.
            // With advances of 10, no kerning and max_width 35, "ab cd" overflows at 'c' (40), so
            // the first line becomes bytes 0 to 2 with width 20 and the next starts at byte 3.
            if (space_marked) {
                lines.back().end = space_at;
                lines.back().width = width_at_space;
                pos = space_at + 1;
                lines.push_back(line{pos, size, 0});
                // The text ended with the space just used as the break, so the new line would be
                // empty and is dropped.
                if (pos == size) {
                    lines.pop_back();
                    return true;
                }
                space_marked = false;
                c = pos;
                ch = next_code_point(text, pos, size);
                continue;
            }
            // Without a space the break falls before ch, which opens the next line even when it
            // alone is wider than max_width.
            lines.back().end = c;
            lines.push_back(line{c, size, advance});
        } else {
            lines.back().width = sum;
        }
        if (pos == size) return true;
        c = pos;
        const uint32_t nx = next_code_point(text, pos, size);
        lines.back().width += f.kerning(ch, nx);
        ch = nx;
    }
}

struct coverage_target {
    uint8_t* bitmap;
    int width;
    int height;
};

// Spans arrive in raster rows counted from the bottom, already clipped to the bitmap.
void add_spans(int y, int count, const FT_Span* spans, void* user) {
    const auto& target = *static_cast<const coverage_target*>(user);
    if (y < 0 || y >= target.height) return;
    // FreeType counts rows upwards, the bitmap downwards: in a bitmap of height 10, y = 0 is row
    // 9.
    uint8_t* row = target.bitmap + std::size_t(target.height - 1 - y) * std::size_t(target.width);
    for (int i = 0; i < count; ++i) {
        const int from = std::max(0, int(spans[i].x)), to = std::min(target.width, int(spans[i].x) + spans[i].len);
        for (int x = from; x < to; ++x) row[x] = uint8_t(std::min(255, row[x] + spans[i].coverage));
    }
}

// Draws one glyph at scale `scale` with its origin at pixel column `x` (fractional) and baseline
// row `baseline` (counted from the top).
void draw_glyph(font& f, uint32_t code_point, float x, int baseline, float scale, coverage_target& target) {
    if (FT_Load_Glyph(f.face(), f.glyph_of(code_point).index, FT_LOAD_NO_SCALE) != 0) return;
    FT_GlyphSlot slot = f.face()->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return;
    FT_Outline& outline = slot->outline;
    // FreeType matrices are 16.16 and outline coordinates 1/64 pixel, hence both factors: a scale
    // of 0.05 gives 3.2 * 65536, rounded to 209715.
    const auto fixed_scale = FT_Fixed(std::llround(double(scale) * 64.0 * 65536.0));
    FT_Matrix matrix{fixed_scale, 0, 0, fixed_scale};
    FT_Outline_Transform(&outline, &matrix);
    // The integer part of the pen is truncated toward zero, the fraction is the subpixel shift.
    const double pen = std::trunc(double(x)) + (double(x) - std::floor(double(x)));
    FT_Outline_Translate(&outline, FT_Pos(std::llround(pen * 64.0)), FT_Pos(target.height - baseline) * 64);

    FT_BBox box{};
    FT_Outline_Get_CBox(&outline, &box);
    // Far outside (a broken font's coordinates included): nothing of it can show.
    constexpr FT_Pos far = FT_Pos(1) << 26;
    if (box.xMin < -far || box.yMin < -far || box.xMax > far || box.yMax > far) return;
    if (box.xMax <= 0 || box.yMax <= 0 || box.xMin >= FT_Pos(target.width) * 64 ||
        box.yMin >= FT_Pos(target.height) * 64)
        return;

    FT_Raster_Params params{};
    params.source = &outline;
    // DIRECT sends spans to add_spans instead of filling a FreeType bitmap; CLIP applies clip_box,
    // which is in whole pixels, not in 1/64.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = add_spans;
    params.user = &target;
    params.clip_box = FT_BBox{0, 0, target.width, target.height};
    FT_Outline_Render(f.library(), &outline, &params);
}

} // namespace

void rasterize_text(const uint8_t* font_data, std::size_t font_size, std::string_view text, uint8_t* bitmap, int width,
                    int height, int alignment) {
    if (width < 1 || height < 1 || width > max_text_bitmap_side || height > max_text_bitmap_side)
        VNT_THROW("Text bitmap size " + std::to_string(width) + " x " + std::to_string(height) + " is outside 1 to " +
                  std::to_string(max_text_bitmap_side));
    VNT_CHECK(bitmap != nullptr);
    std::memset(bitmap, 0, std::size_t(width) * std::size_t(height));
    if (text.empty()) return;

    font f(font_data, font_size);
    const int64_t line_height = f.line_height;
    const int64_t space = f.space_advance;
    std::size_t budget = std::size_t(std::count(text.begin(), text.end(), '\n')) + 1;

    std::vector<line> lines;
    float scale = 0;
    for (;; ++budget) {
        // More lines mean a smaller scale and so more font units per line. With height 128, line
        // height 1024, width 200 and a space of 256, a budget of 2 gives scale 0.0625 and
        // max_width 3200 - 256 = 2944; a budget of 4 gives 6144.
        scale = float(height) / float(line_height * int64_t(budget));
        const int64_t max_width = int64_t(float(width) / scale) - space;
        if (lay_out(f, text, max_width, budget, lines)) break;
    }

    coverage_target target{bitmap, width, height};
    const auto count = int64_t(lines.size());
    // Centres by the lines really used, which can be fewer than the budget. One line at scale
    // 0.0625 in a height of 128 leaves 64 pixels, half of them above; an ascent of 800 adds 50, so
    // the baseline is row 82.
    int baseline = int((float(height) - float(line_height * count) * scale) * 0.5f + float(f.ascent) * scale);
    const int step = int(float(line_height) * scale + 0.49999997f);
    for (const line& l : lines) {
        float x = 0;
        if (alignment < 0)
            x = float(space) * 0.5f * scale;
        else if (alignment > 0)
            x = float(width) - (float(l.width) + float(space) * 0.5f) * scale;
        else
            x = (float(width) - float(l.width) * scale) * 0.5f;
        if (l.begin < l.end) {
            std::size_t pos = l.begin;
            uint32_t ch = next_code_point(text, pos, l.end);
            for (;;) {
                draw_glyph(f, ch, x, baseline, scale, target);
                x += float(f.glyph_of(ch).advance) * scale;
                // Stops before reading past the line, because next_code_point would return 0 there
                // and glyph 0 would be drawn.
                if (pos >= l.end) break;
                const uint32_t nx = next_code_point(text, pos, l.end);
                x += float(f.kerning(ch, nx)) * scale;
                ch = nx;
            }
        }
        baseline += step;
    }
}

} // namespace vnt
