#!/usr/bin/python3
"""NumPy references for the plane utilities.

  upsample IN SW SH CHANNELS W H OUT     the table-driven bilinear upscaler
  strided IN SW SH STEP DW DH OUT        the strided resize (rows packed here)
  boxmean IN W H SIZE OUT                box means, then the mean (4 bytes)
  variance IN W H C OUT                  windowed mean and variance (uint16) of every pixel
                                         whose window fits, -1 elsewhere (int32 pairs)
  smooth IN W H OUT                      the [1 2 1] smoothing
  noise IN W H                           prints the median-block noise level
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import enhance_reference as common  # noqa: E402  (axis tables of the resize)

f32 = np.float32


def upsample_entries(small, full, channels):
    scale = f32(f32(small) / f32(full))
    out = []
    for i in range(full):
        pos = f32((i + 0.5) * float(scale) - 0.5)
        if pos < 0:
            out.append((0, 0))
            continue
        idx = int(pos)
        out.append((idx, int(f32(f32(pos - f32(idx)) * f32(1024)))))
    return out


def upsample(src, sw, sh, channels, W, H):
    cols = upsample_entries(sw, W, channels)
    first_last = W
    entries = []
    for x, (idx, wt) in enumerate(cols):
        if idx >= sw - 1:
            first_last = min(first_last, x)
            idx, wt = sw - 1, 0
        for j in range(channels):
            entries.append((idx * channels + j, wt))
    n = channels * first_last
    rows = upsample_entries(sh, H, 1)
    P = src.reshape(sh, sw * channels).astype(np.int64)
    fine = np.zeros((sh, W * channels), dtype=np.int64)
    for e, (idx, wt) in enumerate(entries):
        if e < n and wt:
            fine[:, e] = P[:, idx] * 1024 + (P[:, idx + channels] - P[:, idx]) * wt
        else:
            fine[:, e] = P[:, idx] * 1024
    out = np.zeros((H, W * channels), dtype=np.uint8)
    for y, (o, t) in enumerate(rows):
        top = fine[o]
        if o < sh - 1 and t > 0:
            out[y] = (top * 1024 + (fine[o + 1] - top) * t + (1 << 19)) >> 20
        else:
            out[y] = (top + 512) >> 10
    return out


def strided(src, sw, sh, step, dw, dh):
    cols = common.axis_table(sw, dw)
    rows = common.axis_table(sh, dh)
    P = src.reshape(sh, sw).astype(np.int64)
    ci = np.array([c[0] for c in cols])
    cw = np.array([c[1] for c in cols])
    second = np.minimum(ci + step, sw - 1)
    horiz = (P[:, ci] * 1024 + (P[:, second] - P[:, ci]) * cw) >> 10
    out = np.zeros((dh, dw), dtype=np.uint8)
    for y, (r, w) in enumerate(rows):
        if w == 0:
            out[y] = horiz[r]
        else:
            out[y] = (horiz[r] * 1024 + (horiz[r + 1] - horiz[r]) * w + 512) >> 10
    return out


def boxmean(src, size):
    h, w = src.shape
    S = np.cumsum(np.cumsum(src.astype(np.int64), axis=0), axis=1)
    r = size >> 1
    k = r if size & 1 else r - 1
    out = np.zeros((h, w), dtype=np.uint8)
    for y in range(h):
        bottom, top = min(max(y + k, 0), h - 1), max(y - r, 0)
        for x in range(w):
            right, left = min(max(x + k, 0), w - 1), max(x - r, 0)
            area = (right - left) * (bottom - top)
            area = 1 if area <= 0 else area
            out[y, x] = (S[bottom, right] + S[top, left] - S[bottom, left] - S[top, right]) // area
    return out, int(src.astype(np.int64).sum()) // (w * h)


def variance(src, c):
    h, w = src.shape
    before, after = (c + 2) >> 1, (c - 1) >> 1
    out = np.full((h, w, 2), -1, dtype=np.int32)
    v = src.astype(np.int64)
    for y in range(before, h - after):
        for x in range(before, w - after):
            win = v[y - before + 1:y + after + 1, x - before + 1:x + after + 1]
            s, q = int(win.sum()), int((win * win).sum())
            out[y, x] = (s // (c * c), min(6400, (q - s * s // (c * c)) // (c * c)))
    return out


def smooth(src):
    h, w = src.shape
    out = src.copy()
    if h < 3 or w < 3:
        return out
    s = src.astype(np.int64)
    hs = s[:, :-2] + 2 * s[:, 1:-1] + s[:, 2:]
    out[1:-1, 1:-1] = (hs[:-2] + 2 * hs[1:-1] + hs[2:]) >> 4
    return out


def noise(src):
    h, w = src.shape
    if w < 100 or h < 100:
        return 0
    mx = w // 10 if w >= 320 else 32
    my = h // 10 if h >= 320 else 32
    p = src.astype(np.int64)
    col = p[:-2] + p[1:-1] + p[2:]          # col[y - 1] sums rows y - 1 .. y + 1
    lap = np.abs(col[:, :-2] - 2 * col[:, 1:-1] + col[:, 2:])  # lap[y - 1, x - 1]
    sums = []
    for top in (my, (h >> 1) - 16, h - my - 32):
        for left in (mx, (w >> 1) - 16, w - mx - 32):
            sums.append(int(lap[top - 1:top + 31, left - 1:left + 31].sum()))
    return (sorted(sums)[4] + 2154) // 4308


def main(argv):
    cmd = argv[1]
    if cmd == "upsample":
        sw, sh, ch, W, H = map(int, argv[3:8])
        src = np.fromfile(argv[2], dtype=np.uint8)
        upsample(src, sw, sh, ch, W, H).tofile(argv[8])
    elif cmd == "strided":
        sw, sh, step, dw, dh = map(int, argv[3:8])
        strided(np.fromfile(argv[2], dtype=np.uint8), sw, sh, step, dw, dh).tofile(argv[8])
    elif cmd == "boxmean":
        w, h, size = map(int, argv[3:6])
        out, mean = boxmean(np.fromfile(argv[2], dtype=np.uint8).reshape(h, w), size)
        with open(argv[6], "wb") as f:
            f.write(out.tobytes() + mean.to_bytes(4, "little"))
    elif cmd == "variance":
        w, h, c = map(int, argv[3:6])
        variance(np.fromfile(argv[2], dtype=np.uint8).reshape(h, w), c).astype("<i4").tofile(argv[6])
    elif cmd == "smooth":
        w, h = map(int, argv[3:5])
        smooth(np.fromfile(argv[2], dtype=np.uint8).reshape(h, w)).tofile(argv[5])
    elif cmd == "noise":
        w, h = map(int, argv[3:5])
        print(noise(np.fromfile(argv[2], dtype=np.uint8).reshape(h, w)))
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main(sys.argv)
