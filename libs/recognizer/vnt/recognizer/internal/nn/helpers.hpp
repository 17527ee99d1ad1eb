#pragma once
// Network input preparation and result matrices: turning the camera frame of a frame_data into
// the float tensor of a network, and a network's masks back into matrices of a frame region. The
// parts live in files of this folder, one per section below; this header brings them all.
//
// - Regions of interest (roi.hpp): transformations that map the whole frame, a face box or an
//   eyes-and-mouth aligned face (basis coordinates of the frame) onto a network input.
// - Warps (warps.hpp) of the frame (8-bit interleaved or YUV) through such a transformation into a
//   byte buffer that the caller owns, as RGB or YUV, returning OpenCV headers over that buffer.
// - Colour conversion (color.hpp): YUV <-> RGB with the frame's colour standard and range (libyuv),
//   wrappers that show an engine image's pixels or planes as matrices.
// - Tensors and masks (tensors.hpp): float tensors with a scale and an offset per model;
//   mask_to_roi_mat / get_mask_from_fd: a mask result of the frame data warped onto a rectangle of
//   the frame image.
//
// Buffers: `width` and `height` are the network input's, `d` (1 or 2) the chroma subsampling of a
// YUV destination; chroma planes of a destination have (width + d - 1) / d x (height + d - 1) / d
// samples, those of a frame (width + 1) / 2 x (height + 1) / 2 (the image records' rule). Bytes
// needed: RGB warp of an 8-bit frame 3 (4 for 4-byte pixels) x width x height; RGB warp of a YUV
// frame 6 x width x height (the RGB bytes lie at offset 3 x width x height); biplanar YUV warp of a
// YUV frame 3 x width x height, of an 8-bit frame 6 (7 for 4-byte pixels) x width x height; planar
// YUV warp width x height plus two chroma planes. The preprocess_* functions check their vectors.
//
// Errors: a colour range other than video or full is "Incorrect yuv format" (std::invalid_argument)
// in every YUV to RGB conversion and "Unsupported color_range" (std::logic_error) in
// rgb_to_yuv_i420; a plane format the wrapper cannot serve is "Incorrect yuv format"; tensors and
// buffers of the wrong size are engine errors (std::runtime_error); the preconditions named in the
// declarations are engine checks (std::logic_error). An exception can leave the caller's buffers
// partly written. Threads: reentrant; the only state is one performance meter per measured function
// and thread. Allocation: the warps and the float conversions without an extra channel allocate no
// image memory in steady state.
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/internal/nn/roi.hpp"
#include "vnt/recognizer/internal/nn/tensors.hpp"
#include "vnt/recognizer/internal/nn/warps.hpp"
