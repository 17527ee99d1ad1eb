#pragma once
// Capabilities of the current GL context, read once per process by the first `instance()` call
// (which must run on a thread with a current context, after vnt::gl::load_functions), and the
// GL error check that turns pending GL errors into warnings under the tag "OpenGL".
#include <cstdint>
#include <utility>

#include "vnt/utils/logged_object.hpp"
#include "vnt/utils/singleton.hpp"

namespace vnt::gl {

class context_info : public logged_object, public singleton<context_info> {
public:
    struct caps_t {
        std::int32_t max_texture_size = 1024;
        bool rgba16f_available = false;
    };
    struct quirks_t {
        // No quirk is known on this platform.
        std::uint32_t flags = 0;
    };

    ~context_info() override;

    // Reads glGetError until it reports no error and logs the warning
    // "glGetError: <name> | <text> (<line>)" for each error code.
    static void check_error(const char* text, int line);

    const caps_t& caps() const { return m_caps; }
    const quirks_t& quirks() const { return m_quirks; }
    // (major, minor)
    const std::pair<std::int32_t, std::int32_t>& version() const { return m_version; }

private:
    friend class singleton<context_info>;
    context_info();

    void on_error(unsigned int code, const char* text, int line) const;
    static const char* error_code_to_string(unsigned int code);
    static bool is_rgba16f_available();

    caps_t m_caps;
    quirks_t m_quirks;
    std::pair<std::int32_t, std::int32_t> m_version{0, 0};
};

} // namespace vnt::gl
