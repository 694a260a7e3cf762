#!/usr/bin/python3
"""Helpers of the denoiser's quality comparison, on 8-bit 4:2:0 YUV4MPEG2 clips.

  y4m_noise.py noise IN OUT SIGMA SEED [PLANES]
                                         adds Gaussian noise of deviation SIGMA
                                         to every plane (PLANES "all") or to
                                         luma alone ("luma"), rounded and
                                         clipped
  y4m_noise.py nlm IN OUT H WINDOW       OpenCV's multi-frame non-local means
                                         on each plane, WINDOW frames centred
                                         on each target (odd; fewer at the
                                         clip's ends), filter strength H
"""
import sys

import cv2
import numpy as np


def read_y4m(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\n")
    header = data[:end].decode()
    fields = {t[0]: t[1:] for t in header.split()[1:]}
    w, h = int(fields["W"]), int(fields["H"])
    size = w * h * 3 // 2
    frames, at = [], end + 1
    while at < len(data):
        at = data.index(b"\n", at) + 1
        frames.append(np.frombuffer(data[at:at + size], dtype=np.uint8).copy())
        at += size
    return header, w, h, frames


def write_y4m(path, header, frames):
    with open(path, "wb") as f:
        f.write(header.encode() + b"\n")
        for frame in frames:
            f.write(b"FRAME\n")
            f.write(frame.tobytes())


def planes(frame, w, h):
    n = w * h
    return (frame[:n].reshape(h, w), frame[n:n + n // 4].reshape(h // 2, w // 2),
            frame[n + n // 4:].reshape(h // 2, w // 2))


def add_noise(src, dst, sigma, seed, which):
    header, w, h, frames = read_y4m(src)
    rng = np.random.default_rng(seed)
    out = []
    for frame in frames:
        noise = rng.normal(0.0, sigma, frame.shape)
        if which == "luma":
            noise[w * h:] = 0.0
        noisy = frame.astype(np.float64) + noise
        out.append(np.clip(np.rint(noisy), 0, 255).astype(np.uint8))
    write_y4m(dst, header, out)


def nlm(src, dst, strength, window):
    header, w, h, frames = read_y4m(src)
    split = [planes(f, w, h) for f in frames]
    out = []
    for t in range(len(frames)):
        # OpenCV centres its window on the target: narrower at the clip's ends.
        span = min(window, 2 * min(t, len(frames) - 1 - t) + 1)
        parts = []
        for p in range(3):
            stack = [s[p] for s in split]
            parts.append(cv2.fastNlMeansDenoisingMulti(stack, t, span, None, strength, 7, 21))
        out.append(np.concatenate([q.reshape(-1) for q in parts]))
    write_y4m(dst, header, out)


if __name__ == "__main__":
    if sys.argv[1] == "noise":
        add_noise(sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5]),
                  sys.argv[6] if len(sys.argv) > 6 else "all")
    elif sys.argv[1] == "nlm":
        nlm(sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5]))
    else:
        sys.exit("unknown command " + sys.argv[1])
