#pragma once
// The committed head model (resources/MoMoFRX with the face_mesh tables), loaded once per test
// program through vnt::features::load_head_model over the source tree's resources; skips the test
// while the resources are absent.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"

namespace frx::test {

inline const Reproject* committed_model() {
    static const std::unique_ptr<Reproject> model = []() -> std::unique_ptr<Reproject> {
        const auto folder = vnt::test::engine_head_resources();
        if (!folder) return nullptr;
        vnt::test::resources_over resources(*folder);
        return std::make_unique<Reproject>(vnt::features::load_head_model("MoMoFRX"));
    }();
    return model.get();
}

// A fresh copy for a test that sets its own camera.
inline std::unique_ptr<Reproject> committed_model_copy() {
    const auto folder = vnt::test::engine_head_resources();
    if (!folder) return nullptr;
    vnt::test::resources_over resources(*folder);
    return std::make_unique<Reproject>(vnt::features::load_head_model("MoMoFRX"));
}

} // namespace frx::test

#define FRX_COMMITTED_MODEL_OR_SKIP(var)                                                                               \
    auto var = ::frx::test::committed_model_copy();                                                                    \
    if (!var) GTEST_SKIP() << "the head-model resources are absent"
