"""A NumPy run of a .tflite graph held in the flatc object classes, for the tool's own checks: the
operators the tfjs step and the drawing operators write, with tflite's layouts (OHWI filters,
[1, H, W, C x M] depthwise filters, SAME padding with the extra row or column after). It is not the
engine's interpreter: tests on real networks run that one (libs/tflite)."""

import numpy as np

import graph_edit
import tfjs_graph

DeriveError = graph_edit.DeriveError


def _act(fb, x, code):
    Act = fb.ActivationFunctionType.ActivationFunctionType
    if code in (None, Act.NONE):
        return x
    if code == Act.RELU:
        return np.maximum(x, 0)
    if code == Act.RELU6:
        return np.clip(x, 0, 6)
    if code == Act.RELU_N1_TO_1:
        return np.clip(x, -1, 1)
    raise DeriveError(f"fused activation {code}")


def _pads(fb, padding, shape, kh, kw, strides, dilations):
    if padding == fb.Padding.Padding.VALID:
        return [(0, 0), (0, 0)]
    return [tfjs_graph._same_pads(shape[1], kh, strides[0], dilations[0]),
            tfjs_graph._same_pads(shape[2], kw, strides[1], dilations[1])]


def resize_bilinear(x, height, width, half_pixel_centres=True):
    """[N, H, W, C] resized as tflite does with half-pixel centres, or without them and without
    aligned corners (source = output x size / out; the source clamped at its edges)."""

    def taps(out, size):
        if half_pixel_centres:
            at = np.maximum((np.arange(out) + 0.5) * size / out - 0.5, 0.0)
        else:
            at = np.arange(out) * (size / out)
        low = np.minimum(np.floor(at).astype(int), size - 1)
        return low, np.minimum(low + 1, size - 1), (at - low).astype(np.float32)

    y0, y1, fy = taps(height, x.shape[1])
    x0, x1, fx = taps(width, x.shape[2])
    rows = x[:, y0] * (1 - fy)[None, :, None, None] + x[:, y1] * fy[None, :, None, None]
    return rows[:, :, x0] * (1 - fx)[None, None, :, None] + rows[:, :, x1] * fx[None, None, :, None]


def run(fb, model, inputs):
    """The outputs of the model's first subgraph on `inputs` (arrays in the inputs' order)."""
    B = fb.BuiltinOperator.BuiltinOperator
    sg = model.subgraphs[0]
    g = graph_edit.Graph(fb, model)
    values = {}
    for i, x in zip(sg.inputs, inputs):
        values[int(i)] = np.asarray(x, np.float32).reshape(g.tensor_shape(int(i)))

    def value(i):
        i = int(i)
        if i not in values:
            values[i] = g.constant_value(i)
        return values[i]

    for op in sg.operators:
        code = graph_edit.builtin_of(model.operatorCodes[op.opcodeIndex])
        o = op.builtinOptions
        x = value(op.inputs[0])
        if code in (B.CONV_2D, B.DEPTHWISE_CONV_2D):
            w = value(op.inputs[1])
            strides, dilations = [o.strideH, o.strideW], [o.dilationHFactor or 1, o.dilationWFactor or 1]
            pads = _pads(fb, o.padding, x.shape, w.shape[1], w.shape[2], strides, dilations)
            if code == B.CONV_2D:
                y = tfjs_graph.conv_hwio(x, np.transpose(w, (1, 2, 3, 0)), strides, dilations, pads)
            else:
                m = o.depthMultiplier or 1
                y = tfjs_graph.depthwise_hwcm(x, w[0].reshape(w.shape[1], w.shape[2], -1, m), strides, dilations, pads)
            if len(op.inputs) > 2 and int(op.inputs[2]) >= 0:
                y = y + value(op.inputs[2])
            y = _act(fb, y, o.fusedActivationFunction)
        elif code == B.PRELU:
            y = tfjs_graph.prelu(x, value(op.inputs[1]))
        elif code in (B.ADD, B.MUL):
            y = x + value(op.inputs[1]) if code == B.ADD else x * value(op.inputs[1])
            y = _act(fb, y, o.fusedActivationFunction if o is not None else None)
        elif code in (B.MAX_POOL_2D, B.AVERAGE_POOL_2D):
            strides = [o.strideH, o.strideW]
            pads = _pads(fb, o.padding, x.shape, o.filterHeight, o.filterWidth, strides, [1, 1])
            y = tfjs_graph.pool(x, "max" if code == B.MAX_POOL_2D else "average", o.filterHeight, o.filterWidth,
                                strides, pads)
            y = _act(fb, y, o.fusedActivationFunction)
        elif code == B.PAD:
            y = np.pad(x, [(int(a), int(b)) for a, b in value(op.inputs[1]).reshape(-1, 2)])
        elif code == B.CONCATENATION:
            y = _act(fb, np.concatenate([value(i) for i in op.inputs], axis=o.axis), o.fusedActivationFunction)
        elif code == B.RESHAPE:
            y = x.reshape(g.tensor_shape(int(op.outputs[0])))
        elif code == B.MEAN:
            axes = tuple(int(a) for a in value(op.inputs[1]).reshape(-1))
            y = x.mean(axis=axes, keepdims=bool(o.keepDims))
        elif code == B.FULLY_CONNECTED:
            w = value(op.inputs[0 + 1])
            flat = x.reshape(-1, w.shape[1])
            y = flat @ w.T
            if len(op.inputs) > 2 and int(op.inputs[2]) >= 0:
                y = y + value(op.inputs[2])
            y = _act(fb, y, o.fusedActivationFunction if o is not None else None)
            y = y.reshape(g.tensor_shape(int(op.outputs[0])))
        elif code == B.LOGISTIC:
            with np.errstate(over="ignore"):
                y = 1.0 / (1.0 + np.exp(-x))
        elif code == B.RELU:
            y = np.maximum(x, 0)
        elif code == B.RESIZE_BILINEAR:
            if o.alignCorners:
                raise DeriveError("RESIZE_BILINEAR is not run here with aligned corners")
            y = resize_bilinear(x, *(int(v) for v in value(op.inputs[1])), half_pixel_centres=bool(o.halfPixelCenters))
        elif code == B.DEQUANTIZE:
            y = x.astype(np.float32)
        elif code == B.STRIDED_SLICE:
            begin, end, step = (value(op.inputs[k]).reshape(-1) for k in (1, 2, 3))
            y = x[tuple(slice(int(b), int(e) if int(e) >= 0 else None, int(s)) for b, e, s in zip(begin, end, step))]
        else:
            raise DeriveError(f"operator {code} is not run here")
        y = np.asarray(y, np.float32)
        if list(y.shape) != g.tensor_shape(int(op.outputs[0])):
            raise DeriveError(f"operator {code} gives {list(y.shape)}, its tensor says "
                              f"{g.tensor_shape(int(op.outputs[0]))}")
        values[int(op.outputs[0])] = y
    return [values[int(i)] for i in sg.outputs]
