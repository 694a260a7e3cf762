#!/usr/bin/env python3
"""Writes shutter.wav: the camera-shutter click the viewer plays when a
screenshot has been saved. Two short bursts of decaying noise (the blades
opening and closing), 22050 Hz, 16-bit mono; deterministic."""
import math
import struct
import sys
import wave

RATE = 22050


def burst(start, length, amplitude, decay, seed):
    samples = {}
    state = seed
    for n in range(length):
        state = (1103515245 * state + 12345) & 0x7FFFFFFF
        noise = state / 0x3FFFFFFF - 1.0
        samples[start + n] = amplitude * noise * math.exp(-n / (decay * RATE))
    return samples


def main(path):
    total = int(0.14 * RATE)
    mix = [0.0] * total
    for part in (burst(0, int(0.05 * RATE), 0.8, 0.008, 7), burst(int(0.07 * RATE), int(0.06 * RATE), 0.6, 0.012, 11)):
        for n, value in part.items():
            if n < total:
                mix[n] += value
    frames = b"".join(struct.pack("<h", max(-32767, min(32767, int(v * 32767)))) for v in mix)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "shutter.wav")
