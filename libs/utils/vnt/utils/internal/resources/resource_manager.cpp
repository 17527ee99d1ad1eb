/*
 * Finds resources by name and returns their bytes. A name is joined to each base URL in turn, and
 * the first candidate that may be served and that a scheme handler finds wins. Lookups work on a
 * copy of the base list and hold the handler lock shared, while changes to the handlers take it
 * exclusively. Confined reads also require the result to lie inside a registered base other than
 * the root.
 */
#include "vnt/utils/resource_manager.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "vnt/utils/error.hpp"
#include "vnt/utils/internal/resources/handlers/local_file_handler.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/version.hpp"

namespace vnt {
namespace {

std::string temp_directory() { return path_to_utf8(std::filesystem::temp_directory_path()); }

std::string executable_directory() {
    // This link leads to the running program, so the result does not depend on the current folder.
    // remove_filename keeps the trailing slash.
    auto exe = std::filesystem::canonical("/proc/self/exe");
    if (exe.has_filename()) exe.remove_filename();
    return path_to_utf8(exe);
}

// The per-user data folder: $XDG_DATA_HOME, else $HOME/.local/share, plus "vantor_sdk"; empty
// when neither names an absolute folder.
std::string app_data_directory() {
    std::filesystem::path base;
    // A relative value is passed over, as its meaning would change with the current folder.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return {};
    }
    std::string folder = path_to_utf8(base) + "/vantor_sdk";
    // Does nothing when the folder exists and throws when it cannot be created, so a returned path
    // names a real folder.
    std::filesystem::create_directories(utf8_to_path(folder));
    return folder;
}

using location_fn = std::string (*)();
// Indexed by the value of standard_location_type, so the order here must follow that enum.
const location_fn location_table[] = {temp_directory, executable_directory, app_data_directory};

bool is_root(const Url::Url& base) { return base.host().empty() && base.path() == "/"; }

// Compares whole path components: "/fx/a" lies in "/fx", but "/fx2/a" does not, because a slash is
// added before the prefix test. The test is on text alone, so links and ".." must be resolved
// beforehand.
bool within(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return path.compare(0, prefix.size(), prefix) == 0;
}

// Whether the file that a lookup of `candidate` opens (the plain file, else its ".vbin" variant)
// lies inside `folder` once symbolic links are followed. True when neither exists: the lookup
// finds nothing there anyway.
bool really_within(const std::string& candidate, const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path target = utf8_to_path(candidate);
    if (!fs::exists(target, error)) {
        target = utf8_to_path(candidate + ".vbin");
        if (!fs::exists(target, error)) return true;
    }
    const fs::path real = fs::canonical(target, error);
    // A file that exists but cannot be resolved counts as outside, and so does any file when the
    // folder cannot be resolved.
    if (error) return false;
    const fs::path real_folder = fs::canonical(utf8_to_path(folder), error);
    if (error) return false;
    return within(path_to_utf8(real), path_to_utf8(real_folder));
}

// The name for messages, a NUL shown as "\0".
std::string printable(const std::string& name) {
    // A std::string can hold a NUL, but a "%s" in the log would end the text there.
    std::string text;
    for (char c : name) text += c == '\0' ? std::string("\\0") : std::string(1, c);
    return text;
}

} // namespace

// --- resource_cache -----------------------------------------------------------------------------

resource_cache::resource_cache(resource_manager& manager) : m_manager(manager) {}

resource_cache::~resource_cache() = default;

// Looks the name up twice, for the resource and for the absolute URL that serves as the key, and
// reads the file on each call. The cache owns the bytes behind the returned reference, which last
// until a later call replaces or evicts the entry.
const std::vector<uint8_t>& resource_cache::get_resource(const std::string& url) {
    auto file = m_manager.get_resource(url, true, true);
    std::string key = m_manager.get_absolute_url(url, true, true).str();
    return add_to_cache(key, file->read_all());
}

const std::vector<uint8_t>& resource_cache::add_to_cache(const std::string& key, std::vector<uint8_t> bytes) {
    // Over budget, entries are dropped from the container's front, not by last use, until the
    // total is at most eviction_factor of what it was. With a factor of 0.5, a total of 100 would
    // shrink to 50 or less. The new bytes are then stored whatever their size.
    if (bytes.size() + m_total > budget) {
        const auto target = static_cast<std::size_t>(static_cast<float>(m_total) * eviction_factor);
        while (m_total > target && !m_entries.empty()) {
            auto first = m_entries.begin();
            m_total -= first->second.size();
            m_entries.erase(first);
        }
    }
    // Replacing 30 bytes with 50 at a total of 100 gives 150 here and 120 after the correction. If
    // the eviction above already dropped the key, its size is gone from the total and try_emplace
    // inserts a new entry.
    m_total += bytes.size();
    auto [it, inserted] = m_entries.try_emplace(key);
    if (!inserted) m_total -= it->second.size(); // the replaced bytes no longer count
    it->second = std::move(bytes);
    return it->second;
}

// --- resource_manager ---------------------------------------------------------------------------

resource_manager::resource_manager()
    : logged_object("resource_manager"), m_default_handler(std::make_unique<no_file_handler>()), m_cache(*this) {
    const std::string created = "Resource manager created. SDK version: " + utils::get_vantor_sdk_version() +
                                ". Resources version: " + utils::get_vantor_sdk_resources_version();
    m_logger.info("%s", created.c_str());
    std::string tmp;
    // temp_directory_path throws when the folder does not exist. The path is only logged here, so
    // a failure must not stop the construction.
    try {
        tmp = temp_directory();
    } catch (const std::exception& e) {
        m_logger.error("exception: %s", e.what());
    }
    m_logger.info("_tmp: %s", tmp.c_str());
}

resource_manager::~resource_manager() = default;

std::string resource_manager::combine_urls(const std::string& base, const std::string& relative) {
    if (base.empty()) return relative;
    if (relative.empty()) return base;
    std::string left = base;
    if (left.back() == '/') left.pop_back();
    std::string_view right = relative;
    if (right.front() == '/') right.remove_prefix(1);
    return left + "/" + std::string(right);
}

Url::Url resource_manager::combine_urls(const Url::Url& base, const Url::Url& relative) {
    return Url::Url(combine_urls(base.str(), relative.str()));
}

Url::Url resource_manager::locate_directory(standard_location_type type) {
    const auto index = static_cast<std::size_t>(type);
    // A negative value turns into a huge index through the cast, so this one test covers both ends
    // of the table.
    VNT_CHECK(index < std::size(location_table));
    return Url::Url(location_table[index]());
}

void resource_manager::copy_file(const std::string& source, const std::string& destination) {
    const auto target = utf8_to_path(destination);
    // A bare file name has no parent folder, so there is nothing to create.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    std::ifstream in(utf8_to_path(source), std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (in) out << in.rdbuf();
}

Url::Url resource_manager::normalize_base_url(const std::string& url) {
    std::string text = url;
    if (text.size() > 1 && text.back() == '/' && text[text.size() - 2] != '/') text.pop_back();
    Url::Url parsed(text);
    parsed.abspath();
    return parsed;
}

void resource_manager::add_base_url(const std::string& url) {
    Url::Url normalized = normalize_base_url(url);
    if (normalized.scheme().empty()) {
        m_logger.warning("There is no scheme in URL: %s", url.c_str());
        VNT_THROW("There is no scheme in URL: " + url);
    }
    const std::string text = normalized.str();
    std::lock_guard lock(m_lock);
    m_logger.debug("added base url: %s", text.c_str());
    // Adding a known base again only raises its count. It keeps its place in the list, and with it
    // its rank in the search.
    for (auto& entry : m_base_urls) {
        if (entry.url.str() == text) {
            ++entry.count;
            return;
        }
    }
    m_base_urls.push_back({std::move(normalized), 1});
}

bool resource_manager::has_base_url(const std::string& url) {
    const std::string text = normalize_base_url(url).str();
    std::lock_guard lock(m_lock);
    for (const auto& entry : m_base_urls)
        if (entry.url.str() == text) return true;
    return false;
}

void resource_manager::remove_base_url(const std::string& url) {
    const std::string text = normalize_base_url(url).str();
    std::lock_guard lock(m_lock);
    for (auto it = m_base_urls.begin(); it != m_base_urls.end(); ++it) {
        if (it->url.str() == text) {
            // Each removal undoes one add: a base added twice drops to 1 first and is erased the
            // second time. The return must follow, since erasing invalidates the iterator.
            if (--it->count <= 0) m_base_urls.erase(it);
            return;
        }
    }
}

// Returns a copy, so that a search can touch the disk without holding m_lock and is not disturbed
// when another thread changes the list.
std::vector<resource_manager::base_url> resource_manager::base_urls_snapshot() {
    std::lock_guard lock(m_lock);
    return m_base_urls;
}

void resource_manager::add_url_scheme_handler(std::unique_ptr<url_scheme_handler> handler) {
    std::unique_lock lock(m_handlers_lock);
    m_handlers.push_back(std::move(handler));
}

void resource_manager::add_url_scheme_handler(const std::string& scheme) {
    // This is the one scheme that can be created by name; other handlers are passed in as objects.
    if (scheme == "file") {
        add_url_scheme_handler(std::make_unique<local_file_handler>());
        return;
    }
    m_logger.warning("URL scheme handler creation failed. Unknown scheme provided: %s", scheme.c_str());
}

void resource_manager::remove_url_scheme_handler(const std::string& scheme) {
    // select_handler returns references to the handlers, so erasing has to wait until lookups have
    // released their shared lock.
    std::unique_lock lock(m_handlers_lock);
    std::erase_if(m_handlers, [&](const auto& handler) { return handler->scheme() == scheme; });
}

Url::Url resource_manager::make_absolute_url(const std::string& base, const std::string& url) {
    const std::string generic = path_to_utf8(utf8_to_path(url));
    Url::Url base_url(base);
    Url::Url result(generic);
    if (result.scheme().empty()) result = combine_urls(base_url, result);
    result.abspath();
    return result;
}

bool resource_manager::may_serve(const Url::Url& base, const std::string& url, const Url::Url& candidate) const {
    const std::string generic = path_to_utf8(utf8_to_path(url));
    if (!Url::Url(generic).scheme().empty()) return true; // a full URL is taken as it is
    // Every absolute path lies within the root, so the test below would pass them all. Only names
    // written as absolute paths are taken here; a relative "a.png" is left to the other bases.
    if (is_root(base)) return !generic.empty() && generic.front() == '/';
    // Inside by name, and by the real path for local files: a link may not lead out of the base.
    if (within(candidate.path(), base.path()) &&
        (candidate.scheme() != "file" || really_within(candidate.path(), base.path())))
        return true;
    m_logger.warning("Resource name leaves its base folder %s: %s", base.str().c_str(), url.c_str());
    return false;
}

// The caller must hold m_handlers_lock, at least shared, for as long as it uses the returned
// reference. `out` is written only on a hit; a miss that does not throw leaves it untouched and
// returns the default handler.
url_scheme_handler& resource_manager::select_handler(const std::string& url, Url::Url& out, bool throw_if_missing,
                                                     bool log_if_missing, const std::vector<base_url>* first) {
    if (url.find('\0') != std::string::npos) {
        // The file system would read the name only up to the NUL: it is refused before any lookup.
        const std::string message = "Resource name holds a NUL character: \"" + printable(url) + "\"";
        m_logger.warning("%s", message.c_str());
        if (throw_if_missing) VNT_THROW(message);
        return *m_default_handler;
    }
    std::vector<base_url> bases;
    // The caller's own bases come before the registered ones, so a name present in both is taken
    // from the caller's.
    if (first) bases = *first;
    for (auto& entry : base_urls_snapshot()) bases.push_back(std::move(entry));
    // Candidates are formed only inside this loop, so with no base at all even a full URL is not
    // found.
    for (const auto& entry : bases) {
        const std::string base_text = entry.url.str();
        Url::Url candidate = make_absolute_url(base_text, url);
        if (!may_serve(entry.url, url, candidate)) continue;
        m_logger.debug("use_url: %s", candidate.str().c_str());

        // A known scheme without the resource moves on to the next base, while an unknown scheme
        // ends the whole search.
        bool scheme_known = false;
        for (const auto& handler : m_handlers) {
            if (handler->scheme() != candidate.scheme()) continue;
            scheme_known = true;
            if (handler->is_resource_exists(candidate)) {
                out = candidate;
                return *handler;
            }
        }
        if (!scheme_known) {
            std::string message =
                "There is no URL handler for scheme: \"" + candidate.scheme() + "\". Available schemes: ";
            for (std::size_t i = 0; i < m_handlers.size(); ++i) {
                if (i) message += ", ";
                message += m_handlers[i]->scheme();
            }
            if (log_if_missing) m_logger.error("%s", message.c_str());
            if (throw_if_missing) VNT_THROW(message);
            return *m_default_handler;
        }
    }

    std::string message = "Resource not found with specified URL: \"" + url + "\". Search locations: ";
    for (const auto& entry : bases) message += entry.url.str() + ", ";
    if (log_if_missing) m_logger.error("%s", message.c_str());
    if (throw_if_missing) VNT_THROW(message);
    return *m_default_handler;
}

Url::Url resource_manager::get_absolute_url(const std::string& url, bool throw_if_missing, bool log_if_missing) {
    Url::Url out;
    std::shared_lock handlers(m_handlers_lock);
    select_handler(url, out, throw_if_missing, log_if_missing);
    // Empty after a miss that did not throw; exists() and get_resource() test the path for this.
    return out;
}

Url::Url resource_manager::get_confined_url(const std::string& name) {
    Url::Url base;
    return confined_url(name, base);
}

Url::Url resource_manager::confined_url(const std::string& name, Url::Url& base_out) {
    // An ordinary lookup runs first and its result is checked afterwards. A full URL, which
    // may_serve lets through unchecked, must therefore still lie in a registered base.
    const Url::Url found = get_absolute_url(name, true, true);
    for (const auto& entry : base_urls_snapshot()) {
        const Url::Url& base = entry.url;
        // Everything lies inside a root base, so matching one would confine nothing.
        if (is_root(base) || base.scheme() != found.scheme() || base.host() != found.host()) continue;
        if (!within(found.path(), base.path())) continue;
        if (found.scheme() == "file" && !really_within(found.path(), base.path())) continue;
        // The matching base is handed back so that the reader can confine the open to the same
        // folder.
        base_out = base;
        return found;
    }
    const std::string message = "Resource outside the effect and engine folders: " + printable(name);
    m_logger.error("%s", message.c_str());
    VNT_THROW(message);
}

std::vector<uint8_t> resource_manager::get_confined_data(const std::string& name, file_kind kind) {
    Url::Url base;
    const Url::Url found = confined_url(name, base);
    read_bounds bounds{kind, {}};
    // The folder travels with the read, and an encrypted resource passes it on to the file it
    // wraps. Other schemes have no local folder to walk from, so it stays empty for them.
    if (found.scheme() == "file") bounds.folder = base.path();
    return get_resource(found.str(), true, true)->read_all(bounds);
}

bool resource_manager::exists(const std::string& url) { return !get_absolute_url(url, false, false).path().empty(); }

std::shared_ptr<resource> resource_manager::get_resource(const std::string& url, bool throw_if_missing,
                                                         bool log_if_missing) {
    // Settles a miss that should not throw, because the lookup below throws on any miss. It must
    // run before the lock is taken, since get_absolute_url takes the same lock itself.
    if (!throw_if_missing && get_absolute_url(url, false, log_if_missing).path().empty()) return {};
    Url::Url out;
    std::shared_lock handlers(m_handlers_lock);
    auto& handler = select_handler(url, out, true, true);
    return handler.get_resource(out);
}

std::vector<uint8_t> resource_manager::get_data(const std::string& url, file_kind kind) {
    return get_resource(url, true, true)->read_all(read_bounds{kind, {}});
}

// The descriptor stays open and remains the caller's. It must be seekable, since the size comes
// from seeking to the end; a pipe fails at once. Reading starts at the beginning whatever the
// position was, and leaves it after the last byte read.
std::vector<uint8_t> resource_manager::get_data(int fd) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0)
        VNT_THROW(std::string("error occured while end seeking on texture file by descriptor: ") +
                  std::strerror(errno));
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    if (::lseek(fd, 0, SEEK_SET) < 0)
        VNT_THROW(std::string("error occured while beg seeking on texture file by descriptor: ") +
                  std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        // A signal interrupted the call before any byte was read, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            VNT_THROW(std::string("error occured while reading texture file by descriptor: ") + std::strerror(errno));
        // Without this case a file that became shorter would keep the loop running for good.
        if (n == 0)
            VNT_THROW(
                "error occured while reading texture file by descriptor: the file ended before its size was read");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::string resource_manager::get_string_data(const std::string& url, file_kind kind) {
    const auto bytes = get_data(url, kind);
    return std::string(bytes.begin(), bytes.end());
}

std::string resource_manager::get_string_data(const std::string& url, std::string_view fallback, file_kind kind) {
    // The fallback replaces only a resource that is not found; one that is found but cannot be
    // read still throws.
    if (get_absolute_url(url, false, false).path().empty()) return std::string(fallback);
    return get_string_data(url, kind);
}

std::string resource_manager::get_shader(const std::string& url) { return get_string_data(url, file_kind::shader); }

std::string resource_manager::get_string_data_in(const std::vector<std::string>& first_base_urls,
                                                 const std::string& url, std::string* resolved_url, file_kind kind) {
    // These bases serve this one call and are never registered. They are normalised like
    // registered ones, and one without a scheme is refused.
    std::vector<base_url> first;
    first.reserve(first_base_urls.size());
    for (const auto& text : first_base_urls) {
        Url::Url normalized = normalize_base_url(text);
        if (normalized.scheme().empty()) VNT_THROW("There is no scheme in URL: " + text);
        first.push_back({std::move(normalized), 1});
    }
    Url::Url out;
    std::shared_ptr<resource> file;
    {
        // The lock covers choosing the handler and making the resource. The read comes after its
        // release, so a long read does not hold back a change of handlers.
        std::shared_lock handlers(m_handlers_lock);
        auto& handler = select_handler(url, out, true, true, &first);
        file = handler.get_resource(out);
    }
    // Set before the read, so it is filled even if the read throws. It names the plain file even
    // when the encrypted variant is the one being read.
    if (resolved_url) *resolved_url = out.str();
    const auto bytes = file->read_all(read_bounds{kind, {}});
    return std::string(bytes.begin(), bytes.end());
}

} // namespace vnt
