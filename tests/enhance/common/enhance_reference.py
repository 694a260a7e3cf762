#!/usr/bin/python3
"""Independent references for the enhancer's tests, written with NumPy and OpenCV.

  phase W H DX DY CUR REF   natural picture pair with REF(x + DX, y + DY) = CUR(x, y);
                            prints OpenCV's phase-correlation shift, rounded
  resize IN SW SH DW DH OUT bilinear resize with 10-bit weights, rounded per pass
  tone VARIANT OUT ARGS...  tone tables (see tone_tables); ARGS are the inputs of
                            each call in order: mode clip w1 w2 w3 bright p h mean
"""
import math
import sys

import numpy as np

f32 = np.float32


def natural_picture(w, h, seed=3):
    """A 1/f picture (amplitude falling with frequency, as in natural scenes)."""
    rng = np.random.default_rng(seed)
    noise = rng.standard_normal((h, w))
    fy = np.fft.fftfreq(h)[:, None]
    fx = np.fft.fftfreq(w)[None, :]
    radius = np.sqrt(fx * fx + fy * fy)
    radius[0, 0] = 1.0
    spectrum = np.fft.fft2(noise) / radius
    spectrum[0, 0] = 0
    pic = np.real(np.fft.ifft2(spectrum))
    pic = (pic - pic.min()) / (pic.max() - pic.min())
    return np.clip(np.round(16 + pic * 219), 0, 255).astype(np.uint8)


def phase(w, h, dx, dy, cur_path, ref_path):
    import cv2
    pad = 64
    pic = natural_picture(w + 2 * pad, h + 2 * pad)
    cur = pic[pad:pad + h, pad:pad + w]
    ref = pic[pad - dy:pad - dy + h, pad - dx:pad - dx + w]
    cur.tofile(cur_path)
    ref.tofile(ref_path)
    window = cv2.createHanningWindow((w, h), cv2.CV_64F)
    (sx, sy), _ = cv2.phaseCorrelate(cur.astype(np.float64), ref.astype(np.float64), window)
    print(int(round(sx)), int(round(sy)))


def axis_table(s, d):
    scale = f32(s) / f32(d)
    table = []
    for i in range(d):
        pos = f32((i + 0.5) * float(scale) - 0.5)
        idx = int(pos)
        if idx < 0:
            idx, frac = 0, f32(0)
        else:
            frac = f32(pos - f32(idx))
        if idx >= s - 1:
            idx, frac = s - 2, f32(1)
        table.append((idx, int(f32(min(f32(1), max(f32(0), frac))) * f32(1024))))
    return table


def resize(src, sw, sh, dw, dh):
    src = src.reshape(sh, sw).astype(np.int64)
    cols = axis_table(sw, dw)
    rows = axis_table(sh, dh)
    ci = np.array([c[0] for c in cols])
    cw = np.array([c[1] for c in cols])
    horiz = (src[:, ci] * 1024 + (src[:, ci + 1] - src[:, ci]) * cw + 512) >> 10
    ri = np.array([r[0] for r in rows])
    rw = np.array([r[1] for r in rows])[:, None]
    out = (horiz[ri] * 1024 + (horiz[ri + 1] - horiz[ri]) * rw + 512) >> 10
    return out.astype(np.uint8)


LOG_TOP = f32(5.5012584)


def flog(v):
    return f32(math.log(float(v)))


class Smoothing:
    def __init__(self):
        self.mean = f32(-1000)
        self.clip = f32(-1000)
        self.bright = f32(0)


def black_offset(mode, a, t, b):
    if t < f32(0.015) or b <= 89:
        u = 18 if a > 35 else a // 2
    elif b > 119:
        u = min(a, 18)
    else:
        div = f32(f32(b - 90) / f32(-30)) + f32(2)
        u = int(min(f32(f32(a) / div), f32(18)))
    if mode == 0:
        u = min(u, (3 * a + 3) // 4)
    A = [f32(0)] * 256
    for i in range(u + 1, 60):
        A[i] = f32(i - u)
    c = f32(u)
    step = f32(f32(u) / f32(195))
    for i in range(60, 256):
        A[i] = f32(f32(i) - c)
        c = f32(c - step)
    return A


def dark(knee):
    A = [f32(0)] * 256
    A[0], A[1] = f32(0.4), f32(0.6)
    for i in range(2, knee + 1):
        A[i] = f32(f32(i) * f32(0.5))
    n = 2 if knee < 2 else knee + 1
    c = f32(f32(knee) - A[n - 1])
    d = f32(c / f32(195))
    for i in range(n, 256):
        c = max(f32(0), f32(c - d))
        A[i] = f32(f32(i) - c)
    return A


def tone_tables(variant, args, state):
    mode, a, w1, w2, w3, s, p, h, b = args
    a, b, mode = int(a), int(b), int(mode)
    weights = [f32(w1), f32(w2), f32(w3)]
    s, p, h = f32(s), f32(p), f32(h)
    direct = variant != 0
    if not direct:
        if state.mean == f32(-1000):
            state.mean = f32(b)
        else:
            state.mean = f32(f32(f32(0.8) * state.mean) + f32(f32(0.2) * f32(b)))
        x = state.mean
    else:
        x = f32(b)
    x = min(max(x, f32(50)), f32(100))
    e0 = flog(f32(f32(f32(f32(x - f32(50)) * f32(40)) / f32(50)) + f32(110)))
    B = [f32(0)] * 256
    if not direct:
        f = f32(f32(LOG_TOP - e0) / f32(180))
        B[0] = e0
        for i in range(1, 180):
            B[i] = f32(B[i - 1] + f)
    else:
        f = f32(f32(LOG_TOP - e0) / f32(169))
        for i in range(0, 11):
            B[i] = e0
        for i in range(11, 180):
            B[i] = f32(B[i - 1] + f)
    for i in range(180, 256):
        B[i] = LOG_TOP
    if not direct:
        floor = f32(0.3)
        pp = p
    else:
        pp = max(p, f32(0.3))
        floor = max(f32(0.3), f32(f32(0.5) * pp))
    if b < 25:
        g0 = pp
    elif b <= 89:
        g0 = f32(pp + f32(f32(f32(b - 25) * f32(pp - floor)) / f32(-65)))
    else:
        g0 = floor
    if not direct:
        if state.clip == f32(-1000):
            state.clip = f32(a)
            state.bright = s
        else:
            state.clip = f32(f32(f32(0.6) * state.clip) + f32(f32(0.4) * f32(a)))
            a = int(float(state.clip) + 0.5)
            state.bright = f32(f32(f32(0.4) * s) + f32(f32(0.6) * state.bright))
        t = state.bright
    else:
        t = s
    if mode != 0 or a > 12:
        A = black_offset(mode, a, t, b)
    else:
        if b <= 30:
            knee = 24
        elif b <= 69:
            knee = int(24.0 - 12.0 * (b - 30) / 40.0) if not direct else \
                int(f32(f32(f32(f32(b - 30) * f32(24)) / f32(-40)) + f32(24)))
        else:
            knee = a
        A = dark(knee)
    K = int(f32(f32(f32(1) + h) * f32(1000)))
    D = [f32(0)] * 256
    T0 = [0] * 256
    for i in range(256):
        if A[i] == 0:
            D[i] = f32(-0.5) if direct else f32(-np.inf)
            T0[i] = 500 if direct else 0
        else:
            D[i] = flog(A[i])
            T0[i] = int(f32(f32(K) * D[i])) + 500
    g = g0
    fall = f32(f32(g0 - floor) / f32(65))
    late = f32(floor / f32(90)) if direct else f32(0.0033333334)
    C = [f32(0)] * 256
    g179 = g0
    for i in range(256):
        if 25 <= i <= 89:
            g = f32(g - fall)
        elif 90 <= i <= 179:
            g = f32(g - late)
        if i == 179:
            g179 = g
        if direct and i >= 180:
            C[i] = f32(f32(h * D[i]) + f32(g179 * f32(D[int(A[i])] - B[i])))
        else:
            with np.errstate(invalid="ignore"):
                C[i] = f32(f32(h * D[i]) + f32(g * f32(D[i] - B[int(A[i])])))
    T = []
    for wk in weights:
        row = []
        for i in range(256):
            if wk == 0:
                row.append(0)
                continue
            v = f32(wk * C[i])
            v = v if v >= f32(-0.5) else f32(-0.5)
            row.append(int(f32(f32(1000) * v)))
        T.append(row)
    inverse = [0] * 6050
    nxt = 501
    for level in range(1, 256):
        end = int(1000.0 * math.log(float(f32(f32(level) + f32(0.5))))) + 500
        while nxt <= end and nxt < 6050:
            inverse[nxt] = level
            nxt += 1
    while nxt < 6050:
        inverse[nxt] = 255
        nxt += 1
    return T0 + T[0] + T[1] + T[2] + inverse


def main(argv):
    if argv[1] == "phase":
        w, h, dx, dy = map(int, argv[2:6])
        phase(w, h, dx, dy, argv[6], argv[7])
    elif argv[1] == "resize":
        sw, sh, dw, dh = map(int, argv[3:7])
        src = np.fromfile(argv[2], dtype=np.uint8)
        resize(src, sw, sh, dw, dh).tofile(argv[7])
    elif argv[1] == "tone":
        variant = int(argv[2])
        values = [float(v) for v in argv[4:]]
        state = Smoothing()
        out = None
        for k in range(0, len(values), 9):
            out = tone_tables(variant, values[k:k + 9], state)
        with open(argv[3], "w") as f:
            f.write(" ".join(str(v) for v in out) + "\n")
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main(sys.argv)
