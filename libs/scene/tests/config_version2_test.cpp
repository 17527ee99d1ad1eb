// Version-2 configurations: the statement texts, loading prefabs into one configuration (placeholders,
// merges, orders, where prefabs come from), hostile files, and the hot-reload decision, over small
// effect folders with the recording script factory (the scripts themselves run in the effect
// player's tests).
#include <gtest/gtest.h>

#include <string>

#include "config_testing.hpp"
#include "vnt/scene/internal/io/scene_json_deserializer_2.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/utils/engine_limits.hpp"

namespace vnt {
namespace {

using nlohmann::json;

// The factory's reader over a config_fixture's folder, with prefabs written into it.
struct v2_fixture : test::config_fixture {
    // The base fixture has already made a version-1 reader; this swaps in the one the factory
    // makes from the same sizes and script factory. Every `read` and `error` call then goes
    // through the version-2 code, while the folder, scene and engine stay those of config_fixture.
    v2_fixture() {
        auto made = create_scene_json_deserializer(320, 240, scripts);
        v2 = dynamic_cast<scene_json_deserializer_2*>(made.get());
        EXPECT_NE(v2, nullptr);
        // `release` before `reset` leaves exactly one owner, the fixture's `reader`. `v2` still
        // points at the same object, so both names can be used side by side in a test.
        reader.reset(static_cast<scene_json_deserializer_1*>(made.release()));
    }
    // The temporary folder is registered ahead of the engine resources, so a prefab written here
    // is found before an engine prefab of the same name. It has to be written before the read that
    // names it.
    void prefab(const std::string& name, const std::string& text) {
        folder.write("vnt_prefabs/" + name + "/config.json", text);
    }
    // The message of the error reading `text` throws, the location of an engine error left out.
    std::string error(const std::string& text) { return read_error(text); }

    // Not owning: the object belongs to `reader`, and this pointer dangles once `reader` is reset
    // or replaced. It gives the tests the expanded configuration, the prefab script and the
    // expansion count.
    scene_json_deserializer_2* v2 = nullptr;
};

TEST(config_version2, statement_texts) {
    using namespace prefabs;
    struct row {
        std::string made, expected;
    };
    // nlohmann's objects keep their keys sorted and '@' sorts before the letters, which is why
    // "@tint" comes first in the expected statement whatever order is written here.
    const json settings = {{"@tint", {1, 0, 0}}, {"name", "é"}};
    const row rows[] = {
        {construction_statement("face_mask", "1", "mask.js"),
         "vnt_face_mask1 = new (require('mask.js').FaceMask)(1);\n"},
        {construction_statement("face_mask", "", "mask.js"), "vnt_face_mask = new (require('mask.js').FaceMask)();\n"},
        {construction_statement("p", "", "a'b\\c\n\xe2\x80\xa8.js"),
         "vnt_p = new (require('a\\'b\\\\c\\x0a\\u2028.js').P)();\n"},
        {settings_statement("face_mask", "1", settings),
         "vnt_face_mask1.setPrefabSettings({\"@tint\":[1,0,0],\"name\":\"é\"});\n"},
        {settings_statement("beauty", "", json::object({{"a", 1}})), "vnt_beauty.setPrefabSettings({\"a\":1});\n"},
        {to_class_name("face_mask"), "FaceMask"},
        {to_class_name("_x"), "X"},
        {to_class_name("a__b"), "AB"},
        {to_class_name("beauty"), "Beauty"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.made, r.expected);
    // A prefab name becomes part of a file path, a JavaScript variable and a class name, so only
    // ASCII letters, digits and underscores pass, and a digit may not come first. The last entry
    // is the letter é in UTF-8, refused although JavaScript itself would accept it.
    for (const char* bad : {"../x", "a'b", "a b", "", "1a", "a-b", "\xc3\xa9"})
        EXPECT_FALSE(is_prefab_name(bad)) << bad;
    for (const char* good : {"a", "_x", "face_mask2", "A__b"}) EXPECT_TRUE(is_prefab_name(good)) << good;
}

// The camera comes from the engine's own `base` prefab, which is loaded though the text does not
// name it. The test therefore needs VNT_SOURCE_DIR to point at the source tree.
TEST(config_version2, version_and_scene_alone_show_the_engine_camera) {
    for (const bool entry : {false, true}) {
        v2_fixture f;
        // An empty file is enough: its presence in the effect folder is what adds "entry_point" to
        // the script section.
        if (entry) f.folder.write("config.js", "");
        f.read(R"({"version": "2.0", "scene": "plain"})");
        EXPECT_EQ(f.scene->get_name(), "plain");
        EXPECT_EQ(f.v2->expanded_config().at("assets").at("images").at("camera").at("algorithm"), "camera_composer");
        // The section is compared as a whole, so without config.js an "entry_point" key must be
        // missing, not merely empty.
        json script = {{"type", "latest"}};
        if (entry) script["entry_point"] = "config.js";
        EXPECT_EQ(f.v2->expanded_config().at("script"), script);
        EXPECT_EQ(f.v2->expanded_config().at("scene"), "plain");
        EXPECT_TRUE(f.reader->images().count("camera"));
        EXPECT_EQ(f.v2->prefab_script(), "");
    }
}

// Expansion goes by the start of the version text, "2." included: "2" lacks the dot and "12.0" has
// the same characters in the wrong place. Texts that do not match are still read without an error,
// but nothing is expanded and no engine camera is added.
TEST(config_version2, version_texts) {
    struct row {
        std::string version;
        bool expanded;
    };
    for (const row& r : {row{R"("2.0")", true}, row{R"("2.15")", true}, row{R"("2")", false}, row{R"("12.0")", false},
                         row{R"("1.0")", false}}) {
        v2_fixture f;
        f.read(R"({"version": )" + r.version + R"(, "scene": "s"})");
        // A null expanded configuration is the sign that the reader took the text as it stands.
        EXPECT_EQ(f.v2->expanded_config().is_null(), !r.expanded) << r.version;
        EXPECT_EQ(f.reader->images().count("camera"), r.expanded ? 1u : 0u) << r.version;
    }
    v2_fixture f;
    // The version must be a string. The number 2 ends in nlohmann's type error, whose
    // "[json.exception...] " prefix `error` has cut off.
    EXPECT_EQ(f.error(R"({"version": 2, "scene": "s"})"), "type must be string, but is number");
}

// Two kinds of placeholder meet here. "@face_idx" is replaced in the prefab's raw text, once per
// element of `faces`, so it works inside keys and strings alike; "@tint" is a member that loses
// its '@' and takes the instance's setting, or its own value as the default.
TEST(config_version2, indexed_faces_substitute_and_hand_over_their_settings) {
    v2_fixture f;
    // The line break inside the raw string matters: it ends the // comment, and without it the
    // rest of the prefab would be commented out.
    f.prefab("face_mask", R"({"apply_order": 1, "script": "mask.js", // comments are allowed
        "marks": {"m@face_idx": "@face_idx"}, "@tint": [1, 1, 1], "deep": {"@tint": 0, "tint": 5}})");
    f.read(
        R"({"version": "2.0", "scene": "s", "faces": [{"face_mask": {}}, {"face_mask": {"@tint": [1, 0, 0], "x": 2}}]})");
    const json& expanded = f.v2->expanded_config();
    EXPECT_EQ(expanded.at("marks"), json({{"m0", "0"}, {"m1", "1"}})) << "the index is replaced before parsing";
    // Face 0 has no setting and yields the default [1, 1, 1]; face 1 yields [1, 0, 0], which
    // replaces it when the two expansions are merged.
    EXPECT_EQ(expanded.at("tint"), json({1, 0, 0})) << "the last instance's setting";
    EXPECT_EQ(expanded.at("deep"), json({{"tint", json({1, 0, 0})}})) << "the setting replaces the member at its level";
    EXPECT_FALSE(expanded.contains("@tint"));
    // Face 0 has empty settings and so gets no setPrefabSettings line. Face 1 hands over
    // everything it was given: "@tint" keeps its '@', and "x" is passed on although the prefab has
    // no placeholder for it.
    EXPECT_EQ(f.v2->prefab_script(), "vnt_face_mask0 = new (require('mask.js').FaceMask)(0);\n"
                                     "vnt_face_mask1 = new (require('mask.js').FaceMask)(1);\n"
                                     "vnt_face_mask1.setPrefabSettings({\"@tint\":[1,0,0],\"x\":2});\n");
}

TEST(config_version2, a_default_placeholder_without_a_setting) {
    v2_fixture f;
    // With empty settings the placeholder's own value stands, and only the '@' is dropped from the
    // key.
    f.prefab("tinted", R"({"apply_order": 0, "@tint": [1, 1, 1]})");
    f.read(R"({"version": "2.0", "scene": "s", "tinted": {}})");
    EXPECT_EQ(f.v2->expanded_config().at("tint"), json({1, 1, 1}));
}

// Three cases of two prefabs filling the same sections: lists that overlap, definitions that are
// equal, and definitions that differ.
TEST(config_version2, sections_merge_in_first_seen_order) {
    const std::string target = R"({"apply_order": 0, "assets": {"attachments": {"c": {"type": "color"}}},
        "render_targets": {"rt": {"attachments": ["c"], "width": 4}}})";
    {
        v2_fixture f;
        f.prefab("one",
                 R"({"apply_order": 0, "entities": {"a": {}, "p": {}}, "hierarchy": {"root": ["p"], "p": ["a"]}})");
        f.prefab("two", R"({"apply_order": 0, "entities": {"b": {}}, "hierarchy": {"p": ["a", "b"]}})");
        f.read(R"({"version": "2.0", "scene": "s", "one": null, "two": null})");
        // The lists ["a"] and ["a", "b"] under "p" become ["a", "b"]: the repeated child is
        // dropped and the new one goes to the end. A plain concatenation would name `a` twice.
        EXPECT_EQ(f.v2->expanded_config().at("hierarchy"), json({{"root", {"p"}}, {"p", {"a", "b"}}}));
        const auto p = f.reader->entities().at("p");
        ASSERT_EQ(p->get_children().size(), 2u);
        // The merged order carries through to the scene, where it is the order of the entity's
        // children.
        EXPECT_EQ(p->get_children()[0]->get_name(), "a");
        EXPECT_EQ(p->get_children()[1]->get_name(), "b");
    }
    {
        // Both prefabs define `rt` alike, and the result has one "c" in its attachments, not two.
        v2_fixture same;
        same.prefab("one", target);
        same.prefab("two", target);
        same.read(R"({"version": "2.0", "scene": "s", "one": {}, "two": {}})");
        EXPECT_EQ(same.v2->expanded_config().at("render_targets"),
                  json::parse(R"({"rt": {"attachments": ["c"], "width": 4}})"))
            << "identical definitions pass";
    }
    v2_fixture differing;
    differing.prefab("one", target);
    // Only the width differs, 8 against 4. Such a conflict is not settled in favour of either
    // prefab: the read fails, and the text expected below is nlohmann's own, so it depends on how
    // the merge is written.
    differing.prefab("two", R"({"apply_order": 0, "render_targets": {"rt": {"attachments": ["c"], "width": 8}}})");
    EXPECT_EQ(differing.error(R"({"version": "2.0", "scene": "s", "one": {}, "two": {}})"),
              "cannot use push_back() with object");
}

// The configuration names `b_user` first and `late` before `early`, so the expected script shows
// an order that is not the one in the text.
TEST(config_version2, load_orders_and_dependencies) {
    v2_fixture f;
    // The effect's own base wins over the engine's and is never loaded again.
    f.prefab("base", R"({"apply_order": 0, "script": "base.js"})");
    f.prefab("late", R"({"apply_order": 5, "script": "l.js"})");
    f.prefab("early", R"({"apply_order": 1, "script": "e.js"})");
    f.prefab("dep", R"({"apply_order": 0, "script": "d.js"})");
    // `base` has been loaded by the time this dependency is met and is not repeated, whereas `dep`
    // is loaded again for each prefab that depends on it.
    f.prefab("a_user", R"({"apply_order": 9, "script": "a.js", "depends": ["base", "dep"]})");
    f.prefab("b_user", R"({"apply_order": 0, "script": "b.js", "depends": ["dep"]})");
    f.read(R"({"version": "2.0", "scene": "s", "b_user": 1, "a_user": null,
               "sprites": [{"late": {}, "early": {}}]})");
    // `a_user` precedes `b_user` despite its apply_order of 9 against 0, each right after its
    // dependencies. Inside the sprite element `early` (1) precedes `late` (5), and both get the
    // element's index 0. Settings follow only after all constructions, so a script object exists
    // before it is handed anything; the bare number 1 is passed as it is, and the null of `a_user`
    // gives no statement.
    EXPECT_EQ(f.v2->prefab_script(), "vnt_base = new (require('base.js').Base)();\n"
                                     "vnt_dep = new (require('d.js').Dep)();\n"
                                     "vnt_a_user = new (require('a.js').AUser)();\n"
                                     "vnt_dep = new (require('d.js').Dep)();\n"
                                     "vnt_b_user = new (require('b.js').BUser)();\n"
                                     "vnt_early0 = new (require('e.js').Early)(0);\n"
                                     "vnt_late0 = new (require('l.js').Late)(0);\n"
                                     "vnt_b_user.setPrefabSettings(1);\n");
    EXPECT_FALSE(f.reader->images().count("camera")) << "the engine's base was not read";
}

TEST(config_version2, settings_without_a_script_object_are_left_out_with_a_warning) {
    v2_fixture f;
    // Without a "script" member there is no object to call setPrefabSettings on, so the settings
    // of `plain` have nowhere to go.
    f.prefab("plain", R"({"apply_order": 0})");
    f.prefab("listed", R"({"apply_order": 0, "script": "x.js"})");
    test::log_recording log(severity_level::warning);
    // `named` has a string for its value and no prefab written here, yet the read succeeds and
    // leaves just a warning. For `groups` the warning names the array's key and not `listed`, the
    // prefab inside it; its elements also get no index, unlike those of `faces` and `sprites`.
    f.read(R"({"version": "2.0", "scene": "s", "plain": {"a": 1}, "named": "text",
               "groups": [{"listed": {"b": 2}}]})");
    EXPECT_EQ(f.v2->prefab_script(), "vnt_listed = new (require('x.js').Listed)();\n");
    EXPECT_EQ(log.count("scene_json_deserializer_2", "prefab `plain` has settings but no script object",
                        severity_level::warning),
              1);
    EXPECT_EQ(log.count("scene_json_deserializer_2", "prefab `groups` has settings but no script object",
                        severity_level::warning),
              1);
    EXPECT_EQ(log.count("scene_json_deserializer_2", "prefab `named` has settings but no script object",
                        severity_level::warning),
              1);
}

// Counts objects only: 2 gives {"a": {"a": 1}}, and the innermost number is not a level of its
// own.
std::string nested_object(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"a\": ";
    text += "1";
    for (int i = 0; i < levels; ++i) text += "}";
    return text;
}

TEST(config_version2, hostile_configurations_fail_clearly) {
    struct row {
        std::string name;
        std::string prefabs; // name=text pairs, separated by '|'
        std::string config;
        std::string message; // the start of the error text
    };
    std::string many = R"({"version": "2.0", "scene": "s", "faces": [)";
    for (int i = 0; i < 1025; ++i) many += std::string(i ? "," : "") + R"({"p": {}})";
    many += "]}";
    // The prefab's outer object adds one level around these 64, which makes 65, one more than is
    // accepted.
    const std::string deep = nested_object(64);
    // `error` strips a location or a library prefix only at the very start of a text. Errors met
    // while reading a prefab begin with its path, so "At " and "[json.exception..." are still
    // there in the expected texts. The two apply orders 2147483648 and -2147483649 lie one step
    // outside the 32-bit range on either side.
    const row rows[] = {
        {"dot-dot name", "", R"({"version": "2.0", "scene": "s", "../x": {}})",
         "Prefab names must be identifiers: `../x`"},
        {"quote", "", R"({"version": "2.0", "scene": "s", "a'b": {}})", "Prefab names must be identifiers: `a'b`"},
        {"space in an element", "", R"({"version": "2.0", "scene": "s", "faces": [{"a b": {}}]})",
         "Prefab names must be identifiers: `a b`"},
        {"empty dependency", "p={\"apply_order\": 0, \"depends\": [\"\"]}",
         R"({"version": "2.0", "scene": "s", "p": {}})", "Prefab names must be identifiers: ``"},
        {"self dependency", "a={\"apply_order\": 0, \"depends\": [\"a\"]}",
         R"({"version": "2.0", "scene": "s", "a": {}})", "Prefab dependency cycle: a -> a"},
        {"two-step cycle", "a={\"apply_order\": 0, \"depends\": [\"b\"]}|b={\"apply_order\": 0, \"depends\": [\"a\"]}",
         R"({"version": "2.0", "scene": "s", "a": {}})", "Prefab dependency cycle: a -> b -> a"},
        {"1025 instances", "p={\"apply_order\": 0}", many, "Too many prefab instances (more than 1024)"},
        {"65 levels", "p={\"apply_order\": 0, \"x\": " + deep + "}", R"({"version": "2.0", "scene": "s", "p": {}})",
         "p/config.json: At "},
        {"unparsable", "p={\"apply_order\": ", R"({"version": "2.0", "scene": "s", "p": {}})",
         "p/config.json: [json.exception.parse_error.101]"},
        {"apply order 1e30", "p={\"apply_order\": 1e30}", R"({"version": "2.0", "scene": "s", "p": {}})",
         "p/config.json: \"apply_order\" 1e+30 is out of the range -2147483648 to 2147483647"},
        {"apply order 2^31", "p={\"apply_order\": 2147483648}", R"({"version": "2.0", "scene": "s", "p": {}})",
         "p/config.json: \"apply_order\" 2147483648 is out of the range"},
        {"apply order -2^31-1", "p={\"apply_order\": -2147483649}", R"({"version": "2.0", "scene": "s", "p": {}})",
         "p/config.json: \"apply_order\" -2147483649 is out of the range"},
        {"no apply order", "p={}", R"({"version": "2.0", "scene": "s", "p": {}})",
         "`apply_order` key is mondatory in prefabs: config.contains(\"apply_order\")"},
        {"depends a string", "p={\"apply_order\": 0, \"depends\": \"base\"}",
         R"({"version": "2.0", "scene": "s", "p": {}})", "type must be array, but is string"},
        {"element not an object", "", R"({"version": "2.0", "scene": "s", "faces": [1]})",
         "Elements of the prefab array `faces` must be objects"},
        {"no scene", "", R"({"version": "2.0"})", "Malformed config.json: missing the required property 'scene'"},
        {"missing prefab", "", R"({"version": "2.0", "scene": "s", "nowhere": {}})", ""},
    };
    for (const auto& r : rows) {
        // Each row gets its own folder and reader, so a prefab written for one row cannot satisfy
        // the next.
        v2_fixture f;
        std::string list = r.prefabs;
        while (!list.empty()) {
            // Items are split at '|' and then at their first '=', so a prefab text in this table
            // may contain '=' but not '|'. For the last item `bar` is npos; `substr` then takes
            // the whole rest, and the list becomes empty, which ends the loop.
            const auto bar = list.find('|');
            const std::string item = list.substr(0, bar);
            const auto equals = item.find('=');
            f.prefab(item.substr(0, equals), item.substr(equals + 1));
            list = bar == std::string::npos ? "" : list.substr(bar + 1);
        }
        const std::string message = f.error(r.config);
        // `rfind` from position 0 tests for a prefix. The empty message of the last row matches
        // any text, so for that row only the next check demands that something was thrown.
        EXPECT_EQ(message.rfind(r.message, 0), 0u) << r.name << ": " << message;
        EXPECT_NE(message, "no exception") << r.name;
    }
    v2_fixture f;
    // 63 levels inside the prefab's own object make exactly the 64 that are allowed.
    f.prefab("p", R"({"apply_order": 0, "x": )" + nested_object(63) + "}");
    std::string most = R"({"version": "2.0", "scene": "s", "faces": [)";
    // 1023 instances and the `base` prefab loaded before them make 1024 reads, the largest number
    // accepted.
    for (int i = 0; i < 1023; ++i) most += std::string(i ? "," : "") + R"({"p": {}})";
    f.read(most + "]}");
    EXPECT_EQ(f.v2->expanded_config().at("x"), json::parse(nested_object(63))) << "1024 reads and 64 levels pass";
}

// Expansions that multiply what the folder holds (a value copied once per placeholder, a large key
// once per indexed instance, entities once per instance) stop at the limits, counted as they grow:
// the budget's counter never passes a limit by more than the one step that crossed it.
TEST(config_version2, expansion_stops_at_its_budget) {
    // The limits are process-wide, so they have to be put back however the test ends; a destructor
    // also does this when an assertion returns early or an exception escapes.
    struct limits_scope {
        limits_scope() {
            // Starts from the default limits, so only the two values set below differ from normal
            // running.
            engine_limits small;
            small.max_config_bytes = std::size_t{1} << 20;
            small.max_entities = 1000;
            engine_limits::set(small);
        }
        // Restores the defaults, not the values that were in force before the test.
        ~limits_scope() { engine_limits::set({}); }
    } scope;
    // A thousand members with one "@v" each, so a single setting is copied a thousand times: a
    // value of 10,000 characters would grow to about 10 MB from a small folder.
    std::string placeholders = R"({"apply_order": 0)";
    for (int i = 0; i < 1000; ++i) placeholders += ",\"a" + std::to_string(i) + "\": {\"@v\": 0}";
    placeholders += "}";
    // The index in the entity names keeps those of different faces apart. Without it the merge
    // would fold them together and the count would not grow with the number of instances.
    std::string entities = R"({"apply_order": 0, "entities": {)";
    for (int i = 0; i < 100; ++i)
        entities += std::string(i ? "," : "") + "\"e" + std::to_string(i) + "_@face_idx\": {}";
    entities += "}}";
    const std::string value(10'000, 'x');
    const auto faces = [](const std::string& prefab, int count) {
        std::string text = R"({"version": "2.0", "scene": "s", "faces": [)";
        for (int i = 0; i < count; ++i) text += std::string(i ? "," : "") + "{\"" + prefab + "\": {}}";
        return text + "]}";
    };
    struct row {
        std::string name;
        std::string prefab;
        std::string config;
        std::string message;  // the start of the error, after the location
        std::size_t step = 0; // the largest single count
    };
    // With quotes the value takes 10,002 bytes, so about 105 of the 1000 copies reach 1,048,576.
    // The keys of some 20,000 characters differ by face and get there at about the 53rd of 100
    // faces. Eleven faces of 100 entities make 1100, above the limit of 1000.
    const row rows[] = {
        {"a value per placeholder", placeholders,
         R"({"version": "2.0", "scene": "s", "bomb": {"@v": ")" + value + "\"}}",
         "Prefab `bomb` makes the expanded configuration larger than the limit of 1048576 bytes", value.size() + 2},
        {"a large key per face",
         R"({"apply_order": 0, "junk@face_idx": 1, "k)" + std::string(20'000, 'k') + "@face_idx\": 1}",
         faces("bomb", 100), "Prefab `bomb` makes the expanded configuration larger than the limit of 1048576 bytes",
         20'100},
        {"entities per face", entities, faces("bomb", 11),
         "Prefab `bomb` makes the expanded configuration hold more than 1000 entities", 100},
    };
    for (const row& r : rows) {
        v2_fixture f;
        f.prefab("bomb", r.prefab);
        const std::string message = f.error(r.config);
        EXPECT_NE(message.find(r.message), std::string::npos) << r.name << ": " << message;
        // The count can still be read after the failed load and shows how far the expansion got.
        // In the first row it may reach 1,048,576 + 10,002 bytes; a check made only after
        // expanding would show roughly ten million.
        const auto& count = f.v2->expansion_count();
        EXPECT_LE(count.bytes, count.max_bytes + r.step) << r.name;
        EXPECT_LE(count.entities, count.max_entities + r.step) << r.name;
    }
    // The same prefab with a short value expands, its count about what it made.
    v2_fixture f;
    f.prefab("bomb", placeholders);
    f.read(R"({"version": "2.0", "scene": "s", "bomb": {"@v": "short"}})");
    EXPECT_EQ(f.v2->expanded_config().at("a999"), json({{"v", "short"}}));
    // "short" takes 7 bytes with its quotes, once for each of the 1000 placeholders. The factor of
    // two leaves room for the other text that is counted, yet would still expose a count that
    // grows out of proportion.
    EXPECT_LT(f.v2->expansion_count().bytes, 2 * (placeholders.size() + 1000 * 7));
}

// Settings with an '@' are worked into the expanded configuration, so changing one calls for a
// full read. Plain settings go only to the script objects, which can take new values while the
// effect runs.
TEST(config_version2, hot_reload_possible_compares_everything_but_plain_settings) {
    {
        v2_fixture f;
        f.prefab("mask", R"({"apply_order": 0, "script": "m.js"})");
        f.prefab("beauty", R"({"apply_order": 0, "script": "b.js"})");
        const std::string loaded = R"({"version": "2.0", "scene": "s", "beauty": {"level": 1, "@mode": "a"},
        "faces": [{"mask": {"@c": 1}}, {"mask": {"@c": 1, "plain": 0}}]})";
        f.read(loaded);
        struct row {
            std::string name, text;
            bool possible;
        };
        // Each text is compared with `loaded`, which stays the reader's configuration throughout,
        // since asking changes nothing. In the last row the instance that disappears is `beauty`;
        // both faces are still there.
        const row rows[] = {
            {"unchanged", loaded, true},
            {"plain setting", R"({"version": "2.0", "scene": "s", "beauty": {"level": 7, "@mode": "a"},
            "faces": [{"mask": {"@c": 1}}, {"mask": {"@c": 1, "plain": 5}}]})",
             true},
            {"scene and script only",
             R"({"version": "2.0", "scene": "other", "script": 1, "beauty": {"level": 1, "@mode": "a"},
            "faces": [{"mask": {"@c": 1}}, {"mask": {"@c": 1, "plain": 0}}]})",
             true},
            {"a later element's @ change goes unnoticed",
             R"({"version": "2.0", "scene": "s", "beauty": {"level": 1, "@mode": "a"},
            "faces": [{"mask": {"@c": 1}}, {"mask": {"@c": 2, "plain": 0}}]})",
             true},
            {"@ setting", R"({"version": "2.0", "scene": "s", "beauty": {"level": 1, "@mode": "b"},
            "faces": [{"mask": {"@c": 1}}, {"mask": {"@c": 1, "plain": 0}}]})",
             false},
            {"first element's @ change", R"({"version": "2.0", "scene": "s", "beauty": {"level": 1, "@mode": "a"},
            "faces": [{"mask": {"@c": 3}}, {"mask": {"@c": 1, "plain": 0}}]})",
             false},
            {"instance added", R"({"version": "2.0", "scene": "s", "beauty": {"level": 1, "@mode": "a"},
            "faces": [{"mask": {"@c": 1}}, {"mask": {"@c": 1}}, {"mask": {}}]})",
             false},
            {"instance removed",
             R"({"version": "2.0", "scene": "s", "faces": [{"mask": {"@c": 1}}, {"mask": {"@c": 1}}]})", false},
        };
        for (const auto& r : rows) EXPECT_EQ(f.reader->hot_reload_possible(r.text), r.possible) << r.name;
        // Text that is not JSON, or not an object, throws instead of answering false, so a caller
        // has to be ready for both outcomes.
        EXPECT_THROW(f.reader->hot_reload_possible("{"), json::parse_error);
        EXPECT_THROW(f.reader->hot_reload_possible("[]"), json::type_error);

        // Two plain changes in a row: each compared with the loaded configuration, each handed over.
        for (int level : {2, 3}) {
            const std::string text =
                R"({"version": "2.0", "scene": "s", "beauty": {"level": )" + std::to_string(level) +
                R"(, "@mode": "a"}, "faces": [{"mask": {"@c": 1}}, {"mask": {"@c": 1, "plain": 0}}]})";
            // The question comes first because `hot_reload` only passes settings on; an ASSERT
            // stops the test before it would reload a text that was refused.
            ASSERT_TRUE(f.reader->hot_reload_possible(text));
            f.reader->hot_reload(text);
            // Only setPrefabSettings calls are evaluated, with no constructions, so the objects
            // made by the first read live on. Every instance gets its complete settings again,
            // including the faces that did not change.
            EXPECT_EQ(f.scripts->evals->back(),
                      "vnt_beauty.setPrefabSettings({\"@mode\":\"a\",\"level\":" + std::to_string(level) +
                          "});\nvnt_mask0.setPrefabSettings({\"@c\":1});\n"
                          "vnt_mask1.setPrefabSettings({\"@c\":1,\"plain\":0});\n");
        }
        EXPECT_EQ(f.scene->get_name(), "s");
    }
    v2_fixture v1;
    v1.read(R"({"scene": "s"})");
    // Even the identical text is refused: a version-1 effect has no prefab settings that could be
    // handed over.
    EXPECT_FALSE(v1.reader->hot_reload_possible(R"({"scene": "s"})")) << "a version-1 effect";
}

TEST(config_version2, hot_reload_without_a_script_engine_logs) {
    test::log_recording log(severity_level::error);
    // There is no script factory and nothing has been read, so no script engine exists. The reload
    // must report this once in the log and return without throwing.
    auto reader = create_scene_json_deserializer(4, 4, nullptr);
    reader->hot_reload(R"({"version": "2.0", "scene": "s"})");
    EXPECT_EQ(log.count("scene_json_deserializer_2", "script_engine is null", severity_level::error), 1);
}

} // namespace
} // namespace vnt
