/*
 * Runs one blocking libcurl GET. fetchUrl translates the request into curl options and hands both
 * callbacks a transfer on its own stack, through which appendBlock collects the body and progress
 * reads the cancel flag; either one can end the transfer early.
 */
#include "glimmerly/services/web_fetch.hpp"

#include "glimmerly/services/app_folders.hpp"

#include <curl/curl.h>

#include <filesystem>

namespace glimmerly {

namespace {
struct transfer {
    const fetch_request* request;
    std::string body;
    bool too_large = false;
};

size_t appendBlock(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    size_t bytes = size * count;
    // Tested before appending, so the body never grows past the limit: with 100 bytes allowed and
    // 90 held, a block of 10 fits and one of 11 fails.
    if (t->request->max_bytes && t->body.size() + bytes > t->request->max_bytes) {
        t->too_large = true;
        return 0; // ends the transfer with a write error
    }
    t->body.append(data, bytes);
    return bytes;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<transfer*>(user);
    // A value other than 0 makes libcurl abort the transfer.
    return t->request->cancel && t->request->cancel->load() ? 1 : 0;
}
} // namespace

std::string certificateBundle() {
    std::string bundle = getExecutableDirectory() + "/cacert.pem";
    std::error_code ec;
    // The error_code overload keeps a lookup failure from throwing; it counts as no file.
    return std::filesystem::is_regular_file(bundle, ec) ? bundle : std::string();
}

fetch_result fetchUrl(const fetch_request& request) {
    fetch_result result;
    curl_global_init(CURL_GLOBAL_ALL);
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.handle_failed = true;
        result.error = curl_easy_strerror(CURLE_FAILED_INIT);
        curl_global_cleanup();
        return result;
    }
    transfer t{&request, {}, false};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    if (request.https_only) {
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    if (request.follow_redirects) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    }
    if (request.fail_on_http_error) curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    if (request.connect_timeout_seconds)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
    if (request.timeout_seconds) curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeout_seconds);
    // Keeps libcurl from using signals for its timeouts, which matters because transfers also run
    // on threads other than the main one.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBlock);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    if (request.cancel) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        // libcurl calls the progress function only once this is switched off.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    CURLcode code = curl_easy_perform(curl);
    result.ok = code == CURLE_OK;
    // The refusal in appendBlock arrives here as a plain write error, so the flag supplies the
    // real reason.
    if (!result.ok) result.error = t.too_large ? "the answer is too large" : curl_easy_strerror(code);
    result.body = std::move(t.body);
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    return result;
}

} // namespace glimmerly
