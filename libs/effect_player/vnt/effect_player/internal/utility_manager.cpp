/*
 * Starts and stops the engine's process-wide services and answers questions about the SDK, its
 * resources and the device. initialize builds the engine object, whose holder owns the log
 * configuration and the resource manager; other functions reach these through their singletons, so
 * those that need them work only between initialize and release. The resources version file is
 * read in two ways: line by line for the models and word by word for the version at its end.
 * Enabling diagnostics gathers the engine, platform and model details into one report.
 */
#include "vnt/effect_player/internal/utility_manager.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "vnt/effect_player/interfaces/utility_manager.hpp"
#include "vnt/js_engine/js_engine.hpp"
#include "vnt/recognizer/internal/utils/perf_meter.hpp"
#include "vnt/utils/config.hpp"
#include "vnt/utils/engine_limits.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/gl/egl_context.hpp"
#include "vnt/utils/gl/loader.hpp"
#include "vnt/utils/log_configurator.hpp"
#include "vnt/utils/logger.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/platform.hpp"
#include "vnt/utils/resource_manager.hpp"
#include "vnt/utils/version.hpp"

namespace vnt {

namespace {

constexpr const char* tag = "utility_manager";
constexpr const char* versions_file = "resources-versions.txt";
constexpr const char* no_versions_warning =
    "The provided archive of resources does not include the version. The Vantor SDK can\u2019t validate the version of "
    "resources against the expected version of resources. Please contact support.";
// One model line: expected version, folder, file name. The unescaped dots are the file's contract.
constexpr const char* model_line = R"((\d+.\d+.\d+)\s(cml/|flow/)(\w+.(tflite|mlmodelc)))";

// The started engine; empty before `initialize` and after `release`.
std::unique_ptr<utility_manager>& owner() {
    static std::unique_ptr<utility_manager> manager;
    return manager;
}

resource_manager& resources() { return scoped_singleton<resource_manager>::instance(); }

void check_initialized() { VNT_CHECK_MSG(utility_manager::initialized(), "Utility manager is uninialized"); }

std::string file_url(const std::string& path) { return "file:///" + path; }

// The resources version text cut before its last "."; empty (with a warning) without one.
std::string without_patch(const std::string& version) {
    // "5.0.3" gives "5.0"; "5" has no dot and gives an empty text.
    const auto dot = version.rfind('.');
    if (dot == std::string::npos) {
        logger::print(severity_level::warning, tag, "Unable to read resources version");
        return {};
    }
    return version.substr(0, dot);
}

void warn_mismatch(const std::string& installed, const std::string& expected) {
    logger::print(severity_level::warning, tag, "Current resources version: %s, expected version: %s",
                  installed.c_str(), expected.c_str());
}

// Starts from Adler-32's initial value 1 and chains the sum through the blocks. Empty data skips
// the loop and gives "1", since %lx adds no leading zeros.
std::string adler32_hex(const std::vector<uint8_t>& bytes) {
    uLong sum = adler32(0L, Z_NULL, 0);
    // zlib takes at most uInt bytes per call.
    constexpr std::size_t step = 1u << 30;
    for (std::size_t done = 0; done < bytes.size(); done += step) {
        const std::size_t size = std::min(step, bytes.size() - done);
        sum = adler32(sum, bytes.data() + done, static_cast<uInt>(size));
    }
    char text[16];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(sum));
    return text;
}

} // namespace

// The services that exist while the engine is started, in the order of their creation.
struct utility_manager::holder {
    log_configurator log;
    resource_manager resources;
};

utility_manager::utility_manager() : m_holder(std::make_unique<holder>()) {}

utility_manager::~utility_manager() = default;

bool utility_manager::initialized() { return owner() != nullptr; }

// The flag belongs to the manager object, so a release followed by a new initialize lets the next
// call add a file log again.
void utility_manager::add_file_log(const std::string& folder) {
    if (m_file_log_added) return;
    m_file_log_added = true;
    m_holder->log.add_file_log(folder);
}

void copy_to_diagnostics(const std::string& path) {
    if (!utility_manager::diagnostics_enabled || utility_manager::diagnostics_directory.empty()) return;
    const auto source = utf8_to_path(path);
    // The error_code overload makes a missing or unreadable path a quiet return. The copy below
    // has no such argument, so a failure there throws std::filesystem::filesystem_error.
    std::error_code error;
    if (!std::filesystem::is_directory(source, error)) return;
    auto name = source.filename();
    if (name.empty()) name = source.parent_path().filename(); // "folder/" names "folder"
    const auto target = utf8_to_path(utility_manager::diagnostics_directory) / name;
    std::filesystem::copy(source, target,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// Walks the version file line by line, keeps the lines that name a model, finds each model in the
// resource folders and hashes its content. Lines that do not match the pattern are passed over.
// The result is keyed by bare file name, so a later line with the same file name replaces the
// earlier entry.
nlohmann::json resources_models_report() {
    auto versions = resources().get_resource(versions_file, false, false);
    if (!versions) {
        logger::print(severity_level::warning, tag, "%s", no_versions_warning);
        return nullptr;
    }
    // Stays null until the first assignment by key turns it into an object, so finding no model
    // returns null.
    nlohmann::json report = nullptr;
    const std::regex expression(model_line);
    std::istream& stream = versions->reader();
    std::string line;
    while (std::getline(stream, line)) {
        std::smatch match;
        // For "1.2.3 cml/face.tflite" the groups are "1.2.3", "cml/" and "face.tflite", so name
        // becomes "cml/face.tflite".
        if (!std::regex_search(line, match, expression)) continue;
        std::string name = match[2].str() + match[3].str();
        const std::string absolute = resources().get_absolute_url(name, false, true).path();
        if (absolute.empty()) continue;
        std::error_code error;
        // A model that is a folder is hashed through its weights file. Only name changes; the
        // report key still comes from the matched line.
        if (std::filesystem::is_directory(utf8_to_path(absolute), error)) name += "/model.espresso.weights";
        std::string hash;
        try {
            hash = adler32_hex(resources().get_data(name));
        } catch (const std::exception& failure) {
            // A model folder without its weights file, or an unreadable model: reported, not fatal.
            logger::print(severity_level::error, tag, "Cannot read the model %s: %s", name.c_str(), failure.what());
            continue;
        }
        report[match[3].str()] = {{"expected_version", match[1].str()}, {"content_hash", hash}};
    }
    versions->close();
    return report;
}

nlohmann::json sdk_info() {
    nlohmann::json info;
    info["general"] = {
        {"sdk_version", utils::get_vantor_sdk_version()},
        {"sdk_features", "ToDo -> Recognizer -> GetFeatureSet() -> Impl"},
        {"sdk_resources", resources_models_report()},
        {"sdk_resources_version", utils::get_vantor_sdk_resources_version()},
        {"OS", platform::os_name()},
        {"OS_version", platform::os_version()},
        {"cpu_env", platform::cpu_env::get().as_json()},
    };
    info["mobile"] = {
        {"device_name", platform::device_name()},
        {"hardware_class", static_cast<int>(platform::get_hardware_class())},
        {"opengl_es_version", egl_context::get_ogl_version()},
    };
    info["desktop"] = {{"gpu_env", platform::gpu_name()}};
    info["unity"] = {{"version", "ToDo"}, {"target_platform", "ToDo"}};
    info["web"] = {{"domain", "ToDo"}, {"browser", "ToDo"}, {"browser_version", "ToDo"}};
    return info;
}

namespace interfaces {

log_record_callback::~log_record_callback() = default;

utility_manager::~utility_manager() = default;

// Building the manager first creates the services the next lines configure. It is kept in a local
// pointer until the set-up is done, so an exception on the way destroys the services again and
// leaves initialized() false. With an engine already started the constructor throws before
// anything is changed.
void utility_manager::initialize(const std::vector<std::string>& paths) {
    auto manager = std::make_unique<vnt::utility_manager>();
    scoped_singleton<log_configurator>::instance().set_severity_level(vnt::severity_level::info);
    auto& manager_resources = resources();
    manager_resources.add_url_scheme_handler("file");
    manager_resources.add_base_url("file:///");
    for (const auto& path : paths) manager_resources.add_base_url(file_url(path));
    const config configuration;
    for (const auto& folder : configuration.resource_manager_directories())
        manager_resources.add_base_url(file_url(folder));
    engine_limits::set(configuration.limits());
    // The script runtime's options hold only when set before its first virtual machine.
    js::prepare_runtime();
    owner() = std::move(manager);
    // Needs the resource folders added above. The answer is ignored: a mismatch is logged and the
    // engine still starts.
    check_vantor_sdk_resources_version_ignore_patch();
}

void utility_manager::release() { owner().reset(); }

void utility_manager::add_resource_path(const std::string& path) { resources().add_base_url(file_url(path)); }

void utility_manager::remove_resource_path(const std::string& path) { resources().remove_base_url(file_url(path)); }

void utility_manager::diagnostic_crash() { std::abort(); }

std::string utility_manager::cpu_env() { return platform::cpu_env::get().as_json(); }

hardware_class utility_manager::get_hardware_class() { return platform::get_hardware_class(); }

void utility_manager::set_log_level(severity_level level) {
    check_initialized();
    // The public and the internal severity enums are converted by number, so their values must
    // stay aligned.
    scoped_singleton<log_configurator>::instance().set_severity_level(static_cast<vnt::severity_level>(level));
}

// Switches the static diagnostics state on before the report is made, so a failure later on leaves
// diagnostics enabled. Collecting the report reads the listed model files for their hashes, so its
// cost grows with their size.
void utility_manager::enable_diagnostics(const std::string& folder) {
    VNT_CHECK_MSG(vnt::utility_manager::initialized(), "Initialize SDK Utility manager first");
    vnt::utility_manager::diagnostics_enabled = true;
    vnt::utility_manager::diagnostics_directory = folder;
    utils::perf_meter::enable();
    utils::perf_meter::set_output_folder(folder);
    scoped_singleton<vnt::utility_manager>::instance().add_file_log(folder);

    // The replace handler puts U+FFFD in place of invalid UTF-8, for example in a device name,
    // where the default handler would throw.
    const std::string text = sdk_info().dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    std::ofstream file(utf8_to_path(folder) / "sdk_info.txt", std::ios::out | std::ios::trunc | std::ios::binary);
    if (file.is_open()) file << text;
    file.close();
    std::cout << text << std::endl;
}

void utility_manager::set_log_record_callback(std::shared_ptr<log_record_callback> callback, severity_level level) {
    check_initialized();
    // Stays empty for a null callback, and the empty function is then handed on. Otherwise the
    // lambda shares ownership of the callback, keeping it alive as long as the function itself is
    // held.
    log_record_fn receiver;
    if (callback) {
        receiver = [callback = std::move(callback)](vnt::severity_level record_level, const std::string& record_tag,
                                                    const std::string& message) {
            callback->on_log_record(static_cast<severity_level>(record_level), record_tag, message);
        };
    }
    scoped_singleton<log_configurator>::instance().set_on_record_callback(std::move(receiver),
                                                                          static_cast<vnt::severity_level>(level));
}

std::string utility_manager::get_vantor_sdk_version_string() { return utils::get_vantor_sdk_version(); }

int utility_manager::get_vantor_sdk_version() { return 11201000; }

std::string utility_manager::get_vantor_sdk_resources_version_string() {
    return utils::get_vantor_sdk_resources_version();
}

int utility_manager::get_vantor_sdk_resources_version() { return 50000000; }

std::string utility_manager::get_vantor_sdk_resources_version_archive_string() {
    auto versions = resources().get_resource(versions_file, false, false);
    if (!versions) {
        logger::print(vnt::severity_level::warning, tag, "%s", no_versions_warning);
        return {};
    }
    // Keeps the last whitespace-separated word, so a file ending in "5.0.3" gives "5.0.3" and an
    // empty file an empty text.
    std::string word, last;
    std::istream& stream = versions->reader();
    while (stream >> word) last = word;
    versions->close();
    return last;
}

bool utility_manager::check_vantor_sdk_resources_version() {
    const std::string installed = get_vantor_sdk_resources_version_archive_string();
    const std::string expected = get_vantor_sdk_resources_version_string();
    // The whole text is compared: "5.0.3" against "5.0.0" is a mismatch here but passes the check
    // that ignores the patch.
    if (installed == expected) return true;
    warn_mismatch(installed, expected);
    return false;
}

bool utility_manager::check_vantor_sdk_resources_version_ignore_patch() {
    const std::string installed = get_vantor_sdk_resources_version_archive_string();
    const std::string expected = get_vantor_sdk_resources_version_string();
    const std::string installed_minor = without_patch(installed);
    const std::string expected_minor = without_patch(expected);
    // The empty test is needed because two versions without a dot would both be cut to nothing and
    // compare equal.
    if (!installed_minor.empty() && installed_minor == expected_minor) return true;
    warn_mismatch(installed, expected);
    return false;
}

void utility_manager::load_gl_functions() { gl::load_functions(); }

} // namespace interfaces

} // namespace vnt
