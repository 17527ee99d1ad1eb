/*
 * Prepares the process for running the face tracker on real images with repeatable results. set_up
 * checks for the networks and the source folder before it replaces the clock source, so either
 * early return leaves the clock as it was; tear_down removes the replacement.
 */
#include "vnt/recognizer/testing/real_faces.hpp"

#include <chrono>
#include <cstdlib>

#include "frx.reproject/include/FRXLMSolver.h"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/test/model_dir.hpp"

namespace vnt::test {

// Static because test_clock is handed over as a plain function and has no object to read the time
// from.
std::atomic<int64_t> real_faces::clock_ms{1000};

namespace {

utils::steady_time test_clock() { return utils::steady_time(std::chrono::milliseconds(real_faces::clock_ms.load())); }

} // namespace

real_faces::missing real_faces::set_up() {
    models = models_with(face_tracker_models);
    if (models.empty()) return missing::networks;
    const char* folder = std::getenv("VNT_SOURCE_DIR");
    if (!folder) return missing::source_folder;
    source = folder;
    resources = std::make_unique<resource_manager>();
    resources->add_url_scheme_handler("file");
    resources->add_base_url("file:///");
    resources->add_base_url("file://" + models + "/");
    resources->add_base_url("file://" + std::string(folder) + "/resources/");
    options.max_faces = 1;
    options.use_future_filter = false;
    // The value outlives a test, so it is reset before the clock is installed.
    clock_ms = 1000;
    utils::set_clock_source(&test_clock);
    frx::seed_fit_noise(7);
    return missing::nothing;
}

void real_faces::tear_down() { utils::set_clock_source(nullptr); }

} // namespace vnt::test
