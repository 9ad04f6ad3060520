#!/usr/bin/env python3
"""Builds "Region Fe Fix/china_place_index.json": a 0.05-degree grid over China whose
cells point at the place whose outline holds the cell centre.

Input: any GeoJSON FeatureCollection of Polygon/MultiPolygon features with a name
property (--geojson FILE, --name-field NAME; default: the DCW-GMT provinces, which
needs gmt). Rings are filled even-odd, so holes work; where outlines overlap the
earlier feature keeps the cell.
"""
import json
import math
import os
import sys
import tempfile

from common import REGION_DIR, dump_json, out_dir_from_argv, write_bytes

LAT_MIN, LON_MIN, STEP = 15.5, 73.0, 0.05
ROWS, COLS = 780, 1250  # up to 54.5 N and 135.5 E


def arg(argv, flag, default=None):
    return argv[argv.index(flag) + 1] if flag in argv else default


def feature_rings(geom):
    if geom["type"] == "Polygon":
        return geom["coordinates"]
    if geom["type"] == "MultiPolygon":
        return [ring for poly in geom["coordinates"] for ring in poly]
    return []


def rasterize(rings, lat_min, lon_min, step, rows, cols):
    """Cells (row, col) whose centre lies inside the rings (even-odd rule)."""
    buckets = {}
    for ring in rings:
        n = len(ring)
        for i in range(n):
            x1, y1 = ring[i][0], ring[i][1]
            x2, y2 = ring[(i + 1) % n][0], ring[(i + 1) % n][1]
            if y1 == y2:
                continue
            lo, hi = min(y1, y2), max(y1, y2)
            # rows whose centre latitude y satisfies lo <= y < hi
            r0 = max(0, math.ceil((lo - lat_min) / step - 0.5))
            r1 = min(rows - 1, math.ceil((hi - lat_min) / step - 0.5) - 1)
            for r in range(r0, r1 + 1):
                buckets.setdefault(r, []).append((x1, y1, x2, y2))
    cells = []
    for r in sorted(buckets):
        y = lat_min + (r + 0.5) * step
        xs = []
        for x1, y1, x2, y2 in buckets[r]:
            if min(y1, y2) <= y < max(y1, y2):
                xs.append(x1 + (y - y1) * (x2 - x1) / (y2 - y1))
        xs.sort()
        for a, b in zip(xs[0::2], xs[1::2]):
            c0 = max(0, math.ceil((a - lon_min) / step - 0.5))
            c1 = min(cols - 1, math.ceil((b - lon_min) / step - 0.5) - 1)
            for c in range(c0, c1 + 1):
                cells.append((r, c))
    return cells


def build(geojson, name_field):
    table = [-1] * (ROWS * COLS)
    regions = []
    for feat in geojson["features"]:
        props = feat.get("properties") or {}
        name = str(props.get(name_field) or "").strip()
        if not name or not feat.get("geometry"):
            continue
        idx = len(regions)
        entry = {"place_name": name}
        if props.get("code"):
            entry["code"] = props["code"]
        regions.append(entry)
        # an outline may appear in several pieces: one cell set per feature, earlier features win
        for r, c in set(rasterize(feature_rings(feat["geometry"]), LAT_MIN, LON_MIN, STEP, ROWS, COLS)):
            if table[r * COLS + c] < 0:
                table[r * COLS + c] = idx
    return {"regions": regions,
            "grid": {"lat_min": LAT_MIN, "lon_min": LON_MIN, "lat_step": STEP, "lon_step": STEP,
                     "rows": ROWS, "cols": COLS, "table": table}}


def main(argv):
    src = arg(argv, "--geojson")
    if src is None:
        import dcw_provinces
        geo = dcw_provinces.export()
    else:
        with open(src, encoding="utf-8") as f:
            geo = json.load(f)
    doc = build(geo, arg(argv, "--name-field", "name"))
    path = write_bytes(os.path.join(REGION_DIR, "china_place_index.json"), dump_json(doc),
                       out_dir_from_argv(argv))
    used = sum(1 for v in doc["grid"]["table"] if v >= 0)
    print("wrote %s: %d places, %d cells with a place" % (path, len(doc["regions"]), used))


if __name__ == "__main__":
    main(sys.argv[1:])
