"""dlib's face recognition ResNet as the npm package @vladmandic/face-api ships it: a weights manifest
(face_recognition_model-weights_manifest.json and face_recognition_model.bin, uint8 with a scale and
a minimum per weight, the final dense layer float32) whose graph is given by the package's source
(src/faceRecognitionNet), transcribed here node by node as a TensorFlow.js graph (`tfjs_graph`):

  input: 150 x 150 RGB in 0..255 (the package's face crop resized bilinearly, neither corners aligned
  nor half-pixel centres), minus the mean colour (122.782, 117.001, 104.298), divided by 255;
  conv32_down: a 7 x 7 convolution, stride 2, VALID, then its conv bias, the scale layer (times
  weights, plus biases) and a RELU; a 3 x 3 max pool, stride 2, VALID;
  residual blocks: conv1 (3 x 3, SAME, stride 1, bias, scale, RELU), conv2 (the same without the
  RELU), plus the block's input, RELU; the down blocks' conv1 is 3 x 3 at stride 2, VALID, their
  shortcut a 2 x 2 average pool, stride 2, VALID, widened with zero channels to the block's width,
  and conv2's answer widened with a zero row below and a zero column on the right where it is one
  smaller than the pool's;
  conv32_1..3, conv64_down, conv64_1..3, conv128_down, conv128_1..2, conv256_down, conv256_1..2,
  conv256_down_out; the mean over the picture; times fc (256 x 128, no bias): the 128 values.

The answer is not normalised (the package compares its raw vectors by Euclidean distance). The
weights are used as stored.
"""

import numpy as np

import tfjs_graph

INPUT = 150
MEAN_RGB = [122.782, 117.001, 104.298]
BLOCKS = [("conv32_1", False), ("conv32_2", False), ("conv32_3", False),
          ("conv64_down", True), ("conv64_1", False), ("conv64_2", False), ("conv64_3", False),
          ("conv128_down", True), ("conv128_1", False), ("conv128_2", False),
          ("conv256_down", True), ("conv256_1", False), ("conv256_2", False), ("conv256_down_out", True)]


def graph(constants):
    """The network over the manifest's constants: input "input" [1, 150, 150, 3], output
    "descriptor" [1, 128]."""
    b = tfjs_graph.Builder(constants)
    shapes = {}  # node -> [1, height, width, channels]

    def conv_layer(x, prefix, stride, relu, padding):
        filters = b.const(f"{prefix}/conv/filters")
        k, channels = b.constants[filters].shape[0], int(b.constants[filters].shape[3])
        y = b.op("Conv2D", f"{prefix}/conv", [x, filters], strides=[1, stride, stride, 1], padding=padding,
                 data_format="NHWC", dilations=[1, 1, 1, 1])
        y = b.op("AddV2", f"{prefix}/conv/bias_add", [y, b.const(f"{prefix}/conv/bias")])
        y = b.op("Mul", f"{prefix}/scale/mul", [y, b.const(f"{prefix}/scale/weights")])
        y = b.op("AddV2", f"{prefix}/scale/add", [y, b.const(f"{prefix}/scale/biases")])
        if relu:
            y = b.op("Relu", f"{prefix}/relu", [y])
        side = [-(-d // stride) if padding == "SAME" else (d - k) // stride + 1 for d in shapes[x][1:3]]
        shapes[y] = [1] + side + [channels]
        return y

    def zeros_beside(x, name, axis, count):
        shape = list(shapes[x])
        shape[axis] = count
        joined = b.op("ConcatV2", name, [x, b.const(name + "/zeros", np.zeros(shape, np.float32)),
                                         b.const(name + "/axis", np.array(axis, np.int32))])
        shapes[joined] = list(shapes[x])
        shapes[joined][axis] += count
        return joined

    def pool(x, op, name, k):
        y = b.op(op, name, [x], ksize=[1, k, k, 1], strides=[1, 2, 2, 1], padding="VALID", data_format="NHWC")
        shapes[y] = [1] + [(d - k) // 2 + 1 for d in shapes[x][1:3]] + [shapes[x][3]]
        return y

    x = b.input("input", [1, INPUT, INPUT, 3])
    x = b.op("Sub", "normalized/sub", [x, b.const("mean_rgb", np.array(MEAN_RGB, np.float32))])
    x = b.op("RealDiv", "normalized", [x, b.const("255", np.array(255.0, np.float32))])
    shapes[x] = [1, INPUT, INPUT, 3]
    x = pool(conv_layer(x, "conv32_down", 2, True, "VALID"), "MaxPool", "max_pool", 3)
    for prefix, down in BLOCKS:
        y = conv_layer(x, f"{prefix}/conv1", 2 if down else 1, True, "VALID" if down else "SAME")
        y = conv_layer(y, f"{prefix}/conv2", 1, False, "SAME")
        shortcut = pool(x, "AvgPool", f"{prefix}/avg_pool", 2) if down else x
        if shapes[shortcut][1:3] != shapes[y][1:3]:
            if [d + 1 for d in shapes[y][1:3]] != shapes[shortcut][1:3]:
                raise tfjs_graph.DeriveError(f"{prefix}: a pool of {shapes[shortcut]} beside {shapes[y]}")
            y = zeros_beside(zeros_beside(y, f"{prefix}/zero_row", 1, 1), f"{prefix}/zero_column", 2, 1)
        if shapes[shortcut][3] != shapes[y][3]:
            shortcut = zeros_beside(shortcut, f"{prefix}/zero_channels", 3, shapes[y][3] - shapes[shortcut][3])
        x = b.op("Relu", f"{prefix}/out", [b.op("AddV2", f"{prefix}/add", [y, shortcut])])
        shapes[x] = shapes[y]
    mean = b.op("Mean", "global_average", [x, b.const("picture_axes", np.array([1, 2], np.int32))], keep_dims=False)
    out = b.op("MatMul", "descriptor", [mean, b.const("fc")], transpose_a=False, transpose_b=False)
    return b.model([out])


def read(json_path, pins=None):
    """The network of the pinned weights manifest `json_path`."""
    return graph(tfjs_graph.read_weights(json_path, pins))
