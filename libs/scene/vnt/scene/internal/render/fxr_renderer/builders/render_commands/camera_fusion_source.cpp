#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/camera_fusion_source.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vnt::camera_fusion {
namespace {

constexpr std::size_t none = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

bool is_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// One occurrence: [begin, end) of the text.
struct span {
    std::size_t begin;
    std::size_t end;
};

// A cursor over the text; each step returns false (and the cursor is then spent) when the text
// does not hold what it asks for.
class cursor {
public:
    cursor(std::string_view text, std::size_t at) : m_text(text), m_at(at) {}

    std::size_t at() const { return m_at; }
    void spaces() {
        while (m_at < m_text.size() && is_space(m_text[m_at])) ++m_at;
    }
    // At least one white space character, then any more.
    bool some_spaces() {
        if (m_at >= m_text.size() || !is_space(m_text[m_at])) return false;
        spaces();
        return true;
    }
    bool literal(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word) return false;
        m_at += word.size();
        return true;
    }
    bool character(char c) {
        if (m_at >= m_text.size() || m_text[m_at] != c) return false;
        ++m_at;
        return true;
    }
    // An optional precision qualifier and the white space after it.
    void precision() {
        for (const std::string_view q : {"lowp", "mediump", "highp"}) {
            cursor c = *this;
            if (c.literal(q) && c.some_spaces()) {
                *this = c;
                return;
            }
        }
    }
    // An identifier, or an empty view when there is none here.
    std::string_view identifier() {
        if (m_at >= m_text.size() || !is_word_start(m_text[m_at])) return {};
        const std::size_t from = m_at;
        while (m_at < m_text.size() && is_word(m_text[m_at])) ++m_at;
        return m_text.substr(from, m_at - from);
    }

private:
    std::string_view m_text;
    std::size_t m_at;
};

bool word_boundary_before(std::string_view text, std::size_t at) { return at == 0 || !is_word(text[at - 1]); }

// The occurrences of a word in a text, left to right: Boyer-Moore-Horspool, which steps over most
// of a text whose letters the word shares (a plain find stops at each of its first letter).
class finder {
public:
    finder(std::string_view text, std::string_view word)
        : m_text(text), m_word(word), m_searcher(word.begin(), word.end()) {}
    // The first occurrence at or after `from`, or `none`.
    std::size_t find(std::size_t from) const {
        if (m_word.empty() || from > m_text.size()) return none;
        const auto found = std::search(m_text.begin() + std::ptrdiff_t(from), m_text.end(), m_searcher);
        return found == m_text.end() ? none : std::size_t(found - m_text.begin());
    }

private:
    std::string_view m_text;
    std::string_view m_word;
    std::boyer_moore_horspool_searcher<std::string_view::const_iterator> m_searcher;
};

// "uniform<ws><p>sampler2D<ws>S<ws>;" starting at `at`: its end, or `none`.
std::size_t declaration_at(std::string_view text, std::size_t at, std::string_view sampler) {
    cursor c(text, at);
    if (!c.literal("uniform") || !c.some_spaces()) return none;
    c.precision();
    if (!c.literal("sampler2D") || !c.some_spaces() || !c.literal(sampler)) return none;
    c.spaces();
    return c.character(';') ? c.at() : none;
}

// "texture<ws>(<ws>S<ws>," starting at `at` (a word boundary): its end, or `none`.
std::size_t read_at(std::string_view text, std::size_t at, std::string_view sampler) {
    if (!word_boundary_before(text, at)) return none;
    cursor c(text, at);
    if (!c.literal("texture")) return none;
    c.spaces();
    if (!c.character('(')) return none;
    c.spaces();
    if (!c.literal(sampler)) return none;
    c.spaces();
    return c.character(',') ? c.at() : none;
}

// A read followed by "<ws>I<ws>)": its end and in `input` the identifier, or `none`.
std::size_t mapped_read_at(std::string_view text, std::size_t at, std::string_view sampler, std::string_view& input) {
    const std::size_t read = read_at(text, at, sampler);
    if (read == none) return none;
    cursor c(text, read);
    c.spaces();
    input = c.identifier();
    if (input.empty()) return none;
    c.spaces();
    return c.character(')') ? c.at() : none;
}

// "void<ws>main<ws>(<ws>[void<ws>])" starting at `at` (a word boundary): its end, or `none`.
std::size_t entry_at(std::string_view text, std::size_t at) {
    if (!word_boundary_before(text, at)) return none;
    cursor c(text, at);
    if (!c.literal("void") || !c.some_spaces() || !c.literal("main")) return none;
    c.spaces();
    if (!c.character('(')) return none;
    c.spaces();
    cursor with_void = c;
    if (with_void.literal("void")) {
        with_void.spaces();
        if (with_void.character(')')) return with_void.at();
    }
    return c.character(')') ? c.at() : none;
}

// The occurrences of a shape that starts with `first` (a literal), left to right, each search from
// the end of the one before.
template <typename MatchAt>
std::vector<span> find_all(std::string_view text, std::string_view first, MatchAt&& match_at) {
    std::vector<span> found;
    const finder occurrences(text, first);
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t at = occurrences.find(from);
        if (at == none) break;
        const std::size_t end = match_at(at);
        if (end == none) {
            from = at + 1;
            continue;
        }
        found.push_back({at, end});
        from = end;
    }
    return found;
}

// The body of a plain declaration, "<storage><ws><p>vec2<ws>I<ws>;" from `at`: its end, or `none`.
std::size_t plain_vec2_body_at(std::string_view text, std::size_t at, std::string_view storage, std::string_view name) {
    cursor c(text, at);
    if (!c.literal(storage) || !c.some_spaces()) return none;
    c.precision();
    if (!c.literal("vec2") || !c.some_spaces() || !c.literal(name)) return none;
    c.spaces();
    return c.character(';') ? c.at() : none;
}

// The plain declarations "<storage><ws><p>vec2<ws>I<ws>;", each at the text's start or after its
// own ';', '}' or newline. The white space after a run of separators is walked once, so a run of
// newlines costs its length.
std::vector<span> plain_vec2(std::string_view text, std::string_view storage, std::string_view name) {
    const auto body = [&](std::size_t at) { return plain_vec2_body_at(text, at, storage, name); };
    // The last body tried: the white space run [walked_from, walked_to) led to it.
    std::size_t walked_from = none, walked_to = none, tried = none;
    const auto body_after = [&](std::size_t at) {
        if (walked_from == none || at < walked_from || at > walked_to) {
            cursor c(text, at);
            c.spaces();
            walked_from = at;
            walked_to = c.at();
            tried = body(walked_to);
        }
        return tried;
    };
    // The next separator of each kind at or after where the search stands, each found by memchr:
    // every kind's search walks the text once in all.
    std::size_t next[3] = {0, 0, 0};
    const char separators[3] = {';', '}', '\n'};
    const auto find_separator = [&](int k) {
        const void* at =
            next[k] < text.size() ? std::memchr(text.data() + next[k], separators[k], text.size() - next[k]) : nullptr;
        next[k] = at ? std::size_t(static_cast<const char*>(at) - text.data()) : text.size();
    };
    for (int k = 0; k < 3; ++k) find_separator(k);
    std::vector<span> found;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t begin = none, end = none;
        // The text's start counts only for the first search.
        if (from == 0 && (end = body_after(0)) != none) begin = 0;
        for (int k = 0; k < 3; ++k)
            if (next[k] < from) {
                next[k] = from;
                find_separator(k);
            }
        while (begin == none) {
            const int k = next[0] <= next[1] ? (next[0] <= next[2] ? 0 : 2) : (next[1] <= next[2] ? 1 : 2);
            const std::size_t at = next[k];
            if (at >= text.size()) break;
            ++next[k];
            find_separator(k);
            // A body starts with the storage word: most separators are not followed by it.
            const std::size_t after = at + 1;
            if (after < text.size() && !is_space(text[after]) && text[after] != storage.front()) continue;
            if ((end = body_after(after)) != none) begin = at;
        }
        if (begin == none) break;
        found.push_back({begin, end});
        from = end;
    }
    return found;
}

std::string replaced(std::string_view text, const std::vector<span>& spans, std::string_view by) {
    std::string out;
    out.reserve(text.size() + spans.size() * by.size());
    std::size_t from = 0;
    for (const span& s : spans) {
        out.append(text.substr(from, s.begin - from));
        out.append(by);
        from = s.end;
    }
    out.append(text.substr(from));
    return out;
}

// Reading backwards. The shapes are words and punctuation between runs of white space, so from one
// of their words the text before it says where the shape would start: each candidate found so is
// then matched forwards, as a left-to-right search would match it.

// The start of the white space run that ends at `end`.
std::size_t spaces_before(std::string_view text, std::size_t end) {
    while (end > 0 && is_space(text[end - 1])) --end;
    return end;
}

// Where `literal` starts if it ends at `end`, else `none`.
std::size_t literal_before(std::string_view text, std::size_t end, std::string_view literal) {
    if (end < literal.size() || text.substr(end - literal.size(), literal.size()) != literal) return none;
    return end - literal.size();
}

// Where "<word><ws><p>" starts if it ends at `end` (the white space at least one character, `<p>`
// an optional precision qualifier and the white space after it), else `none`.
std::size_t qualified_before(std::string_view text, std::size_t end, std::string_view word) {
    const std::size_t at = spaces_before(text, end);
    if (at == end) return none;
    if (const std::size_t start = literal_before(text, at, word); start != none) return start;
    for (const std::string_view q : {"lowp", "mediump", "highp"}) {
        const std::size_t qualifier = literal_before(text, at, q);
        if (qualifier == none) continue;
        const std::size_t before = spaces_before(text, qualifier);
        return before == qualifier ? none : literal_before(text, before, word);
    }
    return none;
}

// The shape "<word><ws><p><type><ws>" ending at `at` (where the shape's name starts): its start.
std::size_t typed_before(std::string_view text, std::size_t at, std::string_view word, std::string_view type) {
    const std::size_t name = spaces_before(text, at);
    if (name == at) return none;
    const std::size_t type_start = literal_before(text, name, type);
    return type_start == none ? none : qualified_before(text, type_start, word);
}

// The sampler's declaration around its word at `at`, or `none`.
std::optional<span> declaration_around(std::string_view text, std::size_t at, std::string_view sampler) {
    const std::size_t start = typed_before(text, at, "uniform", "sampler2D");
    if (start == none) return std::nullopt;
    const std::size_t end = declaration_at(text, start, sampler);
    if (end == none) return std::nullopt;
    return span{start, end};
}

// The read of the sampler around its word at `at`, or `none`.
std::optional<span> read_around(std::string_view text, std::size_t at, std::string_view sampler) {
    const std::size_t open = spaces_before(text, at);
    if (open == 0 || text[open - 1] != '(') return std::nullopt;
    const std::size_t start = literal_before(text, spaces_before(text, open - 1), "texture");
    if (start == none) return std::nullopt;
    const std::size_t end = read_at(text, start, sampler);
    if (end == none) return std::nullopt;
    return span{start, end};
}

// Whether the word at `at` is the name of a plain declaration "<storage> vec2 <name>;" as plain_vec2
// finds them: its body matched, at the text's start or after a ';', '}' or newline and white space.
bool plain_vec2_around(std::string_view text, std::size_t at, std::string_view storage, std::string_view name) {
    const std::size_t start = typed_before(text, at, storage, "vec2");
    if (start == none || plain_vec2_body_at(text, start, storage, name) == none) return false;
    const std::size_t run = spaces_before(text, start);
    return run == 0 || text[run - 1] == ';' || text[run - 1] == '}' ||
           std::memchr(text.data() + run, '\n', start - run) != nullptr;
}

// How common a character is in shader text, for choosing which character of a word to look for
// (lower is rarer): '_', digits and capitals first, then letters from the rarest.
int commonness(char c) {
    if (c == '_') return 0;
    if (c >= '0' && c <= '9') return 1;
    if (c >= 'A' && c <= 'Z') return 2;
    const char* rank = std::strchr("zqxjkvbwyfgpmucldhrsnoiate", c);
    return rank && c ? 3 + int(rank - "zqxjkvbwyfgpmucldhrsnoiate") : 30;
}

// The first occurrence of `word` (not empty) at or after `from`, or `none`: its rarest character
// found by memchr, each find then compared in full. A text where that character is not rare after
// all (more finds that fail than one per 16 bytes passed) is searched by memmem from there, whose
// time is linear whatever the text.
std::size_t find_word(std::string_view text, std::size_t from, std::string_view word) {
    const std::size_t n = word.size();
    if (n > text.size() || from > text.size() - n) return none;
    std::size_t k = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (commonness(word[i]) < commonness(word[k])) k = i;
    const char* const p = text.data();
    const std::size_t start = from;
    std::size_t misses = 0;
    while (from <= text.size() - n) {
        if (misses > 64 + (from - start) / 16) {
            const void* hit = ::memmem(p + from, text.size() - from, word.data(), n);
            return hit ? std::size_t(static_cast<const char*>(hit) - p) : none;
        }
        const void* hit = std::memchr(p + from + k, word[k], text.size() - n + 1 - from);
        if (!hit) return none;
        const std::size_t at = std::size_t(static_cast<const char*>(hit) - p) - k;
        if (std::memcmp(p + at, word.data(), n) == 0) return at;
        ++misses;
        from = at + 1;
    }
    return none;
}

// The whole-word occurrences of `word`, left to right, at most `most` + 1 of them.
std::vector<std::size_t> word_occurrences(std::string_view text, std::string_view word, std::size_t most) {
    std::vector<std::size_t> found;
    if (word.empty()) return found;
    for (std::size_t at = find_word(text, 0, word); at != none && found.size() <= most;
         at = find_word(text, at + 1, word)) {
        const std::size_t end = at + word.size();
        if (word_boundary_before(text, at) && (end == text.size() || !is_word(text[end]))) found.push_back(at);
    }
    return found;
}

// The sampler's one declaration and one read, when the source reads it as the fusion needs (see
// fused_fragment). Every declaration and every read holds the sampler as a whole word, so with the
// two words it may have there is nothing else to search: each word is either.
struct camera_read {
    span declaration;
    span read;
};
std::optional<camera_read> fusable(std::string_view source, std::string_view sampler) {
    const auto words = word_occurrences(source, sampler, 2);
    if (words.size() != 2) return std::nullopt;
    std::optional<span> declaration, read;
    for (const std::size_t at : words) {
        const auto d = declaration_around(source, at, sampler);
        const auto r = read_around(source, at, sampler);
        if ((d && declaration) || (r && read)) return std::nullopt;
        if (d) declaration = d;
        if (r) read = r;
    }
    if (!declaration || !read) return std::nullopt;
    return camera_read{*declaration, *read};
}

} // namespace

bool is_identifier(std::string_view name) {
    if (name.empty() || !is_word_start(name[0])) return false;
    for (const char c : name)
        if (!is_word(c)) return false;
    return true;
}

std::size_t count_words(std::string_view text, std::string_view word) {
    return word_occurrences(text, word, std::string_view::npos - 1).size();
}

namespace {

// The source with its one read replaced by `by` and the fusion's text after the sampler's one
// declaration, in one pass. The same text as with_block over the replaced source: the read and the
// declaration never overlap, and a replacement holding '(' can neither make nor break a declaration.
std::string rewritten(std::string_view source, std::string_view sampler, const camera_read& found, std::string_view by,
                      std::string_view defines, std::string_view block) {
    const span read = found.read;
    const std::size_t insert = found.declaration.end;
    std::string out;
    out.reserve(source.size() + by.size() + block.size() + defines.size() + 64);
    const auto add_block = [&] {
        out.append("\n#define VNT_FUSED_CAMERA_SIZE textureSize(");
        out.append(sampler);
        out.append(", 0)\n");
        out.append(defines);
        out.append(block);
    };
    if (insert <= read.begin) {
        out.append(source.substr(0, insert));
        add_block();
        out.append(source.substr(insert, read.begin - insert));
        out.append(by);
        out.append(source.substr(read.end));
    } else {
        out.append(source.substr(0, read.begin));
        out.append(by);
        out.append(source.substr(read.end, insert - read.end));
        add_block();
        out.append(source.substr(insert));
    }
    return out;
}

} // namespace

std::string fused_fragment(std::string_view source, std::string_view sampler, std::string_view block) {
    const auto found = fusable(source, sampler);
    if (!found) return {};
    return rewritten(source, sampler, *found, "vnt_fused_camera(", {}, block);
}

std::string mapped_fragment(std::string_view source, std::string_view sampler, std::string_view block,
                            std::string& input) {
    auto found = fusable(source, sampler);
    if (!found) return {};
    // The one read, with the input it is at.
    std::string_view read_input;
    const std::size_t end = mapped_read_at(source, found->read.begin, sampler, read_input);
    if (end == none) return {};
    input = std::string(read_input);
    if (input.rfind("vnt_", 0) == 0) return {};
    // The input named twice: at the read and, for a plain declaration, at that declaration.
    const auto words = word_occurrences(source, input, 2);
    if (words.size() != 2) return {};
    const bool first_at_read = words[0] > found->read.begin && words[0] < end;
    const std::size_t declared = first_at_read ? words[1] : words[0];
    if (!plain_vec2_around(source, declared, "in", input)) return {};
    found->read.end = end;
    return rewritten(source, sampler, *found, "vnt_fused_camera_mapped()", "#define VNT_FUSED_VERTEX_MAPPED\n", block);
}

std::string mapped_vertex(std::string_view source, std::string_view input) {
    const auto entries = find_all(source, "void", [&](std::size_t at) { return entry_at(source, at); });
    if (plain_vec2(source, "out", input).size() != 1 || entries.size() != 1 ||
        count_words(source, "vnt_fused_material_main") != 0 || count_words(source, "vnt_fused_plane_uv") != 0)
        return {};
    const std::string in(input);
    return replaced(source, entries, "void vnt_fused_material_main()") +
           "\nout vec2 vnt_fused_plane_uv;\n"
           "void main()\n"
           "{\n"
           "    vnt_fused_material_main();\n"
           "    mat2 turn = mat2(vnt_camera_orientation.xy, vnt_camera_orientation.zw);\n"
           "    vnt_fused_plane_uv = turn * vec2((" +
           in + ".x - 0.5) * vnt_camera_scale_i420.x, " + in + ".y - 0.5) + 0.5;\n" + "}\n";
}

} // namespace vnt::camera_fusion
