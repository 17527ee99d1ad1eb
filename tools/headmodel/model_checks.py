"""The opt-in checks of `make_head_model.py --check` beyond the byte comparison: the rigid template
fitted to the 68 landmarks of the committed real-face fixtures, and the blend rows moving the eye and
lip contours without folding the mesh."""
import json
import os

import numpy as np
from scipy.optimize import least_squares
from scipy.spatial.transform import Rotation


def project(params, points, focal, centre):
    rotation = Rotation.from_rotvec(params[:3])
    p = rotation.apply(points) + params[3:6]
    depth = -p[:, 2]
    return np.stack([centre[0] + focal * p[:, 0] / depth, centre[1] - focal * p[:, 1] / depth], axis=1)


def rigid_fit(template, landmark_vertices, fixture, fov_degrees=55.0):
    """RMS errors of the posed template's landmark vertices against the fixture's landmarks, as
    fractions of the inter-ocular distance: all 68, and brows, eyes and nose."""
    marks = np.array(fixture["landmarks"], dtype=np.float64)
    width, height = fixture["width"], fixture["height"]
    focal = 0.5 * height / np.tan(np.radians(fov_degrees) / 2)
    centre = np.array([width / 2.0, height / 2.0])
    points = template[landmark_vertices]
    ocular = np.linalg.norm(marks[36] - marks[45])
    model_ocular = np.linalg.norm(points[36] - points[45])
    depth = focal * model_ocular / ocular
    guess = marks.mean(axis=0) - centre
    start = np.array([0.0, 0.0, 0.0, guess[0] * depth / focal, -guess[1] * depth / focal,
                      -depth - points[:, 2].mean()])
    fit = least_squares(lambda q: (project(q, points, focal, centre) - marks).ravel(), start)
    error = np.linalg.norm(project(fit.x, points, focal, centre) - marks, axis=1)
    inner = list(range(17, 48))  # brows, nose and eyes
    pose = (fit.x, focal, centre)
    return np.sqrt(np.mean(error ** 2)) / ocular, np.sqrt(np.mean(error[inner] ** 2)) / ocular, pose


def test_data_dir():
    if os.environ.get("VNT_TEST_DATA_DIR"):
        return os.environ["VNT_TEST_DATA_DIR"]
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "glimmerly", "test-data")


def overlay(folder, xyz, tris, landmark_vertices, fixture, pose):
    """The posed template's mesh and landmark vertices over the still, when the still is present."""
    path = os.path.join(test_data_dir(), fixture["image"])
    if not os.path.exists(path):
        return None
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    params, focal, centre = pose
    p = project(params, xyz, focal, centre)
    marks = np.array(fixture["landmarks"], dtype=np.float64)
    fig, ax = plt.subplots(figsize=(7, 7 * fixture["height"] / fixture["width"]))
    ax.imshow(plt.imread(path))
    ax.triplot(p[:, 0], p[:, 1], tris, lw=0.1, color="w", alpha=0.5)
    ax.scatter(marks[:, 0], marks[:, 1], s=6, c="lime", label="landmarks")
    lm = p[landmark_vertices]
    ax.scatter(lm[:, 0], lm[:, 1], s=6, c="red", label="landmark vertices")
    ax.legend(fontsize=7)
    ax.set_axis_off()
    out = os.path.join(folder, os.path.splitext(fixture["image"])[0] + "_fit.png")
    fig.savefig(out, dpi=80, bbox_inches="tight")
    plt.close(fig)
    return out


# The frontal stills the model is checked against. Other fixtures (messi5's small, distant face) serve
# the networks' tests and say nothing about the template's shape.
FRONTAL_STILLS = ("astronaut.68.json", "grace_hopper.68.json")


def fixtures(root):
    return [os.path.join(root, "tests", "data", "faces", name) for name in FRONTAL_STILLS]


def folds(xyz, tris, moved):
    """Triangles whose frontal orientation `moved` reverses."""
    def cross(p):
        a, b, c = p[tris[:, 0], :2], p[tris[:, 1], :2], p[tris[:, 2], :2]
        return (b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (b[:, 1] - a[:, 1]) * (c[:, 0] - a[:, 0])
    return int(np.count_nonzero(np.sign(cross(xyz)) != np.sign(cross(moved))))


def blend_move(xyz, control_vertices, rows, contour_entries, shift):
    """The mesh after every contour entry moved by `shift` (the anchors stay) through the rows."""
    moved = xyz.copy()
    controls = np.zeros((max(max(c) for _, c, _ in rows) + 1, 3))
    controls[:contour_entries] = shift
    for i, v in enumerate(control_vertices):
        moved[v] += controls[i]
    for v, c, w in rows:
        moved[v] += sum(wj * controls[cj] for cj, wj in zip(c, w))
    return moved


def run(root, xyz, tris, pins, eye_rows, lip_rows, overlays=None):
    """The problems found; with `overlays` a folder, the fits drawn over the stills there."""
    problems = []
    for path in fixtures(root):
        fixture = json.load(open(path))
        whole, inner, pose = rigid_fit(xyz, pins("landmark_vertices"), fixture)
        if overlays:
            os.makedirs(overlays, exist_ok=True)
            drawn = overlay(overlays, xyz, tris, pins("landmark_vertices"), fixture, pose)
            if drawn:
                print(f"make_head_model: {drawn}")
        print(f"make_head_model: {os.path.basename(path)}: rigid fit RMS {whole:.3f} of the inter-ocular distance, "
              f"{inner:.3f} over brows, eyes and nose")
        if whole > 0.08 or inner > 0.06:
            problems.append(f"{os.path.basename(path)}: rigid fit RMS {whole:.3f} / {inner:.3f}")
    for name, vertices, rows, entries in (("eye", pins("eye_control_vertices"), eye_rows, 100),
                                          ("lip", pins("lip_control_vertices"), lip_rows, 84)):
        for shift in ([3, 0, 0], [-3, 0, 0], [0, 3, 0], [0, -3, 0]):
            moved = blend_move(xyz, vertices[:entries] if name == "lip" else vertices, rows, entries, np.array(shift, float))
            n = folds(xyz, tris, moved)
            if n:
                problems.append(f"a 3 mm move {shift} of the {name} controls folds {n} triangles")
    return problems
