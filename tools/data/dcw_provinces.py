#!/usr/bin/env python3
"""Exports the province-level outlines of China from DCW-GMT (Debian gmt + gmt-dcw)
as GeoJSON with Chinese names. Usage: dcw_provinces.py OUT.geojson"""
import json
import subprocess
import sys
import tempfile

# DCW code -> official Chinese name of the province-level division.
PROVINCES = [
    ("CN.BJ", "北京市"), ("CN.TJ", "天津市"), ("CN.HE", "河北省"), ("CN.SX", "山西省"),
    ("CN.NM", "内蒙古自治区"), ("CN.LN", "辽宁省"), ("CN.JL", "吉林省"), ("CN.HL", "黑龙江省"),
    ("CN.SH", "上海市"), ("CN.JS", "江苏省"), ("CN.ZJ", "浙江省"), ("CN.AH", "安徽省"),
    ("CN.FJ", "福建省"), ("CN.JX", "江西省"), ("CN.SD", "山东省"), ("CN.HA", "河南省"),
    ("CN.HB", "湖北省"), ("CN.HN", "湖南省"), ("CN.GD", "广东省"), ("CN.GX", "广西壮族自治区"),
    ("CN.HI", "海南省"), ("CN.CQ", "重庆市"), ("CN.SC", "四川省"), ("CN.GZ", "贵州省"),
    ("CN.YN", "云南省"), ("CN.XZ", "西藏自治区"), ("CN.SN", "陕西省"), ("CN.GS", "甘肃省"),
    ("CN.QH", "青海省"), ("CN.NX", "宁夏回族自治区"), ("CN.XJ", "新疆维吾尔自治区"),
    ("CN.TW", "台湾省"), ("CN.HK", "香港特别行政区"), ("CN.MO", "澳门特别行政区"),
]


def gmt_segments(args):
    """Runs gmt with multi-segment output and returns a list of [[lon, lat], ...]."""
    # gmt keeps a history file in its working folder: run it in a scratch folder
    with tempfile.TemporaryDirectory() as scratch:
        text = subprocess.run(["gmt"] + args + ["-M", "--GMT_HISTORY=false"], check=True, capture_output=True,
                              text=True, cwd=scratch, env={"PATH": "/usr/bin:/bin", "HOME": scratch}).stdout
    segs, cur = [], None
    for line in text.splitlines():
        if line.startswith(">"):
            cur = []
            segs.append(cur)
        elif line.strip():
            x, y = line.split()[:2]
            if cur is None:
                cur = []
                segs.append(cur)
            cur.append([float(x), float(y)])
    return [s for s in segs if len(s) >= 2]


def export():
    features = []
    for code, name in PROVINCES:
        rings = gmt_segments(["coast", "-E" + code])
        if not rings:
            raise SystemExit("gmt gave no outline for " + code)
        features.append({"type": "Feature", "properties": {"name": name, "code": code},
                         "geometry": {"type": "MultiPolygon", "coordinates": [[r] for r in rings]}})
    return {"type": "FeatureCollection", "features": features}


if __name__ == "__main__":
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        json.dump(export(), f, ensure_ascii=False)
