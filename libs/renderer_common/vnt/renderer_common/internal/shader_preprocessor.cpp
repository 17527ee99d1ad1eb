/*
 * Expands a shader's text by mutual recursion. preprocess_shader sets up one include chain, run
 * writes the header lines, resolve_includes copies the source line by line, and include_file
 * checks, reads and runs each included text before handing it back to be spliced in. Settings
 * travel down by const reference and are copied for a nested run, whereas the chain is a single
 * object that grows before a nested run and shrinks after it. Errors leave as exceptions, so a
 * caller gets the whole text or none.
 */
#include "vnt/renderer_common/internal/shader_preprocessor.hpp"

#include <filesystem>
#include <string_view>

#include "vnt/utils/error.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {
namespace {

constexpr std::string_view file_prefix = "file://";
constexpr std::string_view library_folder = "vnt_shaders/";
constexpr std::size_t max_include_depth = 32;

struct include_directive {
    std::string name; // empty: the line is no include
    bool quoted = false;
};

// One open file of the include chain: the name it was read under and the URL it resolved to.
struct open_file {
    std::string name;
    std::string url;
};

// What a run carries down its includes besides the settings.
struct include_chain {
    std::vector<open_file> files;   // the top-level file first (when it has a name), then each include
    std::string top_folder;         // folder of an absolute top-level file name; empty when relative
    bool file_name_is_file = false; // file_name names a file (always so below the top level)
    bool top_named = false;         // files[0] is the top-level file
};

// Declared ahead because run, resolve_includes and include_file call one another in a circle.
std::string run(const char* source, const shader_preprocess_settings& args, include_chain& chain);

// The next line from `pos`, without its "\n" (a "\r" before it stays); sets `end` on the last one.
std::string_view next_line(std::string_view text, std::size_t& pos, bool& end) {
    // Text that ends in a newline yields one more, empty line: "a\n" gives "a" and then "" with
    // end set. Empty text gives a single empty line, so a caller's loop runs at least once.
    const std::size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) {
        end = true;
        std::string_view rest = text.substr(pos);
        pos = text.size();
        return rest;
    }
    std::string_view line = text.substr(pos, newline - pos);
    pos = newline + 1;
    return line;
}

include_directive parse_include(std::string_view line) {
    constexpr std::string_view keyword = "#include";
    const std::size_t b = line.find(keyword);
    if (b == std::string_view::npos) return {};
    // A line comment before the directive hides it; block comments are not looked at.
    const std::size_t comment = line.find("//");
    if (comment != std::string_view::npos && comment < b) return {};
    const std::size_t after = b + keyword.size();
    bool quoted = true;
    // Quotes are tried before angle brackets, and the closing mark is searched only after the
    // opening one. A missing mark makes the line ordinary text. Whatever stands between the marks
    // is taken as it is, spaces included.
    std::size_t q1 = line.find('"', after);
    std::size_t q2 = line.find('"', q1 == std::string_view::npos ? 0 : q1 + 1);
    if (q1 == std::string_view::npos && q2 == std::string_view::npos) {
        quoted = false;
        q1 = line.find('<', after);
        q2 = q1 == std::string_view::npos ? std::string_view::npos : line.find('>', q1 + 1);
    }
    if (q1 == std::string_view::npos || q2 == std::string_view::npos || q2 < q1) return {};
    return {std::string(line.substr(q1 + 1, q2 - q1 - 1)), quoted};
}

// True for a letter followed by letters, digits, '+', '-' or '.' up to the first colon. A drive
// letter as in "C:/x" therefore counts as a scheme, while "a/b:c" does not, because of the slash
// before the colon.
bool has_scheme(const std::string& name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
    }
    return true;
}

bool is_absolute(const std::string& name) { return !name.empty() && (name.front() == '/' || name.front() == '\\'); }

bool within(const std::string& path, const std::string& folder) {
    // The closing slash makes the comparison stop at a folder boundary: "/fx2/a" is not within
    // "/fx". A folder that already ends in a slash, such as the root, gets no second one.
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return path.compare(0, prefix.size(), prefix) == 0;
}

[[noreturn]] void refuse(const std::string& name) { VNT_THROW("Shader include leaves its folder: " + name); }

// Works on the name alone, folding "." and ".." without asking the file system. The containment
// and cycle checks compare names in this form.
std::string normalized(const std::filesystem::path& path) { return path_to_utf8(path.lexically_normal()); }

// The folder quoted includes of `file_name` resolve against, without any "file://" prefix.
std::string include_folder(const std::string& file_name, bool is_file) {
    std::string d = file_name;
    const std::size_t prefix = d.find(file_prefix);
    if (prefix != std::string::npos && prefix != 0) VNT_THROW("Invalid file name was passed " + d);
    if (prefix == 0) d.erase(0, file_prefix.size());
    const auto path = utf8_to_path(d);
    // A top-level name without an extension is taken as the folder itself: "fx/a.glsl" gives "fx",
    // and "fx/a" stays "fx/a". With is_file set, "fx/a" gives "fx", so an included file without an
    // extension still resolves beside itself.
    if (is_file || path.has_extension()) return path_to_utf8(path.parent_path());
    return d;
}

std::string include_file(const include_directive& include, const shader_preprocess_settings& args,
                         include_chain& chain) {
    const std::string& name = include.name;
    // Must come before the join below, since joining with an absolute path would discard the
    // folder on the left.
    if (name.empty() || is_absolute(name) || has_scheme(name) || name.find('\0') != std::string::npos) refuse(name);

    // The nested run keeps the caller's settings, so the extension and define lines are written
    // again in front of the included text. Only file_name may change.
    shader_preprocess_settings copy = args;
    std::string path; // the name the file is read under
    bool absolute = false;
    if (include.quoted) {
        const std::string folder = include_folder(args.file_name, chain.file_name_is_file);
        path = normalized(utf8_to_path(folder) / utf8_to_path(name));
        absolute = is_absolute(path);
        // Checked after normalizing, so ".." is allowed as long as the result stays inside. From
        // "fx/a.glsl", "../b.glsl" becomes "b.glsl" and passes, while "../../b.glsl" becomes
        // "../b.glsl" and is refused.
        if (absolute) {
            if (!within(path, chain.top_folder)) refuse(name);
        } else if (path == ".." || path.rfind("../", 0) == 0) {
            refuse(name);
        }
        copy.file_name = path;
    } else {
        path = normalized(utf8_to_path(std::string(library_folder) + name));
        if (!within(path, std::string(library_folder))) refuse(name);
    }

    // A cycle is caught by name before the file is read (the top-level file has no URL of its own)
    // and by the URL it resolves to after.
    const auto cycle = [&](const std::string& url) {
        // The test for an empty URL matters because the top-level entry stores an empty one.
        // Without it the first call, which has no URL yet, would match that entry and report a
        // cycle for any include.
        for (const auto& file : chain.files)
            if (file.name == path || (!url.empty() && file.url == url)) return true;
        return false;
    };
    const auto fail_cycle = [&] {
        std::string message = "Shader include cycle: ";
        for (const auto& entry : chain.files) message += entry.name + " -> ";
        VNT_THROW(message + path);
    };
    if (cycle({})) fail_cycle();
    // The top-level file does not count towards the depth: 32 includes may be open at once, and
    // the next one fails before it is read.
    if (chain.files.size() - (chain.top_named ? 1 : 0) >= max_include_depth)
        VNT_THROW("Shader includes nested deeper than 32: " + name);

    std::string url;
    auto& manager = resource_manager::instance();
    // An absolute path is looked up without base URLs, under the file prefix that include_folder
    // removed.
    std::string text = absolute
                           ? manager.get_string_data_in({}, std::string(file_prefix) + path, &url, file_kind::shader)
                           : manager.get_string_data_in(args.base_urls, path, &url, file_kind::shader);
    if (cycle(url)) fail_cycle();

    chain.files.push_back({path, url});
    const bool was_file = chain.file_name_is_file;
    // An angle include leaves copy.file_name as it was, so the flag has to stay with it. Quoted
    // includes inside a library file thus resolve against the same folder as those of the file
    // that included it.
    chain.file_name_is_file = include.quoted ? true : was_file;
    // Passed as a C string, so a zero character in the file ends its text there. If the nested run
    // throws, the lines that restore the chain are skipped, which has no effect because the chain
    // ends with the preprocess_shader call.
    std::string result = run(text.c_str(), copy, chain);
    chain.file_name_is_file = was_file;
    chain.files.pop_back();
    return result;
}

std::string resolve_includes(std::string_view source, const shader_preprocess_settings& args, include_chain& chain) {
    if (!args.resolve_includes) return std::string(source);
    std::string out;
    out.reserve(source.size());
    std::size_t pos = 0;
    std::size_t n = 1;
    bool end = false;
    while (!end) {
        const std::string_view line = next_line(source, pos, end);
        const include_directive include = parse_include(line);
        // An include with empty quotes goes on to include_file, which refuses the empty name. One
        // with empty angle brackets is copied through as text.
        if (include.name.empty() && !include.quoted) {
            out.append(line);
            out += '\n';
        } else {
            out += "#line 0\n";
            out += include_file(include, args, chain);
            out += "\n#line ";
            out += std::to_string(n + 1);
            out += '\n';
        }
        ++n;
    }
    return out;
}

std::string run(const char* source, const shader_preprocess_settings& args, include_chain& chain) {
    VNT_CHECK(args.shader_syntax == shader_syntax_type::glsl);
    const std::string_view text(source);
    std::string result;
    result.reserve(text.size() + 128);
    static constexpr const char* versions[] = {"300 es", "410 core", "450"};
    // Also guards the index into the three names; a larger value writes no line. The version has
    // to come first because GLSL allows only comments and white space before it.
    if (args.version < 3) {
        result += "#version ";
        result += versions[args.version];
        result += '\n';
    }
    for (const auto& extension : args.extensions) result += "\n#extension " + extension + "\n";
    for (const auto& define : args.defines) result += "\n#define " + define + "\n";
    result += resolve_includes(text, args, chain);
    // Reached only after the includes are resolved, so an include error is reported in preference
    // to this one.
    if (args.unimplemented) VNT_THROW_LOGIC("Unimplemented");
    return result;
}

} // namespace

std::string preprocess_shader(const char* source, const shader_preprocess_settings& args) {
    include_chain chain;
    if (!args.file_name.empty()) {
        std::string name = args.file_name;
        if (name.rfind(file_prefix, 0) == 0) name.erase(0, file_prefix.size());
        // Normalized like the include paths, so that an include leading back to the top-level file
        // is recognised by name.
        name = normalized(utf8_to_path(name));
        if (is_absolute(name)) chain.top_folder = path_to_utf8(utf8_to_path(name).parent_path());
        chain.files.push_back({name, std::string()});
        chain.top_named = true;
    }
    return run(source, args, chain);
}

} // namespace vnt
