#pragma once
// The engine's single finder of resource files. A name is resolved against an ordered list of base
// URLs ("file:///", the host's resource folders, the configured folders, the current effect
// folder); the first base URL under which the file (or its ".vbin" variant) exists wins.
//
// Names that come from effect content cannot leave the resource roots: after normalisation a
// relative name must stay inside the base folder it was combined with, and the root base
// "file:///" serves only names that are already absolute. A name with a scheme is used as it is.
// get_confined_url keeps such names of effects inside the base folders as well.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vnt/utils/internal/resources/handlers/url_scheme_handler.hpp"
#include "vnt/utils/internal/resources/resource_io/resource.hpp"
#include "vnt/utils/internal/resources/url.hpp"
#include "vnt/utils/logged_object.hpp"
#include "vnt/utils/scoped_singleton.hpp"

namespace vnt {

enum class standard_location_type : int32_t {
    temp_directory = 0,
    executable_directory = 1,
    app_data_directory = 2,
};

class resource_manager;

// A size-bounded store of resource bytes keyed by resolved URL. Used from one thread at a time.
class resource_cache {
public:
    static constexpr std::size_t budget = 0x200000;
    static constexpr float eviction_factor = 0.66f;

    explicit resource_cache(resource_manager& manager);
    ~resource_cache();

    // Reads the resource again and stores its bytes; the reference stays valid until that entry is
    // replaced or evicted.
    const std::vector<uint8_t>& get_resource(const std::string& url);

    std::size_t total_size() const { return m_total; }
    std::size_t entry_count() const { return m_entries.size(); }

private:
    const std::vector<uint8_t>& add_to_cache(const std::string& key, std::vector<uint8_t> bytes);

    std::unordered_map<std::string, std::vector<uint8_t>> m_entries;
    resource_manager& m_manager;
    std::size_t m_total = 0;
};

class resource_manager : public logged_object, public scoped_singleton<resource_manager> {
public:
    struct base_url {
        Url::Url url;
        int32_t count = 1;
    };

    resource_manager();
    ~resource_manager() override;

    // "a/" + "/b" -> "a/b": one trailing '/' of the base and one leading '/' of the relative part go.
    static std::string combine_urls(const std::string& base, const std::string& relative);
    static Url::Url combine_urls(const Url::Url& base, const Url::Url& relative);
    static Url::Url locate_directory(standard_location_type type);
    // Copies a file (paths, not URLs), creating the destination's folders.
    static void copy_file(const std::string& source, const std::string& destination);

    // Base URLs are counted: each add needs a remove. Adding a URL without a scheme throws.
    void add_base_url(const std::string& url);
    bool has_base_url(const std::string& url);
    void remove_base_url(const std::string& url);

    void add_url_scheme_handler(std::unique_ptr<url_scheme_handler> handler);
    // Only "file" is known; any other name logs a warning and adds nothing.
    void add_url_scheme_handler(const std::string& scheme);
    void remove_url_scheme_handler(const std::string& scheme);

    // The resolved URL, or an empty URL (empty path) when nothing exists and nothing was thrown.
    Url::Url get_absolute_url(const std::string& url, bool throw_if_missing, bool log_if_missing);
    bool exists(const std::string& url);
    // Empty when missing and `throw_if_missing` is false.
    std::shared_ptr<resource> get_resource(const std::string& url, bool throw_if_missing, bool log_if_missing);
    // The bytes of a regular file within its kind's size limit (vnt::engine_limits); a larger file,
    // or a FIFO, device or socket, is refused before it is read.
    std::vector<uint8_t> get_data(const std::string& url, file_kind kind = file_kind::other);
    // The whole content of an open descriptor, from its start; the descriptor stays open.
    std::vector<uint8_t> get_data(int fd);
    std::string get_string_data(const std::string& url, file_kind kind = file_kind::other);
    std::string get_string_data(const std::string& url, std::string_view fallback, file_kind kind = file_kind::other);
    std::string get_shader(const std::string& url);
    // The text of `url` looked up under `first_base_urls` (in order) before the manager's own base
    // URLs, with the same containment rule; the manager's list is not changed, so other threads'
    // lookups never see these URLs. `resolved_url`, when given, receives the URL that was read. A base
    // URL without a scheme, and a missing resource, throw as get_string_data does.
    std::string get_string_data_in(const std::vector<std::string>& first_base_urls, const std::string& url,
                                   std::string* resolved_url = nullptr, file_kind kind = file_kind::other);

    // The lookup for names that come from an effect (textures, fonts, resources, backgrounds): found
    // as get_absolute_url finds them (both flags set), and then served only from inside a base
    // folder other than the root base "file:///", so an absolute name or a full URL cannot reach
    // outside the effect and engine folders. Throws the lookup's errors, or std::runtime_error
    // "Resource outside the effect and engine folders: <name>". Any thread.
    Url::Url get_confined_url(const std::string& name);
    // The bytes of the resource get_confined_url finds, as get_data reads them; a local file is
    // opened by walking from its base folder's descriptor without following links, so a link
    // swapped in after the check is refused.
    std::vector<uint8_t> get_confined_data(const std::string& name, file_kind kind = file_kind::other);

    resource_cache& cache() { return m_cache; }

private:
    static Url::Url normalize_base_url(const std::string& url);
    // get_confined_url, with the base folder it was found in.
    Url::Url confined_url(const std::string& name, Url::Url& base);
    static Url::Url make_absolute_url(const std::string& base, const std::string& url);
    // Also false for a candidate that a relative name must not reach from this base.
    bool may_serve(const Url::Url& base, const std::string& url, const Url::Url& candidate) const;
    // Callers hold m_handlers_lock (shared) while they use the returned handler.
    // `first`, when given, is tried before the manager's own base URLs.
    url_scheme_handler& select_handler(const std::string& url, Url::Url& out, bool throw_if_missing,
                                       bool log_if_missing, const std::vector<base_url>* first = nullptr);
    std::vector<base_url> base_urls_snapshot();

    std::unique_ptr<url_scheme_handler> m_default_handler;
    std::vector<std::unique_ptr<url_scheme_handler>> m_handlers;
    std::vector<base_url> m_base_urls;
    resource_cache m_cache;
    std::mutex m_lock;                 // the base URLs
    std::shared_mutex m_handlers_lock; // the handlers, shared while a lookup uses them
};

} // namespace vnt
