#pragma once
// The updater: our own stand-in for an update framework. The application configures it and
// starts it with the operations below; on Linux it only checks: on its own thread it fetches the
// appcast feed over https at start and every interval, reads the newest item's version and
// reports a newer one. It never downloads or runs code (updates come through packages).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "glimmerly/services/web_fetch.hpp"

namespace glimmerly {

class updater {
public:
    virtual ~updater() = default;
    virtual void set_appcast_url(const std::string& url) = 0;
    virtual void set_app_details(const std::string& company, const std::string& application,
                                 const std::string& version) = 0;
    virtual void set_update_check_interval(int seconds) = 0;
    // An immediate check (on the updater's thread).
    virtual void check_update_with_ui_and_install() = 0;
    // Starts the checks at every interval.
    virtual void init() = 0;
    // Stops the checks and waits for the updater's thread; may be called more than once.
    virtual void cleanup() = 0;
};

// The check-only updater over libcurl.
class feed_updater : public updater {
public:
    using report_function = std::function<void(const std::string&)>;
    using fetch_function = std::function<fetch_result(const fetch_request&)>;

    // `report` receives one line per finding (a newer version, a failed check) on the
    // updater's thread; `fetch` does the transfer (libcurl unless a test puts its own).
    explicit feed_updater(report_function report, fetch_function fetch = fetchUrl);
    ~feed_updater() override;

    void set_appcast_url(const std::string& url) override;
    void set_app_details(const std::string& company, const std::string& application,
                         const std::string& version) override;
    void set_update_check_interval(int seconds) override;
    void check_update_with_ui_and_install() override;
    void init() override;
    void cleanup() override;

private:
    void startThread();
    void run();
    void check();

    report_function m_report;
    fetch_function m_fetch;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_url;
    std::string m_version;
    int m_interval_seconds = 3600;
    bool m_check_now = false;
    bool m_periodic = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The version of the newest item of an appcast feed (its "sparkle:version", as attribute of
// the enclosure or as element), the highest when there are several; nothing when none is found.
std::optional<std::string> newestVersionInAppcast(const std::string& feed);

// Compares dotted versions part by part, numbers as numbers ("2.0.10" > "2.0.9"); missing
// parts count as 0. Negative, zero or positive.
int compareVersions(const std::string& a, const std::string& b);

} // namespace glimmerly
