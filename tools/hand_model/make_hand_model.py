#!/usr/bin/env python3
"""Makes the engine's built-in hand: a left hand of our own, 1257 vertices and 2496 triangles.

The hand is authored here from a skeleton and a handful of shape settings (see PROVENANCE.md); it is no
scan and no copy of anyone's mesh. It is one surface, wound outwards, open only at the wrist along a
loop of 16 edges. Its surface is a palm tube (a wrist ring of 16 vertices, then rings of 30) whose top
ring splits into the base rings of the four fingers, and a hole on the palm's thenar side from which
the thumb grows. Fingers are tubes of 9-vertex rings, the thumb one of 12-vertex rings, each closed
by one vertex at its tip.

Every vertex id that the engine's tables pin keeps its place:

  - the bone groups of hand_model_tables.hpp: 3-vertex groups are every third vertex of the ring at
    a finger joint (their mean is the joint), the 5-vertex knuckle groups lie on the finger's base
    ring (neighbouring knuckles share the web vertex between them), the thumb's 24-vertex group is
    the two rings around its first joint, and the palm groups (13 to 24 vertices, overlapping) are
    patches of the palm whose means sit on the joints they stand for (placed by a local search);
  - the nail sets as 3 x 4 patches on the back of each fingertip (the last three rings), the nail
    axis pairs of hand_model.hpp along a nail column from its tip-side end back to the cuticle, and
    each tip group holding one nail vertex.

Skinning: along a finger a vertex follows the bone of its segment and blends into the next over a
band of half a finger radius around each joint; palm vertices blend the palm-side bones by distance.

Written: libs/recognizer/vnt/recognizer/internal/features/hands/hand_model_data.cpp.

  make_hand_model.py [--root <tree>]            write the data file
  make_hand_model.py --check [--root <tree>]    regenerate and compare byte for byte with the tree
  make_hand_model.py --review <png>             also draw the wireframe review picture (matplotlib)

Python 3 with numpy (Debian's python3-numpy); deterministic, float64, outputs rounded to 1e-6.
"""
import argparse
import math
import os
import re
import sys

try:
    import numpy as np
except ImportError:  # the check is skipped where Debian's numpy is missing
    print("make_hand_model.py: numpy missing, skipped")
    sys.exit(77)

HANDS = "libs/recognizer/vnt/recognizer/internal/features/hands"
DATA_FILE = HANDS + "/hand_model_data.cpp"
V_COUNT, F_COUNT, BONES = 1257, 2496, 20
WRIST_RING, PALM_RING, FINGER_RING, THUMB_RING = 16, 30, 9, 12
# The box every stored vertex lies in (model units).
BOX = np.array([[-0.794, -0.574], [-0.151, 0.0055], [1.085, 1.278]])


# ---------------------------------------------------------------------------------------------
# Pinned tables, read from the engine's headers (the only copy).
def read_pins(root):
    with open(os.path.join(root, HANDS, "hand_model_tables.hpp")) as f:
        tables = f.read()
    with open(os.path.join(root, HANDS, "hand_model.hpp")) as f:
        model = f.read()
    body = tables.split("hand_bone_vertex_groups{{", 1)[1].split("}};", 1)[0]
    body = re.sub(r"//[^\n]*", "", body)
    lists = [[int(v) for v in m.split(",") if v.strip()] for m in re.findall(r"\{([0-9,\s]+)\}", body)]
    if len(lists) != 2 * BONES:
        raise SystemExit("hand_model_tables.hpp: expected 40 bone groups, read %d" % len(lists))
    groups = [(lists[2 * b], lists[2 * b + 1]) for b in range(BONES)]
    body = tables.split("fingertip_vertex_sets{{", 1)[1].split("}};", 1)[0]
    nails = [[int(v) for v in m.split(",")] for m in re.findall(r"\{([0-9,\s]+)\}", body)]
    body = model.split("nail_axis_pairs{{", 1)[1].split("}};", 1)[0]
    axes = [(int(a), int(b)) for a, b in re.findall(r"\{\s*(\d+)\s*,\s*(\d+)\s*\}", body)]
    if len(nails) != 5 or any(len(n) != 12 for n in nails) or len(axes) != 5:
        raise SystemExit("hand_model tables: expected 5 nail sets of 12 and 5 axis pairs")
    return groups, nails, axes


# ---------------------------------------------------------------------------------------------
# The skeleton, in the authoring frame: x towards the thumb, y from the wrist to the fingers, z out
# of the back of the hand (a left hand, back up). Metres.
HAND_LENGTH = 0.172
# Segment lengths as fractions of the hand length (wrist crease to middle fingertip), thumb
# metacarpal first; rounded anthropometric proportions (PROVENANCE.md).
SEGMENTS = {
    "thumb": (0.251, 0.196, 0.158),
    "index": (0.265, 0.143, 0.097),
    "middle": (0.277, 0.170, 0.108),
    "ring": (0.259, 0.165, 0.107),
    "little": (0.206, 0.117, 0.093),
}
# Knuckle (x, y) in hand lengths, spread from the hand's axis (degrees, towards the thumb
# positive) and the flexion added at each joint (degrees, towards the palm).
KNUCKLES = {
    "index": (0.135, 0.455, 7.0),
    "middle": (0.025, 0.47, 1.0),
    "ring": (-0.08, 0.445, -6.0),
    "little": (-0.175, 0.40, -13.0),
}
FLEXION = (6.0, 12.0, 9.0)
THUMB_BASE = (0.105, 0.13, -0.045)  # first thumb joint, in hand lengths
THUMB_SPREAD = (50.0, 42.0, 36.0)  # per segment, degrees from the hand's axis towards the thumb
THUMB_FLEXION = (34.0, 40.0, 46.0)  # per segment, degrees towards the palm
# Half width and half thickness (hand lengths) of each finger at its knuckle; tips are 0.8 of it.
RADII = {
    "thumb": (0.064, 0.058),
    "index": (0.052, 0.047),
    "middle": (0.054, 0.048),
    "ring": (0.051, 0.046),
    "little": (0.044, 0.040),
}
TIP_TAPER = 0.8
FINGERS = ("index", "middle", "ring", "little")


def direction(spread_deg, flex_deg):
    s, f = math.radians(spread_deg), math.radians(flex_deg)
    return np.array([math.sin(s) * math.cos(f), math.cos(s) * math.cos(f), -math.sin(f)])


def skeleton():
    """The 21 authored joints (landmark order) and the palm-side points of the five metacarpals."""
    L = HAND_LENGTH
    joints = np.zeros((21, 3))
    joints[1] = np.array(THUMB_BASE) * L
    for k in range(3):
        joints[2 + k] = joints[1 + k] + SEGMENTS["thumb"][k] * L * direction(THUMB_SPREAD[k], THUMB_FLEXION[k])
    for f, name in enumerate(FINGERS):
        x, y, spread = KNUCKLES[name]
        base = 5 + 4 * f
        joints[base] = np.array([x * L, y * L, 0.0])
        flex = 0.0
        for k in range(3):
            flex += FLEXION[k]
            joints[base + 1 + k] = joints[base + k] + SEGMENTS[name][k] * L * direction(spread, flex)
    # Metacarpal bases: three tenths of the way from the wrist to each knuckle, a little towards the
    # back; the thumb's lies beyond the wrist so that 0.75 of it plus 0.25 of the first thumb joint
    # is the wrist.
    bases = [joints[0] + (joints[0] - joints[1]) / 3.0]
    for f in range(4):
        bases.append(0.3 * joints[5 + 4 * f] + np.array([0.0, 0.0, 0.004]))
    return joints, bases


# ---------------------------------------------------------------------------------------------
# Surface construction.
class Mesh:
    def __init__(self):
        self.points = []
        self.tris = []
        self.part = []  # per vertex: ("palm", ring, column) / ("finger", f, s, column) / ("tip", f)

    def add(self, p, part):
        self.points.append(np.asarray(p, dtype=float))
        self.part.append(part)
        return len(self.points) - 1


def frame(axis, back):
    axis = axis / np.linalg.norm(axis)
    back = back - axis * np.dot(axis, back)
    back /= np.linalg.norm(back)
    side = np.cross(back, axis)
    return axis, side, back


def orient(mesh, ring, centre, axis):
    """The ring turned to run counter-clockwise seen from +axis."""
    pts = np.array([mesh.points[i] for i in ring]) - centre
    area = sum(np.dot(np.cross(pts[i], pts[(i + 1) % len(pts)]), axis) for i in range(len(pts)))
    return list(ring) if area > 0 else list(reversed(ring))


def band(mesh, lower, upper, axis):
    """Triangles joining two rings (lists of vertex ids, any sizes) around a common axis."""
    cl = np.mean([mesh.points[i] for i in lower], axis=0)
    cu = np.mean([mesh.points[i] for i in upper], axis=0)
    lower = orient(mesh, lower, cl, axis)
    upper = orient(mesh, upper, cu, axis)
    # Start the upper ring at the vertex whose direction from its centre is nearest the lower's first.
    d0 = mesh.points[lower[0]] - cl
    d0 -= axis * np.dot(axis, d0)
    best = max(range(len(upper)), key=lambda j: np.dot(d0, (mesh.points[upper[j]] - cu)) /
               (np.linalg.norm(mesh.points[upper[j]] - cu) + 1e-12))
    upper = upper[best:] + upper[:best]
    na, nb = len(lower), len(upper)
    i = j = 0
    while i < na or j < nb:
        if j >= nb or (i < na and (i + 1) / na <= (j + 1) / nb):
            mesh.tris.append((lower[i % na], lower[(i + 1) % na], upper[j % nb]))
            i += 1
        else:
            mesh.tris.append((lower[i % na], upper[(j + 1) % nb], upper[j % nb]))
            j += 1


def fan(mesh, ring, tip, axis):
    c = np.mean([mesh.points[i] for i in ring], axis=0)
    ring = orient(mesh, ring, c, axis)
    for k in range(len(ring)):
        mesh.tris.append((ring[k], ring[(k + 1) % len(ring)], tip))


def superellipse(theta, cx, w, t, y, cz=0.0, power=3.0):
    c, s = math.cos(theta), math.sin(theta)
    x = cx - w * math.copysign(abs(c) ** (2.0 / power), c)
    z = cz + t * math.copysign(abs(s) ** (2.0 / power), s)
    return np.array([x, y, z])


def build(joints):
    L = HAND_LENGTH
    mesh = Mesh()
    back_up = np.array([0.0, 0.0, 1.0])
    roles = {}  # role name -> vertex id, for the pinned places

    # Finger base rings at the knuckles: 5 vertices on the back (both webs included) and 4 on the
    # front of each finger; neighbouring fingers share their web vertices. Back row B[0..16] from
    # the index side, front row F[0..12].
    delta = math.radians(22.0)
    bpos = [[] for _ in range(17)]
    fpos = [[] for _ in range(13)]
    for f, name in enumerate(FINGERS):
        k0 = joints[5 + 4 * f]
        axis, side, back = frame(joints[6 + 4 * f] - k0, back_up)
        a, b = (r * L for r in RADII[name])
        for k in range(5):
            th = (math.pi - delta) - (math.pi - 2 * delta) * k / 4
            bpos[4 * f + k].append(k0 + a * math.cos(th) * side + b * math.sin(th) * back)
        for j in range(4):
            th = math.pi + delta + (math.pi - 2 * delta) * j / 3
            fpos[3 * f + j].append(k0 + a * math.cos(th) * side + b * math.sin(th) * back)
    top_b = [np.mean(p, axis=0) for p in bpos]
    top_f = [np.mean(p, axis=0) for p in fpos]
    top = top_b + list(reversed(top_f))  # palm cycle order: B0..B16, F12..F0

    # Palm rings: wrist ring, then 10 rings of 30 whose shape goes from a rounded wrist section to
    # the knuckle line, then the top ring above.
    y_wrist = -0.12 * L
    wrist = []
    for k in range(WRIST_RING):
        th = math.pi - 2 * math.pi * (k + 0.5) / WRIST_RING
        wrist.append(mesh.add(superellipse(th, -0.01 * L, 0.15 * L, 0.085 * L, y_wrist), ("palm", -1, k)))
    palm_rings = 10
    rings = []
    hole_cols, hole_rows = (27, 28, 29), (2, 3, 4, 5, 6)
    top_y = np.array([p[1] for p in top])
    for r in range(palm_rings):
        u = (r + 1) / (palm_rings + 0.3)
        y = y_wrist + u * (0.40 * L - y_wrist)
        w = (0.155 + 0.095 * math.sin(min(1.0, u * 1.25) * math.pi / 2)) * L
        t = (0.088 - 0.02 * u) * L
        cx = (-0.01 + 0.005 * u) * L
        cz = -0.004 * L * math.sin(u * math.pi)
        alpha = max(0.0, (u - 0.55) / 0.45) ** 1.5 * 0.7
        ring = []
        for c in range(PALM_RING):
            if r in hole_rows[1:-1] and c == hole_cols[1]:
                ring.append(None)  # the thumb hole's inner vertices
                continue
            if c < 17:
                th = math.pi - math.pi * (c + 0.5) / 17
            else:
                th = -math.pi * (c - 17 + 0.5) / 13  # F12 .. F0
            p = superellipse(th, cx, w, t, y, cz)
            q = top[c].copy()
            q[1] = y + (top_y[c] - top_y.mean()) * u * 0.5
            p = (1 - alpha) * p + alpha * q
            ring.append(mesh.add(p, ("palm", r, c)))
        rings.append(ring)
    top_ids = [mesh.add(top[c], ("top", c)) for c in range(PALM_RING)]
    rings.append(top_ids)
    palm_axis = np.array([0.0, 1.0, 0.0])

    band(mesh, wrist, rings[0], palm_axis)
    for r in range(len(rings) - 1):
        lo, up = rings[r], rings[r + 1]
        for c in range(PALM_RING):
            c2 = (c + 1) % PALM_RING
            if r in hole_rows[:-1] and c in hole_cols[:-1]:
                continue  # the thumb hole
            a, b2, cc, d = lo[c], lo[c2], up[c2], up[c]
            mesh.tris.append((a, b2, cc))
            mesh.tris.append((a, cc, d))

    # Fingers.
    top_index = {("B", c): top_ids[c] for c in range(17)}
    top_index.update({("F", c): top_ids[PALM_RING - 1 - c] for c in range(13)})
    finger_rings = {}
    ring_counts = finger_ring_counts(joints)
    for f, name in enumerate(FINGERS):
        base = [top_index[("B", 4 * f + k)] for k in range(5)] + [top_index[("F", 3 * f + 3 - j)] for j in range(4)]
        roles[("knuckle", f)] = ([top_index[("B", 4 * f)], top_index[("B", 4 * f + 4)], top_index[("B", 4 * f + 2)],
                                  top_index[("F", 3 * f + 1)], top_index[("F", 3 * f + 2)]])
        finger_rings[f] = tube(mesh, joints, [5 + 4 * f + k for k in range(4)], RADII[name], FINGER_RING,
                               ring_counts[f], base, ("finger", f), back_up, roles, f)

    # Thumb: rings of 12 from the hole on the palm's thenar side.
    hole = ([rings[hole_rows[0]][c] for c in hole_cols] + [rings[r][hole_cols[-1]] for r in hole_rows[1:-1]] +
            [rings[hole_rows[-1]][c] for c in reversed(hole_cols)] + [rings[r][hole_cols[0]] for r in reversed(hole_rows[1:-1])])
    thumb_back = np.array([0.55, -0.25, 0.8])
    tube(mesh, joints, [1, 2, 3, 4], RADII["thumb"], THUMB_RING, None, hole, ("thumb", 0), thumb_back, roles, None)
    return mesh, roles, rings, wrist


def finger_ring_counts(joints):
    """Rings per finger so that the whole mesh has exactly V_COUNT vertices."""
    palm = WRIST_RING + 11 * PALM_RING - 3
    thumb = THUMB_RING * 15 + 1
    left = V_COUNT - palm - thumb - 4
    if left % FINGER_RING:
        raise SystemExit("vertex budget does not divide into finger rings")
    total = left // FINGER_RING
    lengths = [sum(SEGMENTS[n]) for n in FINGERS]
    raw = [total * length / sum(lengths) for length in lengths]
    counts = [int(math.floor(r)) for r in raw]
    for i in sorted(range(4), key=lambda i: counts[i] - raw[i])[: total - sum(counts)]:
        counts[i] += 1
    return counts


def tube(mesh, joints, chain, radii, n, count, base, part, back_dir, roles, f):
    """A finger (or the thumb) along joints chain[0..3]; rings of n vertices; returns ring ids.

    Fingers start at their base ring on the palm's top; the thumb at the hole. The 3-vertex joint
    groups are ring vertices 0, n/3, 2n/3 of the ring at each joint; the last three rings carry the
    nail (columns 0..3, centred on the back)."""
    L = HAND_LENGTH
    p = [joints[j] for j in chain]
    seg = [np.linalg.norm(p[k + 1] - p[k]) for k in range(3)]
    dirs = [(p[k + 1] - p[k]) / seg[k] for k in range(3)]
    a0, b0 = radii[0] * L, radii[1] * L
    cap = 0.42 * b0 * TIP_TAPER
    thumb = part[0] == "thumb"
    if thumb:
        # 5 rings on the metacarpal (the last two around the first joint's pair), 4 on the next
        # segment up to the second joint, 6 on the tip segment.
        gap = 0.004
        s_list = [(0, seg[0] * t) for t in (0.42, 0.58, 0.74)] + [(0, seg[0] - gap), (1, gap)]
        s_list += [(1, seg[1] * t) for t in (0.3, 0.55, 0.8)] + [(1, seg[1])]
        s_list += [(2, (seg[2] - cap) * t) for t in (0.2, 0.38, 0.55, 0.7, 0.85, 1.0)]
        joint_rings = {8: "ip"}
    else:
        n3 = 5
        rest = count - n3
        n1 = max(3, int(round(rest * seg[0] / (seg[0] + seg[1]))))
        n2 = rest - n1
        s_list = [(0, seg[0] * (j + 1) / n1) for j in range(n1)]
        s_list += [(1, seg[1] * (j + 1) / n2) for j in range(n2)]
        s_list += [(2, (seg[2] - cap) * t) for t in (0.3, 0.55, 0.72, 0.86, 1.0)]
        joint_rings = {n1 - 1: "pip", n1 + n2 - 1: "dip"}
    step = 2 * math.pi / n
    ring_ids = []
    length_before = [0.0, seg[0], seg[0] + seg[1]]
    total = sum(seg)
    for idx, (k, s) in enumerate(s_list):
        at_joint = s >= seg[k] - 1e-12
        if at_joint and k < 2:
            axis = dirs[k] + dirs[k + 1]
        elif s <= 1e-12 and k > 0:
            axis = dirs[k - 1] + dirs[k]
        else:
            axis = dirs[k]
        if thumb and idx in (3, 4):
            axis = dirs[0] + dirs[1]  # the pair around the first joint shares one frame
        axis, side, back = frame(axis, back_dir)
        centre = p[k] + dirs[k] * s
        if thumb and idx in (3, 4):
            centre = p[1] + axis * (gap if idx == 4 else -gap)
        arc = length_before[k] + s
        taper = 1.0 - (1.0 - TIP_TAPER) * arc / total
        a, b = a0 * taper, b0 * taper
        if k == 2 and s > (seg[2] - cap) * 0.6:  # round off towards the tip
            q = (s - (seg[2] - cap) * 0.6) / ((seg[2] - cap) * 0.4)
            shrink = 1.0 - 0.22 * q * q
            a, b = a * shrink, b * shrink
        ring = []
        for c in range(n):
            th = math.pi / 2 - step * 1.5 + step * c
            ring.append(mesh.add(centre + a * math.cos(th) * side + b * math.sin(th) * back,
                                 part + (arc, c, idx)))
        ring_ids.append(ring)
        if idx in joint_rings:
            roles[(joint_rings[idx], part[1] if not thumb else "thumb")] = [ring[0], ring[n // 3], ring[2 * n // 3]]
    if thumb:
        roles[("mcp", "thumb")] = ring_ids[3] + ring_ids[4]
    tip = mesh.add(p[3], part + (total, -1, len(s_list)))
    key = part[1] if not thumb else "thumb"
    nail = ring_ids[-3:]
    roles[("nail", key)] = [nail[r][c] for r in range(3) for c in range(4)]  # row-major, tip-side row last
    front = ring_ids[-1][int(n / 2 + 1.5)]  # the ring vertex nearest the front
    roles[("tip", key)] = [nail[2][2], tip, front]
    # Surface.
    first_axis = dirs[0]
    band(mesh, base, ring_ids[0], first_axis)
    for r in range(len(ring_ids) - 1):
        band(mesh, ring_ids[r], ring_ids[r + 1], dirs[s_list[r + 1][0]])
    fan(mesh, ring_ids[-1], tip, dirs[2])
    return ring_ids


# ---------------------------------------------------------------------------------------------
# Placing the pinned ids.
def assign_ids(mesh, roles, groups, nails, axes, joints, bases):
    """Maps every pinned id to a built vertex (dict id -> vertex)."""
    assign = {}

    def put(ids, verts):
        for i, v in zip(ids, verts):
            if i in assign and assign[i] != v:
                raise SystemExit("pinned id %d placed twice" % i)
            assign[i] = v

    names = ["thumb", 0, 1, 2, 3]
    for finger in range(5):
        key = names[finger]
        nail_ids = set(nails[finger])
        first, second = axes[finger]
        tip_group = groups[4 * finger + 3][1]
        tip_nail = [i for i in tip_group if i in nail_ids]
        if len(tip_nail) != 1 or first not in nail_ids or second not in nail_ids:
            raise SystemExit("finger %d: the tip group must hold one nail vertex, the axis pair two" % finger)
        patch = roles[("nail", key)]  # rows of 4, tip side last
        # The axis runs from the nail's tip-side row back to its cuticle row: on an upright hand in image
        # pixels (y down) it points along +y, where the nail frame's first turn (+Y onto the axis) is
        # far from its one undefined case.
        fixed = {patch[2 * 4 + 1]: first, patch[0 * 4 + 1]: second, patch[2 * 4 + 2]: tip_nail[0]}
        rest = sorted(nail_ids - set(fixed.values()))
        order = []
        for v in patch:
            order.append(fixed[v] if v in fixed else rest.pop(0))
        put(order, patch)
        others = [i for i in tip_group if i not in nail_ids]
        tip_roles = roles[("tip", key)]
        put(others, tip_roles[1:])
        joint_names = ["ip"] if finger == 0 else ["pip", "dip"]
        ends = [2] if finger == 0 else [1, 2]
        for jn, e in zip(joint_names, ends):
            put(groups[4 * finger + e][1], roles[(jn, key)])
    # Knuckles: ring of five, back row webs first (outer or shared), then back middle, front two.
    webs = {}
    for f in range(4):
        g = groups[4 * (f + 1)][1]
        shared_left = set(g) & set(groups[4 * f][1]) if f > 0 else set()
        shared_right = set(g) & set(groups[4 * (f + 2)][1]) if f < 3 else set()
        own = sorted(set(g) - shared_left - shared_right)
        left = sorted(shared_left)[0] if shared_left else own.pop(0)
        right = sorted(shared_right)[0] if shared_right else own.pop(0)
        webs[f] = (left, right)
        put([left, right] + own, roles[("knuckle", f)])
    # Thumb's first joint: the two rings; its members shared with the index finger's palm group
    # take the ring side facing the index finger.
    mcp = groups[1][1]
    ring_verts = roles[("mcp", "thumb")]
    shared = [i for i in mcp if i in set(groups[4][0])]
    target = bases[1]
    # Place shared ids symmetrically (one on each ring) so the group's mean stays at the joint.
    half = len(ring_verts) // 2
    chosen = []
    for k, i in enumerate(shared):
        ring_half = ring_verts[:half] if k % 2 == 0 else ring_verts[half:]
        chosen.append(min(ring_half, key=lambda v: np.linalg.norm(mesh.points[v] - target)))
    rest_ids = [i for i in mcp if i not in shared]
    rest_v = [v for v in ring_verts if v not in chosen]
    put(shared + rest_ids, chosen + rest_v)
    # Palm groups by local search.
    palm_groups = [groups[0][0], groups[0][1], groups[1][0], groups[4][0], groups[8][0], groups[12][0], groups[16][0]]
    targets = [bases[0], joints[1], joints[1], bases[1], bases[2], bases[3], bases[4]]
    free_ids = sorted({i for g in palm_groups for i in g} - set(assign))
    used = set(assign.values())
    candidates = [v for v, part in enumerate(mesh.part)
                  if v not in used and (part[0] == "palm" or (part[0] == "thumb" and part[4] <= 2))]
    place_palm(mesh, palm_groups, targets, free_ids, candidates, assign)
    return assign


def place_palm(mesh, groups, targets, free_ids, candidates, assign):
    pts = np.array(mesh.points)
    cand = np.array(candidates)
    cpos = pts[cand]
    groups_of = {i: [g for g, members in enumerate(groups) if i in members] for i in free_ids}
    sizes = np.array([len(g) for g in groups], dtype=float)
    tg = np.array(targets)
    locality = 0.15
    # Start: each id at the free candidate nearest the mean of its groups' targets.
    where = {}
    taken = set()
    for i in sorted(free_ids, key=lambda i: (-len(groups_of[i]), i)):
        want = tg[groups_of[i]].mean(axis=0)
        order = np.argsort(np.linalg.norm(cpos - want, axis=1), kind="stable")
        for c in order:
            if c not in taken:
                where[i] = int(c)
                taken.add(int(c))
                break
    fixed_sum = np.zeros((len(groups), 3))
    for g, members in enumerate(groups):
        for i in members:
            if i not in free_ids:
                fixed_sum[g] += pts[assign[i]]

    def sums():
        s = fixed_sum.copy()
        for i, c in where.items():
            for g in groups_of[i]:
                s[g] += cpos[c]
        return s

    def cost(s, where_):
        mean_term = np.sum((s / sizes[:, None] - tg) ** 2)
        loc = 0.0
        for i, c in where_.items():
            for g in groups_of[i]:
                loc += np.sum((cpos[c] - tg[g]) ** 2) / sizes[g]
        return mean_term + locality * loc

    s = sums()
    best = cost(s, where)
    occupant = {c: i for i, c in where.items()}
    for _sweep in range(12):
        improved = False
        for i in free_ids:
            gi = groups_of[i]
            ci = where[i]
            best_move = None
            for c in range(len(cand)):
                if c == ci:
                    continue
                j = occupant.get(c)
                delta_s = np.zeros_like(s)
                for g in gi:
                    delta_s[g] += cpos[c] - cpos[ci]
                if j is not None:
                    for g in groups_of[j]:
                        delta_s[g] += cpos[ci] - cpos[c]
                ns = s + delta_s
                mean_new = np.sum((ns / sizes[:, None] - tg) ** 2)
                mean_old = np.sum((s / sizes[:, None] - tg) ** 2)
                dl = sum((np.sum((cpos[c] - tg[g]) ** 2) - np.sum((cpos[ci] - tg[g]) ** 2)) / sizes[g] for g in gi)
                if j is not None:
                    dl += sum((np.sum((cpos[ci] - tg[g]) ** 2) - np.sum((cpos[c] - tg[g]) ** 2)) / sizes[g]
                              for g in groups_of[j])
                d = mean_new - mean_old + locality * dl
                if d < -1e-15 and (best_move is None or d < best_move[0]):
                    best_move = (d, c, j, ns)
            if best_move is not None:
                d, c, j, ns = best_move
                s = ns
                best += d
                del occupant[ci]
                if j is not None:
                    where[j] = ci
                    occupant[ci] = j
                where[i] = c
                occupant[c] = i
                improved = True
        if not improved:
            break
    for i, c in where.items():
        assign[i] = int(cand[c])


# ---------------------------------------------------------------------------------------------
# Skinning.
def smoothstep(x):
    x = min(1.0, max(0.0, x))
    return x * x * (3 - 2 * x)


def segment_distance(p, a, b):
    ab = b - a
    t = np.clip(np.dot(p - a, ab) / np.dot(ab, ab), 0.0, 1.0)
    return np.linalg.norm(p - (a + t * ab))


def skin(mesh, joints, bases):
    L = HAND_LENGTH
    weights = []
    palm_bones = [0, 1, 4, 8, 12, 16]
    palm_segments = {0: (bases[0], joints[1]), 1: (joints[1], joints[2])}
    for f in range(4):
        palm_segments[4 + 4 * f] = (bases[1 + f], joints[5 + 4 * f])
    sigma = 0.075 * L
    for v, part in enumerate(mesh.part):
        p = mesh.points[v]
        w = {}
        if part[0] in ("palm",):
            for b in palm_bones:
                d = segment_distance(p, *palm_segments[b])
                w[b] = math.exp(-(d / sigma) ** 2)
        elif part[0] == "top":
            # Knuckle line: the metacarpal and the first phalanx of the finger(s) it belongs to.
            c = part[1]
            row, col = ("B", c) if c < 17 else ("F", PALM_RING - 1 - c)
            per = 4 if row == "B" else 3
            fingers = [col // per] if col % per else [f for f in (col // per - 1, col // per) if 0 <= f < 4]
            for f in fingers:
                w[4 + 4 * f] = w.get(4 + 4 * f, 0.0) + 0.5 / len(fingers)
                w[5 + 4 * f] = w.get(5 + 4 * f, 0.0) + 0.5 / len(fingers)
        else:
            thumb = part[0] == "thumb"
            f = 0 if thumb else part[1] + 1
            chain = [1, 2, 3, 4] if thumb else [5 + 4 * (f - 1) + k for k in range(4)]
            seg = [np.linalg.norm(joints[chain[k + 1]] - joints[chain[k]]) for k in range(3)]
            arc = part[2]
            radius = RADII["thumb" if thumb else FINGERS[f - 1]][1] * L
            half_band = 0.5 * radius
            # Bones along the chain: 4f+1, 4f+2, 4f+3 (and the palm bone below the first joint).
            first = 4 * f
            edges = [0.0, seg[0], seg[0] + seg[1]]
            if thumb:
                # Bone 1 from the hole to the first joint, bone 0 blending in near the palm.
                t0 = smoothstep((arc - 0.3 * seg[0]) / (0.3 * seg[0]))
                share = [1.0 - t0, t0, 0.0, 0.0]
                bones = [0, 1, 2, 3]
                cuts = [(seg[0], 1, 2), (seg[0] + seg[1], 2, 3)]
            else:
                share = [0.0, 1.0, 0.0, 0.0]
                bones = [first, first + 1, first + 2, first + 3]
                t0 = smoothstep((arc + half_band) / (2 * half_band))
                share = [1.0 - t0, t0, 0.0, 0.0]
                cuts = [(edges[1], 1, 2), (edges[2], 2, 3)]
            for at, lo, hi in cuts:
                t = smoothstep((arc - at + half_band) / (2 * half_band))
                moved = share[lo] * t
                share[lo] -= moved
                share[hi] += moved
            for b, s_ in zip(bones, share):
                if s_ > 0:
                    w[b] = w.get(b, 0.0) + s_
        items = sorted((b, x) for b, x in w.items() if x > 0)
        top = max(x for _, x in items)
        items = [(b, x) for b, x in items if x >= 0.01 * top]
        items = sorted(items, key=lambda e: -e[1])[:6]
        total = sum(x for _, x in items)
        items = sorted((b, x / total) for b, x in items)
        # Round to 1e-6 and give the rounding remainder to the largest weight.
        rounded = [(b, round(x, 6)) for b, x in items]
        rest = round(1.0 - sum(x for _, x in rounded), 6)
        k = max(range(len(rounded)), key=lambda i: rounded[i][1])
        rounded[k] = (rounded[k][0], round(rounded[k][1] + rest, 6))
        rounded = [(b, x) for b, x in rounded if x > 0]
        weights.append(rounded)
    return weights


# ---------------------------------------------------------------------------------------------
# Checks on the finished surface.
def orient_consistently(tris):
    """Flips triangles so that every inner edge is crossed once each way (breadth first)."""
    from collections import deque

    tris = [list(t) for t in tris]
    edge_tris = {}
    for i, t in enumerate(tris):
        for k in range(3):
            e = tuple(sorted((t[k], t[(k + 1) % 3])))
            edge_tris.setdefault(e, []).append(i)
    seen = [False] * len(tris)
    for start in range(len(tris)):
        if seen[start]:
            continue
        seen[start] = True
        queue = deque([start])
        while queue:
            i = queue.popleft()
            t = tris[i]
            for k in range(3):
                a, b = t[k], t[(k + 1) % 3]
                for j in edge_tris[tuple(sorted((a, b)))]:
                    if j == i or seen[j]:
                        continue
                    u = tris[j]
                    same = any(u[m] == a and u[(m + 1) % 3] == b for m in range(3))
                    if same:
                        tris[j] = [u[0], u[2], u[1]]
                    seen[j] = True
                    queue.append(j)
    return tris


def surface_checks(points, tris, boundary_size):
    edges = {}
    for t in tris:
        for k in range(3):
            a, b = t[k], t[(k + 1) % 3]
            edges.setdefault((a, b), 0)
            edges[(a, b)] += 1
    if any(n > 1 for n in edges.values()):
        raise SystemExit("a directed edge is used twice: winding not consistent or not a surface")
    boundary = [(a, b) for (a, b) in edges if (b, a) not in edges]
    if len(boundary) != boundary_size:
        raise SystemExit("boundary has %d edges, expected %d" % (len(boundary), boundary_size))
    nxt = dict(boundary)
    if len(nxt) != boundary_size:
        raise SystemExit("boundary is not one loop")
    v, loop = boundary[0][0], 0
    while True:
        v = nxt[v]
        loop += 1
        if v == boundary[0][0]:
            break
    if loop != boundary_size:
        raise SystemExit("boundary is not one loop")
    # Signed volume with the wrist closed by a fan around the loop's centre.
    centre = np.mean([points[a] for a, _ in boundary], axis=0)
    vol = sum(np.dot(points[t[0]], np.cross(points[t[1]], points[t[2]])) for t in tris)
    vol += sum(np.dot(points[b], np.cross(points[a], centre)) for a, b in boundary)
    return vol / 6.0


# ---------------------------------------------------------------------------------------------
def world_turn():
    """The fixed turn that takes the authoring frame into the model box's (chosen once so that the
    hand fits with a margin)."""
    def rot(axis, deg):
        axis = np.asarray(axis, float) / np.linalg.norm(axis)
        th = math.radians(deg)
        k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
        return np.eye(3) + math.sin(th) * k + (1 - math.cos(th)) * k @ k

    return rot([0, 0, 1], 62.0) @ rot([1, 0, 0], -40.0)


def world_transform(points):
    """The authored hand turned and moved into the middle of the model box."""
    moved = points @ world_turn().T
    lo, hi = moved.min(axis=0), moved.max(axis=0)
    centre_box = BOX.mean(axis=1)
    return moved + (centre_box - (lo + hi) / 2)


def generate(root):
    groups, nails, axes = read_pins(root)
    joints, bases = skeleton()
    mesh, roles, rings, wrist = build(joints)
    if len(mesh.points) != V_COUNT:
        raise SystemExit("built %d vertices, expected %d" % (len(mesh.points), V_COUNT))
    tris = orient_consistently(mesh.tris)
    if len(tris) != F_COUNT:
        raise SystemExit("built %d triangles, expected %d" % (len(tris), F_COUNT))
    pts = np.array(mesh.points)
    vol = surface_checks(pts, tris, WRIST_RING)
    if vol < 0:
        tris = [[t[0], t[2], t[1]] for t in tris]
    assign = assign_ids(mesh, roles, groups, nails, axes, joints, bases)
    # Free ids go to the remaining vertices in build order.
    ids_of = [None] * V_COUNT
    for i, v in assign.items():
        ids_of[v] = i
    free = iter(sorted(set(range(V_COUNT)) - set(assign)))
    for v in range(V_COUNT):
        if ids_of[v] is None:
            ids_of[v] = next(free)
    order = np.argsort(ids_of)  # order[id] = built vertex
    weights = skin(mesh, joints, bases)
    world = world_transform(pts)
    vertices = np.round(world[order], 6)
    triangles = [[ids_of[a] for a in t] for t in tris]
    skinning = []
    for i in range(V_COUNT):
        for b, x in weights[order[i]]:
            skinning.append((i * BONES + b, x))
    if vertices[:, 0].min() < BOX[0, 0] or vertices[:, 0].max() > BOX[0, 1] or \
            vertices[:, 1].min() < BOX[1, 0] or vertices[:, 1].max() > BOX[1, 1] or \
            vertices[:, 2].min() < BOX[2, 0] or vertices[:, 2].max() > BOX[2, 1]:
        raise SystemExit("hand leaves the model box: %s .. %s" % (vertices.min(axis=0), vertices.max(axis=0)))
    check_final(vertices, triangles, skinning, groups, nails, axes)
    return vertices, triangles, skinning, groups, nails


def check_final(vertices, triangles, skinning, groups, nails, axes):
    vol = surface_checks(vertices, triangles, WRIST_RING)
    if vol <= 0:
        raise SystemExit("surface is not wound outwards")
    if max(max(t) for t in triangles) != V_COUNT - 1 or len({v for t in triangles for v in t}) != V_COUNT:
        raise SystemExit("every vertex must be used")
    per_vertex = {}
    per_bone = [0] * BONES
    for code, w in skinning:
        per_vertex.setdefault(code // BONES, []).append(w)
        per_bone[code % BONES] += 1
    if len(per_vertex) != V_COUNT or any(not 1 <= len(w) <= 6 or abs(sum(w) - 1) > 2e-6 for w in per_vertex.values()):
        raise SystemExit("skinning: every vertex needs 1 to 6 weights summing to 1")
    if min(per_bone) == 0:
        raise SystemExit("skinning: a bone carries no vertex")
    for f in range(5):
        inside = [t for t in triangles if all(v in set(nails[f]) for v in t)]
        if len(inside) < 6:
            raise SystemExit("nail %d has %d triangles" % (f, len(inside)))


def write_cpp(vertices, triangles, skinning):
    def f32(x):  # values are rounded to 1e-6: six decimals read back as the same float
        s = ("%.6f" % x).rstrip("0")
        return (s + "0" if s.endswith(".") else s) + "f"

    out = ["// generated by tools/hand_model; do not edit",
           "// clang-format off",
           '#include "vnt/recognizer/internal/features/hands/hand_model_data.hpp"',
           "",
           "namespace vnt::hand_model::data {",
           "",
           "namespace {",
           "",
           "constexpr float vertex_values[] = {"]
    for v in vertices:
        out.append("    %s, %s, %s," % tuple(f32(x) for x in v))
    out += ["};", "", "constexpr uint16_t triangle_values[] = {"]
    for t in triangles:
        out.append("    %d, %d, %d," % tuple(t))
    out += ["};", "", "constexpr uint16_t skinning_code_values[] = {"]
    for k in range(0, len(skinning), 12):
        out.append("    " + " ".join("%d," % c for c, _ in skinning[k:k + 12]))
    out += ["};", "", "constexpr float skinning_weight_values[] = {"]
    for k in range(0, len(skinning), 8):
        out.append("    " + " ".join("%s," % f32(w) for _, w in skinning[k:k + 8]))
    out += ["};", "", "} // namespace", "",
            "const std::span<const float> vertex_table{vertex_values};",
            "const std::span<const uint16_t> triangle_table{triangle_values};",
            "const std::span<const uint16_t> skinning_codes{skinning_code_values};",
            "const std::span<const float> skinning_weights{skinning_weight_values};",
            "", "} // namespace vnt::hand_model::data", "// clang-format on", ""]
    return "\n".join(out)


def review(path, vertices, triangles, groups, nails):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from mpl_toolkits.mplot3d.art3d import Line3DCollection

    # Drawn in the authoring frame (the stored mesh turned back): x towards the thumb, y along the
    # fingers, z out of the back of the hand.
    vertices = (vertices - vertices.mean(axis=0)) @ world_turn()
    views = [(90, -90, "back"), (0, 0, "side, from the thumb"), (25, -65, "turned")]
    fig = plt.figure(figsize=(15, 5.5), dpi=100)
    edges = set()
    for t in triangles:
        for k in range(3):
            edges.add(tuple(sorted((t[k], t[(k + 1) % 3]))))
    nail_v = set(v for n in nails for v in n)
    segs = [(vertices[a], vertices[b]) for a, b in sorted(edges)]
    colours = ["tab:red" if a in nail_v and b in nail_v else "0.45" for a, b in sorted(edges)]
    bones = [(vertices[g[0]].mean(axis=0), vertices[g[1]].mean(axis=0)) for g in groups]
    for k, (elev, azim, title) in enumerate(views):
        ax = fig.add_subplot(1, 3, k + 1, projection="3d")
        ax.add_collection3d(Line3DCollection(segs, colors=colours, linewidths=0.3))
        ax.add_collection3d(Line3DCollection(bones, colors="tab:blue", linewidths=2.0))
        lo, hi = vertices.min(axis=0), vertices.max(axis=0)
        c, r = (lo + hi) / 2, (hi - lo).max() / 2
        ax.set_xlim(c[0] - r, c[0] + r)
        ax.set_ylim(c[1] - r, c[1] + r)
        ax.set_zlim(c[2] - r, c[2] + r)
        ax.view_init(elev=elev, azim=azim)
        ax.set_title("built-in hand: " + title + " (nails red, bones blue)", fontsize=9)
        ax.set_xlabel("x")
        ax.set_ylabel("y")
        ax.set_zlabel("z")
    fig.tight_layout()
    fig.savefig(path, metadata={"Software": None})


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")))
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--review", metavar="PNG")
    args = ap.parse_args()
    vertices, triangles, skinning, groups, nails = generate(args.root)
    text = write_cpp(vertices, triangles, skinning)
    target = os.path.join(args.root, DATA_FILE)
    if args.check:
        with open(target) as f:
            if f.read() != text:
                print("%s differs from what tools/hand_model/make_hand_model.py makes; run it" % DATA_FILE)
                return 1
        print("hand model data up to date (%d skinning entries)" % len(skinning))
    else:
        with open(target, "w") as f:
            f.write(text)
        print("wrote %s (%d skinning entries)" % (DATA_FILE, len(skinning)))
    if args.review:
        review(args.review, vertices, triangles, groups, nails)
    return 0


if __name__ == "__main__":
    sys.exit(main())
