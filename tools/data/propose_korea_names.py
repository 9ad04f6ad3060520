#!/usr/bin/env python3
"""Proposes Chinese names for the Korean municipalities: hanja readings from the
libhangul table (entries marked as place names first), simplified with opencc.
Prints code, Korean, English, proposal, and how it was found; the reviewed result is
kept in korea_names_zh.tsv, which the table builder reads. Run once by hand."""
import json
import os
import re
import subprocess
import sys

from common import shared_data_dir

HANJA = "/usr/share/libhangul/hanja/hanja.txt"


def load_hanja():
    place, word = {}, {}
    with open(HANJA, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split(":")
            if len(parts) < 2:
                continue
            k, v = parts[0], parts[1]
            tag = parts[2] if len(parts) > 2 else ""
            if "지명" in tag:
                place.setdefault(k, []).append(v)
            word.setdefault(k, []).append(v)
    return place, word


def reading(name, place, word):
    if name in place:
        return place[name][0], "place" if len(place[name]) == 1 else "place?%d" % len(place[name])
    stem, suffix = name[:-1], name[-1]
    suf = {"시": "市", "군": "郡", "구": "區"}.get(suffix)
    if suf and stem in place:
        return place[stem][0] + suf, "place-stem"
    if suf and stem in word:
        return word[stem][0] + suf, "word-stem?%d" % len(word[stem])
    return "", "none"


def main():
    place, word = load_hanja()
    path = os.path.join(shared_data_dir(), "kostat2018", "skorea-municipalities-2018-topo.json")
    with open(path, encoding="utf-8") as f:
        geoms = list(json.load(f)["objects"].values())[0]["geometries"]
    rows = []
    for g in geoms:
        p = g["properties"]
        m = re.match(r"^(.+시)(.+구)$", p["name"])
        parts = [m.group(1), m.group(2)] if m else [p["name"]]
        got = [reading(x, place, word) for x in parts]
        rows.append((p["code"], p["name"], p["name_eng"], "".join(h for h, _ in got), "+".join(w for _, w in got)))
    trad = "\n".join(r[3] or "-" for r in rows)
    simp = subprocess.run(["opencc", "-c", "t2s.json"], input=trad, capture_output=True, text=True,
                          check=True).stdout.split("\n")
    for r, s in zip(rows, simp):
        print("\t".join([r[0], r[1], r[2], s if r[3] else "", r[4]]))


if __name__ == "__main__":
    sys.exit(main())
