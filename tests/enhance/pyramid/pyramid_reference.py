#!/usr/bin/python3
"""NumPy reference of the pyramid detail boost, with the 25-tap resampling
rules applied directly (no separable or folded forms).

  boost IN W H TONE GAIN OUT     the whole boost; OUT rows packed at the width
  levels IN W H OUT              the Laplacian levels (int16, level after level)
  table VARIANT MEAN STRENGTH OUT  the base tone table (256 int32 as text)
"""
import math
import sys

import numpy as np

f32 = np.float32
K = [1, 4, 6, 4, 1]


def binomial(src, w, h, index):
    """sum over u, v of K(u) K(v) src(index(i, u), index(j, v)) >> 8, the
    indices clamped to src."""
    sh, sw = src.shape
    i = np.arange(h)
    j = np.arange(w)
    acc = np.zeros((h, w), dtype=np.int64)
    for u in range(-2, 3):
        rows = np.clip(index(i, u), 0, sh - 1)
        for v in range(-2, 3):
            cols = np.clip(index(j, v), 0, sw - 1)
            acc += K[u + 2] * K[v + 2] * src[np.ix_(rows, cols)]
    return acc >> 8


def downsample(large, w, h):
    return binomial(large, w, h, lambda i, u: 2 * i + u)


def upsample(small, w, h):
    return binomial(small, w, h, lambda i, u: (i + u) >> 1)


def level_count(w, h, requested=5):
    return max(1, min(requested, int(math.floor(math.log(min(w, h)) / 0.6931471805599453))))


def build(src):
    h, w = src.shape
    L = level_count(w, h)
    levels = []
    g = src.astype(np.int64)
    for k in range(L - 1):
        g1 = downsample(g, w >> (k + 1), h >> (k + 1))
        levels.append(g - upsample(g1, w >> k, h >> k))
        g = g1
    levels.append(g)
    return levels


def base_table(variant, mean, strength):
    C = [f32(5.0106354)]
    for _ in range(1, 180):
        C.append(f32(C[-1] + f32(0.0027256834)))
    C += [f32(5.5012584)] * 76
    D = [f32(-0.5)] + [f32(math.log(i)) for i in range(1, 256)]
    if variant == 0:
        A = list(range(256))
    else:
        A = [0] * 15 + [i - 14 for i in range(15, 60)]
        x = f32(14)
        for i in range(60, 256):
            A.append(int(f32(f32(i) - x)))
            x = f32(x - f32(0.071794875))
    c = f32(strength)
    lo, hi = f32(f32(0.6) * c), f32(f32(0.3) * c)
    if mean < 25:
        g = lo
    elif mean > 89:
        g = hi
    else:
        g = f32(f32(f32(f32(lo - hi) * f32(mean - 25)) / f32(-65)) + lo)
    fall, late = f32(f32(g - hi) / f32(65)), f32(hi / f32(90))
    T = []
    for i in range(256):
        if 25 <= i <= 89:
            g = f32(g - fall)
        elif 90 <= i <= 179:
            g = f32(g - late)
        a = A[i]
        e = f32(D[a] - f32(f32(D[a] - C[a]) * g))
        T.append(int(min(255.0, max(0.0, math.exp(float(e)) + 0.5))))
    return T


def detail(level, gain):
    if gain == 0:
        return level
    l = min(f32(3), f32(f32(gain) + f32(1)))
    m = [int(f32(f32(v) * l)) for v in range(30)]
    pos = np.array([v if v < 30 else 30 for v in m])
    neg = np.array([-v if v < 30 else -30 for v in m])
    out = level.copy()
    small_pos = (level >= 0) & (level <= 29)
    small_neg = (level <= -1) & (level >= -29)
    out[small_pos] = pos[level[small_pos]]
    out[small_neg] = neg[-level[small_neg]]
    return out


def boost(src, tone, gain):
    levels = build(src)
    L = len(levels)
    for k in range(1, min(3, L - 2) + 1):
        levels[k] = detail(levels[k], gain)
    base = levels[-1]
    total = int(base.sum())
    n = base.size
    mean = abs(total) // n * (1 if total >= 0 else -1)
    T = np.array(base_table(0, mean, tone))
    levels[-1] = T[np.clip(base, 0, 255)]
    for k in range(L - 2, -1, -1):
        h, w = levels[k].shape
        levels[k] = levels[k] + upsample(levels[k + 1], w, h)
    return np.clip(levels[0], 0, 255).astype(np.uint8)


def main(argv):
    if argv[1] == "boost":
        w, h = int(argv[3]), int(argv[4])
        src = np.fromfile(argv[2], dtype=np.uint8).reshape(h, w)
        boost(src, float(argv[5]), float(argv[6])).tofile(argv[7])
    elif argv[1] == "levels":
        w, h = int(argv[3]), int(argv[4])
        src = np.fromfile(argv[2], dtype=np.uint8).reshape(h, w)
        with open(argv[5], "wb") as f:
            for level in build(src):
                f.write(level.astype("<i2").tobytes())
    elif argv[1] == "table":
        t = base_table(int(argv[2]), int(argv[3]), float(argv[4]))
        with open(argv[5], "w") as f:
            f.write(" ".join(map(str, t)) + "\n")
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main(sys.argv)
