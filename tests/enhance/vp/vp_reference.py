#!/usr/bin/python3
"""Independent references for the video processor's tests (NumPy and OpenCV).

  guided IN W H R EPS OUT            cv2.ximgproc.guidedFilter, self-guided
  bilateral IN W H D SC SS OUT       cv2.bilateralFilter, reflected border
  stretch [IN W H GMIN GMAX RATIO]...
                                     dynamic histogram stretch; prints the 256
                                     luma map entries of each plane on a line

IN and OUT are 8-bit planes of W x H bytes.
"""
import sys

import numpy as np

f32 = np.float32


def read_plane(path, w, h):
    return np.fromfile(path, dtype=np.uint8).reshape(h, w)


def guided(src, w, h, r, eps, out):
    import cv2
    plane = read_plane(src, w, h)
    cv2.ximgproc.guidedFilter(plane, plane, int(r), float(eps)).tofile(out)


def bilateral(src, w, h, d, sigma_color, sigma_space, out):
    import cv2
    plane = read_plane(src, w, h)
    cv2.bilateralFilter(plane, int(d), float(sigma_color), float(sigma_space),
                        borderType=cv2.BORDER_REFLECT).tofile(out)


def trunc(x):
    return int(np.trunc(x))


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def stretch(src, w, h, gmin, gmax, r):
    """The luma map of the stretch, step by step, in single precision."""
    plane = read_plane(src, w, h)
    n = w * h
    nf = f32(n)
    r = f32(r)
    counts = np.bincount(plane.ravel(), minlength=256)
    hist = [f32(c) for c in counts]
    lut = list(range(256))

    thr = f32(n // 2560)
    above = [v for v in range(256) if hist[v] > thr]
    low = above[0] if above else 0
    high = above[-1] if above else 0

    clip = f32(nf * f32(0.0078125))
    excess = f32(0)
    for v in range(256):
        if hist[v] > clip:
            excess = f32(excess + f32(hist[v] - clip))
            hist[v] = clip
    if low <= high:
        share = f32(excess / f32(high - low + 1))
        for v in range(low, high + 1):
            hist[v] = f32(hist[v] + share)

    prev = list(hist)
    for i in range(1, 255):
        hist[i] = f32(f32(f32(prev[i - 1] + prev[i]) + prev[i + 1]) * f32(0.3333333))

    splits = [low]
    for t in range(low, high):
        drop = 0 if t == 0 else trunc(f32(hist[t - 1] - hist[t]))
        rise = 0 if t == 0 else trunc(f32(hist[t + 1] - hist[t]))
        if drop >= 3 and rise >= 3 and t - splits[-1] >= 11:
            splits.append(t)
    splits.append(high)

    inv = f32(f32(1) / nf)
    hist = [f32(x * inv) for x in hist]

    upper = f32(f32(1) - r)
    run = f32(0)
    dark = bright = None
    for v in range(1, 256):
        run = f32(run + hist[v])
        if dark is None and run > r:
            dark = v
        if bright is None and run > upper:
            bright = v
    dark = dark or 0
    bright = bright or 0

    start, end = low, high
    if dark < low:
        splits[0] = start = dark
    if bright > high:
        splits[-1] = end = bright

    def mass(a, b):
        m = f32(0)
        for i in range(a, b + 1):
            m = f32(m + hist[i])
        return m

    if gmin <= start:
        low_out = trunc(f32(gmin + start) * f32(0.5))
    elif mass(start, gmin - 1) >= f32(f32(gmin - start) * f32(0.001953125)):
        low_out = start
    else:
        low_out = gmin
        raised = 0
        while raised < len(splits) and splits[raised] < gmin:
            splits[raised] = gmin
            raised += 1
        if raised > 1:
            del splits[:raised - 1]

    if end <= gmax:
        high_out = gmax
    elif mass(gmax + 1, end) >= f32(f32(end - gmax) * f32(0.001953125)):
        high_out = end
    else:
        high_out = gmax
        lowered = 0
        while lowered < len(splits) and splits[-1 - lowered] > gmax:
            splits[-1 - lowered] = gmax
            lowered += 1
        if lowered > 1:
            del splits[len(splits) - lowered + 1:]

    for i in range(min(high_out, end), max(high_out, end) + 1):
        lut[i] = max(i, high_out)

    k = len(splits) - 1
    scale = f32(f32(high_out - low_out) / f32(splits[k] + 1 - splits[0]))
    base = low_out
    for m in range(k):
        last_segment = m == k - 1
        first = splits[m]
        last = splits[k] if last_segment else splits[m + 1] - 1
        d = splits[k] + 1 - splits[k - 1] if last_segment else splits[m + 1] - splits[m]
        length = trunc(f32(f32(f32(d) * scale) + f32(0.5)))
        seg = mass(first, last)
        run = f32(0)
        for i in range(first, last + 1):
            if seg > 0:
                run = f32(run + hist[i])
                value = base + trunc(f32(f32(run * f32(length)) / seg))
            else:
                value = base + trunc_div((i - first + 1) * length, last - first + 1)
            lut[i] = min(255, max(0, value))
        base += length

    factor = float(f32(1.15))
    for i in range(256):
        if lut[i] <= 127:
            lut[i] = trunc(min(255.0, max(0.0, (lut[i] - 128) * factor + 128.5)))
    print(" ".join(str(v) for v in lut))


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "guided":
        guided(args[0], int(args[1]), int(args[2]), args[3], args[4], args[5])
    elif command == "bilateral":
        bilateral(args[0], int(args[1]), int(args[2]), args[3], args[4], args[5], args[6])
    elif command == "stretch":
        for i in range(0, len(args), 6):
            a = args[i:i + 6]
            stretch(a[0], int(a[1]), int(a[2]), int(a[3]), int(a[4]), float(a[5]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
