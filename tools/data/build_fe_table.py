#!/usr/bin/env python3
"""Builds "Region Fe Fix/fe_fix_region_data.json" from the FE-1995 tables and the
authored Chinese name table fe_names_zh.tsv.

The FE tables are keyed by quadrant and the integer parts of |lat| and |lon|; the
program reads a plain grid with row = int(lat + 90), col = int(lon + 180). Row r
covers latitudes [r - 90, r - 89): for the southern rows that is |lat| in
(89 - r, 90 - r], whose FE tier is 89 - r. Columns work the same way.
"""
import bisect
import os
import sys

from common import REGION_DIR, TOOLS_DIR, dump_json, out_dir_from_argv, shared_data_dir, write_bytes

QUADS = ("ne", "nw", "se", "sw")


def read_ints(path):
    with open(path, encoding="ascii") as f:
        return [int(t) for t in f.read().split()]


def load_fe(fe_dir):
    counts = read_ints(os.path.join(fe_dir, "quadsidx.asc"))
    if len(counts) != 4 * 91:
        raise SystemExit("quadsidx.asc: expected 364 counts, got %d" % len(counts))
    tiers = {}
    for qi, q in enumerate(QUADS):
        flat = read_ints(os.path.join(fe_dir, q + "sect.asc"))
        pairs = list(zip(flat[0::2], flat[1::2]))
        qc = counts[qi * 91:(qi + 1) * 91]
        if sum(qc) != len(pairs):
            raise SystemExit("%ssect.asc: %d pairs, quadsidx says %d" % (q, len(pairs), sum(qc)))
        pos = 0
        tiers[q] = []
        for n in qc:
            chunk = pairs[pos:pos + n]
            pos += n
            tiers[q].append(([p[0] for p in chunk], [p[1] for p in chunk]))
    return tiers


def fe_number(tiers, north, east, ilat, ilon):
    q = ("n" if north else "s") + ("e" if east else "w")
    starts, nums = tiers[q][min(ilat, 90)]
    return nums[bisect.bisect_right(starts, ilon) - 1]


def build_grid(tiers):
    table = []
    for r in range(180):
        north = r >= 90
        ilat = r - 90 if north else 89 - r
        for c in range(360):
            east = c >= 180
            ilon = c - 180 if east else 179 - c
            table.append(fe_number(tiers, north, east, ilat, ilon))
    return table


def load_names(fe_dir):
    with open(os.path.join(fe_dir, "names.asc"), encoding="ascii") as f:
        english = [line.strip() for line in f]
    rows = {}
    with open(os.path.join(TOOLS_DIR, "fe_names_zh.tsv"), encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            num, eng, zh = line.rstrip("\n").split("\t")
            rows[int(num)] = (eng, zh.strip())
    if sorted(rows) != list(range(1, len(english) + 1)):
        raise SystemExit("fe_names_zh.tsv must list FE numbers 1..%d once each" % len(english))
    for n, (eng, zh) in rows.items():
        if eng != english[n - 1]:
            raise SystemExit("fe_names_zh.tsv row %d: English %r differs from names.asc %r"
                             % (n, eng, english[n - 1]))
        if not zh:
            raise SystemExit("fe_names_zh.tsv row %d: empty Chinese name" % n)
    return [rows[n][1] for n in range(1, len(english) + 1)]


def region_boxes(table, names):
    ext = {}
    for i, n in enumerate(table):
        r, c = divmod(i, 360)
        lat, lon = r - 90, c - 180
        e = ext.get(n)
        if e is None:
            ext[n] = [lat, lat + 1, lon, lon + 1]
        else:
            e[0] = min(e[0], lat)
            e[1] = max(e[1], lat + 1)
            e[2] = min(e[2], lon)
            e[3] = max(e[3], lon + 1)
    regions = []
    for n in range(1, len(names) + 1):
        if n not in ext:
            continue  # FE numbers without a 1-degree cell have a name but no area
        e = ext[n]
        regions.append({"name": names[n - 1], "fe_number": n,
                        "lat_min": e[0], "lat_max": e[1], "lon_min": e[2], "lon_max": e[3]})
    return regions


def main(argv):
    fe_dir = os.path.join(shared_data_dir(), "fe1995")
    tiers = load_fe(fe_dir)
    names = load_names(fe_dir)
    table = build_grid(tiers)
    doc = {
        "regions": region_boxes(table, names),
        "grid": {"mode": "fe", "rows": 180, "cols": 360, "names": names, "table": table},
    }
    path = write_bytes(os.path.join(REGION_DIR, "fe_fix_region_data.json"), dump_json(doc),
                       out_dir_from_argv(argv))
    print("wrote %s: %d distinct FE numbers in the grid" % (path, len(set(table))))


if __name__ == "__main__":
    main(sys.argv[1:])
