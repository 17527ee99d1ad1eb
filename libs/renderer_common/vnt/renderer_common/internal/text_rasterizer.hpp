#pragma once
// Text rasterisation for the scene's text textures: a UTF-8 text laid out in lines and drawn as
// 8-bit glyph coverage into a one-channel bitmap, with a TrueType or OpenType font rendered by
// FreeType (effect fonts are untrusted input).
//
// Layout works in the font's own units: the line height is ascent - descent + line gap of the
// horizontal header, widths are unscaled advances plus kerning. The font size is not an input: a
// line budget starts at the number of line breaks plus one and grows by one line until the text
// fits, each line getting an equal share of the height. Lines break at '\n', else at the last
// space of a line that grows too wide (half a space of margin on each side), else between
// characters. Lines are aligned left, centred or right and the block is centred vertically;
// glyphs are placed with subpixel precision and coverage of overlapping glyphs adds up, saturating
// at 255. Bytes that are not valid UTF-8 become code point 0, drawn as the font's glyph 0.
//
// No state; any thread, several at once. Allocates the line list only, never a glyph image.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vnt {

inline constexpr int max_text_bitmap_side = 8192;

// Clears the width x height bitmap (rows top down, stride = width) and draws `text` into it.
// `alignment` < 0 aligns every line to the left, 0 centres it, > 0 aligns it to the right. An
// empty text leaves the bitmap all zero without looking at the font.
// Errors: a width or height outside 1 to max_text_bitmap_side is an engine error
// (std::runtime_error) and the bitmap is not touched; font bytes FreeType cannot open as a single
// scalable font with a usable line height (a font collection included) throw std::runtime_error
// "stbtt_InitFont failed" after the bitmap was cleared.
void rasterize_text(const uint8_t* font_data, std::size_t font_size, std::string_view text, uint8_t* bitmap, int width,
                    int height, int alignment);

} // namespace vnt
