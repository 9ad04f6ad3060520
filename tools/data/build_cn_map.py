#!/usr/bin/env python3
"""Builds resources/data/"CN - Maps.geo.json", the outlines behind the station map:
China's province-level outlines and the outlines of the neighbouring countries (their
coastlines and borders), all from DCW-GMT (needs gmt + gmt-dcw).

The station map draws every ring of the features whose "level" is "city" as one
polyline, so every feature carries that level; "kind" tells provinces from countries.
Lines are thinned (Douglas-Peucker, 0.004 degrees, about two pixels of the 300 km map)
and neighbours are cut to the area around China.
"""
import os
import sys

import dcw_provinces
from common import RESOURCES_DIR, dump_json, out_dir_from_argv, write_bytes

NEIGHBOURS = [
    ("MN", "蒙古"), ("RU", "俄罗斯"), ("KZ", "哈萨克斯坦"), ("KG", "吉尔吉斯斯坦"),
    ("TJ", "塔吉克斯坦"), ("AF", "阿富汗"), ("PK", "巴基斯坦"), ("IN", "印度"),
    ("NP", "尼泊尔"), ("BT", "不丹"), ("BD", "孟加拉国"), ("MM", "缅甸"), ("LA", "老挝"),
    ("VN", "越南"), ("TH", "泰国"), ("KP", "朝鲜"), ("KR", "韩国"), ("JP", "日本"),
    ("PH", "菲律宾"),
]
CLIP = (70.0, 138.0, 13.0, 57.0)  # lon_min, lon_max, lat_min, lat_max
TOLERANCE = 0.004


def simplify(points, tol):
    """Douglas-Peucker; keeps the end points so closed rings stay closed."""
    if len(points) < 3:
        return points
    keep = [False] * len(points)
    keep[0] = keep[-1] = True
    stack = [(0, len(points) - 1)]
    tol2 = tol * tol
    while stack:
        a, b = stack.pop()
        ax, ay = points[a]
        bx, by = points[b]
        dx, dy = bx - ax, by - ay
        den = dx * dx + dy * dy
        best, best_d = -1, tol2
        for i in range(a + 1, b):
            px, py = points[i]
            if den == 0:
                d = (px - ax) ** 2 + (py - ay) ** 2
            else:
                t = ((px - ax) * dx + (py - ay) * dy) / den
                t = min(1.0, max(0.0, t))
                d = (px - ax - t * dx) ** 2 + (py - ay - t * dy) ** 2
            if d > best_d:
                best, best_d = i, d
        if best >= 0:
            keep[best] = True
            stack.append((a, best))
            stack.append((best, b))
    return [p for p, k in zip(points, keep) if k]


def clip_runs(ring, box):
    """Splits a ring into the runs of points inside the box (one point of margin)."""
    x0, x1, y0, y1 = box
    inside = [x0 <= x <= x1 and y0 <= y <= y1 for x, y in ring]
    runs, cur = [], []
    for i, p in enumerate(ring):
        near = inside[i] or (i > 0 and inside[i - 1]) or (i + 1 < len(ring) and inside[i + 1])
        if near:
            cur.append(p)
        elif cur:
            runs.append(cur)
            cur = []
    if cur:
        runs.append(cur)
    return [r for r in runs if len(r) >= 2]


def rounded(ring):
    out = []
    for x, y in ring:
        p = [round(x, 3), round(y, 3)]
        if not out or out[-1] != p:
            out.append(p)
    return out


def feature(name, kind, rings):
    polys = []
    for ring in rings:
        r = rounded(simplify(ring, TOLERANCE))
        if len(r) >= 2:
            polys.append([r])
    return {"type": "Feature", "properties": {"name": name, "level": "city", "kind": kind},
            "geometry": {"type": "MultiPolygon", "coordinates": polys}}


def main(argv):
    features = []
    for code, name in dcw_provinces.PROVINCES:
        features.append(feature(name, "province", dcw_provinces.gmt_segments(["coast", "-E" + code])))
    for code, name in NEIGHBOURS:
        rings = []
        for ring in dcw_provinces.gmt_segments(["coast", "-E" + code]):
            rings.extend(clip_runs(ring, CLIP))
        features.append(feature(name, "country", rings))
    doc = {"type": "FeatureCollection", "features": features}
    path = write_bytes(os.path.join(RESOURCES_DIR, "data", "CN - Maps.geo.json"), dump_json(doc),
                       out_dir_from_argv(argv))
    npts = sum(len(p[0]) for f in features for p in f["geometry"]["coordinates"])
    print("wrote %s: %d features, %d points" % (path, len(features), npts))


if __name__ == "__main__":
    main(sys.argv[1:])
