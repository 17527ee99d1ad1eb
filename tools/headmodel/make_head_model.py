#!/usr/bin/env python3
"""Makes the engine's head model: a 3308-vertex face mesh of our own and its topology tables.

The model starts from the canonical face mesh (468 vertices, 898 triangles) of the Apache-2.0 npm
package @mediapipe/face_mesh, read from its geometry_pipeline_metadata_landmarks.binarypb. It is
warped onto the rest positions the action-unit estimator measures against, extended by a band out to
the template bounds, given every vertex the head-model tables name (eyelid and lip chains, eye rings,
brow triples, landmark vertices), filled with free vertices, triangulated anew (a constrained
Delaunay triangulation of the subject's left half, then mirrored) and numbered:

  vertices 0..1610 at x > 0, 1611..1696 on x = 0, 1697..3307 at x < 0; vertex 3307 - v mirrors v;
  free off-midline vertices by descending x, free midline vertices by ascending y.

Written (raw little-endian, headerless, in the formats of the head-model module's table list):

  resources/face_mesh/tex_coords.bin          u, v per vertex as u16 over 65535 (frontal projection)
  resources/face_mesh/triangles.bin           three u16 vertex indices per triangle, CCW from +z
  resources/face_mesh/region_colors.bin       RGBA per vertex (red skin, green mouth, blue eyes)
  resources/face_mesh/reference_vertices.bin  x, y, z per vertex as f32
  the beauty and lips warps and the lash tables (morph_data.py), the face fitting's model files in
  resources/MoMoFRX (basis_data.py), and the module's generated/*.inc: eye and lip blend rows, the
  prior precision's free elements and the pulse sampling vertices (fitting_data.py)
  tools/headmodel/MANIFEST.sha256             the sha256 of each file written

Inputs: the binarypb (--canonical, default the models cache of scripts/fetch-models),
tools/headmodel/settings.json, and the pinned tables as JSON (--pins: the output of the
head_model_pins program). Deterministic: float64 with one BLAS thread, outputs rounded to fixed grids.

  make_head_model.py --pins pins.json [--root <tree>] [--out <folder>] [--canonical <binarypb>]
  make_head_model.py --pins pins.json --check   regenerate into a temporary folder and compare; then
      fit the rigid template to the frontal stills' fixtures (tests/data/faces/) and move the eye
      and lip contours by 3 mm through their blend rows: any fold or poor fit fails the check
"""
import os

for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_name] = "1"

import argparse  # noqa: E402
import hashlib  # noqa: E402
import json  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
from collections import deque  # noqa: E402

import numpy as np  # noqa: E402
from matplotlib.path import Path  # noqa: E402
from scipy.interpolate import PchipInterpolator, RBFInterpolator  # noqa: E402
from scipy.spatial import Delaunay, cKDTree  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import basis_data  # noqa: E402
import fitting_data  # noqa: E402
import model_checks  # noqa: E402
import morph_data  # noqa: E402

V = 3308
MIRROR = V - 1
MID_FIRST, MID_LAST = 1611, 1696
HALF = MID_FIRST  # off-midline vertices per side
CANONICAL_NAME = "geometry_pipeline_metadata_landmarks.binarypb"
CANONICAL_SHA256 = "bdbcda96dfcb7da883da124aaa2c55dee49770d934f0fcc71747f8c21bdc75b4"
TOPOLOGY_FILES = ("face_mesh/tex_coords.bin", "face_mesh/triangles.bin", "face_mesh/region_colors.bin",
                  "face_mesh/reference_vertices.bin")


class Failure(Exception):
    pass


ELEMENT_TYPES = {}  # written file -> element type, for naming the largest difference


# ---------------------------------------------------------------------------------------------
# The canonical mesh: a GeometryPipelineMetadata message whose field 1 is the mesh (vertex buffer of
# x, y, z, u, v floats in field 3, triangle indices in field 4; both may be packed or not).


def _varint(data, i):
    value = shift = 0
    while True:
        if i >= len(data):
            raise Failure("canonical mesh: truncated varint")
        byte = data[i]
        i += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, i


def _fields(data):
    i, out = 0, []
    while i < len(data):
        key, i = _varint(data, i)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, i = _varint(data, i)
        elif wire == 1:
            value, i = data[i:i + 8], i + 8
        elif wire == 2:
            n, i = _varint(data, i)
            value, i = data[i:i + n], i + n
        elif wire == 5:
            value, i = data[i:i + 4], i + 4
        else:
            raise Failure(f"canonical mesh: wire type {wire}")
        out.append((number, wire, value))
    return out


def read_canonical(path):
    data = open(path, "rb").read()
    if hashlib.sha256(data).hexdigest() != CANONICAL_SHA256:
        raise Failure(f"{path}: sha256 differs from the pinned canonical mesh")
    meshes = [v for n, w, v in _fields(data) if n == 1 and w == 2]
    if len(meshes) != 1:
        raise Failure("canonical mesh: no mesh field")
    floats, indices = bytearray(), []
    for n, w, v in _fields(meshes[0]):
        if n == 3:
            floats += v  # wire 5: one float; wire 2: packed floats
        elif n == 4 and w == 0:
            indices.append(v)
        elif n == 4 and w == 2:
            i = 0
            while i < len(v):
                value, i = _varint(v, i)
                indices.append(value)
    vertices = np.frombuffer(bytes(floats), "<f4").astype(np.float64).reshape(-1, 5)
    triangles = np.array(indices, dtype=np.int64).reshape(-1, 3)
    if vertices.shape[0] != 468 or triangles.shape[0] != 898:
        raise Failure(f"canonical mesh: {vertices.shape[0]} vertices, {triangles.shape[0]} triangles")
    return vertices, triangles


# ---------------------------------------------------------------------------------------------
# Pinned tables: the head-model module's constants as head_model_pins prints them.


class Pins:
    def __init__(self, document):
        for member in ("counts", "tables", "pins"):
            if member not in document:
                raise Failure(f"the pins have no member {member}")
        self.tables = document["pins"]
        self.table_list = {t["resource"]: t for t in document["tables"]}
        self.counts = document["counts"]

    def __call__(self, name):
        for key in (name, "frx::" + name, "vnt::" + name):
            if key in self.tables:
                return self.tables[key]
        matches = [k for k in self.tables if k.rsplit("::", 1)[-1] == name]
        if len(matches) == 1:
            return self.tables[matches[0]]
        raise Failure(f"pinned table {name} is missing from the pins")


def segment_distance(p, a, b):
    t = np.clip(np.dot(p - a, b - a) / np.dot(b - a, b - a), 0.0, 1.0)
    return float(np.linalg.norm(p - (a + t * (b - a))))


def to_left(v):
    """The id of v's mirror image in the subject's left half (midline ids stay)."""
    return v if v <= MID_LAST else MIRROR - v


def is_mid(v):
    return MID_FIRST <= v <= MID_LAST


# ---------------------------------------------------------------------------------------------
# Geometry helpers.


def resample(points, count):
    """`count` points spread by arc length along the polyline `points` (ends kept)."""
    points = np.asarray(points, dtype=np.float64)
    seg = np.linalg.norm(np.diff(points, axis=0), axis=1)
    s = np.concatenate([[0.0], np.cumsum(seg)])
    t = np.linspace(0.0, s[-1], count)
    return np.stack([np.interp(t, s, points[:, k]) for k in range(points.shape[1])], axis=1)


def orient(a, b, c):
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])


def incircle(a, b, c, d):
    """> 0 when d lies inside the circumcircle of the CCW triangle a, b, c."""
    m = np.array([[a[0] - d[0], a[1] - d[1], (a[0] - d[0]) ** 2 + (a[1] - d[1]) ** 2],
                  [b[0] - d[0], b[1] - d[1], (b[0] - d[0]) ** 2 + (b[1] - d[1]) ** 2],
                  [c[0] - d[0], c[1] - d[1], (c[0] - d[0]) ** 2 + (c[1] - d[1]) ** 2]])
    return float(np.linalg.det(m))


class Triangulation:
    """Triangles over 2-D points with constrained edges, recovered by flips (Sloan) and kept
    Delaunay elsewhere by Lawson flips."""

    def __init__(self, points, triangles):
        self.p = points
        self.tris = {}
        self.edge = {}  # directed edge (u, v) -> triangle id holding it
        self.next_id = 0
        self.constrained = set()
        for t in triangles:
            a, b, c = (int(x) for x in t)
            if orient(points[a], points[b], points[c]) < 0:
                b, c = c, b
            self._add(a, b, c)

    def _add(self, a, b, c):
        tid = self.next_id
        self.next_id += 1
        self.tris[tid] = (a, b, c)
        for u, v in ((a, b), (b, c), (c, a)):
            self.edge[(u, v)] = tid
        return tid

    def _remove(self, tid):
        a, b, c = self.tris.pop(tid)
        for u, v in ((a, b), (b, c), (c, a)):
            del self.edge[(u, v)]

    def third(self, u, v):
        a, b, c = self.tris[self.edge[(u, v)]]
        return ({a, b, c} - {u, v}).pop()

    def has_edge(self, u, v):
        return (u, v) in self.edge or (v, u) in self.edge

    def convex(self, u, v):
        w, x = self.third(u, v), self.third(v, u)
        p = self.p
        return orient(p[w], p[u], p[x]) > 0 and orient(p[x], p[v], p[w]) > 0

    def flip(self, u, v):
        w, x = self.third(u, v), self.third(v, u)
        self._remove(self.edge[(u, v)])
        self._remove(self.edge[(v, u)])
        self._add(w, u, x)
        self._add(x, v, w)
        return w, x

    def interior(self, u, v):
        return (u, v) in self.edge and (v, u) in self.edge

    def crossing_edges(self, a, b):
        pa, pb = self.p[a], self.p[b]
        out = []
        for (u, v) in list(self.edge):
            if u > v or (v, u) not in self.edge:
                continue
            if a in (u, v) or b in (u, v):
                continue
            pu, pv = self.p[u], self.p[v]
            if (orient(pa, pb, pu) * orient(pa, pb, pv) < 0 and orient(pu, pv, pa) * orient(pu, pv, pb) < 0):
                out.append((u, v))
        return out

    def insert_constraint(self, a, b):
        key = (min(a, b), max(a, b))
        self.constrained.add(key)
        if self.has_edge(a, b):
            return
        pa, pb = self.p[a], self.p[b]
        queue = deque(self.crossing_edges(a, b))
        made = []
        guard = 0
        while queue:
            guard += 1
            if guard > 100000:
                raise Failure(f"cannot recover the edge {a}-{b}")
            u, v = queue.popleft()
            if not self.interior(u, v):
                continue
            if not self.convex(u, v):
                queue.append((u, v))
                continue
            w, x = self.flip(u, v)
            pw, px = self.p[w], self.p[x]
            if {w, x} != {a, b} and (orient(pa, pb, pw) * orient(pa, pb, px) < 0 and
                                     orient(pw, px, pa) * orient(pw, px, pb) < 0):
                queue.append((w, x))
            else:
                made.append((w, x))
        if not self.has_edge(a, b):
            raise Failure(f"cannot recover the edge {a}-{b}")
        self.lawson(made)

    def lawson(self, edges=None):
        stack = list(edges) if edges is not None else [(u, v) for (u, v) in self.edge if u < v]
        flips = 0
        while stack:
            u, v = stack.pop()
            if not self.interior(u, v) or (min(u, v), max(u, v)) in self.constrained:
                continue
            w, x = self.third(u, v), self.third(v, u)
            p = self.p
            if incircle(p[u], p[v], p[w], p[x]) > 1e-9 and self.convex(u, v):
                self.flip(u, v)
                flips += 1
                if flips > 2000000:
                    raise Failure("Delaunay flips do not settle")
                stack.extend([(w, u), (u, x), (x, v), (v, w)])
        return flips

    def triangles(self):
        return [self.tris[k] for k in sorted(self.tris)]


# ---------------------------------------------------------------------------------------------
# The model.


class Model:
    def __init__(self, canonical, pins, settings):
        self.cv, self.ct = canonical
        self.pins = pins
        self.s = settings
        self.pos = {}  # left-half id -> (x, y)
        self.z_pinned = {}

    # -- warp -------------------------------------------------------------------------------
    def warp_canonical(self):
        c = self.s["canonical"]
        sx, sy, sz = c["scale"]
        zmax = self.s["bounds"]["z"][1]
        v = self.cv
        base = np.stack([v[:, 0] * sx, v[:, 1] * sy, (v[:, 2] - v[c["nose_tip"], 2]) * sz + zmax], axis=1)
        # Anchors: the lip points and the chin at their rest positions, both sides.
        rest = self.mouth_rest()
        src, dst = [], []
        lip = {"lip_outer_upper": [762, 1114, 1379, 1649], "lip_outer_lower": [762, 1048, 1358, 1631],
               "lip_inner_upper": [792, 1313, 1642], "lip_inner_lower": [792, 1316, 1639]}
        for name, ids in lip.items():
            curve = c[name]
            picks = [curve[0], curve[2], curve[4], curve[5]] if len(ids) == 4 else [curve[0], curve[3], curve[5]]
            for k, vid in zip(picks, ids):
                src.append(k)
                dst.append(rest[vid])
        src.append(c["chin"])
        dst.append(self.jaw_rest()[1617])
        src, dst = np.array(src), np.array(dst)
        # The mirrored anchors keep the warp symmetric.
        mirror_src = [self._canonical_mirror(k) for k in src]
        a_src = np.concatenate([base[src, :2], base[mirror_src, :2]])
        a_dst = np.concatenate([dst, dst * [-1.0, 1.0]])
        offset = np.mean(a_dst - a_src, axis=0)
        offset[0] = 0.0
        moved = base[:, :2] + offset
        # Thin-plate spline on the remaining differences, pinned to zero on the upper face oval.
        keep = list(c["face_oval"][:9])
        keep += [self._canonical_mirror(k) for k in keep]
        k_src = np.concatenate([a_src + offset, moved[keep]])
        k_dst = np.concatenate([a_dst, moved[keep]])
        _, unique = np.unique(np.round(k_src, 6), axis=0, return_index=True)
        unique = np.sort(unique)
        tps = RBFInterpolator(k_src[unique], k_dst[unique] - k_src[unique], kernel="thin_plate_spline",
                              smoothing=0.0)
        warped = moved + tps(moved)
        self.w = np.concatenate([warped, base[:, 2:3]], axis=1)
        # Exact symmetry of the warped mesh: average each vertex with its mirror.
        mirror = np.array([self._canonical_mirror(k) for k in range(len(v))])
        sym = 0.5 * (self.w + self.w[mirror] * [-1.0, 1.0, 1.0])
        sym[mirror == np.arange(len(v)), 0] = 0.0
        self.w = sym

    def _canonical_mirror(self, k):
        if not hasattr(self, "_cmirror"):
            v = self.cv[:, :3]
            tree = cKDTree(v)
            _, idx = tree.query(v * [-1.0, 1.0, 1.0])
            self._cmirror = idx
        return int(self._cmirror[k])

    # -- rest positions ---------------------------------------------------------------------
    def _symmetric(self, ids, xy):
        """Left-half positions from values given for both sides: each pair averaged."""
        acc = {}
        for vid, (x, y) in zip(ids, xy):
            left = to_left(vid)
            sx = x if vid == left else -x
            if is_mid(vid):
                sx = 0.0
            acc.setdefault(left, []).append((sx, y))
        return {k: np.mean(np.array(v), axis=0) for k, v in acc.items()}

    def mouth_rest(self):
        r = self.pins("mouth_rest")
        ids = self.pins("mouth_points")
        return self._symmetric(ids, np.array(r).reshape(-1, 2))

    def jaw_rest(self):
        """The jaw sample's vertices at their rest values; the height of those whose sample holds
        only x comes from the settings."""
        top = {int(k): v for k, v in self.s["jaw_top_y"].items()}
        given = {}
        for (vid, axis), value in zip(self.pins("jaw_components"), self.pins("jaw_rest")):
            given.setdefault(vid, {})[axis] = value
        ids = list(given)
        xy = [(given[v]["x"], given[v].get("y", top.get(to_left(v)))) for v in ids]
        if any(y is None for _, y in xy):
            raise Failure("a jaw vertex has neither a rest height nor one in the settings")
        return self._symmetric(ids, xy)

    # -- pins -------------------------------------------------------------------------------
    def curve(self, name):
        return self.w[self.s["canonical"][name], :2]

    def place(self, vid, xy, z=None):
        left = to_left(vid)
        x, y = float(xy[0]), float(xy[1])
        if left != vid:
            x = -x
        if is_mid(left):
            x = 0.0
        self.pos[left] = np.array([x, y])
        if z is not None:
            self.z_pinned[left] = z

    def place_pins(self):
        P = self.pins
        for vid, xy in self.mouth_rest().items():
            self.place(vid, xy)
        for vid, xy in self.jaw_rest().items():
            self.place(vid, xy)
        # Lip chains: a spline through the rest points in chain order.
        for name in ("ext_mouth_up_verts", "ext_mouth_dn_verts", "int_mouth_up_verts", "int_mouth_dn_verts"):
            chain = P(name)
            t_known, xy_known = [], []
            for i, vid in enumerate(chain):
                if to_left(vid) in self.pos:
                    p = self.pos[to_left(vid)].copy()
                    if to_left(vid) != vid:
                        p[0] = -p[0]
                    t_known.append(i)
                    xy_known.append(p)
            xy_known = np.array(xy_known)
            spline = PchipInterpolator(np.array(t_known, dtype=float), xy_known, axis=0)
            for i, vid in enumerate(chain):
                if to_left(vid) not in self.pos:
                    self.place(vid, spline(float(i)))
            self.check_chain_monotone(chain)
        # Nose: the sample's rest heights; x from the canonical nostrils.
        nose = self._symmetric(P("nose_vertices"), [(0.0, y) for y in P("nose_rest")])
        nostril = self.s["canonical"]["nostril"]
        lm = P("landmark_vertices")
        for vid, (_, y) in nose.items():
            if is_mid(vid):
                self.place(vid, (0.0, y))
            else:
                k = nostril[0] if vid == to_left(lm[35]) else nostril[1]
                self.place(vid, (self.w[k, 0], y))
        # Nose bridge on the midline: landmarks 27 to 30.
        for li, k in zip((27, 28, 29, 30), self.s["canonical"]["nose_bridge"]):
            self.place(lm[li], (0.0, self.w[k, 1]))
        self.place_eyes()
        self.place_brows()
        # The first vertices and the ends of the midline.
        for i, (x, y, z) in enumerate(self.s["first_vertices"]):
            self.place(i, (x, y), z)
        by = self.s["bounds"]["y"]
        self.place(MID_FIRST, (0.0, by[0]))
        self.place(MID_LAST, (0.0, by[1]))
        missing = sorted({to_left(v) for v in lm} - set(self.pos))
        if missing:
            raise Failure(f"landmark vertices without a position: {missing}")

    def check_chain_monotone(self, chain):
        xs = []
        for vid in chain:
            p = self.pos[to_left(vid)]
            xs.append(p[0] if to_left(vid) == vid else -p[0])
        d = np.diff(xs)
        if not (np.all(d < 0) or np.all(d > 0)):
            raise Failure(f"lip chain {chain[0]}..{chain[-1]} is not monotone in x")

    def place_eyes(self):
        P = self.pins
        up_r, dn_r = P("r_eye_up_verts"), P("r_eye_dn_verts")
        up = [to_left(v) for v in up_r]  # outer corner to inner corner
        dn = [to_left(v) for v in dn_r]  # inner corner to outer corner
        upper = resample(self.curve("eye_upper"), len(up))
        lower = resample(self.curve("eye_lower"), len(dn))[::-1]
        pts = {}
        for vid, p in zip(up, upper):
            pts[vid] = p.copy()
        for vid, p in zip(dn, lower):
            pts.setdefault(vid, p.copy())
        outer, inner = pts[up[0]], pts[up[-1]]

        def line_y(x):
            return outer[1] + (inner[1] - outer[1]) * (x - outer[0]) / (inner[0] - outer[0])

        o_ids = [to_left(v) for v in P("eye_openness_left")]
        signs = [1, 1, -1, -1]
        base = sum(s * line_y(pts[v][0]) for s, v in zip(signs, o_ids))
        lift = sum(s * (pts[v][1] - line_y(pts[v][0])) for s, v in zip(signs, o_ids))
        k = (self.s["eye_openness_target"] - base) / lift
        for vid, p in pts.items():
            p[1] = line_y(p[0]) + k * (p[1] - line_y(p[0]))
            self.place(vid, p)
        self.eye_up, self.eye_dn = up, dn
        # The outline's point beside the outer corner.
        outline = [to_left(v) for v in P("eye_outline_left")]
        for vid in outline:
            if vid not in self.pos:
                corner = self.pos[up[0]]
                self.place(vid, 0.5 * corner + 0.25 * (self.pos[up[1]] + self.pos[dn[-2]]))
        # Rings: each vertex at its source plus the table's offset, mirrored onto the left eye.
        verts, sources, offsets = P("eye_ring_verts"), P("eye_ring_sources"), P("eye_ring_offsets")
        for v, s, (ox, oy) in zip(verts, sources, offsets):
            src = self.pos[to_left(s)]
            self.place(to_left(v), (src[0] - ox, src[1] + oy))

    def place_brows(self):
        P = self.pins
        upper = self.curve("brow_upper")
        lower = self.curve("brow_lower")
        tip = 0.5 * (upper[0] + lower[0])
        # The brow's outer end reaches past the canonical mesh's last brow vertex, as the tail of a
        # brow drawn on a photograph does.
        out = tip - 0.5 * (upper[1] + lower[1])
        tip = tip + self.s["brow_outer_extension"] * out / np.linalg.norm(out)
        upper = resample(np.vstack([tip, upper[1:]]), 11)
        lower = resample(np.vstack([tip, lower[1:]]), 11)
        rows = []
        for tris, weights, targets in ((P("r_brow_up_tris"), P("brow_up_weights"), upper),
                                       (P("r_brow_dn_tris"), P("brow_dn_weights"), lower)):
            for i in range(11):
                rows.append(([to_left(v) for v in tris[3 * i:3 * i + 3]], weights[3 * i:3 * i + 3], targets[i]))
        brow_lm = [to_left(v) for v in P("brow_vertices_right")]  # outer to inner
        middle = resample(0.5 * (upper + lower), 5)
        ids = sorted({v for r in rows for v in r[0]} | set(brow_lm))
        index = {v: i for i, v in enumerate(ids)}
        prior = np.zeros((len(ids), 2))
        count = np.zeros(len(ids))
        for tri, _, target in rows:
            for v in tri:
                prior[index[v]] += target
                count[index[v]] += 1
        for v, p in zip(brow_lm, middle):
            if count[index[v]] == 0:
                prior[index[v]] = p
                count[index[v]] = 1
        prior /= count[:, None]
        for v in ids:
            angle = 2.0 * np.pi * (v % 7) / 7.0
            prior[index[v]] += 0.9 * np.array([np.cos(angle), np.sin(angle)])
        n = len(ids)
        heavy, light = 30.0, 1.0
        a_rows, b_rows = [], []
        for tri, w, target in rows:
            row = np.zeros(n)
            for v, wt in zip(tri, w):
                row[index[v]] += wt
            a_rows.append(heavy * row)
            b_rows.append(heavy * np.asarray(target))
        for v in ids:
            row = np.zeros(n)
            row[index[v]] = light
            a_rows.append(row)
            b_rows.append(light * prior[index[v]])
        solution, *_ = np.linalg.lstsq(np.array(a_rows), np.array(b_rows), rcond=None)
        for v in ids:
            if v not in self.pos:
                self.place(v, solution[index[v]])
        self.brow_curves = (upper, lower)
        curves = [upper] * 11 + [lower] * 11
        for (tri, w, _), curve in zip(rows, curves):
            point = sum(wt * self.pos[v] for v, wt in zip(tri, w))
            distance = min(segment_distance(point, a, b) for a, b in zip(curve[:-1], curve[1:]))
            if distance > 0.5:
                raise Failure(f"the brow point of {tri} lies {distance:.2f} mm off its brow curve")

    # -- outline, midline, free vertices ----------------------------------------------------
    def outline(self):
        o = self.s["outline"]
        ctrl = [list(p) for p in o["points"]]
        for x, y, z in self.s["first_vertices"]:
            ctrl.append([x, y, z])
        # Order along the outline: top to bottom on the side, by angle about the face centre.
        ctrl = np.array(ctrl, dtype=np.float64)
        angle = np.arctan2(ctrl[:, 0], ctrl[:, 1] - 1.0)
        ctrl = ctrl[np.argsort(angle, kind="stable")]
        s = np.concatenate([[0.0], np.cumsum(np.linalg.norm(np.diff(ctrl[:, :2], axis=0), axis=1))])
        curve = PchipInterpolator(s, ctrl, axis=0)
        fixed = {}
        for i, (x, y, z) in enumerate(self.s["first_vertices"]):
            fixed[i] = s[int(np.argmin(np.linalg.norm(ctrl[:, :2] - [x, y], axis=1)))]
        free = o["free_points"]
        top, bottom = s[0], s[-1]
        first = min(fixed.values())
        last = max(fixed.values())
        upper_len, lower_len = first - top, bottom - last
        n_upper = int(round(free * upper_len / (upper_len + lower_len)))
        n_lower = free - n_upper
        params = list(np.linspace(top, first, n_upper + 2)[1:-1])
        params += list(np.linspace(last, bottom, n_lower + 2)[1:-1])
        self.boundary_curve = curve
        self.boundary_params = (s, ctrl)
        points = curve(np.array(params))
        return points, fixed

    def build_half(self):
        self.warp_canonical()
        self.place_pins()
        # Midline: pinned heights (and those the settings give), the free ids between them evenly.
        for v, y in self.s["midline_heights"].items():
            if int(v) not in self.pos:
                self.place(int(v), (0.0, y))
        known = sorted((v, self.pos[v][1]) for v in self.pos if is_mid(v))
        ids = [v for v, _ in known]
        ys = [y for _, y in known]
        if any(b <= a for a, b in zip(ys, ys[1:])):
            raise Failure(f"midline pins are not ascending in y: {known}")
        for v in range(MID_FIRST, MID_LAST + 1):
            if v not in self.pos:
                self.place(v, (0.0, float(np.interp(v, ids, ys))))
        # Outline.
        boundary_free, _ = self.outline()
        boundary_free = boundary_free[:, :2]
        # Candidates for the free vertices.
        fixed_pts = np.array([self.pos[v] for v in sorted(self.pos)])
        domain = self.domain_path(boundary_free)
        cand, h = self.candidates(domain)
        free_count = HALF - sum(1 for v in self.pos if v < MID_FIRST) - len(boundary_free)
        if free_count <= 0 or free_count > len(cand):
            raise Failure(f"cannot place {free_count} free vertices from {len(cand)} candidates")
        chosen = farthest_points(cand, h, np.vstack([fixed_pts, boundary_free]), free_count)
        free = np.vstack([boundary_free, cand[chosen]])
        free_ids = [v for v in range(HALF) if v not in self.pos]
        order = np.lexsort((free[:, 1], -free[:, 0]))
        on_boundary = set()
        for slot, k in zip(free_ids, order):
            self.pos[slot] = free[k]
            if k < len(boundary_free):
                on_boundary.add(slot)
        # The outline from the top of the forehead to the chin.
        side = sorted(list(on_boundary) + [0, 1, 2], key=lambda v: self.outline_param(self.pos[v]))
        self.boundary_chain = [MID_LAST] + side + [MID_FIRST]

    def outline_param(self, p):
        return float(np.arctan2(p[0], p[1] - 1.0))

    def domain_path(self, boundary_free):
        pts = [self.pos[v] for v in (0, 1, 2)] + list(boundary_free)
        pts.sort(key=self.outline_param)
        poly = [self.pos[MID_LAST]] + pts + [self.pos[MID_FIRST]]
        return Path(np.array(poly))

    def candidates(self, domain):
        level = self.s["spacing"]["subdivision"]
        w = self.w[:, :2]
        lengths = np.zeros(len(w))
        counts = np.zeros(len(w))
        for t in self.ct:
            for a, b in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0])):
                d = np.linalg.norm(w[a] - w[b])
                lengths[[a, b]] += d
                counts[[a, b]] += 1
        local = lengths / np.maximum(counts, 1)
        pts = []
        bary = [(i, j, level - i - j) for i in range(level + 1) for j in range(level + 1 - i)]
        bary = np.array(bary, dtype=np.float64) / level
        for t in self.ct:
            pts.append(bary @ w[t])
        # The band between the canonical face oval and the outline.
        oval_ids = self.s["canonical"]["face_oval"]
        oval = resample(w[oval_ids], 120)
        s, ctrl = self.boundary_params
        outer = self.boundary_curve(np.linspace(s[0], s[-1], 120))[:, :2]
        rows = self.s["spacing"]["band_rows"]
        for r in range(1, rows + 1):
            f = r / (rows + 1)
            pts.append(oval * (1 - f) + outer * f)
        pts.append(outer * 0.985 + oval * 0.015)
        cand = np.vstack(pts)
        cand = np.unique(np.round(cand, 4), axis=0)
        tree = cKDTree(w)
        _, nearest = tree.query(cand)
        h = local[nearest]
        # Coarser spacing in the band beyond the canonical oval.
        inside_oval = Path(np.vstack([w[oval_ids], w[[self._canonical_mirror(k) for k in oval_ids[::-1]]]]))
        h = np.where(inside_oval.contains_points(cand), h, np.maximum(h, 6.0))
        keep = (cand[:, 0] > 0.35 * h) & domain.contains_points(cand)
        # Away from the outline.
        btree = cKDTree(np.array(domain.vertices))
        dist, _ = btree.query(cand)
        keep &= dist > 0.4 * h
        order = np.lexsort((cand[:, 1], cand[:, 0]))
        cand, h, keep = cand[order], h[order], keep[order]
        return cand[keep], h[keep]

    # -- triangulation ----------------------------------------------------------------------
    def triangulate_half(self):
        ids = list(range(HALF)) + list(range(MID_FIRST, MID_LAST + 1))
        xy = np.array([self.pos[v] for v in ids])
        local = {v: i for i, v in enumerate(ids)}
        by = self.s["bounds"]["y"]
        bulged = xy.copy()
        mid = np.array([is_mid(v) for v in ids])
        t = (xy[mid, 1] - by[0]) / (by[1] - by[0])
        bulged[mid, 0] = -0.5 * np.sin(np.pi * t)
        tri = Delaunay(bulged, qhull_options="Qbb Qc Qz Q12 Qt")
        if len(tri.coplanar):
            raise Failure("points dropped by the Delaunay triangulation")
        mesh = Triangulation(bulged, tri.simplices)
        constraints = []
        chain = [local[v] for v in self.boundary_chain]
        constraints += list(zip(chain, chain[1:]))
        midline = [local[v] for v in range(MID_FIRST, MID_LAST + 1)]
        constraints += list(zip(midline, midline[1:]))
        P = self.pins
        for name in ("l_eye_up_verts", "l_eye_dn_verts"):
            c = [local[to_left(v)] for v in P(name)]
            constraints += list(zip(c, c[1:]))
        for name in ("ext_mouth_up_verts", "ext_mouth_dn_verts", "int_mouth_up_verts", "int_mouth_dn_verts"):
            c = P(name)
            for a, b in zip(c, c[1:]):
                if (a < MID_FIRST or is_mid(a)) and (b < MID_FIRST or is_mid(b)):
                    constraints.append((local[a], local[b]))
        for a, b in constraints:
            mesh.insert_constraint(a, b)
        # Drop the triangles outside the half.
        poly = Path(bulged[chain + midline[::-1][1:]])
        for tid in list(mesh.tris):
            a, b, c = mesh.tris[tid]
            centroid = (bulged[a] + bulged[b] + bulged[c]) / 3.0
            if not poly.contains_point(centroid):
                mesh._remove(tid)
        # Back onto the midline, then Delaunay again where nothing constrains.
        mesh.p = xy
        mesh.lawson()
        tris = np.array(mesh.triangles())
        for a, b, c in tris:
            if orient(xy[a], xy[b], xy[c]) <= 1e-9:
                raise Failure(f"degenerate or flipped triangle {ids[a]}, {ids[b]}, {ids[c]}")
        return np.array(ids)[tris]

    # -- heights ----------------------------------------------------------------------------
    def heights(self, xy):
        s, ctrl = self.boundary_params
        outer = self.boundary_curve(np.linspace(s[0], s[-1], 60))
        outer_m = outer * [-1.0, 1.0, 1.0]
        known = np.vstack([self.w, outer, outer_m])
        known = np.unique(np.round(known, 6), axis=0)
        rbf = RBFInterpolator(known[:, :2], known[:, 2], kernel="thin_plate_spline", smoothing=2.0)
        return rbf(xy)

    # -- regions ----------------------------------------------------------------------------
    def region_colors(self, xyz):
        P = self.pins
        colors = np.tile(np.array([255, 0, 0, 255], dtype=np.uint8), (V, 1))
        xy = xyz[:, :2]

        def chain_xy(name):
            return np.array([xy[v] for v in P(name)])

        inner = Path(np.vstack([chain_xy("int_mouth_up_verts"), chain_xy("int_mouth_dn_verts")[1:]]))
        outer = Path(np.vstack([chain_xy("ext_mouth_up_verts"), chain_xy("ext_mouth_dn_verts")[1:]]))
        eyes = [Path(np.vstack([chain_xy(side + "_eye_up_verts"), chain_xy(side + "_eye_dn_verts")[1:]]))
                for side in ("l", "r")]
        upper, lower = self.brow_curves
        margin = self.s["regions"]["brow_margin"]
        brow = np.vstack([upper, lower[::-1]])
        brows = [Path(brow), Path(brow * [-1.0, 1.0])]
        w = self.w[:, :2]
        oval_ids = self.s["canonical"]["face_oval"]
        oval = Path(np.vstack([w[oval_ids], w[[self.canonical_mirror(k) for k in oval_ids[::-1]]]]))
        nostrils = []
        lm = P("landmark_vertices")
        for a, b in ((lm[31], lm[32]), (lm[34], lm[35])):
            centre = 0.5 * (xy[a] + xy[b]) + [0.0, 2.0]
            nostrils.append(centre)
        r_n = self.s["regions"]["nostril_radius"]
        black = np.array([0, 0, 0, 255], dtype=np.uint8)
        lips_ring = outer.contains_points(xy, radius=1e-6) | outer.contains_points(xy, radius=-1e-6)
        for v in range(V):
            p = xy[v]
            if not oval.contains_point(p):
                colors[v] = black
            elif any(b.contains_point(p, radius=margin) or b.contains_point(p, radius=-margin) for b in brows):
                colors[v] = black
            elif any(np.linalg.norm(p - c) < r_n for c in nostrils):
                colors[v] = black
        chains = set()
        for name in ("ext_mouth_up_verts", "ext_mouth_dn_verts", "int_mouth_up_verts", "int_mouth_dn_verts"):
            chains |= set(P(name))
        eye_chain = set(P("l_eye_up_verts")) | set(P("l_eye_dn_verts")) | set(P("r_eye_up_verts")) | set(
            P("r_eye_dn_verts"))
        for v in range(V):
            p = xy[v]
            if v in chains:
                colors[v] = black
            elif inner.contains_point(p):
                colors[v] = [0, 255, 0, 255]
            elif lips_ring[v]:
                colors[v] = black
            elif v not in eye_chain and any(e.contains_point(p) for e in eyes):
                colors[v] = [0, 0, 255, 255]
        colors[0] = black
        return colors

    def canonical_mirror(self, k):
        return self._canonical_mirror(k)

    # -- the whole model --------------------------------------------------------------------
    def build(self):
        self.build_half()
        half_tris = self.triangulate_half()
        xy = np.zeros((V, 2))
        for v in range(HALF):
            xy[v] = self.pos[v]
            xy[MIRROR - v] = self.pos[v] * [-1.0, 1.0]
        for v in range(MID_FIRST, MID_LAST + 1):
            xy[v] = [0.0, self.pos[v][1]]
        xy = np.round(xy, 4)
        xy[MIRROR - np.arange(HALF), 0] = -xy[np.arange(HALF), 0]
        z = self.heights(xy[:MID_LAST + 1])
        z = np.concatenate([z, z[:HALF][::-1]])
        for v, zv in self.z_pinned.items():
            z[v] = zv
            z[MIRROR - v] = zv
        zlo, zhi = self.s["bounds"]["z"]
        free = np.ones(V, dtype=bool)
        for v in self.z_pinned:
            free[v] = free[MIRROR - v] = False
        top = int(np.argmax(np.where(free, z, -np.inf)))
        scale = (zhi - zlo) / (z[top] - zlo)
        z = np.where(free, zlo + (z - zlo) * scale, z)
        z = np.where(free, np.clip(z, zlo + 0.05, zhi), z)
        z = np.round(z, 4)
        z[MIRROR - np.arange(HALF)] = z[np.arange(HALF)]
        xyz = np.concatenate([xy, z[:, None]], axis=1)
        mirrored = np.where(half_tris < MID_FIRST, MIRROR - half_tris, half_tris)[:, [0, 2, 1]]
        tris = np.vstack([half_tris, mirrored])
        self.xyz, self.tris = xyz, tris
        self.colors = self.region_colors(xyz)
        return xyz, tris, self.colors


def farthest_points(cand, h, fixed, count):
    """Indices of `count` candidates picked farthest first (distance over local spacing h)."""
    tree = cKDTree(fixed)
    dist, _ = tree.query(cand)
    score = dist / h
    chosen = []
    for _ in range(count):
        k = int(np.argmax(score))
        chosen.append(k)
        d = np.linalg.norm(cand - cand[k], axis=1) / h
        score = np.minimum(score, d)
        score[k] = -1.0
    return np.array(chosen)


# ---------------------------------------------------------------------------------------------
# Output.


def topology_bytes(xyz, tris, colors):
    u = np.round((0.5 + xyz[:, 0] / 161.0) * 65535.0)
    v = np.round((111.85 - xyz[:, 1]) / 221.25 * 65535.0)
    uv = np.clip(np.stack([u, v], axis=1), 0, 65535).astype("<u2")
    uv[0, 0] = 65535
    return {
        "face_mesh/tex_coords.bin": uv.tobytes(),
        "face_mesh/triangles.bin": tris.astype("<u2").tobytes(),
        "face_mesh/region_colors.bin": colors.astype(np.uint8).tobytes(),
        "face_mesh/reference_vertices.bin": xyz.astype("<f4").tobytes(),
    }


def write_outputs(files, out):
    for name, data in files.items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    manifest = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in sorted(files.items()))
    path = os.path.join(out, "tools", "headmodel", "MANIFEST.sha256")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(manifest)


def compare(files, root):
    """Text naming the first file of the tree that differs from `files`, or None."""
    manifest_path = os.path.join(root, "tools", "headmodel", "MANIFEST.sha256")
    listed = {}
    if os.path.exists(manifest_path):
        for line in open(manifest_path):
            digest, name = line.split()
            listed[name] = digest
    for name in sorted(set(listed) - set(files)):
        return f"{name}: listed in the manifest, not made by the generator"
    for name, data in sorted(files.items()):
        path = os.path.join(root, name)
        if not os.path.exists(path):
            return f"{name} is missing"
        have = open(path, "rb").read()
        if listed.get(name) != hashlib.sha256(data).hexdigest():
            return f"{name}: the manifest does not list what the generator makes"
        if have != data:
            return f"{name} differs: " + largest_difference(name, have, data)
    return None


def largest_difference(name, have, want):
    if name.endswith(".inc"):
        a, b = have.decode(errors="replace").splitlines(), want.decode().splitlines()
        for k, (x, y) in enumerate(zip(a, b)):
            if x != y:
                return f"line {k + 1}: {x!r} in the tree, {y!r} made"
        return f"{len(a)} lines in the tree, {len(b)} made"
    if len(have) != len(want):
        return f"{len(have)} bytes in the tree, {len(want)} made"
    kinds = {"u8": "<u1", "u16": "<u2", "i32": "<i4", "f32": "<f4", "f16": "<f2", "i16": "<i2"}
    if name.endswith(".fp16"):
        ELEMENT_TYPES.setdefault(name, "f16")
    elif name.endswith(".i16"):
        ELEMENT_TYPES.setdefault(name, "i16")
    kind = kinds.get(ELEMENT_TYPES.get(name, "u8"), "<u1")
    a = np.frombuffer(have, kind).astype(np.float64)
    b = np.frombuffer(want, kind).astype(np.float64)
    k = int(np.argmax(np.abs(a - b)))
    return f"largest difference {abs(a[k] - b[k])} at value {k}"


def default_canonical():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "glimmerly", "models", CANONICAL_NAME)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")))
    parser.add_argument("--out", help="write here instead of the tree")
    parser.add_argument("--pins", required=True, help="JSON of head_model_pins")
    parser.add_argument("--canonical", default=default_canonical())
    parser.add_argument("--settings", default=os.path.join(here, "settings.json"))
    parser.add_argument("--check", action="store_true", help="compare with the tree instead of writing")
    parser.add_argument("--review", help="also draw the review pictures into this folder")
    args = parser.parse_args(argv)
    try:
        settings = json.load(open(args.settings))
        pins = Pins(json.load(open(args.pins)))
        model = Model(read_canonical(args.canonical), pins, settings)
        xyz, tris, colors = model.build()
        tables = topology_bytes(xyz, tris, colors)
        beauty_files, beauty_result = morph_data.beauty_tables(xyz, pins, settings)
        lips_files, lips_result = morph_data.lips_tables(xyz, tris, pins, settings)
        lash_files = morph_data.lash_tables(settings)
        for part in (beauty_files, lips_files, lash_files):
            tables.update(part)
        if set(tables) != set(pins.table_list):
            raise Failure(f"the table list names {sorted(set(pins.table_list) ^ set(tables))} differently")
        for name, data in tables.items():
            if pins.table_list[name]["bytes"] != len(data):
                raise Failure(f"{name}: {len(data)} bytes, the table list says {pins.table_list[name]['bytes']}")
        files = {"resources/" + name: data for name, data in tables.items()}
        ELEMENT_TYPES.update({"resources/" + name: t["type"] for name, t in pins.table_list.items()})
        basis_output, basis = basis_data.basis_files(xyz, tris, pins, settings)
        files.update(basis_output)
        generated, _ = fitting_data.precision(pins, settings)
        files.update({name: text.encode() for name, text in generated.items()})
        generated, eye_rows = fitting_data.eye_blend(xyz, pins, settings)
        files.update({name: text.encode() for name, text in generated.items()})
        generated, lip_rows = fitting_data.lip_blend(xyz, pins, settings)
        files.update({name: text.encode() for name, text in generated.items()})
        generated, pulse_ids = fitting_data.pulse_vertices(xyz, colors, settings)
        files.update({name: text.encode() for name, text in generated.items()})
        if args.review:
            import review
            ef, ev = basis_data.edge_lists(xyz, tris, settings)
            review.draw(args.review, xyz, tris, colors, pins, beauty_result, lips_result, lash_files, eye_rows,
                        lip_rows, pulse_ids, basis, settings["basis"]["slots"], ef, ev)
            print(f"make_head_model: review pictures in {args.review}")
        if args.check:
            with tempfile.TemporaryDirectory() as tmp:
                write_outputs(files, tmp)
            problem = compare(files, args.root)
            if problem:
                print(f"make_head_model: {problem}", file=sys.stderr)
                return 1
            print("make_head_model: every file matches")
            overlays = os.path.join(args.review, "local") if args.review else None
            problems = model_checks.run(args.root, xyz, tris, pins, eye_rows, lip_rows, overlays)
            for p in problems:
                print(f"make_head_model: {p}", file=sys.stderr)
            return 1 if problems else 0
        write_outputs(files, args.out or args.root)
        return 0
    except (Failure, morph_data.Failure, fitting_data.Failure, basis_data.Failure, OSError, KeyError, ValueError) as e:
        print(f"make_head_model: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
