"""One function per derived "flow/" network: a short list of graph edits over a pinned public model.

The face detectors take RGB in [0, 1] and answer rows (centre x, centre y, width, height, score, 0)
in input pixels, the layout the engine's detector decodes: the public detectors take [-1, 1] and
answer box offsets per SSD anchor (x, y, w, h and six key points, in input pixels around the
anchor's centre) and score logits.

The prior and landmark networks take RGB 0..255 on a smaller square, padded black to the public face
mesh's 192 x 192 input in [0, 1], and answer landmarks of the 68-point layout normalised to their own
input width: each landmark is the blend of two mesh vertices that mesh68.json names (chosen by
tools/face_oracle/choose_mesh_points), one FULLY_CONNECTED over the mesh's 468 x (x, y, z).
"""

import json
import os

import numpy as np

# The public files the recipes read, each with its pinned sha256 (the same pins as
# scripts/fetch-models).
PUBLIC = {
    "face_detection_short_range.tflite": "3bc182eb9f33925d9e58b5c8d59308a760f4adea8f282370e428c51212c26633",
    "face_detection_full_range.tflite": "99bf9494d84f50acc6617d89873f71bf6635a841ea699c17cb3377f9507cfec3",
    "face_landmark.tflite": "c603fa6149219a3e9487dc9abd7a0c24474c77263273d24868378cdf40aa26d1",
}


def anchor_centres(input_size, layers):
    """SSD anchor centres in input pixels, in the order of the detector's rows: per feature map
    (layers of one stride share it), row by row, cell by cell, then the cell's anchors.
    `layers` lists (stride, anchors per cell)."""
    centres = []
    for stride, per_cell in layers:
        cells = -(-input_size // stride)
        for y in range(cells):
            for x in range(cells):
                centre = ((x + 0.5) / cells * input_size, (y + 0.5) / cells * input_size)
                centres.extend([centre] * per_cell)
    return np.array(centres, dtype=np.float32)


# Short range: strides 8, 16, 16, 16 with two anchors a layer (the three stride-16 layers share one
# 8x8 map). Full range: one stride-4 layer, one anchor a cell.
SHORT_RANGE_LAYERS = [(8, 2), (16, 6)]
FULL_RANGE_LAYERS = [(4, 1)]


def _detector(g, input_size, layers):
    fb = g.fb
    B, O = fb.BuiltinOperator.BuiltinOperator, fb.BuiltinOptions.BuiltinOptions
    g.prepend_affine_input(2.0, -1.0)
    regressors, classificators = g.sg.outputs[0], g.sg.outputs[1]
    rows, width = g.tensor_shape(int(regressors))[1:]
    if g.tensor_shape(int(classificators)) != [1, rows, 1] or width != 16:
        raise ValueError("unexpected detector outputs")
    centres = anchor_centres(input_size, layers)
    if len(centres) != rows:
        raise ValueError(f"{len(centres)} anchors for {rows} rows")

    scores = g.add_tensor("scores", [1, rows, 1])
    g.add_op(B.LOGISTIC, [int(classificators)], [scores])
    joined = g.add_tensor("boxes_and_scores", [1, rows, width + 1])
    concat = fb.ConcatenationOptions.ConcatenationOptionsT()
    concat.axis = 2
    g.add_op(B.CONCATENATION, [int(regressors), scores], [joined], O.ConcatenationOptions, concat)
    # Selection: rows (x, y, w, h, score, 0) of the 17 values.
    select = np.zeros((6, width + 1), dtype=np.float32)
    for out, col in enumerate([0, 1, 2, 3, width]):
        select[out, col] = 1.0
    local = g.add_tensor("boxes_at_anchors", [1, rows, 6])
    fc = fb.FullyConnectedOptions.FullyConnectedOptionsT()
    fc.keepNumDims = True
    g.add_op(B.FULLY_CONNECTED, [joined, g.constant("select", select), -1], [local], O.FullyConnectedOptions, fc)
    offsets = np.zeros((1, rows, 6), dtype=np.float32)
    offsets[0, :, 0:2] = centres
    detections = g.add_tensor("detections", [1, rows, 6])
    g.add_op(B.ADD, [local, g.constant("anchor_centres", offsets)], [detections], O.AddOptions,
             fb.AddOptions.AddOptionsT())
    g.replace_outputs([detections])


def face_detector_online(g):
    _detector(g, 128, SHORT_RANGE_LAYERS)


def face_detector_offline(g):
    _detector(g, 192, FULL_RANGE_LAYERS)


# The landmark lists of the networks' outputs (the engine's prior, brow and contour lists).
PRIOR_LIST = list(range(0, 37)) + [39, 42, 45, 48, 54]
BROW_LIST = list(range(17, 27))
CONTOUR_LIST = list(range(0, 17)) + list(range(27, 37)) + [39, 42, 45, 48, 54]

MESH_INPUT = 192
MESH_VERTICES = 468


MESH68 = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mesh68.json")


def _read_mesh68(path):
    with open(path) as f:
        points = json.load(f)["points"]
    if [p["landmark"] for p in points] != list(range(68)):
        raise ValueError("mesh68.json must list the 68 landmarks in order")
    return [(int(p["a"]), int(p["b"]), float(p["w"])) for p in points]


def mesh68():
    """Per landmark of the 68-point layout: (vertex a, vertex b, weight w of b)."""
    return _read_mesh68(MESH68)


def landmark_selection(landmarks, size, pad):
    """FULLY_CONNECTED weights and bias taking the mesh (468 x (x, y, z), input pixels of the padded
    192 square) to the landmarks' (x, y) normalised to the unpadded input width `size`."""
    table = mesh68()
    weights = np.zeros((2 * len(landmarks), 3 * MESH_VERTICES), dtype=np.float32)
    for row, landmark in enumerate(landmarks):
        a, b, w = table[landmark]
        for axis in range(2):
            weights[2 * row + axis, 3 * a + axis] += (1.0 - w) / size
            weights[2 * row + axis, 3 * b + axis] += w / size
    bias = np.full(2 * len(landmarks), -pad / size, dtype=np.float32)
    return weights, bias


def _padded_input(g, size, pad):
    """A new image input of size x size RGB 0..255, scaled to [0, 1] and padded black to the mesh input."""
    fb = g.fb
    B, O = fb.BuiltinOperator.BuiltinOperator, fb.BuiltinOptions.BuiltinOptions
    if size + 2 * pad != MESH_INPUT:
        raise ValueError(f"{size} + 2 x {pad} is not the mesh input {MESH_INPUT}")
    old = int(g.sg.inputs[0])
    if g.tensor_shape(old) != [1, MESH_INPUT, MESH_INPUT, 3]:
        raise ValueError("unexpected mesh input")
    x = g.add_tensor("image", [1, size, size, 3])
    scaled = g.add_tensor("image_scaled", [1, size, size, 3])
    g.add_op(B.MUL, [x, g.constant("image_scale", [1.0 / 255.0])], [scaled], O.MulOptions, fb.MulOptions.MulOptionsT(),
             at=0)
    paddings = g.constant("image_padding", [[0, 0], [pad, pad], [pad, pad], [0, 0]], dtype=np.int32)
    g.add_op(B.PAD, [scaled, paddings], [old], O.PadOptions, fb.PadOptions.PadOptionsT(), at=1)
    g.sg.inputs = np.array([x], dtype=np.int32)
    return x


def _mesh_outputs(g):
    mesh, flag = int(g.sg.outputs[0]), int(g.sg.outputs[1])
    if g.tensor_shape(mesh) != [1, 1, 1, 3 * MESH_VERTICES] or g.tensor_shape(flag) != [1, 1, 1, 1]:
        raise ValueError("unexpected mesh outputs")
    return mesh, flag


def _select(g, name, mesh, landmarks, size, pad):
    fb = g.fb
    B, O = fb.BuiltinOperator.BuiltinOperator, fb.BuiltinOptions.BuiltinOptions
    weights, bias = landmark_selection(landmarks, size, pad)
    out = g.add_tensor(name, [1, 2 * len(landmarks)])
    g.add_op(B.FULLY_CONNECTED, [mesh, g.constant(name + "_weights", weights), g.constant(name + "_bias", bias)], [out],
             O.FullyConnectedOptions, fb.FullyConnectedOptions.FullyConnectedOptionsT())
    return out


# The prior network's framing: the crop it is given is padded by 8 pixels a side, which lands the
# mesh nearest the fixtures' landmarks on the engine's prior crop.
PRIOR_SIZE, PRIOR_PAD = 176, 8


def frx_prior(g):
    mesh, _ = _mesh_outputs(g)
    _padded_input(g, PRIOR_SIZE, PRIOR_PAD)
    g.replace_outputs([_select(g, "prior_points", mesh, PRIOR_LIST, PRIOR_SIZE, PRIOR_PAD)])


# The landmark network's framing: its crop of 148 pixels padded by 22 a side.
CONTOUR_SIZE, CONTOUR_PAD = 148, 22
PRIOR_POINTS = 2 * 32


def landmarks_contour_prior(g):
    """Output 0: the 10 brow points; output 1: the 32 contour-list points and the lost score
    (-flag logit - 2). The second input (the previous call's 32 points) is accepted and not read."""
    fb = g.fb
    B, O = fb.BuiltinOperator.BuiltinOperator, fb.BuiltinOptions.BuiltinOptions
    mesh, flag = _mesh_outputs(g)
    image = _padded_input(g, CONTOUR_SIZE, CONTOUR_PAD)
    prior = g.add_tensor("prior_points", [1, PRIOR_POINTS])
    g.sg.inputs = np.array([image, prior], dtype=np.int32)
    brows = _select(g, "brow_points", mesh, BROW_LIST, CONTOUR_SIZE, CONTOUR_PAD)
    contour = _select(g, "contour_points", mesh, CONTOUR_LIST, CONTOUR_SIZE, CONTOUR_PAD)
    lost = g.add_tensor("lost_score", [1, 1])
    g.add_op(B.FULLY_CONNECTED, [flag, g.constant("lost_weights", [[-1.0]]), g.constant("lost_bias", [-2.0])], [lost],
             O.FullyConnectedOptions, fb.FullyConnectedOptions.FullyConnectedOptionsT())
    joined = g.add_tensor("contour_points_and_lost_score", [1, PRIOR_POINTS + 1])
    concat = fb.ConcatenationOptions.ConcatenationOptionsT()
    concat.axis = 1
    g.add_op(B.CONCATENATION, [contour, lost], [joined], O.ConcatenationOptions, concat)
    g.replace_outputs([brows, joined])


# derived file -> (public file, recipe)
RECIPES = {
    "face_detector_online.tflite": ("face_detection_short_range.tflite", face_detector_online),
    "face_detector_offline.tflite": ("face_detection_full_range.tflite", face_detector_offline),
    "frx_prior.tflite": ("face_landmark.tflite", frx_prior),
    "landmarks_contour_prior.tflite": ("face_landmark.tflite", landmarks_contour_prior),
    # The offline main network is the same file.
    "landmarks_224.tflite": ("face_landmark.tflite", landmarks_contour_prior),
}
