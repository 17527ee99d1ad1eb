"""The derived face match network against the public face recognition network on the face stills:
the public graph (face_recognition_net, run as TensorFlow defines it) on the package's own crop of
each face (its square box from the 68 landmarks, resized as the package resizes), the derived file
(tflite_numpy) on the engine's crop (the five points placed on the 112-pixel template, 128 pixels a
side); both vectors normalised, as the engine stores them. Needs VNT_MODEL_DIR (scripts/fetch-models),
the stills (VNT_TEST_DATA_DIR, scripts/fetch-test-data) and PIL; skips without them unless
VNT_REQUIRE_MODELS=1 or VNT_REQUIRE_TEST_DATA=1."""

import json
import os
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import derive_models  # noqa: E402
import face_recognition_net  # noqa: E402
import graph_edit  # noqa: E402
import recipes  # noqa: E402
import stills_setup  # noqa: E402
import tfjs_graph  # noqa: E402
import tflite_numpy  # noqa: E402

TEMPLATE = np.array([[38.2946, 51.6963], [73.5318, 51.5014], [56.0252, 71.7366], [41.5493, 92.3655],
                     [70.7299, 92.2041]])
STILLS = ("grace_hopper", "astronaut", "messi5")


def similarity(src, dst):
    """(A, t): the rotation-scale and shift that map src onto dst with the least squares (Umeyama)."""
    sm, dm = src.mean(0), dst.mean(0)
    a = (dst - dm).T @ (src - sm) / len(src)
    u, s, vt = np.linalg.svd(a)
    d = np.array([1.0, -1.0 if np.linalg.det(a) < 0 else 1.0])
    r = u @ np.diag(d) @ vt
    c = (s * d).sum() / (src - sm).var(0).sum()
    return c * r, dm - c * r @ sm


def bilinear(picture, xs, ys):
    """The picture at pixel coordinates (xs, ys) (pixel centres at +0.5), black outside."""
    p = np.pad(picture.astype(np.float32), [(1, 1), (1, 1), (0, 0)])
    xs, ys = xs - 0.5 + 1, ys - 0.5 + 1
    inside = (xs >= 0) & (ys >= 0) & (xs <= p.shape[1] - 1) & (ys <= p.shape[0] - 1)
    xs, ys = np.clip(xs, 0, p.shape[1] - 1.001), np.clip(ys, 0, p.shape[0] - 1.001)
    x0, y0 = np.floor(xs).astype(int), np.floor(ys).astype(int)
    fx, fy = (xs - x0)[..., None], (ys - y0)[..., None]
    v = (p[y0, x0] * (1 - fx) * (1 - fy) + p[y0, x0 + 1] * fx * (1 - fy) + p[y0 + 1, x0] * (1 - fx) * fy +
         p[y0 + 1, x0 + 1] * fx * fy)
    return v * inside[..., None]


def engine_crop(picture, landmarks):
    """The engine's network input: the picture warped so that the five face points land on the
    template, 128 x 128, RGB in -1..1."""
    l = landmarks
    points = np.array([(l[36] + l[38]) / 2, (l[42] + l[44]) / 2, l[30], l[48], l[54]])
    a, t = similarity(points, TEMPLATE)
    inverse = np.linalg.inv(a)
    side = recipes.FACE_MATCH_INPUT
    u, v = np.meshgrid(np.arange(side) + 0.5, np.arange(side) + 0.5)
    source = np.einsum("ij,yxj->yxi", inverse, np.stack([u, v], -1) - t)
    return bilinear(picture, source[..., 0], source[..., 1]) / 127.5 - 1.0


def resize_legacy(image, size):
    """TensorFlow's resizeBilinear without aligned corners or half-pixel centres."""
    h, w = image.shape[:2]
    ys, xs = np.arange(size) * (h / size), np.arange(size) * (w / size)
    y0, x0 = np.floor(ys).astype(int), np.floor(xs).astype(int)
    y1, x1 = np.minimum(y0 + 1, h - 1), np.minimum(x0 + 1, w - 1)
    fy, fx = (ys - y0)[:, None, None], (xs - x0)[None, :, None]
    top = image[y0][:, x0] * (1 - fx) + image[y0][:, x1] * fx
    bottom = image[y1][:, x0] * (1 - fx) + image[y1][:, x1] * fx
    return top * (1 - fy) + bottom * fy


def package_crop(picture, landmarks):
    """The package's input: the face's square box (size the eyes' mean distance to the mouth / 0.45,
    its corner 0.5 and 0.43 of it left of and above the centroid of the eye and mouth centres, whole
    pixels, clipped to the picture and padded square in the middle) resized to 150; RGB 0..255."""
    eyes = [landmarks[36:42].mean(0), landmarks[42:48].mean(0)]
    mouth = landmarks[48:68].mean(0)
    size = int(np.floor(np.mean([np.linalg.norm(mouth - e) for e in eyes]) / 0.45))
    centre = (eyes[0] + eyes[1] + mouth) / 3
    x, y = int(np.floor(max(0, centre[0] - 0.5 * size))), int(np.floor(max(0, centre[1] - 0.43 * size)))
    box = picture[y:y + size, x:x + size].astype(np.float32)
    h, w = box.shape[:2]
    square = np.zeros((max(h, w), max(h, w), 3), np.float32)
    square[(len(square) - h) // 2:(len(square) - h) // 2 + h, (len(square) - w) // 2:(len(square) - w) // 2 + w] = box
    return resize_legacy(square, face_recognition_net.INPUT)


def unit(v):
    return v / np.linalg.norm(v)


class face_match_stills_test(unittest.TestCase):
    def setUp(self):
        stills_setup.require(self, ["face_recognition_model-weights_manifest.json", "face_recognition_model.bin",
                                    "flow/face_match.tflite"],
                             "the face recognition weights or the face match network are",
                             stills=("grace_hopper.jpg", "astronaut.png", "messi5.jpg"))
        self.fb = graph_edit.schema_classes(derive_models.SCHEMA)
        self.public = derive_models.public_graph("face_recognition_model-weights_manifest.json", self.models)
        with open(os.path.join(self.models, "flow", "face_match.tflite"), "rb") as f:
            self.derived = graph_edit.parse(self.fb, f.read())
        self.faces = {}
        for still in STILLS:
            with open(os.path.join(ROOT, "tests", "data", "faces", f"{still}.68.json")) as f:
                fixture = json.load(f)
            picture = np.asarray(self.Image.open(os.path.join(self.data, fixture["image"])).convert("RGB"))
            self.faces[still] = (picture, np.array(fixture["landmarks"], np.float64))

    def run_public(self, crop):
        return tfjs_graph.run(self.public, {"input": crop[None].astype(np.float32)})["descriptor"][0]

    def run_derived(self, crop):
        return tflite_numpy.run(self.fb, self.derived, [crop[None].astype(np.float32)])[0][0]

    def test_the_derived_network_is_the_public_one_on_the_box_it_slices(self):
        picture, landmarks = self.faces["grace_hopper"]
        crop = engine_crop(picture, landmarks)
        left, top, size = recipes.FACE_MATCH_BOX
        box = resize_legacy(crop[top:top + size, left:left + size] * 127.5 + 127.5, face_recognition_net.INPUT)
        want, got = self.run_public(box), self.run_derived(crop)
        self.assertEqual(got.shape, (recipes.FACE_MATCH_DESCRIPTOR,))
        np.testing.assert_allclose(got, want, rtol=0, atol=2e-4 * np.abs(want).max())

    def test_on_the_engine_crop_it_answers_what_the_public_pipeline_answers(self):
        derived = {s: unit(self.run_derived(engine_crop(*self.faces[s]))) for s in STILLS}
        public = {s: unit(self.run_public(package_crop(*self.faces[s]))) for s in STILLS}
        for s in STILLS:
            same = np.linalg.norm(derived[s] - public[s])
            others = min(np.linalg.norm(derived[s] - public[o]) for o in STILLS if o != s)
            with self.subTest(still=s):
                # Measured: 0.10 to 0.15 (the engine's crop is turned upright, the package's is not);
                # other persons 0.50 or more.
                self.assertLess(same, 0.25)
                self.assertGreater(others, same + 0.2)


if __name__ == "__main__":
    unittest.main()
