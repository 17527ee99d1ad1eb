// Parses arbitrary text as a URL and checks the properties resource lookups rely on: parsing
// either succeeds or throws UrlParseException, the text form parses back to the same parts, and
// normalisation is idempotent and leaves no ".", ".." or empty segment behind.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vnt/utils/internal/resources/url.hpp"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

bool clean(const std::string& path) {
    std::size_t start = 0;
    const std::size_t end_at = path.size() - (path.size() > 1 && path.back() == '/' ? 1 : 0);
    if (!path.empty() && path[0] == '/') start = 1;
    while (start < end_at) {
        auto end = path.find('/', start);
        if (end == std::string::npos || end > end_at) end = end_at;
        const std::string segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Url::Url url;
    try {
        url = Url::Url(text);
    } catch (const Url::UrlParseException&) {
        return 0;
    }
    // The text form parses back to the same URL.
    const std::string form = url.str();
    Url::Url again(form);
    check(again.str() == form);
    check(again.scheme() == url.scheme());
    check(again.path() == url.path());

    Url::Url normal = url;
    normal.abspath();
    check(clean(normal.path()));
    const std::string once = normal.path();
    normal.abspath();
    check(normal.path() == once);
    return 0;
}
