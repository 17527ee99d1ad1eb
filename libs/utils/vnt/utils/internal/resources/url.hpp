#pragma once
// A parsed URL: scheme, user information, host, port, path, parameters, query and fragment.
// Only what resource lookups need: no escaping, no relative-reference resolution.
//   "file:///home/u/a.png"  scheme "file", path "/home/u/a.png"
//   "file:///C:/res/a.png"  scheme "file", path "C:/res/a.png" (names written on Windows)
//   "res/a.png"             no scheme, path "res/a.png"
// The scheme is the text before the first ':' when it is made of letters, digits, '+', '-' and '.'
// and what follows is not all digits ("localhost:8080" has none); it is lower-cased.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <stdexcept>
#include <string>

namespace Url {

class UrlParseException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class Url {
public:
    Url() = default;
    // Throws UrlParseException for a port that is not a number from 0 to 65535.
    Url(const std::string& text);

    const std::string& scheme() const { return m_scheme; }
    const std::string& userinfo() const { return m_userinfo; }
    const std::string& host() const { return m_host; }
    int port() const { return m_port; }
    const std::string& path() const { return m_path; }
    const std::string& params() const { return m_params; }
    const std::string& query() const { return m_query; }
    const std::string& fragment() const { return m_fragment; }

    Url& setPath(const std::string& path);

    // Normalises the path: drops "." and empty segments, lets ".." drop the segment before it
    // (never more than there is), keeps a leading '/' and keeps a trailing '/' when the path ended
    // in '/', "." or "..".
    Url& abspath();

    // The text form; file URLs with a drive letter come back as "file:///C:/...".
    std::string str() const;

    bool operator==(const Url& other) const { return str() == other.str(); }

private:
    std::string m_scheme;
    std::string m_userinfo;
    std::string m_host;
    int m_port = 0;
    std::string m_port_text; // as written, so the text form gives back what was parsed
    bool m_has_port = false;
    bool m_has_params = false;
    bool m_has_query = false;
    bool m_has_fragment = false;
    std::string m_path;
    std::string m_params;
    std::string m_query;
    std::string m_fragment;
    bool m_has_authority = false;
};

} // namespace Url
