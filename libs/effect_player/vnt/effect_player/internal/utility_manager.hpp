#pragma once
// The engine's process-wide started state behind `vnt::interfaces::utility_manager`: while a
// `vnt::utility_manager` exists, the log configuration and the resource manager exist (created in
// that order, destroyed in the reverse order). Also the diagnostics state, which outlives it, and
// the diagnostics helpers the effect manager and the report use.
//
// Threads: the host's start-up and shutdown thread; no lock.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "vnt/utils/scoped_singleton.hpp"

namespace vnt {

class utility_manager : public scoped_singleton<utility_manager> {
public:
    // Throws std::logic_error when one exists already (that one stays as it is).
    utility_manager();
    ~utility_manager() override;

    // Whether `initialize` has run and `release` has not.
    static bool initialized();

    // Adds the log file "sdk_log.txt" in `folder` the first time; the log configuration keeps one
    // file log, so later diagnostics folders get the report but not a second log.
    void add_file_log(const std::string& folder);

    // Switched on by `enable_diagnostics`; never switched off, not reset by `release`.
    static inline bool diagnostics_enabled = false;
    // UTF-8 folder of the diagnostics files.
    static inline std::string diagnostics_directory;

private:
    struct holder;
    std::unique_ptr<holder> m_holder;
    bool m_file_log_added = false;
};

// Copies the folder at `path` (UTF-8) recursively into the diagnostics folder, under its last
// name component, overwriting what is there. Does nothing with diagnostics off or when `path` is
// not a folder.
void copy_to_diagnostics(const std::string& path);

// The models of "resources-versions.txt" that the resource folders hold: file name to
// {"expected_version", "content_hash"} (Adler-32, lowercase hex). Null when the file is missing
// (with a warning) or no listed model was found; a listed model that is missing is logged and
// skipped. Needs the started engine.
nlohmann::json resources_models_report();

// The diagnostics report written to "sdk_info.txt": the engine, platform and resources record.
nlohmann::json sdk_info();

} // namespace vnt
