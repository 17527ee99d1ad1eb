#pragma once
// Test doubles of the face tracker's networks: a scene of faces given by head-model latents, a
// face pipeline that answers with landmarks projected from the head model at those latents, and a
// face detector that boxes them. Tracker logic is thus tested without networks:
//
//   auto scene = std::make_shared<vnt::test::scripted_face_scene>(640, 480);
//   scene->faces = {vnt::test::scripted_latents(0.f, 0.f, 0.3f)};
//   vnt::features::face_tracker tracker(options, scene->load_model(), scene->pipeline_factory());
//
// The pipeline's prior accepts a rectangle whose centre lies in a shown face's landmark box (its
// points are pixels: input size 1, identity transform); `landmarks` follows the shown face nearest
// to the slot's landmarks (within half a face width) and reports the face lost when there is none.
// An empty latent vector hides that face. The filters change nothing. Every call is counted.
// Threads: one test thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "frx.reproject/include/FRXReproject.h"
#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/frx/face_pipeline.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/pixel_rect.hpp"

namespace vnt::test {

// 36 latents: no turn but the yaw (degrees), translation and scale as given, mean shape.
std::vector<float> scripted_latents(float tx, float ty, float scale, float yaw_degrees = 0.f);

// A face as the tracker leaves it after fitting `latents` with `model`'s camera: the mesh, the camera
// record, the 68 landmarks and `face_rect.valid` 1.
face_data fitted_face(const frx::Reproject& model, std::vector<float> latents);

struct scripted_face_counts {
    int pipelines = 0;
    int priors = 0;
    int landmarks = 0;
    int contour_filters = 0;
    int lips_filters = 0;
    int cleans = 0;
    int detections = 0;
};

class scripted_face_scene {
public:
    // Frames of this size; the head model comes from the source tree's resources (see
    // engine_head_resources); null model when they are absent.
    scripted_face_scene(uint32_t width, uint32_t height);

    bool has_model() const { return m_model != nullptr; }
    // A fresh head model for the tracker under test.
    static frx::Reproject load_model();

    // The 136 landmark values of face i.
    std::vector<float> landmarks_of(std::size_t i) const;
    // The integer box of face i's landmarks.
    pixel_rect box_of(std::size_t i) const;
    const frx::Reproject& model() const { return *m_model; }

    features::face_pipeline_factory pipeline_factory();
    // A face detector feature that adds the boxes of `extra_rects`, then of every shown face.
    std::unique_ptr<features::i_feature_base> make_detector();

    std::vector<std::vector<float>> faces; // latents per face; empty: hidden
    std::vector<pixel_rect> extra_rects;   // detections before the faces'
    bool ear_scores_visible = true;        // ear scores -2 (visible) or 0 (hidden)
    float lost_score = -30.f;              // the landmark network's lost score of a followed face
    scripted_face_counts counts;

private:
    std::shared_ptr<frx::Reproject> m_model;
};

} // namespace vnt::test
