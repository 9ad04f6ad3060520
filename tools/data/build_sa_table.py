#!/usr/bin/env python3
"""Builds "Region Fe Fix/sa_region_data.json": a 0.02-degree grid over the states that
the ShakeAlert warnings cover (California, Oregon, Washington) from the county
outlines of the npm package us-atlas 3.0.1 (counties-10m.json, installed under
tools/data/node_modules by `npm install` there), with the authored county names of
us_counties_zh.tsv, plus aggregate boxes for the waters off the coast."""
import json
import os
import sys

import topojson
from common import REGION_DIR, TOOLS_DIR, dump_json, out_dir_from_argv, write_bytes
from finegrid import fill_grid, grow_coast, shape

LAT_MIN, LAT_MAX, LON_MIN, LON_MAX, STEP = 32.5, 49.1, -125.0, -114.0, 0.02
STATES = {"06": "美国加州", "41": "美国俄勒冈州", "53": "美国华盛顿州"}
WHOLE_CITY = {"06075": "旧金山市"}  # consolidated city and county

# Only cells without a county reach these; all are aggregate, the smallest wins.
BOXES = [
    ("美国华盛顿州普吉特湾", 47.0, 48.45, -123.2, -122.2),
    ("美国加州旧金山湾", 37.4, 38.2, -122.6, -121.9),
    ("美国华盛顿州近海", 46.25, 48.45, -128.0, -123.9),
    ("美国俄勒冈州近海", 42.0, 46.25, -128.0, -123.8),
    ("美国加州北部近海", 38.5, 42.0, -128.0, -123.0),
    ("美国加州中部近海", 35.0, 38.5, -127.0, -120.6),
    ("美国加州南部近海", 32.5, 35.0, -122.5, -117.2),
    ("美国西海岸远海", 31.0, 48.3, -135.0, -123.0),
]


def input_path(argv):
    if "--counties" in argv:
        return argv[argv.index("--counties") + 1]
    return os.path.join(TOOLS_DIR, "node_modules", "us-atlas", "counties-10m.json")


def load_names():
    names = {}
    with open(os.path.join(TOOLS_DIR, "us_counties_zh.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fips, _en, zh = line.rstrip("\n").split("\t")
            names[fips] = zh
    return names


def main(argv):
    path = input_path(argv)
    if not os.path.exists(path):
        raise SystemExit("missing %s: run `npm install` in tools/data" % path)
    with open(path, encoding="utf-8") as f:
        feats = topojson.features(json.load(f), "counties")
    zh = load_names()
    feats = sorted((ft for ft in feats if str(ft["id"])[:2] in STATES), key=lambda ft: ft["id"])
    names, indexed = [], []
    for ft in feats:
        fips = ft["id"]
        if fips not in zh:
            raise SystemExit("us_counties_zh.tsv has no name for county %s (%s)" % (fips, ft["properties"].get("name")))
        names.append(STATES[fips[:2]] + WHOLE_CITY.get(fips, zh[fips] + "县"))
        indexed.append((ft, len(names) - 1))
    if len(names) != len(zh):
        raise SystemExit("us_counties_zh.tsv lists counties the outlines lack")
    rows, cols = shape(LAT_MIN, LAT_MAX, LON_MIN, LON_MAX, STEP)
    table = grow_coast(fill_grid(indexed, LAT_MIN, LON_MIN, STEP, rows, cols), rows, cols)
    regions = [{"name": n, "lat_min": a, "lat_max": b, "lon_min": c, "lon_max": d, "aggregate": True}
               for n, a, b, c, d in BOXES]
    doc = {"regions": regions,
           "grid": {"mode": "fine", "lat_min": LAT_MIN, "lon_min": LON_MIN, "lat_step": STEP,
                    "lon_step": STEP, "empty": -1, "rows": rows, "cols": cols,
                    "names": names, "table": table}}
    out = write_bytes(os.path.join(REGION_DIR, "sa_region_data.json"), dump_json(doc), out_dir_from_argv(argv))
    print("wrote %s: %d names, %d cells with a name" % (out, len(names), sum(v >= 0 for v in table)))


if __name__ == "__main__":
    main(sys.argv[1:])
