"""Edits of a .tflite model held in the object classes that flatc generates from our schema subset.

A `Graph` wraps one model (its first subgraph) and records every operator an edit adds, so that
`check_kept` can prove afterwards that the public part came through untouched: every public
operator with the same opcode, options and wiring, every public tensor with the same shape, type,
buffer and name, every public buffer with the same bytes, and nothing but the recorded operators
added. `to_bytes` writes the model deterministically with constant data aligned to 16 bytes.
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
             "TensorType", "ActivationFunctionType"]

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


class Graph:
    def __init__(self, fb, model):
        self.fb = fb
        self.model = model
        self.sg = model.subgraphs[0]
        self.added = []  # the operators the recipe added, in order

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


def check_kept(recipe, public, graph):
    """Raises unless every public operator, tensor and buffer is unchanged in the derived graph and
    the only further operators are the ones the recipe's edits recorded."""
    derived = graph.model
    psg, dsg = public.subgraphs[0], derived.subgraphs[0]

    def fail(what):
        raise DeriveError(f"recipe {recipe}: {what}")

    if len(dsg.tensors) < len(psg.tensors):
        fail("public tensors were removed")
    for i, (p, d) in enumerate(zip(psg.tensors, dsg.tensors)):
        if not _same(p, d):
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
    if len(kept) != len(psg.operators):
        fail(f"{len(psg.operators)} public operators, {len(kept)} kept")

    def describe(model, op):
        code = model.operatorCodes[op.opcodeIndex]
        return (builtin_of(code), code.customCode, op.inputs, op.outputs, op.builtinOptionsType, op.builtinOptions,
                op.customOptions, op.customOptionsFormat, op.mutatingVariableInputs, op.intermediates)

    for i, (p, d) in enumerate(zip(psg.operators, kept)):
        if not _same(describe(public, p), describe(derived, d)):
            fail(f"public operator {i} changed (opcode, options or wiring)")
    # Added operators write only new tensors, or public inputs that no public operator produces.
    public_count = len(psg.tensors)
    public_inputs = {int(i) for i in psg.inputs}
    for op in graph.added:
        for t in op.outputs:
            if int(t) < public_count and int(t) not in public_inputs:
                fail(f"an added operator writes public tensor {int(t)}")
