"""Edits of a .tflite model held in the object classes that flatc generates from our schema subset.

A `Graph` wraps one model (its first subgraph) and records every operator an edit adds, so that
`check_kept` can prove afterwards that the public part came through untouched: every public
operator with the same opcode, options and wiring, every public tensor with the same shape, type,
buffer and name, every public buffer with the same bytes, and nothing but the recorded operators
added. `to_bytes` writes the model deterministically with constant data aligned to 16 bytes.

Two edits take a part out of a public model: `cut` keeps only the operators the new outputs need
(stopping at tensors the recipe feeds itself), and `reroot` gives a kept tensor a new shape and
recomputes the shapes of everything computed from it (`infer_shape`); a RESIZE_BILINEAR on the way
keeps its whole factor (an up-sampling by 2 stays one) through a new size constant in place of the
public one, which stays unread. The check then allows exactly that: public operators missing only
when the outputs do not need them, public tensors differing only in a shape the inference gives
again, a public RESIZE_BILINEAR whose only change is such a size. `take_part` is the cut a test asks for (derive_models.py
--cut): the operators between named public tensors, and nothing added.
"""

import atexit
import hashlib
import importlib
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import flatbuffers

_fb = None


class DeriveError(Exception):
    pass


def schema_classes(schema_path):
    """The generated classes of namespace vnt.tfl.fb, made once per process in a temporary folder."""
    global _fb
    if _fb is not None:
        return _fb
    flatc = shutil.which("flatc")
    if not flatc:
        raise DeriveError("flatc is not installed (Debian package flatbuffers-compiler)")
    folder = tempfile.mkdtemp(prefix="derive_models_")
    atexit.register(shutil.rmtree, folder, True)
    subprocess.run([flatc, "--python", "--gen-object-api", "-o", folder, schema_path], check=True)
    sys.path.insert(0, folder)
    names = ["Model", "Buffer", "Tensor", "Operator", "OperatorCode", "BuiltinOperator", "BuiltinOptions",
             "SubGraph", "Conv2DOptions", "AddOptions", "MulOptions", "ConcatenationOptions", "FullyConnectedOptions", "PadOptions",
             "TensorType", "ActivationFunctionType", "DepthwiseConv2DOptions", "Pool2DOptions", "ReshapeOptions",
             "StridedSliceOptions", "ResizeBilinearOptions", "Padding", "ReducerOptions"]

    class ns:
        pass

    for n in names:
        setattr(ns, n, importlib.import_module("vnt.tfl.fb." + n))
    _fb = ns
    _align_buffer_data(ns.Buffer)
    return ns


def _align_buffer_data(buffer_module):
    """Buffer data is written with 16-byte alignment (the schema's force_align), so float constants
    can be read in place."""

    def pack(self, builder):
        data = None
        if self.data is not None:
            raw = np.asarray(self.data, dtype=np.uint8).tobytes()
            builder.StartVector(1, len(raw), 16)
            builder.head = builder.head - len(raw)
            builder.Bytes[builder.head:builder.head + len(raw)] = raw
            data = builder.EndVector()
        buffer_module.BufferStart(builder)
        if data is not None:
            buffer_module.BufferAddData(builder, data)
        buffer_module.BufferAddOffset(builder, self.offset)
        buffer_module.BufferAddSize(builder, self.size)
        return buffer_module.BufferEnd(builder)

    buffer_module.BufferT.Pack = pack


def sha256_of(data):
    return hashlib.sha256(data).hexdigest()


def read_pinned(path, pinned_sha256):
    """The bytes of a public file whose sha256 is pinned; anything else is refused before parsing
    (the Python reader has no verifier, so only known files are read)."""
    if not pinned_sha256:
        raise DeriveError(f"{os.path.basename(path)}: no pinned sha256, not read")
    with open(path, "rb") as f:
        data = f.read()
    actual = sha256_of(data)
    if actual != pinned_sha256:
        raise DeriveError(f"{os.path.basename(path)}: sha256 {actual}, pinned {pinned_sha256}; not read")
    return data


def parse(fb, data):
    model = fb.Model.ModelT.InitFromObj(fb.Model.Model.GetRootAsModel(data, 0))
    if model.subgraphs is None or len(model.subgraphs) != 1:
        raise DeriveError("the model must hold exactly one subgraph")
    return model


def to_bytes(fb, model):
    builder = flatbuffers.Builder(1 << 20)
    builder.Finish(model.Pack(builder), file_identifier=b"TFL3")
    return bytes(builder.Output())


def builtin_of(code):
    return max(int(code.deprecatedBuiltinCode), int(code.builtinCode))


def _window_out(size, filter_size, stride, dilation, padding):
    """Output length of a convolution or pooling window along one axis (SAME: ceil(size / stride);
    VALID: the windows that fit)."""
    effective = (filter_size - 1) * dilation + 1
    if padding == 0:  # SAME
        return -(-size // stride)
    return (size - effective + stride) // stride


def _broadcast(a, b):
    if len(a) < len(b):
        a, b = b, a
    b = [1] * (len(a) - len(b)) + list(b)
    out = []
    for x, y in zip(a, b):
        if x != y and 1 not in (x, y):
            raise DeriveError(f"shapes {a} and {b} do not broadcast")
        out.append(max(x, y))
    return out


def infer_shape(graph, op):
    """The shape of `op`'s first output from its inputs' shapes (and constant inputs), for the
    operators a trunk of the public networks is made of."""
    fb, B = graph.fb, graph.fb.BuiltinOperator.BuiltinOperator
    code = builtin_of(graph.model.operatorCodes[op.opcodeIndex])
    shape = [graph.tensor_shape(int(i)) if int(i) >= 0 else None for i in op.inputs]
    o = op.builtinOptions
    if code in (B.CONV_2D, B.DEPTHWISE_CONV_2D):
        n, h, w, c = shape[0]
        kernel = shape[1]
        dh, dw = (o.dilationHFactor or 1), (o.dilationWFactor or 1)
        oh = _window_out(h, kernel[1], o.strideH, dh, o.padding)
        ow = _window_out(w, kernel[2], o.strideW, dw, o.padding)
        channels = kernel[0] if code == B.CONV_2D else kernel[3]
        return [n, oh, ow, channels]
    if code in (B.MAX_POOL_2D, B.AVERAGE_POOL_2D):
        n, h, w, c = shape[0]
        return [n, _window_out(h, o.filterHeight, o.strideH, 1, o.padding),
                _window_out(w, o.filterWidth, o.strideW, 1, o.padding), c]
    if code == B.PAD:
        paddings = graph.constant_value(int(op.inputs[1])).reshape(-1, 2)
        return [d + int(a) + int(b) for d, (a, b) in zip(shape[0], paddings)]
    if code in (B.ADD, B.MUL):
        return _broadcast(shape[0], shape[1])
    if code in (B.PRELU, B.RELU, B.RELU6):
        return list(shape[0])
    if code == B.RESIZE_BILINEAR:
        n, _, _, c = shape[0]
        height, width = (int(d) for d in graph.constant_value(int(op.inputs[1])))
        return [n, height, width, c]
    if code == B.RESHAPE:
        new = graph.constant_value(int(op.inputs[1])) if len(op.inputs) > 1 and int(op.inputs[1]) >= 0 else o.newShape
        new = [int(d) for d in new]
        total = int(np.prod(shape[0]))
        if -1 in new:
            known = int(np.prod([d for d in new if d != -1]))
            new[new.index(-1)] = total // known
        if int(np.prod(new)) != total:
            raise DeriveError(f"RESHAPE of {shape[0]} to {new}")
        return new
    if code == B.DEQUANTIZE:
        return list(shape[0])
    if code == B.CONCATENATION:
        axis = o.axis % len(shape[0])
        out = list(shape[0])
        out[axis] = sum(s[axis] for s in shape)
        if any(len(s) != len(out) or s[:axis] + s[axis + 1:] != out[:axis] + out[axis + 1:] for s in shape):
            raise DeriveError(f"CONCATENATION of {shape} along axis {o.axis}")
        return out
    raise DeriveError(f"no shape inference for operator {code}")


def new_graph(fb):
    """A `Graph` over a new model of one empty subgraph (buffer 0 empty, as in converter files)."""
    model = fb.Model.ModelT()
    model.version = 3
    model.operatorCodes, model.buffers = [], []
    model.subgraphs = [fb.SubGraph.SubGraphT()]
    model.subgraphs[0].tensors, model.subgraphs[0].operators = [], []
    g = Graph(fb, model)
    g.add_buffer()
    return g


class Graph:
    def __init__(self, fb, model):
        self.fb = fb
        self.model = model
        self.sg = model.subgraphs[0]
        self.added = []  # the operators the recipe added, in order
        self.reshaped = set()  # public tensors `reroot` gave a new shape
        self.public_shapes = {}  # public tensor `reroot` gave a new shape -> its public shape
        self.resized = {}  # id of a public RESIZE_BILINEAR -> its public size tensor, which `reroot` replaced
        self.origin = {id(op): i for i, op in enumerate(self.sg.operators)}  # public operator -> its index

    # --- building blocks -------------------------------------------------------------------------

    def opcode(self, builtin):
        for i, c in enumerate(self.model.operatorCodes):
            if builtin_of(c) == builtin and not c.customCode:
                return i
        c = self.fb.OperatorCode.OperatorCodeT()
        c.deprecatedBuiltinCode = min(builtin, 127)
        c.builtinCode = builtin
        c.version = 1
        self.model.operatorCodes.append(c)
        return len(self.model.operatorCodes) - 1

    def add_buffer(self, raw=None):
        b = self.fb.Buffer.BufferT()
        if raw is not None:
            b.data = np.frombuffer(raw, dtype=np.uint8).copy()
        self.model.buffers.append(b)
        return len(self.model.buffers) - 1

    def add_tensor(self, name, shape, data=None, dtype=np.float32):
        t = self.fb.Tensor.TensorT()
        t.name = name.encode()
        t.shape = np.array(shape, dtype=np.int32)
        t.type = self.fb.TensorType.TensorType.FLOAT32 if dtype == np.float32 else self.fb.TensorType.TensorType.INT32
        if data is not None:
            arr = np.ascontiguousarray(np.asarray(data, dtype=dtype).reshape(shape))
            t.buffer = self.add_buffer(arr.astype("<" + np.dtype(dtype).str[1:]).tobytes())
        else:
            t.buffer = self.add_buffer()
        self.sg.tensors.append(t)
        return len(self.sg.tensors) - 1

    def constant(self, name, values, shape=None, dtype=np.float32):
        values = np.asarray(values, dtype=dtype)
        return self.add_tensor(name, list(values.shape) if shape is None else shape, values, dtype)

    def add_op(self, builtin, inputs, outputs, options_type=0, options=None, at=None):
        op = self.fb.Operator.OperatorT()
        op.opcodeIndex = self.opcode(builtin)
        op.inputs = np.array(inputs, dtype=np.int32)
        op.outputs = np.array(outputs, dtype=np.int32)
        op.builtinOptionsType = options_type
        op.builtinOptions = options
        if at is None:
            self.sg.operators.append(op)
        else:
            self.sg.operators.insert(at, op)
        self.added.append(op)
        return op

    def tensor_shape(self, index):
        return [int(d) for d in self.sg.tensors[index].shape]

    def constant_value(self, index):
        """The values of a constant tensor (float32, float16 or int32), in its shape."""
        t = self.sg.tensors[index]
        raw = _buffer_bytes(self.model.buffers[t.buffer])
        if not raw:
            raise DeriveError(f"tensor {index} is not a constant")
        types = self.fb.TensorType.TensorType
        dtype = {types.FLOAT32: "<f4", types.FLOAT16: "<f2", types.INT32: "<i4"}.get(t.type)
        if dtype is None:
            raise DeriveError(f"tensor {index}: constant of type {t.type}")
        return np.frombuffer(raw, dtype=dtype).reshape(self.tensor_shape(index))

    def producers(self):
        """tensor -> the operator that writes it."""
        return {int(t): op for op in self.sg.operators for t in op.outputs}

    # --- edits -----------------------------------------------------------------------------------

    def prepend_affine_input(self, scale, offset, name="image"):
        """A new graph input x, with the old input fed by x × scale + offset."""
        if len(self.sg.inputs) != 1:
            raise DeriveError("the model must have one input")
        old = int(self.sg.inputs[0])
        shape = self.tensor_shape(old)
        B, O = self.fb.BuiltinOperator.BuiltinOperator, self.fb.BuiltinOptions.BuiltinOptions
        x = self.add_tensor(name, shape)
        scaled = self.add_tensor(name + "_scaled", shape)
        mul = self.fb.MulOptions.MulOptionsT()
        add = self.fb.AddOptions.AddOptionsT()
        self.add_op(B.MUL, [x, self.constant(name + "_scale", [scale])], [scaled], O.MulOptions, mul, at=0)
        self.add_op(B.ADD, [scaled, self.constant(name + "_offset", [offset])], [old], O.AddOptions, add, at=1)
        self.sg.inputs = np.array([x], dtype=np.int32)
        return x

    def output_named(self, name):
        for i in self.sg.outputs:
            if self.sg.tensors[int(i)].name == name.encode():
                return int(i)
        raise DeriveError(f"no output named {name}")

    def replace_outputs(self, tensors):
        self.sg.outputs = np.array(tensors, dtype=np.int32)

    def cut(self, outputs, fed=()):
        """The graph's outputs become `outputs`, and only the operators they need stay. The walk
        back stops at the tensors in `fed`, which the recipe writes itself (their public writers
        go)."""
        self.replace_outputs(outputs)
        fed = {int(t) for t in fed}
        writers = {}
        for op in self.sg.operators:
            for t in op.outputs:
                if int(t) not in fed or id(op) in {id(a) for a in self.added}:
                    writers[int(t)] = op
        needed, stack = set(), [int(t) for t in outputs]
        while stack:
            t = stack.pop()
            op = writers.get(t)
            if op is None or id(op) in needed:
                continue
            needed.add(id(op))
            stack.extend(int(i) for i in op.inputs if int(i) >= 0)
        self.sg.operators = [op for op in self.sg.operators if id(op) in needed or id(op) in {id(a) for a in self.added}]

    def take_part(self, sources, targets):
        """The graph becomes the part of it that computes `targets` from `sources` (tensor indices):
        its inputs are `sources`, its outputs `targets`, and only the operators between them stay.
        Refused unless every tensor the part reads is a source, a constant or written inside it,
        every source is read, and no kept operator is a custom one."""
        sources, targets = [int(t) for t in sources], [int(t) for t in targets]
        names = {i: self.sg.tensors[i].name.decode(errors="replace") for i in set(sources) | set(targets)}
        for what, tensors in (("--from", sources), ("--to", targets)):
            if len(set(tensors)) != len(tensors):
                raise DeriveError(f"{what} names a tensor twice")
        for t in sources:
            if self.is_constant(t):
                raise DeriveError(f"--from {names[t]}: a constant, not an input")
            if t in targets:
                raise DeriveError(f"--from {names[t]} is also in --to")
        writers = self.producers()
        for t in targets:
            if t not in writers:
                raise DeriveError(f"--to {names[t]}: no operator computes it")
        self.cut(targets, fed=sources)
        self.sg.inputs = np.array(sources, dtype=np.int32)
        written = {int(t) for op in self.sg.operators for t in op.outputs}
        read = set()
        for op in self.sg.operators:
            code = self.model.operatorCodes[op.opcodeIndex]
            if code.customCode:
                raise DeriveError(f"the part holds the custom operator {code.customCode.decode(errors='replace')} "
                                  f"(writing {self.sg.tensors[int(op.outputs[0])].name.decode(errors='replace')}), "
                                  f"which the engine's interpreter does not run")
            for i in op.inputs:
                i = int(i)
                if i < 0:
                    continue
                read.add(i)
                if i not in written and i not in sources and not self.is_constant(i):
                    raise DeriveError(f"{self.sg.tensors[i].name.decode(errors='replace')} is read by the part but "
                                      f"is neither computed from the --from tensors nor a constant")
        for t in sources:
            if t not in read:
                raise DeriveError(f"--from {names[t]}: the part does not read it")

    def is_constant(self, index):
        return bool(_buffer_bytes(self.model.buffers[self.sg.tensors[index].buffer]))

    def reroot(self, tensor, shape):
        """Tensor `tensor` takes the shape `shape`; every tensor computed from it gets the shape
        the operators give (`infer_shape`), in graph order."""
        changed = {int(tensor)}
        self._set_shape(int(tensor), shape)
        added = {id(a) for a in self.added}
        for op in self.sg.operators:
            if id(op) in added or not any(int(i) in changed for i in op.inputs):
                continue
            out = int(op.outputs[0])
            if builtin_of(self.model.operatorCodes[op.opcodeIndex]) == self.fb.BuiltinOperator.BuiltinOperator.RESIZE_BILINEAR:
                self._rescale_resize(op)
            self._set_shape(out, infer_shape(self, op))
            changed.add(out)

    def _rescale_resize(self, op):
        """A RESIZE_BILINEAR whose input took a new shape keeps its public scale (an up-sampling by 2
        stays one): its size becomes a new constant, the public one stays unread."""
        source = int(op.inputs[0])
        public_size = int(self.resized.get(id(op), op.inputs[1]))
        scale = _resize_scale(self.public_shapes.get(source, self.tensor_shape(source)),
                              self.constant_value(public_size))
        _, h, w, _ = self.tensor_shape(source)
        size = [h * scale[0], w * scale[1]]
        if [int(d) for d in self.constant_value(public_size)] == size:
            return
        name = self.sg.tensors[public_size].name.decode(errors="replace") + "_rerooted"
        op.inputs = np.array(op.inputs, dtype=np.int32)
        op.inputs[1] = self.constant(name, size, dtype=np.int32)
        self.resized[id(op)] = public_size

    def _set_shape(self, index, shape):
        if self.tensor_shape(index) != list(shape):
            self.public_shapes.setdefault(index, self.tensor_shape(index))
            self.sg.tensors[index].shape = np.array(shape, dtype=np.int32)
            self.reshaped.add(index)


# --- the self-check --------------------------------------------------------------------------------


def _same(a, b):
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        if a is None or b is None:
            return False
        return np.array_equal(np.asarray(a), np.asarray(b))
    if isinstance(a, (list, tuple)) or isinstance(b, (list, tuple)):
        if a is None or b is None or len(a) != len(b):
            return False
        return all(_same(x, y) for x, y in zip(a, b))
    if hasattr(a, "__dict__") or hasattr(b, "__dict__"):
        if type(a) is not type(b):
            return False
        return all(_same(v, getattr(b, k)) for k, v in vars(a).items())
    return a == b


def _buffer_bytes(b):
    return b"" if b.data is None else np.asarray(b.data, dtype=np.uint8).tobytes()


def check_kept(recipe, public, graph, fed=()):
    """Raises unless every public operator, tensor and buffer is unchanged in the derived graph and
    the only further operators are the ones the recipe's edits recorded. `fed` lists public tensors
    that became inputs of the graph (their public writers may be gone)."""
    derived = graph.model
    psg, dsg = public.subgraphs[0], derived.subgraphs[0]

    def fail(what):
        raise DeriveError(f"recipe {recipe}: {what}")

    if len(dsg.tensors) < len(psg.tensors):
        fail("public tensors were removed")
    for i, (p, d) in enumerate(zip(psg.tensors, dsg.tensors)):
        if _same(p, d):
            continue
        if i in graph.reshaped and _same_but_shape(p, d):
            continue
        fail(f"public tensor {i} ({p.name.decode(errors='replace')}) changed")
    if len(derived.buffers) < len(public.buffers):
        fail("public buffers were removed")
    for i, (p, d) in enumerate(zip(public.buffers, derived.buffers)):
        if _buffer_bytes(p) != _buffer_bytes(d) or p.offset != d.offset or p.size != d.size:
            fail(f"public buffer {i} changed")
    added = {id(op) for op in graph.added}
    kept = [op for op in dsg.operators if id(op) not in added]
    if len(kept) + len(graph.added) != len(dsg.operators):
        fail("an added operator is not in the graph")

    def describe(model, op):
        code = model.operatorCodes[op.opcodeIndex]
        return (builtin_of(code), code.customCode, op.inputs, op.outputs, op.builtinOptionsType, op.builtinOptions,
                op.customOptions, op.customOptionsFormat, op.mutatingVariableInputs, op.intermediates)

    # The kept operators are public ones, unchanged and in their order; a public operator may be
    # missing only when the derived outputs do not need it.
    last = -1
    for d in kept:
        i = graph.origin.get(id(d))
        if i is None:
            fail("an operator is neither public nor added by the recipe")
        if i <= last:
            fail(f"public operator {i} moved")
        last = i
        wiring = describe(derived, d)
        if id(d) in graph.resized:
            # A RESIZE_BILINEAR `reroot` gave a new size: the public one but for that constant, which
            # keeps the public scale.
            size, source = int(d.inputs[1]), int(d.inputs[0])
            public_scale = _resize_scale(graph.public_shapes.get(source, graph.tensor_shape(source)),
                                         graph.constant_value(graph.resized[id(d)]))
            if size < len(psg.tensors) or _resize_scale(graph.tensor_shape(source),
                                                        graph.constant_value(size)) != public_scale:
                fail(f"public operator {i} resizes by a factor of its own")
            inputs = np.array(d.inputs, dtype=np.int32)
            inputs[1] = graph.resized[id(d)]
            wiring = (wiring[0], wiring[1], inputs) + wiring[3:]
        if not _same(describe(public, psg.operators[i]), wiring):
            fail(f"public operator {i} changed (opcode, options or wiring)")
    if len(kept) != len(psg.operators):
        read = {int(t) for op in dsg.operators for t in op.inputs} | {int(t) for t in dsg.outputs}
        added_writes = {int(t) for op in graph.added for t in op.outputs} | {int(t) for t in fed}
        kept_index = {graph.origin[id(d)] for d in kept}
        for i, op in enumerate(psg.operators):
            if i not in kept_index and any(int(t) in read and int(t) not in added_writes for t in op.outputs):
                fail(f"public operator {i} is gone, but what it computes is still read")
    # Added operators write only new tensors, public inputs that no public operator produces, or
    # tensors whose public writer is gone.
    public_count = len(psg.tensors)
    public_inputs = {int(i) for i in psg.inputs}
    kept_writes = {int(t) for op in kept for t in op.outputs}
    cut_writes = {int(t) for op in psg.operators for t in op.outputs} - kept_writes
    for op in graph.added:
        for t in op.outputs:
            t = int(t)
            if t < public_count and t not in public_inputs and t not in cut_writes:
                fail(f"an added operator writes public tensor {t}")
            if t in kept_writes:
                fail(f"an added operator writes public tensor {t}, which a kept operator writes")
    if len(kept) != len(psg.operators):
        # What is left after a cut is only what the outputs need.
        needed_ids = _needed(dsg)
        for op in dsg.operators:
            if id(op) not in needed_ids:
                fail("the graph holds an operator its outputs do not need")
    # A new shape of a public tensor is the one its kept writer gives.
    for op in kept:
        out = int(op.outputs[0])
        if out in graph.reshaped and infer_shape(graph, op) != graph.tensor_shape(out):
            fail(f"public tensor {out} has shape {graph.tensor_shape(out)}, its operator gives "
                 f"{infer_shape(graph, op)}")


def _resize_scale(input_shape, size):
    """The whole factors (along height, width) by which a RESIZE_BILINEAR of `input_shape` gives
    `size`; refused when there are none."""
    size = [int(d) for d in size]
    scale = [size[0] // input_shape[1], size[1] // input_shape[2]]
    if [input_shape[1] * scale[0], input_shape[2] * scale[1]] != size:
        raise DeriveError(f"RESIZE_BILINEAR of {input_shape} to {size}: no whole factor to keep")
    return scale


def _same_but_shape(p, d):
    return all(_same(v, getattr(d, k)) for k, v in vars(p).items() if k not in ("shape", "shapeSignature"))


def _needed(sg):
    writers = {int(t): op for op in sg.operators for t in op.outputs}
    needed, stack = set(), [int(t) for t in sg.outputs]
    while stack:
        op = writers.get(stack.pop())
        if op is None or id(op) in needed:
            continue
        needed.add(id(op))
        stack.extend(int(i) for i in op.inputs if int(i) >= 0)
    return needed
