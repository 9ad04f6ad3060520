#!/usr/bin/env python3
"""Builds "Region Fe Fix/korea_region_data.json": a 0.01-degree grid over South Korea
from the 2018 SGIS municipalities (names from korea_names_zh.tsv), plus boxes for the
seas around Korea and for North Korea, which the grid does not cover."""
import json
import os
import sys

import topojson
from common import REGION_DIR, TOOLS_DIR, dump_json, out_dir_from_argv, shared_data_dir, write_bytes
from finegrid import fill_grid, grow_coast, shape

LAT_MIN, LAT_MAX, LON_MIN, LON_MAX, STEP = 33.0, 38.7, 124.5, 132.0, 0.01

PROVINCES = {
    "11": "首尔市", "21": "釜山市", "22": "大邱市", "23": "仁川市", "24": "光州市", "25": "大田市",
    "26": "蔚山市", "29": "", "31": "京畿道", "32": "江原道", "33": "忠清北道", "34": "忠清南道",
    "35": "全罗北道", "36": "全罗南道", "37": "庆尚北道", "38": "庆尚南道", "39": "济州道",
}

# Boxes are looked up where the grid has no name. North Korean provinces are rough
# boxes (non-aggregate, so they win over the seas); the seas and the catch-all for
# North Korea are aggregate, the smallest containing box wins.
BOXES = [
    ("朝鲜平壤市", 38.85, 39.25, 125.5, 126.05, False),
    ("朝鲜平安北道", 39.5, 40.6, 124.2, 125.8, False),
    ("朝鲜平安南道", 38.9, 39.9, 125.0, 126.9, False),
    ("朝鲜慈江道", 40.0, 41.3, 125.6, 127.0, False),
    ("朝鲜两江道", 40.6, 42.0, 126.8, 128.8, False),
    ("朝鲜咸镜北道", 41.0, 43.05, 128.8, 130.7, False),
    ("朝鲜咸镜南道", 39.6, 40.9, 126.9, 129.0, False),
    ("朝鲜黄海北道", 38.0, 38.9, 125.9, 127.1, False),
    ("朝鲜黄海南道", 37.65, 38.6, 124.6, 126.0, False),
    ("朝鲜江原道", 38.0, 39.7, 127.0, 128.4, False),
    ("韩国庆尚北道郁陵郡独岛", 37.22, 37.26, 131.84, 131.89, False),
    ("日本对马岛", 34.08, 34.72, 129.15, 129.5, False),
    ("朝鲜", 37.6, 43.05, 124.2, 130.7, True),
    ("朝鲜东部海域", 38.6, 42.5, 128.4, 132.5, True),
    ("朝鲜西部海域", 37.75, 39.8, 123.5, 125.3, True),
    ("韩国东部海域", 35.3, 38.6, 129.3, 132.5, True),
    ("韩国西部海域", 33.8, 37.75, 124.0, 126.6, True),
    ("韩国南部海域", 33.8, 35.3, 126.0, 129.4, True),
    ("韩国济州岛附近海域", 32.8, 33.9, 125.8, 127.2, True),
]


def load_names():
    names = {}
    with open(os.path.join(TOOLS_DIR, "korea_names_zh.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            code, _ko, zh, _how = line.rstrip("\n").split("\t")
            names[code] = zh
    return names


def main(argv):
    path = os.path.join(shared_data_dir(), "kostat2018", "skorea-municipalities-2018-topo.json")
    with open(path, encoding="utf-8") as f:
        feats = topojson.features(json.load(f))
    zh = load_names()
    feats.sort(key=lambda ft: ft["properties"]["code"])
    names, indexed = [], []
    for ft in feats:
        code = ft["properties"]["code"]
        if code not in zh:
            raise SystemExit("korea_names_zh.tsv has no name for municipality " + code)
        names.append("韩国" + PROVINCES[code[:2]] + zh[code])
        indexed.append((ft, len(names) - 1))
    rows, cols = shape(LAT_MIN, LAT_MAX, LON_MIN, LON_MAX, STEP)
    table = grow_coast(fill_grid(indexed, LAT_MIN, LON_MIN, STEP, rows, cols), rows, cols)
    regions = [{"name": n, "lat_min": a, "lat_max": b, "lon_min": c, "lon_max": d, "aggregate": agg}
               for n, a, b, c, d, agg in BOXES]
    doc = {"regions": regions,
           "grid": {"mode": "fine", "lat_min": LAT_MIN, "lon_min": LON_MIN, "lat_step": STEP,
                    "lon_step": STEP, "empty": -1, "rows": rows, "cols": cols,
                    "names": names, "table": table}}
    out = write_bytes(os.path.join(REGION_DIR, "korea_region_data.json"), dump_json(doc),
                      out_dir_from_argv(argv))
    print("wrote %s: %d names, %d cells with a name" % (out, len(names), sum(v >= 0 for v in table)))


if __name__ == "__main__":
    main(sys.argv[1:])
