#pragma once
// The fetched models folder ($VNT_MODEL_DIR, scripts/fetch-models) for tests that need real networks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vnt::test {

// $VNT_MODEL_DIR when it holds every one of `resources`, else empty after the test is failed
// (VNT_REQUIRE_MODELS=1) or left to skip.
inline std::string models_with(const std::vector<std::string>& resources) {
    const char* dir = std::getenv("VNT_MODEL_DIR");
    const char* required = std::getenv("VNT_REQUIRE_MODELS");
    const bool require = required && std::string(required) == "1";
    for (const auto& resource : resources) {
        if (dir && *dir && std::filesystem::exists(std::filesystem::path(dir) / resource)) continue;
        const std::string why =
            dir && *dir ? std::string(dir) + "/" + resource + " is missing" : "VNT_MODEL_DIR is not set";
        if (require) ADD_FAILURE() << why << " (VNT_REQUIRE_MODELS=1)";
        return {};
    }
    return dir;
}

// The networks the face tracker runs.
inline const std::vector<std::string> face_tracker_models = {
    "flow/face_detector_online.tflite", "flow/frx_prior.tflite", "flow/landmarks_contour_prior.tflite",
    "flow/landmarks_lips_fast.tflite", "flow/landmarks_eyes.tflite"};

} // namespace vnt::test
