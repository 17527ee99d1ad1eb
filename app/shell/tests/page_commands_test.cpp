/*
 * Checks how one JSON message from the web page turns into calls on the effect player, the camera,
 * the browser, the e-mail setter and the web view. The fixture fills a page_command_context with
 * callbacks that append a line per call to one shared journal. Its handle() passes a message to
 * onWebMessageReceived and gives back the captured log, so a test can compare calls, log lines and
 * echoed messages separately. Journal and web view keep collecting for the whole test, so loops
 * that compare a single message's effects clear what they compare first.
 */
#include "glimmerly/shell/page_commands.hpp"
#include "glimmerly/shell/web_view_host.hpp"

#include "glimmerly/platform/testing/recording_web_view.hpp"

#include <vnt/test/capture.hpp>
#include <vnt/test/temp_dir.hpp>

#include "glimmerly/makeup/filter_settings.hpp"
#include "glimmerly/services/log_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace {

using namespace glimmerly;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using strings = std::vector<std::string>;

const std::string site = "https://www.glimmerly.example";

// Every call the commands make, in order, as "what: argument".
struct journal {
    strings events;
    // Matches the start of an entry only: "load: " counts loads of any folder, and "eval:
    // Filter.strength(0.5)" also counts a script that goes on after the bracket.
    int count(const std::string& prefix) const {
        return int(std::count_if(events.begin(), events.end(),
                                 [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; }));
    }
};

// Keeps a reference to the journal, so the journal must outlive the player. The result callback of
// eval_js is dropped, so a script's answer never arrives in these tests.
class recording_player final : public page_effect_player {
public:
    explicit recording_player(journal& j) : m_journal(j) {}
    void eval_js(const std::string& script, result_function) override { m_journal.events.push_back("eval: " + script); }
    void load_effect(const std::string& folder) override { m_journal.events.push_back("load: " + folder); }
    void unload_effect() override { m_journal.events.push_back("unload"); }

private:
    journal& m_journal;
};

// std::getline drops the line ends, and a final line end adds no extra element. Empty text gives
// an empty list, so IsEmpty on a log means that nothing at all was written.
strings lines(const std::string& text) {
    strings result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

class PageCommands : public ::testing::Test {
protected:
    // The callbacks capture the fixture and read its flags when they are called, so a test can set
    // camera_unavailable or camera_fails after construction, even between two messages.
    PageCommands() {
        context.player = std::make_shared<recording_player>(calls);
        context.site_address = site;
        context.set_mirror = [this](bool on) { calls.events.push_back(std::string("mirror: ") + (on ? "on" : "off")); };
        context.camera_unavailable = [this] { return camera_unavailable; };
        // cv::Mat takes rows before columns: this is 2 rows of 3 pixels, which the preview
        // callback writes as "3x2".
        context.no_camera_picture = cv::Mat(2, 3, CV_8UC4, cv::Scalar(1, 2, 3, 4));
        context.send_preview_frame = [this](const cv::Mat& picture) {
            calls.events.push_back("preview: " + std::to_string(picture.cols) + "x" + std::to_string(picture.rows));
        };
        // The call is recorded before the throw, so a failed switch still shows in the journal.
        context.switch_camera = [this](const std::string& name) {
            calls.events.push_back("camera: " + name);
            if (camera_fails) throw std::runtime_error("Failed to init camera");
        };
        context.open_in_browser = [this](const std::string& address) { calls.events.push_back("open: " + address); };
        context.set_user_email = [this](const std::string& email) { calls.events.push_back("email: " + email); };
    }

    // Handles the message and returns the log lines it wrote.
    strings handle(const std::string& text, const std::string& origin = site) {
        // The log is read from standard output, so the capture has to start before the message is
        // handled and be read before it goes out of scope.
        vnt::test::capture_stdout out;
        onWebMessageReceived(view, text, origin, context);
        return lines(out.text());
    }

    // Declared before context and so destroyed after it: the player that context owns refers to
    // this journal.
    journal calls;
    bool camera_unavailable = false;
    bool camera_fails = false;
    page_command_context context;
    test::recording_web_view view;
};

TEST_F(PageCommands, RunCommandsInTheFixedOrderWhateverTheKeyOrderAndEchoTheExactText) {
    const std::string text = "{ \"enableFilter\" : true,\n \"signOutWindows\": null, \"checkEmail\": \"a@b.example\","
                             " \"openInDefaultBrowser\": \"https://help.example/x\", \"zzz\": \"caf\\u00e9\","
                             " \"cameraSettings\": {\"cameraName\": \"Cam B\", \"mirrorCamera\": true,"
                             " \"skinSmoothingAmount\": 0.5} }";
    const strings log = handle(text);

    // Settings first, then the camera, the browser, the e-mail, the sign-out and the effect.
    ASSERT_FALSE(calls.events.empty());
    EXPECT_EQ(calls.events.front(), "mirror: on");
    // Only one setting of the look is given, yet more than 20 scripts are expected, because a look
    // sends its missing settings as defaults too.
    EXPECT_GT(calls.count("eval: "), 20);
    // The last five entries show that the camera follows directly after the scripts of the look,
    // and that the effect is loaded last.
    const strings tail(calls.events.end() - 5, calls.events.end());
    EXPECT_THAT(tail, ElementsAre(::testing::StartsWith("eval: "), "camera: Cam B", "open: https://help.example/x",
                                  "email: a@b.example", "load: effects/Makeup"));
    // Sign-out acts on the web view, which keeps its own lists, so it is compared apart from the
    // journal.
    EXPECT_THAT(view.executed_scripts, ElementsAre("window.localStorage.clear();"));
    EXPECT_THAT(view.navigations, ElementsAre(site + "/auth/signout"));
    // The text comes back exactly as sent, once.
    EXPECT_THAT(view.posted_messages, ElementsAre(text));

    // Nine different lines are named below: three by index and six by text.
    ASSERT_GE(log.size(), 9u);
    // The log holds the parsed value dumped again, so a message sent over several lines takes a
    // single log line, while the echo keeps the original text.
    EXPECT_EQ(log[0], nlohmann::json::parse(text).dump());
    EXPECT_EQ(log[1], "{\"cameraName\":\"Cam B\",\"mirrorCamera\":true,\"skinSmoothingAmount\":0.5}");
    EXPECT_EQ(log[2], "activating filters...");
    // A missing line gets the position log.size(), after every real line. The comparisons below
    // form a chain in which such a position cannot hold: it is not less than another position, and
    // adding 1 to it matches none. So they check presence as well as order.
    const auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
    EXPECT_LT(at("isCameraBusy: 0"), at("isCameraBusy check passed"));
    EXPECT_LT(at("isCameraBusy check passed"), at("checkEmail check"));
    EXPECT_EQ(at("checkEmail check") + 1, at("a@b.example"));
    EXPECT_LT(at("a@b.example"), at("isFiltersOn: 1"));
    EXPECT_EQ(at("isFiltersOn: 1") + 1, at("effects/Makeup"));
    EXPECT_EQ(log.back(), "effects/Makeup");
}

TEST_F(PageCommands, UnloadThenLoadTheEffect) {
    handle(R"({"enableFilter": false})");
    handle(R"({"enableFilter": true})");
    // The journal is not cleared between the two messages, so this compares both together and also
    // shows that enableFilter alone sends no script.
    EXPECT_THAT(calls.events, ElementsAre("unload", "load: effects/Makeup"));
    EXPECT_THAT(view.posted_messages, ElementsAre(R"({"enableFilter": false})", R"({"enableFilter": true})"));
}

TEST_F(PageCommands, AFailingCommandLogsItsLinePairEndsTheMessageAndIsNotEchoed) {
    struct failure {
        std::string text;
        std::string error_start; // the line before the command's own line
        std::string line;
    };
    // Each row breaks one command and pairs it with another or none. In the second row the e-mail
    // is valid but still must not be set, because the browser command runs first and fails. In the
    // last two, the failure comes before the effect is loaded.
    const std::vector<failure> failures = {
        {R"({"enableFilter": "true"})", "[json.exception.type_error.302]", "isFiltersOn parsing failed"},
        {R"({"checkEmail": "x@y.example", "openInDefaultBrowser": null})", "[json.exception.type_error.302]",
         "url json parsing failed"},
        {R"({"openInDefaultBrowser": 5, "enableFilter": true})", "[json.exception.type_error.302]",
         "url json parsing failed"},
        {R"({"checkEmail": ["a"], "enableFilter": true})", "[json.exception.type_error.302]",
         "email json parsing failed"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.text);
        // Only the journal is cleared. The posted messages must stay empty over all rows, so an
        // echo from an earlier row would still be noticed.
        calls.events.clear();
        const strings log = handle(f.text);
        const auto line = std::find(log.begin(), log.end(), f.line);
        // These two checks stop the test before line - 1 is read: the line must exist and must
        // have another before it.
        ASSERT_NE(line, log.end());
        ASSERT_NE(line, log.begin());
        // Only the start is compared, because the rest of the message is the JSON library's
        // wording.
        EXPECT_EQ((line - 1)->compare(0, f.error_start.size(), f.error_start), 0) << *(line - 1);
        EXPECT_EQ(line + 1, log.end()); // nothing runs after the failing command
        EXPECT_EQ(calls.count("load: "), 0);
        EXPECT_EQ(calls.count("email: "), 0);
        EXPECT_THAT(view.posted_messages, IsEmpty());
    }
}

TEST_F(PageCommands, AFailingCameraSwitchEndsTheMessage) {
    camera_fails = true;
    handle(R"({"cameraSettings": {"cameraName": "Cam B"}, "enableFilter": true})");
    // The switch was attempted once, and its exception stayed inside the message handling: it
    // ended this message, so neither the effect nor the echo followed.
    EXPECT_EQ(calls.count("camera: Cam B"), 1);
    EXPECT_EQ(calls.count("load: "), 0);
    EXPECT_THAT(view.posted_messages, IsEmpty());
}

TEST_F(PageCommands, TextThatIsNotJsonGivesNothing) {
    // The last two start like valid messages, one without its closing brace and one with text
    // after a complete object. Both are refused whole, without running any part or writing a log
    // line.
    for (const std::string text : {"", "not json", "{\"enableFilter\": true", "{\"a\":1} trailing"}) {
        SCOPED_TRACE(text);
        EXPECT_THAT(handle(text), IsEmpty());
    }
    EXPECT_THAT(calls.events, IsEmpty());
    EXPECT_THAT(view.posted_messages, IsEmpty());
}

TEST_F(PageCommands, MessagesNestedDeeperThanTheLimitAreRefusedBeforeParsing) {
    for (const std::size_t levels : {65u, 4'000u, 100'000u}) {
        SCOPED_TRACE(levels);
        // The object is one level and the brackets add levels - 1, so 65 gives the object plus 64
        // nested arrays. The valid enableFilter comes first, so a load in the journal would show
        // that the message had been acted on.
        const std::string text =
            R"({"enableFilter": true, "x": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
        EXPECT_THAT(handle(text), IsEmpty());
    }
    EXPECT_THAT(calls.events, IsEmpty());
    EXPECT_THAT(view.posted_messages, IsEmpty());
}

TEST_F(PageCommands, JsonThatIsNotAnObjectIsLoggedAndEchoed) {
    // The first two contain the name of a command, but as an array element and as a plain string.
    // Only a key of an object starts a command.
    const strings texts = {R"(["enableFilter", true])", R"("enableFilter")", "42", "null", "{}"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_THAT(handle(text), ElementsAre(nlohmann::json::parse(text).dump()));
    }
    EXPECT_THAT(calls.events, IsEmpty());
    // The echoes of all passes have piled up, so comparing the whole list checks that each text
    // came back once, unchanged and in order.
    EXPECT_EQ(view.posted_messages, texts);
}

TEST_F(PageCommands, MessagesFromAnotherOriginNeitherRunNorComeBack) {
    // The last two begin with the site's full address, so comparing only the start would accept
    // them. The one with http differs from the site in its scheme alone.
    for (const std::string origin : {"https://evil.example", "null", "", "http://www.glimmerly.example",
                                     "https://www.glimmerly.example.evil", "https://www.glimmerly.example:8443"}) {
        SCOPED_TRACE(origin);
        EXPECT_THAT(handle(R"({"enableFilter": true})", origin),
                    ElementsAre("Web message ignored from origin " + origin));
    }
    EXPECT_THAT(calls.events, IsEmpty());
    EXPECT_THAT(view.posted_messages, IsEmpty());

    // The same origin in another spelling is the site's.
    handle(R"({"enableFilter": true})", "https://WWW.Glimmerly.example:443");
    // Host letters in capitals and the https default port 443 make no difference. The journal was
    // empty until here, so this load can only come from the last message.
    EXPECT_THAT(calls.events, ElementsAre("load: effects/Makeup"));
}

TEST(SerialisedOrigin, LowersSchemeAndHostAndDropsTheDefaultPort) {
    // The path and query are dropped along with the port, since an origin is only scheme, host and
    // port.
    EXPECT_EQ(serialisedOrigin("HTTPS://Example.COM:443/x?y"), "https://example.com");
    EXPECT_EQ(serialisedOrigin("https://127.0.0.1:8443"), "https://127.0.0.1:8443");
    EXPECT_EQ(serialisedOrigin("http://a.example:80"), "http://a.example");
    // Port 4430 starts with the digits 443 but is another port, so it has to stay.
    EXPECT_EQ(serialisedOrigin("https://a.example:4430"), "https://a.example:4430");
    EXPECT_EQ(serialisedOrigin("null"), "null");
}

TEST_F(PageCommands, OnlyTheLiteralTrueTurnsMirroringOn) {
    // A key that is present always makes a call: the string "true" and the number 1 switch
    // mirroring off and are not ignored.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"true", "mirror: on"},   {"\"true\"", "mirror: off"}, {"1", "mirror: off"},
        {"false", "mirror: off"}, {"null", "mirror: off"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        calls.events.clear();
        handle(R"({"cameraSettings": {"mirrorCamera": )" + value + "}}");
        ASSERT_FALSE(calls.events.empty());
        EXPECT_EQ(calls.events.front(), expected);
    }
    // Without the key there is no call at all, so the mirror state stays as it was.
    calls.events.clear();
    handle(R"({"cameraSettings": {}})");
    EXPECT_EQ(calls.count("mirror: "), 0);
}

// A "cameraSettings" value that holds none of the look's settings is no look: the effect's
// settings stay as they are (no call reaches the effect), the mirror flag and the camera still act
// on their keys, and the message comes back like any handled one.
TEST_F(PageCommands, CameraSettingsThatAreNoLookLeaveTheLookAsItIs) {
    // Each row pairs the value of cameraSettings with the whole journal it must produce. A
    // setting's name as a string or array element does not count, and neither does one with a
    // different capital. The camera name 5 is turned into text.
    const std::vector<std::pair<std::string, strings>> cases = {
        {"{}", {}},
        {"5", {}},
        {"null", {}},
        {R"("skinSmoothingAmount")", {}},
        {R"(["skinSmoothingAmount", 0.5])", {}},
        {R"({"unknownKey": 1, "SkinSmoothingAmount": 0.5})", {}},
        {R"({"cameraName": 5})", {"camera: 5"}},
        {R"({"mirrorCamera": true})", {"mirror: on"}},
    };
    for (const auto& [settings, events] : cases) {
        SCOPED_TRACE(settings);
        calls.events.clear();
        view.posted_messages.clear();
        const std::string text = R"({"cameraSettings": )" + settings + "}";
        const strings log = handle(text);
        // Compares the whole journal, so a single script sent to the effect would fail the row.
        EXPECT_EQ(calls.events, events);
        EXPECT_THAT(view.posted_messages, ElementsAre(text));
        EXPECT_NE(std::find(log.begin(), log.end(), "no look in cameraSettings: the look stays"), log.end());
        EXPECT_EQ(std::find(log.begin(), log.end(), "activating filters..."), log.end());
    }
}

// A look is every setting at once: what it holds is sent as it is, and a setting it lacks, or
// holds a bad value for, is sent as the setting's default (an amount 0, the colour filter's
// strength included).
TEST_F(PageCommands, ALookSendsItsSettingsAndTheDefaultsForWhatItLacksOrHoldsBadly) {
    // Ends in a comma, so that each row can add its last key and the closing brace.
    const std::string look = R"("skinSmoothingAmount": 0.5, "lipColor": "#AA0000", "lipColorAmount": 0.7,)"
                             R"( "lutFilter": "mono", )";
    struct row {
        std::string settings;
        strings sent; // calls that must be among those sent
    };
    // A value taken from the message appears as it was written, such as 0.5, while a default
    // amount appears as 0.000000. Strengths of 2 and 1e308 are too large, and null and "0.5" are
    // not numbers, so all four give the default. For the lip colour #AA0000, AA is 170 and 170 /
    // 255 = 0.666667, followed by the amount 0.7. The amount 1e-999 is too small for a double and
    // is read as 0.
    const std::vector<row> rows = {
        {"{" + look + R"("lutFilterAmount": 0.5})",
         {"Skin.softening(0.5)", "Filter.set('luts/mono.png')", "Filter.strength(0.5)"}},
        // At -1 the call carries it; the effect takes a strength below 0 as 0.
        {"{" + look + R"("lutFilterAmount": -1})", {"Skin.softening(0.5)", "Filter.strength(-1)"}},
        {"{" + look + R"("lutFilterAmount": 2})", {"Skin.softening(0.5)", "Filter.strength(0.000000)"}},
        {"{" + look + R"("lutFilterAmount": 1e308})", {"Skin.softening(0.5)", "Filter.strength(0.000000)"}},
        {"{" + look + R"("lutFilterAmount": null})", {"Skin.softening(0.5)", "Filter.strength(0.000000)"}},
        {"{" + look + R"("lutFilterAmount": "0.5"})", {"Skin.softening(0.5)", "Filter.strength(0.000000)"}},
        {"{" + look + R"("softlightAmount": 0.25})",
         {"Softlight.strength(0.25)", "Lips.matt('0.666667 0.000000 0.000000 0.7')", "Filter.strength(0.000000)"}},
        // One setting alone is a look of that setting and every other at its default.
        {R"({"lutFilter": "aaaa"})",
         {"Skin.softening(0.000000)", "Filter.set('luts/aaaa.png')", "Filter.strength(0.000000)", "Lips.clear()"}},
        {R"({"lipColorAmount": 1e-999})", {"Skin.softening(0.000000)", "Lips.clear()", "Filter.strength(0.000000)"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.settings);
        calls.events.clear();
        view.posted_messages.clear();
        const std::string text = R"({"cameraSettings": )" + r.settings + "}";
        handle(text);
        // Other scripts may be sent as well, but each listed one must come exactly once.
        for (const std::string& call : r.sent) EXPECT_EQ(calls.count("eval: " + call), 1) << call;
        EXPECT_THAT(view.posted_messages, ElementsAre(text));
    }
}

// The log holds every page message as one timestamped line of its JSON, and the "cameraSettings"
// object once more; the rest are short lines naming the steps. A slider dragged sends the whole
// look many times a second, so nothing else may grow with the look.
TEST_F(PageCommands, ALookMessageLogsItsTextTwiceAndShortStepLines) {
    nlohmann::json look = {{"cameraName", "Cam B"}, {"mirrorCamera", false}};
    // The look is built from the program's own key list, so a new key is covered without a change
    // here. A new kind of setting needs its own case, or its keys would be missing from the look.
    for (const auto& key : filterSettingKeys()) {
        switch (key.kind) {
        case filter_setting_kind::number:
            look[key.key] = 0.25;
            break;
        case filter_setting_kind::colour:
            look[key.key] = "#AA3355";
            break;
        case filter_setting_kind::name:
            look[key.key] = "mono";
            break;
        }
    }
    // Already in the compact form that dump() gives, which is also how the log writes a message,
    // so log lines can be compared with it directly.
    const std::string text = nlohmann::json{{"cameraSettings", look}}.dump();
    vnt::test::temp_dir dir;
    initLogFile(logStream(), dir.path());
    const int messages = 20;
    for (int i = 0; i < messages; ++i) handle(text);
    // The file is closed before it is read back, so that no line is still waiting in the stream.
    closeLogFile(logStream());
    const strings log = lines(vnt::test::read_file(logFilePath(dir.path())));

    ASSERT_EQ(int(calls.count("eval: Filter.strength(0.25)")), messages);
    std::size_t bytes = 0, step_lines = 0;
    for (const std::string& line : log) {
        // The 1 stands for the line end that lines() removed.
        bytes += line.size() + 1;
        // "Sat Dec 19 12:00:00 2026: " before every message.
        ASSERT_GT(line.size(), 26u) << line;
        // The time takes 24 characters and ": " two more, so the message starts at 26. The check
        // above makes sure that it has at least one character.
        EXPECT_EQ(line.substr(24, 2), ": ") << line;
        const std::string message = line.substr(26);
        if (message != text && message != look.dump()) {
            ++step_lines;
            EXPECT_LE(message.size(), 40u) << message;
        }
    }
    // Two long lines for each of the 20 messages: 40 in all.
    EXPECT_EQ(int(log.size() - step_lines), 2 * messages);
    EXPECT_LE(step_lines, std::size_t(4 * messages));
    // Per message this allows the two long texts, four step lines of 26 + 40 + 1 = 67 bytes, and
    // 27 bytes of time and line end for each long line: 268 + 54 = 322 bytes beyond the texts.
    EXPECT_LE(bytes, messages * (text.size() + look.dump().size() + 4 * (26 + 40 + 1) + 2 * 27));
}

TEST_F(PageCommands, AnUnavailableCameraSendsTheNoCameraPictureToThePage) {
    // An empty settings object is enough to have the camera checked. The flag is still false here,
    // so no picture is sent.
    handle(R"({"cameraSettings": {}})");
    EXPECT_EQ(calls.count("preview: "), 0);
    camera_unavailable = true;
    const strings log = handle(R"({"cameraSettings": {}})");
    EXPECT_EQ(calls.count("preview: 3x2"), 1);
    EXPECT_NE(std::find(log.begin(), log.end(), "isCameraBusy: 1"), log.end());
}

TEST_F(PageCommands, CameraNames) {
    // A string is decoded and keeps its inner quotes. Other values are turned into text without
    // quotes, so ["a"] becomes [a].
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("Cam \"Pro\" 2")", "camera: Cam \"Pro\" 2"}, // a name with quotes is the page's own
        {R"("Kamera é")", "camera: Kamera é"},
        {"3", "camera: 3"},
        {R"(["a"])", "camera: [a]"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        calls.events.clear();
        handle(R"({"cameraSettings": {"cameraName": )" + value + "}}");
        EXPECT_EQ(calls.events.back(), expected);
    }
    calls.events.clear();
    handle(R"({"cameraSettings": {"cameraName": ""}})");
    EXPECT_EQ(calls.count("camera: "), 0);
}

TEST_F(PageCommands, OnlyWebAddressesAreOpened) {
    // Covers paths without a scheme, other schemes, a single slash after https: and an address
    // without a host. "-help" could be taken as an option by a program that is given it.
    const strings refused = {"/etc/passwd", "file:///etc/passwd", "javascript:alert(1)",
                             "-help",       "ftp://a.example/",   "https:/a.example",
                             "https://",    "mailto:a@b.example", "C:\\Windows\\notepad.exe"};
    for (const auto& address : refused) {
        SCOPED_TRACE(address);
        handle(nlohmann::json({{"openInDefaultBrowser", address}}).dump());
    }
    EXPECT_THAT(calls.events, IsEmpty());
    // Refusing an address is not a failure: the message carries on to its echo, unlike one whose
    // value is not a string.
    EXPECT_EQ(view.posted_messages.size(), refused.size()); // still echoed

    handle(R"({"openInDefaultBrowser": "http://a.example/x"})");
    handle(R"({"openInDefaultBrowser": "HTTPS://b.example"})");
    // The scheme is accepted in capitals, and the address is passed on as it was written.
    EXPECT_THAT(calls.events, ElementsAre("open: http://a.example/x", "open: HTTPS://b.example"));
}

TEST_F(PageCommands, SignOutClearsStorageAndNavigatesWhateverItsValue) {
    // The key alone triggers the sign-out, even with null, which the browser command treats as an
    // error.
    for (const std::string value : {"null", "true", "{}", "\"x\""}) {
        SCOPED_TRACE(value);
        view.executed_scripts.clear();
        view.navigations.clear();
        handle("{\"signOutWindows\": " + value + "}");
        EXPECT_THAT(view.executed_scripts, ElementsAre("window.localStorage.clear();"));
        EXPECT_THAT(view.navigations, ElementsAre(site + "/auth/signout"));
    }
}

TEST_F(PageCommands, AnEmailSetterThatThrowsIsIgnored) {
    // Replaces the fixture's callback. Unlike a failing camera switch, this exception does not end
    // the message: the effect is still loaded and the text is echoed.
    context.set_user_email = [](const std::string&) { throw std::runtime_error("no reporter"); };
    handle(R"({"checkEmail": "a@b.example", "enableFilter": true})");
    EXPECT_THAT(calls.events, ElementsAre("load: effects/Makeup"));
    EXPECT_EQ(view.posted_messages.size(), 1u);
}

} // namespace
