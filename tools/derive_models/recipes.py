"""One function per derived "flow/" network: a short list of graph edits over a pinned public model.

The face detectors take RGB in [0, 1] and answer rows (centre x, centre y, width, height, score, 0)
in input pixels, the layout the engine's detector decodes: the public detectors take [-1, 1] and
answer box offsets per SSD anchor (x, y, w, h and six key points, in input pixels around the
anchor's centre) and score logits.
"""

import numpy as np

# The public files the recipes read, each with its pinned sha256 (the same pins as
# scripts/fetch-models).
PUBLIC = {
    "face_detection_short_range.tflite": "3bc182eb9f33925d9e58b5c8d59308a760f4adea8f282370e428c51212c26633",
    "face_detection_full_range.tflite": "99bf9494d84f50acc6617d89873f71bf6635a841ea699c17cb3377f9507cfec3",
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


# derived file -> (public file, recipe)
RECIPES = {
    "face_detector_online.tflite": ("face_detection_short_range.tflite", face_detector_online),
    "face_detector_offline.tflite": ("face_detection_full_range.tflite", face_detector_offline),
}
