/*
 * Checks how a JSON settings object becomes an ordered series of script calls for the effect
 * player. The tests of single series go through sendCalls, which runs applyCameraSettings against
 * a recording sender and returns the scripts, with the names printed to standard output on
 * request. The failure and repeat tests call applyCameraSettings themselves so that they can make
 * the sender fail or use it twice. The series for an empty object is the baseline of 29 calls:
 * other tests rely on its length, its order or fixed positions in it, so a call added or moved in
 * applyCameraSettings shifts several expectations at once.
 */
#include "glimmerly/makeup/filter_settings.hpp"
#include "glimmerly/services/log_file.hpp"
#include "glimmerly/services/testing/recording_script_sender.hpp"

#include <vnt/test/capture.hpp>
#include <vnt/test/temp_dir.hpp>

#include <gtest/gtest.h>

namespace {

using namespace glimmerly;
using nlohmann::json;
using strings = std::vector<std::string>;

// Must stay defined above empty_calls, which joins this text into its FaceMorph.face entry while
// the file's constants are initialised from top to bottom. In the other order an unconstructed
// string would be read.
const std::string zero12 =
    "narrowing: 0.000000, v_shape: 0.000000, cheekbones_narrowing: 0.000000, cheeks_narrowing: 0.000000, "
    "jaw_narrowing: 0.000000, chin_shortening: 0.000000, chin_narrowing: 0.000000, sunken_cheeks: 0.000000, "
    "cheeks_jaw_narrowing: 0.000000, jaw_wide_thin: 0.000000, chin: 0.000000, forehead: 0.000000";

// The calls for an empty settings object, in order: every row but the colour filter's.
const strings empty_calls = {
    "Skin.softening(0.000000)",
    "Skin.color('0.960784 0.866667 0.698039 0.000000')",
    "Skin.clear()",
    "Teeth.whitening(0.000000)",
    "Eyes.color('0.082353 0.411765 0.780392 0.000000')",
    "Eyes.flare(0.000000)",
    "Eyes.whitening(0.000000)",
    "Eyes.clear()",
    "Brows.color('0.000000 0.000000 0.000000 0.000000')",
    "Brows.clear()",
    "Makeup.eyeliner('0.000000 0.000000 0.000000 0.000000')",
    "Makeup.eyeshadow('0.000000 0.000000 0.000000 0.000000')",
    "Makeup.lashes('0.000000 0.000000 0.000000 0.000000')",
    "Makeup.blushes('blush/blush_default.ktx')",
    "Makeup.blushes('0.698039 0.101961 0.200000 0.000000')",
    "Makeup.highlighter('0.749020 0.741176 0.741176 0.000000')",
    "Makeup.contour('0.000000 0.000000 0.000000 0.000000')",
    "Softlight.strength(0.000000)",
    "Softlight.clear()",
    "FaceMorph.face({" + zero12 + "})",
    "FaceMorph.nose({width: 0.000000, length: 0.000000, tip_width: 0.000000, down_up: 0.000000, sellion: 0.000000})",
    "FaceMorph.eyes({rounding: 0.000000, enlargement: 0.000000, height: 0.000000, spacing: 0.000000, "
    "squint: 0.000000, lower_eyelid_pos: 0.000000, lower_eyelid_size: 0.000000, down: 0.000000, "
    "eyelid_upper: 0.000000, eyelid_lower: 0.000000})",
    "FaceMorph.eyebrows({spacing: 0.000000, height: 0.000000, bend: 0.000000})",
    "Lips.matt('0.847059 0.431373 0.498039 0.000000')",
    "Lips.clear()",
    "LipsLiner.color('0.552941 0.000000 0.000000 0.000000')",
    "LipsLiner.clear()",
    "FaceMorph.lips({size: 0.000000, height: 0.000000, thickness: 0.000000, smile: 0.000000, shape: 0.000000, "
    "mouth_size: 0.000000, sharp: 0.000000})",
    "Filter.strength(0.000000)",
};

// Each call gets a fresh sender, so the returned scripts belong to this one settings object. The
// capture has to exist before applyCameraSettings runs, because the names are printed during that
// call. `announced` may be null when a test doesn't need them.
strings sendCalls(const json& settings, std::string* announced = nullptr) {
    auto sender = std::make_shared<test::recording_script_sender>();
    vnt::test::capture_stdout out;
    applyCameraSettings(settings, sender);
    if (announced) *announced = out.text();
    return sender->scripts;
}

// The call that starts with `prefix`; empty when there is none.
std::string callStarting(const strings& calls, const std::string& prefix) {
    // rfind with position 0 matches only at the start of the call. The first match wins, so where
    // two calls share a name, as with Makeup.blushes, the prefix must reach into the argument:
    // "Makeup.blushes('blush/" picks the texture and not the colour.
    for (const auto& c : calls)
        if (c.rfind(prefix, 0) == 0) return c;
    return {};
}

TEST(FilterSettings, AnEmptyObjectSendsTheDefaultSeries) {
    std::string announced;
    EXPECT_EQ(sendCalls(json::object(), &announced), empty_calls);
    // The names printed are not a copy of the calls sent. Skin.softening and LipsLiner.color are
    // sent without a name, the two Makeup.blushes calls share one, and Filter.set is named
    // although no such call goes out: 29 calls, 27 names.
    EXPECT_EQ(announced, "Skin.color\nSkin.clear\nTeeth.whitening\nEyes.color\nEyes.flare\nEyes.whitening\nEyes.clear\n"
                         "Brows.color\nBrows.clear\nMakeup.eyeliner\nMakeup.eyeshadow\nMakeup.lashes\nMakeup.blushes\n"
                         "Makeup.highlighter\nMakeup.contour\nSoftlight.strength\nSoftlight.clear\nFaceMorph.face\n"
                         "FaceMorph.nose\nFaceMorph.eyes\nFaceMorph.eyebrows\nLips.matt\nLips.clear\nLipsLiner.clear\n"
                         "FaceMorph.lips\nFilter.set\nFilter.strength\n");
}

// Covers the opposite of the empty object: given values reach their calls, and an amount other
// than zero suppresses the clear call of its group.
TEST(FilterSettings, SettingsBecomeTheirCallsAndNonZeroAmountsDropTheClears) {
    json settings = json::parse(R"({
        "skinSmoothingAmount": 0.35, "foundationAmount": -0.2, "foundationColor": "#112233",
        "teethWhiteningAmount": 1, "eyeColorAmount": 0.5, "eyeFlareAmount": 0.5, "eyeWhiteningAmount": 0.5,
        "eyebrowColorAmount": 0.5, "softlightAmount": 0.25, "lipColorAmount": 0.5, "lipLinerColorAmount": 0.5,
        "typeOfLipStick": "glossy", "blushTexture": "rose.png", "lutFilter": "warm", "lutFilterAmount": 1e-05,
        "noseWidthAmount": 0.3, "smile": -1, "eyebrowBendAmount": 0.75
    })");
    strings calls = sendCalls(settings);
    // The 29 baseline calls, plus Filter.set because a filter is named, minus the six clear calls:
    // 24.
    EXPECT_EQ(calls.size(), 24u);
    for (const char* clear :
         {"Skin.clear", "Eyes.clear", "Brows.clear", "Softlight.clear", "Lips.clear", "LipsLiner.clear"})
        EXPECT_EQ(callStarting(calls, clear), "") << clear;
    // An amount keeps the text it has in the JSON, 0.35 and not 0.350000. Six decimals mark a
    // default or a computed colour part.
    EXPECT_EQ(calls[0], "Skin.softening(0.35)");
    // The foundation colour and its amount end up in one argument: 0x11 is 17, and 17 / 255 gives
    // 0.066667, then 0x22 and 0x33 likewise, with the amount -0.2 as the fourth number.
    EXPECT_EQ(calls[1], "Skin.color('0.066667 0.133333 0.200000 -0.2')");
    EXPECT_EQ(callStarting(calls, "Teeth."), "Teeth.whitening(1)");
    EXPECT_EQ(callStarting(calls, "Makeup.blushes('blush/"), "Makeup.blushes('blush/rose.ktx')");
    // One setting of a group is enough to show that the others in the same call still get their
    // defaults.
    EXPECT_EQ(
        callStarting(calls, "FaceMorph.nose"),
        "FaceMorph.nose({width: 0.3, length: 0.000000, tip_width: 0.000000, down_up: 0.000000, sellion: 0.000000})");
    EXPECT_EQ(callStarting(calls, "FaceMorph.eyebrows"),
              "FaceMorph.eyebrows({spacing: 0.000000, height: 0.000000, bend: 0.75})");
    EXPECT_NE(callStarting(calls, "FaceMorph.lips").find("smile: -1, "), std::string::npos);
    // The lipstick type becomes the method name, while the colour stays the default since only its
    // amount is set. The dot in the prefix keeps LipsLiner calls out.
    EXPECT_EQ(callStarting(calls, "Lips."), "Lips.glossy('0.847059 0.431373 0.498039 0.5')");
    // Filter.set comes directly before Filter.strength, which closes the series.
    EXPECT_EQ(calls[calls.size() - 2], "Filter.set('luts/warm.png')");
    EXPECT_EQ(calls.back(), "Filter.strength(1e-05)");
}

// Runs each value both through getFloatSetting alone and through the whole series, so the accepted
// range of -1 to 1 is checked at the helper and at the call.
TEST(FilterSettings, NumbersOutsideTheRangeOrNotNumbersGiveTheDefault) {
    struct row {
        json value;
        std::string text;
    };
    // Both ends of the range are accepted and 1.0 keeps its decimal point. 1e39 is too large for a
    // float; 1e-39 lies between -1 and 1 but is below the smallest normal float, about 1.18e-38,
    // and gives the default too. Strings, booleans, null, arrays and objects are not converted.
    const row rows[] = {
        {0.35, "0.35"},
        {-1, "-1"},
        {1, "1"},
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {1e-05, "1e-05"},
        {1.5, "0.000000"},
        {-1.0001, "0.000000"},
        {1e39, "0.000000"},
        {1e-39, "0.000000"},
        {"0.5", "0.000000"},
        {true, "0.000000"},
        {nullptr, "0.000000"},
        {json::array({0.5}), "0.000000"},
        {json::object({{"a", 1}}), "0.000000"},
    };
    for (const row& r : rows) {
        json settings = {{"skinSmoothingAmount", r.value}};
        EXPECT_EQ(getFloatSetting(settings, "skinSmoothingAmount", 0.0f, -1.0f, 1.0f), r.text) << r.value.dump();
        strings calls = sendCalls(settings);
        EXPECT_EQ(calls[0], "Skin.softening(" + r.text + ")") << r.value.dump();
        // A zero, whatever its text, still counts as zero for the clear call.
        bool zero = std::strtof(r.text.c_str(), nullptr) == 0.0f;
        // "-0.0" and "0.000000" both compare equal to 0, so Skin.clear is expected; 1e-05 is small
        // but not zero, so it is not.
        EXPECT_EQ(callStarting(calls, "Skin.clear") != "", zero) << r.value.dump();
    }
    // Settings that are not an object give the default here instead of an exception, written with
    // six decimals.
    EXPECT_EQ(getFloatSetting(json::array(), "skinSmoothingAmount", 0.5f, -1.0f, 1.0f), "0.500000");
}

// The length is judged on the serialised value including its quotes: "#112233" comes to 9
// characters. Other lengths give the fallback colour, while a value of the right length is
// converted even if its content is no proper colour.
TEST(FilterSettings, ColoursMustBeSevenCharacterStrings) {
    struct row {
        json value;
        std::string text;
    };
    const std::string fallback = "0.960784 0.866667 0.698039";
    // In "#12G456" only 12 is read, and the whole number 0x12 is 18, which lands in the blue part:
    // 18 / 255 is 0.070588, with red and green 0.
    const row rows[] = {
        {"#112233", "0.066667 0.133333 0.200000"},
        {"#abcdef", "0.670588 0.803922 0.937255"},
        {"#FFFFFF", "1.000000 1.000000 1.000000"},
        {"F5DDB2", fallback},   // no "#": 8 characters serialised
        {"##F5DDB2", fallback}, // too long
        {" #F5DDB", ""},        // trimmed and without "#" only five characters are left
        {"  #FFF ", ""},
        {"#GGGGGG", "0.000000 0.000000 0.000000"}, // no hexadecimal digit reads as 0
        {"#12G456", "0.000000 0.000000 0.070588"}, // reading stops at the first non-digit
        {"#12\"456", fallback},                    // the escaped quote makes it longer
        {1234567, fallback},
        {nullptr, fallback},
    };
    for (const row& r : rows) {
        json settings = {{"foundationColor", r.value}};
        EXPECT_EQ(getStringSetting(settings, "foundationColor", "#F5DDB2"), r.text) << r.value.dump();
        // Index 1 is Skin.color in every series, after Skin.softening. Where the colour text is
        // empty the argument is just a space and the amount: ' 0.000000'.
        EXPECT_EQ(sendCalls(settings)[1], "Skin.color('" + r.text + " 0.000000')") << r.value.dump();
    }
    // Called directly, the converter has no length rule for the serialised form: it strips quotes,
    // surrounding white space and "#", and needs six characters to remain. So "F5DDB2" is
    // converted here, though as a setting it gives the fallback.
    EXPECT_EQ(hexToRGBNormalized("\"#1569c7\""), "0.082353 0.411765 0.780392");
    EXPECT_EQ(hexToRGBNormalized("F5DDB2"), "0.960784 0.866667 0.698039");
    EXPECT_EQ(hexToRGBNormalized("\t#000000\n"), "0.000000 0.000000 0.000000");
    EXPECT_EQ(hexToRGBNormalized("#12345"), "");
    EXPECT_EQ(hexToRGBNormalized(""), "");
}

// The type is placed in the script as a method name, outside any quotes, where escaping could not
// help. A value that isn't a plain word is therefore replaced by "matt" as a whole, not cleaned
// up.
TEST(FilterSettings, TheLipstickTypeMustBeAWordOfLettersDigitsAndUnderscores) {
    struct row {
        json settings;
        std::string type;
    };
    const row rows[] = {
        {{{"typeOfLipStick", "glossy"}}, "glossy"},
        {{{"typeOfLipStick", "satin_2"}}, "satin_2"},
        {json::object(), "matt"},
        {{{"typeOfLipStick", ""}}, "matt"},
        {{{"typeOfLipStick", "two words"}}, "matt"},
        {{{"typeOfLipStick", "x('');alert(1);//"}}, "matt"},
        {{{"typeOfLipStick", "it's"}}, "matt"},
        {{{"typeOfLipStick", "quo\"te"}}, "matt"}, // the quote is removed, the backslash stays
        {{{"typeOfLipStick", "m\xc3\xa4tt"}}, "matt"},
    };
    for (const row& r : rows) {
        std::string announced;
        strings calls = sendCalls(r.settings, &announced);
        // Lips.<type> is sent before Lips.clear, so the first call with this prefix is the one
        // wanted. A result of 0 from rfind means that it starts with the expected text.
        EXPECT_EQ(callStarting(calls, "Lips.").rfind("Lips." + r.type + "('0.847059 0.431373 0.498039 0.000000')", 0),
                  0u)
            << r.settings.dump();
        // The line ends on both sides make this match a whole printed line.
        EXPECT_NE(announced.find("\nLips." + r.type + "\n"), std::string::npos) << r.settings.dump();
    }
}

// The same value is used for both settings to show their different rules. A blush texture needs
// the ending .png or .ktx and is sent as .ktx; a filter name gets .png appended whatever it ends
// in, so "rose.png" becomes "rose.png.png".
TEST(FilterSettings, TextureAndFilterNamesStayPlainFileNames) {
    struct row {
        json value;
        std::string blush;
        std::string filter;
    };
    const row rows[] = {
        {"rose.png", "Makeup.blushes('blush/rose.ktx')", "Filter.set('luts/rose.png.png')"},
        {"rose.ktx", "Makeup.blushes('blush/rose.ktx')", "Filter.set('luts/rose.ktx.png')"},
        {"warm", "Makeup.blushes('blush/blush_default.ktx')", "Filter.set('luts/warm.png')"},
        {"warm-2_b", "Makeup.blushes('blush/blush_default.ktx')", "Filter.set('luts/warm-2_b.png')"},
        {3, "Makeup.blushes('blush/blush_default.ktx')", "Filter.set('luts/3.png')"},
        {nullptr, "Makeup.blushes('blush/blush_default.ktx')", ""},
        {"../../secret.ktx", "Makeup.blushes('blush/blush_default.ktx')", ""},
        {"a/b.png", "Makeup.blushes('blush/blush_default.ktx')", ""},
        {"x');Evil('.ktx", "Makeup.blushes('blush/blush_default.ktx')", ""},
        {"back\\slash.ktx", "Makeup.blushes('blush/blush_default.ktx')", ""},
        {"", "Makeup.blushes('blush/blush_default.ktx')", ""},
    };
    for (const row& r : rows) {
        std::string announced;
        strings calls = sendCalls({{"blushTexture", r.value}, {"lutFilter", r.value}}, &announced);
        EXPECT_EQ(callStarting(calls, "Makeup.blushes('blush/"), r.blush) << r.value.dump();
        EXPECT_EQ(callStarting(calls, "Filter.set"), r.filter) << r.value.dump();
        // A refused filter name drops the Filter.set call and leaves the 29 baseline calls; a
        // refused blush texture is replaced by the default, so it does not change the count.
        EXPECT_EQ(calls.size(), r.filter.empty() ? 29u : 30u);
        // Filter.set is printed even when the name was refused and nothing was sent for it.
        EXPECT_NE(announced.find("\nFilter.set\nFilter.strength\n"), std::string::npos) << r.value.dump();
    }
    EXPECT_EQ(blushTexturePath("null"), "blush_default.ktx");
    // The ending is compared with case, so .PNG is not recognised.
    EXPECT_EQ(blushTexturePath("a.PNG"), "blush_default.ktx");
    EXPECT_EQ(blushTexturePath(".png"), ".ktx");
}

TEST(FilterSettings, QuotesBackslashesAndLineEndsAreEscapedForScriptStrings) {
    EXPECT_EQ(escapeScriptString("plain"), "plain");
    EXPECT_EQ(escapeScriptString("it's"), "it\\'s");
    EXPECT_EQ(escapeScriptString("a\\b"), "a\\\\b");
    EXPECT_EQ(escapeScriptString("line\r\nend"), "line\\r\\nend");
    // Two characters become four, as each is escaped once. Escaping the quote first and doubling
    // backslashes afterwards would also double the one just added.
    EXPECT_EQ(escapeScriptString("\\'"), "\\\\\\'");
    EXPECT_EQ(escapeScriptString(""), "");
}

TEST(FilterSettings, PlainFileNames) {
    for (const char* good : {"warm", "rose.png", "a-b_c.d", "3", ".ktx"}) EXPECT_TRUE(isPlainFileName(good)) << good;
    // Two dots in a row are refused anywhere in the name, also in "a..b", while a single dot is
    // fine. Letters outside ASCII are refused as well.
    for (const char* bad : {"", "..", "a..b", "../x", "a/b", "a\\b", "a b", "a'b", "x\"", "\xc3\xa4", "a\nb"})
        EXPECT_FALSE(isPlainFileName(bad)) << bad;
}

TEST(FilterSettings, AFailureIsLoggedWithTheSettingsAndRaisedAsUnableToLoadFilters) {
    vnt::test::temp_dir dir;
    initLogFile(logStream(), dir.path());
    {
        // Not an object: the name settings cannot be read, so nothing is sent.
        auto sender = std::make_shared<test::recording_script_sender>();
        vnt::test::capture_stdout out;
        try {
            applyCameraSettings(json::array({1, 2}), sender);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "unable to load filters");
        }
        EXPECT_TRUE(sender->scripts.empty());
    }
    {
        // The player fails on the fifth call: the four before it stay sent.
        auto sender = std::make_shared<test::recording_script_sender>();
        // fail_at counts from 0, so 4 is the fifth call.
        sender->fail_at = 4;
        vnt::test::capture_stdout out;
        EXPECT_THROW(applyCameraSettings({{"smile", 0.5}}, sender), std::runtime_error);
        // "smile" only changes FaceMorph.lips near the end of the series, so the first four calls
        // equal the baseline's. Nothing is rolled back after a failure.
        EXPECT_EQ(sender->scripts, strings(empty_calls.begin(), empty_calls.begin() + 4));
    }
    // The log is closed before it is read back, so that both entries are in the file.
    closeLogFile(logStream());
    std::string log = vnt::test::read_file(dir / "Glimmerly/log.txt");
    // The original error text goes to the log only; the caller sees just "unable to load filters".
    // The settings are logged in compact JSON, as [1,2] shows.
    EXPECT_NE(log.find("cannot use value() with array\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": [1,2]\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": the effect player is gone\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": {\"smile\":0.5}\n"), std::string::npos) << log;
}

// Nothing is remembered between messages: equal settings are sent in full again rather than
// skipped as unchanged.
TEST(FilterSettings, EveryMessageSendsTheWholeSeriesAgain) {
    auto sender = std::make_shared<test::recording_script_sender>();
    vnt::test::capture_stdout out;
    applyCameraSettings({{"skinSmoothingAmount", 0.5}}, sender);
    applyCameraSettings({{"skinSmoothingAmount", 0.5}}, sender);
    // A softening amount of 0.5 drops Skin.clear, leaving 28 of the 29 calls, twice.
    ASSERT_EQ(sender->scripts.size(), 56u);
    EXPECT_TRUE(std::equal(sender->scripts.begin(), sender->scripts.begin() + 28, sender->scripts.begin() + 28));
}

} // namespace
