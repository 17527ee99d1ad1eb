#pragma once
// Face reconstruction: marked places of the camera frame repainted by the paint network
// ("flow/paint.tflite": 512 x 512 x 9 floats in, 512 x 512 x 3 out, interleaved). The holes come
// from the host's regions (feature parameters under id 16: record 0 the reference size and fit
// mode, then one centre and size per region; each hole is the ellipse inscribed in its rectangle
// grown by half) and from a byte mask a caller hands in (the acne mask). The network sees the whole
// frame fitted into 512 x 512 with the holes white (RGB -1..1), the known-pixel mask (three
// channels) and a coloured line sketch of the first face's landmarks; wherever there was a hole its
// picture is written back at full resolution into a copy of the newest frame image, which is added
// to the frame as a new image (8-bit frames as RGB, YUV frames as a two-plane image). The frame
// plane's last row and column are never written. The network input is written straight into the
// interpreter's tensor and its output read there.
//
// A missing model, or one whose tensors miss that contract, gives one warning per process and file
// ("Model not available: flow/paint.tflite...") and no runner: restore then does nothing. Frames
// without regions or a mask are not touched and the network does not run.
//
// Threads: one call at a time per instance. The paste (take the newest image, write the holes into
// a copy, add it) is serialised process-wide, so two features repainting one frame both survive
// (the second starts from the first's image); the networks run outside that lock.
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/pixel_rect.hpp"
#include "vnt/types/transformed_mask.hpp"
#include "vnt/types/warp.hpp"

namespace vnt::features {

struct inpaint_regions {
    int32_t reference_width = 0;
    int32_t reference_height = 0;
    rect_fit_mode fit_mode = rect_fit_mode::by_height;
    std::vector<pixel_rect> regions;
};

// The regions under feature parameter key 16. Hostile values: a non-finite value skips its record
// (record 0 then counts as absent), finite ones are clamped to +-2^30 before truncation, a fit mode
// outside 0-3 becomes 1, and regions without area are left out.
inpaint_regions read_inpaint_regions(const frame_data& frame);

// The crop of the paint network: the frame's upright rectangle fitted inside width x height, centred.
transformation paint_crop_transformation(const full_image_t& image, int width, int height);

// The paste alone: `picture` (8-bit RGB, the network's size) is written back into a copy of the
// newest frame image over the footprints of its hole pixels (known <= 0.5), `crop` mapping the
// frame's upright space onto the picture, and the copy is added to the frame. One warp of the
// picture into the frame grid over the footprints' bounding box, copied where a footprint lies; in
// a YUV frame each written pixel's chroma element takes the chroma of a written pixel of its 2 x 2
// block.
void paste_paint_output(frame_data& frame, const cv::Mat& picture, const transformation& crop, const cv::Mat& known);

// The coloured line sketch of the first face's landmarks on a crop of `size` (`crop` mapping the
// frame's upright space onto it): the part of the crop the lines can touch (empty without a face or
// when they miss the crop), and the drawing itself into `canvas` (32-bit float RGB), which covers
// `area` of the crop; false, canvas untouched, without a face. Drawn over the whole crop, the
// sketch is zero outside landmark_sketch_area and equal to the small drawing inside it.
cv::Rect landmark_sketch_area(const frame_data& frame, const transformation& crop, cv::Size size);
bool draw_landmark_sketch(const frame_data& frame, const transformation& crop, const cv::Rect& area, cv::Mat& canvas);

template <typename runner_t>
class face_reconstruction;

template <>
class face_reconstruction<nn::tflite_runner> : public base<face_reconstruction<nn::tflite_runner>> {
public:
    face_reconstruction();
    ~face_reconstruction() override;

    // Repaints the host's regions.
    void process_impl(frame_data& frame) override;
    // Repaints the host's regions and the holes of `mask` (nullptr: none): bytes above 127 are holes,
    // 127 or less with the mask's inverse flag (shader_flag) set.
    void restore(frame_data& frame, const transformed_mask<std::vector<uint8_t>>* mask);

    struct nn_state;

private:
    std::unique_ptr<nn_state> m_state;
};

template <>
class face_reconstruction<nn::dummy_runner> : public base<face_reconstruction<nn::dummy_runner>> {
public:
    face_reconstruction() : base("FaceRestorationDummy") {}
};

} // namespace vnt::features
