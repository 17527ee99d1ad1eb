#pragma once
// The event types that travel in a frame's data, with their payloads where this library defines
// them. A module adds an event with make_unique_event and frame_data::add_data; a reader asks the
// frame's data for the class and gets the newest event of it. The numbers of the numbered events
// only make distinct types; they are never used at run time.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <opencv2/core/types.hpp>

#include "vnt/types/face_data.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/interfaces/feature_id.hpp"
#include "vnt/types/interfaces/frame_records.hpp"
#include "vnt/types/pixel_rect.hpp"
#include "vnt/types/transformation.hpp"
#include "vnt/types/transformed_mask.hpp"
#include "vnt/utils/event.hpp"
#include "vnt/types/event_transformable.hpp"

namespace vnt {

// Host input payloads.

struct action_units_data : base_event<action_units_data> {
    std::vector<interfaces::action_units> units; // one per face
};

// The same two dimensions as interfaces::depth_map, declared the other way round.
struct depth_map : base_event<depth_map> {
    std::vector<uint8_t> data;
    int32_t height = 0;
    int32_t width = 0;
};

struct external_faces_data : base_event<external_faces_data> {
    interfaces::face_data_source source{};
    std::vector<interfaces::external_face_data> faces;
};

struct feature_parameters : base_event<feature_parameters> {
    std::unordered_map<interfaces::feature_id, std::vector<interfaces::feature_parameter>> params;
};

// Results of recognizer features that the frame data's getters read.

struct eye_state : base_event<eye_state> {
    bool left_open = true;
    bool right_open = true;
};

// The first face's eyes in frame-image pixels. Element 0 of every pair belongs to the eye of
// landmarks 36-41, element 1 to the eye of landmarks 42-47 (listed from the outer corner round).
struct eye_position : base_event<eye_position> {
    std::array<cv::Point2f, 2> outer_corner{};
    std::array<cv::Point2f, 2> upper_outer{};
    std::array<cv::Point2f, 2> upper_inner{};
    std::array<cv::Point2f, 2> inner_corner{};
    std::array<cv::Point2f, 2> lower_inner{};
    std::array<cv::Point2f, 2> lower_outer{};
    std::array<cv::Point2f, 2> center{}; // mean of the six points above
    cv::Point2f middle{};                // between the two centres
    cv::Point2f axis{};                  // center[0] - center[1]
};

struct acne_regions_result : base_event<acne_regions_result> {
    transformation basis_transform;
    std::vector<pixel_rect> regions;
};

struct neuro_beauty_data : base_event<neuro_beauty_data> {
    pixel_rect face_rect;
    pixel_rect eyes_rect;
    pixel_rect brows_rect;
    pixel_rect lips_rect;
    std::vector<float> latents;
    transformed_mask<std::vector<uint8_t>> target_filtered;
    transformed_mask<std::vector<float>> skin_segmentation_mask;
    transformed_mask<std::vector<float>> face_mask;
    transformed_mask<std::vector<float>> spare_mask_a;
    transformed_mask<std::vector<float>> spare_mask_b;
    std::vector<float> vertices;
    std::vector<float> lash_points;
    float mean_lightness = 0.f;
    // Not in the public record: the frame as RGB bytes (filled by its reader when empty) and the
    // full-frame mask of the skin to smooth.
    std::vector<uint8_t> target_image;
    std::vector<float> mask_smoothing_tone;
};

// The lips ring mask and the range of lips brightness.
struct lips_shine_mask : base_event<lips_shine_mask>, transformed_mask<std::vector<uint8_t>> {
    float min_brightness = 0.f;
    float max_brightness = 0.f;
};

// Two byte masks of one kind: left, then right.
template <typename Self>
struct left_right_masks : base_event<Self> {
    transformed_mask<std::vector<uint8_t>> left;
    transformed_mask<std::vector<uint8_t>> right;
};

struct brows_mask : left_right_masks<brows_mask> {};
struct eyes_iris_mask : left_right_masks<eyes_iris_mask> {};
struct eyes_corneosclera_mask : left_right_masks<eyes_corneosclera_mask> {};
struct eyes_pupil_mask : left_right_masks<eyes_pupil_mask> {};

// The iris masks as GPU textures (data holds each texture's name): left, then right.
struct eyes_iris_mask_gpu : base_event<eyes_iris_mask_gpu> {
    transformed_mask<unsigned int> left;
    transformed_mask<unsigned int> right;
};

struct face_attributes_result : base_event<face_attributes_result> {
    std::string text; // the attributes document
};

// The 21 landmarks of one hand.
struct hand_skelet_result : transformable_event<hand_skelet_result> {
    std::array<point2d, 21> landmarks_2d{};                         // network input pixels
    std::array<std::array<float, 3>, 21> normalized_landmarks_3d{}; // x, y, z per landmark
    pixel_rect roi;                                                 // the next frame's crop
};

// Results of the accessory, nail and body features, with the leading fields the scene reads; the
// features add their further lists behind them.

struct ring_result : transformable_event<ring_result> {
    std::array<float, 16> model_view{}; // column by column
    std::array<float, 16> projection{}; // column by column
    std::vector<float> contour;         // x, y of the finger outline's four points, image pixels
    std::vector<float> finger_points;   // x, y (image pixels) and depth of three smoothed hand points
};

// Per placed nail, in finger order: its model matrix (mapping row vectors of the nail strip into the
// image-centred, upward pixel space), the stretch and size factor of its texture and its finger (0
// thumb .. 4 little finger). The basis and rect are those of the camera image once a nail is placed;
// projection is all zero while no nail is.
struct textured_nails_transforms : transformable_event<textured_nails_transforms> {
    std::vector<std::array<float, 16>> nail_transforms; // one 4x4 matrix per nail, column by column
    std::array<float, 16> projection{};
    std::vector<float> tex_st_a; // per nail: the texture placement pair (stretch, size factor)
    std::vector<float> tex_st_b;
    std::vector<uint32_t> finger_indices;
};

// The nail mask: basis_transform maps the frame's upright space onto its pixels; the bytes are
// width x height, one a pixel, rows one after another.
struct nails_segm_result : transformable_event<nails_segm_result> {
    int32_t width = 0;
    int32_t height = 0;
    int32_t shader_param = 0;
    bool shader_flag = false;
    std::vector<uint8_t> data;
    // Per label of the nail components (label 0, the background, included): its centroid and, for
    // a component of more than 100 pixels, all its pixels (else none); camera-image pixels (x, y).
    std::vector<point2d> centroids;
    std::vector<std::vector<point2d>> nail_pixels;
};

// The watch on the wrist: model_view scales and turns the watch model (upper 3 x 3) and moves it to
// the wrist centre (last column: x, y in the image basis, -1000); the smoothed key points (x, y
// pairs, image basis) and the wrist angles (radians).
struct watch_result : transformable_event<watch_result> {
    std::array<float, 16> model_view{};
    std::array<float, 16> extra_transform{};
    std::vector<float> keypoints;
    std::vector<float> angles;
};

// One object found by a detector (faces, palms): the box corners in the detector's input pixels,
// left-top, right-top, right-bottom, left-bottom; the score as a percentage; the box's turn (the
// face detector leaves it 0). Detectors write kind 1.
struct detected_rect {
    int32_t kind = 0;
    std::array<point2d, 4> corners{};
    float confidence = 0.f;
    float angle = 0.f;
};

// The best palm of the hand detector (one rect: the hand's square, its turn in radians), in the
// detector input's pixels (the basis maps image space there).
struct hand_rect_result : transformable_event<hand_rect_result> {
    std::vector<detected_rect> rects;
};

// The face rectangles of the face detector, largest first, in the result's space (its basis maps
// image space there).
struct face_rect_result : transformable_event<face_rect_result> {
    std::vector<detected_rect> rects;
};

// One detected body region: a square of side `size` about its centre, turned by `angle` degrees
// (0 for an upright person), in the pixels that the event's basis maps onto; score 0..1.
struct body_box_t {
    float center_x = 0.f;
    float center_y = 0.f;
    float size = 0.f;
    float angle = 0.f;
    float score = 0.f;
};

// The body regions of a frame, best first (possibly none).
struct body_box_data_t : transformable_event<body_box_data_t> {
    std::vector<body_box_t> boxes;
};

// One tracked body: 39 joints of x, y, z (117 floats) in body-relative units; the basis maps the
// frame's space onto the joints' x and y.
struct pose_estimation_data_t : transformable_event<pose_estimation_data_t> {
    std::vector<float> joints;
};

struct body_pose_data_t : base_event<body_pose_data_t> {
    std::vector<pose_estimation_data_t> poses;
};

struct pulse_value {
    int16_t detection_progress = 0; // percent
    float pulse = 0.f;              // beats per minute, 0 while none was found
};

enum class gestures_t : int32_t { no_gesture = 0, like = 1, ok = 2, palm = 3, rock = 4, victory = 5 };

// Numbered value and flag events.
using hand_gesture_event = simple_event<gestures_t, 510>;
using ruler_event = simple_event<float, 511>;
using mouth_open_event = simple_event<bool, 513>;
using smile_event = simple_event<bool, 514>;
using brows_raised_event = simple_event<bool, 515>;
using brows_shifted_event = simple_event<bool, 516>;
using glasses_event = simple_event<bool, 517>;
using eyes_correction_event = empty_event<519>;
using lips_correction_event = empty_event<520>;
using face_mesh_correction_event = empty_event<521>;
using light_correction_event = simple_event<float, 522>;
using ears_correction_event = empty_event<523>;
using action_units_antijitter_event = empty_event<524>;
using pulse_event = simple_event<pulse_value, 538>;

// Numbered mask events: bytes in memory, or the name of a texture.
template <unsigned int N>
using byte_mask_event = transformed_mask_event<std::vector<uint8_t>, N>;
template <unsigned int N>
using texture_mask_event = transformed_mask_event<unsigned int, N>;

using occlusion_mask_event = byte_mask_event<462>;
using lips_mask_event = byte_mask_event<463>;
using teeth_mask_event = byte_mask_event<464>;
using body_mask_event = byte_mask_event<472>;
using hair_mask_event = byte_mask_event<473>;
using hair_strands_mask_event = byte_mask_event<474>;
using background_mask_event = byte_mask_event<475>;
using skin_mask_event = byte_mask_event<476>;
using face_mask_event = byte_mask_event<477>;
using face_skin_mask_event = byte_mask_event<478>;
using neck_mask_event = byte_mask_event<479>;
using acne_mask_event = byte_mask_event<481>;
using background_texture_mask_event = texture_mask_event<495>;
using hair_texture_mask_event = texture_mask_event<496>;
using skin_texture_mask_event = texture_mask_event<497>;
using lips_texture_mask_event = texture_mask_event<498>;

} // namespace vnt
