/*
 * Checks an appcast feed on a background thread and reports a version higher than the running one.
 * The setters store values under m_mutex; the two start calls set a flag, wake the thread and
 * create it if needed. run() waits for a flag or the interval, then check() copies the settings
 * and fetches, parses and compares without the mutex. m_stop ends the loop, cancels a running
 * transfer and is not cleared, so a stopped updater does not start again.
 */
#include "glimmerly/services/updater.hpp"

#include <cctype>
#include <chrono>
#include <cstdlib>

namespace glimmerly {

namespace {
constexpr std::size_t max_feed_bytes = 1024 * 1024;

bool isHttpsAddressWithHost(const std::string& url) {
    const std::string scheme = "https://";
    return url.compare(0, scheme.size(), scheme) == 0 && url.size() > scheme.size() && url[scheme.size()] != '/';
}

std::string trim(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The "sparkle:version" of one item: an attribute (either quote) or an element.
std::optional<std::string> itemVersion(const std::string& item) {
    const std::string attribute = "sparkle:version=";
    if (auto at = item.find(attribute); at != std::string::npos) {
        auto open = at + attribute.size();
        if (open < item.size() && (item[open] == '"' || item[open] == '\'')) {
            auto close = item.find(item[open], open + 1);
            if (close != std::string::npos) return trim(item.substr(open + 1, close - open - 1));
        }
    }
    const std::string element = "<sparkle:version>";
    if (auto at = item.find(element); at != std::string::npos) {
        auto close = item.find("</sparkle:version>", at);
        if (close != std::string::npos) return trim(item.substr(at + element.size(), close - at - element.size()));
    }
    return std::nullopt;
}
} // namespace

// Each round takes the next part from both texts and stops at the first difference. For "2.0.10"
// and "2.0.9" the third round compares "10" with "9", and the longer number wins, so no text is
// converted and no number can overflow. A text that has ended gives empty parts, which equal "0"
// once zeros are stripped: "1" equals "1.0".
int compareVersions(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        auto part = [](const std::string& s, size_t& at) {
            size_t end = s.find('.', at);
            if (end == std::string::npos) end = s.size();
            std::string text = at < s.size() ? s.substr(at, end - at) : std::string();
            at = end < s.size() ? end + 1 : s.size();
            return text;
        };
        std::string pa = part(a, i), pb = part(b, j);
        size_t da = 0, db = 0;
        while (da < pa.size() && std::isdigit(static_cast<unsigned char>(pa[da]))) ++da;
        while (db < pb.size() && std::isdigit(static_cast<unsigned char>(pb[db]))) ++db;
        // Numbers compare by value: strip leading zeros, then the longer is larger.
        std::string na = pa.substr(0, da), nb = pb.substr(0, db);
        // For an all-zero part find_first_not_of gives npos; min turns that into the full length
        // and leaves an empty number.
        na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
        nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
        if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
        if (int c = na.compare(nb)) return c < 0 ? -1 : 1;
        if (int c = pa.substr(da).compare(pb.substr(db))) return c < 0 ? -1 : 1;
    }
    return 0;
}

std::optional<std::string> newestVersionInAppcast(const std::string& feed) {
    std::optional<std::string> newest;
    size_t at = 0;
    while ((at = feed.find("<item", at)) != std::string::npos) {
        size_t end = feed.find("</item>", at);
        // An unclosed last item reaches to the end of the feed, and the next search from there
        // finds nothing, so the loop ends.
        if (end == std::string::npos) end = feed.size();
        auto version = itemVersion(feed.substr(at, end - at));
        if (version && !version->empty() && (!newest || compareVersions(*version, *newest) > 0)) newest = version;
        at = end;
    }
    return newest;
}

feed_updater::feed_updater(report_function report, fetch_function fetch)
    : m_report(std::move(report)), m_fetch(std::move(fetch)) {}

feed_updater::~feed_updater() { cleanup(); }

void feed_updater::set_appcast_url(const std::string& url) {
    std::lock_guard lock(m_mutex);
    m_url = url;
}

void feed_updater::set_app_details(const std::string&, const std::string&, const std::string& version) {
    std::lock_guard lock(m_mutex);
    m_version = version;
}

void feed_updater::set_update_check_interval(int seconds) {
    std::lock_guard lock(m_mutex);
    m_interval_seconds = seconds > 0 ? seconds : 3600;
}

void feed_updater::check_update_with_ui_and_install() {
    {
        std::lock_guard lock(m_mutex);
        m_check_now = true;
    }
    m_wake.notify_all();
    startThread();
}

void feed_updater::init() {
    {
        std::lock_guard lock(m_mutex);
        m_periodic = true;
    }
    m_wake.notify_all();
    startThread();
}

void feed_updater::cleanup() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Joining must happen without m_mutex, which run() needs to leave its wait. The report
    // function must not call cleanup(), as it may be running on the thread being joined.
    if (m_thread.joinable()) m_thread.join();
}

// The report below is made with m_mutex held, so the report function must not call back into the
// updater. Setting m_stop keeps a second start call from reporting again.
void feed_updater::startThread() {
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable() || m_stop) return;
    if (!isHttpsAddressWithHost(m_url)) {
        // Also a build without an update host: nothing is ever fetched.
        if (m_report) m_report("Update checks are off: no https update feed is set");
        m_stop = true;
        return;
    }
    m_thread = std::thread([this] { run(); });
}

void feed_updater::run() {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    auto next = clock::now() + std::chrono::seconds(m_interval_seconds);
    while (!m_stop) {
        bool due = m_check_now || (m_periodic && clock::now() >= next);
        if (due) {
            m_check_now = false;
            // check() takes m_mutex itself, and callers stay free to use the updater during the
            // transfer.
            lock.unlock();
            check();
            lock.lock();
            next = clock::now() + std::chrono::seconds(m_interval_seconds);
            // Flags set during the check were notified while nobody waited, so the loop tests them
            // again before it sleeps.
            continue;
        }
        if (m_periodic)
            m_wake.wait_until(lock, next);
        else
            m_wake.wait(lock);
    }
}

void feed_updater::check() {
    fetch_request request;
    std::string version;
    {
        std::lock_guard lock(m_mutex);
        request.url = m_url;
        version = m_version;
    }
    request.ca_file = certificateBundle();
    request.https_only = true;
    request.follow_redirects = true;
    request.fail_on_http_error = true;
    request.connect_timeout_seconds = 10;
    request.timeout_seconds = 30;
    request.max_bytes = max_feed_bytes;
    // Lets cleanup() cut a running transfer short instead of waiting up to 30 seconds for it.
    request.cancel = &m_stop;
    fetch_result result = m_fetch(request);
    // A transfer cancelled by a stop comes back as failed; that is no finding and goes unreported.
    if (m_stop || !m_report) return;
    if (!result.ok) {
        m_report("Update check failed: " + result.error);
        return;
    }
    auto newest = newestVersionInAppcast(result.body);
    if (!newest) {
        m_report("Update check failed: the update feed names no version");
        return;
    }
    if (compareVersions(*newest, version) > 0) m_report("Update available: " + *newest + " (this is " + version + ")");
}

} // namespace glimmerly
