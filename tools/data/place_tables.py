"""A reader of the shipped place tables that follows the program's lookup rules, so
the tables can be checked where the C++ reader is not built."""
import json
import math


class RegionTable:
    """Box regions plus an optional FE or fine grid, looked up grid first."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        self.grid = None
        if isinstance(doc, list):
            self.regions = doc
        elif isinstance(doc, dict) and "regions" in doc:
            self.regions = doc["regions"]
            self.grid = self._read_grid(doc.get("grid"))
        else:
            raise ValueError("unsupported shape")

    @staticmethod
    def _read_grid(g):
        if not isinstance(g, dict):
            return None
        names, table = g.get("names"), g.get("table")
        if not names or not table:
            return None
        if isinstance(table[0], list):
            rows, cols = len(table), len(table[0])
            if any(len(r) != cols for r in table):
                return None
            flat = [v for r in table for v in r]
        else:
            rows, cols, flat = int(g.get("rows", 0)), int(g.get("cols", 0)), table
            if rows <= 0 or cols <= 0 or rows * cols != len(flat):
                return None
        if any(not isinstance(v, int) or not -2**31 <= v < 2**31 for v in flat):
            return None
        mode = str(g.get("mode") or "").strip().lower()
        if not mode:
            mode = "fine" if "lat_step" in g else "fe"
        if mode != "fine":
            mode = "fe"
        out = {"mode": mode, "rows": rows, "cols": cols, "table": flat, "names": names}
        if mode == "fine":
            if "lat_min" not in g or "lon_min" not in g:
                return None
            out["lat_min"], out["lon_min"] = float(g["lat_min"]), float(g["lon_min"])
            out["lat_step"] = float(g.get("lat_step", 0.02))
            out["lon_step"] = float(g.get("lon_step", out["lat_step"]))
            out["empty"] = int(g.get("empty", -1))
        return out

    def _grid_lookup(self, lat, lon):
        g = self.grid
        if g is None:
            return None
        if g["mode"] == "fe":
            r = min(max(int(lat + 90), 0), g["rows"] - 1)
            c = min(max(int(lon + 180), 0), g["cols"] - 1)
            i = g["table"][r * g["cols"] + c] - 1
            if i < 0 or i >= len(g["names"]):
                i = len(g["names"]) - 1
            return g["names"][i]
        r = math.floor((lat - g["lat_min"]) / g["lat_step"])
        c = math.floor((lon - g["lon_min"]) / g["lon_step"])
        if r < 0 or c < 0 or r >= g["rows"] or c >= g["cols"]:
            return None
        v = g["table"][r * g["cols"] + c]
        if v == g["empty"] or v < 0 or v >= len(g["names"]):
            return None
        return g["names"][v]

    def _box_lookup(self, lat, lon):
        hits = []
        for reg in self.regions:
            try:
                a, b = float(reg["lat_min"]), float(reg["lat_max"])
                c, d = float(reg["lon_min"]), float(reg["lon_max"])
            except (KeyError, TypeError, ValueError):
                continue
            if not reg.get("name"):
                continue
            if a <= lat <= b and c <= lon <= d:
                hits.append((reg, (b - a) * (d - c)))
        if not hits:
            return None
        plain = [h for h in hits if not h[0].get("aggregate")]
        pool = plain or hits
        best = min(pool, key=lambda h: h[1])  # min keeps the first of equal areas
        return best[0]["name"]

    def lookup(self, lat, lon):
        name = self._grid_lookup(lat, lon) or self._box_lookup(lat, lon)
        return name or None


class ChinaIndex:
    BOX = (73.0, 135.5, 15.5, 54.5)

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        self.regions = doc.get("regions") or []
        g = doc.get("grid") or {}
        self.table = g.get("table") or []
        self.rows, self.cols = int(g.get("rows") or 0), int(g.get("cols") or 0)
        self.lat_min, self.lon_min = float(g.get("lat_min", 15.5)), float(g.get("lon_min", 73.0))
        self.lat_step, self.lon_step = float(g.get("lat_step", 0.05)), float(g.get("lon_step", 0.05))

    def lookup(self, lat, lon):
        x0, x1, y0, y1 = self.BOX
        if not self.regions or not (x0 <= lon <= x1 and y0 <= lat <= y1):
            return None
        if not self.table or self.rows <= 0 or self.cols <= 0:
            return None
        r = math.floor((lat - self.lat_min) / self.lat_step)
        c = math.floor((lon - self.lon_min) / self.lon_step)
        if r < 0 or c < 0 or r >= self.rows or c >= self.cols or r * self.cols + c >= len(self.table):
            return None
        v = self.table[r * self.cols + c]
        if v < 0 or v >= len(self.regions):
            return None
        return str(self.regions[v].get("place_name") or "") or None
