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

fb = graph_edit.schema_classes(derive_models.SCHEMA)
B = fb.BuiltinOperator.BuiltinOperator
O = fb.BuiltinOptions.BuiltinOptions


def tiny_model():
    """input [1,4,4,2] -> CONV_2D 1x1 (2 filters) -> [1,4,4,2], the bytes of a file."""
    model = fb.Model.ModelT()
    model.version = 3
    model.operatorCodes = []
    model.buffers = []
    model.subgraphs = [fb.SubGraph.SubGraphT()]
    sg = model.subgraphs[0]
    sg.tensors, sg.operators = [], []
    g = graph_edit.Graph(fb, model)
    g.add_buffer()  # buffer 0 stays empty, as in converter files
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


if __name__ == "__main__":
    unittest.main()
