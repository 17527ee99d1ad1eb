/*
 * Checks where the application gets its hosts, web addresses and file locations. Variables come
 * from lookup functions over small maps or fixed answers, so the process's own environment is
 * never changed. The first group covers the hosts and the addresses and certificate choice built
 * on them. The second covers the folders, and runs the fetch-models script to compare its answer
 * with the application's.
 */
#include "glimmerly/shell/run_time_settings.hpp"

#include "glimmerly/services/build_settings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

namespace {

using namespace glimmerly;

// The reader holds its own copy of the map, so it stays usable after the argument is gone. A
// missing name gives nullopt and a name with an empty value gives an empty string, a difference
// that the picture host depends on.
environment_reader environment(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(RunTimeSettings, HostsAreCheckedAsTheBuildChecksThem) {
    struct host_case {
        std::string text;
        bool valid;
    };
    // A port must be a number. A leading hyphen, a final dot, a path, a user part, a space or a
    // scheme makes the host invalid. The list type is written out because nested braces alone give
    // the loop no element type.
    for (const host_case& c : std::initializer_list<host_case>{{"127.0.0.1:41234", true},
                                                               {"www.glimmerly.example", true},
                                                               {"a", true},
                                                               {"localhost:1", true},
                                                               {"", false},
                                                               {"-bad.example", false},
                                                               {"bad.example.", false},
                                                               {"evil.example/path", false},
                                                               {"user@evil.example", false},
                                                               {"host:port", false},
                                                               {"host name", false},
                                                               {"https://host", false}})
        EXPECT_EQ(isValidHostSetting(c.text), c.valid) << "'" << c.text << "'";
}

TEST(RunTimeSettings, WithoutTheVariablesTheBuildHostsHold) {
    // An empty map answers nullopt for each variable, so the values of the build are used.
    const run_time_settings settings = readRunTimeSettings(environment({}));
    EXPECT_EQ(settings.website_host, build_settings::website_host);
    EXPECT_EQ(settings.picture_host, build_settings::picture_host);
    EXPECT_EQ(settings.site_address(), "https://" + std::string(build_settings::website_host));
    EXPECT_TRUE(settings.website_certificate.empty());
}

TEST(RunTimeSettings, TheVariablesOverrideTheBuildHosts) {
    const run_time_settings settings =
        readRunTimeSettings(environment({{"GLIMMERLY_WEBSITE_HOST", "127.0.0.1:4443"},
                                         {"GLIMMERLY_PICTURE_HOST", "127.0.0.1:4443"},
                                         {"GLIMMERLY_WEBSITE_CERTIFICATE", "/tmp/c.pem"}}));
    // The variable holds only host and port. The scheme is put in front, and the port stays in the
    // address.
    EXPECT_EQ(settings.site_address(), "https://127.0.0.1:4443");
    EXPECT_EQ(settings.background_picture_address(), "https://127.0.0.1:4443/background2.png");
    // The site's certificate verifies a picture from the site host only.
    EXPECT_EQ(settings.picture_ca_file("/bundle.pem"), "/tmp/c.pem");
    // Only the picture host changes, so the two hosts no longer match and the caller's own bundle
    // is returned.
    run_time_settings other = settings;
    other.picture_host = "pictures.example";
    EXPECT_EQ(other.picture_ca_file("/bundle.pem"), "/bundle.pem");
}

TEST(RunTimeSettings, AnEmptyPictureHostSkipsTheDownload) {
    // Set but empty is not the same as unset: an unset variable would give the picture host of the
    // build.
    const run_time_settings settings = readRunTimeSettings(environment({{"GLIMMERLY_PICTURE_HOST", ""}}));
    EXPECT_EQ(settings.picture_host, "");
    EXPECT_EQ(settings.background_picture_address(), "");
}

TEST(RunTimeSettings, BadValuesAreRefusedWithTheirName) {
    // An empty value is refused for the website host, although the picture host may be empty. The
    // picture host fails here on its slash.
    for (const auto& [name, value] :
         std::map<std::string, std::string>{{"GLIMMERLY_WEBSITE_HOST", ""}, {"GLIMMERLY_PICTURE_HOST", "a/b"}}) {
        try {
            // The failure below is reached only if nothing was thrown. An exception of another
            // type is not caught here and fails the test as well.
            readRunTimeSettings(environment({{name, value}}));
            ADD_FAILURE() << name << " '" << value << "' accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
    }
}

} // namespace

#include "glimmerly/shell/application_files.hpp"

namespace {

TEST(ApplicationFiles, BesideTheExecutableElseTheInstalledFolder) {
    const glimmerly::application_files beside = glimmerly::applicationFiles("/opt/g/bin");
    EXPECT_EQ(beside.resources_folder, "/opt/g/bin/resources");
    EXPECT_EQ(beside.no_camera_picture, "/opt/g/bin/noCamerav3.png");
    // An empty executable folder selects the installed location.
    const glimmerly::application_files installed = glimmerly::applicationFiles("");
    EXPECT_EQ(installed.resources_folder, "/usr/share/glimmerly/resources");
    EXPECT_EQ(installed.no_camera_picture, "/usr/share/glimmerly/noCamerav3.png");
}

TEST(ApplicationFiles, TheModelsFolderIsTheOneFetchModelsFills) {
    struct case_ {
        std::map<std::string, std::string> environment;
        std::string models_folder;
    };
    // From the first row down, one source after another is taken away. VNT_MODEL_DIR is used as it
    // is, and an empty value counts as unset. XDG_CACHE_HOME gets /glimmerly/models added, and
    // HOME gets /.cache before that. With none of them the folder is empty.
    const case_ cases[] = {
        {{{"VNT_MODEL_DIR", "/m"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/m"},
        {{{"VNT_MODEL_DIR", ""}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/c/glimmerly/models"},
        {{{"HOME", "/h"}}, "/h/.cache/glimmerly/models"},
        {{}, ""},
    };
    for (const case_& c : cases) {
        // Returns null for an unset name, as std::getenv does. The pointer refers to the string in
        // the row, which outlives the call.
        const auto lookup = [&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(glimmerly::applicationFiles("/opt/g/bin", lookup).models_folder, c.models_folder);
    }
}

// The application looks where scripts/fetch-models puts the models.
TEST(ApplicationFiles, TheModelsFolderAgreesWithFetchModels) {
    const char* source = std::getenv("VNT_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "VNT_SOURCE_DIR is not set (ctest sets it)";
    // env -i starts the script with only the variables listed here, so the settings of the machine
    // running the test cannot change the result.
    for (const std::string& environment : {std::string("HOME=/h"), std::string("HOME=/h XDG_CACHE_HOME=/c")}) {
        const std::string command = "env -i " + environment + " " + source + "/scripts/fetch-models --print";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[512] = {};
        // The result is kept and checked only after pclose, so the pipe is closed either way and a
        // failing script is reported by its exit status first.
        const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
        ASSERT_EQ(pclose(pipe), 0) << command;
        ASSERT_TRUE(read) << command;
        std::string printed(line);
        // std::fgets keeps the line end, which is not part of the folder.
        if (!printed.empty() && printed.back() == '\n') printed.pop_back();
        const bool xdg = environment.find("XDG_CACHE_HOME") != std::string::npos;
        // Gives the application the same variables as the script got: HOME both times,
        // XDG_CACHE_HOME only in the second pass.
        const auto lookup = [&](const char* name) -> const char* {
            if (std::string(name) == "HOME") return "/h";
            if (std::string(name) == "XDG_CACHE_HOME" && xdg) return "/c";
            return nullptr;
        };
        EXPECT_EQ(glimmerly::applicationFiles("", lookup).models_folder, printed) << environment;
    }
}

TEST(ApplicationFiles, TheCertificateHostHasNoPort) {
    // The port is cut off at the colon, and a host without one comes back unchanged.
    EXPECT_EQ(glimmerly::hostWithoutPort("127.0.0.1:4443"), "127.0.0.1");
    EXPECT_EQ(glimmerly::hostWithoutPort("www.glimmerly.example"), "www.glimmerly.example");
}

} // namespace
