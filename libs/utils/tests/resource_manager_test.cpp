/*
 * Checks how resource names turn into file content: the lookup through an ordered list of base
 * URLs, the bounds on where a name may lead and what may be read, the encrypted variant of a file,
 * and the cache on top. A case typically writes files into a temporary folder, adds parts of it as
 * base URLs, asks the manager for a name and compares content, log records and error text. The
 * order in which base URLs are added decides which file is served. The manager occupies a
 * process-wide slot, so two of them cannot live at once.
 */
#include <gtest/gtest.h>

#include <cerrno> // program_invocation_short_name
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "resource_test_support.hpp"
#include "vnt/test/capture.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/internal/resources/handlers/local_file_handler.hpp"
#include "vnt/utils/internal/resources/resource_io/encrypted_resource.hpp"
#include "vnt/utils/internal/resources/resource_io/resource_impl.hpp"
#include "vnt/utils/engine_limits.hpp"
#include "vnt/utils/resource_manager.hpp"

using vnt::resource_manager;
using vnt::severity_level;

using vnt::test::ends_with;
using vnt::test::exception_text;

namespace {

std::string file_url(const std::filesystem::path& p) { return "file://" + p.string(); }

// A manager set up as the engine's start-up does: the "file" handler and the root base URL.
class manager_test : public ::testing::Test {
protected:
    // Declared before the manager, so it is destroyed after it and the files outlive the object
    // that reads them.
    vnt::test::temp_dir dir;
    std::unique_ptr<resource_manager> manager = std::make_unique<resource_manager>();

    // The handler is needed by all file lookups, and the root base is what lets an absolute path
    // without a scheme resolve. It is also the first entry in the search locations that the error
    // texts list.
    void SetUp() override {
        manager->add_url_scheme_handler("file");
        manager->add_base_url("file:///");
    }
};

} // namespace

TEST(combine_urls, drops_one_slash_on_each_side) {
    // An empty side returns the other one untouched, so "a/" keeps its slash. Otherwise one slash
    // is dropped at the joint from each side and one is put between: "a//" and "//b" shrink to
    // "a/" and "/b" and give "a///b".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"", "x", "x"},
        {"a/", "", "a/"},
        {"a//", "//b", "a///b"},
        {"file:///", "a/b.png", "file:///a/b.png"},
        {"file:///C:/res/", "/x.json", "file:///C:/res/x.json"},
        {"file:///", "/home/u/res", "file:///home/u/res"},
    };
    for (const auto& [base, relative, joined] : cases)
        EXPECT_EQ(resource_manager::combine_urls(base, relative), joined) << base << " + " << relative;
    // The overload for parsed URLs follows the same joining rule, here on a base without a
    // trailing slash.
    EXPECT_EQ(resource_manager::combine_urls(Url::Url("file:///A"), Url::Url("b/c.png")).path(), "/A/b/c.png");
}

// One entry holds a use count. Adding the same URL again raises the count without moving the
// entry, and the entry leaves the list when its count reaches zero.
TEST_F(manager_test, base_urls_are_counted_and_keep_their_position) {
    manager->add_base_url("file:///C:/res/");
    manager->add_base_url("file:///other");
    manager->add_base_url("file:///C:/res/");
    // The count of this entry goes from 2 to 1. It was added with a trailing slash and is removed
    // without one, so both spellings have to mean the same entry.
    manager->remove_base_url("file:///C:/res");
    EXPECT_TRUE(manager->has_base_url("file:///C:/res"));
    // A name that exists nowhere makes the error list the search locations, which is how the order
    // of the list is observed. The text puts ", " after each location, hence the trailing
    // separator.
    const std::string text = exception_text([&] { manager->get_data("missing"); });
    EXPECT_TRUE(ends_with(text, "Search locations: file:///, file:///C:/res, file:///other, ")) << text;

    // The second removal brings the count to zero, and only now does the entry disappear.
    manager->remove_base_url("file:///C:/res/");
    EXPECT_FALSE(manager->has_base_url("file:///C:/res"));
    manager->remove_base_url("file:///C:/res/"); // nothing left to remove
    EXPECT_TRUE(ends_with(exception_text([&] { manager->get_data("missing"); }),
                          "Search locations: file:///, file:///other, "));
}

TEST_F(manager_test, a_base_url_needs_a_scheme) {
    vnt::test::log_recorder log;
    vnt::test::capture_stderr err;
    // The refusal shows in three places, which are checked in turn: the exception, one warning
    // record and the text on stderr. The URL must not have entered the list afterwards.
    try {
        manager->add_base_url("res/effects");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(ends_with(e.what(), ". There is no scheme in URL: res/effects"));
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix. The path stops before the file extension.
        EXPECT_EQ(std::string(e.what()).rfind("At libs/utils/vnt/utils/internal/resources/resource_manager", 0), 0u);
    }
    ASSERT_EQ(log.at(severity_level::warning).size(), 1u);
    EXPECT_EQ(vnt::test::record_text(log.at(severity_level::warning)[0].line),
              "There is no scheme in URL: res/effects");
    EXPECT_NE(err.text().find("VantorSDK error: At "), std::string::npos);
    EXPECT_FALSE(manager->has_base_url("res/effects"));
}

// The list is searched in the order of addition. B is reached only for names that A does not have,
// so x.png comes from A and only_b.png from B.
TEST_F(manager_test, the_first_base_url_that_has_the_file_wins) {
    dir.write("A/x.png", "from A");
    dir.write("B/x.png", "from B");
    dir.write("B/only_b.png", "b");
    manager->add_base_url(file_url(dir / "A"));
    manager->add_base_url(file_url(dir / "B"));
    // The lookup reports the same file that the read on the next line serves, so a caller may
    // resolve first and read later.
    EXPECT_EQ(manager->get_absolute_url("x.png", false, false).str(), file_url(dir / "A" / "x.png"));
    EXPECT_EQ(manager->get_string_data("x.png"), "from A");
    EXPECT_EQ(manager->get_string_data("only_b.png"), "b");
    // An absolute name resolves to itself under the root base first.
    EXPECT_EQ(manager->get_string_data((dir / "B" / "x.png").string()), "from B");
    // A full URL names its file directly, so A's position ahead of B does not matter here.
    EXPECT_EQ(manager->get_string_data(file_url(dir / "B" / "x.png")), "from B");
}

// The bases passed with a call go ahead of the manager's list for that one call, so B wins over A
// although only A was added.
TEST_F(manager_test, given_base_urls_are_tried_first_without_joining_the_list) {
    dir.write("A/x.glsl", "from A");
    dir.write("B/x.glsl", "from B");
    dir.write("B/only_b.glsl", "b");
    dir.write("secret.txt", "outside");
    manager->add_base_url(file_url(dir / "A"));
    std::string resolved;
    // The last argument receives the URL of the file that was served, which tells the caller which
    // base matched.
    EXPECT_EQ(manager->get_string_data_in({file_url(dir / "B")}, "x.glsl", &resolved), "from B");
    EXPECT_EQ(resolved, file_url(dir / "B" / "x.glsl"));
    EXPECT_EQ(manager->get_string_data_in({file_url(dir / "B")}, "only_b.glsl"), "b");
    // The manager's own list follows, and is left as it was.
    EXPECT_EQ(manager->get_string_data_in({}, "x.glsl"), "from A");
    EXPECT_FALSE(manager->has_base_url(file_url(dir / "B")));
    // The file was found two calls earlier through the given base. If that base had stayed in the
    // list, this would succeed.
    EXPECT_THROW(manager->get_string_data("only_b.glsl"), std::runtime_error);
    // The given bases contain names as the manager's own do.
    EXPECT_THROW(manager->get_string_data_in({file_url(dir / "B")}, "../secret.txt"), std::runtime_error);
    // A given base without a scheme is an error and is not skipped, although the manager's own
    // list could have served x.glsl.
    EXPECT_TRUE(ends_with(exception_text([&] { manager->get_string_data_in({"no_scheme"}, "x.glsl"); }),
                          "There is no scheme in URL: no_scheme"));
}

// The target of each escaping name really exists, so a negative answer can only come from the
// containment rule and not from an absent file.
TEST_F(manager_test, resource_names_stay_inside_their_roots) {
    dir.write("secret.txt", "outside");
    dir.write("effects/e/config.json", "{}");
    manager->add_base_url(file_url(dir / "effects" / "e"));
    vnt::test::log_recorder log;
    EXPECT_TRUE(manager->exists("config.json"));
    // From effects/e two steps up lead to the folder that holds secret.txt.
    EXPECT_FALSE(manager->exists("../../secret.txt"));
    // The first ".." only cancels "sub", and the remaining two leave the base folder. Counting a
    // name as contained because it starts with an ordinary folder would let this one through.
    EXPECT_FALSE(manager->exists("sub/../../../secret.txt"));
    // There is no folder "sub" on disk, so the name has to be reduced as text to "config.json"
    // before the file system sees it.
    EXPECT_TRUE(manager->exists("sub/../config.json"));
    // One warning for each of the two names that left the base folder. The names that stayed
    // inside add none.
    EXPECT_EQ(log.at(severity_level::warning).size(), 2u);
    // A relative name is never tried at the file-system root.
    EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
    EXPECT_FALSE(manager->exists("etc/passwd"));
    EXPECT_TRUE(manager->exists("/etc/passwd"));
}

// Here the names themselves look harmless and hold no "..", so the decision has to rest on where
// the links in the path end up.
TEST_F(manager_test, links_inside_a_base_folder_may_not_lead_out_of_it) {
    namespace fs = std::filesystem;
    dir.write("secret.txt", "outside");
    dir.write("outside/x.png", "outside");
    dir.write("effects/e/config.json", "{}");
    dir.write("effects/e/sub/y.png", "inside");
    const fs::path base = dir / "effects" / "e";
    fs::create_symlink(dir / "secret.txt", base / "secret.txt");
    // A relative link target counts from the folder that holds the link, so this one reaches the
    // same secret.txt as the absolute link above.
    fs::create_symlink("../../secret.txt", base / "relative_secret.txt");
    fs::create_symlink(dir / "outside", base / "outside");
    // Only the encrypted spelling exists, so a lookup of "hidden.json" arrives at this link
    // through the added ".vbin" suffix. That second candidate must obey the same rule as the plain
    // one.
    fs::create_symlink(dir / "secret.txt", base / "hidden.json.vbin");
    fs::create_symlink("config.json", base / "alias.json");
    fs::create_symlink("sub", base / "inner");
    manager->add_base_url(file_url(base));
    vnt::test::log_recorder log;
    vnt::test::capture_stderr err;
    // A refused link must look like a missing file to the three kinds of call: false, a null
    // resource, and the usual "not found" error.
    for (const char* leaving : {"secret.txt", "relative_secret.txt", "outside/x.png", "hidden.json"}) {
        EXPECT_FALSE(manager->exists(leaving)) << leaving;
        EXPECT_EQ(manager->get_resource(leaving, false, false), nullptr) << leaving;
        EXPECT_NE(exception_text([&] { manager->get_data(leaving); }).find("Resource not found with specified URL"),
                  std::string::npos)
            << leaving;
    }
    EXPECT_FALSE(log.at(severity_level::warning).empty());
    // Links that stay inside still work, and so does a base folder reached through a link.
    EXPECT_EQ(manager->get_string_data("alias.json"), "{}");
    EXPECT_EQ(manager->get_string_data("inner/y.png"), "inside");
    // The original base is removed below, so the file can be reached only through the linked
    // folder. Containment must then compare against the folder the link resolves to, otherwise
    // sub/y.png would count as outside its own base.
    fs::create_symlink(base, dir / "linked_effect");
    manager->add_base_url(file_url(dir / "linked_effect"));
    manager->remove_base_url(file_url(base));
    EXPECT_EQ(manager->get_string_data("sub/y.png"), "inside");
    EXPECT_FALSE(manager->exists("secret.txt"));
    // A name the engine or the host hands over whole is not an effect's to check.
    EXPECT_EQ(manager->get_string_data((base / "secret.txt").string()), "outside");
}

// The confined calls accept absolute paths and full URLs too, but only if the resolved file lies
// in one of the added base folders. The root base, which contains everything, must not count as
// such a folder.
TEST_F(manager_test, names_of_effects_are_served_only_inside_the_base_folders) {
    namespace fs = std::filesystem;
    dir.write("secret.txt", "outside");
    dir.write("effects/e/a.png", "inside");
    dir.write("engine/shaders/s.vert", "engine");
    const fs::path effect = dir / "effects" / "e";
    fs::create_symlink(dir / "secret.txt", effect / "link.txt");
    manager->add_base_url(file_url(effect));
    manager->add_base_url(file_url(dir / "engine"));
    vnt::test::log_recorder log;
    vnt::test::capture_stderr err;

    struct row {
        std::string name;
        std::string content; // empty: refused as outside
    };
    // The refused names are an absolute path, a URL, a link that starts inside, a system file and
    // a path that begins with the effect folder but climbs out through "..". The accepted ones
    // cover both base folders.
    const row rows[] = {
        {"a.png", "inside"},
        {"shaders/s.vert", "engine"},
        {(effect / "a.png").string(), "inside"},
        {file_url(effect / "a.png"), "inside"},
        {file_url(dir / "engine" / "shaders" / "s.vert"), "engine"},
        {(dir / "secret.txt").string(), ""},
        {file_url(dir / "secret.txt"), ""},
        {(effect / "link.txt").string(), ""},
        {"/etc/passwd", ""},
        {(effect / ".." / ".." / "secret.txt").string(), ""},
    };
    for (const row& r : rows) {
        if (r.content.empty()) {
            // Comparing the complete texts makes sure that reading a name and merely resolving it
            // are refused by the same rule with the same message.
            EXPECT_EQ(exception_text([&] { manager->get_confined_data(r.name); }),
                      exception_text([&] { manager->get_confined_url(r.name); }))
                << r.name;
            // The message ends with the name exactly as the caller gave it, not with the path it
            // resolved to.
            EXPECT_TRUE(ends_with(exception_text([&] { manager->get_confined_url(r.name); }),
                                  ". Resource outside the effect and engine folders: " + r.name))
                << r.name;
        } else {
            const auto bytes = manager->get_confined_data(r.name);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), r.content) << r.name;
        }
    }
    // A missing name fails as any lookup does; the plain lookup still serves what the host names.
    EXPECT_NE(exception_text([&] { manager->get_confined_url("missing.png"); }).find("Resource not found"),
              std::string::npos);
    EXPECT_EQ(manager->get_string_data((dir / "secret.txt").string()), "outside");
}

// Limits of one kind of file set small for a test; the defaults again afterwards.
struct scoped_limits {
    // The setter is static, so the limits apply to the whole process and not to one manager.
    explicit scoped_limits(const vnt::engine_limits& limits) { vnt::engine_limits::set(limits); }
    // Puts back the defaults, not the values found at construction, so nesting two of these would
    // lose the outer limits. As a destructor it also runs when an ASSERT leaves the test early.
    ~scoped_limits() { vnt::engine_limits::set({}); }
};

// Files an effect names that must not be read: a FIFO (whose open would wait for a writer for
// good), a device, a sparse file larger than its kind's limit (no disk, all memory if read whole).
TEST_F(manager_test, only_regular_files_within_their_kind_limit_are_read) {
    namespace fs = std::filesystem;
    const fs::path effect = dir / "e";
    dir.write("e/small.png", "12345678");
    // Nothing ever opens the other end, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo((effect / "fifo.png").c_str(), 0600), 0);
    // Sets the length to 8 x 2^30 = 8589934592 bytes without writing any data, the number expected
    // in the error text below.
    ASSERT_EQ(::truncate(dir.write("e/sparse.frag", "").c_str(), off_t{8} << 30), 0);
    fs::create_symlink("/dev/zero", effect / "zero.png");
    manager->add_base_url(file_url(effect));
    vnt::engine_limits limits;
    // Half the size of small.png. The shader limit is left at its default, which is why the
    // expected texts show 4194304 for it.
    limits.max_texture_file_bytes = 4;
    const scoped_limits set(limits);
    vnt::test::log_recorder log;
    vnt::test::capture_stderr err;

    struct row {
        std::string name;
        vnt::file_kind kind;
        std::string error; // the end of the refusal; empty: read
    };
    // The kind passed by the caller selects the limit, not the file extension: the same 8 bytes
    // are read as "other" and refused as "texture". The texts name the setting to raise, so they
    // change together with the configuration keys.
    const row rows[] = {
        {"small.png", vnt::file_kind::other, ""},
        {"small.png", vnt::file_kind::texture,
         "The texture file " + (effect / "small.png").string() +
             " is too large: 8 bytes, the limit is 4 (\"limits\": {\"max_texture_file_mb\": ...} of vantor.config)"},
        {"fifo.png", vnt::file_kind::texture, (effect / "fifo.png").string() + " (not a regular file)"},
        {"sparse.frag", vnt::file_kind::shader,
         "is too large: 8589934592 bytes, the limit is 4194304 "
         "(\"limits\": {\"max_shader_mb\": ...} of vantor.config)"},
        {(dir / "e" / "sparse.frag").string(), vnt::file_kind::shader,
         "the limit is 4194304 "
         "(\"limits\": {\"max_shader_mb\": ...} of vantor.config)"},
    };
    for (const row& r : rows) {
        if (r.error.empty()) {
            EXPECT_EQ(manager->get_confined_data(r.name, r.kind).size(), 8u) << r.name;
            continue;
        }
        EXPECT_TRUE(ends_with(exception_text([&] { manager->get_confined_data(r.name, r.kind); }), r.error))
            << r.name << ": " << exception_text([&] { manager->get_confined_data(r.name, r.kind); });
        // The kind limit holds for the plain lookup as well as the confined one. In the row with
        // an absolute name, joining it to the effect folder with "/" yields that absolute path
        // unchanged, as std::filesystem defines it.
        EXPECT_TRUE(ends_with(exception_text([&] { manager->get_data(file_url(effect / r.name), r.kind); }), r.error))
            << r.name;
    }
    // A device reached through a link is not a regular file either, for any reader.
    EXPECT_TRUE(
        ends_with(exception_text([&] { manager->get_data(file_url(effect / "zero.png")); }), "(not a regular file)"));
    // Finding the FIFO succeeds and the refusal comes when the stream is opened, so code that uses
    // reader() directly is covered too.
    EXPECT_TRUE(
        ends_with(exception_text([&] { manager->get_resource(file_url(effect / "fifo.png"), true, true)->reader(); }),
                  "(not a regular file)"));
}

// A link put in place of a checked file (between the lookup and the read) is not followed: the
// read walks from the base folder's descriptor.
TEST_F(manager_test, a_link_swapped_in_after_the_lookup_is_refused) {
    namespace fs = std::filesystem;
    dir.write("secret.txt", "outside");
    dir.write("e/sub/a.png", "inside");
    const fs::path effect = dir / "e";
    // A second way to the same file, through a link that stays inside, so the swap below is tried
    // on a path that contained a link from the start.
    fs::create_symlink(effect / "sub", effect / "inner");
    manager->add_base_url(file_url(effect));
    vnt::test::log_recorder log;
    vnt::test::capture_stderr err;
    // A link that stays inside is read as before.
    EXPECT_EQ(manager->get_confined_data("inner/a.png").size(), 6u);

    // Hands the read the base folder besides the kind. Without the folder the read would have no
    // starting point from which to check the path again.
    const vnt::read_bounds bounds{vnt::file_kind::texture, effect.string()};
    for (const char* swapped : {"sub/a.png", "inner/a.png"}) {
        // The URL is obtained while the file is still a regular one. The next two lines replace
        // it, and the read then uses the URL that passed the check.
        const Url::Url checked = manager->get_confined_url(swapped);
        fs::remove(effect / "sub" / "a.png");
        fs::create_symlink(dir / "secret.txt", effect / "sub" / "a.png");
        EXPECT_NE(exception_text([&] {
                      manager->get_resource(checked.str(), true, true)->read_all(bounds);
                  }).find("The file cannot be opened: "),
                  std::string::npos)
            << swapped;
        // The link has to go before the file is written again, since an ordinary write would
        // follow it and change secret.txt.
        fs::remove(effect / "sub" / "a.png");
        dir.write("e/sub/a.png", "inside");
    }
    // A folder of the path swapped for a link to the outside.
    const Url::Url checked = manager->get_confined_url("sub/a.png");
    fs::rename(effect / "sub", effect / "moved");
    fs::create_directory(dir / "out");
    // The outside folder gets a file of the same name, so the failure below cannot be explained by
    // a missing a.png.
    dir.write("out/a.png", "outside");
    fs::create_symlink(dir / "out", effect / "sub");
    EXPECT_NE(exception_text([&] {
                  manager->get_resource(checked.str(), true, true)->read_all(bounds);
              }).find("The file cannot be opened: "),
              std::string::npos);
}

TEST_F(manager_test, names_holding_a_nul_are_refused_before_any_lookup) {
    dir.write("effects/e/config.json", "{}");
    manager->add_base_url(file_url(dir / "effects" / "e"));
    vnt::test::log_recorder log;
    vnt::test::capture_stderr err;
    // The explicit lengths keep the NUL characters: built from the literal alone, the second
    // string would end at "config.json". A system call would stop there as well and find an
    // existing file, and the third name would likewise become "/etc/passwd".
    const std::string names[] = {std::string("..\0x", 4), std::string("config.json\0.png", 16),
                                 std::string("/etc/passwd\0", 12)};
    for (const std::string& name : names) {
        EXPECT_FALSE(manager->exists(name));
        EXPECT_EQ(manager->get_resource(name, false, false), nullptr);
        // With a fallback argument the refusal is not thrown, just as for a missing file.
        EXPECT_EQ(manager->get_string_data(name, "fallback"), "fallback");
        EXPECT_NE(exception_text([&] { manager->get_data(name); }).find("Resource name holds a NUL character: \""),
                  std::string::npos);
    }
    // The message shows the NUL as the two characters backslash and zero, so the text stays whole
    // where it is handled as a C string.
    EXPECT_TRUE(ends_with(exception_text([&] { manager->get_data(names[0]); }), "NUL character: \"..\\0x\""));
    EXPECT_TRUE(manager->exists("config.json"));
}

TEST_F(manager_test, a_name_the_file_system_cannot_hold_is_simply_not_found) {
    dir.write("A/present.png", "x"); // the folder exists, so the name itself is what the file system refuses
    manager->add_base_url(file_url(dir / "A"));
    vnt::test::capture_stderr err;
    // A file name may usually hold 255 bytes. At 251 the name itself fits but 251 + 5 for ".vbin"
    // is 256, so only the encrypted candidate is too long. From 256 on the plain name fails too.
    for (std::size_t length : {251u, 254u, 255u, 256u, 300u}) {
        const std::string name(length, 'n');
        // The inner check sits inside the outer one because the file system reports such names as
        // an error, and that error must not escape as an exception.
        EXPECT_NO_THROW(EXPECT_FALSE(manager->exists(name))) << length;
        EXPECT_NO_THROW(EXPECT_EQ(manager->get_resource(name, false, false), nullptr)) << length;
        EXPECT_NO_THROW(EXPECT_EQ(manager->get_string_data(name, "{}"), "{}")) << length;
        EXPECT_NE(
            exception_text([&] { manager->get_data(name); }).find("Resource not found with specified URL: \"" + name),
            std::string::npos)
            << length;
    }
}

TEST_F(manager_test, an_encrypted_only_file_is_found_under_its_plain_name) {
    // Must exist before the read, since its constructor puts the key into the environment variable
    // that the test uses for decryption.
    vnt::test::test_key key;
    const auto plain = vnt::test::to_bytes("{\"scene\": 1}");
    // The content is compressed first and encrypted second, so reading has to undo the two steps
    // in reverse order.
    vnt::test::write_bytes(dir / "A" / "x.json.vbin",
                           vnt::test::vbin_encrypt(key.key, vnt::test::zlib_compress(plain)));
    manager->add_base_url(file_url(dir / "A"));
    EXPECT_TRUE(manager->exists("x.json"));
    // The reported URL keeps the plain name. The ".vbin" suffix does not reach the caller.
    EXPECT_EQ(manager->get_absolute_url("x.json", false, false).str(), file_url(dir / "A" / "x.json"));
    EXPECT_EQ(manager->get_data("x.json"), plain);
    auto r = manager->get_resource("x.json", true, true);
    // The type shows which of the two files was chosen, which the name alone does not tell.
    EXPECT_NE(dynamic_cast<vnt::encrypted_resource*>(r.get()), nullptr);

    // The plain file is preferred when both exist.
    dir.write("A/x.json", "plain");
    EXPECT_EQ(manager->get_string_data("x.json"), "plain");
}

TEST_F(manager_test, a_scheme_without_handler_ends_the_lookup) {
    vnt::test::log_recorder log;
    vnt::test::capture_stderr err;
    // The two flags ask for an exception and for a log record, so the same text is expected in
    // both places.
    const std::string text = exception_text([&] { manager->get_absolute_url("mem://x", true, true); });
    EXPECT_TRUE(ends_with(text, ". There is no URL handler for scheme: \"mem\". Available schemes: file")) << text;
    ASSERT_EQ(log.at(severity_level::error).size(), 1u);
    EXPECT_EQ(vnt::test::record_text(log.at(severity_level::error)[0].line),
              "There is no URL handler for scheme: \"mem\". Available schemes: file");
    // Calls that do not ask for an exception report the unknown scheme like a missing resource.
    EXPECT_FALSE(manager->exists("mem://x"));
    EXPECT_EQ(manager->get_resource("mem://x", false, false), nullptr);

    // A base URL of such a scheme ends every lookup of a relative name that reaches it.
    dir.write("B/x.png", "x");
    // Placed ahead of B on purpose: the lookup stops at this entry instead of going on to the
    // folder that has the file. Once it is removed, the same name is found.
    manager->add_base_url("mem:///m");
    manager->add_base_url(file_url(dir / "B"));
    EXPECT_FALSE(manager->exists("x.png"));
    manager->remove_base_url("mem:///m");
    EXPECT_TRUE(manager->exists("x.png"));
}

TEST_F(manager_test, missing_resources) {
    manager->add_base_url(file_url(dir / "A"));
    const std::string expected = "Resource not found with specified URL: \"nope.png\". Search locations: file:///, " +
                                 file_url(dir / "A") + ", ";
    vnt::test::capture_stderr err;
    {
        // Without either flag a miss leaves no error record, so callers can probe for optional
        // files quietly.
        vnt::test::log_recorder log;
        EXPECT_EQ(manager->get_resource("nope.png", false, false), nullptr);
        EXPECT_TRUE(log.at(severity_level::error).empty());
    }
    {
        // The third argument alone adds the log record, while the result is still a null pointer.
        vnt::test::log_recorder log;
        EXPECT_EQ(manager->get_resource("nope.png", false, true), nullptr);
        ASSERT_EQ(log.at(severity_level::error).size(), 1u);
        EXPECT_EQ(vnt::test::record_text(log.at(severity_level::error)[0].line), expected);
    }
    const std::string text = exception_text([&] { manager->get_data("nope.png"); });
    EXPECT_TRUE(ends_with(text, ". " + expected)) << text;
    EXPECT_EQ(manager->get_string_data("nope.png", "{}"), "{}");
    EXPECT_FALSE(manager->exists("nope.png"));
    // A failed resolution without an exception gives a URL with an empty path, which is what a
    // caller has to test for.
    EXPECT_TRUE(manager->get_absolute_url("nope.png", false, false).path().empty());

    // With the list empty, the error text still has its heading and simply names no location.
    manager->remove_base_url("file:///");
    manager->remove_base_url(file_url(dir / "A"));
    EXPECT_TRUE(ends_with(exception_text([&] { manager->get_data("x"); }), "\"x\". Search locations: "));
}

TEST_F(manager_test, handler_registration) {
    vnt::test::log_recorder log;
    // An unknown scheme is only a warning. The call returns, and the "file" handler keeps working
    // as the next lines show.
    manager->add_url_scheme_handler("mem");
    ASSERT_EQ(log.at(severity_level::warning).size(), 1u);
    EXPECT_EQ(vnt::test::record_text(log.at(severity_level::warning)[0].line),
              "URL scheme handler creation failed. Unknown scheme provided: mem");
    dir.write("f.txt", "f");
    EXPECT_TRUE(manager->exists((dir / "f.txt").string()));
    // The root base stays in the list, so the lookup still gets as far as needing a handler and
    // fails there. The list of available schemes is then empty.
    manager->remove_url_scheme_handler("file");
    EXPECT_FALSE(manager->exists((dir / "f.txt").string()));
    EXPECT_TRUE(ends_with(exception_text([&] { manager->get_data((dir / "f.txt").string()); }), "Available schemes: "));
}

TEST_F(manager_test, data_of_a_descriptor_is_the_whole_file) {
    const auto path = dir.write("d.bin", "0123456789");
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Moves the position into the middle. A read from the current position would give only
    // "456789", so the expected ten digits prove that reading starts at the beginning.
    ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
    EXPECT_EQ(manager->get_data(fd), vnt::test::to_bytes("0123456789"));
    EXPECT_EQ(manager->get_data(fd), vnt::test::to_bytes("0123456789")) << "the descriptor stays usable";
    ::close(fd);
    vnt::test::capture_stderr err;
    // A bad descriptor fails at the first seek, and the system's error text is part of the
    // message.
    EXPECT_NE(exception_text([&] {
                  manager->get_data(-1);
              }).find("error occured while end seeking on texture file by descriptor: Bad file descriptor"),
              std::string::npos);
}

TEST_F(manager_test, standard_locations) {
    const std::string exe = resource_manager::locate_directory(vnt::standard_location_type::executable_directory).str();
    EXPECT_TRUE(ends_with(exe, "/"));
    // The folder holds this very program (its name as it was started, from argv[0]).
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(exe) / program_invocation_short_name));
    EXPECT_EQ(resource_manager::locate_directory(vnt::standard_location_type::temp_directory).str(),
              std::filesystem::temp_directory_path().string());

    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    // Copied because the pointer from getenv may become invalid once setenv changes the variable.
    const std::string saved_xdg = old_xdg ? old_xdg : "";
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    const std::string data = resource_manager::locate_directory(vnt::standard_location_type::app_data_directory).str();
    EXPECT_EQ(data, dir.path().string() + "/vantor_sdk");
    // The temporary folder started without this subfolder, so the call has to create it.
    EXPECT_TRUE(std::filesystem::is_directory(data));
    // A variable that was not set is removed again, since an empty value is a different state from
    // an absent one.
    if (old_xdg)
        setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST_F(manager_test, copy_file_creates_the_destination_folder) {
    const auto source = dir.write("src.bin", "payload");
    // Neither "deep" nor "er" exists beforehand, so the whole chain of parent folders has to be
    // made.
    resource_manager::copy_file(source.string(), (dir / "deep/er/dst.bin").string());
    EXPECT_EQ(vnt::test::read_file(dir / "deep/er/dst.bin"), "payload");
    resource_manager::copy_file((dir / "missing").string(), (dir / "empty.bin").string());
    EXPECT_EQ(vnt::test::read_file(dir / "empty.bin"), "");
}

TEST_F(manager_test, one_manager_per_process) {
    vnt::test::capture_stderr err;
    EXPECT_EQ(&vnt::scoped_singleton<resource_manager>::instance(), manager.get());
    // The manager of the fixture is still alive, and the constructor refuses to create another
    // next to it.
    EXPECT_THROW(resource_manager second, std::logic_error);
    // Destroying the manager frees the slot, after which asking for the instance throws instead of
    // returning a dangling reference.
    manager.reset();
    EXPECT_THROW(vnt::scoped_singleton<resource_manager>::instance(), std::logic_error);
}

// Folder A stays in the list for the whole test, so a lookup must find x.png whatever the other
// threads add or remove meanwhile. A single miss would mean that a lookup saw the list half
// changed.
TEST_F(manager_test, lookups_while_other_threads_change_the_base_urls) {
    dir.write("A/x.png", "x");
    manager->add_base_url(file_url(dir / "A"));
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> changers;
    for (int t = 0; t < 2; ++t)
        changers.emplace_back([&, t] {
            for (int i = 0; i < 300 && !stop; ++i) {
                // The thread number keeps the two threads on separate URLs, and the remainder by 7
                // makes each thread come back to names it has already removed.
                const std::string url = file_url(dir / ("effect" + std::to_string(t) + "_" + std::to_string(i % 7)));
                manager->add_base_url(url);
                manager->remove_base_url(url);
            }
        });
    for (int i = 0; i < 300; ++i)
        if (manager->get_string_data("x.png") != "x") ++misses;
    // Lets the threads finish early once the lookups are done. They use local variables by
    // reference, so they must be joined before the function ends.
    stop = true;
    for (auto& t : changers) t.join();
    EXPECT_EQ(misses.load(), 0);
}

// The sizes are chosen so that the totals alone tell which entries were kept, replaced or dropped.
TEST_F(manager_test, cache_evicts_down_to_two_thirds_and_counts_replacements) {
    for (int i = 0; i < 3; ++i) dir.write("c/" + std::to_string(i) + ".bin", std::string(500000, 'a' + i));
    dir.write("c/big.bin", std::string(700000, 'z'));
    dir.write("c/huge.bin", std::string(3000000, 'h'));
    manager->add_base_url(file_url(dir / "c"));
    auto& cache = manager->cache();

    EXPECT_EQ(cache.get_resource("0.bin").size(), 500000u);
    cache.get_resource("1.bin");
    cache.get_resource("2.bin");
    EXPECT_EQ(cache.total_size(), 1500000u);
    cache.get_resource("2.bin"); // read again: replaces, the total stays
    EXPECT_EQ(cache.total_size(), 1500000u);
    EXPECT_EQ(cache.entry_count(), 3u);

    // This addition is the one that triggers eviction; the three entries before it fitted.
    const auto& big = cache.get_resource("big.bin");
    EXPECT_EQ(big.size(), 700000u);
    // 1,500,000 x 0.66 = 990,000: two entries of 500,000 go, one stays.
    EXPECT_EQ(cache.entry_count(), 2u);
    // Dropping one entry would leave 1,000,000, still above 990,000, so a second goes and 500,000
    // + 700,000 remain. The new entry does not count towards that target, or the third old one
    // would have gone as well.
    EXPECT_EQ(cache.total_size(), 1200000u);

    // One entry larger than the budget is stored whole.
    vnt::resource_cache fresh(*manager);
    // The second cache counts only its own entries, so the total is 3,000,000 whatever the first
    // cache holds.
    EXPECT_EQ(fresh.get_resource("huge.bin").size(), 3000000u);
    EXPECT_EQ(fresh.total_size(), 3000000u);
    // The huge entry alone is above the target and is dropped, which leaves just the new 500,000
    // bytes.
    fresh.get_resource("0.bin"); // the next addition evicts
    EXPECT_EQ(fresh.entry_count(), 1u);
    EXPECT_EQ(fresh.total_size(), 500000u);
}
