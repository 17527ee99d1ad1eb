/*
 * Runs the update check, the feed updater, the web fetch and the version comparison against
 * scripted inputs. The updater tests hand feed_updater two callbacks: one returns a canned answer
 * in place of a real transfer, the other stores the report lines. Checks run in the background, so
 * a test waits for the recorded state, calls cleanup to end the work, and then compares. The web
 * fetch tests instead send real requests to a local HTTP server, and the version tests call the
 * parsing and comparing functions directly.
 */
#include "glimmerly/services/log_file.hpp"
#include "glimmerly/services/testing/http_test_server.hpp"
#include "glimmerly/services/testing/recording_updater.hpp"
#include "glimmerly/services/update_check.hpp"

#include <vnt/test/capture.hpp>
#include <vnt/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <regex>

namespace {

using namespace glimmerly;
using namespace std::chrono_literals;

// Collects the updater's report lines and the requests it makes.
struct observed {
    // Guards both vectors, which the callbacks fill while a test waits. Tests read them without
    // the lock only once cleanup has returned or the updater is destroyed.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> reports;
    std::vector<fetch_request> fetches;

    // The returned callback keeps a pointer to this object, so an observed must be declared before
    // the updater that uses it; it is then destroyed after it.
    feed_updater::report_function reporter() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            reports.push_back(line);
            changed.notify_all();
        };
    }
    feed_updater::fetch_function fetcher(fetch_result answer) {
        // The answer is captured by value, so every fetch returns the same one. The request is
        // recorded before the answer is handed back, so a waiter can see the fetch while the
        // updater has yet to process its result.
        return [this, answer](const fetch_request& request) {
            std::lock_guard lock(mutex);
            fetches.push_back(request);
            changed.notify_all();
            return answer;
        };
    }
    // The predicate runs with the mutex held, so it may read the vectors directly but must not
    // lock again. Returns the predicate's last value, which is false if nothing suitable happened
    // within ten seconds.
    template <class Pred>
    bool waitFor(Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, pred);
    }
};

fetch_result feed(const std::string& body) {
    fetch_result result;
    result.ok = true;
    result.body = body;
    return result;
}

// The newest version sits in the middle, so taking the first or last item gives a wrong result.
// Comparing as text fails too: "2.0.9" sorts after "2.0.100" because '9' is greater than '1'.
const std::string appcast = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Glimmerly</title>
    <item><title>2.0.44</title><enclosure url="https://x/2.0.44" sparkle:version="2.0.44" /></item>
    <item><title>2.0.100</title><enclosure url="https://x/2.0.100" sparkle:version="2.0.100" /></item>
    <item><title>2.0.9</title><enclosure url="https://x/2.0.9" sparkle:version="2.0.9" /></item>
  </channel>
</rss>)";

TEST(UpdateCheck, StartsTheUpdaterInOrderBetweenItsTwoLogLines) {
    vnt::test::temp_dir dir;
    std::ofstream& log = logStream();
    initLogFile(log, dir.path());
    test::recording_updater recorder;
    {
        vnt::test::capture_stdout out;
        startUpdateCheck(recorder, "updates.example");
        EXPECT_EQ(out.text(), "Checking update...\nUpdate check completed\n");
    }
    // Closing the stream flushes it, so the file is complete when it is read back below.
    closeLogFile(log);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{
                                  "set_appcast_url https://updates.example/appcast.xml",
                                  "set_app_details Orrin Works Inc.|Glimmerly|2.0.44",
                                  "set_update_check_interval 3600",
                                  "check_update_with_ui_and_install",
                                  "init",
                              }));
    std::string text = vnt::test::read_file(dir / "Glimmerly/log.txt");
    // regex_match must cover the whole text, so an extra line or a missing prefix before either
    // message fails the test.
    EXPECT_TRUE(std::regex_match(text, std::regex("[^\n]+: Checking update...\n[^\n]+: Update check completed\n")))
        << text;
}

TEST(UpdateCheck, WithoutAFeedHostNothingIsFetched) {
    EXPECT_EQ(appcastAddress(""), "");
    observed seen;
    {
        feed_updater updater(seen.reporter(), seen.fetcher(feed(appcast)));
        vnt::test::capture_stdout out;
        startUpdateCheck(updater, "");
        updater.cleanup();
    }
    EXPECT_TRUE(seen.fetches.empty());
    EXPECT_EQ(seen.reports, std::vector<std::string>{"Update checks are off: no https update feed is set"});
}

TEST(UpdateCheck, NonHttpsFeedAddressesAreNeverFetched) {
    for (const char* url : {"http://updates.example/appcast.xml", "https:///appcast.xml", "file:///etc/passwd", ""}) {
        observed seen;
        feed_updater updater(seen.reporter(), seen.fetcher(feed(appcast)));
        updater.set_appcast_url(url);
        updater.check_update_with_ui_and_install();
        updater.init();
        updater.cleanup();
        EXPECT_TRUE(seen.fetches.empty()) << url;
    }
}

TEST(Updater, ReportsANewerVersionFromTheImmediateCheck) {
    observed seen;
    feed_updater updater(seen.reporter(), seen.fetcher(feed(appcast)));
    updater.set_appcast_url("https://updates.example/appcast.xml");
    updater.set_app_details("Orrin Works Inc.", "Glimmerly", "2.0.44");
    updater.check_update_with_ui_and_install();
    // Waiting for the report comes before cleanup because cleanup cancels a check that is still
    // running.
    ASSERT_TRUE(seen.waitFor([&] { return !seen.reports.empty(); }));
    updater.cleanup();
    EXPECT_EQ(seen.reports, std::vector<std::string>{"Update available: 2.0.100 (this is 2.0.44)"});
    // An ASSERT, since front() on an empty vector would be undefined.
    ASSERT_EQ(seen.fetches.size(), 1u);
    const fetch_request& request = seen.fetches.front();
    EXPECT_EQ(request.url, "https://updates.example/appcast.xml");
    EXPECT_TRUE(request.https_only);
    EXPECT_TRUE(request.fail_on_http_error);
    EXPECT_GT(request.connect_timeout_seconds, 0);
    EXPECT_GT(request.timeout_seconds, 0);
    EXPECT_GT(request.max_bytes, 0u);
}

TEST(Updater, StaysQuietWhenUpToDateAndReportsFailures) {
    struct row {
        fetch_result answer;
        std::vector<std::string> reports;
    };
    fetch_result refused;
    refused.error = "Couldn't connect to server";
    // An equal version and an older one both expect silence; a feed without a version and a failed
    // transfer each expect one line.
    const row rows[] = {
        {feed(R"(<item><sparkle:version>2.0.44</sparkle:version></item>)"), {}},
        {feed(R"(<item><enclosure sparkle:version='2.0.43'/></item>)"), {}},
        {feed("<html>not a feed</html>"), {"Update check failed: the update feed names no version"}},
        {refused, {"Update check failed: Couldn't connect to server"}},
    };
    for (const row& r : rows) {
        observed seen;
        feed_updater updater(seen.reporter(), seen.fetcher(r.answer));
        updater.set_appcast_url("https://updates.example/appcast.xml");
        updater.set_app_details("Orrin Works Inc.", "Glimmerly", "2.0.44");
        updater.check_update_with_ui_and_install();
        // For the quiet rows zero reports match from the start, so the fetch must be awaited too
        // or the test could finish before any check ran.
        ASSERT_TRUE(seen.waitFor([&] { return !seen.fetches.empty() && seen.reports.size() == r.reports.size(); }));
        updater.cleanup(); // joins: nothing is reported after this
        EXPECT_EQ(seen.reports, r.reports) << r.answer.body;
    }
}

TEST(Updater, ChecksAgainAtEveryInterval) {
    observed seen;
    feed_updater updater(seen.reporter(), seen.fetcher(feed(appcast)));
    updater.set_appcast_url("https://updates.example/appcast.xml");
    updater.set_app_details("Orrin Works Inc.", "Glimmerly", "2.0.44");
    // With a one-second interval, three fetches fit well inside the ten-second wait.
    updater.set_update_check_interval(1);
    updater.check_update_with_ui_and_install();
    updater.init();
    EXPECT_TRUE(seen.waitFor([&] { return seen.fetches.size() >= 3; }));
    updater.cleanup();
    size_t after_cleanup = seen.fetches.size();
    // Longer than one interval, so a timer that survived cleanup would add a fetch here.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(seen.fetches.size(), after_cleanup);
}

TEST(Updater, CleanupCancelsARunningCheck) {
    // Atomic because the fetch callback sets it on another thread while the test polls it. If the
    // check ran on the calling thread, the test would hang, as the flag that ends the callback is
    // raised only by the later cleanup.
    std::atomic<bool> started{false};
    feed_updater updater(nullptr, [&](const fetch_request& request) {
        started = true;
        while (!request.cancel->load()) std::this_thread::sleep_for(1ms);
        return fetch_result{};
    });
    updater.set_appcast_url("https://updates.example/appcast.xml");
    updater.check_update_with_ui_and_install();
    while (!started) std::this_thread::sleep_for(1ms);
    updater.cleanup(); // returns only because the transfer saw the cancel flag
    // A second call with nothing left to stop must also return.
    updater.cleanup();
}

TEST(WebFetch, HttpsOnlyRequestsNeverReachAPlainHttpServer) {
    test::http_test_server server(test::http_test_server::ok("<rss/>"));
    fetch_request request;
    request.url = server.url("/appcast.xml");
    request.https_only = true;
    fetch_result result = fetchUrl(request);
    EXPECT_FALSE(result.ok);
    // Zero connections shows the request was refused before any contact, not after a failed
    // exchange.
    EXPECT_EQ(server.connections(), 0);
}

TEST(WebFetch, CollectsTheBodyAndHonoursTheSizeLimit) {
    std::string body(100000, 'x');
    test::http_test_server server(test::http_test_server::ok(body));
    fetch_request request;
    request.url = server.url("/big");
    // https_only and max_bytes keep their defaults here, which must allow plain HTTP and a body of
    // 100000 bytes.
    fetch_result whole = fetchUrl(request);
    EXPECT_TRUE(whole.ok) << whole.error;
    EXPECT_EQ(whole.body, body);
    request.max_bytes = 1000;
    fetch_result limited = fetchUrl(request);
    EXPECT_FALSE(limited.ok);
    EXPECT_EQ(limited.error, "the answer is too large");
}

TEST(Versions, CompareNumberByNumber) {
    struct row {
        const char* a;
        const char* b;
        int expected;
    };
    // Missing parts count as zero ("2.0" equals "2.0.0"), leading zeros are ignored, and a letter
    // suffix decides when the numbers tie.
    const row rows[] = {
        {"2.0.44", "2.0.44", 0}, {"2.0.45", "2.0.44", 1},   {"2.0.9", "2.0.10", -1},
        {"2.1", "2.0.99", 1},    {"2.0", "2.0.0", 0},       {"2.0.044", "2.0.44", 0},
        {"3", "2.9.9", 1},       {"2.0.44b", "2.0.44a", 1}, {"10.0", "9.0", 1},
    };
    for (const row& r : rows) {
        EXPECT_EQ(compareVersions(r.a, r.b), r.expected) << r.a << " vs " << r.b;
        // Swapping the arguments must flip the sign, so each row also covers the opposite order.
        EXPECT_EQ(compareVersions(r.b, r.a), -r.expected) << r.b << " vs " << r.a;
    }
}

TEST(Versions, NewestItemOfAnAppcast) {
    EXPECT_EQ(newestVersionInAppcast(appcast), "2.0.100");
    // The version may be an element instead of an attribute, and the spaces around it are trimmed.
    EXPECT_EQ(newestVersionInAppcast("<item><sparkle:version> 2.1.0 </sparkle:version></item>"), "2.1.0");
    EXPECT_EQ(newestVersionInAppcast("<channel><title>no items</title></channel>"), std::nullopt);
    // An empty version counts as none, giving nullopt and not an empty string.
    EXPECT_EQ(newestVersionInAppcast("<item><enclosure sparkle:version=\"\"/></item>"), std::nullopt);
}

} // namespace
