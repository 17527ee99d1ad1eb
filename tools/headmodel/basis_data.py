"""The face fitting's model files (resources/MoMoFRX/): mean offsets (all zero: the mean shape is
the template), the shape basis of 30 components, six of them hand-made and the rest exactly zero,
and the edge lists of the cheek and jaw band that edge fitting searches for the outline.

Components at coefficient 1 (slots from the settings): jaw open (a hinge about the ear axis sized to
the JawOpen pattern), smile (the two smile patterns on the lip points), brow raise, blink (the upper
lids onto the lower ones), face width and face length. Handles (the vertices a component moves by a
given amount, and those it must leave still) are spread over the rest of the mesh by a sparse
biharmonic solve on the mesh graph; every component is mirror-symmetric.
"""
import numpy as np
from scipy.sparse import coo_matrix, diags
from scipy.sparse.linalg import spsolve

V = 3308
MID_FIRST, MID_LAST = 1611, 1696


class Failure(Exception):
    pass


def mirror(v):
    return v if MID_FIRST <= v <= MID_LAST else 3307 - v


MIRROR_INDEX = np.array([mirror(v) for v in range(V)])


def smoothstep(a, b, x):
    t = np.clip((x - a) / (b - a), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def laplacian(tris):
    rows, cols = [], []
    for t in tris:
        for a, b in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0])):
            rows += [a, b]
            cols += [b, a]
    a = coo_matrix((np.ones(len(rows)), (rows, cols)), shape=(V, V)).tocsr()
    a.data[:] = 1.0
    degree = np.asarray(a.sum(axis=1)).ravel()
    return (diags(degree) - a).tocsr()


def biharmonic(lap, handles):
    """Displacements of every vertex: `handles` (vertex -> 3-vector) fixed, the rest minimising the
    squared graph Laplacian of the field."""
    m = (lap @ lap).tocsr()
    fixed = np.array(sorted(handles))
    free = np.setdiff1d(np.arange(V), fixed)
    values = np.array([handles[v] for v in fixed])
    rhs = -m[free][:, fixed] @ values
    solution = spsolve(m[free][:, free].tocsc(), rhs)
    out = np.zeros((V, 3))
    out[fixed] = values
    out[free] = solution.reshape(len(free), 3)
    return out


def symmetric(field):
    """The field averaged with its mirror image (x negated), exactly symmetric."""
    image = field[MIRROR_INDEX] * [-1.0, 1.0, 1.0]
    out = 0.5 * (field + image)
    mid = (np.arange(V) >= MID_FIRST) & (np.arange(V) <= MID_LAST)
    out[mid, 0] = 0.0
    return out


def lid_height(xyz, chain, x):
    xs = xyz[chain, 0]
    ys = xyz[chain, 1]
    order = np.argsort(xs)
    return np.interp(x, xs[order], ys[order])


def mouth_reading(pins):
    """The linear map from the mouth points' x, y motion to the mouth measure's twelve pattern weights:
    the y motion less its mean, then weighted least squares on the patterns."""
    patterns = np.array(pins("mouth_patterns"), dtype=np.float64)
    weights = np.array(pins("mouth_component_weights"), dtype=np.float64)
    n = patterns.shape[1] // 2
    centre = np.eye(2 * n)
    centre[1::2, 1::2] -= 1.0 / n
    normal = (patterns * weights) @ patterns.T
    return np.linalg.solve(normal, (patterns * weights) @ centre)


def components(xyz, tris, pins, settings):
    s = settings["basis"]
    lap = laplacian(tris)
    x, y, z = xyz[:, 0], xyz[:, 1], xyz[:, 2]
    outline = outline_vertices(tris)
    comps = {}

    def still(vertices):
        return {int(v): np.zeros(3) for v in vertices}

    # Jaw open: the lower jaw turns about the ear axis; the angle makes the chin follow the pattern.
    j = s["jaw"]
    axis_y, axis_z = j["axis"][1], j["axis"][2]
    jaw_vertices = [c[0] for c in pins("jaw_components")]
    pattern = np.array(pins("jaw_patterns")[2])
    comps_of = pins("jaw_components")
    wanted_y = {c[0]: pattern[k] for k, c in enumerate(comps_of) if c[1] == "y"}

    def hinge(v, angle):
        dy, dz = y[v] - axis_y, z[v] - axis_z
        c, sn = np.cos(angle), np.sin(angle)
        return np.array([0.0, dy * c - dz * sn - dy, dy * sn + dz * c - dz])

    movers = [v for v in wanted_y if abs(wanted_y[v]) > 1e-6]
    angle = least_squares_angle(lambda a: np.array([hinge(v, a)[1] for v in movers]),
                                np.array([wanted_y[v] for v in movers]))
    lower_lip = set(pins("ext_mouth_dn_verts")) | set(pins("int_mouth_dn_verts"))
    upper_lip = set(pins("ext_mouth_up_verts")) | set(pins("int_mouth_up_verts"))
    handles = {}
    for v in range(V):
        if v in lower_lip - upper_lip or y[v] < j["moving_below"]:
            handles[v] = hinge(v, angle)
        elif v in upper_lip or y[v] > j["still_above"] or (v in outline and y[v] > j["moving_below"]):
            handles[v] = np.zeros(3)
    for v in jaw_vertices:
        if v not in wanted_y:
            handles[v] = np.zeros(3)
    # The turned lower lip would also read as a little smile on the mouth sample: take away exactly the
    # two smile patterns' share the mouth measure finds in the lip points' motion.
    mouth = pins("mouth_points")
    moved = np.array([handles.get(v, np.zeros(3))[:2] for v in mouth]).reshape(-1)
    smile_rows = [pins("mouth_units").index(u) for u in (17, 18)]
    shapes = np.array(pins("mouth_patterns"))[smile_rows]
    reading = mouth_reading(pins)
    share = np.linalg.solve(reading[smile_rows] @ shapes.T, reading[smile_rows] @ moved)
    corrected = (moved - shapes.T @ share).reshape(-1, 2)
    for v, d in zip(mouth, corrected):
        handles[v] = np.array([d[0], d[1], handles.get(v, np.zeros(3))[2]])
    comps["jaw_open"] = symmetric(biharmonic(lap, handles))

    # Smile: the two smile patterns on the lip points, spread around the mouth.
    points = pins("mouth_points")
    patterns = pins("mouth_patterns")
    units = pins("mouth_units")
    smile = np.array(patterns[units.index(18)]) + np.array(patterns[units.index(17)])
    handles = {v: np.array([smile[2 * k], smile[2 * k + 1], 0.0]) for k, v in enumerate(points)}
    mouth_y = float(np.mean(y[points]))
    far = np.hypot(x / s["smile"]["reach_x"], (y - mouth_y) / s["smile"]["reach_y"]) > 1.0
    handles.update({int(v): np.zeros(3) for v in np.nonzero(far)[0] if v not in handles})
    comps["smile"] = symmetric(biharmonic(lap, handles))

    # Brow raise: the brows up, the eyes and the face below them still.
    rise = s["brow"]["rise_mm"]
    brow = set()
    for name in ("r_brow_up_tris", "r_brow_dn_tris", "l_brow_up_tris", "l_brow_dn_tris",
                 "brow_vertices_right", "brow_vertices_left"):
        brow |= set(pins(name))
    eyes = set(pins("eye_control_vertices")) | set(pins("eye_ring_verts")) | {mirror(v) for v in pins("eye_ring_verts")}
    handles = {v: np.array([0.0, rise, 0.0]) for v in brow}
    handles.update(still(v for v in range(V) if v not in brow and (v in eyes or y[v] < s["brow"]["still_below"])))
    handles.update(still(v for v in outline if v not in brow))
    comps["brow_raise"] = symmetric(biharmonic(lap, handles))

    # Blink: each upper lid down onto its lower lid; the lower lids and the brows still.
    handles = {}
    for up, dn in (("r_eye_up_verts", "r_eye_dn_verts"), ("l_eye_up_verts", "l_eye_dn_verts")):
        lower = pins(dn)
        for v in pins(up):
            target = lid_height(xyz, lower, x[v])
            handles[v] = np.array([0.0, target - y[v], 0.0])
        handles.update(still(lower))
    handles.update(still(brow))
    handles.update(still(v for v in range(V) if y[v] < s["blink"]["still_below"] or y[v] > s["blink"]["still_above"]))
    comps["blink"] = symmetric(biharmonic(lap, handles))

    # Face width and length: the lower face wider, the chin lower.
    w = s["width"]
    field = np.zeros((V, 3))
    field[:, 0] = w["gain"] * x * (1.0 - smoothstep(w["full_below"], w["none_above"], y))
    comps["face_width"] = symmetric(field)
    length = s["length"]
    t = np.maximum(0.0, length["from_y"] - y)
    ramp = np.where(t < length["blend"], t * t / (2.0 * length["blend"]), t - length["blend"] / 2.0)
    field = np.zeros((V, 3))
    field[:, 1] = -length["gain"] * ramp
    comps["face_length"] = symmetric(field)
    return comps


def least_squares_angle(model, target):
    """The angle a (small) with model(a) closest to target, by Gauss-Newton."""
    a = 0.0
    for _ in range(20):
        f = model(a) - target
        h = 1e-6
        g = (model(a + h) - model(a - h)) / (2 * h)
        step = -(g @ f) / (g @ g)
        a += step
        if abs(step) < 1e-12:
            break
    return a


def outline_vertices(tris):
    directed = set()
    for t in tris:
        for k in range(3):
            directed.add((int(t[k]), int(t[(k + 1) % 3])))
    return {a for (a, b) in directed if (b, a) not in directed}


def basis_files(xyz, tris, pins, settings):
    s = settings["basis"]
    count = s["components"]
    comps = components(xyz, tris, pins, settings)
    basis = np.zeros((count, V, 3))
    for name, slot in s["slots"].items():
        if slot == 0:
            raise Failure("shape 0 stays zero")
        basis[slot] = comps[name]
    half = basis.astype(np.float16)
    error = np.abs(half.astype(np.float64) - basis).max()
    if error >= 0.01:
        raise Failure(f"shape basis: half precision loses {error}")
    latents = np.array(pins("canonical_latents"))[6:6 + count]
    moved = np.abs(np.tensordot(latents, half.astype(np.float64), axes=(0, 0))).max()
    if moved > 2.0:
        raise Failure(f"the reference latents move a vertex by {moved}")
    # Column-major 3V x K: column k is component k's 3V values, x, y, z per vertex.
    blendshapes = half.reshape(count, 3 * V)
    means = np.zeros(3 * V, dtype=np.float16)
    ef, ev = edge_lists(xyz, tris, settings)
    prefix = "resources/MoMoFRX/"
    return {
        prefix + "head.3308.DA.c30.tm.pca2.86.means.fp16": means.astype("<f2").tobytes(),
        prefix + "head.3308.DA.c30.tm.pca2.86.blendshapes.fp16": blendshapes.astype("<f2").tobytes(),
        prefix + "edgetopology1.ef.i16": ef.astype("<i2").tobytes(),
        prefix + "edgetopology1.ev.i16": ev.astype("<i2").tobytes(),
    }, basis


def edge_lists(xyz, tris, settings):
    """Every interior edge whose two faces lie in the cheek and jaw band: its faces, its vertices."""
    b = settings["edge_band"]
    x, y = xyz[:, 0], xyz[:, 1]
    band = (y < b["below_y"]) & ((np.abs(x) >= b["side_x"]) | (y <= b["chin_below_y"]))
    face_in = band[tris].all(axis=1)
    holder = {}
    for f, t in enumerate(tris):
        for k in range(3):
            holder[(int(t[k]), int(t[(k + 1) % 3]))] = f
    ef, ev = [], []
    for (a, c), f in sorted(holder.items()):
        if a > c or (c, a) not in holder:
            continue
        g = holder[(c, a)]
        if face_in[f] and face_in[g]:
            ef.append((f, g))
            ev.append((a, c))
    return np.array(ef).reshape(-1), np.array(ev).reshape(-1)
