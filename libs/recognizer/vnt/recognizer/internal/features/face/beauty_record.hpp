#pragma once
// The working record of beauty preprocessing: what one frame's analysis of the first tracked face
// gathers for the neural makeup. Coordinates are camera-image pixels of the frame (as converted to
// RGB) unless a field says otherwise; float masks are one channel of 32-bit floats in 0..1. Filled by
// one call on one thread; nothing in it is shared.
#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace vnt::features {

struct preproc_result {
    // Skin likelihood over the frame scaled so that the face box is at most 100 pixels wide.
    cv::Mat skin_segmentation_mask;
    // The refitted head mesh in model space (x, y, z, 1), forehead stretched: 3308 points.
    std::vector<cv::Vec4f> vertices;
    // Eyelash points in model space (x, y, z, 1): 700 points.
    std::vector<cv::Vec4f> lash_points;
    // Left, right, top, bottom of the projected mesh, inside the frame.
    std::array<int32_t, 4> face_box{};
    cv::Rect lips_rect;
    cv::Mat lips_mask;
    std::vector<float> latents;
    cv::Mat brows_mask;
    cv::Rect brows_rect;
    cv::Mat face_mask_crop;
    // Colour-filtered eye-region crop, RGBA.
    cv::Mat target_filtered;
    cv::Rect eyes_rect;
    // Projection x model-view of the tracked first face.
    cv::Matx44f mvp = cv::Matx44f::eye();
    cv::Rect face_rect;
    // Mask-weighted mean Lab lightness (0..255) inside the face box.
    float mean_lightness = 0.0f;
    cv::Mat mask_smoothing_tone;
};

} // namespace vnt::features
