/*
 * Cuts a URL string into its parts and joins them back into text. The constructor takes pieces off
 * one working string in a fixed order: fragment, scheme, authority, query, parameters, and what is
 * left is the path. Each cut relies on the earlier ones having removed text that could hold its
 * delimiter. Flags record which delimiters were present, so str() can write back an empty query
 * such as "a?".
 */
#include "vnt/utils/internal/resources/url.hpp"

#include <algorithm>
#include <vector>

namespace Url {
namespace {

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty string as well, so callers test for emptiness themselves.
bool all_digits(const std::string& s) { return std::all_of(s.begin(), s.end(), is_digit); }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

int parse_port(const std::string& text, const std::string& url) {
    if (text.empty()) return 0;
    // The five-character limit keeps std::stoi within int; "99999" gets past it and is refused by
    // the range check below. Leading zeros count, so "000080" is refused.
    if (text.size() > 5 || !all_digits(text)) throw UrlParseException("Invalid port in URL: " + url);
    int port = std::stoi(text);
    if (port > 65535) throw UrlParseException("Invalid port in URL: " + url);
    return port;
}

} // namespace

Url::Url(const std::string& text) {
    std::string rest = text;

    // The fragment goes first, so that a ':', '/' or '?' inside it is not taken for a delimiter.
    if (auto hash = rest.find('#'); hash != std::string::npos) {
        m_fragment = rest.substr(hash + 1);
        m_has_fragment = true;
        rest.erase(hash);
    }

    if (auto colon = rest.find(':'); colon != std::string::npos && colon > 0) {
        std::string candidate = rest.substr(0, colon);
        std::string after = rest.substr(colon + 1);
        // "localhost:8080" gets no scheme because only digits follow the colon, but
        // "localhost:8080/x" gets the scheme "localhost". "file:" with nothing after it still
        // counts as a scheme.
        if (std::all_of(candidate.begin(), candidate.end(), is_scheme_char) && (after.empty() || !all_digits(after))) {
            m_scheme = lower(candidate);
            rest = after;
        }
    }

    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        m_has_authority = true;
        auto end = rest.find_first_of("/?", 2);
        // For "//host:80/a" the search stops at index 9, so 7 characters from index 2 give
        // "host:80" and rest becomes "/a".
        std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        rest = end == std::string::npos ? std::string() : rest.substr(end);

        // The last '@' separates, so "u@v@h" has user information "u@v" and host "h".
        if (auto at = authority.rfind('@'); at != std::string::npos) {
            m_userinfo = authority.substr(0, at);
            authority.erase(0, at + 1);
        }
        std::string port_text;
        // A bracketed host such as "[::1]:80" contains colons, so the port is looked for only
        // after the ']'. The host keeps its brackets.
        if (!authority.empty() && authority[0] == '[') {
            auto close = authority.find(']');
            if (close == std::string::npos) throw UrlParseException("Invalid host in URL: " + text);
            std::string after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') throw UrlParseException("Invalid host in URL: " + text);
                port_text = after.substr(1);
                m_has_port = true;
            }
            m_host = authority.substr(0, close + 1);
        } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
            m_host = authority.substr(0, colon);
            port_text = authority.substr(colon + 1);
            m_has_port = true;
        } else {
            m_host = authority;
        }
        m_port = parse_port(port_text, text);
        m_port_text = port_text;
    }

    if (auto question = rest.find('?'); question != std::string::npos) {
        m_query = rest.substr(question + 1);
        m_has_query = true;
        rest.erase(question);
    }

    auto last_slash = rest.rfind('/');
    // Only a ';' in the last path segment starts the parameters: "a;x/b;y" gives path "a;x/b" and
    // parameters "y".
    if (auto semicolon = rest.find(';', last_slash == std::string::npos ? 0 : last_slash);
        semicolon != std::string::npos) {
        m_params = rest.substr(semicolon + 1);
        m_has_params = true;
        rest.erase(semicolon);
    }

    m_path = rest;
    // "file:///C:/res" names the Windows path C:/res, not "/C:/res".
    if (m_scheme == "file" && m_path.size() >= 3 && m_path[0] == '/' && is_letter(m_path[1]) && m_path[2] == ':')
        m_path.erase(0, 1);
}

Url& Url::setPath(const std::string& path) {
    m_path = path;
    return *this;
}

Url& Url::abspath() {
    if (m_path.empty()) return *this;
    const bool leading = m_path.front() == '/';
    std::vector<std::string> segments;
    std::string last;
    std::size_t start = 0;
    // The bound is inclusive so that a path ending in '/' yields a final empty segment, which sets
    // trailing. "/a/./b/../c/" leaves the segments a and c and becomes "/a/c/".
    while (start <= m_path.size()) {
        auto end = m_path.find('/', start);
        if (end == std::string::npos) end = m_path.size();
        std::string segment = m_path.substr(start, end - start);
        last = segment;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(std::move(segment));
        }
        start = end + 1;
    }
    const bool trailing = last.empty() || last == "." || last == "..";

    std::string result = leading ? "/" : "";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) result += '/';
        result += segments[i];
    }
    // With no segments left nothing is added: "a/.." becomes empty and "/.." becomes "/".
    if (trailing && !segments.empty()) result += '/';
    m_path = result;
    return *this;
}

std::string Url::str() const {
    std::string out;
    if (!m_scheme.empty()) out += m_scheme + ":";
    if (m_has_authority) {
        out += "//";
        if (!m_userinfo.empty()) out += m_userinfo + "@";
        out += m_host;
        if (m_has_port) out += ":" + m_port_text;
        // Keeps host and path apart, and restores the slash the constructor removed before a drive
        // letter.
        if (!m_path.empty() && m_path.front() != '/') out += '/';
    }
    out += m_path;
    if (m_has_params) out += ";" + m_params;
    if (m_has_query) out += "?" + m_query;
    if (m_has_fragment) out += "#" + m_fragment;
    return out;
}

} // namespace Url
