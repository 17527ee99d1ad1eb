#pragma once
// The neural makeup engine: turns a frame on which beauty preprocessing has run into a made-up RGB
// image. parse_preproc_results takes the frame's image, its vnt::neuro_beauty_data event, the first
// face's landmarks and the brows, eye and lips mask events into the engine's target data;
// apply_textures then runs the pipeline on a copy of the frame image: skin smoothing and toning,
// the makeup layers (blush, eye makeup, eye shadows) on the fitted head mesh, an optional lookup
// table, the eye and brow passes, the lashes and the lip colour.
//
// Colour images are 8-bit interleaved R, G, B (A); masks single-channel floats in [0, 1]. Render
// thread only (the renderer's GL work runs there; the destructor deletes GL textures); not
// re-entrant.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "frx.reproject/include/FRXReproject.h"
#include "vnt/neuro_beauty/blend.hpp"
#include "vnt/neuro_beauty/makeup_render/renderer.hpp"
#include "vnt/types/frame_data.hpp"

namespace vnt::neuro_beauty_lib {

// One frame's preprocessing results as the engine uses them. Rectangles are frame pixels.
struct target_data {
    cv::Mat skin_segmentation_mask;       // the LUT pass's mask
    cv::Mat sclera_mask;                  // covers eyes_rect
    std::vector<cv::Vec4f> head_vertices; // model space, 3308
    std::vector<cv::Vec4f> lash_vertices; // model space, 700
    std::array<int, 4> face_bounds{};     // x_min, x_max, y_min, y_max
    cv::Rect lips_rect;
    cv::Mat lips_mask; // covers lips_rect
    std::vector<float> latents;
    cv::Mat brows_mask; // covers brows_rect
    cv::Rect brows_rect;
    cv::Mat face_mask;            // covers the face rectangle
    std::vector<float> landmarks; // the first face's, x, y per point
    cv::Mat target_filtered;      // 8-bit RGBA, covers eyes_rect
    cv::Mat iris_pupil_mask;      // covers eyes_rect, at most 1
    cv::Rect eyes_rect;
    float red_level = 0.0f;      // the face's mean lightness, 0..255
    cv::Mat mask_smoothing_tone; // frame size, or empty: nothing to smooth or tone
};

class makeup {
public:
    struct texture_set_t {
        std::vector<std::string> paths;
        std::vector<cv::Mat> textures;
        std::vector<blend_t> blends;
    };

    // The inputs of one apply_textures call; the call rewrites the eye textures and the blush.
    struct input_mats_t {
        texture_set_t eyes;    // eye makeup in the head model's texture layout
        texture_set_t tone;    // first texture: the 1 x 256 RGB tone row
        texture_set_t lashes;  // first texture: RGBA lashes (drawn only with a path too)
        texture_set_t blush;   // first texture: RGBA blush
        texture_set_t shadows; // eye shadows
        std::string lut_path;  // resource path of a tiled LUT picture; empty: no LUT
        bool lut_only_skin = false;
        float shadows_alpha = 0.0f;
    };

    // The layer list handed to the renderer: blush (codes 0..9, n_blend of them), then the eye
    // makeup (10) and the shadows (11, with their alphas).
    struct textures_data {
        std::unique_ptr<cv::Mat[]> textures;
        std::unique_ptr<blend_t[]> blends;
        std::unique_ptr<float[]> alphas;
        unsigned n_layers = 0;
        unsigned n_blend = 0;
    };

    // Loads the built-in head model "MoMoFRX" (its loader's errors propagate); no GL call.
    makeup();
    ~makeup();
    makeup(const makeup&) = delete;
    makeup& operator=(const makeup&) = delete;

    // Rebuilds the frame image and the target data from the frame. Throws std::runtime_error
    // "There is no preproc data in frame data!" without the image, the preprocessing event or a
    // face, and "Malformed preproc data in frame data: <field>" when a size in the event does not
    // match its data (or the frame); a missing mask event fails as the mask reader does. On every
    // error the engine and the frame are unchanged. The frame RGB bytes are cached in the event's
    // target_image, so a second reader of the frame copies them.
    void parse_preproc_results(frame_data& frame);

    // The made-up copy of the frame image; the engine's target stays as it is. Errors of the
    // renderer, of the LUT picture and of the image library propagate; the GL state is restored.
    cv::Mat apply_textures(input_mats_t& inputs, float skin_smooth_strength, float tone_strength,
                           bool blush_auto_correction, bool apply_sclera_mod, bool apply_eye_filtration,
                           bool lips_paint, float lips_color_r, float lips_color_g, float lips_color_b);

    // Back to empty target data and image; the head model and the renderer stay.
    void reset();

    static void autotune_brightness_contrast(const cv::Mat& image, float& brightness, float& contrast);

    const cv::Mat& target_mat() const { return m_target_mat; }
    const target_data& target() const { return m_target; }

    // A 1024 x 1024 texture from a 512 x 1024 half: the left half the mirror image of the right.
    static cv::Mat mirror_texture(const cv::Mat& half);
    // The CPU blend of a code 0..9; std::logic_error "Unsupported blend settings" otherwise.
    static std::function<cv::Vec3b(const cv::Vec3b&, const cv::Vec4b&)> get_correct_blending(blend_t code);
    // Normalises the eye textures (1024 x 1024, a narrow one as a mirrored half), scales the blush
    // alpha (by red_level / 170 with the auto-correction) and builds the layer list.
    static textures_data correct_target_texture(bool has_blush, bool blush_auto_correction, input_mats_t& inputs,
                                                const target_data& target);

private:
    frx::Reproject m_model;
    makeup_render::renderer m_renderer;
    target_data m_target;
    cv::Mat m_target_mat;
};

} // namespace vnt::neuro_beauty_lib
