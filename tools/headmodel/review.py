"""Review pictures of the head model, written by `make_head_model.py --review <folder>` (not part of the
manifest): region colours, the eye and lip blend weights, the beauty and lips warps at weight 1, the
lash strips, the pulse sampling vertices, each shape component at -1 and +1, and the edge band."""
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def frontal(ax, xyz, tris, title, lw=0.2, color="0.75"):
    ax.triplot(xyz[:, 0], xyz[:, 1], tris, lw=lw, color=color)
    ax.set_aspect("equal")
    ax.set_title(title, fontsize=9)
    ax.set_xticks([])
    ax.set_yticks([])


def save(fig, folder, name):
    fig.savefig(os.path.join(folder, name), dpi=60, bbox_inches="tight", metadata={"Software": None})
    plt.close(fig)


def regions(folder, xyz, tris, colors):
    from matplotlib.collections import PolyCollection
    fig, ax = plt.subplots(figsize=(8, 10))
    face = colors[tris].mean(axis=1)[:, :3] / 255.0
    ax.add_collection(PolyCollection(xyz[tris][:, :, :2], facecolors=face, edgecolors="0.6", linewidths=0.1))
    ax.autoscale_view()
    ax.set_aspect("equal")
    ax.set_xticks([])
    ax.set_yticks([])
    ax.set_title("region colours (red skin, green mouth, blue eyes, black lips/brows/nostrils/band)", fontsize=9)
    save(fig, folder, "region_colours.png")


def blend_weights(folder, xyz, tris, name, control_vertices, rows):
    fig, ax = plt.subplots(figsize=(8, 6))
    frontal(ax, xyz, tris, f"{name} blend rows: largest weight per row vertex; controls black")
    v = np.array([r[0] for r in rows])
    w = np.array([max(r[2]) for r in rows])
    sc = ax.scatter(xyz[v, 0], xyz[v, 1], c=w, s=6, cmap="viridis", vmin=0, vmax=1)
    cv = np.array(control_vertices)
    ax.scatter(xyz[cv, 0], xyz[cv, 1], c="k", s=4)
    pad = 6
    ax.set_xlim(xyz[v, 0].min() - pad, xyz[v, 0].max() + pad)
    ax.set_ylim(xyz[v, 1].min() - pad, xyz[v, 1].max() + pad)
    fig.colorbar(sc, ax=ax, shrink=0.6)
    save(fig, folder, f"{name}_blend_weights.png")


def beauty(folder, beauty_result):
    ids, entries, wtris = beauty_result
    base = entries[:, :3]
    disp = entries[:, 3:].reshape(-1, 6, 3)
    names = ["jaw near moderate", "jaw near strong", "jaw far moderate", "jaw far strong", "eyes", "nose"]
    fig, axes = plt.subplots(2, 3, figsize=(15, 11))
    for k, ax in enumerate(axes.ravel()):
        moved = base + disp[:, k]
        size = np.linalg.norm(disp[:, k], axis=1)
        shade = ax.tripcolor(moved[:, 0], moved[:, 1], wtris, size, shading="gouraud", cmap="magma_r")
        ax.triplot(moved[:, 0], moved[:, 1], wtris, lw=0.2, color="k")
        fig.colorbar(shade, ax=ax, shrink=0.6, label="mm")
        ax.set_aspect("equal")
        ax.set_title(f"beauty at weight 1: {names[k]}\n(moved mesh, shade = displacement)", fontsize=9)
        ax.set_xticks([])
        ax.set_yticks([])
    save(fig, folder, "beauty_warp.png")


def lips(folder, xyz, lips_result):
    ids, out, local = lips_result
    base = xyz[ids]
    moved = base + out
    fig, axes = plt.subplots(1, 2, figsize=(14, 6))
    for ax, (a, b, title) in zip(axes, ((0, 1, "frontal"), (2, 1, "side (z, y)"))):
        size = np.linalg.norm(out, axis=1)
        shade = ax.tripcolor(moved[:, a], moved[:, b], local, size, shading="gouraud", cmap="magma_r")
        ax.triplot(moved[:, a], moved[:, b], local, lw=0.2, color="k")
        fig.colorbar(shade, ax=ax, shrink=0.6, label="mm")
        ax.set_aspect("equal")
        ax.set_title(f"lips warp at weight 1, {title}", fontsize=9)
    save(fig, folder, "lips_warp.png")


def lashes(folder, lash_files):
    tri = np.frombuffer(lash_files["face_mesh/lash_triangles.bin"], "<u2").reshape(-1, 3)
    length = np.frombuffer(lash_files["face_mesh/lash_length.bin"], "<f4")
    curl = np.frombuffer(lash_files["face_mesh/lash_curl.bin"], "<f4")
    spread = np.frombuffer(lash_files["face_mesh/lash_spread.bin"], "<f4")
    uv = np.frombuffer(lash_files["face_mesh/lash_uv.bin"], "<f4").reshape(-1, 2)
    strips = np.frombuffer(lash_files["face_mesh/lash_strip_vertices.bin"], "<u2").reshape(4, 175)
    fig, axes = plt.subplots(1, 2, figsize=(14, 6))
    axes[0].triplot(uv[:, 0], uv[:, 1], tri, lw=0.3)
    axes[0].set_title("lash strips in texture space", fontsize=9)
    for k, ids in enumerate(strips):
        grid = ids.reshape(25, 7)
        for c in range(25):
            col = grid[c]
            axes[1].plot(spread[col] + 3 * k, length[col], color=f"C{k}", lw=0.6)
            axes[1].plot(curl[col] + 3 * k + 1.5, length[col], color=f"C{k}", lw=0.6, ls=":")
    axes[1].set_title("per strip: length against spread (solid) and curl (dotted)", fontsize=9)
    save(fig, folder, "lashes.png")


def pulse(folder, xyz, tris, ids):
    fig, ax = plt.subplots(figsize=(8, 10))
    frontal(ax, xyz, tris, "pulse sampling vertices")
    ids = np.array(ids)
    ax.scatter(xyz[ids, 0], xyz[ids, 1], c="tab:red", s=8)
    save(fig, folder, "pulse_vertices.png")


def components(folder, xyz, tris, basis, slots):
    names = sorted(slots, key=lambda n: slots[n])
    fig, axes = plt.subplots(len(names), 3, figsize=(12, 4.2 * len(names)))
    for row, name in zip(axes, names):
        comp = basis[slots[name]]
        for ax, (sign, a, b, view) in zip(row, ((-1, 0, 1, "front"), (1, 0, 1, "front"), (1, 2, 1, "side"))):
            moved = xyz + sign * comp
            ax.triplot(xyz[:, a], xyz[:, b], tris, lw=0.1, color="0.85")
            ax.triplot(moved[:, a], moved[:, b], tris, lw=0.15, color="tab:purple")
            ax.set_aspect("equal")
            ax.set_xticks([])
            ax.set_yticks([])
            ax.set_title(f"shape {slots[name]} {name} at {sign:+d} ({view})", fontsize=9)
    save(fig, folder, "shape_components.png")


def edge_band(folder, xyz, tris, ef, ev):
    fig, ax = plt.subplots(figsize=(8, 10))
    frontal(ax, xyz, tris, f"edge band: {len(ev) // 2} interior edges and their faces")
    faces = np.unique(ef)
    ax.tripcolor(xyz[:, 0], xyz[:, 1], tris[faces], facecolors=np.ones(len(faces)), cmap="Oranges",
                 vmin=0, vmax=2, alpha=0.6)
    for a, b in ev.reshape(-1, 2):
        ax.plot(xyz[[a, b], 0], xyz[[a, b], 1], color="tab:brown", lw=0.3)
    save(fig, folder, "edge_band.png")


def draw(folder, xyz, tris, colors, pins, beauty_result, lips_result, lash_files, eye_rows, lip_rows,
         pulse_ids, basis, slots, ef, ev):
    os.makedirs(folder, exist_ok=True)
    regions(folder, xyz, tris, colors)
    blend_weights(folder, xyz, tris, "eye", pins("eye_control_vertices"), eye_rows)
    blend_weights(folder, xyz, tris, "lip", pins("lip_control_vertices"), lip_rows)
    beauty(folder, beauty_result)
    lips(folder, xyz, lips_result)
    lashes(folder, lash_files)
    pulse(folder, xyz, tris, pulse_ids)
    components(folder, xyz, tris, basis, slots)
    edge_band(folder, xyz, tris, ef, ev)
