// Effect modules and "require" in a temporary effect folder: the exports forms, once per file,
// relative names and the root fallback, cycles, refused names, the ES-module message, early closes
// and the lines of errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "vnt/js_engine/js_engine.hpp"
#include "vnt/js_engine/scripting/require.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::js {
namespace {

using test::log_recording;

// Members are destroyed in reverse order of declaration, so the context goes first, while the
// manager and both folders still exist.
struct effect_fixture {
    effect_fixture() {
        resources.add_url_scheme_handler("file");
        resources.add_base_url("file:///");
        register_js_require(ctx);
        ctx.set_module_root(path_to_utf8(folder.path()));
    }
    static std::string path_to_utf8(const std::filesystem::path& p) { return p.string(); }
    std::string run(const std::string& code) { return ctx.eval(code).as_string(); }

    resource_manager resources;
    test::temp_dir outside;
    test::temp_dir folder;
    context ctx;
};

// Puts a bar after each warning, so an empty result means that none was logged, and a prefix test
// on the result looks at the first one. Records of other levels are skipped.
std::string warning_texts(const log_recording& log) {
    std::string out;
    for (const auto& e : log.entries("java script"))
        if (e.level == severity_level::warning) out += log_recording::text(e) + "|";
    return out;
}

TEST(js_modules, exports_forms_and_once_per_file) {
    effect_fixture f;
    f.folder.write("props.js", "globalThis.runs = (globalThis.runs || 0) + 1; exports.a = 1;");
    f.folder.write("replaced.js", "module.exports = { b: 2 };");
    // Rebinding exports replaces what require returns here, unlike in Node.js, where the
    // assignment would change just the local name and c would be lost.
    f.folder.write("reassigned.js", "exports = { c: 3 };");
    f.folder.write("untouched.js", "var local = 1;");
    f.folder.write("fn.js", "module.exports = function() { return 'called'; };");
    EXPECT_EQ(f.run("require('props').a"), "1");
    EXPECT_EQ(f.run("require('replaced.js').b"), "2");
    EXPECT_EQ(f.run("require('reassigned').c"), "3");
    EXPECT_EQ(f.run("JSON.stringify(require('untouched'))"), "{}");
    EXPECT_EQ(f.run("require('fn')()"), "called");
    // Both spellings lead to one file, so the second call returns the same object without running
    // the body again: runs stays 1 from the first require above.
    EXPECT_EQ(f.run("(require('props') === require('./props.js')) + ':' + runs"), "true:1");
}

TEST(js_modules, the_require_name_table) {
    effect_fixture f;
    log_recording log;
    f.folder.write("lib/util.js", "exports.name = 'lib/util';");
    // A leading dot, or a dot in a folder name as in the next file, does not count as an
    // extension, so the module is still found without .js in the name.
    f.folder.write(".hidden.js", "exports.name = '.hidden';");
    f.folder.write("lib.old/util.js", "exports.name = 'lib.old/util';");
    // This file and the next exist on disk, so their rows show a refusal by extension and not a
    // failed lookup. Such calls log an error and return undefined instead of throwing.
    f.folder.write("data.json", "{}");
    f.folder.write("x.mjs", "");
    struct row {
        const char* call;
        const char* result;
        const char* error; // ERROR record of "scripting", or empty
    };
    const row rows[] = {
        {"require('lib/util').name", "lib/util", ""},
        {"require('lib/util.js').name", "lib/util", ""},
        {"require('.hidden').name", ".hidden", ""},
        {"require('lib.old/util').name", "lib.old/util", ""},
        {"String(require('data.json'))", "undefined", "`require` accepts only .js modules"},
        {"String(require('x.mjs'))", "undefined", "`require` accepts only .js modules"},
        {"String(require('lib/util.JS'))", "undefined", "`require` accepts only .js modules"},
        {"String(require('lib/util', 'lib/util'))", "undefined", "`require` accepts 1 string argument"},
        {"String(require())", "undefined", "`require` accepts 1 string argument"},
    };
    for (const auto& r : rows) {
        // A fresh recording for each row keeps the errors of earlier rows out of the count.
        log_recording one;
        EXPECT_EQ(f.run(r.call), r.result) << r.call;
        const auto errors = one.entries("scripting");
        if (*r.error) {
            ASSERT_EQ(errors.size(), 1u) << r.call;
            EXPECT_EQ(log_recording::text(errors[0]), r.error) << r.call;
        } else {
            EXPECT_TRUE(errors.empty()) << r.call;
        }
    }
}

TEST(js_modules, relative_names_nested_folders_and_root_fallback) {
    effect_fixture f;
    f.folder.write("main/helper.js", "exports.where = 'main/helper';");
    f.folder.write("helper.js", "exports.where = 'root helper';");
    f.folder.write("shared.js", "exports.where = 'root shared';");
    // Traced from the folder main: './b' gives main/b, '../shared' climbs to the root, plain
    // 'shared' is not in main and falls back to the root, and plain 'helper' exists in both
    // places, where the requiring module's folder wins.
    f.folder.write("main/a.js", "exports.inner = require('./b').where; exports.back = require('../shared').where;"
                                "exports.fallback = require('shared').where; exports.sibling = require('helper').where;"
                                "exports.later = function() { return require('./b').where; };");
    f.folder.write("main/b.js", "exports.where = 'main/b';");
    // From main/deep the parent is main, so the helper there is expected, not the one in the root.
    f.folder.write("main/deep/c.js", "exports.up = require('../helper').where;");
    EXPECT_EQ(f.run("var a = require('main/a'); [a.inner, a.back, a.fallback, a.sibling].join()"),
              "main/b,root shared,root shared,main/helper");
    // A module's own require keeps its folder after its load returned.
    EXPECT_EQ(f.run("a.later()"), "main/b");
    EXPECT_EQ(f.run("require('main/deep/c').up"), "main/helper");
    // The entry script resolves against the root.
    EXPECT_EQ(f.run("require('./helper').where"), "root helper");
}

TEST(js_modules, cycles_see_the_exports_as_they_stand) {
    effect_fixture f;
    // This module sets first, then loads b, which requires a again and gets its unfinished
    // exports: first is 'a1' and last is still undefined, hence 'a1,undefined'.
    f.folder.write("a.js", "exports.first = 'a1'; exports.seen = require('b').fromA; exports.last = 'a2';");
    f.folder.write("b.js", "var a = require('a'); exports.fromA = a.first + ',' + a.last;");
    EXPECT_EQ(f.run("require('a').seen"), "a1,undefined");
    // By now b is loaded, and its string was built during the cycle, so the later value of last
    // does not show.
    EXPECT_EQ(f.run("require('b').fromA"), "a1,undefined");
}

TEST(js_modules, refused_and_missing_names_raise_errors_naming_them) {
    effect_fixture f;
    f.outside.write("secret.js", "exports.leaked = true;");
    f.folder.write("ok.js", "exports.ok = 1;");
    // The name link/secret looks as if it stays under the root; only following the link shows that
    // the file lies elsewhere.
    std::filesystem::create_directory_symlink(f.outside.path(), f.folder / "link");
    const std::string secret = (f.outside / "secret").string();
    const std::string cases[] = {
        secret,        "file://" + secret,     "../" + f.outside.path().filename().string() + "/secret",
        "link/secret", "http://example.com/x", "nothing/here",
    };
    for (const auto& name : cases) {
        log_recording log;
        // The script's value is 'loaded' if require returns and the error text if it throws, so
        // the checks below can tell the two apart.
        const std::string caught = f.run("try { require('" + name + "'); 'loaded' } catch (e) { e.message }");
        EXPECT_NE(caught.find(name), std::string::npos) << name << " -> " << caught;
        EXPECT_EQ(caught.find("loaded"), std::string::npos) << name;
        EXPECT_TRUE(warning_texts(log).empty()) << name;
    }
    EXPECT_EQ(f.run("require('ok').ok"), "1");
    // Uncaught, the refusal is one warning.
    log_recording log;
    f.ctx.eval("require('../x')");
    EXPECT_EQ(warning_texts(log).rfind("quickjs exception: 'Error: At ", 0), 0u) << warning_texts(log);
}

TEST(js_modules, no_root_refuses_every_name) {
    resource_manager resources;
    resources.add_url_scheme_handler("file");
    resources.add_base_url("file:///");
    test::temp_dir folder;
    // The file exists, so the error comes from the root that was not set and not from a missing
    // module. The fixture cannot serve here, as its constructor sets one.
    folder.write("a.js", "exports.a = 1;");
    context ctx;
    register_js_require(ctx);
    EXPECT_NE(ctx.eval("try { require('a') } catch (e) { e.message }").as_string().find("no effect folder"),
              std::string::npos);
}

TEST(js_modules, failing_modules_raise_in_the_requirer_and_are_not_kept) {
    effect_fixture f;
    f.folder.write("es.js", "import x from './y.js';\nexport const a = 1;\n");
    // If this text were pasted into a function wrapper, its first brace would close the wrapper
    // and the middle statement would run globally. The source must be rejected as a whole, which
    // leaves escaped undefined.
    f.folder.write("close.js", "}); globalThis.escaped = true; (function() {");
    f.folder.write("throws.js",
                   "globalThis.tries = (globalThis.tries || 0) + 1;\n\nthrow new Error('module failed');\n");
    f.folder.write("syntax.js", "var ok = 1;\nvar = ;\n");
    // Assigning to an undeclared name throws only in strict mode, so the ReferenceError shows that
    // modules run strict.
    f.folder.write("strict.js", "undeclared = 5;");
    const std::string es_path = (f.folder / "es.js").string();
    EXPECT_EQ(f.run("try { require('es') } catch (e) { e.message }"),
              "ES module syntax is not supported in " + es_path + "; use require() and exports");
    EXPECT_EQ(f.run("try { require('close') } catch (e) { e.name }"), "SyntaxError");
    EXPECT_EQ(f.run("typeof escaped"), "undefined");
    EXPECT_EQ(f.run("try { require('throws') } catch (e) { e.message }"), "module failed");
    // A failed load is not cached: the second require runs the body again, tries becomes 2, and
    // that number is appended to the message.
    EXPECT_EQ(f.run("try { require('throws') } catch (e) { e.message + tries }"), "module failed2");
    EXPECT_EQ(f.run("try { require('strict') } catch (e) { e.name }"), "ReferenceError");

    // Reports show the file's own lines.
    const std::string url = "file://" + (f.folder / "throws.js").string();
    log_recording log;
    f.ctx.eval("require('throws')");
    EXPECT_NE(warning_texts(log).find(url + ":3:"), std::string::npos) << warning_texts(log);
    log_recording syntax;
    f.ctx.eval("require('syntax')");
    EXPECT_NE(warning_texts(syntax).find("file://" + (f.folder / "syntax.js").string() + ":2)"), std::string::npos)
        << warning_texts(syntax);
}

TEST(js_modules, resolution_protocol_and_base_urls) {
    effect_fixture f;
    f.folder.write("lib/one.js", "");
    f.folder.write("lib/two.js", "");
    // A name with a folder returns true here and makes lib the current folder; 'two.js' is then
    // found in lib and returns false. One pop therefore follows the two calls.
    const auto first = f.ctx.resolve_module("lib/one.js");
    EXPECT_TRUE(first.first);
    EXPECT_EQ(first.second, "file://" + (f.folder / "lib/one.js").string());
    const auto second = f.ctx.resolve_module("two.js"); // against the pushed folder
    EXPECT_FALSE(second.first);
    EXPECT_EQ(second.second, "file://" + (f.folder / "lib/two.js").string());
    f.ctx.pop_module_directory();
    EXPECT_EQ(f.ctx.modules().size(), 2u);
    EXPECT_THROW(f.ctx.resolve_module("/etc/passwd"), std::logic_error);
    // Module folders never join the resource manager's base URLs.
    const std::string lib = "file://" + (f.folder / "lib").string();
    EXPECT_FALSE(f.resources.has_base_url(lib));
    {
        f.resources.add_base_url(lib); // someone else's
        // When this context is destroyed at the end of the block, lib must stay, since the manager
        // had it before, and the outside folder must not be left behind.
        context other;
        other.add_base_url(lib);
        other.add_base_url("file://" + f.outside.path().string());
    }
    EXPECT_TRUE(f.resources.has_base_url(lib));
    EXPECT_FALSE(f.resources.has_base_url("file://" + f.outside.path().string()));
}

} // namespace
} // namespace vnt::js
