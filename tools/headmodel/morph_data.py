"""The beauty and lips warps and the eyelash tables of the head model, authored over its mesh.

Every table is made from the finished mesh (positions, triangles) and the pinned tables:

  beauty: 843 entries over the lower face, the eyes and the nose, ringed by 64 anchors beyond the jaw
          and above the eyes (base point on a convex ring outside the vertex it follows, no
          displacement); six displacements per entry: jaw slimming towards the midline (near and far
          face, moderate and strong), radial eye enlargement, nose narrowing; x-antisymmetric under
          the mirror numbering. Its 1620 warp triangles are the Delaunay triangles of the base points.
  lips:   731 vertices around the mouth (ascending ids, closed under mirroring); each moves outwards
          from the mouth, at most 1.5 along the lip outline, and forwards, fading to zero at the
          region's edge. Its 1342 warp triangles are the mesh's own over those vertices, closed by
          ears along the outline until the count is reached.
  lashes: four strips (upper and lower lid of each eye) of 25 lid positions x 7 rows from root to tip.
"""
import numpy as np
from matplotlib.path import Path
from scipy.spatial import Delaunay

V = 3308
MIRROR = V - 1
MID_FIRST, MID_LAST = 1611, 1696


class Failure(Exception):
    pass


def mirror(v):
    return v if MID_FIRST <= v <= MID_LAST else MIRROR - v


def bell(t):
    """1 at 0 falling smoothly to 0 at |t| = 1."""
    t = np.clip(np.abs(t), 0.0, 1.0)
    return (1.0 - t * t) ** 2


def smoothstep(a, b, x):
    t = np.clip((x - a) / (b - a), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def resample_closed_half(points, count):
    """`count` points by arc length along an open polyline (ends kept)."""
    points = np.asarray(points, dtype=np.float64)
    seg = np.linalg.norm(np.diff(points, axis=0), axis=1)
    s = np.concatenate([[0.0], np.cumsum(seg)])
    t = np.linspace(0.0, s[-1], count)
    return np.stack([np.interp(t, s, points[:, k]) for k in range(points.shape[1])], axis=1)


def farthest_first(points, count, fixed):
    """Indices of `count` of `points`, each the farthest from those chosen and from `fixed`."""
    d = np.full(len(points), np.inf)
    for f in fixed:
        d = np.minimum(d, np.linalg.norm(points - f, axis=1))
    chosen = []
    for _ in range(count):
        k = int(np.argmax(d))
        if d[k] <= 0:
            raise Failure("not enough distinct points to choose from")
        chosen.append(k)
        d = np.minimum(d, np.linalg.norm(points - points[k], axis=1))
        d[k] = -1.0
    return chosen


# ---------------------------------------------------------------------------------------------


def eye_centre(xyz, up):
    return np.mean(xyz[up, :2], axis=0)


def beauty_tables(xyz, pins, settings):
    b = settings["beauty"]
    count = 843
    ring_n = b["ring_points"]
    ring = b["ring"]
    theta = np.linspace(0.0, np.pi, 2001)  # x >= 0, top to bottom: strictly convex
    reach = np.where(theta < np.pi / 2, ring["above"], ring["below"])
    ring_half = np.stack([ring["half_width"] * np.sin(theta), ring["centre_y"] + reach * np.cos(theta)], axis=1)
    ring_right = resample_closed_half(ring_half, ring_n // 2 + 1)  # both midline ends included
    ring_right[[0, -1], 0] = 0.0
    ring_pts = np.vstack([ring_right, (ring_right[1:-1] * [-1.0, 1.0])[::-1]])
    xy = xyz[:, :2]
    taken = set()
    ring_ids = []
    for k, p in enumerate(ring_pts):
        on_mid = k == 0 or k == ring_n // 2
        if k > ring_n // 2:
            ring_ids.append(mirror(ring_ids[ring_n - k]))
            continue
        order = np.argsort(np.linalg.norm(xy - p, axis=1), kind="stable")
        for v in order:
            v = int(v)
            if v in (0, MIRROR) or v in taken:
                continue
            if on_mid != (MID_FIRST <= v <= MID_LAST) or (not on_mid and v >= MID_FIRST):
                continue
            break
        taken.update({v, mirror(v)})
        ring_ids.append(v)
    ring_path = Path(ring_pts)
    # Entries inside the ring, away from it: farthest first on the left half and on the midline.
    margin = b["ring_margin"]
    inside = ring_path.contains_points(xy, radius=-margin) & ring_path.contains_points(xy)
    inside &= np.array([v not in taken and v not in (0, MIRROR) for v in range(V)])
    region = b["region"]
    keep = (xy[:, 1] < region["top"]) & inside
    midline_n = b["midline_entries"]
    pairs_n = (count - ring_n - midline_n) // 2
    if 2 * pairs_n + midline_n + ring_n != count:
        raise Failure("beauty entries do not add up to 843")
    left = [v for v in range(MID_FIRST) if keep[v]]
    mid = [v for v in range(MID_FIRST, MID_LAST + 1) if keep[v]]
    if len(left) < pairs_n or len(mid) < midline_n:
        raise Failure(f"beauty region too small: {len(left)} left, {len(mid)} midline")
    fixed = list(ring_pts)
    pick_mid = [mid[k] for k in farthest_first(xy[mid], midline_n, fixed)]
    fixed += [xy[v] for v in pick_mid]
    pick_left = [left[k] for k in farthest_first(xy[left], pairs_n, fixed)]
    interior = sorted(pick_left + [MIRROR - v for v in pick_left] + pick_mid)
    ids = ring_ids + interior
    base = np.zeros((count, 3))
    base[:ring_n, :2] = ring_pts
    base[:ring_n, 2] = xyz[ring_ids, 2]
    base[ring_n:] = xyz[interior]
    base = np.round(base, 4)
    # Exact mirror images of the base points.
    index = {v: i for i, v in enumerate(ids)}
    for i, v in enumerate(ids):
        j = index[mirror(v)]
        if j < i:
            base[i] = base[j] * [-1.0, 1.0, 1.0]
        elif j == i:
            base[i, 0] = 0.0
    disp = np.zeros((count, 6, 3))
    p = base[ring_n:, :2]
    x, y = p[:, 0], p[:, 1]
    sign = np.sign(x)
    # Jaw slimming: lower face, growing towards the jaw line, nothing at the ring.
    ring_dist = np.array([np.min(np.linalg.norm(ring_pts - q, axis=1)) for q in p])
    fade = smoothstep(0.0, b["jaw_fade"], ring_dist)
    lower = smoothstep(b["jaw_top"], b["jaw_full"], -y)
    lateral = np.clip(np.abs(x) / b["jaw_width"], 0.0, 1.0) ** 1.5
    jaw = lower * lateral * fade
    for n, scale in enumerate(b["jaw_mm"]):  # near moderate, near strong, far moderate, far strong
        disp[ring_n:, n, 0] = -sign * scale * jaw
    # Eyes: radially out of each eye's centre.
    up_l = pins("l_eye_up_verts")
    centre = eye_centre(xyz, up_l)
    for c in (centre, centre * [-1.0, 1.0]):
        d = p - c
        r = np.linalg.norm(d, axis=1) / b["eye_radius"]
        disp[ring_n:, 4, :2] += b["eye_gain"] * d * bell(r)[:, None] * fade[:, None]
    # Nose: narrower towards the midline.
    nose = bell(x / b["nose_half_width"]) * bell((y - b["nose_centre_y"]) / b["nose_half_height"])
    disp[ring_n:, 5, 0] = -b["nose_gain"] * x * nose * fade
    disp = np.round(disp, 4)
    for i, v in enumerate(ids):
        j = index[mirror(v)]
        if j < i:
            disp[i] = disp[j] * [-1.0, 1.0, 1.0]
        elif j == i:
            disp[i, :, 0] = 0.0
    tri = Delaunay(base[:, :2])
    if len(tri.coplanar) or tri.simplices.shape[0] != 1620:
        raise Failure(f"beauty warp: {tri.simplices.shape[0]} triangles, {len(tri.coplanar)} points left out")
    tris = orient_ccw(tri.simplices, base[:, :2])
    tris = tris[np.lexsort((tris[:, 2], tris[:, 1], tris[:, 0]))]
    entries = np.concatenate([base[:, None, :], disp], axis=1).reshape(count, 21)
    return {
        "face_mesh/beauty_vertices.bin": entries.astype("<f4").tobytes(),
        "face_mesh/beauty_indices.bin": np.array(ids, dtype="<u2").tobytes(),
        "face_mesh/beauty_triangles.bin": tris.astype("<u2").tobytes(),
    }, (np.array(ids), entries, tris)


def orient_ccw(tris, xy):
    tris = np.array(tris, dtype=np.int64)
    a, b, c = xy[tris[:, 0]], xy[tris[:, 1]], xy[tris[:, 2]]
    cross = (b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (b[:, 1] - a[:, 1]) * (c[:, 0] - a[:, 0])
    flip = cross < 0
    tris[flip] = tris[flip][:, [0, 2, 1]]
    return tris


# ---------------------------------------------------------------------------------------------


def lips_tables(xyz, tris, pins, settings):
    s = settings["lips"]
    count, want_tris = 731, 1342
    xy = xyz[:, :2]
    outer = pins("ext_mouth_up_verts") + pins("ext_mouth_dn_verts")[1:]
    centre_y = float(np.mean(xy[outer, 1]))
    ax, ay = s["half_width"], s["half_height"]
    e = np.sqrt((xy[:, 0] / ax) ** 2 + ((xy[:, 1] - centre_y) / ay) ** 2)
    # The nearest vertices by that measure, in mirror pairs, midline ones alone.
    order = np.lexsort((np.arange(V), e))
    chosen, n = [], 0
    seen = set()
    for v in order:
        v = int(v)
        if v in seen:
            continue
        group = {v, mirror(v)}
        if n + len(group) > count:
            continue
        seen |= group
        chosen += sorted(group)
        n += len(group)
        if n == count:
            break
    if n != count:
        raise Failure("lips region: cannot reach 731 vertices")
    ids = sorted(chosen)
    index = {v: i for i, v in enumerate(ids)}
    inside = np.zeros(V, dtype=bool)
    inside[ids] = True
    sub = [t for t in tris if inside[t].all()]
    sub = [list(t) for t in sub]
    # Reach the count: notches cut into the outline while there are too many triangles, ears that
    # close inward corners while there are too few; in mirror pairs.
    sub = carve_notches(sub, e, want_tris)
    sub = close_with_ears(sub, xy, want_tris)
    local = np.array([[index[v] for v in t] for t in sub])
    used = np.zeros(count, dtype=bool)
    used[local.ravel()] = True
    if not used.all() or len(local) != want_tris:
        raise Failure(f"lips warp: {len(local)} triangles, {int((~used).sum())} vertices unused")
    # Displacements: outwards from the mouth axis, at most the outline's amount, forwards, fading out.
    p = xy[ids]
    half = s["axis_half_length"]
    nearest = np.stack([np.clip(p[:, 0], -half, half), np.full(len(p), centre_y)], axis=1)
    d = p - nearest
    dist = np.linalg.norm(d, axis=1)
    direction = np.where(dist[:, None] > 1e-9, d / np.maximum(dist, 1e-9)[:, None], 0.0)
    reach = np.clip(dist / s["outline_distance"], 0.0, 1.0)
    fade = 1.0 - smoothstep(s["fade_start"], 1.0, e[ids])
    out = np.zeros((count, 3))
    out[:, :2] = direction * (s["outward_mm"] * reach * fade)[:, None]
    out[:, 2] = s["forward_mm"] * fade * (0.5 + 0.5 * reach)
    # Nothing moves on the region's edge.
    edge = boundary_vertices(local)
    out[list(edge)] = 0.0
    out = np.round(out, 4)
    for i, v in enumerate(ids):
        j = index[mirror(v)]
        if j < i:
            out[i] = out[j] * [-1.0, 1.0, 1.0]
        elif j == i:
            out[i, 0] = 0.0
    local = local[np.lexsort((local[:, 2], local[:, 1], local[:, 0]))]
    return {
        "face_mesh/lips_indices.bin": np.array(ids, dtype="<i4").tobytes(),
        "face_mesh/lips_displacements.bin": out.astype("<f4").tobytes(),
        "face_mesh/lips_triangles.bin": local.astype("<u2").tobytes(),
    }, (np.array(ids), out, local)


def boundary_loop(tris):
    directed = {}
    for t in tris:
        for k in range(3):
            directed[(t[k], t[(k + 1) % 3])] = True
    nxt = {}
    for (a, b) in directed:
        if (b, a) not in directed:
            if a in nxt:
                raise Failure("lips region: the outline touches itself")
            nxt[a] = b
    start = min(nxt)
    loop, v = [start], nxt[start]
    while v != start:
        loop.append(v)
        v = nxt[v]
        if len(loop) > len(nxt):
            raise Failure("lips region: more than one outline")
    if len(loop) != len(nxt):
        raise Failure("lips region: more than one outline")
    return loop


def boundary_vertices(tris):
    return set(boundary_loop([list(t) for t in tris]))


def mirrored(t):
    return sorted(mirror(v) for v in t)


def carve_notches(tris, e, want):
    """Removes triangles that have one edge on the outline and their third vertex inside, the
    outermost (by e) first, in mirror pairs: each makes that vertex an outline vertex."""
    tris = [list(t) for t in tris]
    while len(tris) > want:
        outline = set(boundary_loop(tris))
        directed = {(t[k], t[(k + 1) % 3]) for t in tris for k in range(3)}
        best = None
        for i, t in enumerate(tris):
            edges = [(t[k], t[(k + 1) % 3]) for k in range(3)]
            open_edges = [k for k, (a, b) in enumerate(edges) if (b, a) not in directed]
            if len(open_edges) != 1:
                continue
            third = t[(open_edges[0] + 2) % 3]
            if third in outline:
                continue
            key = (float(np.mean(e[t])), -min(t))
            if best is None or key > best[0]:
                best = (key, i)
        if best is None:
            raise Failure("lips region: no triangle left to cut from the outline")
        t = tris[best[1]]
        image = mirrored(t)
        remove = [best[1]]
        if image != sorted(t) and len(tris) - 2 >= want:
            remove += [i for i, u in enumerate(tris) if sorted(u) == image]
        tris = [u for i, u in enumerate(tris) if i not in remove]
    return tris


def close_with_ears(tris, xy, want):
    """Adds ear triangles (a, b, c) over outline corners b that turn inwards, in mirror pairs."""
    tris = [list(t) for t in tris]
    while len(tris) < want:
        loop = boundary_loop(tris)
        n = len(loop)
        best = None
        for i in range(n):
            a, b, c = loop[i - 1], loop[i], loop[(i + 1) % n]
            # The outline runs counter-clockwise: an inward corner turns clockwise.
            cross = (xy[b, 0] - xy[a, 0]) * (xy[c, 1] - xy[a, 1]) - (xy[b, 1] - xy[a, 1]) * (xy[c, 0] - xy[a, 0])
            if cross >= -1e-6:
                continue
            tri = Path(np.array([xy[a], xy[c], xy[b]]))
            others = [v for v in loop if v not in (a, b, c)]
            if tri.contains_points(xy[others]).any():
                continue
            score = -cross
            key = (score, -b)
            if best is None or key > best[0]:
                best = (key, (a, b, c))
        if best is None:
            raise Failure("lips region: no outline corner left to close")
        a, b, c = best[1]
        ears = [[a, c, b]]
        ma, mb, mc = mirror(a), mirror(b), mirror(c)
        if (ma, mb, mc) != (c, b, a) and len(tris) + 2 <= want:
            ears.append([mc, ma, mb])
        tris += ears
    return tris


# ---------------------------------------------------------------------------------------------


def curl_of(profile, longest, g):
    return -profile["curl_per_mm"] * longest * g * g


def lash_tables(settings):
    s = settings["lashes"]
    cols, rows = 25, 7
    strip = cols * rows
    runs = [[(104, 155), (382, 468), (628, 663)], [(0, 51), (208, 294), (556, 591)],
            [(156, 207), (469, 555), (664, 699)], [(52, 103), (295, 381), (592, 627)]]
    strips = []
    for r in runs:
        ids = [v for lo, hi in r for v in range(lo, hi + 1)]
        if len(ids) != strip:
            raise Failure("lash strip runs do not hold 175 entries")
        strips.append(ids)
    uv = np.zeros((700, 2))
    length = np.zeros(700)
    curl = np.zeros(700)
    spread = np.zeros(700)
    pairs = np.zeros((2, strip, 2), dtype=np.int64)
    weights = np.zeros((2, strip, 2))
    for k, ids in enumerate(strips):
        upper = k < 2
        prof = s["upper"] if upper else s["lower"]
        for c in range(cols):
            f = c / (cols - 1)
            peak = bell((f - prof["peak_at"]) / prof["peak_width"])
            longest = prof["shortest_mm"] + (prof["longest_mm"] - prof["shortest_mm"]) * peak
            # Position along the lid: contour positions 0..15 for the upper lids, 1..12 for the lower.
            first, last = (0.0, 15.0) if upper else (1.0, 12.0)
            pos = first + (last - first) * f
            j = min(int(np.floor(pos)), int(last) - 1)
            w1 = pos - j
            for r in range(rows):
                i = c * rows + r
                v = ids[i]
                g = r / (rows - 1)
                uv[v] = [s["u_range"][0] + (s["u_range"][1] - s["u_range"][0]) * f,
                         s["v_range"][0] + (s["v_range"][1] - s["v_range"][0]) * g]
                length[v] = longest * g
                curl[v] = curl_of(prof, longest, g)
                # Spread fans the lashes along the second normal, which points about towards the eye:
                # kept below what the lash's own bend moves away from it (b^2 / 2r for r < 40).
                angle = np.radians(30.0 if upper else 25.0)
                b = length[v] * np.sin(angle) + curl_of(prof, longest, g) * np.cos(angle)
                fan = s["spread_per_bend"] * b * b * (1.0 if c % 2 == 0 else -1.0)
                spread[v] = fan if k in (0, 2) else -fan
                pairs[0 if upper else 1, i] = [j, j + 1]
                weights[0 if upper else 1, i] = [1.0 - w1, w1]
    tris = []
    for ids in strips:
        for c in range(cols - 1):
            for r in range(rows - 1):
                a, b = ids[c * rows + r], ids[(c + 1) * rows + r]
                d, e = ids[c * rows + r + 1], ids[(c + 1) * rows + r + 1]
                tris += [[a, b, e], [a, e, d]]
    length, curl, spread = np.round(length, 4), np.round(curl, 4), np.round(spread, 4)
    weights = np.round(weights, 4)
    weights[:, :, 0] = np.round(1.0 - weights[:, :, 1], 4)
    return {
        "face_mesh/lash_triangles.bin": np.array(tris, dtype="<u2").tobytes(),
        "face_mesh/lash_uv.bin": np.round(uv, 4).astype("<f4").tobytes(),
        "face_mesh/lash_length.bin": length.astype("<f4").tobytes(),
        "face_mesh/lash_curl.bin": curl.astype("<f4").tobytes(),
        "face_mesh/lash_spread.bin": spread.astype("<f4").tobytes(),
        "face_mesh/lash_contour_pairs.bin": pairs.reshape(-1).astype("<u2").tobytes(),
        "face_mesh/lash_contour_weights.bin": weights.reshape(-1).astype("<f4").tobytes(),
        "face_mesh/lash_strip_vertices.bin": np.array(strips, dtype="<u2").reshape(-1).tobytes(),
    }
