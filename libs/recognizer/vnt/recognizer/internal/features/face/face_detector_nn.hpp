#pragma once
// The face detector: a recognizer feature that runs a detection network over the whole frame and
// publishes the scored face boxes as a face_rect_result (largest box first, corners in network
// input pixels, the event's basis mapping the frame's basis onto the input).
//
// The frame is fitted upright into the network input (turned by the camera and face orientations)
// with black bars around it. The network answers rows of (centre x, centre y, width, height,
// score, unused) in input pixels; rows scoring above 0.5 are candidates, kept greedily by score
// while they overlap no kept box by more than 0.4 (intersection over union of the truncated
// boxes), at most 20, then sorted by area. A kept box with no area counts toward the 20 but is not
// published. Every frame with a valid network gets its event, also an empty one.
//
// Two models: "flow/face_detector_online.tflite" while the recognizer's offline mode is off,
// "flow/face_detector_offline.tflite" while it is on; each is loaded once, on first use, and the
// mode is re-read at every frame. A missing model is the resource manager's error, thrown from the
// constructor or from the frame that switches to it.
//
// Far faces: the online model finds faces from about a fifth of the frame's width. While the
// optional "flow/face_detector_far.tflite" (a 128 x 96 input) is there, online detections take
// turns: the near pass above, then the far pass over one tile of the frame fitted at 2.5 times the
// near input's scale (320 pixels across a landscape frame), so that every detection costs one
// network run. Each online detection samples the frame's luma once a cell of 8 canvas pixels; the
// far turn scans the tile whose own share changed most since it was last scanned (cells moved by
// more than 16 levels, outside the faces of the last near pass widened by half, two cells at least;
// weighted by the far turns since its last scan), else the next tile of a round (16 tiles on a
// landscape frame, 32 on a square one). Where the frame changed so, the far turn comes before the
// near one, never twice in a row: a face that comes into view far from the camera is looked for at
// the next detection, and a change that goes on leaves every third detection to the near pass. A
// face that stands in view from the start is found within two rounds of the tiles. The tiles overlap by
// `far_box_limit`, the widest box the far pass keeps (a fifth of a landscape frame's width); each
// keeps the boxes whose centre lies in its own share of the overlaps, with the far model's own
// score threshold. The far model takes its tile in -1..1 (black: -1) and answers SSD heads: for two
// grids of anchors, finer cells first, each anchor's regressors (box centre about the anchor's
// centre, width and height, key points; input pixels) and its score logit; only the anchors whose
// score passes are decoded. A far model that answers otherwise is left out with a warning.
// Each online detection also publishes a `face_detection_reach`: the part of the input it searched
// and the box widths it finds there (the near pass: the whole frame, boxes wider than the far pass
// keeps), so that the face tracker checks a tracked face only against a detection that looks for
// it. Without the far model every online detection is the near pass and no reach is published.
//
// Threads: runs on the recognizer's own scheduler, one frame at a time; no lock.
#include <memory>
#include <vector>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

// One decoded row of the network's answer, in input pixels.
struct face_candidate {
    float left = 0.f;
    float top = 0.f;
    float width = 0.f;
    float height = 0.f;
    float score = 0.f;
};

// The boxes that the detector publishes for the network's rows (score threshold, suppression,
// limit and order as above), as detected_rect records.
std::vector<detected_rect> select_face_rects(const float* rows, std::size_t values, float score_threshold = 0.5f);

// What one online detection looked at, published with its face_rect_result and in the same input
// space (its basis): the part of the input it searched (`rect`) and the widths of the face boxes it
// finds there, `min_box` to `max_box` input pixels.
struct face_detection_reach : transformable_event<face_detection_reach> {
    float min_box = 0.f;
    float max_box = 0.f;
};

// Whether the detection on `frame` looked for a face whose eyes' centre is `centre` and whose eye
// distance is `eye_distance` (the frame's image basis; the box it would get is
// `box_per_eye_distance` eye distances wide): true when the frame holds no reach.
inline constexpr float box_per_eye_distance = 2.3f;
bool detection_reaches(const frame_data& frame, point2d centre, float eye_distance);

// Whether the frame's newest detection looked for faces wider than the far pass keeps: a near pass,
// or a detection without a reach; false without a detection.
bool detection_looked_for_near_faces(const frame_data& frame);

// The far pass's tiles: windows of tile_width x tile_height over `content` (the fitted frame),
// neighbours overlapping by at least `overlap` pixels, corners on even pixels, row by row; one
// window, centred, along a side the content does not exceed.
std::vector<pixel_rect> far_tiles(const pixel_rect& content, int tile_width, int tile_height, int overlap);
// The widest box the far pass keeps and the overlap of its tiles, far-canvas pixels.
inline constexpr int far_box_limit = 64;

template <typename runner_t>
class face_detector_nn;

template <>
class face_detector_nn<nn::tflite_runner> : public base<face_detector_nn<nn::tflite_runner>> {
public:
    explicit face_detector_nn(options_storage& options);
    ~face_detector_nn() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;
    // One detection by the near pass whatever the turn (the turns go on after it): a tracked face
    // that failed its check is looked for again at once where it most often is, near.
    void process_near(frame_data& frame);
    // One detection by the far pass over the tile about `place` (the frame's image basis), whatever
    // the turn (the turns go on after it): a face that failed its check is looked for where it
    // stood, as a far face (two people who swapped seats, a cut to another far face). False, with
    // nothing added, without the far model or offline.
    bool process_far_at(frame_data& frame, point2d place);

private:
    void detect(frame_data& frame, bool near_only);

    struct impl;
    std::unique_ptr<impl> m_impl;
};

template <>
class face_detector_nn<nn::dummy_runner> : public base<face_detector_nn<nn::dummy_runner>> {
public:
    face_detector_nn() : base("face_detector_nnDummy") {}
    explicit face_detector_nn(options_storage&) : face_detector_nn() {}
};

} // namespace vnt::features
