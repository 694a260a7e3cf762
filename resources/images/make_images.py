#!/usr/bin/env python3
"""Draws every picture of the viewer's window into this folder: the start
picture, the bar backgrounds, the button images (normal and pressed) and
the trim slider's handles. Shapes are signed distance functions, so edges
are anti-aliased without supersampling. Plain Python (zlib for PNG), no
other module; the output is the same on every run.

    python3 resources/images/make_images.py [FOLDER]
"""
import math
import os
import struct
import sys
import zlib

LIGHT = (0.88, 0.89, 0.91, 1.0)
ACCENT = (0.20, 0.70, 0.98, 1.0)
GREEN = (0.25, 0.80, 0.45, 1.0)
RED = (0.93, 0.22, 0.20, 1.0)
GRAY = (0.62, 0.64, 0.67, 1.0)
DARK = (0.27, 0.29, 0.32, 1.0)


class Canvas:
    def __init__(self, width, height, colour=(0.0, 0.0, 0.0, 0.0)):
        self.w, self.h = width, height
        self.px = [list(colour) for _ in range(width * height)]

    def fill(self, sdf, colour, box=None):
        """Paints `colour` over the area where sdf(x, y) < 0 (pixel centres at
        x + 0.5), with one pixel of soft edge."""
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        r, g, b, a = colour
        for y in range(y0, y1):
            row = y * self.w
            for x in range(x0, x1):
                cover = 0.5 - sdf(x + 0.5, y + 0.5)
                if cover <= 0.0:
                    continue
                alpha = a * min(1.0, cover)
                p = self.px[row + x]
                out_a = alpha + p[3] * (1.0 - alpha)
                if out_a <= 0.0:
                    continue
                for i, c in enumerate((r, g, b)):
                    p[i] = (c * alpha + p[i] * p[3] * (1.0 - alpha)) / out_a
                p[3] = out_a

    def write_png(self, path):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                p = self.px[y * self.w + x]
                raw.extend(max(0, min(255, int(round(v * 255)))) for v in p)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                      chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# ---- signed distance functions (negative inside), sizes in pixels

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def box(cx, cy, hw, hh, radius=0.0):
    def f(x, y):
        qx, qy = abs(x - cx) - hw + radius, abs(y - cy) - hh + radius
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - radius
    return f


def segment(ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def f(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - width / 2
    return f


def polygon(points):
    n = len(points)

    def f(x, y):
        d = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            ex, ey = bx - ax, by - ay
            t = max(0.0, min(1.0, ((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey)))
            d = min(d, math.hypot(x - ax - t * ex, y - ay - t * ey))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / (ey or 1e-12):
                inside = not inside
        return -d if inside else d
    return f


def arc(cx, cy, r, width, start_deg, end_deg):
    """A stroke along the circle from start to end (degrees, counter-clockwise
    with y down the picture), with round ends."""
    a0, a1 = math.radians(start_deg), math.radians(end_deg)
    ends = [(cx + r * math.cos(a), cy - r * math.sin(a)) for a in (a0, a1)]

    def f(x, y):
        ang = math.atan2(cy - y, x - cx) % (2 * math.pi)
        lo, hi = a0 % (2 * math.pi), (a0 % (2 * math.pi)) + (a1 - a0)
        within = lo <= ang <= hi or lo <= ang + 2 * math.pi <= hi
        if within:
            return abs(math.hypot(x - cx, y - cy) - r) - width / 2
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - width / 2
    return f


def union(*fs):
    return lambda x, y: min(f(x, y) for f in fs)


def subtract(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def intersect(a, b):
    return lambda x, y: max(a(x, y), b(x, y))


# ---- button images, 48 x 48 (shown at 24 points on screens scaled twice)

S = 48
C = S / 2
STROKE = 3.2


def icon(draw, colour):
    canvas = Canvas(S, S)
    for sdf in draw():
        canvas.fill(sdf, colour)
    return canvas


def half_ball():
    # A dome standing on its base line.
    dome = intersect(ring(C, 30, 15, STROKE), lambda x, y: y - 30.5)
    return [dome, segment(9, 30, 39, 30, STROKE)]


def indome():
    # Looking into the dome: its rim and the view's centre.
    return [ring(C, C, 16, STROKE), ring(C, C, 7, STROKE), circle(C, C, 2.2)]


def layer():
    return [subtract(box(C, 15, 17, 6, 2.5), box(C, 15, 14, 3, 1)),
            subtract(box(C, 33, 17, 6, 2.5), box(C, 33, 14, 3, 1))]


def ball():
    outline = ring(C, C, 17, STROKE)
    meridian = lambda x, y: abs(math.hypot((x - C) / 7.0, (y - C) / 17.0) - 1.0) * 7.0 - STROKE / 2
    equator = intersect(segment(7, C, 41, C, STROKE * 0.8), circle(C, C, 17))
    return [outline, meridian, equator]


def planet():
    ground = circle(C, 31, 9)
    spikes = [segment(C + 10 * math.cos(a), 31 - 10 * math.sin(a), C + 16 * math.cos(a), 31 - 16 * math.sin(a), 2.6)
              for a in (math.radians(d) for d in (20, 60, 90, 120, 160))]
    return [ground] + spikes + [circle(35, 11, 3.2)]


def play():
    return [polygon([(16, 11), (16, 37), (37, 24)])]


def pause():
    return [box(17, 24, 4, 12, 1.5), box(31, 24, 4, 12, 1.5)]


def stop():
    return [box(C, C, 11, 11, 2)]


def folder():
    body = box(C, 28, 17, 11, 2.5)
    tab = polygon([(7, 16), (7, 12), (18, 12), (22, 16)])
    return [subtract(union(body, tab), box(C, 29, 14, 8, 1))]


def merge():
    return [segment(10, 12, C, 24, STROKE), segment(10, 36, C, 24, STROKE), segment(C, 24, 34, 24, STROKE),
            polygon([(32, 17), (42, 24), (32, 31)])]


def trim():
    return [ring(14, 34, 5, STROKE), ring(34, 34, 5, STROKE), segment(17, 30, 34, 8, STROKE),
            segment(31, 30, 14, 8, STROKE)]


def speaker():
    return polygon([(8, 19), (15, 19), (24, 11), (24, 37), (15, 29), (8, 29)])


def volume_on():
    return [speaker(), arc(24, C, 8, STROKE, -45, 45), arc(24, C, 14, STROKE, -45, 45)]


def volume_off():
    return [speaker(), segment(30, 18, 40, 30, STROKE), segment(40, 18, 30, 30, STROKE)]


def upside_down():
    return [segment(16, 12, 16, 37, STROKE), polygon([(9, 16), (16, 7), (23, 16)]),
            segment(32, 11, 32, 36, STROKE), polygon([(25, 32), (32, 41), (39, 32)])]


def reset():
    return [arc(C, C, 14, STROKE, 30, 330), polygon([(34, 9), (42, 20), (30, 21)])]


def screenshot():
    body = subtract(box(C, 27, 18, 12, 3), circle(C, 27, 8.5))
    return [body, ring(C, 27, 6, 2.4), box(C, 13.5, 6, 3, 1)]


def record(inner):
    canvas = Canvas(S, S)
    canvas.fill(ring(C, C, 18, STROKE), LIGHT)
    canvas.fill(inner, RED)
    return canvas


def round_button(colour, mark):
    """The conversion panel's start and stop buttons: a filled disc with a
    light mark cut out of its middle."""
    canvas = Canvas(S, S)
    canvas.fill(circle(C, C, 21), colour)
    canvas.fill(mark, LIGHT)
    return canvas


def share():
    # An arrow leaving an open tray.
    tray = subtract(box(C, 32, 15, 9, 2.5), box(C, 28, 12, 9, 1))
    return [tray, segment(C, 30, C, 9, STROKE), segment(C, 8, 16, 17, STROKE), segment(C, 8, 32, 17, STROKE)]


def handle(colour):
    # A grip of half the slider's height in width: rounded body, two notches.
    canvas = Canvas(24, 48)
    canvas.fill(subtract(box(12, 24, 10, 21, 5), union(box(9, 24, 1, 9), box(15, 24, 1, 9))), colour)
    return canvas


def bar_background(top):
    """A tile of the bars: a dark, slightly translucent vertical gradient."""
    canvas = Canvas(8, 48)
    for y in range(48):
        t = y / 47.0
        if not top:
            t = 1.0 - t
        shade = 0.16 + 0.08 * (1.0 - t)
        for x in range(8):
            canvas.px[y * 8 + x] = [shade, shade * 1.04, shade * 1.1, 0.94]
    return canvas


def start_picture():
    """The start picture: a night-blue field with the camera's two lenses
    seen as one sphere, in 16:9."""
    w, h = 1280, 720
    canvas = Canvas(w, h)
    for y in range(h):
        for x in range(w):
            dx, dy = (x - w / 2) / w, (y - h / 2) / h
            t = min(1.0, math.hypot(dx, dy) * 1.6)
            canvas.px[y * w + x] = [0.07 + 0.06 * (1 - t), 0.09 + 0.09 * (1 - t), 0.14 + 0.14 * (1 - t), 1.0]
    cx, cy, r = w / 2, h / 2 - 20, 150
    bound = (cx - r - 40, cy - r - 40, cx + r + 40, cy + r + 40)
    canvas.fill(circle(cx, cy, r), (0.10, 0.32, 0.52, 1.0), bound)
    canvas.fill(intersect(circle(cx, cy, r), lambda x, y: x - cx), (0.12, 0.42, 0.62, 1.0), bound)
    for rx in (0.0, 0.5 * r):
        if rx:
            meridian = lambda x, y, rx=rx: abs(math.hypot((x - cx) / rx, (y - cy) / r) - 1.0) * rx - 1.6
        else:
            meridian = lambda x, y: abs(x - cx) - 1.6
        canvas.fill(intersect(meridian, circle(cx, cy, r)), (0.75, 0.90, 1.0, 0.55), bound)
    for lat in (-0.5, 0.0, 0.5):
        yy = cy - lat * r
        canvas.fill(intersect(lambda x, y, yy=yy: abs(y - yy) - 1.6, circle(cx, cy, r)), (0.75, 0.90, 1.0, 0.55),
                    bound)
    canvas.fill(ring(cx, cy, r, 6), (0.85, 0.95, 1.0, 1.0), bound)
    # The two lenses below the sphere.
    for lx in (cx - 70, cx + 70):
        lens_box = (lx - 40, cy + r + 40, lx + 40, cy + r + 120)
        canvas.fill(circle(lx, cy + r + 80, 34), (0.05, 0.06, 0.08, 1.0), lens_box)
        canvas.fill(ring(lx, cy + r + 80, 34, 5), (0.85, 0.95, 1.0, 1.0), lens_box)
        canvas.fill(circle(lx - 10, cy + r + 70, 7), (0.70, 0.85, 1.0, 0.8), lens_box)
    return canvas


def app_icon():
    canvas = Canvas(128, 128)
    canvas.fill(box(64, 64, 60, 60, 22), (0.09, 0.13, 0.20, 1.0))
    canvas.fill(ring(64, 64, 40, 7), ACCENT)
    canvas.fill(lambda x, y: abs(math.hypot((x - 64) / 16.0, (y - 64) / 40.0) - 1.0) * 16.0 - 3.0, ACCENT)
    canvas.fill(intersect(lambda x, y: abs(y - 64) - 3.0, circle(64, 64, 40)), ACCENT)
    return canvas


def pictures():
    out = {}
    for name, draw in (("half_ball", half_ball), ("layer", layer), ("ball", ball)):
        out[name + "_normal"] = icon(draw, LIGHT)
        out[name + "_press"] = icon(draw, ACCENT)
    for name, draw in (("indome", indome), ("planet", planet)):
        out[name + "_normal"] = icon(draw, LIGHT)
        out[name + "_checked"] = icon(draw, ACCENT)
    for name, draw in (("playbg", play), ("pausebg", pause), ("stopbg", stop), ("open_normal", folder),
                       ("merge_normal", merge), ("trim_normal", trim), ("volume_on", volume_on),
                       ("volume_off", volume_off), ("upside_down_normal", upside_down),
                       ("reset_normal", reset), ("screenshot_normal", screenshot)):
        out[name] = icon(draw, LIGHT)
    out["upside_down_checked"] = icon(upside_down, ACCENT)
    # The conversion panel is light: its small buttons are drawn dark.
    out["share_normal"] = icon(share, DARK)
    out["show_folder_normal"] = icon(folder, DARK)
    out["start_normal"] = round_button(GREEN, polygon([(19, 14), (19, 34), (34, 24)]))
    out["stop_normal"] = round_button(RED, box(C, C, 8, 8, 1.5))
    out["btn_record_pre"] = record(circle(C, C, 11))
    out["btn_record_stop_normal"] = record(box(C, C, 8, 8, 1.5))
    dot = Canvas(16, 16)
    dot.fill(circle(8, 8, 6), RED)
    out["red_dot"] = dot
    out["left_slider_gray"] = handle(GRAY)
    out["left_slider_checked"] = handle(GREEN)
    out["right_slider_gray"] = handle(GRAY)
    out["right_slider_checked"] = handle(GREEN)
    out["topbg"] = bar_background(True)
    out["bottombg"] = bar_background(False)
    out["app_icon"] = app_icon()
    out["mainbg"] = start_picture()
    return out


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, canvas in pictures().items():
        canvas.write_png(os.path.join(folder, name + ".png"))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
