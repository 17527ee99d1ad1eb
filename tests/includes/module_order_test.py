#!/usr/bin/env python3
"""The module order and declarations of vnt_add_module, configured over the engine's own order (read
from the top CMakeLists.txt): a module may depend only on modules listed before it (the face tracker's
recognizer on the fitting library neurofrx, not the other way round), and shares parts of its
internal/ folder with engine modules only."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.realpath(os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", ".."))
FIXTURE = os.path.join(os.path.dirname(os.path.realpath(__file__)), "module_order")


def engine_order():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"set\(VNT_ENGINE_MODULES\s+([^)]*)\)", text)
    return match.group(1).split()


def configure(case):
    with tempfile.TemporaryDirectory() as build:
        result = subprocess.run(["cmake", "-S", FIXTURE, "-B", build, "-DVNT_SOURCE_DIR=" + SOURCE,
                                 "-DVNT_ORDER=" + ",".join(engine_order()), "-DVNT_CASE=" + case],
                                capture_output=True, text=True)
        manifest = ""
        if os.path.exists(os.path.join(build, "vnt_modules.txt")):
            with open(os.path.join(build, "vnt_modules.txt"), encoding="utf-8") as f:
                manifest = f.read()
        return result, manifest


class module_order(unittest.TestCase):
    def test_the_order_places_the_face_modules(self):
        order = engine_order()
        for low, high in [("utils", "head_model"), ("head_model", "types"), ("neurofrx", "recognizer"),
                          ("neurofrx", "recognizer_face"), ("recognizer_core", "recognizer_face"),
                          ("recognizer_face", "recognizer"), ("recognizer_body", "recognizer"),
                          ("recognizer_masks", "recognizer"),
                          ("recognizer", "neuro_beauty"), ("fxr", "neuro_beauty"),
                          ("renderer_common", "neuro_beauty"), ("neuro_beauty", "scene")]:
            self.assertLess(order.index(low), order.index(high), (low, high))

    def test_recognizer_may_depend_on_neurofrx(self):
        result, manifest = configure("utils;neurofrx:utils;recognizer:utils,neurofrx")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = {l.split()[0]: l.split()[1:] for l in manifest.splitlines()}
        self.assertEqual(lines["recognizer"][-2:], ["utils", "neurofrx"])

    def test_a_dependency_above_the_module_fails_with_the_order(self):
        result, _ = configure("utils;recognizer:utils;neurofrx:utils,recognizer")
        self.assertNotEqual(result.returncode, 0)
        text = " ".join(result.stderr.split())
        self.assertIn("Module 'neurofrx' depends on 'recognizer', which is not below it in VNT_ENGINE_MODULES; "
                      "a module may only use modules listed before it. The order is: " + " ".join(engine_order()),
                      text)

    def test_shares_are_written_into_the_manifest(self):
        result, manifest = configure("utils::internal/filters,WITH,recognizer,effect_player,internal/log,WITH,scene")
        self.assertEqual(result.returncode, 0, result.stderr)
        line = [l for l in manifest.splitlines() if l.startswith("utils ")][0]
        self.assertEqual([f for f in line.split() if f.startswith("share:")], ["share:internal/filters:recognizer", "share:internal/filters:effect_player",
                                            "share:internal/log:scene"])

    def test_a_share_with_no_engine_module_or_outside_internal_fails(self):
        for case, message in [("utils::internal/filters,WITH,bench", "which is not an engine module"),
                              ("utils::vnt/utils,WITH,scene", "a module shares parts of its internal/ folder only"),
                              ("utils::recognizer", "SHARES is '<path> WITH <modules>...'")]:
            with self.subTest(case):
                result, _ = configure(case)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, " ".join(result.stderr.split()))

    def test_parts_are_written_into_the_manifest_and_must_name_something(self):
        result, manifest = configure("utils:::CMakeLists.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        line = [l for l in manifest.splitlines() if l.startswith("utils ")][0]
        self.assertEqual([f for f in line.split() if f.startswith("part:")], ["part:CMakeLists.txt"])
        result, _ = configure("utils:::missing/part")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("part 'missing/part' names no folder, file or file stem", " ".join(result.stderr.split()))


if __name__ == "__main__":
    unittest.main()
