#!/usr/bin/env python3
"""Cases of scripts/check-includes on a small fixture tree: two engine modules (low, and high that
declares low), a render module reached as "fxr/", an application part and an exception list; and
three modules sharing one folder (rec_core, rec_face on it and the facade rec over both, which the
module user declares)."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "check-includes")

FIXTURE = {
    "libs/low/vnt/low/record.hpp": "#pragma once\n#include <vector>\n",
    "libs/low/vnt/low/internal/detail.hpp": "#pragma once\n",
    "libs/low/vnt/low/api.hpp": "#pragma once\n#include \"vnt/utils/export.hpp\"\nclass VNT_EXPORT api {};\n",
    "libs/high/vnt/high/user.hpp": "#pragma once\n#include \"vnt/low/record.hpp\"\n",
    "libs/fxr/fxr/resources.hpp": "#pragma once\n",
    "libs/fxr/fxr/fxr_gl/device.cpp": "#include <glad/gl.h>\n#include \"fxr/resources.hpp\"\n",
    "libs/utils/vnt/utils/export.hpp": "#pragma once\n#define VNT_EXPORT __attribute__((visibility(\"default\")))\n",
    "app/kpl/vnt/kpl/renderer.cpp": "#include <GL/gl.h>\n#include \"vnt/low/api.hpp\"\n",
    "tests/support/vnt/test/temp_dir.hpp": "#pragma once\n",
    "libs/fit/frx.reproject/src/FRXLMSolver.h": "#pragma once\n",
    "libs/low/vnt/low/internal/io/file.hpp": "#pragma once\n",
    "libs/fit/frx.reproject/src/solver.cpp": '#include "vnt/utils/export.hpp"\n',
    "libs/high/vnt/high/solve.cpp": '#include "vnt/utils/export.hpp"\n#include "frx.reproject/src/FRXLMSolver.h"\n',
    "libs/fxr/fxr/records.cpp": '#include "vnt/low/record.hpp"\n',
    "libs/rec/vnt/rec/internal/core.hpp": '#pragma once\n#include "vnt/utils/export.hpp"\n',
    "libs/rec/vnt/rec/interfaces/feature.hpp": "#pragma once\n",
    "libs/rec/vnt/rec/internal/face/tracker.hpp": '#pragma once\n#include "vnt/rec/internal/core.hpp"\n',
    "libs/rec/vnt/rec/rec.hpp": '#pragma once\n#include "vnt/rec/internal/core.hpp"\n'
                                '#include "vnt/rec/internal/face/tracker.hpp"\n',
    "libs/user/vnt/user/user.cpp": '#include "vnt/rec/rec.hpp"\n',
}
MANIFEST = "utils libs/utils\nlow libs/low utils\nfit libs/fit utils\nhigh libs/high low utils fit\nfxr libs/fxr low\n"
FAMILY = MANIFEST + ("rec_core libs/rec utils part:vnt/rec/internal part:vnt/rec/interfaces\n"
                     "rec_face libs/rec rec_core part:vnt/rec/internal/face\n"
                     "rec libs/rec rec_core rec_face part:vnt/rec/rec.hpp\n"
                     "user libs/user rec\n")
HOST_HEADERS = "# hosts\nvnt/low/api.hpp\nvnt/low/record.hpp\n"

SHARING = MANIFEST.replace("low libs/low utils\n", "low libs/low utils share:internal:high\n")

# (file, its text, exception lines, expected output lines: "" for a clean tree[, module manifest])
CASES = [
    ("allowed include of a declared module", "libs/high/vnt/high/a.cpp", '#include "vnt/low/record.hpp"\n', "", ""),
    ("own internal header", "libs/low/vnt/low/a.cpp", '#include "vnt/low/internal/detail.hpp"\n', "", ""),
    ("own tests reach the internals", "libs/low/tests/a_test.cpp", "#include <vnt/low/internal/detail.hpp>\n", "", ""),
    ("undeclared module", "libs/low/vnt/low/b.cpp", '#include "vnt/high/user.hpp"\n', "",
     "libs/low/vnt/low/b.cpp:1: includes vnt/high/user.hpp, but module low does not declare high (DEPENDS)"),
    ("undeclared module reached through its own root", "libs/high/vnt/high/c.cpp",
     '#include <vector>\n#include "fxr/resources.hpp"\n', "",
     "libs/high/vnt/high/c.cpp:2: includes fxr/resources.hpp, but module high does not declare fxr (DEPENDS)"),
    ("foreign internal header", "libs/high/vnt/high/d.cpp", '#include "vnt/low/internal/detail.hpp"\n', "",
     "libs/high/vnt/high/d.cpp:1: includes vnt/low/internal/detail.hpp, internal to module low"),
    ("GL outside the GL layers", "libs/high/vnt/high/e.cpp", "#include <EGL/egl.h>\n", "",
     "libs/high/vnt/high/e.cpp:1: includes EGL/egl.h: OpenGL headers belong to the GL layers only"),
    ("the engine's GL header outside the GL layers", "libs/low/vnt/low/f.cpp", '#include "vnt/utils/gl/gl.hpp"\n', "",
     "libs/low/vnt/low/f.cpp:1: includes vnt/utils/gl/gl.hpp: OpenGL headers belong to the GL layers only"),
    ("GL in a tests folder", "libs/high/tests/g_gl_test.cpp", "#include <GL/gl.h>\n", "", ""),
    ("application including an internal header", "app/services/h.cpp", '#include "vnt/low/internal/detail.hpp"\n', "",
     "app/services/h.cpp:1: includes vnt/low/internal/detail.hpp, internal to module low"),
    ("application including an engine header that is no host header", "app/services/i.cpp",
     '#include "vnt/high/user.hpp"\n', "",
     "app/services/i.cpp:1: includes vnt/high/user.hpp of module high: the application includes host headers "
     "only (arlume/host_headers.txt)"),
    ("application including a host header", "app/services/j.cpp", "#include <vnt/low/record.hpp>\n", "", ""),
    ("test helpers outside tests", "app/services/k.cpp", '#include "vnt/test/temp_dir.hpp"\n', "",
     "app/services/k.cpp:1: includes vnt/test/temp_dir.hpp: test helpers belong to tests and test doubles"),
    ("export outside the host headers", "libs/high/vnt/high/l.hpp",
     '#pragma once\n#include "vnt/utils/export.hpp"\n// VNT_EXPORT in a comment is fine\nclass VNT_EXPORT l {};\n', "",
     "libs/high/vnt/high/l.hpp:4: VNT_EXPORT outside the host headers (arlume/host_headers.txt)"),
    ("a fitting header through its module's root", "libs/high/vnt/high/p.cpp",
     '#include "frx.reproject/src/FRXLMSolver.h"\n', "", ""),
    ("a fitting header without its root", "libs/high/vnt/high/q.cpp", '#include "FRXLMSolver.h"\n', "",
     "libs/high/vnt/high/q.cpp:1: includes FRXLMSolver.h without its include root: engine headers are reached as "
     "<root>/... (vnt/<module>/..., fxr/..., frx.reproject/...)"),
    ("the fitting module's own tests reach its headers bare", "libs/fit/tests/r_test.cpp",
     '#include "FRXLMSolver.h"\n', "", ""),
    ("internal part shared with the including module", "libs/high/vnt/high/s.cpp",
     '#include "vnt/low/internal/detail.hpp"\n', "", "", SHARING),
    ("a shared header names its file", "libs/high/tests/t_test.cpp", '#include "vnt/low/internal/detail.hpp"\n', "",
     "", MANIFEST.replace("low libs/low utils\n", "low libs/low utils share:internal/detail.hpp:high\n")),
    ("a share of another part does not apply", "libs/high/vnt/high/u.cpp",
     '#include "vnt/low/internal/detail.hpp"\n#include "vnt/low/internal/io/file.hpp"\n', "",
     "libs/high/vnt/high/u.cpp:1: includes vnt/low/internal/detail.hpp, internal to module low",
     MANIFEST.replace("low libs/low utils\n", "low libs/low utils share:internal/io:high\n")),
    ("a share with another module does not apply", "libs/high/vnt/high/v.cpp",
     '#include "vnt/low/internal/detail.hpp"\n', "",
     "libs/high/vnt/high/v.cpp:1: includes vnt/low/internal/detail.hpp, internal to module low\n"
     "modules.txt: module low shares internal with fxr, which includes nothing of it; remove the declaration",
     MANIFEST.replace("low libs/low utils\n", "low libs/low utils share:internal:fxr\n")),
    ("stale share", "libs/high/vnt/high/w.cpp", '#include "vnt/low/record.hpp"\n', "",
     "modules.txt: module low shares internal with high, which includes nothing of it; remove the declaration",
     SHARING),
    ("a declared module that no file includes", "libs/high/vnt/high/x.cpp", '#include "vnt/low/record.hpp"\n', "",
     "modules.txt: module high declares fxr (DEPENDS), but none of its files includes it; remove the declaration",
     MANIFEST.replace("high libs/high low utils fit\n", "high libs/high low utils fit fxr\n")),
    ("modules sharing a folder: a package on the framework's internals", "libs/rec/vnt/rec/internal/face/fit.cpp",
     '#include "vnt/rec/internal/core.hpp"\n', "", "", FAMILY),
    ("modules sharing a folder: the framework does not reach up to a package", "libs/rec/vnt/rec/internal/queue.cpp",
     '#include "vnt/rec/internal/face/tracker.hpp"\n', "",
     "libs/rec/vnt/rec/internal/queue.cpp:1: includes vnt/rec/internal/face/tracker.hpp, internal to module rec_face",
     FAMILY),
    ("modules sharing a folder: a user of the facade reaches the public headers below it", "libs/user/vnt/user/b.cpp",
     '#include "vnt/rec/interfaces/feature.hpp"\n', "", "", FAMILY),
    ("modules sharing a folder: their internals stay closed to a user of the facade", "libs/user/vnt/user/c.cpp",
     '#include "vnt/rec/internal/face/tracker.hpp"\n', "",
     "libs/user/vnt/user/c.cpp:1: includes vnt/rec/internal/face/tracker.hpp, internal to module rec_face", FAMILY),
    ("modules sharing a folder: a package not declared", "libs/rec/vnt/rec/interfaces/d.hpp",
     '#include "vnt/rec/rec.hpp"\n', "",
     "libs/rec/vnt/rec/interfaces/d.hpp:1: includes vnt/rec/rec.hpp, but module rec_core does not declare rec (DEPENDS)",
     FAMILY),
    ("modules sharing a folder: the folder's tests reach every module of it", "libs/rec/tests/tracker_test.cpp",
     '#include "vnt/rec/internal/face/tracker.hpp"\n#include "vnt/utils/export.hpp"\n', "", "", FAMILY),
    ("a module's tests beside what they test count as the module's", "app/effects/look/tests/engine/a_test.cpp",
     '#include "vnt/high/user.hpp"\n#include "vnt/low/record.hpp"\n', "", "",
     MANIFEST.replace("high libs/high low utils fit\n", "high libs/high low utils fit tests:app/effects/look/tests/engine\n")),
    ("a module's tests elsewhere keep to its rules", "app/effects/look/tests/engine/b_test.cpp",
     '#include "vnt/low/internal/detail.hpp"\n', "",
     "app/effects/look/tests/engine/b_test.cpp:1: includes vnt/low/internal/detail.hpp, internal to module low",
     MANIFEST.replace("high libs/high low utils fit\n", "high libs/high low utils fit tests:app/effects/look/tests/engine\n")),
    ("exception honoured", "app/platform/m.cpp", '#include "vnt/high/user.hpp"\n',
     "app/platform/* vnt/high/user.hpp  # the platform layer needs it\n", ""),
    ("exception for another file does not apply", "app/services/n.cpp", '#include "vnt/high/user.hpp"\n',
     "app/platform/* vnt/high/user.hpp  # the platform layer needs it\n",
     "app/services/n.cpp:1: includes vnt/high/user.hpp of module high: the application includes host headers "
     "only (arlume/host_headers.txt)\n"
     "scripts/include-exceptions.txt:1: exception 'app/platform/* vnt/high/user.hpp' matches nothing; remove it"),
    ("exception without a reason", "libs/high/vnt/high/o.cpp", '#include "vnt/low/record.hpp"\n',
     "libs/high/* vnt/low/*\n",
     "scripts/include-exceptions.txt:1: an exception is '<file glob> <include glob> # reason'"),
]


def run_checker(tree):
    return subprocess.run([sys.executable, CHECKER, "--root", tree, "--modules", os.path.join(tree, "modules.txt")],
                          capture_output=True, text=True)


def make_tree(tree, extra_file, extra_text, exceptions, manifest=MANIFEST):
    files = dict(FIXTURE)
    files[extra_file] = extra_text
    files["modules.txt"] = manifest
    files["arlume/host_headers.txt"] = HOST_HEADERS
    files["scripts/include-exceptions.txt"] = exceptions
    for name, text in files.items():
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class check_includes_cases(unittest.TestCase):
    def test_cases(self):
        for name, file, text, exceptions, expected, *manifest in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tree:
                make_tree(tree, file, text, exceptions, *manifest)
                result = run_checker(tree)
                self.assertEqual(result.stdout.strip(), expected.strip(), result.stderr)
                self.assertEqual(result.returncode, 1 if expected else 0)

    def test_missing_manifest_fails(self):
        with tempfile.TemporaryDirectory() as tree:
            make_tree(tree, "libs/low/vnt/low/a.cpp", "", "")
            os.remove(os.path.join(tree, "modules.txt"))
            result = run_checker(tree)
            self.assertEqual(result.returncode, 1)
            self.assertIn("no module manifest", result.stdout)


if __name__ == "__main__":
    unittest.main()
