#!/usr/bin/python3
"""NumPy references for the tone curves and tone mappers, in single precision
where the operations are defined in it.

  curves OUT LEVEL...              curves A..G, then the contrast curve of each LEVEL
  histcurve MEMBER IN W H OUT      MEMBER histogram (IN: 256 int32) or plane/plane_b
                                   (IN: W x H plane); OUT: table, mean[, box means]
  apply OP IN BASE W H LEVEL CURVE OUT
                                   OP by_level, gain, local or local_soft; OUT: plane, level
  floatmap IN W H MODE W1 W2 W3 B1 B2 B3 OUT   OUT: plane, mode
  retinex IN W H BOX OUT
  variant KIND IN W H MODE W1 W2 W3 P C OUT    KIND small16 or unclamped; OUT: plane, mode
Planes are raw bytes packed at the width.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import enhance_reference as common  # noqa: E402  (resize and tone tables of the low-light enhancer)

f32 = np.float32


def flog(v):
    return f32(math.log(float(v)))


# ---- fixed curves ----

# Segments as in the curves' definition: (kind, entries, arguments...).
CURVE_SEGMENTS = [
    [("values", [0, 8, 15, 22, 28, 34]), ("start", 39, 2), ("bend", 44, -0.027272729), ("keep", 50),
     ("linear", 80, 180, 100), ("linear", 76, 256, 76)],
    [("start", 0, 3), ("bend", 20, -0.05), ("bend", 30, -0.026666697), ("ease", 50, 0.8),
     ("linear", 100, 188, 100), ("linear", 56, 255, 55)],
    [("step", 16, 1.7), ("bend", 45, -0.01234568), ("bend_to", 36, 123), ("bend_to", 47, 150),
     ("bend_to", 47, 190), ("cap",), ("floor", 65, 256, 65)],
    [("step", 30, 1.5), ("floor", 50, 105, 50), ("floor", 80, 170, 80), ("floor", 55, 200, 55), ("cap",),
     ("floor", 41, 256, 41)],
    [("step", 30, 0.8), ("bend_to", 90, 110), ("cap",), ("floor", 136, 256, 136)],
    [("step", 20, 2.25), ("step", 20, 1.75), ("start", 80, 1.3333334), ("keep", 60), ("cap",),
     ("linear", 30, 180, 100), ("linear", 126, 255, 55)],
    [("step", 30, 1.7), ("linear", 50, 100, 50), ("linear", 100, 160, 100), ("linear", 76, 255, 75)],
]


def walk(segments):
    v, d, cap, out = f32(0), f32(0), False, []
    for kind, *args in segments:
        if kind == "values":
            out += args[0]
            continue
        if kind == "start":
            v, d = f32(args[0]), f32(args[1])
            continue
        if kind == "cap":
            cap = True
            continue
        n = args[0]
        change = None
        if kind == "step":
            d = f32(args[1])
        elif kind == "linear":
            d = f32(f32(f32(args[1]) - v) / f32(args[2]))
        elif kind == "floor":
            d = f32(f32(f32(args[1]) - f32(math.floor(v))) / f32(args[2]))
        elif kind == "bend":
            change = ("add", f32(args[1]))
        elif kind == "bend_to":
            a = f32(f32(f32(f32(2) * f32(f32(args[1]) - f32(math.floor(v)))) / f32(n)) - d)
            change = ("sub", f32(f32(d - a) / f32(n)))
        elif kind == "ease":
            change = ("sub", f32(f32(d - f32(args[1])) / f32(n)))
        for _ in range(n):
            e = int(f32(v + f32(0.5)))
            out.append(min(e, 255) if cap else e)
            v = f32(v + d)
            if change:
                d = f32(d + change[1]) if change[0] == "add" else f32(d - change[1])
    return out


def contrast(level):
    level = f32(level)
    a = f32(f32(50) - f32(f32(0.46153846) * f32(level - f32(35)))) if level < 100 else f32(20)
    lo = min(max(f32(a + f32(40)), f32(0)), f32(255))
    hi = min(max(f32(f32(215) - a), f32(0)), f32(255))
    out = []
    for i in range(256):
        if i < lo:
            v = f32(f32(i) * f32(f32(40) / lo))
        elif i < hi:
            v = f32(f32(f32(f32(i) - lo) * f32(f32(175) / f32(hi - lo))) + f32(40))
        else:
            v = f32(f32(f32(f32(i) - hi) * f32(f32(40) / f32(f32(255) - hi))) + f32(215))
        out.append(min(255, max(0, int(float(v) + 0.5))))
    return out


# ---- histogram tone curves ----

LIFT = 0.76923078


def rnd(v):
    """trunc(v + 0.5) of a single-precision value, kept within 0..255."""
    return min(255, max(0, int(f32(f32(v) + f32(0.5)))))


def histogram_curve(member, counts, n, mean):
    share = [f32(f32(int(c)) / f32(n)) for c in counts]
    low, acc = 256, f32(0)
    for k in range(256):
        acc = f32(acc + share[k])
        if acc > f32(0.0005):
            low = k
            break
    high, acc = 0, f32(0)
    for k in range(255, -1, -1):
        acc = f32(acc + share[k])
        if acc > f32(0.0005):
            high = k
            break
    if low == 256:
        return list(range(256)), 128
    F = [f32(0)] * 256
    for k in range(low + 1):
        F[k] = f32(-k)
    for k in range(low + 1, high + 1):
        p = share[k]
        amount = 0.0
        if member == "histogram" and p < f32(0.003906):
            cap = f32(0.85) if mean < 45 else f32(0.5)
            amount = float(min(cap, f32(f32(1) - f32(f32(256) * p))))
        elif member == "plane" and p < f32(1 / 512):
            amount = min(0.85, 1.0 - 512.0 * float(p))
        elif member == "plane_b" and p < f32(1 / 256):
            amount = float(max(f32(0.85), f32(f32(256) * p)))
        F[k] = f32(float(F[k - 1]) - amount)
    for k in range(max(low, high) + 1, 256):
        F[k] = f32(F[k - 1] - f32(1))
    S = f32(0)
    for k in range(min(mean, 255) + 1):
        S = f32(S + share[k])
    e = int(f32(f32(0.6) * f32(low)))
    span = int(min(f32(255), f32(f32(f32(F[255] + f32(255)) + f32(low)) - f32(e))))

    def c(k):
        den = span + low - e
        if den <= 0:
            return f32(0)
        pos = f32(f32(f32(f32(k) + F[k]) + f32(low)) - f32(e))
        return f32(max(pos, f32(0)) / f32(den))

    def power(k, height):
        return min(255, max(0, math.floor(math.pow(float(c(k)), LIFT) * height + 0.5)))

    t = [0] * 256
    zero = [False]

    def ramp(frm, to, start, rise, run):
        v = f32(start)
        if frm > to:
            return v
        if run == 0:
            step = f32(0)
            zero[0] = True
        else:
            step = f32(f32(rise) / f32(run))
        for k in range(frm, to + 1):
            v = f32(v + step)
            t[k] = rnd(v)
        return v

    if member == "plane_b":
        gamma = high <= 120 or (high <= 180 and mean < 61)
    else:
        gamma = mean >= 95 and span >= 200
    if gamma:
        g = LIFT if S > f32(0.5) else 1.0
        return [min(255, int(math.pow(float(f32(f32(i) / f32(255))), g) * 255.0 + 0.5)) for i in range(256)], mean
    if member == "plane":
        for k in range(min(low, 256)):
            t[k] = k
        H = 120 if mean < 20 else (120 + 80 * (mean - 20) // 60 if mean < 80 else 200)
        d, last = mean + 1, None
        for k in range(low, min(mean, 255) + 1):
            prod = f32(math.pow(float(c(k)), LIFT) * H)
            v = max(k, rnd(prod))
            t[k] = v
            last = f32(v)
            if v - k > 25:
                d = k
                break
        if last is None:
            last = f32(min(max(d - 1, 0), 255))
        E = min(H, 180)
        last = ramp(d, E, last, f32(f32(H) - last), E - d)
        top = f32(255) if high > 244 else f32(245)
        ramp(max(E + 1, d), 255, last, f32(top - last), 255 - E)
        return t, mean
    if member == "plane_b" or (high > 120 and mean >= 61):
        d = e
        if e <= 90:
            while d <= 90:
                v = power(d, 235.0)
                t[d] = v
                if v - d > 25:
                    break
                d += 1
        start = f32(t[d - 1]) if d > 0 else f32(0)
        target = max(high, 235)
        ramp(d, high - 1 if member == "histogram" else high, start, f32(f32(target) - start), high - d)
        tail = high if member == "histogram" else high + 1
        if d > high:
            tail = d
        ts = f32(t[tail - 1]) if tail > 0 else f32(0)
        ramp(tail, 255, ts, f32(f32(255) - ts), 255 - high)
        if zero[0]:
            t[255] = 255
        return t, mean
    for k in range(e, high + 1):
        t[k] = power(k, 200.0)
    tail = e if e > high else high + 1
    ts = f32(t[tail - 1]) if tail > 0 else f32(0)
    ramp(tail, 255, ts, f32(f32(255) - ts), 255 - high)
    if zero[0]:
        t[255] = 255
    return t, mean


def integral(plane):
    return np.cumsum(np.cumsum(plane.astype(np.int64), axis=0), axis=1)


def box_means(plane, before, after, bottom_floor=0):
    """Box means over rows top+1..bottom, columns left+1..right of the
    integral image (top = max(y - before, 0), bottom = min(y + after, h - 1),
    raised to bottom_floor; area at least 1)."""
    h, w = plane.shape
    S = integral(plane)
    y = np.arange(h)
    x = np.arange(w)
    bottom = np.maximum(np.minimum(np.maximum(y + after, 0), h - 1), bottom_floor)
    top = np.maximum(y - before, 0)
    right = np.maximum(np.minimum(np.maximum(x + after, 0), w - 1), bottom_floor)
    left = np.maximum(x - before, 0)
    sums = S[bottom][:, right] + S[top][:, left] - S[bottom][:, left] - S[top][:, right]
    area = np.maximum(np.outer(bottom - top, right - left), 1)
    return (sums // area).astype(np.uint8)


# ---- apply operations ----

def detail_gain(level):
    if level <= 50:
        return [f32(1.2)] * 256
    g = [f32(0.5)] * 180
    v = f32(0.5)
    for _ in range(180, 200):
        v = f32(v + f32(0.025))
        g.append(v)
    return g + [f32(1.0)] * 56


def corner_mean(base, x, y):
    h, w = base.shape
    l, r = min(max(x - 4, 0), w - 1), min(max(x + 4, 0), w - 1)
    t, b = min(max(y - 4, 0), h - 1), min(max(y + 4, 0), h - 1)
    v = [int(base[t, l]), int(base[t, r]), int(base[b, l]), int(base[b, r])]
    return sum(v) >> 2 if max(v) - min(v) <= 20 else int(base[y, x])


def limited(T, k, detail):
    out = float(f32(f32(T) + f32(k * f32(detail))))
    return int(min(max(out, T / 2.0), min(1.5 * T, 255.0)))


def apply(op, src, base, level, curve):
    h, w = src.shape
    dst = np.zeros_like(src)
    if op == "by_level":
        curve = walk(CURVE_SEGMENTS[0 if level <= 34 else 1 if level <= 50 else 2 if level <= 109 else 3 if level <= 160 else 4])
        gain = detail_gain(level)
        for y in range(h):
            for x in range(w):
                s, b = int(src[y, x]), int(base[y, x])
                T = curve[b]
                out = f32(f32(f32(s - b) * gain[T]) + f32(T))
                dst[y, x] = 0 if out < 0 else 255 if out > 255 else int(out)
    elif op == "gain":
        if level >= 121:
            k = f32(2)
        elif level >= 81:
            k = f32(f32(2) + f32(f32(120 - level) / f32(40)))
        elif level >= 40:
            k = f32(3)
        else:
            k = f32(f32(3) + f32(f32(f32(2) * f32(40 - max(level, 20))) / f32(20)))
        for y in range(h):
            for x in range(w):
                dst[y, x] = limited(curve[base[y, x]], k, int(src[y, x]) - int(base[y, x]))
    else:
        k = f32(0.8) if op == "local" else f32(0.4)
        for y in range(h):
            for x in range(w):
                s = int(src[y, x])
                dst[y, x] = limited(curve[s], k, s - corner_mean(base, x, y))
    return dst, int(src.astype(np.int64).sum()) // (w * h)


# ---- float tone map and retinex ----

def pull_weights(mean, start, slope, late):
    """g0 = start below a mean of 25, start - slope (mean - 25) / 65 up to 89,
    0.3 above; per level g0 up to 24, then falling to 0.3 at 89 and by `late`
    per level to 179."""
    if mean < 25:
        g0 = f32(start)
    elif mean <= 89:
        g0 = f32(f32(start) - f32(f32(f32(slope) * f32(mean - 25)) / f32(65)))
    else:
        g0 = f32(0.3)
    fall = f32(f32(g0 - f32(0.3)) / f32(65))
    out, g = [], g0
    for i in range(256):
        if 25 <= i <= 89:
            g = f32(g - fall)
        elif 90 <= i <= 179:
            g = f32(g - f32(late))
        out.append(g)
    return out


def stats_box_means(plane, sizes):
    h, w = plane.shape
    outs = [box_means(plane, (e + 2) >> 1, (e - 1) >> 1, 1) for e in sizes]
    hist = np.bincount(plane.ravel(), minlength=256)
    lowest = 0
    for v in range(255):
        if hist[v] > 20:
            lowest = v
            break
    return int(plane.astype(np.int64).sum()) // (w * h), lowest, outs


def fade_targets():
    c = f32(14)
    out = []
    for i in range(60, 256):
        out.append((i, c))
        c = f32(c - f32(0.071794875))
    return out


def float_map(src, mode, weights, sizes):
    mean, lowest, boxes = stats_box_means(src, sizes)
    if mode != 0 and lowest <= 11:
        mode = 0
    L = [f32(-0.6)] * 256
    if mode == 0:
        for i in range(1, 256):
            L[i] = f32(f32(1.2) * flog(i))
    else:
        for i in range(15, 60):
            L[i] = f32(f32(1.2) * flog(i - 14))
        for i, c in fade_targets():
            L[i] = f32(f32(1.2) * flog(i - int(c)))
    if mode == 0:
        A = list(range(256))
    else:
        A = [0] * 15 + [i - 14 for i in range(15, 60)] + [int(f32(f32(i) - c)) for i, c in fade_targets()]
    B = [f32(4.7004805)]
    for i in range(1, 180):
        B.append(f32(B[-1] + f32(0.0044487664)))
    B += [f32(5.5012584)] * 76
    D = [f32(-0.5)] + [flog(i) for i in range(1, 256)]
    g = pull_weights(mean, 0.6, 0.3, 0.0033333334)
    value = np.array(L, dtype=np.float32)[src]
    for wk, box in zip(weights, boxes):
        C = []
        for i in range(256):
            a = A[i]
            term = f32(f32(g[i] * f32(D[a] - B[a])) + f32(f32(0.20000005) * D[a]))
            C.append(max(f32(-0.5), f32(f32(wk) * term)))
        value = (value - np.array(C, dtype=np.float32)[box]).astype(np.float32)
    out = np.minimum(255.0, np.exp(value.astype(np.float64)))
    return out.astype(np.uint8), mode


def retinex(src, size):
    h, w = src.shape
    r = size >> 1
    k = r if size & 1 else r - 1
    box = box_means(src, r, k)
    mean = int(src.astype(np.int64).sum()) // (w * h)
    g = [float(v) for v in pull_weights(mean, 0.7, 0.39999998, 0.0022222225)]
    L = np.array([-1.0] + [float(flog(i)) for i in range(1, 256)])
    ly = L[src]
    ls = L[box]
    gs = np.array(g)[box]
    e = 0.3 * (ly - ls) + ly - gs * ls + gs * 5.5012582
    return np.minimum(255.0, np.exp(e)).astype(np.uint8)


# ---- integer tone-mapping variants ----

def upsample_table(sw, sh, W, H):
    def entry(i, scale):
        pos = f32((i + 0.5) * float(scale) - 0.5)
        if pos < 0:
            return 0, 0
        idx = int(pos)
        return idx, int(f32(f32(pos - f32(idx)) * f32(1024)))
    cols = []
    n = W
    for x in range(W):
        idx, wt = entry(x, f32(f32(sw) / f32(W)))
        if idx >= sw - 1:
            if n == W:
                n = x
            idx, wt = sw - 1, 0
        cols.append((idx, wt))
    rows = [entry(y, f32(f32(sh) / f32(H))) for y in range(H)]
    return cols, rows, n


def variant(kind, src, mode, weights, p, c, state):
    h, w = src.shape
    n = w * h
    scale = 16 if kind == "small16" else (4 if n <= 600000 else 8 if n <= 2999999 else 16)
    if kind == "unclamped":
        weights = [0.4, 0.3, 0.3]
    plane, pw, ph = src, w, h
    for k in range({4: 2, 8: 3, 16: 4}[scale]):
        nw, nh = w >> (k + 1), h >> (k + 1)
        plane = common.resize(plane.ravel(), pw, ph, nw, nh)
        pw, ph = nw, nh
    mean, lowest, boxes = stats_box_means(plane, [2, 4])
    if kind == "small16" and lowest <= 11 and mode != 0:
        mode = 0
    tables = common.tone_tables(0, [mode, lowest, weights[0], weights[1], weights[2], 0.0, p, c, mean], state)
    T0 = np.array(tables[0:256])
    Ts = [np.array(tables[256 * (k + 1):256 * (k + 2)]) for k in range(3)]
    inverse = np.array(tables[1024:])
    cols, rows, count = upsample_table(pw, ph, w, h)
    ci = np.array([e[0] for e in cols])
    cw = np.array([e[1] for e in cols])
    nxt = np.minimum(ci + 1, pw - 1)
    planes = [plane.astype(np.int64)] + [b.astype(np.int64) for b in boxes]
    fine = [P[:, ci] * 1024 + (P[:, nxt] - P[:, ci]) * cw for P in planes]
    out = np.zeros((h, w), dtype=np.uint8)
    for y in range(h):
        o, t = rows[y]
        two = o < ph - 1 and t > 0
        index = T0[src[y]].astype(np.int64)
        for F, T in zip(fine, Ts):
            top = F[o]
            if two:
                s = (top * 1024 + (F[o + 1] - top) * t + (1 << 19)) >> 20
            else:
                s = (top + 512) >> 10
            index = index - T[s]
        out[y] = inverse[np.clip(index, 0, 6049)]
    return out, mode


def read_plane(path, w, h):
    return np.fromfile(path, dtype=np.uint8).reshape(h, w)


def main(argv):
    cmd = argv[1]
    if cmd == "curves":
        values = [v for segments in CURVE_SEGMENTS for v in walk(segments)]
        for level in argv[3:]:
            values += contrast(float(level))
        with open(argv[2], "w") as f:
            f.write(" ".join(map(str, values)) + "\n")
    elif cmd == "histcurve":
        member, path, w, h = argv[2], argv[3], int(argv[4]), int(argv[5])
        if member == "histogram":
            counts = np.fromfile(path, dtype="<i4")
            n = w * h
            mean = int(f32(f32(int(sum(k * int(c) for k, c in enumerate(counts)))) / f32(n)))
            mean = min(max(mean, 0), 255)
            table, mean = histogram_curve(member, counts, n, mean)
            extra = []
        else:
            plane = read_plane(path, w, h)
            counts = np.bincount(plane.ravel(), minlength=256)
            table, mean = histogram_curve(member, counts, w * h, int(plane.astype(np.int64).sum()) // (w * h))
            extra = box_means(plane, 3, 3).ravel().tolist()
        with open(argv[6], "w") as f:
            f.write(" ".join(map(str, list(table) + [mean] + extra)) + "\n")
    elif cmd == "apply":
        op, w, h, level = argv[2], int(argv[5]), int(argv[6]), int(argv[7])
        src, base = read_plane(argv[3], w, h), read_plane(argv[4], w, h)
        curve = np.fromfile(argv[8], dtype=np.uint8)
        dst, level = apply(op, src, base, level, curve)
        with open(argv[9], "wb") as f:
            f.write(dst.tobytes() + level.to_bytes(8, "little", signed=True))
    elif cmd == "floatmap":
        w, h, mode = int(argv[3]), int(argv[4]), int(argv[5])
        weights = [f32(float(v)) for v in argv[6:9]]
        sizes = [int(v) for v in argv[9:12]]
        dst, mode = float_map(read_plane(argv[2], w, h), mode, weights, sizes)
        with open(argv[12], "wb") as f:
            f.write(dst.tobytes() + bytes([mode]))
    elif cmd == "retinex":
        w, h, size = int(argv[3]), int(argv[4]), int(argv[5])
        retinex(read_plane(argv[2], w, h), size).tofile(argv[6])
    elif cmd == "variant":
        kind, w, h, mode = argv[2], int(argv[4]), int(argv[5]), int(argv[6])
        weights = [float(v) for v in argv[7:10]]
        dst, mode = variant(kind, read_plane(argv[3], w, h), mode, weights, float(argv[10]),
                            float(argv[11]), common.Smoothing())
        with open(argv[12], "wb") as f:
            f.write(dst.tobytes() + bytes([mode]))
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main(sys.argv)
