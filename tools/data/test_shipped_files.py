#!/usr/bin/env python3
"""Checks the shipped data files: names, grids and known coordinates."""
import os
import re
import struct
import unittest
import wave

from common import REGION_DIR, RESOURCES_DIR, TOOLS_DIR
from place_tables import ChinaIndex, RegionTable

HAN = re.compile(r"[\u4e00-\u9fff]")
LATIN = re.compile(r"[A-Za-z]")


def is_chinese(name):
    return isinstance(name, str) and bool(HAN.search(name)) and not LATIN.search(name) \
        and name == name.strip()


def fe_zh(number):
    with open(os.path.join(TOOLS_DIR, "fe_names_zh.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(str(number) + "\t"):
                return line.rstrip("\n").split("\t")[2]
    raise KeyError(number)


class FeTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.path = os.path.join(REGION_DIR, "fe_fix_region_data.json")
        cls.t = RegionTable(cls.path)

    def test_grid_numbers_and_names(self):
        g = self.t.grid
        self.assertEqual((g["mode"], g["rows"], g["cols"]), ("fe", 180, 360))
        self.assertEqual(len(set(g["table"])), 754)
        self.assertTrue(all(1 <= v <= 757 for v in g["table"]))
        self.assertEqual(len(g["names"]), 757)
        bad = [n for n in g["names"] if not is_chinese(n)]
        self.assertEqual(bad, [])
        self.assertEqual(len(set(g["names"])), 757, "two FE regions share a name")
        self.assertTrue(self.t.regions, "a table without regions is never used")
        self.assertTrue(all(is_chinese(r["name"]) for r in self.t.regions))

    def test_known_points(self):
        # (-0.5, 100.5) lies in the southern row 89: a row rule using the
        # rounded or signed latitude lands on the northern tier instead.
        for lat, lon, fe in [(35.7, 139.7, 230), (-21.2, -175.2, 173), (-0.5, 100.5, 274),
                             (30.0, 125.0, 666), (-33.45, -70.66, 127), (90.0, 180.0, 633),
                             (-90.0, -180.0, 729)]:
            with self.subTest(lat=lat, lon=lon):
                self.assertEqual(self.t.lookup(lat, lon), fe_zh(fe))


def fe_fix(lat, lon):
    """FE correction as the program runs it: the China index first, then the FE table."""
    china = ChinaIndex(os.path.join(REGION_DIR, "china_place_index.json"))
    return china.lookup(lat, lon) or RegionTable(os.path.join(REGION_DIR, "fe_fix_region_data.json")).lookup(lat, lon)


@unittest.skipUnless(os.path.exists(os.path.join(REGION_DIR, "china_place_index.json")), "not built")
class ChinaIndexFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = ChinaIndex(os.path.join(REGION_DIR, "china_place_index.json"))

    def test_names_are_chinese(self):
        self.assertTrue(self.c.regions)
        self.assertEqual([r for r in self.c.regions if not is_chinese(r.get("place_name"))], [])
        self.assertEqual(len(self.c.table), self.c.rows * self.c.cols)

    def test_known_points(self):
        for lat, lon, want in [(30.66, 104.06, "四川"), (39.90, 116.40, "北京"), (31.23, 121.47, "上海"),
                               (43.8, 87.6, "新疆"), (29.65, 91.1, "西藏"), (20.0, 110.3, "海南"),
                               (25.03, 121.56, "台湾"), (22.3, 114.17, "香港"),
                               (30.0, 125.0, None), (35.0, 140.0, None), (54.5, 120.0, None)]:
            with self.subTest(lat=lat, lon=lon):
                got = self.c.lookup(lat, lon)
                if want is None:
                    self.assertIsNone(got)
                else:
                    self.assertIn(want, got or "")

    def test_fe_fix_inside_and_outside_china(self):
        self.assertIn("四川", fe_fix(30.66, 104.06))
        self.assertEqual(fe_fix(30.0, 125.0), fe_zh(666))  # East China Sea: no county, FE name


@unittest.skipUnless(os.path.exists(os.path.join(REGION_DIR, "korea_region_data.json")), "not built")
class KoreaTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.t = RegionTable(os.path.join(REGION_DIR, "korea_region_data.json"))

    def test_names_are_chinese(self):
        self.assertEqual(self.t.grid["mode"], "fine")
        self.assertEqual([n for n in self.t.grid["names"] if not is_chinese(n)], [])
        self.assertEqual([r["name"] for r in self.t.regions if not is_chinese(r["name"])], [])

    def test_known_points(self):
        for lat, lon, want in [(36.03, 129.37, "浦项"), (37.5665, 126.978, "首尔"),
                               (35.1796, 129.0756, "釜山"), (33.4996, 126.5312, "济州"),
                               (35.84, 129.21, "庆州"), (37.48, 130.90, "郁陵"),
                               (39.03, 125.75, "朝鲜"), (41.28, 129.08, "朝鲜"),
                               (36.0, 130.5, "海域"), (34.0, 125.0, "海域")]:
            with self.subTest(lat=lat, lon=lon):
                self.assertIn(want, self.t.lookup(lat, lon) or "")


@unittest.skipUnless(os.path.exists(os.path.join(REGION_DIR, "sa_region_data.json")), "not built")
class ShakeAlertTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.t = RegionTable(os.path.join(REGION_DIR, "sa_region_data.json"))

    def test_names_are_chinese(self):
        self.assertEqual(self.t.grid["mode"], "fine")
        self.assertEqual([n for n in self.t.grid["names"] if not is_chinese(n)], [])
        self.assertEqual([r["name"] for r in self.t.regions if not is_chinese(r["name"])], [])

    def test_known_points(self):
        for lat, lon, want in [(34.05, -118.25, "洛杉矶"), (37.77, -122.42, "旧金山"),
                               (32.72, -117.16, "圣迭戈"), (47.61, -122.33, "金"),
                               (45.52, -122.68, "马尔特诺马"), (40.8, -124.16, "洪堡"),
                               (40.5, -126.0, "近海"), (36.0, -123.0, "近海")]:
            with self.subTest(lat=lat, lon=lon):
                self.assertIn(want, self.t.lookup(lat, lon) or "")


class MapOutlines(unittest.TestCase):
    def test_station_map_reads_every_feature(self):
        import json
        path = os.path.join(RESOURCES_DIR, "data", "CN - Maps.geo.json")
        if not os.path.exists(path):
            self.skipTest("not built")
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        kinds = {}
        for feat in doc["features"]:
            with self.subTest(name=feat["properties"].get("name")):
                self.assertEqual(feat["properties"]["level"], "city")
                self.assertTrue(is_chinese(feat["properties"]["name"]))
                self.assertIn(feat["geometry"]["type"], ("Polygon", "MultiPolygon"))
                rings = [r for poly in feat["geometry"]["coordinates"] for r in poly]
                self.assertTrue(rings)
                for ring in rings:
                    self.assertGreaterEqual(len(ring), 2)
                    for lon, lat in ring:
                        self.assertTrue(60 <= lon <= 150 and 0 <= lat <= 60, (lon, lat))
            kinds[feat["properties"]["kind"]] = kinds.get(feat["properties"]["kind"], 0) + 1
        self.assertEqual(kinds["province"], 34)


class MediaFiles(unittest.TestCase):
    def test_sounds_open_as_wav(self):
        for name in ("NHK一級ニュースベル.wav", "NHK緊急地震速報の音.wav"):
            path = os.path.join(RESOURCES_DIR, "media", name)
            if not os.path.exists(path):
                self.skipTest("not built")
            with self.subTest(name=name), wave.open(path, "rb") as w:
                self.assertGreater(w.getnframes(), w.getframerate() // 2)
                self.assertLess(w.getnframes(), w.getframerate() * 8)
                frames = w.readframes(w.getnframes())
                peak = max(abs(s) for (s,) in struct.iter_unpack("<h", frames))
                self.assertGreater(peak, 8000, "the sound is nearly silent")

    def test_icon_holds_four_sizes(self):
        path = os.path.join(RESOURCES_DIR, "logo", "icon.ico")
        if not os.path.exists(path):
            self.skipTest("not built")
        with open(path, "rb") as f:
            data = f.read()
        reserved, kind, count = struct.unpack_from("<HHH", data, 0)
        self.assertEqual((reserved, kind), (0, 1))
        sizes = []
        for i in range(count):
            w, h, _, _, _, _, size, off = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
            sizes.append(w or 256)
            self.assertLessEqual(off + size, len(data))
            entry = data[off:off + size]
            if entry[:8] == b"\x89PNG\r\n\x1a\n":
                self.assertEqual(struct.unpack_from(">II", entry, 16), (w or 256, h or 256))
            else:  # a DIB holds the colour rows and the mask, so its height is doubled
                hdr, dw, dh = struct.unpack_from("<Iii", entry, 0)
                self.assertEqual((hdr, dw, dh), (40, w, 2 * h))
        self.assertEqual(sorted(sizes), [16, 32, 48, 256])

    def test_backgrounds_are_jpeg(self):
        names = ["city_night_bokeh.jpg", "blue_street_bokeh.jpg", "warm_fairy_lights.jpg",
                 "green_nature_bokeh.jpg", "blue_marble.jpg", "soft_clouds.jpg", "warm_light_flare.jpg"]
        for n in names:
            path = os.path.join(RESOURCES_DIR, "media", "backgrounds", n)
            if not os.path.exists(path):
                self.skipTest("not built")
            with self.subTest(name=n), open(path, "rb") as f:
                data = f.read()
                self.assertEqual(data[:3], b"\xff\xd8\xff")
                self.assertEqual(data[-2:], b"\xff\xd9")


if __name__ == "__main__":
    unittest.main()
