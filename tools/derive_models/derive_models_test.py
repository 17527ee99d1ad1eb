"""Tests of the derivation tool on small generated models: pins, the self-check, deterministic output."""

import json
import os
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import derive_models  # noqa: E402
import graph_edit  # noqa: E402
import recipes  # noqa: E402
import tflite_numpy  # noqa: E402

fb = graph_edit.schema_classes(derive_models.SCHEMA)
B = fb.BuiltinOperator.BuiltinOperator
O = fb.BuiltinOptions.BuiltinOptions


def tiny_model():
    """input [1,4,4,2] -> CONV_2D 1x1 (2 filters) -> [1,4,4,2], the bytes of a file."""
    g = graph_edit.new_graph(fb)
    model, sg = g.model, g.sg
    x = g.add_tensor("input", [1, 4, 4, 2])
    w = g.constant("weights", np.array([[1.0, 2.0], [3.0, -1.0]], np.float32).reshape(2, 1, 1, 2))
    b = g.constant("bias", [0.5, -0.5])
    y = g.add_tensor("output", [1, 4, 4, 2])
    conv = fb.Conv2DOptions.Conv2DOptionsT()
    conv.strideW = conv.strideH = 1
    g.add_op(B.CONV_2D, [x, w, b], [y], O.Conv2DOptions, conv)
    sg.inputs = np.array([x], np.int32)
    sg.outputs = np.array([y], np.int32)
    return graph_edit.to_bytes(fb, model)


def good_recipe(g):
    g.prepend_affine_input(1.0 / 255.0, 0.0)
    out = int(g.sg.outputs[0])
    scores = g.add_tensor("scores", g.tensor_shape(out))
    g.add_op(B.LOGISTIC, [out], [scores])
    g.replace_outputs([scores])


def changes_a_weight(g):
    good_recipe(g)
    buffer = g.model.buffers[g.sg.tensors[1].buffer]
    buffer.data = buffer.data.copy()
    buffer.data[0] ^= 1


def rewires_an_operator(g):
    good_recipe(g)
    conv = g.sg.operators[2]
    conv.inputs = np.array([conv.inputs[0], conv.inputs[1], -1], np.int32)


def overwrites_a_public_tensor(g):
    g.add_op(B.LOGISTIC, [0], [3])


def two_branch_model():
    """input [1,8,8,2] -> CONV 3x3 stride 2 SAME -> [1,4,4,2] -> PRELU -> trunk; trunk -> MAX_POOL 2x2
    -> head [1,2,2,2]; trunk -> LOGISTIC -> other [1,4,4,2]. Outputs: head, other."""
    g = graph_edit.new_graph(fb)
    model, sg = g.model, g.sg
    x = g.add_tensor("input", [1, 8, 8, 2])
    w = g.constant("weights", np.arange(36, dtype=np.float32).reshape(2, 3, 3, 2) / 36.0)
    b = g.constant("bias", [0.0, 0.1])
    conv_out = g.add_tensor("conv", [1, 4, 4, 2])
    conv = fb.Conv2DOptions.Conv2DOptionsT()
    conv.strideW = conv.strideH = 2
    g.add_op(B.CONV_2D, [x, w, b], [conv_out], O.Conv2DOptions, conv)
    trunk = g.add_tensor("trunk", [1, 4, 4, 2])
    g.add_op(B.PRELU, [conv_out, g.constant("alpha", np.full((1, 1, 2), 0.25, np.float32))], [trunk])
    head = g.add_tensor("head", [1, 2, 2, 2])
    pool = fb.Pool2DOptions.Pool2DOptionsT()
    pool.padding = fb.Padding.Padding.VALID
    pool.strideW = pool.strideH = pool.filterWidth = pool.filterHeight = 2
    g.add_op(B.MAX_POOL_2D, [trunk], [head], O.Pool2DOptions, pool)
    other = g.add_tensor("other", [1, 4, 4, 2])
    g.add_op(B.LOGISTIC, [trunk], [other])
    sg.inputs = np.array([x], np.int32)
    sg.outputs = np.array([head, other], np.int32)
    return graph_edit.to_bytes(fb, model)


def cut_and_reroot(g):
    """The head alone, on a 12 x 10 input."""
    g.cut([g.output_named("head")])
    g.reroot(0, [1, 12, 10, 2])


def writes_a_kept_tensor(g):
    g.cut([g.output_named("head")])
    g.add_op(B.LOGISTIC, [3], [4])  # the PRELU's output


def reshapes_by_hand(g):
    g.cut([g.output_named("head")])
    g.reroot(0, [1, 12, 10, 2])
    g._set_shape(3, [1, 6, 6, 2])  # the CONV gives [1, 6, 5, 2]


def drops_a_needed_operator(g):
    g.cut([g.output_named("head")])
    g.sg.operators = [op for op in g.sg.operators if graph_edit.builtin_of(g.model.operatorCodes[op.opcodeIndex])
                      != B.PRELU]


def upsampling_model():
    """input [1,4,4,2] -> MAX_POOL 2x2 -> [1,2,2,2] -> RESIZE_BILINEAR to 4 x 4 (up-sampling by 2) ->
    ADD input -> output [1,4,4,2]."""
    g = graph_edit.new_graph(fb)
    model, sg = g.model, g.sg
    x = g.add_tensor("input", [1, 4, 4, 2])
    pooled = g.add_tensor("pooled", [1, 2, 2, 2])
    pool = fb.Pool2DOptions.Pool2DOptionsT()
    pool.padding = fb.Padding.Padding.VALID
    pool.strideW = pool.strideH = pool.filterWidth = pool.filterHeight = 2
    g.add_op(B.MAX_POOL_2D, [x], [pooled], O.Pool2DOptions, pool)
    up = g.add_tensor("up", [1, 4, 4, 2])
    resize = fb.ResizeBilinearOptions.ResizeBilinearOptionsT()
    resize.halfPixelCenters = True
    g.add_op(B.RESIZE_BILINEAR, [pooled, g.constant("up_size", [4, 4], dtype=np.int32)], [up],
             O.ResizeBilinearOptions, resize)
    out = g.add_tensor("output", [1, 4, 4, 2])
    g.add_op(B.ADD, [up, x], [out], O.AddOptions, fb.AddOptions.AddOptionsT())
    sg.inputs = np.array([x], np.int32)
    sg.outputs = np.array([out], np.int32)
    return graph_edit.to_bytes(fb, model)


def reroots_wide(g):
    g.reroot(0, [1, 4, 8, 2])


def resizes_by_three(g):
    reroots_wide(g)
    resize = g.sg.operators[1]
    resize.inputs = np.array([resize.inputs[0], g.constant("by_three", [6, 12], dtype=np.int32)], np.int32)
    g._set_shape(int(resize.outputs[0]), [1, 6, 12, 2])


class shape_test(unittest.TestCase):
    """The shapes `reroot` gives, operator by operator."""

    def one_op(self, builtin, in_shape, options_type, options, extra=()):
        g = graph_edit.new_graph(fb)
        x = g.add_tensor("x", in_shape)
        inputs = [x] + [g.constant(f"c{i}", c, dtype=c.dtype) for i, c in enumerate(extra)]
        y = g.add_tensor("y", [1])
        op = g.add_op(builtin, inputs, [y], options_type, options)
        return graph_edit.infer_shape(g, op)

    def window(self, kind, padding, stride, size=3):
        if kind == "pool":
            o = fb.Pool2DOptions.Pool2DOptionsT()
            o.filterWidth = o.filterHeight = size
        else:
            o = (fb.Conv2DOptions.Conv2DOptionsT() if kind == "conv" else
                 fb.DepthwiseConv2DOptions.DepthwiseConv2DOptionsT())
            o.dilationWFactor = o.dilationHFactor = 1
        o.padding = padding
        o.strideW = o.strideH = stride
        return o

    def test_window_operators_on_even_and_odd_sizes(self):
        SAME, VALID = fb.Padding.Padding.SAME, fb.Padding.Padding.VALID
        conv_w = np.zeros((8, 3, 3, 4), np.float32)
        dw_w = np.zeros((1, 3, 3, 4), np.float32)
        cases = [
            # operator, padding, stride, input h x w, expected h x w
            ("conv", SAME, 2, (56, 72), (28, 36)),
            ("conv", SAME, 2, (7, 9), (4, 5)),
            ("conv", VALID, 2, (7, 9), (3, 4)),
            ("conv", VALID, 1, (5, 6), (3, 4)),
            ("dw", SAME, 1, (7, 9), (7, 9)),
            ("dw", SAME, 2, (13, 14), (7, 7)),
            ("dw", VALID, 2, (13, 14), (6, 6)),
            ("pool", VALID, 2, (28, 36), (14, 18)),
            ("pool", VALID, 2, (7, 9), (3, 4)),
            ("pool", SAME, 2, (7, 9), (4, 5)),
        ]
        codes = {"conv": (B.CONV_2D, O.Conv2DOptions, conv_w), "dw": (B.DEPTHWISE_CONV_2D,
                                                                     O.DepthwiseConv2DOptions, dw_w),
                 "pool": (B.MAX_POOL_2D, O.Pool2DOptions, None)}
        for kind, padding, stride, (h, w), expected in cases:
            with self.subTest(kind=kind, padding=padding, stride=stride, size=(h, w)):
                builtin, options_type, weights = codes[kind]
                extra = () if weights is None else (weights, np.zeros(weights.shape[0] if kind == "conv" else 4,
                                                                         np.float32))
                shape = self.one_op(builtin, [1, h, w, 4], options_type,
                                    self.window("pool" if kind == "pool" else kind, padding, stride, 2
                                                if kind == "pool" else 3), extra)
                channels = 8 if kind == "conv" else 4
                self.assertEqual(shape, [1, expected[0], expected[1], channels])

    def test_pad_elementwise_and_reshape(self):
        paddings = np.array([[0, 0], [1, 2], [0, 3], [0, 16]], np.int32)
        self.assertEqual(self.one_op(B.PAD, [1, 5, 6, 16], O.PadOptions, fb.PadOptions.PadOptionsT(), (paddings,)),
                         [1, 8, 9, 32])
        self.assertEqual(self.one_op(B.ADD, [1, 5, 6, 16], O.AddOptions, fb.AddOptions.AddOptionsT(),
                                     (np.zeros((1, 1, 16), np.float32),)), [1, 5, 6, 16])
        self.assertEqual(self.one_op(B.PRELU, [1, 5, 6, 16], 0, None, (np.zeros((1, 1, 16), np.float32),)),
                         [1, 5, 6, 16])
        self.assertEqual(self.one_op(B.RESHAPE, [1, 5, 6, 16], O.ReshapeOptions, fb.ReshapeOptions.ReshapeOptionsT(),
                                     (np.array([1, -1, 16], np.int32),)), [1, 30, 16])
        concat = fb.ConcatenationOptions.ConcatenationOptionsT()
        concat.axis = 1
        self.assertEqual(self.one_op(B.CONCATENATION, [1, 30, 16], O.ConcatenationOptions, concat,
                                     (np.zeros((1, 6, 16), np.float32),)), [1, 36, 16])
        with self.assertRaisesRegex(graph_edit.DeriveError, "CONCATENATION of"):
            self.one_op(B.CONCATENATION, [1, 30, 16], O.ConcatenationOptions, concat,
                        (np.zeros((1, 6, 8), np.float32),))
        with self.assertRaisesRegex(graph_edit.DeriveError, "no shape inference"):
            self.one_op(B.LOGISTIC, [1, 4], 0, None)


class tool_test(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.data = tiny_model()
        with open(os.path.join(self.dir.name, "tiny.tflite"), "wb") as f:
            f.write(self.data)
        self.pins = {"tiny.tflite": graph_edit.sha256_of(self.data)}

    def tearDown(self):
        self.dir.cleanup()

    def derive(self, recipe, pins=None):
        table = {"out.tflite": ("tiny.tflite", recipe)}
        return derive_models.derive("out.tflite", self.dir.name, table, self.pins if pins is None else pins)

    def deriver(self, name, data):
        """A function deriving "out.tflite" by a recipe from the public file `name` holding `data`."""
        with open(os.path.join(self.dir.name, name), "wb") as f:
            f.write(data)
        pins = {name: graph_edit.sha256_of(data)}
        return lambda recipe: derive_models.derive("out.tflite", self.dir.name, {"out.tflite": (name, recipe)}, pins)

    def test_a_good_recipe_keeps_the_public_part_and_adds_its_operators(self):
        out = graph_edit.parse(fb, self.derive(good_recipe))
        sg = out.subgraphs[0]
        self.assertEqual(len(sg.operators), 4)
        ops = [graph_edit.builtin_of(out.operatorCodes[op.opcodeIndex]) for op in sg.operators]
        self.assertEqual(ops, [B.MUL, B.ADD, B.CONV_2D, B.LOGISTIC])
        self.assertEqual(sg.tensors[int(sg.inputs[0])].name, b"image")
        self.assertEqual(sg.tensors[int(sg.outputs[0])].name, b"scores")
        # The MUL's constant is 1/255 and the ADD writes the public input.
        self.assertAlmostEqual(float(np.frombuffer(out.buffers[sg.tensors[sg.operators[0].inputs[1]].buffer].data,
                                                   np.float32)[0]), 1 / 255, places=7)
        self.assertEqual(int(sg.operators[1].outputs[0]), 0)

    def test_the_self_check_refuses_recipes_that_touch_the_public_part(self):
        cases = [
            (changes_a_weight, "public buffer 2 changed"),
            (rewires_an_operator, "public operator 0 changed"),
            (overwrites_a_public_tensor, "an added operator writes public tensor 3"),
        ]
        for recipe, message in cases:
            with self.subTest(recipe.__name__):
                with self.assertRaises(graph_edit.DeriveError) as e:
                    self.derive(recipe)
                self.assertIn("recipe out.tflite", str(e.exception))
                self.assertIn(message, str(e.exception))

    def test_a_cut_keeps_what_its_outputs_need_and_a_reroot_recomputes_their_shapes(self):
        derive = self.deriver("two.tflite", two_branch_model())
        out = graph_edit.parse(fb, derive(cut_and_reroot))
        sg = out.subgraphs[0]
        self.assertEqual([graph_edit.builtin_of(out.operatorCodes[op.opcodeIndex]) for op in sg.operators],
                         [B.CONV_2D, B.PRELU, B.MAX_POOL_2D])
        self.assertEqual([list(sg.tensors[i].shape) for i in (0, 3, 4, 6)],
                         [[1, 12, 10, 2], [1, 6, 5, 2], [1, 6, 5, 2], [1, 3, 2, 2]])
        self.assertEqual([int(i) for i in sg.outputs], [6])
        cases = [
            (writes_a_kept_tensor, "an added operator writes public tensor 4"),
            (reshapes_by_hand, "public tensor 3 has shape [1, 6, 6, 2], its operator gives [1, 6, 5, 2]"),
            (drops_a_needed_operator, "public operator 1 is gone, but what it computes is still read"),
        ]
        for recipe, message in cases:
            with self.subTest(recipe.__name__):
                with self.assertRaises(graph_edit.DeriveError) as e:
                    derive(recipe)
                self.assertIn("recipe out.tflite", str(e.exception))
                self.assertIn(message, str(e.exception))

    def test_a_reroot_keeps_each_up_sampling_factor(self):
        derive = self.deriver("up.tflite", upsampling_model())
        out = graph_edit.parse(fb, derive(reroots_wide))
        sg = out.subgraphs[0]
        self.assertEqual([list(sg.tensors[int(op.outputs[0])].shape) for op in sg.operators],
                         [[1, 2, 4, 2], [1, 4, 8, 2], [1, 4, 8, 2]])
        size = sg.tensors[int(sg.operators[1].inputs[1])]
        self.assertEqual(list(np.frombuffer(bytes(out.buffers[size.buffer].data), "<i4")), [4, 8])
        # The public size constant is still there, unread.
        self.assertEqual(sg.tensors[3].name, b"up_size")
        self.assertEqual(list(np.frombuffer(bytes(out.buffers[sg.tensors[3].buffer].data), "<i4")), [4, 4])
        with self.assertRaises(graph_edit.DeriveError) as e:
            derive(resizes_by_three)
        self.assertIn("public operator 1 resizes by a factor of its own", str(e.exception))
        # A resize by no whole factor has no factor to keep.
        with self.assertRaisesRegex(graph_edit.DeriveError, "no whole factor"):
            graph_edit._resize_scale([1, 2, 2, 2], [3, 4])

    def test_an_unpinned_or_changed_public_file_is_refused_unread(self):
        with mock.patch.object(graph_edit, "parse", side_effect=AssertionError("parsed")):
            with self.assertRaisesRegex(graph_edit.DeriveError, "tiny.tflite: no pinned sha256, not read"):
                self.derive(good_recipe, pins={})
            with self.assertRaisesRegex(graph_edit.DeriveError, "tiny.tflite: sha256 [0-9a-f]{64}, pinned 0+; not"):
                self.derive(good_recipe, pins={"tiny.tflite": "0" * 64})

    def test_the_same_inputs_give_byte_identical_output_with_aligned_constants(self):
        first = self.derive(good_recipe)
        self.assertEqual(first, self.derive(good_recipe))
        self.assertEqual(first[4:8], b"TFL3")
        model = fb.Model.Model.GetRootAsModel(first, 0)
        for i in range(model.BuffersLength()):
            b = model.Buffers(i)
            if b.DataLength():
                start = b._tab.Vector(b._tab.Offset(4))
                self.assertEqual(start % 16, 0, f"buffer {i}")

    def test_written_atomically_and_the_command_line_names_the_failure(self):
        target = os.path.join(self.dir.name, "flow", "x.tflite")
        derive_models.write_atomically(target, b"abc")
        derive_models.write_atomically(target, b"abcd")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"abcd")
        self.assertEqual(os.listdir(os.path.dirname(target)), ["x.tflite"])
        with mock.patch("sys.stderr") as err:
            self.assertEqual(derive_models.main(["--models", self.dir.name, "--out", self.dir.name,
                                                 "face_detector_online.tflite"]), 1)
        printed = "".join(c.args[0] for c in err.write.call_args_list)
        self.assertIn("face_detection_short_range.tflite", printed)

    def test_anchor_rows_of_the_two_detectors(self):
        short = recipes.anchor_centres(128, recipes.SHORT_RANGE_LAYERS)
        full = recipes.anchor_centres(192, recipes.FULL_RANGE_LAYERS)
        self.assertEqual(len(short), 896)
        self.assertEqual(len(full), 2304)
        # Two anchors per 8-pixel cell, then six per 16-pixel cell.
        np.testing.assert_allclose(short[[0, 1, 2, 511, 512, 517, 518, 895]],
                                   [[4, 4], [4, 4], [12, 4], [124, 124], [8, 8], [8, 8], [24, 8], [120, 120]])
        np.testing.assert_allclose(full[[0, 1, 48, 2303]], [[2, 2], [6, 2], [2, 6], [190, 190]])
        # The online detector's wide input: 56 cells a row, 32 rows.
        wide = recipes.anchor_centres(224, recipes.FULL_RANGE_LAYERS, 128)
        self.assertEqual(len(wide), 56 * 32)
        np.testing.assert_allclose(wide[[0, 55, 56, 1791]], [[2, 2], [222, 2], [2, 6], [222, 126]])

    def test_palm_offsets_move_each_public_anchor_into_the_slot_holding_its_centre(self):
        self.assertEqual([recipes.palm_slot_of_cell(c) for c in range(7)], [0, 1, 1, 2, 3, 3, 4])
        offsets = recipes.palm_offsets()
        self.assertEqual(offsets.shape, (2016, 18))
        public = recipes.anchor_centres(192, [(8, 2), (16, 6)]) / 192.0
        slots = recipes.anchor_centres(128, [(8, 2), (16, 6)]) / 128.0
        row = 0
        for (n, per_cell), (m, _), first_slot in zip(recipes.PALM_PUBLIC_MAPS, recipes.PALM_SLOT_MAPS, (0, 512)):
            for y in range(n):
                for x in range(n):
                    for a in range(per_cell):
                        slot = first_slot + (recipes.palm_slot_of_cell(y) * m + recipes.palm_slot_of_cell(x)) * per_cell + a
                        # raw / 128 + slot centre = raw' / 192 + public centre for raw = raw' x 2/3 + offset.
                        np.testing.assert_allclose(offsets[row, 0:2] / 128.0 + slots[slot], public[row], atol=1e-6)
                        np.testing.assert_allclose(offsets[row, 4::2], offsets[row, 0], atol=0)
                        np.testing.assert_allclose(offsets[row, 5::2], offsets[row, 1], atol=0)
                        # The public centre lies inside the slot's cell.
                        self.assertTrue(np.all(np.abs(public[row] - slots[slot]) <= 0.5 / m + 1e-9))
                        row += 1
        self.assertTrue(np.all(offsets[:, 2:4] == 0))

    def test_landmark_selection_blends_the_named_vertices_and_unpads(self):
        # A mesh whose vertex v lies at (v, 1000 + v, z) in padded input pixels.
        mesh = np.array([[v, 1000 + v, 7.0] for v in range(recipes.MESH_VERTICES)], np.float32).reshape(-1)
        table = {0: (10, 10, 0.0), 1: (20, 30, 0.25)}
        path = os.path.join(self.dir.name, "mesh68.json")
        with open(path, "w") as f:
            points = [{"landmark": i, "a": table.get(i, (0, 0, 0.0))[0], "b": table.get(i, (0, 0, 0.0))[1],
                       "w": table.get(i, (0, 0, 0.0))[2]} for i in range(68)]
            f.write(json.dumps({"points": points}))
        with mock.patch.object(recipes, "MESH68", path):
            weights, bias = recipes.landmark_selection([0, 1], 148, 22)
        np.testing.assert_allclose(weights @ mesh + bias,
                                   [(10 - 22) / 148, (1010 - 22) / 148, (22.5 - 22) / 148, (1022.5 - 22) / 148],
                                   rtol=1e-6)

    def test_the_committed_mesh_table_lists_the_68_landmarks(self):
        table = recipes.mesh68()
        self.assertEqual(len(table), 68)
        for a, b, w in table:
            self.assertTrue(0 <= a < recipes.MESH_VERTICES and 0 <= b < recipes.MESH_VERTICES and 0 <= w < 1)


def with_custom_operator(data):
    """The two-branch model with a custom operator "Mystery" from trunk to a third output."""
    model = graph_edit.parse(fb, data)
    g = graph_edit.Graph(fb, model)
    code = fb.OperatorCode.OperatorCodeT()
    code.deprecatedBuiltinCode = code.builtinCode = B.CUSTOM
    code.customCode = b"Mystery"
    model.operatorCodes.append(code)
    mystery = g.add_tensor("mystery", [1, 4, 4, 2])
    op = fb.Operator.OperatorT()
    op.opcodeIndex = len(model.operatorCodes) - 1
    op.inputs, op.outputs = np.array([4], np.int32), np.array([mystery], np.int32)
    g.sg.operators.append(op)
    after = g.add_tensor("after_mystery", [1, 4, 4, 2])
    g.add_op(B.LOGISTIC, [mystery], [after])
    g.sg.outputs = np.array(list(g.sg.outputs) + [after], np.int32)
    return graph_edit.to_bytes(fb, model)


class cut_test(unittest.TestCase):
    """The --cut mode: a part of a pinned public file, for tests."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.pins = {}
        for name, data in (("two.tflite", two_branch_model()), ("custom.tflite", with_custom_operator(two_branch_model()))):
            with open(os.path.join(self.dir.name, name), "wb") as f:
                f.write(data)
            self.pins[name] = graph_edit.sha256_of(data)
        self.public = graph_edit.parse(fb, two_branch_model())

    def tearDown(self):
        self.dir.cleanup()

    def cut(self, sources, targets, shapes=None, public="two.tflite", pins=None):
        return derive_models.cut(public, sources, targets, self.dir.name, shapes, self.pins if pins is None else pins)

    def ops(self, model):
        return [graph_edit.builtin_of(model.operatorCodes[op.opcodeIndex]) for op in model.subgraphs[0].operators]

    def test_a_part_keeps_the_public_operators_between_its_inputs_and_outputs(self):
        cases = [
            # from, to, shapes, operators, (input, output) shapes
            (["trunk"], ["head"], None, [B.MAX_POOL_2D], [[1, 4, 4, 2]], [[1, 2, 2, 2]]),
            (["trunk"], ["head"], {"trunk": [1, 6, 8, 2]}, [B.MAX_POOL_2D], [[1, 6, 8, 2]], [[1, 3, 4, 2]]),
            (["input"], ["trunk"], {"input": [1, 12, 10, 2]}, [B.CONV_2D, B.PRELU], [[1, 12, 10, 2]],
             [[1, 6, 5, 2]]),
            (["conv"], ["other", "head"], None, [B.PRELU, B.MAX_POOL_2D, B.LOGISTIC], [[1, 4, 4, 2]],
             [[1, 4, 4, 2], [1, 2, 2, 2]]),
        ]
        for sources, targets, shapes, ops, in_shapes, out_shapes in cases:
            with self.subTest(f"{sources} -> {targets} {shapes}"):
                data = self.cut(sources, targets, shapes)
                self.assertEqual(data, self.cut(sources, targets, shapes))
                part = graph_edit.parse(fb, data)
                sg = part.subgraphs[0]
                self.assertEqual(self.ops(part), ops)
                self.assertEqual([sg.tensors[int(i)].name.decode() for i in sg.inputs], sources)
                self.assertEqual([sg.tensors[int(i)].name.decode() for i in sg.outputs], targets)
                self.assertEqual([list(sg.tensors[int(i)].shape) for i in sg.inputs], in_shapes)
                self.assertEqual([list(sg.tensors[int(i)].shape) for i in sg.outputs], out_shapes)
                # The public weights come through byte for byte.
                for p, d in zip(self.public.buffers, part.buffers):
                    self.assertEqual(graph_edit._buffer_bytes(p), graph_edit._buffer_bytes(d))

    def test_bad_cuts_are_refused_with_what_is_wrong(self):
        cases = [
            (["trunk"], ["conv"], None, "two.tflite", "input is read by the part but is neither computed from the "
                                                      "--from tensors nor a constant"),
            (["trunk"], ["nope"], None, "two.tflite", "two.tflite: no tensors named nope"),
            (["weights"], ["conv"], None, "two.tflite", "--from weights: a constant, not an input"),
            (["input", "trunk"], ["head"], None, "two.tflite", "--from input: the part does not read it"),
            (["trunk"], ["input"], None, "two.tflite", "--to input: no operator computes it"),
            (["trunk"], ["trunk"], None, "two.tflite", "--from trunk is also in --to"),
            (["trunk"], ["head", "head"], None, "two.tflite", "--to names a tensor twice"),
            ([], ["head"], None, "two.tflite", "a cut needs --from and --to tensors"),
            (["trunk"], ["head"], {"head": [1, 2, 2, 2]}, "two.tflite", "--shape head: not a --from tensor"),
            (["trunk"], ["head"], {"trunk": [1, 4, 4]}, "two.tflite",
             "--shape trunk: [1, 4, 4] for a tensor of shape [1, 4, 4, 2]"),
            (["trunk"], ["head"], {"trunk": [1, 1, 1, 2]}, "two.tflite", "--shape: head would have shape [1, 0, 0, 2]"),
            (["trunk"], ["after_mystery"], None, "custom.tflite",
             "the part holds the custom operator Mystery (writing mystery), which the engine's interpreter does "
             "not run"),
        ]
        for sources, targets, shapes, public, message in cases:
            with self.subTest(message):
                with self.assertRaises(graph_edit.DeriveError) as e:
                    self.cut(sources, targets, shapes, public)
                self.assertIn(message, str(e.exception))

    def test_only_pinned_files_are_read_and_the_public_part_is_checked(self):
        with mock.patch.object(graph_edit, "parse", side_effect=AssertionError("parsed")):
            with self.assertRaisesRegex(graph_edit.DeriveError, "two.tflite: no pinned sha256, not read"):
                self.cut(["trunk"], ["head"], pins={})
            with self.assertRaisesRegex(graph_edit.DeriveError, "two.tflite: sha256 [0-9a-f]{64}, pinned 0+; not"):
                self.cut(["trunk"], ["head"], pins={"two.tflite": "0" * 64})
        take_part = graph_edit.Graph.take_part

        def and_change_a_weight(graph, sources, targets):
            take_part(graph, sources, targets)
            buffer = graph.model.buffers[graph.sg.tensors[5].buffer]  # the PReLU's alpha
            buffer.data = buffer.data.copy()
            buffer.data[0] ^= 1

        with mock.patch.object(graph_edit.Graph, "take_part", and_change_a_weight):
            with self.assertRaisesRegex(graph_edit.DeriveError, "recipe --cut of two.tflite: public buffer 6 changed"):
                self.cut(["conv"], ["trunk"])

    def test_the_command_line_writes_the_part_or_names_the_failure(self):
        target = os.path.join(self.dir.name, "parts", "head.tflite")
        with mock.patch.object(recipes, "PUBLIC", self.pins):
            self.assertEqual(derive_models.main(["--models", self.dir.name, "--cut", "two.tflite", "--from", "trunk",
                                                 "--to", "head", "--shape", "trunk=1,6,8,2", "--out", target]), 0)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), self.cut(["trunk"], ["head"], {"trunk": [1, 6, 8, 2]}))
            with mock.patch("sys.stderr") as err:
                self.assertEqual(derive_models.main(["--models", self.dir.name, "--cut", "two.tflite", "--from",
                                                     "trunk", "--to", "conv", "--out", target + "2"]), 1)
            self.assertIn("input is read by the part", "".join(c.args[0] for c in err.write.call_args_list))
            self.assertFalse(os.path.exists(target + "2"))
            with mock.patch("sys.stderr"), self.assertRaises(SystemExit):
                derive_models.main(["--models", self.dir.name, "--cut", "two.tflite", "--from", "trunk", "--to",
                                    "head", "--shape", "trunk", "--out", target])


if __name__ == "__main__":
    unittest.main()


def inside_polygon(points, xs, ys):
    """Even-odd ray casting: whether each (xs, ys) lies inside the polygon `points` ([n, 2])."""
    inside = np.zeros(xs.shape, bool)
    for (x1, y1), (x2, y2) in zip(points, np.roll(points, -1, axis=0)):
        crosses = (y1 > ys) != (y2 > ys)
        at = x1 + (ys - y1) * (x2 - x1) / np.where(y2 == y1, 1e-9, y2 - y1)
        inside ^= crosses & (xs < at)
    return inside


def edge_distance(points, xs, ys):
    """Each pixel's distance to the polygon's outline."""
    best = np.full(xs.shape, np.inf)
    for (x1, y1), (x2, y2) in zip(points, np.roll(points, -1, axis=0)):
        dx, dy = x2 - x1, y2 - y1
        t = np.clip(((xs - x1) * dx + (ys - y1) * dy) / max(dx * dx + dy * dy, 1e-9), 0, 1)
        best = np.minimum(best, np.hypot(xs - x1 - t * dx, ys - y1 - t * dy))
    return best


class drawing_test(unittest.TestCase):
    """The drawing operators of the face masks on points given as the graph's input: a union of
    convex pieces must be the whole outline, with no seam where pieces meet, nothing cut off where
    the outline bends in and nothing reaching out beyond it."""

    SIZE = 48

    def draw(self, points, pieces):
        g = graph_edit.new_graph(fb)
        head = g.add_tensor("points", [1, 3 * len(points)])
        g.sg.inputs = np.array([head], np.int32)
        d = recipes.Drawing(g, "test_")
        edges, per_piece = recipes.padded_pieces(pieces)
        selected = {key: d.select(head, key, w, b) for key, (w, b) in recipes.edge_selections(edges, 3 * len(points))
                    .items()}
        grid = recipes.pixel_grid(self.SIZE, self.SIZE)
        mask = d.inside(d.union(selected, grid, len(edges), per_piece), self.SIZE, self.SIZE, -4.0, "mask", "grid")
        g.sg.outputs = np.array([mask], np.int32)
        values = np.concatenate([np.asarray(points, np.float32), np.zeros((len(points), 1), np.float32)], 1)
        model = graph_edit.parse(fb, graph_edit.to_bytes(fb, g.model))
        return tflite_numpy.run(fb, model, [values.reshape(1, -1)])[0][0, ..., 0]

    def check(self, mask, outline, name):
        ys, xs = np.indices(mask.shape) + 0.5
        inside, far = inside_polygon(outline, xs, ys), edge_distance(outline, xs, ys) > 1.5
        self.assertGreater(float(mask[inside & far].min()), 0.9, f"{name}: a seam or a cut inside")
        self.assertLess(float(mask[~inside & far].max()), 0.1, f"{name}: the mask reaches out")

    def test_a_fan_draws_an_outline_that_bends_in(self):
        # An oval with a smooth dent on its right (the outline of a face turned to the side), its
        # inside on the left of its edges (clockwise on the picture).
        angles = -np.linspace(0, 2 * np.pi, 36, endpoint=False)
        radius = 16 - 5 * np.exp(-np.angle(np.exp(1j * angles)) ** 2 / 0.15)
        outline = np.stack([24 + radius * np.cos(angles), 24 + 1.2 * radius * np.sin(angles)], 1)
        polygon = list(range(len(outline)))
        mask = self.draw(outline, recipes.fan(polygon, 4.0, 16.0, 0.5, 0.5))
        self.check(mask, outline, "fan")

    def test_strips_draw_an_arched_band(self):
        # A brow: an upper row over a lower one, arched, with shared corners at neither end.
        xs = np.linspace(6, 42, 6)
        upper = np.stack([xs, 12 + 0.025 * (xs - 24) ** 2], 1)
        lower = upper + [0, 7]
        points = np.concatenate([upper, lower])
        rows = (list(range(6)), list(range(6, 12)))
        with mock.patch.object(recipes, "FACE_OVERLAP", 0.5):
            pieces = recipes.strip_pieces([(*rows, 3.0)])
        mask = self.draw(points, pieces)
        self.check(mask, np.concatenate([lower, upper[::-1]]), "strip")
