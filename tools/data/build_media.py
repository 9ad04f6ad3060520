#!/usr/bin/env python3
"""Draws and synthesises the shipped media: the two alert sounds (media/*.wav), the
application icon (logo/icon.ico, and logo/velmora.png for the desktop entry) and the seven built-in backgrounds
(media/backgrounds/*.jpg). Everything comes from this code; nothing is sampled.
Usage: build_media.py [--out DIR] [sounds] [icon] [backgrounds]"""
import io
import math
import os
import random
import struct
import sys
import wave

from common import RESOURCES_DIR, out_dir_from_argv, write_bytes
from imaging import dib_bytes, ico_bytes, jpeg_bytes, png_bytes

RATE = 44100
NEWS_BELL = "NHK一級ニュースベル.wav"
WARNING_SOUND = "NHK緊急地震速報の音.wav"


# ---- sounds -----------------------------------------------------------------------

def wav_bytes(samples):
    peak = max(abs(s) for s in samples) or 1.0
    gain = 0.85 * 32767 / peak
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(round(s * gain))) for s in samples))
    return buf.getvalue()


def news_bell():
    """Two bell strikes, high then low; inharmonic partials decaying at their own rates."""
    total = int(RATE * 2.4)
    out = [0.0] * total
    partials = [(1.0, 1.0, 1.4), (2.0, 0.5, 0.8), (3.01, 0.28, 0.45), (4.16, 0.16, 0.3), (5.43, 0.08, 0.18)]
    for start, freq, level in ((0.0, 1318.51, 1.0), (0.42, 1046.50, 0.95)):
        s0 = int(start * RATE)
        for i in range(total - s0):
            t = i / RATE
            attack = min(1.0, t / 0.004)
            v = 0.0
            for mult, amp, decay in partials:
                v += amp * math.exp(-t / decay) * math.sin(2 * math.pi * freq * mult * t)
            out[s0 + i] += level * attack * v
    return out


def warning_sound():
    """Four rapid two-tone pairs: square-like tones (odd harmonics) with short fades."""
    tone, gap, fade = 0.15, 0.07, 0.006
    out = []
    for _ in range(4):
        for freq in (932.33, 1244.51):
            n = int(tone * RATE)
            for i in range(n):
                t = i / RATE
                env = min(1.0, t / fade, (tone - t) / fade)
                v = sum(math.sin(2 * math.pi * freq * k * t) / k for k in (1, 3, 5, 7))
                out.append(env * v)
        out.extend([0.0] * int(gap * RATE))
    out.extend([0.0] * int(0.1 * RATE))
    return out


# ---- icon -------------------------------------------------------------------------

def _seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def icon_rgba(size):
    """A dark blue tile with amber wave rings and a red seismic trace across it,
    drawn from signed distances so every size is anti-aliased on its own grid."""
    s = size / 256.0
    trace = [(22, 150), (70, 150), (88, 118), (104, 196), (122, 64), (140, 214), (156, 98),
             (170, 168), (184, 138), (198, 150), (234, 150)]
    trace = [(x * s, (y - 22) * s) for x, y in trace]
    # the rings only blur the smallest sizes
    rings = [(128 * s, 128 * s, r * s) for r in (52, 80, 108)] if size >= 32 else []
    radius, margin = 44 * s, 8 * s
    lw = max(1.9, 13 * s)
    rw = max(1.0, 7 * s)
    px = bytearray()
    for y in range(size):
        for x in range(size):
            cx, cy = x + 0.5, y + 0.5
            # rounded square
            qx = max(abs(cx - size / 2) - (size / 2 - margin - radius), 0.0)
            qy = max(abs(cy - size / 2) - (size / 2 - margin - radius), 0.0)
            d_tile = math.hypot(qx, qy) - radius
            a_tile = max(0.0, min(1.0, 0.5 - d_tile))
            g = cy / size
            col = [18 + 22 * g, 36 + 40 * g, 78 + 52 * g]
            for rx, ry, rr in rings:
                d = abs(math.hypot(cx - rx, cy - ry) - rr) - rw / 2
                a = max(0.0, min(1.0, 0.5 - d)) * 0.55
                col = [c * (1 - a) + k * a for c, k in zip(col, (255, 184, 64))]
            d = min(_seg_dist(cx, cy, *trace[i], *trace[i + 1]) for i in range(len(trace) - 1)) - lw / 2
            a = max(0.0, min(1.0, 0.5 - d))
            col = [c * (1 - a) + k * a for c, k in zip(col, (255, 72, 60))]
            d2 = d + lw * 0.28
            a2 = max(0.0, min(1.0, 0.5 - d2)) * 0.6
            col = [c * (1 - a2) + k * a2 for c, k in zip(col, (255, 236, 220))]
            px += bytes([int(round(min(255, c))) for c in col] + [int(round(255 * a_tile))])
    return bytes(px)


def icon_bytes():
    images = []
    for size in (16, 32, 48, 256):
        rgba = icon_rgba(size)
        images.append((size, png_bytes(size, size, rgba) if size >= 256 else dib_bytes(size, rgba)))
    return ico_bytes(images)


# ---- backgrounds ------------------------------------------------------------------

W, H = 1280, 720


class Canvas:
    def __init__(self, top, bottom, diagonal=0.0):
        self.px = [[0.0, 0.0, 0.0] for _ in range(W * H)]
        for y in range(H):
            for x in range(W):
                t = min(1.0, max(0.0, (y / H) * (1 - diagonal) + (x / W) * diagonal))
                self.px[y * W + x] = [(a + (b - a) * t) / 255.0 for a, b in zip(top, bottom)]

    def glow(self, cx, cy, r, color, strength, edge=0.2, ring=0.0, falloff=False):
        """A soft disc (or, with falloff, a gaussian glow) blended in screen mode."""
        x0, x1 = max(0, int(cx - r) - 1), min(W, int(cx + r) + 2)
        y0, y1 = max(0, int(cy - r) - 1), min(H, int(cy + r) + 2)
        col = [c / 255.0 for c in color]
        for y in range(y0, y1):
            dy = (y + 0.5 - cy) / r
            for x in range(x0, x1):
                dx = (x + 0.5 - cx) / r
                d = math.sqrt(dx * dx + dy * dy)
                if d >= 1.0:
                    continue
                if falloff:
                    a = math.exp(-4.5 * d * d) * (1 - d)
                else:
                    a = 1.0 if d < 1 - edge else (1 - d) / edge
                    a = a * a * (3 - 2 * a)
                    if ring:
                        a *= 1 - ring + ring * d ** 6 * 2.2
                a *= strength
                p = self.px[y * W + x]
                for k in range(3):
                    p[k] = 1 - (1 - p[k]) * (1 - a * col[k])

    def field(self, fn):
        for y in range(H):
            for x in range(W):
                p = self.px[y * W + x]
                self.px[y * W + x] = fn(x, y, p)

    def jpeg(self, seed):
        rng = random.Random(seed)
        rgb = bytearray(W * H * 3)
        for i, p in enumerate(self.px):
            # a little grain keeps smooth gradients from banding
            n = (rng.random() - 0.5) * 2.0
            for k in range(3):
                rgb[3 * i + k] = max(0, min(255, int(p[k] * 255 + n + 0.5)))
        return jpeg_bytes(W, H, rgb)


def value_noise(rng, gw, gh):
    grid = [[rng.random() for _ in range(gw + 1)] for _ in range(gh + 1)]

    def at(u, v):  # u, v in grid units
        i, j = int(u), int(v)
        fu, fv = u - i, v - j
        fu, fv = fu * fu * (3 - 2 * fu), fv * fv * (3 - 2 * fv)
        i1, j1 = min(i + 1, gw), min(j + 1, gh)
        a = grid[j][i] + (grid[j][i1] - grid[j][i]) * fu
        b = grid[j1][i] + (grid[j1][i1] - grid[j1][i]) * fu
        return a + (b - a) * fv
    return at


def fbm_map(seed, lw, lh, octaves, base):
    """Fractal noise sampled on an lw x lh lattice, values about 0..1."""
    rng = random.Random(seed)
    layers = [(value_noise(rng, base * 2 ** o + 1, base * 2 ** o + 1), base * 2 ** o, 0.5 ** o) for o in range(octaves)]
    norm = sum(a for _, _, a in layers)
    out = []
    for y in range(lh):
        for x in range(lw):
            u, v = x / lw, y / lh
            out.append(sum(a * f(u * g, v * g) for f, g, a in layers) / norm)
    return out


def upsample(m, lw, lh):
    """Bilinear lookup of a low-resolution map at full picture size."""
    def at(x, y):
        u = min(lw - 1.001, max(0.0, (x + 0.5) * lw / W - 0.5))
        v = min(lh - 1.001, max(0.0, (y + 0.5) * lh / H - 0.5))
        i, j = int(u), int(v)
        fu, fv = u - i, v - j
        a = m[j * lw + i] + (m[j * lw + i + 1] - m[j * lw + i]) * fu
        b = m[(j + 1) * lw + i] + (m[(j + 1) * lw + i + 1] - m[(j + 1) * lw + i]) * fu
        return a + (b - a) * fv
    return at


def bokeh(c, rng, count, palette, rmin, rmax, smin, smax, ybias=0.5):
    for _ in range(count):
        r = rmin + (rmax - rmin) * rng.random() ** 1.7
        x = rng.random() * W
        y = H * (ybias + (rng.random() - 0.5) * 1.1)
        col = palette[int(rng.random() * len(palette))]
        c.glow(x, y, r, col, smin + (smax - smin) * rng.random(), edge=0.12 + 0.2 * rng.random(), ring=0.35)


def city_night_bokeh():
    rng = random.Random(11)
    c = Canvas((10, 8, 30), (44, 16, 48))
    c.glow(W * 0.5, H * 1.05, 700, (255, 120, 60), 0.22, falloff=True)
    bokeh(c, rng, 90, [(255, 170, 60), (255, 96, 52), (255, 214, 130), (238, 64, 96), (120, 160, 255)],
          14, 74, 0.18, 0.62, ybias=0.58)
    return c


def blue_street_bokeh():
    rng = random.Random(23)
    c = Canvas((4, 12, 34), (10, 44, 86))
    c.glow(W * 0.3, H * 0.2, 520, (60, 140, 255), 0.2, falloff=True)
    bokeh(c, rng, 80, [(90, 200, 255), (150, 220, 255), (60, 120, 255), (230, 245, 255), (255, 200, 120)],
          16, 80, 0.15, 0.55, ybias=0.45)
    return c


def warm_fairy_lights():
    rng = random.Random(37)
    c = Canvas((22, 10, 4), (62, 30, 10))
    c.glow(W * 0.65, H * 0.45, 640, (255, 150, 60), 0.22, falloff=True)
    for k in range(5):
        y0 = H * (0.12 + 0.19 * k)
        sag = H * (0.06 + 0.05 * rng.random())
        phase = rng.random()
        for i in range(34):
            t = (i + phase) / 34.0
            x = t * W
            y = y0 + sag * (1 - (2 * t - 1) ** 2) + (rng.random() - 0.5) * 6
            c.glow(x, y, 30, (255, 170, 70), 0.28, falloff=True)
            c.glow(x, y, 4.5 + 3 * rng.random(), (255, 224, 150), 0.95, edge=0.5)
    bokeh(c, rng, 24, [(255, 190, 90), (255, 150, 60)], 30, 90, 0.08, 0.22)
    return c


def green_nature_bokeh():
    rng = random.Random(41)
    c = Canvas((16, 44, 18), (66, 104, 38), diagonal=0.35)
    c.glow(W * 0.82, H * 0.1, 620, (255, 245, 170), 0.35, falloff=True)
    bokeh(c, rng, 85, [(200, 240, 120), (255, 250, 190), (120, 200, 90), (170, 230, 150)],
          14, 86, 0.14, 0.5, ybias=0.45)
    return c


def blue_marble():
    lw, lh = 640, 360
    turb = upsample(fbm_map(53, lw, lh, 6, 3), lw, lh)
    fine = upsample(fbm_map(59, lw, lh, 3, 24), lw, lh)
    deep, light, white = (22, 62, 132), (128, 168, 220), (236, 241, 248)

    def fn(x, y, p):
        t = turb(x, y)
        v = math.sin((x * 0.0042 + y * 0.0021 + t * 6.0) * math.pi)
        vein = abs(v) ** 0.35
        base = [a + (b - a) * vein for a, b in zip(deep, light)]
        w = max(0.0, 1 - abs(v) * 9) * 0.9
        base = [a + (b - a) * w for a, b in zip(base, white)]
        f = 0.9 + 0.2 * fine(x, y)
        return [min(1.0, b * f / 255.0) for b in base]
    c = Canvas((0, 0, 0), (0, 0, 0))
    c.field(fn)
    return c


def soft_clouds():
    lw, lh = 320, 180
    cloud = upsample(fbm_map(67, lw, lh, 5, 3), lw, lh)

    def fn(x, y, p):
        h = y / H
        density = cloud(x, y) + 0.35 * max(0.0, h - 0.45) - 0.18 * (1 - h)
        a = max(0.0, min(1.0, (density - 0.42) * 3.2))
        shade = 0.86 + 0.14 * (1 - h)
        cl = [0.97 * shade, 0.97 * shade, 1.0 * shade]
        return [q * (1 - a) + k * a for q, k in zip(p, cl)]
    c = Canvas((64, 118, 198), (196, 218, 240))
    c.field(fn)
    c.glow(W * 0.78, H * 0.18, 420, (255, 246, 220), 0.4, falloff=True)
    return c


def warm_light_flare():
    rng = random.Random(79)
    c = Canvas((58, 22, 10), (206, 112, 40), diagonal=0.6)
    c.glow(W * 0.18, H * 0.22, 760, (255, 210, 150), 0.55, falloff=True)
    for i in range(7):
        t = 0.25 + i * 0.11
        c.glow(W * (0.18 + 0.7 * t), H * (0.22 + 0.62 * t), 22 + 40 * rng.random(), (255, 190, 120),
               0.12 + 0.1 * rng.random(), edge=0.3, ring=0.4)
    # a horizontal streak through the light source
    cy = H * 0.22

    def streak(x, y, p):
        a = math.exp(-((y - cy) / 7.0) ** 2) * math.exp(-abs(x - W * 0.18) / 520.0) * 0.55
        return [1 - (1 - q) * (1 - a * k) for q, k in zip(p, (1.0, 0.86, 0.66))]
    c.field(streak)
    return c


BACKGROUNDS = [
    ("city_night_bokeh.jpg", city_night_bokeh, 1), ("blue_street_bokeh.jpg", blue_street_bokeh, 2),
    ("warm_fairy_lights.jpg", warm_fairy_lights, 3), ("green_nature_bokeh.jpg", green_nature_bokeh, 4),
    ("blue_marble.jpg", blue_marble, 5), ("soft_clouds.jpg", soft_clouds, 6),
    ("warm_light_flare.jpg", warm_light_flare, 7),
]


def main(argv):
    out = out_dir_from_argv(argv)
    parts = [a for a in argv if a in ("sounds", "icon", "backgrounds")] or ["sounds", "icon", "backgrounds"]
    if "sounds" in parts:
        print(write_bytes(os.path.join(RESOURCES_DIR, "media", NEWS_BELL), wav_bytes(news_bell()), out))
        print(write_bytes(os.path.join(RESOURCES_DIR, "media", WARNING_SOUND), wav_bytes(warning_sound()), out))
    if "icon" in parts:
        print(write_bytes(os.path.join(RESOURCES_DIR, "logo", "icon.ico"), icon_bytes(), out))
        print(write_bytes(os.path.join(RESOURCES_DIR, "logo", "velmora.png"), png_bytes(256, 256, icon_rgba(256)), out))
    if "backgrounds" in parts:
        for name, fn, seed in BACKGROUNDS:
            print(write_bytes(os.path.join(RESOURCES_DIR, "media", "backgrounds", name), fn().jpeg(seed), out))


if __name__ == "__main__":
    main(sys.argv[1:])
