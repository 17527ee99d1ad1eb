// Effect modules: names resolved only inside the module root, each file run once as the strict
// body of a function of `exports`, `module` and `require`, its exports cached by URL.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "vnt/js_engine/js_engine_impl/jsc_engine_impl.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::js {

using detail::access;
using detail::js_string;
namespace fs = std::filesystem;

namespace {

// JavaScriptCore compiles a function body two lines below the line it is told: reports of module
// files are moved back by this much.
constexpr long module_line_offset = 2;

const std::string file_scheme = "file://";

bool has_scheme(const std::string& name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name) {
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

std::string strip_file_scheme(const std::string& url) {
    return url.rfind(file_scheme, 0) == 0 ? url.substr(file_scheme.size()) : url;
}

std::string to_file_url(const fs::path& path) { return file_scheme + path_to_utf8(path); }

fs::path normal(const fs::path& path) {
    fs::path out = path.lexically_normal();
    if (out.has_relative_path() && out.filename().empty()) out = out.parent_path(); // "a/b/" -> "a/b"
    return out;
}

bool lexically_within(const fs::path& path, const fs::path& root) {
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// Whether the file a lookup of `candidate` reads (the plain file, else its ".vbin" variant) lies
// inside the root once symbolic links are followed.
bool really_within(const fs::path& candidate, const fs::path& root) {
    std::error_code error;
    fs::path target = candidate;
    if (!fs::exists(target, error)) target = fs::path(candidate.string() + ".vbin");
    const fs::path real = fs::canonical(target, error);
    if (error) return false;
    const fs::path real_root = fs::canonical(root, error);
    if (error) return false;
    return lexically_within(real, real_root);
}

// Whether a line of the text begins with an `import` or `export` statement.
bool has_es_module_syntax(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::size_t i = pos;
        while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        for (const char* keyword : {"import", "export"}) {
            const std::size_t n = std::char_traits<char>::length(keyword);
            if (text.compare(i, n, keyword) != 0 || i + n >= end) continue;
            const char next = text[i + n];
            if (std::isspace(static_cast<unsigned char>(next)) || next == '{' || next == '*' || next == '"' ||
                next == '\'')
                return true;
        }
        pos = end + 1;
    }
    return false;
}

[[noreturn]] void refuse(const std::string& why, const std::string& name) {
    VNT_THROW_LOGIC("Module name refused (" + why + "): " + name);
}

} // namespace

void context::set_module_root(const std::string& folder) {
    std::lock_guard lock(m_entry_mutex);
    m_module_root = folder.empty() ? std::string() : path_to_utf8(normal(utf8_to_path(strip_file_scheme(folder))));
}

void context::set_require_handler(require_handler handler) {
    std::lock_guard lock(m_entry_mutex);
    m_require = std::move(handler);
}

std::pair<bool, std::string> context::resolve_module(const std::string& name) { return resolve_module_from({}, name); }

std::pair<bool, std::string> context::resolve_module_from(const std::string& folder, const std::string& name) {
    std::lock_guard lock(m_entry_mutex);
    if (m_module_root.empty()) refuse("no effect folder", name);
    if (name.empty() || name.find('\0') != std::string::npos) refuse("empty or holding a NUL", name);
    if (name.front() == '/' || name.front() == '\\' || has_scheme(name)) refuse("absolute name or URL", name);
    const fs::path root = utf8_to_path(m_module_root);
    fs::path base = root;
    if (!folder.empty())
        base = utf8_to_path(folder);
    else if (!m_module_directories.empty())
        base = utf8_to_path(strip_file_scheme(m_module_directories.back()));
    const fs::path relative = utf8_to_path(name);

    std::vector<fs::path> candidates{normal(base / relative)};
    if (normal(root / relative) != candidates.front()) candidates.push_back(normal(root / relative));
    fs::path found;
    for (const auto& candidate : candidates) {
        if (!lexically_within(candidate, root)) refuse("outside the effect folder", name);
        if (!resource_manager::instance().exists(to_file_url(candidate))) continue;
        if (!really_within(candidate, root)) refuse("outside the effect folder", name);
        found = candidate;
        break;
    }
    if (found.empty()) VNT_THROW_LOGIC("Module not found: " + name);

    const std::string url = to_file_url(found);
    if (std::find(m_modules.begin(), m_modules.end(), url) == m_modules.end()) m_modules.push_back(url);
    const std::string directory = to_file_url(found.parent_path());
    if (std::find(m_module_directories.begin(), m_module_directories.end(), directory) != m_module_directories.end())
        return {false, url};
    m_module_directories.push_back(directory);
    return {true, url};
}

void context::pop_module_directory() {
    std::lock_guard lock(m_entry_mutex);
    if (!m_module_directories.empty()) m_module_directories.pop_back();
}

void context::add_base_url(const std::string& url) {
    resource_manager::instance().add_base_url(url);
    std::lock_guard lock(m_entry_mutex);
    m_base_urls.push_back(url);
}

value context::load_module(const std::string& url) {
    entry hold(*this);
    m_ran_script = true;
    if (m_stopped) return value::make_exception(*this, nullptr);
    if (auto it = m_module_cache.find(url); it != m_module_cache.end()) {
        if (!it->second.loading) return *it->second.exports;
        // A cyclic load: the exports as they stand.
        return it->second.exports->as_object().get_property("exports");
    }
    const std::string path = strip_file_scheme(url);
    const std::string text = resource_manager::instance().get_string_data(url, file_kind::script);
    const std::string folder = path_to_utf8(utf8_to_path(path).parent_path());
    m_module_sources.insert(url);

    js_string parameters[3] = {js_string("exports"), js_string("module"), js_string("require")};
    JSStringRef parameter_names[3] = {parameters[0].get(), parameters[1].get(), parameters[2].get()};
    js_string body("\"use strict\";" + text + "\n;return exports;");
    js_string source_url(url);
    JSValueRef thrown = nullptr;
    JSObjectRef function =
        JSObjectMakeFunction(m_ctx, nullptr, 3, parameter_names, body.get(), source_url.get(), 1, &thrown);
    if (m_stopped) {
        note_stopped();
        return value::make_exception(*this, nullptr);
    }
    if (!function || thrown) {
        if (!thrown) thrown = detail::make_error(m_ctx, "Cannot compile " + path);
        if (JSValueIsObject(m_ctx, thrown)) {
            JSObjectRef error = const_cast<JSObjectRef>(thrown);
            js_string name_key("name");
            JSValueRef name = JSObjectGetProperty(m_ctx, error, name_key.get(), nullptr);
            if (name && detail::bounded_text(m_ctx, name, 64) == "SyntaxError") {
                if (has_es_module_syntax(text)) {
                    thrown = detail::make_error(m_ctx, "ES module syntax is not supported in " + path +
                                                           "; use require() and exports");
                } else {
                    // Rethrown from "require", the error gets the requirer's stack: its message
                    // names the file and line it is about.
                    js_string line_key("line");
                    js_string message_key("message");
                    JSValueRef line = JSObjectGetProperty(m_ctx, error, line_key.get(), nullptr);
                    JSValueRef message = JSObjectGetProperty(m_ctx, error, message_key.get(), nullptr);
                    const double number =
                        line && JSValueIsNumber(m_ctx, line) ? JSValueToNumber(m_ctx, line, nullptr) : 0;
                    const std::string where = correct_module_lines(
                        url + ":" + std::to_string(static_cast<long>(std::isfinite(number) ? number : 0)));
                    js_string text_with_place(detail::bounded_text(m_ctx, message, detail::log_record_size) + " (" +
                                              where + ")");
                    JSObjectSetProperty(m_ctx, error, message_key.get(),
                                        JSValueMakeString(m_ctx, text_with_place.get()), kJSPropertyAttributeDontEnum,
                                        nullptr);
                }
            }
        }
        return value::make_exception(*this, thrown);
    }
    const value function_value = access::owned(*this, function);

    object exports(*this);
    object module(*this);
    module.set_property("exports", exports.to_value());
    auto* holder = new detail::function_holder(
        this, [folder](context& ctx, const object&, object&, const std::vector<value>& args) -> value {
            return ctx.m_require ? ctx.m_require(ctx, folder, args) : value(ctx);
        });
    const value require = access::owned(*this, make_callable(nullptr, holder));
    m_module_cache[url] = {std::make_shared<value>(module.to_value()), true};

    JSValueRef arguments[3] = {access::raw(exports), access::raw(module), access::raw(require)};
    thrown = nullptr;
    JSValueRef returned = JSObjectCallAsFunction(m_ctx, function, access::raw(exports), 3, arguments, &thrown);
    if (m_stopped || thrown) {
        m_module_cache.erase(url);
        if (m_stopped) {
            note_stopped();
            return value::make_exception(*this, nullptr);
        }
        return value::make_exception(*this, thrown);
    }
    const value returned_value = access::owned(*this, returned);
    js_string exports_key("exports");
    JSValueRef final_exports = JSObjectGetProperty(m_ctx, access::raw(module), exports_key.get(), &thrown);
    if (m_stopped || thrown || !final_exports) {
        m_module_cache.erase(url);
        return value::make_exception(*this, m_stopped ? nullptr : thrown);
    }
    // `module.exports` when it was replaced, else the final `exports`.
    value result = access::owned(*this, final_exports);
    if (result == exports.to_value() && returned_value.type() != val_type::undefined) result = returned_value;
    m_module_cache[url] = {std::make_shared<value>(result), false};
    return result;
}

std::string context::correct_module_lines(std::string text) const {
    for (const auto& url : m_module_sources) {
        const std::string marker = url + ":";
        std::size_t pos = 0;
        while ((pos = text.find(marker, pos)) != std::string::npos) {
            const std::size_t start = pos + marker.size();
            std::size_t end = start;
            while (end < text.size() && end - start < 9 && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            if (end == start) {
                pos = start;
                continue;
            }
            const long line = std::max(1L, std::stol(text.substr(start, end - start)) - module_line_offset);
            const std::string replacement = std::to_string(line);
            text.replace(start, end - start, replacement);
            pos = start + replacement.size();
        }
    }
    return text;
}

} // namespace vnt::js
