#!/usr/bin/python3
"""NumPy and scikit-image references for the denoiser's primitives, written
from the formulas (the 5 x 5 binomial rule of the doubling, the weight sets of
the halving, the two edge filters) rather than from our folded forms.

  down2 IN SW SH DW DH OUT        the halving with edge weights 1 1
  down2c IN SW SH DW DH OUT       the halving with clamped indices
  up2 IN SW SH DW DH OUT          the doubling by the clamped 5 x 5 rule
  edge IN W H Y0 X0 N OUT         the block-edge filter on a 4:2:0 frame
  noisy W H SIGMA SEED OUT        a smooth 4:2:0 frame with Gaussian noise of
                                  deviation SIGMA on every plane; prints
                                  scikit-image's estimate_sigma of Y, U, V
"""
import sys

import numpy as np


def load(path, w, h):
    return np.fromfile(path, dtype=np.uint8)[: w * h].reshape(h, w).astype(np.int64)


def save(path, a):
    np.clip(a, 0, 255).astype(np.uint8).tofile(path)


def down2(src, dw, dh):
    out = np.zeros((dh, dw), dtype=np.int64)

    def taps(i, last):
        if i == 0:
            return [(0, 1), (1, 1)]
        if i == last:
            return [(2 * i - 1, 1), (2 * i, 1)]
        return [(2 * i - 1, 1), (2 * i, 2), (2 * i + 1, 1)]

    for y in range(dh):
        for x in range(dw):
            total = weight = 0
            for r, wr in taps(y, dh - 1):
                for c, wc in taps(x, dw - 1):
                    total += wr * wc * src[r, c]
                    weight += wr * wc
            shift = weight.bit_length() - 1
            rounding = 8 if weight == 16 else 0
            out[y, x] = (total + rounding) >> shift
    return out


def down2_clamped(src, dw, dh):
    sh, sw = src.shape
    k = [1, 2, 1]
    out = np.zeros((dh, dw), dtype=np.int64)
    for y in range(dh):
        for x in range(dw):
            total = 0
            for a in range(3):
                for b in range(3):
                    r = min(max(2 * y - 1 + a, 0), sh - 1)
                    c = min(max(2 * x - 1 + b, 0), sw - 1)
                    total += k[a] * k[b] * src[r, c]
            out[y, x] = total >> 4
    return out


def up2(src, dw, dh):
    sh, sw = src.shape
    k = np.array([1, 4, 6, 4, 1])
    rows = np.clip((np.arange(dh)[:, None] + np.arange(-2, 3)[None, :]) >> 1, 0, sh - 1)
    cols = np.clip((np.arange(dw)[:, None] + np.arange(-2, 3)[None, :]) >> 1, 0, sw - 1)
    out = np.zeros((dh, dw), dtype=np.int64)
    for u in range(5):
        for v in range(5):
            out += k[u] * k[v] * src[rows[:, u]][:, cols[:, v]]
    return out >> 8


def weak(line):
    a, b, c, d = (int(v) for v in line)
    return [(4 * a + 3 * b + c + 4) >> 3, (2 * a + 4 * b + 2 * c + 4) >> 3,
            (2 * b + 4 * c + 2 * d + 4) >> 3, (b + 3 * c + 4 * d + 4) >> 3]


def strong(line):
    o = [int(v) for v in line]
    return [(2 * o[0] + 3 * o[1] + o[2] + o[3] + o[4] + 4) >> 3, (o[0] + o[1] + o[2] + o[3] + 2) >> 2,
            (o[0] + 2 * o[1] + 2 * o[2] + 2 * o[3] + o[4] + 4) >> 3,
            (o[1] + 2 * o[2] + 2 * o[3] + 2 * o[4] + o[5] + 4) >> 3,
            (o[2] + o[3] + o[4] + o[5] + 2) >> 2, (o[1] + o[2] + o[3] + 3 * o[4] + 2 * o[5] + 4) >> 3]


def edge_filter(frame, w, h, y0, x0, n):
    Y = frame[: w * h].reshape(h, w).astype(np.int64)
    U = frame[w * h: w * h * 5 // 4].reshape(h // 2, w // 2).astype(np.int64)
    V = frame[w * h * 5 // 4:].reshape(h // 2, w // 2).astype(np.int64)
    cx, cy, cn = x0 >> 1, y0 >> 1, n >> 1
    t = 3 * n + n // 2
    top = sum(abs(Y[y0 - 3, x] - 2 * Y[y0 - 2, x] + Y[y0 - 1, x]) for x in range(x0, min(x0 + n, w)))
    if top > t:
        for x in range(max(x0 - 2, 0), x0 + n):
            Y[y0 - 2:y0 + 2, x] = weak(Y[y0 - 2:y0 + 2, x])
        for P in (U, V):
            for x in range(max(cx - 2, 0), cx + cn):
                P[cy - 2:cy + 2, x] = weak(P[cy - 2:cy + 2, x])
    else:
        for x in range(max(x0 - 3, 0), min(x0 + n, w)):
            Y[y0 - 3:y0 + 3, x] = strong(Y[y0 - 3:y0 + 3, x])
        for P in (U, V):
            for x in range(max(cx - 3, 0), cx + cn):
                P[cy - 3:cy + 3, x] = strong(P[cy - 3:cy + 3, x])
    c = max(x0 - 3, 0)
    left = sum(abs(Y[y, c] - 2 * Y[y, c + 1] + Y[y, c + 2]) + abs(Y[y, c + 3] - 2 * Y[y, c + 4] + Y[y, c + 5])
               for y in range(y0, min(y0 + n, h)))
    # Along rows: (filter, taps, first luma row, first chroma row) by choice.
    fn, taps, reach = (weak, 4, 2) if left > t else (strong, 6, 3)
    first_luma = max(y0 - reach, 0) + (2 if reach == 2 else 0)
    rows = [(Y, range(first_luma, y0 + n), max(x0 - reach, 0))]
    rows += [(P, range(max(cy - reach, 0) + 2, cy + cn), max(cx - reach, 0)) for P in (U, V)]
    for P, ys, s in rows:
        for y in ys:
            P[y, s:s + taps] = fn(P[y, s:s + taps])
    return np.concatenate([Y.ravel(), U.ravel(), V.ravel()])


def noisy_frame(w, h, sigma, seed):
    from skimage.restoration import estimate_sigma

    rng = np.random.default_rng(seed)

    def plane(pw, ph, base):
        yy, xx = np.mgrid[0:ph, 0:pw]
        smooth = base + 30 * np.sin(xx / (pw / 3.0)) * np.cos(yy / (ph / 2.0))
        return np.clip(np.rint(smooth + rng.normal(0.0, sigma, (ph, pw))), 0, 255).astype(np.uint8)

    planes = [plane(w, h, 128), plane(w // 2, h // 2, 120), plane(w // 2, h // 2, 136)]
    print(" ".join("%.6f" % estimate_sigma(p.astype(np.float64)) for p in planes))
    return np.concatenate([p.ravel() for p in planes])


def main(argv):
    cmd = argv[1]
    if cmd in ("down2", "down2c", "up2"):
        sw, sh, dw, dh = (int(v) for v in argv[3:7])
        src = load(argv[2], sw, sh)
        fn = {"down2": down2, "down2c": down2_clamped, "up2": up2}[cmd]
        save(argv[7], fn(src, dw, dh))
    elif cmd == "edge":
        w, h, y0, x0, n = (int(v) for v in argv[3:8])
        frame = np.fromfile(argv[2], dtype=np.uint8)
        save(argv[8], edge_filter(frame, w, h, y0, x0, n))
    elif cmd == "noisy":
        w, h = int(argv[2]), int(argv[3])
        noisy_frame(w, h, float(argv[4]), int(argv[5])).tofile(argv[6])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
