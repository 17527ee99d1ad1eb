#pragma once
// One HTTP(S) GET with libcurl into memory, for the update feed and the background picture.
#include <atomic>
#include <cstddef>
#include <string>

namespace glimmerly {

struct fetch_request {
    std::string url;
    std::string ca_file;     // certificate bundle; empty: libcurl's own
    bool https_only = false; // refuse every other scheme, also on redirects
    bool follow_redirects = false;
    bool fail_on_http_error = false;           // a status of 400 or more is a failure
    long connect_timeout_seconds = 0;          // 0: none
    long timeout_seconds = 0;                  // the whole transfer; 0: none
    std::size_t max_bytes = 0;                 // a larger body fails the transfer; 0: no limit
    const std::atomic<bool>* cancel = nullptr; // set: the transfer stops soon
};

struct fetch_result {
    bool ok = false;
    bool handle_failed = false; // libcurl could not create a handle
    std::string error;          // libcurl's text for the failure
    std::string body;           // whatever arrived
};

// Initialises and releases libcurl's global state around the transfer (reference counted, so
// transfers on several threads are fine).
fetch_result fetchUrl(const fetch_request& request);

// "<executable folder>/cacert.pem" when that file exists, else empty (libcurl's own bundle).
std::string certificateBundle();

} // namespace glimmerly
