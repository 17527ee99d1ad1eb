#!/usr/bin/env python3
"""Derives the engine's "flow/" networks from the pinned public models.

  derive_models.py --models DIR --out DIR [NAME ...]   derives NAME (default: every recipe) from
                                                       the public files in DIR into OUT
  derive_models.py --models DIR --sums                 prints "sha256  NAME" for every recipe
                                                       (the content of derived.sha256)

Each public file must match its pinned sha256 before it is parsed. Each output is written
atomically, and only after the check that the recipe kept every public operator, tensor and
buffer. The same inputs give the same bytes. Needs Debian's python3-numpy, python3-flatbuffers and
flatc (flatbuffers-compiler).
"""

import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import graph_edit  # noqa: E402
import recipes  # noqa: E402

SCHEMA = os.path.join(HERE, "..", "..", "libs", "tflite", "schema", "tflite_subset.fbs")


def derive(name, models_dir, recipe_table=None, pins=None, schema=SCHEMA):
    """The derived file's bytes (a copy's are the pinned public file's)."""
    recipe_table = recipes.RECIPES if recipe_table is None else recipe_table
    pins = recipes.PUBLIC if pins is None else pins
    if recipe_table is recipes.RECIPES and name in recipes.COPIES:
        public_name = recipes.COPIES[name]
        return graph_edit.read_pinned(os.path.join(models_dir, public_name), pins.get(public_name))
    if name not in recipe_table:
        raise graph_edit.DeriveError(f"no recipe for {name}")
    public_name, recipe = recipe_table[name]
    fb = graph_edit.schema_classes(schema)
    data = graph_edit.read_pinned(os.path.join(models_dir, public_name), pins.get(public_name))
    public = graph_edit.parse(fb, data)
    graph = graph_edit.Graph(fb, graph_edit.parse(fb, data))
    recipe(graph)
    graph_edit.check_kept(name, public, graph)
    return graph_edit.to_bytes(fb, graph.model)


def write_atomically(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--models", required=True, help="folder of the public files")
    parser.add_argument("--out", help="folder of the derived files")
    parser.add_argument("--sums", action="store_true", help="print the derived files' sha256 instead")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args(argv)
    names = args.names or sorted(list(recipes.RECIPES) + list(recipes.COPIES))
    if not args.sums and not args.out:
        parser.error("--out or --sums is needed")
    try:
        for name in names:
            data = derive(name, args.models)
            if args.sums:
                print(f"{graph_edit.sha256_of(data)}  {name}")
            else:
                write_atomically(os.path.join(args.out, name), data)
    except (graph_edit.DeriveError, OSError, ValueError) as e:
        print(f"derive_models: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
